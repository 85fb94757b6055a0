// The build job and build_sketch with a stand-in tool script that records
// its arguments and answers with prepared output: the log in its order,
// and every failure inside the outcome.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <support/fs.hpp>
#include <velka/build/build_command.hpp>
#include <velka/build/build_job.hpp>
#include <velka/build/tool_download.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/states.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/sketch/entry.hpp>

#include "job_rig.hpp"

namespace velka::build {
namespace {

namespace fs = std::filesystem;

// The board's FQBN with the serial buffer menus at their first sizes.
constexpr const char* kFqbn = "velka:avr:plc2560:rx1=rx64,rx2=rx64,rx3=rx64";

// Returns the whole file byte for byte, line ends untouched. A file that cannot be opened gives an
// empty string, so a missing file shows up in a test as a mismatch and not as an exception.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Replaces the file's content or creates the file, but not its folder: callers make the folder
// first. The temporary stream closes at the end of the statement, so the next line already sees
// the complete file.
void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder with the tool script; VELKA_ARDUINO_CLI names it for the test.
class FakeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders. The
    // removal below clears what an earlier run with the same id may have left.
    root = fs::path(::testing::TempDir()) / ("build-job-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "tool");
    tool = root / "tool" / "arduino-cli";
    // The script empties args.txt at each start, so the file describes the last run alone. It
    // writes one argument per line, which keeps an argument with spaces in one piece, and adds the
    // locale as the last line. The two answers and the exit code are read from files when it runs,
    // so a test can change them after SetUp without touching the script.
    write(tool,
          "#!/bin/sh\n"
          "d=$(dirname \"$0\")\n"
          ": > \"$d/args.txt\"\n"
          "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args.txt\"; done\n"
          "printf 'ARDUINO_LOCALE=%s\\n' \"$ARDUINO_LOCALE\" >> \"$d/args.txt\"\n"
          "cat \"$d/stdout.txt\"\n"
          "cat \"$d/stderr.txt\" >&2\n"
          "exit \"$(cat \"$d/exit.txt\")\"\n");
    // A file written through a stream has no execute permission, and without it the tool could not
    // be started.
    fs::permissions(tool, fs::perms::owner_all);
    // The default is a successful compile; the failure tests overwrite it before they build.
    answer("Sketch uses 100 bytes.", "", 0);
    ::setenv("VELKA_ARDUINO_CLI", tool.c_str(), 1);

    // The smallest project that builds: one code tab and no ladders. folder() repeats this name
    // and board as literals, so a change here has to be made there too.
    inputs.project.project.name = "Pump";
    inputs.project.board.target = "plc2560";
    inputs.project.code = {{"main", velkac::CodeLanguage::Ino, "void setup() {}\nvoid loop() {}\n"}};
    inputs.board_id = "plc2560";
    // The board definitions are the real ones of the source tree, so kFqbn has to follow what the
    // plc2560 definition yields.
    inputs.boards_dir = VELKA_SOURCE_DIR "/boards";
    inputs.cache_root = root / "cache";
    // Language 1 is English, which the expected texts below rely on; tests that want Korean set 0.
    inputs.language = 1;
    inputs.sketch_root = root / "sketches";
  }
  void TearDown() override {
    ::unsetenv("VELKA_ARDUINO_CLI");
    fs::remove_all(root);
  }
  // Sets what the next tool run prints and returns. The exit code is stored as decimal text
  // because the script hands the file's content to its exit command.
  void answer(std::string_view out, std::string_view err, int exit_code) {
    write(root / "tool" / "stdout.txt", out);
    write(root / "tool" / "stderr.txt", err);
    write(root / "tool" / "exit.txt", std::to_string(exit_code));
  }
  // One element per recorded line: the arguments in their order, then ARDUINO_LOCALE=... as the
  // last element. If the tool has not run, the list is empty, so back() may only be called after a
  // run.
  std::vector<std::string> tool_arguments() {
    std::vector<std::string> lines;
    std::istringstream in(read(root / "tool" / "args.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The log up to and including the command summary, built from the
  // outcome's own files and folder.
  std::string expected_head(const BuildOutcome& out, const fs::path& folder) {
    // The head is English in every case, also for a build with language 0, where only the
    // explanation of the failure is translated.
    std::string head = "Compiled Pump for VELKA PLC 2560\n";
    // The lines follow the iteration order of out.files and give sizes in bytes: a main.ino of 31
    // bytes reads "  main.ino  (31 bytes)".
    for (const auto& [name, text] : out.files) head += "  " + name + "  (" + std::to_string(text.size()) + " bytes)\n";
    head += "\nGenerated " + std::to_string(out.files.size()) + " files.\n";
    head += "\nUsing arduino-cli: " + tool.string() + "\n";
    head += "Sketch directory: " + folder.string() + "\n\n";
    // The log shows a shortened command with just the FQBN and the sketch folder. The full
    // argument list reaches the tool alone and is checked through tool_arguments().
    head += std::string("$ arduino-cli compile --fqbn ") + kFqbn + " " + folder.string() + "\n";
    return head;
  }
  // Where the build puts the sketch: process id, then the key of project name and board, then the
  // sketch name. It holds only for the fixture's own project; a test that loads another one cannot
  // compare with it.
  fs::path folder() const {
    return inputs.sketch_root / std::to_string(::getpid()) / sketch_project_key("Pump", "plc2560") / "main";
  }

  fs::path root;
  fs::path tool;
  // Each test adjusts these inputs before it calls build_project_sketch.
  BuildJobInputs inputs;
};

// A library in the libraries folder that takes P7 for itself: the tab gets
// the library's P7, the job log and the reply say so once; the reply tells
// the names of another header that takes four cells in one text.
TEST_F(FakeTool, ALibrarysOwnMemoryNameIsLeftToItAndReported) {
  inputs.libraries_dir = root / "libraries";
  fs::create_directories(root / "libraries" / "Expander" / "src");
  write(root / "libraries" / "Expander" / "src" / "Expander.h", "#pragma once\n#define P7 7\n");
  fs::create_directories(root / "libraries" / "Ports" / "src");
  write(root / "libraries" / "Ports" / "src" / "Ports.h", "#pragma once\nenum Port { P3, P2, P1, P0 };\n");
  // Expander.h is included twice on purpose: its warning must still come once.
  inputs.project.code = {{"main", velkac::CodeLanguage::Ino,
                          "#include <Expander.h>\n#include <Expander.h>\n#include <Ports.h>\n"
                          "void setup() { D0 = P7 + P0; }\nvoid loop() {}\n"}};
  const BuildOutcome out = build_project_sketch(inputs);
  ASSERT_TRUE(out.success) << out.log;
  // A single name takes the singular wording. The four names of Ports.h are declared from P3 down
  // to P0 and are still reported as the rising range P0–P3, so the text does not depend on the
  // order of declaration.
  const std::string text = "library header Expander.h defines the memory name P7 as its own — P7 in the code tabs is "
                           "the library's; write P[7] for the PLC memory";
  const std::string ports = "library header Ports.h defines the memory names P0–P3 as its own — P0–P3 in the code "
                            "tabs are the library's; write P[0]–P[3] for the PLC memory";
  // Comparing the whole vector fixes the number and the order of the warnings, so a repeated
  // Expander.h warning would fail here.
  EXPECT_EQ(out.warnings, (std::vector<std::string>{text, ports}));
  EXPECT_NE(out.log.find("warning: " + text + "\n"), std::string::npos) << out.log;
  // The generated header must not define P7 as well, or it would clash with the library's macro.
  // at() throws if the header was not generated, which also fails the test.
  EXPECT_EQ(out.files.at("velka_runtime.h").find("P7 ="), std::string::npos);
  EXPECT_EQ(build_result_json(out)["warnings"], nlohmann::ordered_json::array({text, ports}));
}

TEST_F(FakeTool, ASuccessfulBuildLogsEveryStepInOrder) {
  // Neither this folder nor the configuration file is created by the test; setting the paths is
  // enough for both to appear on the command line.
  inputs.libraries_dir = root / "libraries";
  inputs.config_file = root / "arduino-cli.yaml";
  const BuildOutcome out = build_project_sketch(inputs);
  ASSERT_TRUE(out.success) << out.log;
  EXPECT_FALSE(out.error);
  EXPECT_FALSE(out.sram_overflow);
  ASSERT_TRUE(out.artifacts);
  EXPECT_EQ(out.artifacts->sketch_dir, folder());
  EXPECT_EQ(out.artifacts->sketch_name, "main");
  EXPECT_EQ(out.artifacts->fqbn, kFqbn);
  EXPECT_EQ(out.artifacts->tool, tool);
  EXPECT_EQ(out.files.count("main.ino"), 1u);
  // The files in the outcome and those on disk must be the same bytes, since the tool compiles the
  // one and the user is shown the other.
  EXPECT_EQ(read(folder() / "main.ino"), out.files.at("main.ino"));

  // The tool wrote no ELF: the budget check is skipped with its warning.
  const fs::path elf = folder() / "build" / "main.ino.elf";
  // Equality over the whole log, not a search, is what proves the order of the steps and that
  // nothing else is logged. The prepared output has no line break at its end, so the job supplies
  // one before the blank line and the exit line.
  EXPECT_EQ(out.log, expected_head(out, folder()) + "Sketch uses 100 bytes.\n" + "\n[arduino-cli exit 0]\n" +
                         "\nwarning: skipped the SRAM budget check (could not read the build output: " +
                         elf.string() + ": No such file or directory)\n");
  // The sketch folder is the last real argument; the locale line behind it is added by the script.
  // The linker flags must arrive as one argument in spite of their blanks and quotes, which the
  // line-per-argument record shows.
  EXPECT_EQ(tool_arguments(),
            (std::vector<std::string>{"compile", "--fqbn", kFqbn, "--config-file",
                                      (root / "arduino-cli.yaml").string(), "--build-path", (folder() / "build").string(),
                                      "--build-property", "compiler.c.extra_flags=-fwrapv", "--build-property",
                                      "compiler.cpp.extra_flags=-fwrapv", "--build-property",
                                      "compiler.c.elf.extra_flags=-fwrapv -Xlinker \"-Map={build.path}/{build.project_name}.map\"",
                                      "--libraries", (root / "libraries").string(), folder().string(),
                                      "ARDUINO_LOCALE=en"}));
}

TEST_F(FakeTool, TheSketchsWarningsStandBetweenTheSummaryAndTheToolLine) {
  // The sample with a Modbus RTU and a Cnet slave on the default receive
  // buffers: the compiler entry warns for both channels.
  auto text = support::read_file(VELKA_SOURCE_DIR "/tests/projects/modbus_slave.vk2");
  // An assertion here stops the test before the empty result is dereferenced below.
  ASSERT_TRUE(text);
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  inputs.project = std::move(*project);
  // The board id is a separate input and has to follow the loaded project, or the sketch would be
  // built for the fixture's board.
  inputs.board_id = inputs.project.board.target;
  const BuildOutcome out = build_project_sketch(inputs);
  ASSERT_TRUE(out.success) << out.log;
  using W = velkac::Warning::SlaveRxBufferTooSmall;
  // The block begins with the end of the summary and finishes with the start of the tool line, so
  // both neighbours are fixed along with the warnings. Channel 1 has 64 bytes and needs 255, for
  // which 256 is enough; channel 2 needs 260, which 256 does not cover, so its warning names 512.
  const std::string block =
      "files.\n\nwarning: " +
      velkac::localize_warning(velkac::Warning{W{1, velkac::CommProtocol::ModbusRtuSlave, 64, 255, "rx1", 256}}, 1) +
      "\nwarning: " +
      velkac::localize_warning(velkac::Warning{W{2, velkac::CommProtocol::CnetSlave, 64, 260, "rx2", 512}}, 1) +
      "\n\nUsing arduino-cli: ";
  EXPECT_NE(out.log.find(block), std::string::npos) << out.log;
}

TEST_F(FakeTool, AFailedCompileKeepsTheToolOutputThenExplains) {
  // The error text ends in a line break, so the job adds none of its own; the next test covers
  // output without one.
  answer("", "boom: something\n", 1);
  inputs.language = 0;
  const BuildOutcome out = build_project_sketch(inputs);
  EXPECT_FALSE(out.success);
  EXPECT_FALSE(out.artifacts);
  EXPECT_FALSE(out.sram_overflow);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "arduino-cli compile 실패. 위 로그에서 에러를 확인하세요.");
  // The generated files stay in the outcome although the compile failed, while the artifacts are
  // absent.
  EXPECT_FALSE(out.files.empty());
  EXPECT_EQ(out.log, expected_head(out, folder()) + "boom: something\n\n[arduino-cli exit 1]\n\n" + *out.error + "\n");
  EXPECT_EQ(tool_arguments().back(), "ARDUINO_LOCALE=ko");
}

TEST_F(FakeTool, StandardOutputWithoutALineBreakGetsOneBeforeTheErrorOutput) {
  // Neither stream ends in a line break: "partial" must not run into "Error:", and the exit line
  // must still stand apart.
  answer("partial", "Error: Invalid FQBN: board velka:avr:x not found", 1);
  const BuildOutcome out = build_project_sketch(inputs);
  ASSERT_TRUE(out.error);
  // The FQBN is the one the job asked for, whereas the board name below it is taken from the
  // tool's error output.
  EXPECT_TRUE(out.error->starts_with("arduino-cli could not resolve FQBN '" + std::string(kFqbn) + "'.\nBoard not found: "
                                     "'velka:avr:x'\n"))
      << *out.error;
  EXPECT_NE(out.log.find("\npartial\nError: Invalid FQBN: board velka:avr:x not found\n\n[arduino-cli exit 1]\n"),
            std::string::npos)
      << out.log;
}

TEST_F(FakeTool, FailuresBeforeTheCompileLeaveASingleErrorLine) {
  using velkac::CellKind;
  // Two rungs drive the same coil M0, in rows 0 and 1. This is an error only when the check is
  // switched on.
  const velkac::Ladder duplicate{"L",
                                 {{0, 0, CellKind::ContactA, "P0", std::nullopt, false},
                                  {0, 1, CellKind::OutCoil, "M0", std::nullopt, false},
                                  {1, 0, CellKind::ContactA, "P1", std::nullopt, false},
                                  {1, 1, CellKind::OutCoil, "M0", std::nullopt, false}}};
  // Two rungs are faulty, an out-of-range relay in row 1 and an unknown instruction in row 2. The
  // expected error names the first, and the log holds that one line alone.
  const velkac::Ladder refused{"motor",
                               {{1, 0, CellKind::ContactA, "P0", std::nullopt, false},
                                {1, 1, CellKind::OutCoil, "M9999", std::nullopt, false},
                                {2, 0, CellKind::ContactA, "P1", std::nullopt, false},
                                {2, 1, CellKind::Func, "FROB T0 10", std::nullopt, false}}};
  struct Case {
    const char* what;
    std::string board_id;
    std::vector<velkac::Ladder> ladders;
    bool duplicate_coil;
    // The start of the expected error. An empty string matches every error, so that case checks
    // only that there is one and that it is logged.
    const char* error_start;
  };
  // The id "../boards/plc2560" leads to a definition that exists, so it must be refused for its
  // form and not because a file is missing. These two refusals are in Korean although the fixture
  // asks for English.
  const std::vector<Case> cases = {
      {"no such board", "nope", {}, false, "I/O error: "},
      {"a path as board id", "../boards/plc2560", {}, false, "validation: 유효하지 않은 board_id: "},
      {"an absolute path as board id", "/etc/passwd", {}, false, "validation: 유효하지 않은 board_id: "},
      {"duplicate coil with the check on", "plc2560", {duplicate}, true, ""},
      {"a refused rung", "plc2560", {refused}, false,
       "expression parse error at row 1, col 1: internal relay out of range: M9999"},
  };
  for (const auto& c : cases) {
    // A copy for each case, so that no setting carries over into the next one.
    BuildJobInputs in = inputs;
    in.board_id = c.board_id;
    in.check_duplicate_coils = c.duplicate_coil;
    in.project.ladders = c.ladders;
    const BuildOutcome out = build_project_sketch(in);
    EXPECT_FALSE(out.success) << c.what;
    ASSERT_TRUE(out.error) << c.what;
    EXPECT_TRUE(out.error->starts_with(c.error_start)) << c.what << ": " << *out.error;
    EXPECT_EQ(out.log, "error: " + *out.error + "\n") << c.what;
    EXPECT_TRUE(out.files.empty()) << c.what;
  }
  // Checked after all the cases, since they share the sketch root and the tool folder: a single
  // case that went too far would leave its trace here.
  EXPECT_FALSE(fs::exists(inputs.sketch_root)) << "nothing was written";
  EXPECT_FALSE(fs::exists(root / "tool" / "args.txt")) << "the tool never ran";
}

TEST_F(FakeTool, AToolThatCannotStartIsReportedAfterTheCommandLine) {
  fs::permissions(tool, fs::perms::none);
  // The tool can be read but not executed, so it is still found under its name and only the start
  // fails.
  fs::permissions(tool, fs::perms::owner_read);
  const BuildOutcome out = build_project_sketch(inputs);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->starts_with("Failed to spawn arduino-cli: ")) << *out.error;
  // The head is complete because the sketch is written before the tool is started. There is no
  // exit line, as no process ran to return a code.
  EXPECT_EQ(out.log, expected_head(out, folder()) + "\nerror: " + *out.error + "\n");
}

// build_sketch through the dispatcher, with folders of the test's own.
class BuildCommand : public peers::WithCommands<FakeTool> {
 protected:
  // Hides the base's start and fixes the command name, so the tests pass the arguments alone.
  std::shared_ptr<shell::testing::Captured> start(const nlohmann::json& arguments) {
    return WithCommands::start("build_sketch", arguments);
  }

