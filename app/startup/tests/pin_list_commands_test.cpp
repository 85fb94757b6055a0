// get_board_pins_default, get_module_pins and get_module_pins_diagnostic
// through the dispatcher: their JSON byte for byte against the answers kept
// in pin_lists/, the board rows against Python's tomllib reading of the
// board files, and the language of the module messages from settings.toml.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <support/fs.hpp>
#include <velka/project_io/json_records.hpp>
#include <velka/shell/commands.hpp>
#include <velkac/hal/module_commands.hpp>
#include <velkac/project/modules.hpp>

#include "fake_host.hpp"

namespace velka::shell {
namespace {

namespace fs = std::filesystem;
using testing::Captured;
using testing::FakeHost;

const fs::path kBoards = fs::path(VELKA_SOURCE_DIR) / "boards";
const fs::path kAnswers = fs::path(VELKA_SOURCE_DIR) / "app" / "startup" / "tests" / "pin_lists";
const char* const kShipped[] = {"plc2560", "plc128", "dolmir2560s"};

// Sends commands through dispatch_command to an App on a fake host. The folder lambdas read config
// when they are called, not when the fixture is built, so a test can change or clear it between
// two commands.
class PinLists : public ::testing::Test {
 protected:
  PinLists()
      : config(fs::path(::testing::TempDir()) / "velka_pin_lists_config"),
        app(host, runtime,
            FolderSource{[this]() -> std::expected<fs::path, std::string> {
                           // An empty path stands for a configuration folder that cannot be found;
                           // the violations test clears config to get here.
                           if (config.empty()) return std::unexpected(std::string("no home"));
                           return config;
                         },
                         [this]() -> std::expected<fs::path, std::string> { return config / "data"; }}) {
    // The folder name is the same for every test, so a settings.toml left by an earlier one would
    // otherwise change the language of the messages.
    fs::remove_all(config);
  }

  // A sync command's answer: resolved or not, and the JSON text sent.
  std::pair<bool, std::string> call(const char* name, nlohmann::json arguments) {
    auto captured = std::make_shared<Captured>();
    platform::Request request{name, "main", std::move(arguments), testing::capture(captured)};
    EXPECT_TRUE(dispatch_command(app, request));
    std::lock_guard lock(captured->mutex);
    // Nothing waits here: the answer must have arrived by the time dispatch_command returns. A
    // command that answers later from another thread would fail at this point.
    EXPECT_TRUE(captured->done);
    return {captured->ok, captured->json};
  }

  // Replaces the whole settings file. Binary mode keeps the line ends exactly as the test wrote
  // them.
  void store_language(const std::string& line) {
    fs::create_directories(config);
    std::ofstream(config / "settings.toml", std::ios::binary) << line;
  }

  // Compares with the kept answer; a differing answer is left beside the
  // test's scratch files for review.
  void expect_answer(const std::string& name, const std::string& answer) {
    const auto kept = support::read_file(kAnswers / name);
    // Kept files end in a newline that the answer itself lacks. An answer file that cannot be read
    // takes the same branch, so a new case fails once and leaves its text to be looked at.
    if (!kept || *kept != answer + "\n") {
      const fs::path actual = fs::path(::testing::TempDir()) / name;
      std::ofstream(actual, std::ios::binary) << answer << "\n";
      ADD_FAILURE() << name << " differs from the kept answer; this run's answer is in " << actual;
    }
  }

