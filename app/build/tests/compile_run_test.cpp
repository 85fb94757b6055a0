// The compile run's command line, the explanation of a failed compile and
// the ladder warnings of the job log.
#include <gtest/gtest.h>

#include <velka/build/compile_run.hpp>
#include <velkac/board/board.hpp>

namespace velka::build {
namespace {

TEST(CompileCommand, ArgumentsInTheirOrderWithTheOptionalFoldersOnlyWhenGiven) {
  CompileRequest request;
  request.tool = "/opt/cli/arduino-cli";
  request.fqbn = "velka:avr:plc2560:x=1";
  request.sketch_dir = "/tmp/s/Main";
  request.language = 2;
  ToolCommand command = compile_command(request);
  EXPECT_EQ(command.program, "/opt/cli/arduino-cli");
  // Signed arithmetic wraps and the link writes its map, whatever the
  // board package's own flags are.
  const std::vector<std::string> properties = {
      "--build-property", "compiler.c.extra_flags=-fwrapv", "--build-property", "compiler.cpp.extra_flags=-fwrapv",
      "--build-property", "compiler.c.elf.extra_flags=-fwrapv \"-Wl,-Map,{build.path}/{build.project_name}.map\""};
  const auto with_properties = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), properties.begin(), properties.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  EXPECT_EQ(command.args,
            with_properties({"compile", "--fqbn", "velka:avr:plc2560:x=1", "--build-path", "/tmp/s/Main/build"},
                            {"/tmp/s/Main"}));
  ASSERT_EQ(command.environment.size(), 1u);
  EXPECT_EQ(command.environment[0], (std::pair<std::string, std::string>{"ARDUINO_LOCALE", "ja"}));

  request.config_file = "/home/u/arduino-cli.yaml";
  request.libraries_dir = "/home/u/libraries";
  request.language = 7;
  command = compile_command(request);
  EXPECT_EQ(command.args, with_properties({"compile", "--fqbn", "velka:avr:plc2560:x=1", "--config-file",
                                           "/home/u/arduino-cli.yaml", "--build-path", "/tmp/s/Main/build"},
                                          {"--libraries", "/home/u/libraries", "/tmp/s/Main"}));
  EXPECT_EQ(command.environment[0].second, "ko");
}

TEST(CompileFailure, NamesTheRejectedOptionBoardOrPackage) {
  const std::string option =
      "arduino-cli could not resolve the board option in FQBN 'F'.{}\nThis is not a hardware package installation "
      "problem.\nCheck the menu settings (arduino_cli.module_menus) in the board definition file boards/<board "
      "id>.toml.";
  const std::string unresolved =
      "arduino-cli could not resolve FQBN 'F'.{}\nThis is not a hardware package installation problem.\nCheck the "
      "arduino_cli.fqbn value in the board definition file boards/<board id>.toml.";
  const auto with = [](std::string text, const std::string& detail) {
    return text.replace(text.find("{}"), 2, detail);
  };
  const std::string missing = std::string("The hardware package for FQBN 'F' is not installed.\nInstall it with "
                                          "arduino-cli core install, or install the KESTRAN Hardware package:\n") +
                              std::string(kHardwarePackageUrl);
  const std::string generic = "arduino-cli compile failed. Check the log above for errors.";
  struct Case {
    const char* error_output;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Error: Invalid FQBN: invalid value 'two' for option 'x'", with(option, "\nInvalid option value: 'x' = 'two'")},
      {"Error during build: Invalid FQBN: invalid option 'zz'", with(option, "\nInvalid option name: 'zz'")},
      {"Invalid FQBN: board velka:avr:nope not found", with(unresolved, "\nBoard not found: 'velka:avr:nope'")},
      // Classified without regard to case; details only where the pattern
      // stands as written.
      {"INVALID FQBN: BOARD x NOT FOUND", with(unresolved, "")},
      {"invalid fqbn: INVALID OPTION 'zz'", with(option, "")},
      // Without a quoted option the value alone does not make it an option.
      {"invalid fqbn: invalid value 'two' for option x", with(unresolved, "")},
      // The Kelvin sign lowers to an ASCII k.
      {"Error: \xE2\x84\xAAnown FQBN", generic},
      {"Error: U\xE2\x84\xAAnown FQBN", generic},
      {"Error: Unknown FQBN", missing},
      {"Platform not installed", missing},
      {"package velka is not installed", missing},
      {"sketch.ino:3:1: error: 'x' was not declared in this scope", generic},
      {"", generic},
  };
  for (const auto& c : cases) EXPECT_EQ(explain_compile_failure("F", c.error_output, 1), c.message) << c.error_output;
}

TEST(CompileFailure, SpeaksTheRequestedLanguage) {
  EXPECT_EQ(explain_compile_failure("F", "", 0), "arduino-cli compile 실패. 위 로그에서 에러를 확인하세요.");
  EXPECT_EQ(explain_compile_failure("F", "", 2),
            "arduino-cli のコンパイルに失敗しました。上のログでエラーを確認してください。");
  EXPECT_EQ(explain_compile_failure("F", "Invalid FQBN: board B not found", 0),
            "FQBN 'F'을 arduino-cli 가 해석하지 못했습니다.\n찾을 수 없는 보드: 'B'\nhardware 패키지 설치 문제가 "
            "아닙니다.\n보드 정의 파일 boards/<보드 id>.toml 의 arduino_cli.fqbn 값을 확인하세요.");
  EXPECT_EQ(explain_compile_failure("F", "invalid fqbn invalid option 'o'", 2),
            "FQBN 'F' のボードオプションを arduino-cli が解釈できませんでした。\n無効なオプション名: "
            "'o'\nハードウェアパッケージのインストールの問題ではありません。\nボード定義ファイル boards/<ボード id>.toml "
            "のメニュー設定 (arduino_cli.module_menus) で menu 名と値を確認してください。");
}

class LadderWarnings : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = velkac::load_board_file(VELKA_SOURCE_DIR "/boards", "plc2560");
    ASSERT_TRUE(loaded);
    board = std::move(*loaded);
    project.board.target = "plc2560";
    project.code = {{"main", velkac::CodeLanguage::Ino, "void setup() {}\nvoid loop() { Pumps(); }\n"}};
    // A word constant that does not fit a signed word.
    project.ladders = {{"Pumps",
                        {{0, 0, velkac::CellKind::ContactA, "P0", std::nullopt, false},
                         {0, 1, velkac::CellKind::Func, "D0 = 32768", std::nullopt, false}}}};
  }
  velkac::Board board;
  velkac::Project project;
};

