// The bridge with real clangd behind the language-server stand-in, the
// Arduino tool's stand-in answering the board's build properties: the tab
// sees the generated names, go-to-definition lands in a generated header
// that the scoped reader hands out, and the server's end is reported once.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <set>
#include <map>
#include <thread>

#include <support/fs.hpp>
#include <velka/build/runner.hpp>
#include <velka/lsp/manager.hpp>
#include <velka/lsp/sketch.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/startup/folders.hpp>
#include <velka/shell/states.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/board/board.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/sketch/entry.hpp>

#include "lsp_test_kit.hpp"

namespace velka::lsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Event;

bool process_listed(pid_t pid) {
  // A process that ended but was not waited for still has its folder.
  return fs::exists("/proc/" + std::to_string(pid));
}

// A member as text, empty when it is absent or no text.
std::string text_of(const nlohmann::json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return object[key].get<std::string>();
}

// The main tab: ladder function, symbols and a board pin, one line per use.
const std::string kTab =
    "#include \"velka_runtime.h\"\n"       // 0
    "#include \"ladder_generated.h\"\n"    // 1
    "#include \"ino_shared.h\"\n"          // 2
    "#include \"symbols_generated.h\"\n"   // 3
    "#include \"board_pins.h\"\n"          // 4
    "void setup() {\n"                     // 5
    "  fill_setpoint = 80;\n"              // 6
    "  pinMode(VELKA_PIN_LDP0, INPUT);\n"  // 7
    "}\n"                                  // 8
    "void loop() {\n"                      // 9
    "  level_pct = level_raw * 100.0f / 1023.0f;\n"  // 10
    "  high_level = level_pct >= fill_setpoint;\n"   // 11
    "  tank();\n"                                    // 12
    "}\n";                                           // 13