  // The order of these members matters: app is built from host and runtime, so it must come after
  // them, and it is then also destroyed before them.
  fs::path config;
  FakeHost host;
  platform::Runtime runtime{1, 1};
  App app;
};

// What tomllib reads as the pins of a board file, as a JSON array.
nlohmann::json tomllib_pins(const fs::path& file) {
  // The Python program stands in single quotes for the shell and so uses only double quotes
  // inside. tomllib.load wants a file opened in binary mode, and a board file without pins gives
  // an empty array.
  const std::string command = std::string("'") + VELKA_PYTHON3 +
                              "' -c 'import json, sys, tomllib\n"
                              "print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\")).get(\"pins\", [])))' '" +
                              file.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  // Empty output, as when the pipe could not be opened, makes parse throw, so the calling test
  // fails instead of comparing against nothing.
  return nlohmann::json::parse(out);
}

TEST_F(PinLists, DefaultBoardPinsOfEveryShippedBoard) {
  for (const char* id : kShipped) {
    SCOPED_TRACE(id);
    const auto [ok, answer] = call("get_board_pins_default", {{"boardId", id}, {"boardsDir", kBoards.string()}});
    ASSERT_TRUE(ok) << answer;
    expect_answer(std::string(id) + ".default.json", answer);
    // Without a folder (or with null): the boards beside the program.
    EXPECT_EQ(call("get_board_pins_default", {{"boardId", id}, {"boardsDir", nullptr}}), std::make_pair(true, answer));
    EXPECT_EQ(call("get_board_pins_default", {{"boardId", id}}), std::make_pair(true, answer));

    // Every row carries what the factory file says of its pin, in file
    // order, and nothing the file leaves out.
    const nlohmann::json rows = nlohmann::json::parse(answer);
    const nlohmann::json pins = tomllib_pins(kBoards / "defaults" / (std::string(id) + ".toml"));
    // This has to stop the test on a mismatch, because the loop below uses the index of a pin for
    // the row as well.
    ASSERT_EQ(rows.size(), pins.size());
    for (std::size_t i = 0; i < pins.size(); ++i) {
      const nlohmann::json& pin = pins[i];
      const nlohmann::json& row = rows[i];
      // These three keys stand in every row even when the file lacks them: ldindex becomes an
      // empty string, description null and usepin false.
      EXPECT_EQ(row["ldindex"], pin.value("ldindex", "")) << i;
      EXPECT_EQ(row["description"], pin.contains("description") ? pin["description"] : nlohmann::json()) << i;
      EXPECT_EQ(row["usepin"], pin.value("usepin", false)) << i;
      // These keys are optional: a row has one exactly when the file does, so an absent key must
      // not turn up as null or as a default.
      for (const char* key : {"name", "arduino_pin", "direction", "kind", "description_en", "description_ja",
                              "scale_max", "sensor", "range_celsius", "pwm_max_freq"}) {
        EXPECT_EQ(row.contains(key), pin.contains(key)) << i << " " << key;
        if (pin.contains(key)) {
          EXPECT_EQ(row[key], pin[key]) << i << " " << key;
        }
      }
    }
  }
}

TEST_F(PinLists, DefaultPinsComeFromTheDefaultsFolderOnly) {
  const fs::path folder = fs::path(::testing::TempDir()) / "velka_pin_lists_boards";
  fs::remove_all(folder);
  fs::create_directories(folder / "defaults");
  // Each board gets only one of its two files: plc128 the one beside the defaults folder, plc2560
  // the one inside it. The plc128 request must therefore fail although a plc128.toml exists, and
  // plc2560 must still give its full kept answer.
  fs::copy_file(kBoards / "plc128.toml", folder / "plc128.toml");
  fs::copy_file(kBoards / "defaults" / "plc2560.toml", folder / "defaults" / "plc2560.toml");

  const auto [beside_ok, beside] = call("get_board_pins_default", {{"boardId", "plc128"}, {"boardsDir", folder.string()}});
  EXPECT_FALSE(beside_ok);
  EXPECT_TRUE(nlohmann::json::parse(beside).get<std::string>().starts_with("load default board plc128: ")) << beside;

  const auto [ok, answer] = call("get_board_pins_default", {{"boardId", "plc2560"}, {"boardsDir", folder.string()}});
  ASSERT_TRUE(ok) << answer;
  expect_answer("plc2560.default.json", answer);
}

TEST_F(PinLists, DefaultPinsRejectWithTheTextOfTheFault) {
  struct Case {
    nlohmann::json arguments;
    std::string rejection;
  };
  // Each text is compared as a prefix, so the reason that follows "load default board nope: " is
  // left open. An id with a blank and an empty id are refused for their form; "nope" has a valid
  // form and fails only when its file is loaded.
  const std::vector<Case> cases = {
      {{{"boardId", "plc 2560"}}, "유효하지 않은 board_id: \"plc 2560\""},
      {{{"boardId", ""}, {"boardsDir", kBoards.string()}}, "유효하지 않은 board_id: \"\""},
      {{{"boardId", "nope"}, {"boardsDir", kBoards.string()}}, "load default board nope: "},
      {nlohmann::json::object(),
       "invalid args `boardId` for command `get_board_pins_default`: command get_board_pins_default missing required "
       "key boardId"},
      {{{"boardId", 7}}, "invalid args `boardId` for command `get_board_pins_default`: invalid type: integer `7`"},
      {{{"boardId", "plc128"}, {"boardsDir", 1}}, "invalid args `boardsDir` for command `get_board_pins_default`"},
  };
  for (const Case& c : cases) {
    const auto [ok, answer] = call("get_board_pins_default", c.arguments);
    EXPECT_FALSE(ok) << c.arguments;
    const auto text = nlohmann::json::parse(answer);
    // Checked first because get<std::string>() throws on any other JSON type, which would hide the
    // answer.
    ASSERT_TRUE(text.is_string()) << answer;
    EXPECT_TRUE(text.get<std::string>().starts_with(c.rejection)) << c.arguments << " -> " << answer;
  }
}

TEST_F(PinLists, ModulePinsWithAndWithoutModules) {
  struct Case {
    const char* answer_file;
    const char* modules;
  };
  // The cases run from no module at all to all four kinds. The last one changes single pins: X1.1
  // gets a name, D10 and usepin, X1.2 an empty ldindex, and K1.1 only a description.
  const Case cases[] = {
      {"modules.none.json", "{}"},
      {"modules.x1.json", R"({"x":1})"},
      {"modules.all.json", R"({"x":1,"y":1,"f":1,"k":1})"},
      {"modules.overrides.json",
       R"({"x":1,"k":1,"pin_overrides":[{"pin":"X1.1","name":"level","ldindex":"D10","usepin":true},
           {"pin":"X1.2","ldindex":""},{"pin":"K1.1","description":"axis"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer_file);
    const auto [ok, answer] = call("get_module_pins", {{"modules", nlohmann::json::parse(c.modules)}});
    ASSERT_TRUE(ok) << answer;
    expect_answer(c.answer_file, answer);
    // The diagnostic lists the same rows and no violation.
    const auto [diagnostic_ok, diagnostic] =
        call("get_module_pins_diagnostic", {{"modules", nlohmann::json::parse(c.modules)}});
    ASSERT_TRUE(diagnostic_ok);
    // The expected text is put together from the first answer as it was sent, so key order and the
    // absence of blanks are checked too.
    EXPECT_EQ(diagnostic, R"({"pins":)" + answer + R"(,"violations":[]})");
  }
}

TEST_F(PinLists, ModuleViolationsInTheStoredLanguage) {
  // Several faults at once on a single x module: X1.1 is overridden twice, Q9.9 belongs to no
  // module listed here, and D5 is given to both X1.1 and X1.3.
  const nlohmann::json broken = nlohmann::json::parse(
      R"({"x":1,"pin_overrides":[{"pin":"X1.1","ldindex":"D5"},{"pin":"X1.1","name":"again"},{"pin":"Q9.9"},
          {"pin":"X1.2","ldindex":"P5"},{"pin":"X1.3","ldindex":"D5"},{"pin":"X1.4","ldindex":"D99999"}]})");
  const auto modules = project_io::module_config_from_json(broken);
  ASSERT_TRUE(modules) << modules.error();
  // Makes sure the input really is faulty. Without violations the kept answers would show nothing
  // about language, and the error() read in the loop below needs a failed result.
  ASSERT_GE(velkac::validate_io_modules(*modules).size(), 2u);

