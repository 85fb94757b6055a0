// The compile run's command line, the explanation of a failed compile and
// the ladder warnings of the job log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <velka/build/compile_run.hpp>
#include <velkac/board/board.hpp>

namespace velka::build {
namespace {

TEST(CompileCommand, ArgumentsInTheirOrderWithTheOptionalFoldersOnlyWhenGiven) {
  CompileRequest request;
  // The command is only put together and not run, so none of these paths has to exist.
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
      "--build-property", "compiler.c.elf.extra_flags=-fwrapv -Xlinker \"-Map={build.path}/{build.project_name}.map\""};
  // Builds an expected list as head, properties, tail. The properties have a fixed place between
  // the build path and the optional libraries folder, and head is taken by value so that it can be
  // extended.
  const auto with_properties = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), properties.begin(), properties.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // With no configuration file and no libraries folder, their flags are absent altogether and not
  // passed with empty values.
  EXPECT_EQ(command.args,
            with_properties({"compile", "--fqbn", "velka:avr:plc2560:x=1", "--build-path", "/tmp/s/Main/build"},
                            {"/tmp/s/Main"}));
  // The locale is the only variable the command sets. The size is asserted first because the next
  // line reads element 0.
  ASSERT_EQ(command.environment.size(), 1u);
  EXPECT_EQ(command.environment[0], (std::pair<std::string, std::string>{"ARDUINO_LOCALE", "ja"}));

  request.config_file = "/home/u/arduino-cli.yaml";
  request.libraries_dir = "/home/u/libraries";
  // No language has the number 7; the command then falls back to Korean, as the last check shows.
  request.language = 7;
  command = compile_command(request);
  // The configuration file comes before the build path and the libraries folder after the
  // properties, with the sketch folder still last.
  EXPECT_EQ(command.args, with_properties({"compile", "--fqbn", "velka:avr:plc2560:x=1", "--config-file",
                                           "/home/u/arduino-cli.yaml", "--build-path", "/tmp/s/Main/build"},
                                          {"--libraries", "/home/u/libraries", "/tmp/s/Main"}));
  EXPECT_EQ(command.environment[0].second, "ko");
}