class ClangdBridge : public ::testing::Test {
 protected:
  ClangdBridge()
      : app(host, runtime,
            shell::FolderSource{[this] { return std::expected<fs::path, std::string>(dir.path() / "config"); },
                                [this] { return std::expected<fs::path, std::string>(dir.path() / "data"); }}) {
    app.manage(std::make_shared<shell::LspManager>());
    ::setenv("VELKA_ARDUINO_LANGUAGE_SERVER", VELKA_ALS_EXE, 1);
    ::setenv("VELKA_CLANGD", VELKA_CLANGD_EXE, 1);
    ::setenv("VELKA_ARDUINO_CLI", VELKA_ARDUINO_CLI_EXE, 1);
    ::setenv("VELKA_ALS_RECORD", record.c_str(), 1);
    // The stand-in's own folders go below the test's folder.
    fs::create_directory(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
    // The temporary folder the studio would hand on, to see what clangd leaves there.
    fs::create_directory(dir.path() / "tmp");
    ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
  }
  ~ClangdBridge() override {
    testing::call(app, "lsp_stop", nlohmann::json::object());
    EXPECT_TRUE(wait_for_server_threads(20s));
    if (saved_tmpdir) {
      ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Files below `folder` whose names start with clangd's preamble prefix.
  static std::vector<std::string> preambles_below(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with("preamble-")) found.push_back(it->path().string());
    }
    return found;
  }
  std::optional<std::string> saved_tmpdir = [] {
    const char* value = std::getenv("TMPDIR");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }();

  void send(const nlohmann::json& message) {
    const auto sent = testing::call(app, "lsp_send", {{"message", message.dump()}});
    ASSERT_TRUE(sent.ok) << sent.value;
  }
  // The first server message (after `from` events) that satisfies `match`.
  std::optional<nlohmann::json> wait_message(const std::function<bool(const nlohmann::json&)>& match,
                                             std::chrono::milliseconds timeout = 60s) {
    std::optional<nlohmann::json> found;
    host.wait_until(
        [&](const std::vector<Event>& events) {
          for (const Event& e : events) {
            if (e.name != "lsp:message") continue;
            auto m = nlohmann::json::parse(text_of(e.payload, "message"), nullptr, false);
            if (m.is_object() && match(m)) {
              found = m;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  std::optional<nlohmann::json> wait_reply(int id) {
    return wait_message([id](const nlohmann::json& m) {
      return m.contains("id") && m["id"] == id && !m.contains("method");
    });
  }
  // The client's opening handshake for a sketch folder; whether the server answered it.
  bool initialize(const std::string& root_uri) {
    send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
          {"params", {{"processId", nullptr}, {"rootUri", root_uri}, {"capabilities", nlohmann::json::object()}}}});
    if (!wait_reply(1)) return false;
    send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", nlohmann::json::object()}});
    return true;
  }
  std::optional<nlohmann::json> wait_diagnostics(const std::string& uri, int version) {
    return wait_message([&](const nlohmann::json& m) {
      return text_of(m, "method") == "textDocument/publishDiagnostics" && m.contains("params") &&
             text_of(m["params"], "uri") == uri && m["params"].contains("version") && m["params"]["version"] == version;
    });
  }
  // The stand-in's record of its latest start (written once clangd runs).
  nlohmann::json recorded(std::size_t starts = 1) {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000 && lines.size() < starts; ++i) {
      lines.clear();
      std::ifstream in(record);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() < starts) std::this_thread::sleep_for(10ms);
    }
    if (lines.size() < starts) return nlohmann::json::object();
    return nlohmann::json::parse(lines.back());
  }

  testing::TempDir dir;
  std::string record = (dir.path() / "als-record.jsonl").string();
  testing::EventHost host;
  platform::Runtime runtime{2, 4};
  shell::App app;
};

// The last diagnostics published for a document among the events so far.
nlohmann::json latest_diagnostics(const std::vector<Event>& events, const std::string& uri) {
  nlohmann::json found = nlohmann::json::array();
  for (const Event& e : events) {
    if (e.name != "lsp:message") continue;
    auto m = nlohmann::json::parse(text_of(e.payload, "message"), nullptr, false);
    if (m.is_object() && text_of(m, "method") == "textDocument/publishDiagnostics" && m.contains("params") &&
        text_of(m["params"], "uri") == uri) {
      found = m["params"]["diagnostics"];
    }
  }
  return found;
}

std::vector<std::string> undeclared(const nlohmann::json& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics["params"]["diagnostics"]) {
    const std::string message = text_of(d, "message");
    if (message.find("undeclared identifier") != std::string::npos) out.push_back(message);
  }
  return out;
}

// A generated header as clangd reads it in the editor: included by a
// document of the sketch folder (the language server gives clangd no
// header documents of its own). An error in the header comes back on the
// include line.
std::pair<std::string, std::string> reading_of(const std::string& header_uri) {
  const std::string name = header_uri.substr(header_uri.rfind('/') + 1);
  return {header_uri.substr(0, header_uri.rfind('/') + 1) + "reads-" + name + ".cpp", "#include \"" + name + "\"\n"};
}

TEST_F(ClangdBridge, GeneratedNamesResolveInTheTab) {
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(*project));
  const auto prepared = testing::call(app, "lsp_prepare_sketch", {{"name", "tank"}, {"content", kTab}, {"project", project_json}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  const std::string root_uri = text_of(prepared.value, "root_uri");
  const std::string doc_uri = text_of(prepared.value, "doc_uri");
  ASSERT_FALSE(root_uri.empty() || doc_uri.empty()) << prepared.value;
  const fs::path folder = lsp_sketch_dir(dir.path() / "data", "tank");
  ASSERT_NE(support::read_file(folder / "board_pins.h")->find("#define VELKA_PIN_LDP0"), std::string::npos);

  const auto started = testing::call(app, "lsp_start", {{"boardId", "plc2560"}});
  ASSERT_TRUE(started.ok) << started.value;
  // The stand-in got the studio's flags and the board's compile flags.
  const nlohmann::json flags = recorded();
  EXPECT_EQ(flags["clangd"], VELKA_CLANGD_EXE);
  EXPECT_EQ(flags["cli"], VELKA_ARDUINO_CLI_EXE);
  EXPECT_EQ(flags["cli_config"], (dir.path() / "data" / "arduino-cli.yaml").string());
  EXPECT_EQ(flags["fqbn"], "velka:avr:plc2560");
  const auto& compile = flags["compile_flags"];
  for (const char* flag : {"-mmcu=atmega2560", "-DARDUINO_VELKA_PLC2560", "-DVELKA_CHIP_ATMEGA2560=1",
                           "-I/usr/share/arduino/hardware/arduino/avr/cores/arduino"}) {
    EXPECT_NE(std::find(compile.begin(), compile.end(), flag), compile.end()) << flag << " in " << compile;
  }

  send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
        {"params", {{"processId", nullptr}, {"rootUri", root_uri}, {"capabilities", nlohmann::json::object()}}}});
  const auto initialized = wait_reply(1);
  ASSERT_TRUE(initialized) << "no answer to initialize";
  EXPECT_TRUE((*initialized)["result"].contains("capabilities"));
  send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", nlohmann::json::object()}});
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
        {"params", {{"textDocument", {{"uri", doc_uri}, {"languageId", "cpp"}, {"version", 1}, {"text", kTab}}}}}});
  const auto clean = wait_diagnostics(doc_uri, 1);
  ASSERT_TRUE(clean);
  EXPECT_EQ(undeclared(*clean), std::vector<std::string>{}) << *clean;
  // Nothing else either: the board's headers resolve as in a build.
  EXPECT_TRUE((*clean)["params"]["diagnostics"].empty()) << *clean;

  // A misspelt symbol is one undeclared identifier.
  std::string misspelt = kTab;
  misspelt.replace(misspelt.find("level_raw"), 9, "level_rwa");
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
        {"params", {{"textDocument", {{"uri", doc_uri}, {"version", 2}}}, {"contentChanges", {{{"text", misspelt}}}}}}});
  const auto dirty = wait_diagnostics(doc_uri, 2);
  ASSERT_TRUE(dirty);
  const auto errors = undeclared(*dirty);
  ASSERT_EQ(errors.size(), 1u) << *dirty;
  EXPECT_EQ((*dirty)["params"]["diagnostics"].size(), 1u) << *dirty;
  EXPECT_NE(errors[0].find("level_rwa"), std::string::npos);

  // Completion after "level_r" offers the symbol.
  send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "textDocument/completion"},
        {"params", {{"textDocument", {{"uri", doc_uri}}}, {"position", {{"line", 10}, {"character", 21}}}}}});
  const auto completion = wait_reply(2);
  ASSERT_TRUE(completion);
  const auto& items = (*completion)["result"].is_object() ? (*completion)["result"]["items"] : (*completion)["result"];
  bool offered = false;
  for (const auto& item : items) offered = offered || text_of(item, "label").find("level_raw") != std::string::npos;
  EXPECT_TRUE(offered) << items.dump().substr(0, 2000);

  // Go-to-definition of fill_setpoint lands in the symbol header, which
  // the scoped reader hands out.
  send({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "textDocument/definition"},
        {"params", {{"textDocument", {{"uri", doc_uri}}}, {"position", {{"line", 6}, {"character", 4}}}}}});
  const auto definition = wait_reply(3);
  ASSERT_TRUE(definition);
  const auto& result = (*definition)["result"];
  ASSERT_TRUE(result.is_array() && !result.empty()) << *definition;
  const std::string target = result[0].contains("targetUri") ? text_of(result[0], "targetUri") : text_of(result[0], "uri");
  EXPECT_TRUE(target.ends_with("/symbols_generated.h")) << target;
  const auto header = testing::call(app, "lsp_read_scoped_file", {{"uri", target}});
  ASSERT_TRUE(header.ok) << header.value;
  EXPECT_EQ(header.value, *support::read_file(folder / "symbols_generated.h"));

  // The board package in the Arduino tool's user folder (the program's
  // folder, as the tool's configuration names it) and Debian's AVR core
  // are allowed too.
  const fs::path board_package = *startup::exe_dir() / "hardware" / "velka" / "avr" / "boards.txt";
  EXPECT_TRUE(testing::call(app, "lsp_read_scoped_file", {{"uri", path_to_file_uri(board_package)}}).ok);
  const auto core = testing::call(
      app, "lsp_read_scoped_file", {{"uri", "file:///usr/share/arduino/hardware/arduino/avr/cores/arduino/Arduino.h"}});
  EXPECT_TRUE(core.ok) << core.value;

  // Outside the allowed folders, directly or through a link, nothing is read.
  fs::create_symlink("/etc/hostname", folder / "hostname.h");
  const std::string refused = "허용되지 않은 경로: " + fs::canonical("/etc/hostname").string();
  EXPECT_EQ(testing::call(app, "lsp_read_scoped_file", {{"uri", "file:///etc/hostname"}}).value, refused);
  EXPECT_EQ(testing::call(app, "lsp_read_scoped_file", {{"uri", path_to_file_uri(folder / "hostname.h")}}).value,
            refused);

  // clangd killed: one lsp:exit, the next send finds the end, then nothing
  // runs.
  ASSERT_TRUE(flags["pid"].is_number() && flags["clangd_pid"].is_number()) << flags;
  const pid_t server = flags["pid"];
  const pid_t clangd = flags["clangd_pid"];
  ASSERT_EQ(::kill(clangd, SIGKILL), 0);
  ASSERT_TRUE(host.wait_until([](const auto& events) { return !events.empty() && events.back().name == "lsp:exit"; }, 30s));
  const auto after = testing::call(app, "lsp_send", {{"message", "{}"}});
  EXPECT_FALSE(after.ok);
  EXPECT_TRUE(after.value.is_string() &&
              after.value.get<std::string>().starts_with("als 종료 감지(exit code: 137) — als stdin 기록 실패: "))
      << after.value;
  EXPECT_EQ(testing::call(app, "lsp_send", {{"message", "{}"}}).value, "LSP 미실행");
  EXPECT_EQ(host.count("lsp:exit"), 1u);
  EXPECT_FALSE(process_listed(server));
  EXPECT_FALSE(process_listed(clangd));
  // clangd killed keeps no preamble of the tab in the temporary folder, and
  // the stand-in's folder, where it kept them, went with the stand-in.
  EXPECT_EQ(preambles_below(dir.path() / "tmp"), std::vector<std::string>{});
  EXPECT_EQ(preambles_below(dir.path() / "run"), std::vector<std::string>{});
}