  // The fixture's project in the JSON form of the command. The additional pair of braces around
  // the code entry makes it an array holding one object.
  nlohmann::json project_json() const {
    return {{"project", {{"name", "Pump"}, {"format_version", 2}, {"created", "c"}, {"modified", "m"}}},
            {"board", {{"target", "plc2560"}}},
            {"code", {{{"name", "main"}, {"language", "ino"}, {"content", "void setup() {}\nvoid loop() {}\n"}}}}};
  }
};

TEST_F(BuildCommand, RepliesWithTheOutcomeInItsKeyOrder) {
  const auto [ok, json] = wait(start({{"project", project_json()}, {"boardId", "plc2560"},
                                      {"boardsDir", VELKA_SOURCE_DIR "/boards"}}));
  ASSERT_TRUE(ok) << json;
  // ordered_json keeps the keys as they were sent; plain json would sort them and hide a change of
  // order.
  const auto reply = nlohmann::ordered_json::parse(json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "log", "files", "error", "sram_overflow", "flash_overflow", "warnings"}));
  EXPECT_EQ(reply["success"], true) << reply["log"];
  EXPECT_TRUE(reply["error"].is_null());
  EXPECT_TRUE(reply["sram_overflow"].is_null());
  EXPECT_TRUE(reply["files"].contains("main.ino"));
  // The interface language of the settings: none, so Korean.
  EXPECT_EQ(tool_arguments().back(), "ARDUINO_LOCALE=ko");
  EXPECT_TRUE(fs::exists(root / "data" / "arduino-cli.yaml"));
}