TEST(ProgramFit, TheLinkMapAgainstTheToolsMaximumTheBoardsFlashAndSram) {
  namespace fs = std::filesystem;
  // The check looks for the map at build/Main.ino.map, so its name has to follow the last part of
  // the sketch folder.
  const fs::path sketch = fs::path(::testing::TempDir()) / ("program-fit-" + std::to_string(::getpid())) / "Main";
  fs::create_directories(sketch / "build");
  velkac::McuInfo mcu;
  mcu.ram_size = 8192;
  mcu.flash_size = 262144;
  // Writes the few map lines the check needs. .data is fixed at 0x10, that is 16 bytes, and counts
  // twice: with .text for the flash and with .bss for the SRAM. The hex setting stays on for the
  // second number too, so a .text of 1000 is written as 0x3e8.
  const auto write_map = [&](std::uint32_t text, std::uint32_t bss) {
    std::ofstream(sketch / "build" / "Main.ino.map")
        << "Linker script and memory map\n\n.text 0x0 0x" << std::hex << text << "\n.data 0x800200 0x10\n.bss 0x800210 0x"
        << bss << "\n";
  };
  // One output states the tool's maximum and the other says nothing of it; the checks below choose
  // between them to move from one limit to the next.
  const ToolOutput summary{"Sketch uses 1 bytes (0%) of program storage space. Maximum is 253952 bytes.\n", "", 1};
  const ToolOutput silent{"", "collect2: error: ld returned 1 exit status\n", 1};
  // Stand for the package's maximum, unknown or 250000.
  const auto none = [] { return std::optional<std::uint32_t>(); };
  const auto package = [] { return std::optional<std::uint32_t>(250000); };
  std::string log;

  // The tool's own maximum first, then the package's, then the board's flash.
  write_map(253952 - 16, 100);
  EXPECT_FALSE(check_program_fit(mcu, {}, sketch, summary, true, none, log, 1).error());
  // Two bytes more give 253954. The package's smaller 250000 is offered as well, but the message
  // must use the 253952 from the tool's output.
  write_map(253952 - 14, 100);
  ProgramFit fit = check_program_fit(mcu, {}, sketch, summary, true, package, log, 1);
  EXPECT_EQ(fit.flash_overflow, "Not enough program memory (flash): the program takes 253954 B / board flash 253952 B "
                                "(2 B over). Remove rungs from the ladders, or shrink large constant arrays, strings "
                                "and libraries in the code tabs.");
  EXPECT_EQ(fit.error(), fit.flash_overflow);
  EXPECT_FALSE(fit.sram_overflow);
  EXPECT_TRUE(log.ends_with("\nerror: " + *fit.flash_overflow + "\n")) << log;
  // With no maximum in the output the package's counts: 253954 - 250000 = 3954. The position 35 is
  // the length of "Not enough program memory (flash): ", and value_or turns a missing error into a
  // failed comparison instead of an exception.
  EXPECT_EQ(check_program_fit(mcu, {}, sketch, silent, true, package, log, 1).flash_overflow.value_or("").find(
                "the program takes 253954 B / board flash 250000 B (3954 B over)"),
            std::size_t{35});
  // The same 253954 bytes pass when neither source gives a maximum, since the board has 262144.
  EXPECT_FALSE(check_program_fit(mcu, {}, sketch, silent, true, none, log, 1).error());
  // 262130 bytes of .text and 16 of .data make 262146, two more than the board's flash.
  write_map(262144 - 16 + 2, 100);
  EXPECT_EQ(check_program_fit(mcu, {}, sketch, silent, true, none, log, 1).flash_overflow.value_or("").find(
                "the program takes 262146 B / board flash 262144 B (2 B over)"),
            std::size_t{35});

  // After a failed link the static data with the stack reserve against the
  // SRAM; after a successful one that is the ELF's budget.
  write_map(1000, 8192 - 256 - 16);
  // Emptied so that the next comparison covers this check's output alone. The budget line is
  // logged even though nothing is over.
  log.clear();
  EXPECT_FALSE(check_program_fit(mcu, {}, sketch, silent, false, none, log, 1).error());
  EXPECT_EQ(log, "\nSRAM budget: static 7936 B + heap 0 B + stack reserve 256 B = 8192 B / board SRAM 8192 B\n");
  // One byte more makes 8193. With the flag true the SRAM is left out and no error comes; with
  // false the same map is one byte over.
  write_map(1000, 8192 - 256 - 15);
  EXPECT_FALSE(check_program_fit(mcu, {}, sketch, silent, true, none, log, 1).error());
  fit = check_program_fit(mcu, {}, sketch, silent, false, none, log, 2);
  ASSERT_TRUE(fit.sram_overflow);
  EXPECT_TRUE(fit.sram_overflow->starts_with("SRAM が不足しています: 必要 8193 B / ボード SRAM 8192 B (1 B 超過)。"))
      << *fit.sram_overflow;

  // Both at once, one after the other in the error.
  write_map(300000, 9000);
  fit = check_program_fit(mcu, {}, sketch, silent, false, none, log, 1);
  ASSERT_TRUE(fit.sram_overflow && fit.flash_overflow);
  // The SRAM part comes first, then a line break and the flash part.
  EXPECT_EQ(fit.error(), *fit.sram_overflow + "\n" + *fit.flash_overflow);

  // No map (the compile stopped before the link): nothing is told.
  fs::remove(sketch / "build" / "Main.ino.map");
  log.clear();
  EXPECT_FALSE(check_program_fit(mcu, {}, sketch, silent, false, package, log, 1).error());
  EXPECT_EQ(log, "");
  // Removes the folder named after the process, not just the sketch inside it.
  fs::remove_all(sketch.parent_path());
}

TEST(CompileFailure, NamesTheRejectedOptionBoardOrPackage) {
  // The {} marks the place for the detail line, which is there only if the tool's text yields one.
  const std::string option =
      "arduino-cli could not resolve the board option in FQBN 'F'.{}\nThis is not a hardware package installation "
      "problem.\nCheck the menu settings (arduino_cli.module_menus) in the board definition file boards/<board "
      "id>.toml.";
  const std::string unresolved =
      "arduino-cli could not resolve FQBN 'F'.{}\nThis is not a hardware package installation problem.\nCheck the "
      "arduino_cli.fqbn value in the board definition file boards/<board id>.toml.";
  // Puts the detail in place of the two characters {}. An empty detail removes the mark and leaves
  // the sentence directly before the line break. The text must contain the mark, because replace
  // throws when find returns npos.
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
  // Two steps are told apart here: the kind of failure, found without regard to case, and the
  // quoted detail, found only in the exact spelling. "invalid value 'two' for option 'x'" yields
  // both the option message and its detail line.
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
  // Each text is prefixed by nothing else, and the tool's own message is printed on a mismatch so
  // that the failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(explain_compile_failure("F", c.error_output, 1), c.message) << c.error_output;
}