// A ladder that does not compile: the tab that calls it is faulted for
// nothing (the header that stands in declares the ladder's functions).
TEST_F(ClangdBridge, ATabCallingARefusedLadderIsNotFaultedForTheCall) {
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  project->ladders[0].cells[0].code = "@@@";
  const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(*project));
  const auto prepared = testing::call(app, "lsp_prepare_sketch", {{"name", "tank"}, {"content", kTab}, {"project", project_json}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  const std::string doc_uri = text_of(prepared.value, "doc_uri");
  ASSERT_TRUE(testing::call(app, "lsp_start", {{"boardId", "plc2560"}}).ok);
  ASSERT_TRUE(initialize(text_of(prepared.value, "root_uri"))) << "no answer to initialize";
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
        {"params", {{"textDocument", {{"uri", doc_uri}, {"languageId", "cpp"}, {"version", 1}, {"text", kTab}}}}}});
  const auto diagnostics = wait_diagnostics(doc_uri, 1);
  ASSERT_TRUE(diagnostics);
  EXPECT_TRUE((*diagnostics)["params"]["diagnostics"].empty()) << *diagnostics;
}

// Each tab sees, at its place, the types and globals of the tabs before it
// in the build's order and none of a later one: a struct object with and
// without initialiser, a const table, a lambda in an auto global and a
// namespace of one tab are used cleanly in the next, while the main tab's
// use of a later tab's global is an error as in a build, and an error in
// a tab is told there at its line.
TEST_F(ClangdBridge, EachTabSeesTheTabsBeforeItAsTheBuildJoinsThem) {
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  // A global after main's first function is initialised by a later tab's
  // function: each later tab reads main with the prototypes before that
  // function, as the build declares them.
  const std::string main_tab =
      "#include \"ino_shared.h\"\nvoid setup() {}\nvoid loop() { use_all(); }\nint16_t first = first_step();\n";
  const std::string types =
      "#include \"ino_shared.h\"\n"
      "struct Recipe { int16_t temp; int16_t time; };\nRecipe recipe;\nRecipe preset = {180, 25};\n"
      "const int16_t steps[4] = {1, 2, 3, 4};\nauto bump = []() { D3 += 1; };\nnamespace cfg { int16_t limit = 5; }\n";
  const std::string use =
      "#include \"ino_shared.h\"\n"
      "void use_all() {\n  recipe.temp = preset.time + steps[2] + cfg::limit;\n  bump();\n}\n"
      "int16_t first_step() { return steps[0]; }\n";
  project->code = {{"tank", velkac::CodeLanguage::Ino, main_tab},
                   {"c_use", velkac::CodeLanguage::Ino, use},
                   {"b_types", velkac::CodeLanguage::Ino, types}};
  const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(*project));
  const auto prepared =
      testing::call(app, "lsp_prepare_sketch", {{"name", "tank"}, {"content", main_tab}, {"project", project_json}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  ASSERT_EQ(prepared.value["inos"].size(), 3u) << prepared.value;
  ASSERT_TRUE(testing::call(app, "lsp_start", {{"boardId", "plc2560"}}).ok);
  ASSERT_TRUE(initialize(text_of(prepared.value, "root_uri"))) << "no answer to initialize";
  const auto open = [&](const std::string& uri, const std::string& content) {
    send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cpp"}, {"version", 1}, {"text", content}}}}}});
    return wait_diagnostics(uri, 1);
  };
  const std::string main_uri = text_of(prepared.value, "doc_uri");
  const std::string types_uri = text_of(prepared.value["inos"][1], "doc_uri");
  const std::string use_uri = text_of(prepared.value["inos"][2], "doc_uri");
  ASSERT_TRUE(types_uri.ends_with("/b_types.ino") && use_uri.ends_with("/c_use.ino")) << prepared.value;
  for (const auto& [uri, content] : {std::pair{main_uri, main_tab}, {types_uri, types}, {use_uri, use}}) {
    const auto diagnostics = open(uri, content);
    ASSERT_TRUE(diagnostics) << uri;
    EXPECT_TRUE((*diagnostics)["params"]["diagnostics"].empty()) << *diagnostics;
  }

  // The main tab comes first in the build: a later tab's global is not
  // declared there.
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
        {"params", {{"textDocument", {{"uri", main_uri}, {"version", 2}}},
                    {"contentChanges", {{{"text", main_tab + "int16_t early() { return recipe.temp; }\n"}}}}}}});
  const auto early = wait_diagnostics(main_uri, 2);
  ASSERT_TRUE(early);
  ASSERT_EQ(undeclared(*early).size(), 1u) << *early;
  EXPECT_EQ((*early)["params"]["diagnostics"][0]["range"]["start"]["line"], 4) << *early;

  // A real error in the using tab is told there, at its line.
  std::string broken = use;
  broken.replace(broken.find("cfg::limit"), 10, "cfg::limt");
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
        {"params", {{"textDocument", {{"uri", use_uri}, {"version", 2}}}, {"contentChanges", {{{"text", broken}}}}}}});
  const auto faulted = wait_diagnostics(use_uri, 2);
  ASSERT_TRUE(faulted);
  const auto& list = (*faulted)["params"]["diagnostics"];
  ASSERT_EQ(list.size(), 1u) << *faulted;
  EXPECT_EQ(list[0]["range"]["start"]["line"], 2) << *faulted;
  EXPECT_NE(text_of(list[0], "message").find("limt"), std::string::npos) << *faulted;
}

// Tabs that include nothing (the ladder setting off takes the includes
// away) still see the tabs before them and the prototypes: main calls a
// later tab's functions whose heads end in a comment or a splice, the
// later tab uses main's global; a global named like a timer (T1) is the
// sketch's own, as in a build without the ladder. And what the build's gcc only warns of at
// its warning level none is no diagnostic: `return;` in an int function,
// a function that falls off its end, narrowing in a braced list, a
// writable string literal, the address of a temporary.
TEST_F(ClangdBridge, TabsWithoutTheIncludeReadAsTheBuildReadsThem) {
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  // (Pair is main's: the build declares the prototype of a later tab's
  // make() before main's first function, where a type of that later tab
  // is not yet known.)
  const std::string main_tab =
      "struct Pair { int v; };\nint16_t speed = 3;\nint16_t T1 = 2;\nvoid setup() { menuInit(); }\n"
      "void loop() { blink(twice(speed + T1)); }\n";
  const std::string menu =
      "void menuInit()\n// ******\n{\n  blink(speed + T1);\n}\n\nvoid blink(int times) /* how often */ {\n"
      "  for (int i = 0; i < times; i++) digitalWrite(13, HIGH);\n}\n\nint twice(int x) // doubled\n{\n"
      "  return x * 2;\n}\n";
  const std::string lenient =
      "Pair make() { return Pair(); }\nchar* banner = \"VELKA\";\n"
      "int level(int k) {\n  if (k < 0) return;\n  uint8_t bytes[] = {k};\n  Pair* p = &make();\n  return bytes[0] + p->v;\n}\n"
      "int maybe(int k) {\n  if (k) return 1;\n}\n";
  project->code = {{"tank", velkac::CodeLanguage::Ino, main_tab},
                   {"menu", velkac::CodeLanguage::Ino, menu},
                   {"lenient", velkac::CodeLanguage::Ino, lenient}};
  const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(*project));
  const auto prepared =
      testing::call(app, "lsp_prepare_sketch", {{"name", "tank"}, {"content", main_tab}, {"project", project_json}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  ASSERT_EQ(prepared.value["inos"].size(), 3u) << prepared.value;
  ASSERT_TRUE(testing::call(app, "lsp_start", {{"boardId", "plc2560"}}).ok);
  ASSERT_TRUE(initialize(text_of(prepared.value, "root_uri"))) << "no answer to initialize";
  const std::vector<std::pair<std::string, std::string>> tabs = {
      {text_of(prepared.value, "doc_uri"), main_tab},
      {text_of(prepared.value["inos"][1], "doc_uri"), lenient},
      {text_of(prepared.value["inos"][2], "doc_uri"), menu}};
  for (const auto& [uri, content] : tabs) {
    send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cpp"}, {"version", 1}, {"text", content}}}}}});
    const auto diagnostics = wait_diagnostics(uri, 1);
    ASSERT_TRUE(diagnostics) << uri;
    EXPECT_TRUE((*diagnostics)["params"]["diagnostics"].empty()) << *diagnostics;
  }
  // A real error is still told, at its line.
  const std::string broken = menu + "int16_t wrong() { return no_such_name; }\n";
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
        {"params", {{"textDocument", {{"uri", tabs[2].first}, {"version", 2}}}, {"contentChanges", {{{"text", broken}}}}}}});
  const auto faulted = wait_diagnostics(tabs[2].first, 2);
  ASSERT_TRUE(faulted);
  ASSERT_EQ(undeclared(*faulted).size(), 1u) << *faulted;
  EXPECT_EQ((*faulted)["params"]["diagnostics"][0]["range"]["start"]["line"], 14) << *faulted;
}