TEST_F(LadderWarnings, OneLinePerWarningAfterALineBreak) {
  std::string log = "before\n";
  append_ladder_warnings(log, project, board, 1, true);
  ASSERT_TRUE(log.starts_with("before\n\nwarning: Pumps row=0,col=1: ")) << log;
  EXPECT_TRUE(log.ends_with("\n"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;

  std::string korean;
  append_ladder_warnings(korean, project, board, 0, true);
  EXPECT_NE(korean, log.substr(7));
}

TEST_F(LadderWarnings, NothingWithTheLadderDisabledOrWithoutWarnings) {
  std::string log = "before\n";
  append_ladder_warnings(log, project, board, 1, false);
  EXPECT_EQ(log, "before\n");
  project.ladders[0].cells[1].code = "D0 = 32767";
  append_ladder_warnings(log, project, board, 1, true);
  EXPECT_EQ(log, "before\n");
}

TEST_F(LadderWarnings, CompilerWarningsJoinTheBlock) {
  project.ladders[0].cells[1].code = "D0 = 32767";
  std::string log;
  const velkac::Warning warning = velkac::Warning{velkac::Warning::LadderNotCalled{"X"}};
  append_ladder_warnings(log, project, board, 1, true, {warning});
  EXPECT_EQ(log, "\nwarning: " + velkac::localize_warning(warning, 1) + "\n");
  // They come from the sketch, not from the ladder checks: also printed
  // with the ladder disabled, after the word-literal lines otherwise.
  project.ladders[0].cells[1].code = "D0 = 32768";
  std::string disabled;
  append_ladder_warnings(disabled, project, board, 1, false, {warning});
  EXPECT_EQ(disabled, log);
  std::string both;
  append_ladder_warnings(both, project, board, 1, true, {warning});
  EXPECT_TRUE(both.starts_with("\nwarning: Pumps row=0,col=1: ")) << both;
  EXPECT_TRUE(both.ends_with("\nwarning: " + velkac::localize_warning(warning, 1) + "\n")) << both;
}

}  // namespace
}  // namespace velka::build