// No tool anywhere: the build fetches one only with the digest of the
// settings, from their address, and says so in its log.
TEST_F(BuildCommand, AMissingToolIsFetchedWithTheSettingsOrNamedInOneLine) {
  ::unsetenv("VELKA_ARDUINO_CLI");
  // The value is copied into a string before setenv, because the pointer from getenv may not
  // outlive a change of the variable.
  const char* path = std::getenv("PATH");
  const std::string saved_path = path != nullptr ? path : "";
  // An empty folder as the whole search path: a tool installed on the machine running the tests
  // cannot be found, and neither can the fixture's script.
  fs::create_directories(root / "no-tools");
  fs::create_directories(root / "config");
  ::setenv("PATH", (root / "no-tools").c_str(), 1);
  // A loopback port on which nothing is expected to listen. The connection is refused at once, so
  // the download fails quickly and without a network.
  const std::string url = "http://127.0.0.1:1/arduino-cli.tar.gz";
  struct Case {
    const char* what;
    std::string digest_line;
    std::string log_end;  // English: the settings ask for it
  };
  // Without a digest the build must stop before any download. With one of the right length, 64 hex
  // digits, it goes on to the request and fails there, so the value itself is not compared.
  const Case cases[] = {
      {"no digest", "", "\n" + digest_missing_text(1) + "\n"},
      {"a digest", "sha256 = \"" + std::string(64, 'e') + "\"\n", "Download failed: HTTP request failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The settings file is rewritten for each case, so each request has to work with the file as
    // it stands then. The digest line comes last and thereby falls into the tool_download table.
    write(root / "config" / "settings.toml",
          "[app]\nlanguage = \"en\"\n[tool_download]\nurl = \"" + url + "\"\n" + c.digest_line);
    const auto [ok, json] = wait(start({{"project", project_json()}, {"boardId", "plc2560"},
                                        {"boardsDir", VELKA_SOURCE_DIR "/boards"}}));
    ASSERT_TRUE(ok) << json;
    const auto reply = nlohmann::ordered_json::parse(json);
    EXPECT_EQ(reply["success"], false);
    const std::string log = reply["log"];
    if (c.digest_line.empty()) {
      EXPECT_TRUE(log.ends_with(c.log_end)) << log;
      // The first and the last position are equal, so the text occurs once. The check on the log's
      // end above has already ruled out that both are npos.
      EXPECT_EQ(log.find(digest_missing_text(1)), log.rfind(digest_missing_text(1))) << log;
      EXPECT_EQ(log.find("URL: "), std::string::npos) << log;
      EXPECT_EQ(reply["error"], digest_missing_text(1));
    } else {
      EXPECT_NE(log.find("\nURL: " + url + "\n" + c.log_end), std::string::npos) << log;
    }
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(BuildCommand, AFailedBuildIsAReplyAndBadArgumentsAreRejections) {
  const auto [ok, json] = wait(start({{"project", project_json()}, {"boardId", "nope"},
                                      {"boardsDir", VELKA_SOURCE_DIR "/boards"}}));
  // A build that fails is still an answered command: ok is true and the failure stands inside the
  // reply.
  ASSERT_TRUE(ok) << json;
  const auto reply = nlohmann::ordered_json::parse(json);
  EXPECT_EQ(reply["success"], false);
  // An empty object and not null, so a reader can go through the files without a special case.
  EXPECT_EQ(reply["files"], nlohmann::ordered_json::object());
  EXPECT_TRUE(reply["sram_overflow"].is_null());
  EXPECT_EQ(reply["log"], "error: " + reply["error"].get<std::string>() + "\n");

  const auto [missing_ok, missing] = wait(start({{"project", project_json()}}));
  EXPECT_FALSE(missing_ok);
  // A rejection is a JSON string, hence the quotation marks inside the expected text.
  EXPECT_EQ(missing,
            "\"invalid args `boardId` for command `build_sketch`: command build_sketch missing required key boardId\"");
  // The number 1 is not taken for true. The arguments are refused before a build begins, so the
  // missing boardsDir plays no part.
  const auto [flag_ok, flag] = wait(start({{"project", project_json()}, {"boardId", "plc2560"}, {"ladderEnabled", 1}}));
  EXPECT_FALSE(flag_ok);
  EXPECT_EQ(flag,
            "\"invalid args `ladderEnabled` for command `build_sketch`: invalid type: integer `1`, expected a boolean\"");
}

TEST_F(BuildCommand, TwoRequestsAtOnceRunOneAfterTheOther) {
  // The tool holds the lock for a while; the second build waits for it.
  write(root / "tool" / "stdout.txt", "");
  // The pause goes after the first line, because the system recognises the interpreter only at the
  // very start of the file. The old text is read completely before write empties the file, and
  // rewriting an existing file keeps its execute permission.
  write(tool, read(tool).insert(std::string_view("#!/bin/sh\n").size(), "sleep 0.3\n"));
  const nlohmann::json args = {{"project", project_json()}, {"boardId", "plc2560"},
                               {"boardsDir", VELKA_SOURCE_DIR "/boards"}};
  // Taken before both requests, so the span covers both builds.
  const auto started = std::chrono::steady_clock::now();
  auto first = start(args);
  auto second = start(args);
  const auto a = wait(first);
  const auto b = wait(second);
  // Two pauses of 300 ms in a row take at least 600 ms; builds that overlapped could finish after
  // little more than 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
  ASSERT_TRUE(a.first && b.first);
  EXPECT_EQ(nlohmann::json::parse(a.second)["success"], true);
  EXPECT_EQ(nlohmann::json::parse(b.second)["success"], true);
}

}  // namespace
}  // namespace velka::build