// A later tab's include and define reach only the tabs after it, as in the
// build: the main tab's global named like a macro of <SPI.h>, which a later
// tab includes, and its global named like a later tab's macro read clean,
// while the later tab sees the library and its own macro.
TEST_F(ClangdBridge, ALaterTabsDirectivesReachOnlyTheTabsAfterIt) {
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  const std::string main_tab =
      "#include \"ino_shared.h\"\nint SPI_MODE0 = 1;\nint SPEED = 2;\nvoid setup() {}\nvoid loop() { spin(); }\n";
  const std::string spi =
      "#include \"ino_shared.h\"\n#include <SPI.h>\n#define SPEED 10\n"
      "SPISettings fast(4000000, MSBFIRST, SPI_MODE0);\nint16_t rate = SPEED;\nvoid spin() { SPI.beginTransaction(fast); }\n";
  project->code = {{"tank", velkac::CodeLanguage::Ino, main_tab}, {"b_spi", velkac::CodeLanguage::Ino, spi}};
  const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(*project));
  const auto prepared =
      testing::call(app, "lsp_prepare_sketch", {{"name", "tank"}, {"content", main_tab}, {"project", project_json}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  ASSERT_EQ(prepared.value["inos"].size(), 2u) << prepared.value;
  ASSERT_TRUE(testing::call(app, "lsp_start", {{"boardId", "plc2560"}}).ok);
  ASSERT_TRUE(initialize(text_of(prepared.value, "root_uri"))) << "no answer to initialize";
  const std::string main_uri = text_of(prepared.value, "doc_uri");
  const std::string spi_uri = text_of(prepared.value["inos"][1], "doc_uri");
  for (const auto& [uri, content] : {std::pair{main_uri, main_tab}, {spi_uri, spi}}) {
    send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cpp"}, {"version", 1}, {"text", content}}}}}});
    const auto diagnostics = wait_diagnostics(uri, 1);
    ASSERT_TRUE(diagnostics) << uri;
    EXPECT_TRUE((*diagnostics)["params"]["diagnostics"].empty()) << *diagnostics;
  }
}

// A project header tab, a quoted include and a second ino tab: the main
// tab includes "cfg.h" (an h tab), the second tab's global has the type of
// a quoted header, and both tabs are read clean; a missing library on line 3
// of the second tab is reported on that line.
TEST_F(ClangdBridge, ProjectHeadersQuotedIncludesAndASecondTab) {
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  const std::string main_tab =
      "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n#include \"ino_shared.h\"\n#include \"cfg.h\"\n"
      "void setup() { D0 = CFG_VALUE + shared(); D1++; int16_t* p = &D2; *p = 1; }\nvoid loop() {}\n";
  const std::string second =
      "#include \"ino_shared.h\"\n#include \"drive.h\"\nDrive drive;\nint shared() { return D0 + drive.speed + CFG_VALUE; }\n";
  project->code = {{"tank", velkac::CodeLanguage::Ino, main_tab},
                   {"cfg", velkac::CodeLanguage::H, "#pragma once\n#define CFG_VALUE 3\n"},
                   {"drive", velkac::CodeLanguage::H, "#pragma once\nstruct Drive { int speed; };\n"},
                   {"second", velkac::CodeLanguage::Ino, second}};
  const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(*project));
  const auto prepared =
      testing::call(app, "lsp_prepare_sketch", {{"name", "tank"}, {"content", main_tab}, {"project", project_json}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  const std::string doc_uri = text_of(prepared.value, "doc_uri");
  ASSERT_EQ(prepared.value["inos"].size(), 2u) << prepared.value;
  const std::string second_uri = text_of(prepared.value["inos"][1], "doc_uri");
  ASSERT_TRUE(testing::call(app, "lsp_start", {{"boardId", "plc2560"}}).ok);
  ASSERT_TRUE(initialize(text_of(prepared.value, "root_uri"))) << "no answer to initialize";
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
        {"params", {{"textDocument", {{"uri", doc_uri}, {"languageId", "cpp"}, {"version", 1}, {"text", main_tab}}}}}});
  const auto main_diagnostics = wait_diagnostics(doc_uri, 1);
  ASSERT_TRUE(main_diagnostics);
  EXPECT_TRUE((*main_diagnostics)["params"]["diagnostics"].empty()) << *main_diagnostics;
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
        {"params", {{"textDocument", {{"uri", second_uri}, {"languageId", "cpp"}, {"version", 1}, {"text", second}}}}}});
  const auto second_diagnostics = wait_diagnostics(second_uri, 1);
  ASSERT_TRUE(second_diagnostics);
  EXPECT_TRUE((*second_diagnostics)["params"]["diagnostics"].empty()) << *second_diagnostics;

  const std::string missing = "// second\n\n#include <NoSuchLib.h>\n";
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
        {"params", {{"textDocument", {{"uri", second_uri}, {"version", 2}}}, {"contentChanges", {{{"text", missing}}}}}}});
  const auto faulted = wait_diagnostics(second_uri, 2);
  ASSERT_TRUE(faulted);
  const auto& list = (*faulted)["params"]["diagnostics"];
  ASSERT_FALSE(list.empty()) << *faulted;
  EXPECT_EQ(list[0]["range"]["start"]["line"], 2) << *faulted;
  EXPECT_NE(text_of(list[0], "message").find("NoSuchLib.h"), std::string::npos) << *faulted;
}