TEST(CompileFailure, SpeaksTheRequestedLanguage) {
  EXPECT_EQ(explain_compile_failure("F", "", 0), "arduino-cli compile 실패. 위 로그에서 에러를 확인하세요.");
  EXPECT_EQ(explain_compile_failure("F", "", 2),
            "arduino-cli のコンパイルに失敗しました。上のログでエラーを確認してください。");
  // The quoted board name is carried over unchanged, while everything around it is translated.
  EXPECT_EQ(explain_compile_failure("F", "Invalid FQBN: board B not found", 0),
            "FQBN 'F'을 arduino-cli 가 해석하지 못했습니다.\n찾을 수 없는 보드: 'B'\nhardware 패키지 설치 문제가 "
            "아닙니다.\n보드 정의 파일 boards/<보드 id>.toml 의 arduino_cli.fqbn 값을 확인하세요.");
  // There is no colon after "invalid fqbn" and the case is lower, yet it counts as an option
  // failure; the detail is found because "invalid option 'o'" is spelled as the pattern expects.
  EXPECT_EQ(explain_compile_failure("F", "invalid fqbn invalid option 'o'", 2),
            "FQBN 'F' のボードオプションを arduino-cli が解釈できませんでした。\n無効なオプション名: "
            "'o'\nハードウェアパッケージのインストールの問題ではありません。\nボード定義ファイル boards/<ボード id>.toml "
            "のメニュー設定 (arduino_cli.module_menus) で menu 名と値を確認してください。");
}

class LadderWarnings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uses the real board definition. The assertion comes before the move because the result may
    // hold no board; if it fails, the test body is not run.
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
  // Text already in the log must stay; the warnings are appended after it.
  std::string log = "before\n";
  append_ladder_warnings(log, project, board, 1, true);
  // Row 0, column 1 is the cell with D0 = 32768, one above the largest signed 16-bit value. The
  // contact in column 0 gets no line.
  ASSERT_TRUE(log.starts_with("before\n\nwarning: Pumps row=0,col=1: ")) << log;
  EXPECT_TRUE(log.ends_with("\n"));
  // One break ends "before", one makes the blank line and one ends the single warning; a second
  // warning would raise the count.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;

  std::string korean;
  append_ladder_warnings(korean, project, board, 0, true);
  // The first seven characters are "before" and its line break, so only the two warning blocks are
  // compared.
  EXPECT_NE(korean, log.substr(7));
}

TEST_F(LadderWarnings, NothingWithTheLadderDisabledOrWithoutWarnings) {
  std::string log = "before\n";
  append_ladder_warnings(log, project, board, 1, false);
  EXPECT_EQ(log, "before\n");
  // 32767 is the largest signed word, so no warning is left. The log then stays as it was, without
  // even the blank line that opens a block.
  project.ladders[0].cells[1].code = "D0 = 32767";
  append_ladder_warnings(log, project, board, 1, true);
  EXPECT_EQ(log, "before\n");
}

TEST_F(LadderWarnings, CompilerWarningsJoinTheBlock) {
  // With the constant in range the ladder check is silent, so the block holds only the warning
  // passed in.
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
  // The log from the first call is the measure: turning the ladder off must drop the word-literal
  // line and nothing else.
  EXPECT_EQ(disabled, log);
  std::string both;
  append_ladder_warnings(both, project, board, 1, true, {warning});
  // The start and the end together fix the order: the ladder's own line first, the compiler's
  // warning last.
  EXPECT_TRUE(both.starts_with("\nwarning: Pumps row=0,col=1: ")) << both;
  EXPECT_TRUE(both.ends_with("\nwarning: " + velkac::localize_warning(warning, 1) + "\n")) << both;
}

}  // namespace
}  // namespace velka::build