  struct Case {
    const char* settings;  // nullptr: no file; "": folders unknown
    int language;
  };
  // Only the exact values "en" and "ja" select languages 1 and 2. Upper case "JA", a file that
  // does not parse, no file and an unknown folder all end at 0.
  const Case cases[] = {
      {nullptr, 0},
      {"[app]\nlanguage = \"ja\"\n", 2},
      {"[app]\nlanguage = \"en\"\n", 1},
      {"[app]\nlanguage = \"JA\"\n", 0},
      {"[app]\nlanguage = = \n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "(no file)");
    // Remembered because the empty-string case clears config. It is put back before the clean-up,
    // so remove_all gets the real folder and the next case starts without settings.
    const fs::path kept = config;
    if (c.settings != nullptr && *c.settings == '\0') {
      config.clear();
    } else if (c.settings != nullptr) {
      store_language(c.settings);
    }
    const auto [ok, answer] = call("get_module_pins", {{"modules", broken}});
    EXPECT_FALSE(ok);
    // The expected error comes from calling the library directly with the language number, so what
    // is tested here is that the command finds the right language and passes the text on
    // unchanged.
    EXPECT_EQ(nlohmann::json::parse(answer), velkac::get_module_pins(*modules, c.language).error());

    const auto [diagnostic_ok, diagnostic] = call("get_module_pins_diagnostic", {{"modules", broken}});
    // Unlike get_module_pins, the diagnostic succeeds on a faulty configuration and carries the
    // faults as data in its answer.
    EXPECT_TRUE(diagnostic_ok);
    // "ja" is compared with modules.violations.2.json, for example, while the four cases that end
    // at language 0 share one file.
    const std::string name = "modules.violations." + std::to_string(c.language) + ".json";
    expect_answer(name, diagnostic);
    config = kept;
    fs::remove_all(config);
  }
}

TEST_F(PinLists, ModuleArgumentsTheFrameworkRefuses) {
  for (const char* command : {"get_module_pins", "get_module_pins_diagnostic"}) {
    const std::string prefix = std::string("invalid args `modules` for command `") + command + "`: ";
    // In order: the key is missing, a string stands where an object belongs, 256 is one more than
    // a u8 can hold, and z is no known field. Both commands must refuse each with the same text
    // apart from their own name.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {nlohmann::json::object(), prefix + "command " + command + " missing required key modules"},
        {{{"modules", "x"}}, prefix + "invalid type: string \"x\", expected struct ModuleConfig"},
        {{{"modules", {{"x", 256}}}}, prefix + "invalid value: integer `256`, expected u8"},
        {{{"modules", {{"z", 1}}}}, prefix + "unknown field `z`"},
    };
    for (const auto& [arguments, rejection] : cases) {
      const auto [ok, answer] = call(command, arguments);
      EXPECT_FALSE(ok) << arguments;
      EXPECT_TRUE(nlohmann::json::parse(answer).get<std::string>().starts_with(rejection))
          << command << " " << arguments << " -> " << answer;
    }
  }
}

}  // namespace
}  // namespace velka::shell