// The studio's data folder below a developer's build tree: the database
// there names none of the Arduino core's folders, yet the tab is read with
// the board's flags.
TEST_F(ClangdBridge, BoardFlagsWinOverADatabaseAboveTheSketch) {
  const std::string bogus = nlohmann::json::array({{{"directory", dir.path().string()},
                                                    {"file", (dir.path() / "main.cpp").string()},
                                                    {"arguments", {"c++", "-std=c++17", "-c", "main.cpp"}}}})
                                .dump();
  std::ofstream(dir.path() / "compile_commands.json") << bogus;
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  const std::string blink =
      "#include \"board_pins.h\"\n"
      "void setup() {\n"
      "  pinMode(VELKA_PIN_LDP0, INPUT);\n"
      "  pinMode(LED_BUILTIN, OUTPUT);\n"
      "}\n"
      "void loop() {\n"
      "  digitalWrite(LED_BUILTIN, digitalRead(VELKA_PIN_LDP0));\n"
      "}\n";
  const auto prepared = testing::call(app, "lsp_prepare_sketch",
                                      {{"name", "blink"},
                                       {"content", blink},
                                       {"project", nlohmann::json::parse(project_io::project_to_json(*project))}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  const std::string doc_uri = text_of(prepared.value, "doc_uri");
  ASSERT_TRUE(testing::call(app, "lsp_start", {{"boardId", "plc2560"}}).ok);
  ASSERT_TRUE(initialize(text_of(prepared.value, "root_uri"))) << "no answer to initialize";

  struct Case {
    std::string misspelt;  // replaces its first use in the tab; none for the tab as it is
    std::string replacement;
    std::string message;  // of the one diagnostic
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"digitalWrite", "digitalWirte", "undeclared identifier 'digitalWirte'"},
      {"pinMode", "pinMod", "undeclared identifier 'pinMod'"},
      // An attribute that avr-gcc does not know either is a warning, which
      // the build's warning level (none) does not show, nor does the editor.
      {"void setup", "__attribute__((progmen)) void setup", ""},
  };
  int version = 0;
  for (const Case& c : cases) {
    std::string tab = blink;
    if (!c.misspelt.empty()) tab.replace(tab.find(c.misspelt), c.misspelt.size(), c.replacement);
    ++version;
    if (version == 1) {
      send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
            {"params", {{"textDocument", {{"uri", doc_uri}, {"languageId", "cpp"}, {"version", 1}, {"text", tab}}}}}});
    } else {
      send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
            {"params", {{"textDocument", {{"uri", doc_uri}, {"version", version}}}, {"contentChanges", {{{"text", tab}}}}}}});
    }
    const auto diagnostics = wait_diagnostics(doc_uri, version);
    ASSERT_TRUE(diagnostics) << c.replacement;
    const auto& list = (*diagnostics)["params"]["diagnostics"];
    if (c.message.empty()) {
      EXPECT_TRUE(list.empty()) << *diagnostics;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << *diagnostics;
    EXPECT_NE(text_of(list[0], "message").find(c.message), std::string::npos) << *diagnostics;
  }
}

// Every shipped sample, and a tab that includes libraries of the core, of
// the board package and of the library manager, read as the build reads
// them: every document the editor opens (the tab, the generated headers,
// the other tabs) without a single diagnostic.
TEST_F(ClangdBridge, SamplesAndLibraryHeadersReadWithoutDiagnostics) {
  // A library installed through the library manager's tool.
  const fs::path catalogue = dir.path() / "catalogue" / "Blinker";
  fs::create_directories(catalogue / "src");
  std::ofstream(catalogue / "library.properties")
      << "name=Blinker\nversion=1.0.0\nauthor=A\nmaintainer=A\nsentence=Blinks.\nparagraph=\ncategory=Other\n"
         "url=http://127.0.0.1/\narchitectures=*\n";
  std::ofstream(catalogue / "src" / "Blinker.h")
      << "#pragma once\n#include <Arduino.h>\n"
         "class Blinker {\n public:\n  explicit Blinker(uint8_t pin) : pin_(pin) {}\n"
         "  void toggle() { digitalWrite(pin_, !digitalRead(pin_)); }\n private:\n  uint8_t pin_;\n};\n";
  const auto installed = build::run_command_captured(build::ToolCommand{
      VELKA_ARDUINO_CLI_EXE,
      {"lib", "install", "--", "Blinker"},
      {{"ARDUINO_DIRECTORIES_USER", (dir.path() / "data" / "arduino-user").string()},
       {"ARDUINO_DIRECTORIES_DATA", (dir.path() / "cli-data").string()},
       {"VELKA_CORE_LIBRARIES", catalogue.parent_path().string()}},
      std::nullopt});
  ASSERT_TRUE(installed && installed->exit_code == 0)
      << (installed ? installed->stdout_text + installed->stderr_text : installed.error());
  ASSERT_TRUE(fs::exists(dir.path() / "data" / "arduino-user" / "libraries" / "Blinker" / "src" / "Blinker.h"));

  // A library under the user library root whose names are the memory
  // macros' (T1, D0, C2).
  fs::copy(fs::path(VELKA_SOURCE_DIR) / "tests" / "libraries" / "MacroShapes",
           dir.path() / "data" / "arduino-user" / "libraries" / "MacroShapes");

  struct Case {
    std::string what;
    velkac::Project project;
    std::string tab;  // the main tab's name
    std::string content;
    std::string misspelt = {};  // a name of the tab that, misspelt, is the one diagnostic
  };
  std::vector<Case> cases;
  std::vector<fs::path> samples;
  for (const auto& entry : fs::directory_iterator(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects")) {
    if (entry.path().extension() == ".vk2") samples.push_back(entry.path());
  }
  std::sort(samples.begin(), samples.end());
  ASSERT_FALSE(samples.empty());
  for (const fs::path& sample : samples) {
    auto project = velkac::load_project_toml(*support::read_file(sample));
    ASSERT_TRUE(project) << sample;
    Case c{sample.filename().string(), *project, "sketch", "void setup() {}\nvoid loop() {}\n"};
    for (const velkac::Code& code : project->code) {
      if (code.language == velkac::CodeLanguage::Ino) {
        c.tab = code.name;
        c.content = code.content;
        break;
      }
    }
    cases.push_back(std::move(c));
  }
  // Tabs of the user's own in place of the sample's main tab "batch".
  const auto retention = velkac::load_project_toml(
      *support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "retention.vk2"));
  ASSERT_TRUE(retention);
  {
    const std::string tab =
        "#include <EEPROM.h>\n#include <Wire.h>\n#include <SPI.h>\n#include <SoftwareSerial.h>\n"
        "#include <Blinker.h>\n#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n"
        "SoftwareSerial link(10, 11);\nBlinker led(13);\n"
        "void setup() {\n  Wire.begin();\n  SPI.begin();\n  link.begin(9600);\n"
        "  if (EEPROM.read(0) == 0xFF) EEPROM.update(0, 1);\n}\n"
        "void loop() {\n  production();\n  led.toggle();\n}\n";
    cases.push_back({"a tab with library headers", *retention, "batch", tab});
  }
  {
    // Texts and tables in flash, as the core and avr-libc offer them.
    const std::string tab =
        "#include <avr/pgmspace.h>\n"
        "const uint8_t kSteps[] PROGMEM = {1, 2, 4, 8};\n"
        "const char kBanner[] PROGMEM = \"ready\";\n"
        "void setup() {\n  Serial.begin(9600);\n  Serial.println(F(\"pressed\"));\n"
        "  Serial.print(reinterpret_cast<const __FlashStringHelper*>(kBanner));\n"
        "  char line[16];\n  strcpy_P(line, PSTR(\"level\"));\n  Serial.println(line);\n}\n"
        "void loop() {\n  for (uint8_t i = 0; i < sizeof kSteps; ++i) Serial.println(pgm_read_byte(&kSteps[i]));\n}\n";
    cases.push_back({"a tab with texts and tables in flash", *retention, "batch", tab});
  }
  {
    // The library before the generated headers, as the build reads it; a
    // global of the library's type is declared by ino_shared.h.
    const std::string tab =
        "#include <MacroShapes.h>\n#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n"
        "#include \"ino_shared.h\"\n#include \"symbols_generated.h\"\n\n"
        "ShapeCounter counter;\nShapePair<int, long> pair;\n"
        "void setup() {\n  D0 = 5;\n  pair.first = shape_mode(D1_MODE);\n}\n"
        "void loop() {\n  production();\n}\n";
    velkac::Project project = *retention;
    project.code.at(0).content = tab;
    cases.push_back({"a library named like the memory macros", project, "batch", tab, "shape_mode"});
  }
  {
    // The memory names where a plain variable of the element's type goes:
    // through printf's ..., into auto and templates taking a copy.
    const std::string tab =
        "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n"
        "template <class T> T twice(T value) { return value + value; }\n"
        "template <class T> Print& operator<<(Print& out, T value) { out.print(value); return out; }\n"
        "char line[16];\n"
        "void setup() {\n  sprintf(line, \"%d %d\", D0, M1);\n  auto copy = D1;\n  decltype(R0) same = R0;\n"
        "  D2 = twice(D1) + copy + (int)same;\n  Serial << D0 << R1;\n  int16_t* at = &D3;\n  *at = max(D1, D2);\n}\n"
        "void loop() {\n  production();\n}\n";
    velkac::Project project = *retention;
    project.code.at(0).content = tab;
    cases.push_back({"a tab that uses the memory names as variables", project, "batch", tab, "sprintf"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.clear();
    const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(c.project));
    const auto prepared =
        testing::call(app, "lsp_prepare_sketch", {{"name", c.tab}, {"content", c.content}, {"project", project_json}});
    ASSERT_TRUE(prepared.ok) << prepared.value;
    ASSERT_TRUE(testing::call(app, "lsp_start", {{"boardId", c.project.board.target}}).ok);
    ASSERT_TRUE(initialize(text_of(prepared.value, "root_uri"))) << "no answer to initialize";
    // The documents as the editor opens them: the tab, then the payloads.
    std::vector<std::pair<std::string, std::string>> documents = {{text_of(prepared.value, "doc_uri"), c.content}};
    const auto payloads = testing::call(app, "lsp_header_payloads", {{"name", c.tab}, {"project", project_json}});
    ASSERT_TRUE(payloads.ok && payloads.value.is_array()) << payloads.value;
    for (const auto& payload : payloads.value) {
      const std::string uri = text_of(payload, "uri");
      documents.push_back(uri.ends_with(".h") ? reading_of(uri) : std::pair{uri, text_of(payload, "content")});
    }
    for (const auto& [uri, text] : documents) {
      send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
            {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cpp"}, {"version", 1}, {"text", text}}}}}});
    }
    for (const auto& [uri, text] : documents) {
      const auto diagnostics = wait_diagnostics(uri, 1);
      ASSERT_TRUE(diagnostics) << "no diagnostics for " << uri;
      EXPECT_TRUE((*diagnostics)["params"]["diagnostics"].empty()) << *diagnostics;
    }
    if (!c.misspelt.empty()) {
      std::string tab = c.content;
      tab.replace(tab.find(c.misspelt), c.misspelt.size(), c.misspelt + "x");
      send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
            {"params", {{"textDocument", {{"uri", documents[0].first}, {"version", 2}}},
                        {"contentChanges", {{{"text", tab}}}}}}});
      const auto diagnostics = wait_diagnostics(documents[0].first, 2);
      ASSERT_TRUE(diagnostics);
      const auto& list = (*diagnostics)["params"]["diagnostics"];
      ASSERT_EQ(list.size(), 1u) << *diagnostics;
      EXPECT_NE(text_of(list[0], "message").find(c.misspelt + "x"), std::string::npos) << *diagnostics;
    }
    EXPECT_TRUE(testing::call(app, "lsp_stop", nlohmann::json::object()).ok);
  }
}

// A library in the user library folder that declares an enumerator of
// the memory shape (D9): the shadow sketch leaves that name out of the
// runtime header as the build does, so the tab reads clean with D9 the
// library's, while D0 is still the memory cell.
TEST_F(ClangdBridge, ALibraryEnumeratorNamedLikeAMemoryCellIsTheLibrarys) {
  fs::create_directories(dir.path() / "data" / "arduino-user" / "libraries");
  fs::copy(fs::path(VELKA_SOURCE_DIR) / "tests" / "libraries" / "MacroShapes",
           dir.path() / "data" / "arduino-user" / "libraries" / "MacroShapes");
  auto project = velkac::load_project_toml(
      *support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "retention.vk2"));
  ASSERT_TRUE(project);
  const std::string tab =
      "#include \"velka_runtime.h\"\n"       // 0
      "#include \"ladder_generated.h\"\n"    // 1
      "#include <MacroShapes.h>\n"            // 2
      "void setup() {\n"                      // 3
      "  D0 = shape_mode(D9);\n"              // 4
      "}\n"                                   // 5
      "void loop() {\n"                       // 6
      "  production();\n"                     // 7
      "}\n";                                  // 8
  project->code.at(0).content = tab;
  const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(*project));
  const auto prepared = testing::call(
      app, "lsp_prepare_sketch", {{"name", "batch"}, {"content", tab}, {"project", project_json}, {"language", "en"}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  // The build's warning, on the line of the tab's include, naming the
  // header's names in one text.
  EXPECT_EQ(prepared.value["warnings"],
            nlohmann::json::array({{{"tab", "batch"},
                                    {"line", 3},
                                    {"message", "library header MacroShapes.h defines the memory names P7, D9 as its own "
                                                "\u2014 P7, D9 in the code tabs are the library's; write P[7], D[9] for "
                                                "the PLC memory"}}}));
  const auto runtime_header = support::read_file(lsp_sketch_dir(dir.path() / "data", "batch") / "velka_runtime.h");
  ASSERT_TRUE(runtime_header);
  EXPECT_NE(runtime_header->find("int16_t& D0;"), std::string::npos);
  EXPECT_NE(runtime_header->find("int16_t& D10;"), std::string::npos);
  EXPECT_EQ(runtime_header->find("int16_t& D9;"), std::string::npos);

  ASSERT_TRUE(testing::call(app, "lsp_start", {{"boardId", project->board.target}}).ok);
  ASSERT_TRUE(initialize(text_of(prepared.value, "root_uri"))) << "no answer to initialize";
  const std::string doc_uri = text_of(prepared.value, "doc_uri");
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
        {"params", {{"textDocument", {{"uri", doc_uri}, {"languageId", "cpp"}, {"version", 1}, {"text", tab}}}}}});
  const auto diagnostics = wait_diagnostics(doc_uri, 1);
  ASSERT_TRUE(diagnostics);
  EXPECT_TRUE((*diagnostics)["params"]["diagnostics"].empty()) << *diagnostics;

  // Go-to-definition: D0 in the runtime header, D9 in the library.
  const struct {
    int character;
    const char* file;
  } names[] = {{2, "/velka_runtime.h"}, {18, "/MacroShapes.h"}};
  int id = 10;
  for (const auto& name : names) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "textDocument/definition"},
          {"params",
           {{"textDocument", {{"uri", doc_uri}}}, {"position", {{"line", 4}, {"character", name.character}}}}}});
    const auto definition = wait_reply(id++);
    ASSERT_TRUE(definition);
    const auto& result = (*definition)["result"];
    ASSERT_TRUE(result.is_array() && !result.empty()) << *definition;
    const std::string target =
        result[0].contains("targetUri") ? text_of(result[0], "targetUri") : text_of(result[0], "uri");
    EXPECT_TRUE(target.ends_with(name.file)) << name.file << ": " << target;
  }
}

// The shared declarations header reads the tabs as the build joins them,
// the main tab first: a define in tab aux that switches off an include of
// a header the main tab includes comes after that include, as in the
// build, so the main tab reads clean; aux's #undef is kept and its define
// copied once. A library that aux includes and that is missing is told on
// aux's line, and neither in the main tab nor in the shared header.
TEST_F(ClangdBridge, TheSharedHeaderReadsTheTabsInTheBuildsOrder) {
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  const std::string main_tab =
      "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n#include \"ino_shared.h\"\n#include \"bus.h\"\n"
      "void setup() { SPI.begin(); }\nvoid loop() {}\n";
  const std::string aux =
      "#include \"ino_shared.h\"\n#define BUS_OFF\n#include <Wire.h>\n#undef BUS_OFF\n#include <NoSuchLib.h>\n";
  project->code = {{"tank", velkac::CodeLanguage::Ino, main_tab},
                   {"bus", velkac::CodeLanguage::H, "#pragma once\n#ifndef BUS_OFF\n#include <SPI.h>\n#endif\n"},
                   {"aux", velkac::CodeLanguage::Ino, aux}};
  const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(*project));
  const auto prepared =
      testing::call(app, "lsp_prepare_sketch", {{"name", "tank"}, {"content", main_tab}, {"project", project_json}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  const fs::path folder = lsp_sketch_dir(dir.path() / "data", "tank");
  const auto shared = support::read_file(folder / "ino_shared.h");
  ASSERT_TRUE(shared);
  const auto bus_at = shared->find("#include \"bus.h\"");
  const auto define_at = shared->find("#define BUS_OFF");
  EXPECT_LT(bus_at, define_at) << *shared;
  EXPECT_EQ(shared->find("#define BUS_OFF", define_at + 1), std::string::npos) << *shared;
  EXPECT_NE(shared->find("#undef BUS_OFF"), std::string::npos) << *shared;

  const std::string doc_uri = text_of(prepared.value, "doc_uri");
  ASSERT_EQ(prepared.value["inos"].size(), 2u) << prepared.value;
  const std::string aux_uri = text_of(prepared.value["inos"][1], "doc_uri");
  const std::string shared_uri = path_to_file_uri(folder / "ino_shared.h");
  ASSERT_TRUE(testing::call(app, "lsp_start", {{"boardId", "plc2560"}}).ok);
  ASSERT_TRUE(initialize(text_of(prepared.value, "root_uri"))) << "no answer to initialize";
  const auto open = [&](const std::string& uri, const std::string& content) {
    send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cpp"}, {"version", 1}, {"text", content}}}}}});
  };
  const auto [shared_reader, shared_include] = reading_of(shared_uri);
  open(shared_reader, shared_include);
  const auto shared_diagnostics = wait_diagnostics(shared_reader, 1);
  ASSERT_TRUE(shared_diagnostics);
  EXPECT_TRUE((*shared_diagnostics)["params"]["diagnostics"].empty()) << *shared_diagnostics;
  open(doc_uri, main_tab);
  const auto main_diagnostics = wait_diagnostics(doc_uri, 1);
  ASSERT_TRUE(main_diagnostics);
  EXPECT_TRUE((*main_diagnostics)["params"]["diagnostics"].empty()) << *main_diagnostics;
  open(aux_uri, aux);
  const auto aux_diagnostics = wait_diagnostics(aux_uri, 1);
  ASSERT_TRUE(aux_diagnostics);
  const auto& list = (*aux_diagnostics)["params"]["diagnostics"];
  ASSERT_EQ(list.size(), 1u) << *aux_diagnostics;
  EXPECT_EQ(list[0]["range"]["start"]["line"], 4) << *aux_diagnostics;
  EXPECT_NE(text_of(list[0], "message").find("NoSuchLib.h"), std::string::npos) << *aux_diagnostics;
}

TEST_F(ClangdBridge, StopEndsServerAndClangdSilently) {
  const auto started = testing::call(app, "lsp_start", nlohmann::json::object());
  ASSERT_TRUE(started.ok) << started.value;
  const nlohmann::json flags = recorded();
  EXPECT_EQ(flags["fqbn"], "arduino:avr:uno");
  send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
        {"params", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", nlohmann::json::object()}}}});
  ASSERT_TRUE(wait_reply(1));
  EXPECT_TRUE(testing::call(app, "lsp_stop", nlohmann::json::object()).ok);
  ASSERT_TRUE(flags["pid"].is_number() && flags["clangd_pid"].is_number()) << flags;
  const pid_t server = flags["pid"];
  const pid_t clangd = flags["clangd_pid"];
  EXPECT_FALSE(process_listed(server));
  // clangd is reaped by the stand-in's end; its folder goes once the
  // kernel has finished with it.
  for (int i = 0; i < 200 && process_listed(clangd); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_listed(clangd));
  EXPECT_TRUE(wait_for_server_threads(20s));
  EXPECT_EQ(host.count("lsp:exit"), 0u);
}

}  // namespace
}  // namespace velka::lsp

namespace velka::lsp {
namespace {

// A sketch shape as the real build takes it and as the editor reads it:
// the tabs are compiled for the board by the Arduino tool's stand-in over
// arduino-builder (the studio's sketch, with or without the ladder), and
// each ino tab is opened in the editor. Code the build accepts gives no
// error and no warning in any tab; every error the build gives in an ino
// tab is an error of that tab at that line.
struct SketchShape {
  const char* what;
  std::vector<velkac::Code> tabs;  // the first is the main tab, "tank"
  bool ladder;
  std::set<std::pair<std::string, int>> build_errors;  // file, 1-based line, as the build tells them
};

// The studio's sketch of the project compiled by the Arduino tool: the
// errors it tells of ino tabs (file, 1-based line).
std::set<std::pair<std::string, int>> build_errors(const velkac::Project& project, bool ladder, const fs::path& root,
                                                   const fs::path& cli_config, std::string& log) {
  auto board = velkac::load_board_file(startup::boards_dir(), project.board.target);
  if (!board) {
    ADD_FAILURE() << "no board";
    return {};
  }
  velkac::sketch::BuildOptions options;
  options.ladder_enabled = ladder;
  auto sketch = velkac::sketch::generate_project_sketch(project, *board, options, velkac::scan_arduino_globals(project.code));
  if (!sketch) {
    ADD_FAILURE() << velkac::to_string(sketch.error());
    return {};
  }
  const fs::path folder = root / project.code[0].name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [name, text] : sketch->files) std::ofstream(folder / name, std::ios::binary) << text;
  build::ToolCommand command;
  command.program = VELKA_ARDUINO_CLI_EXE;
  command.args = {"compile", "--fqbn", "velka:avr:plc2560", "--config-file", cli_config.string(), folder.string()};
  auto output = build::run_command_captured(command);
  if (!output) {
    ADD_FAILURE() << output.error();
    return {};
  }
  log = output->stdout_text + output->stderr_text;
  std::set<std::pair<std::string, int>> errors;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tag = line.find(": error: ");
    const std::size_t ino = line.rfind(".ino:", tag);
    if (tag == std::string::npos || ino == std::string::npos) continue;
    const std::size_t slash = line.rfind('/', ino);
    const std::string file = line.substr(slash + 1, ino + 4 - slash - 1);
    errors.emplace(file, std::stoi(line.substr(ino + 5)));
  }
  if (output->exit_code != 0 && errors.empty()) ADD_FAILURE() << "the build failed outside the tabs:\n" << log;
  return errors;
}

TEST_F(ClangdBridge, TheEditorSaysWhatTheBuildSays) {
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto base = velkac::load_project_toml(*text);
  ASSERT_TRUE(base);
  const std::string block =
      "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n#include \"ino_shared.h\"\n"
      "#include \"symbols_generated.h\"\n\n";
  using velkac::CodeLanguage;
  const std::string locals =
      "void setup() {\n  float R = 2.5;\n  R += 1;\n  Serial.begin(9600);\n}\nvoid loop() {\n  tick();\n}\n";
  const std::string locals_tab =
      "float scale(float R, int D) { return R * D; }\nstruct Pump { int M; void on() { M = 1; } };\n"
      "void tick() { Pump p; p.on(); scale(1.0f, p.M); }\n";
  const velkac::Code configure{"configure", CodeLanguage::H,
                               "#pragma once\n#define FORCE_INLINE inline __attribute__((always_inline))\n"
                               "struct Segment { int a; };\n"};
  const std::string configured =
      "#include \"configure.h\"\nSegment seg = {1};\nvoid setup() {\n  step(seg);\n}\nvoid loop() {\n}\n"
      "FORCE_INLINE void step(Segment s) { seg.a += s.a; }\n";
  const std::string quoted =
      "/* \u201CQuoted\u201D \u2018x\u2019 \u2014 it\u2019s fine */\nint pins = 0;\n"
      "/* \u201Cblock\u201D before setup, \u2018one\u2019 more */\nvoid setup()\n{\n  initialize_pins();\n  second_step();\n}\n"
      "void loop() {}\nvoid initialize_pins() { pins = 1; }\nvoid second_step() { pins = 2; }\n";
  const std::string generous =
      "int early = later_value();\nvoid setup() { beep(); }\nvoid loop() {}\nint later_value() { return 1; }\n"
      "void beep(int n = 2) { (void)n; }\n";
  const std::string indented =
      "void setup() {\n  int x = 0;\n  if (x)\n    x = 1;\n    x = 2;\n  int unused;\n}\nvoid loop() {}\n";
  const std::vector<SketchShape> shapes = {
      {"local and parameter named like a cell, ladder off",
       {{"tank", CodeLanguage::Ino, locals}, {"b_calc", CodeLanguage::Ino, locals_tab}}, false, {}},
      {"local and parameter named like a cell, ladder on",
       {{"tank", CodeLanguage::Ino, block + locals + "void later() { tank(); }\n"},
        {"b_calc", CodeLanguage::Ino, locals_tab}},
       true, {}},
      {"setup and loop in a later tab, ladder off",
       {{"tank", CodeLanguage::Ino, "int counter = 0;\n"},
        {"run", CodeLanguage::Ino, "void setup() { counter = 1; }\nvoid loop() {}\n"}},
       false, {}},
      {"types and macros of the main tab's header in the prototypes, ladder off",
       {{"tank", CodeLanguage::Ino, configured}, configure}, false, {}},
      {"types and macros of the main tab's header in the prototypes, ladder on",
       {{"tank", CodeLanguage::Ino, block + configured + "void later() { tank(); }\n"}, configure}, true, {}},
      {"quotation marks in comments before setup, ladder off", {{"tank", CodeLanguage::Ino, quoted}}, false, {}},
      {"calls the build declares nothing for, ladder off",
       {{"tank", CodeLanguage::Ino, generous},
        {"b_pair", CodeLanguage::Ino, "struct Pair { int v; };\nPair make() { return Pair(); }\n"}},
       false,
       {{"tank.ino", 1}, {"tank.ino", 2}, {"b_pair.ino", 2}}},
      {"what only a warning level above the build's tells, ladder off",
       {{"tank", CodeLanguage::Ino, indented}}, false, {}},
  };
  ASSERT_TRUE(testing::call(app, "lsp_start", {{"boardId", "plc2560"}}).ok);
  const fs::path cli_config = dir.path() / "data" / "arduino-cli.yaml";
  int round = 0;
  bool initialized = false;
  for (const SketchShape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    // Each shape in a sketch of its own name, as another project would be
    // (clangd reads a changed configuration of a folder only after a while).
    velkac::Project project = *base;
    project.code = shape.tabs;
    const std::string name = "tank" + std::to_string(round);
    project.code[0].name = name;
    std::set<std::pair<std::string, int>> expected;
    for (const auto& [file, line] : shape.build_errors) expected.emplace(file == "tank.ino" ? name + ".ino" : file, line);
    std::string log;
    const auto built = build_errors(project, shape.ladder, dir.path() / "built", cli_config, log);
    EXPECT_EQ(built, expected) << log;

    const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(project));
    const auto prepared = testing::call(
        app, "lsp_prepare_sketch", {{"name", name}, {"content", project.code[0].content}, {"project", project_json}});
    ASSERT_TRUE(prepared.ok) << prepared.value;
    ++round;
    if (!initialized) {
      ASSERT_TRUE(initialize(text_of(prepared.value, "root_uri"))) << "no answer to initialize";
      initialized = true;
    }
    std::map<std::string, std::string> uris;  // file -> uri
    for (const auto& ino : prepared.value["inos"]) {
      const std::string uri = text_of(ino, "doc_uri");
      uris[uri.substr(uri.rfind('/') + 1)] = uri;
    }
    const int version = round;
    for (const velkac::Code& tab : project.code) {
      if (tab.language != CodeLanguage::Ino) continue;
      const std::string& uri = uris[tab.name + ".ino"];
      send({{"jsonrpc", "2.0"}, {"method", "textDocument/didClose"}, {"params", {{"textDocument", {{"uri", uri}}}}}});
      send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
            {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cpp"}, {"version", version}, {"text", tab.content}}}}}});
      ASSERT_TRUE(wait_diagnostics(uri, version)) << uri;
    }
    // What the tab holding the prototypes carries to another tab follows it.
    std::this_thread::sleep_for(1500ms);
    std::set<std::pair<std::string, int>> errors;
    std::vector<std::string> others;
    std::string told;
    const auto events = host.events();
    for (const auto& [file, uri] : uris) {
      for (const auto& d : latest_diagnostics(events, uri)) {
        if (d.value("severity", 0) == 1) {
          errors.emplace(file, d["range"]["start"]["line"].get<int>() + 1);
          told += file + ":" + std::to_string(d["range"]["start"]["line"].get<int>() + 1) + ": " + text_of(d, "message") + "\n";
        } else {
          others.push_back(file + ": " + text_of(d, "message"));
        }
      }
    }
    EXPECT_EQ(errors, built) << told;
    EXPECT_EQ(others, std::vector<std::string>{});
    for (const auto& [file, uri] : uris) {
      send({{"jsonrpc", "2.0"}, {"method", "textDocument/didClose"}, {"params", {{"textDocument", {{"uri", uri}}}}}});
    }
  }
}

}  // namespace
}  // namespace velka::lsp
