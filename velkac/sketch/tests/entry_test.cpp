// The compiler entry: the sample projects compile end to end, and broken
// projects fail with the first error of the entry's step order.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <tuple>
#include <iostream>
#include <sstream>

#include <velkac/names/globals_scan.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/codegen/listing.hpp>
#include <velkac/sketch/driver.hpp>
#include <velkac/sketch/entry.hpp>

#include "fixture.hpp"

namespace velkac::sketch {
namespace {

// VELKA_SOURCE_DIR must come from the build as a string literal; the samples are read from the
// source tree rather than copied beside the test binary.
std::filesystem::path projects_dir() {
  return std::filesystem::path(VELKA_SOURCE_DIR) / "tests" / "projects";
}

// ADD_FAILURE marks the test failed without leaving it, since the ASSERT macros need a function
// returning void. A sample that does not load therefore gives an empty Project, and the caller
// goes on with it, so later failures in the same test may only be consequences of the load error.
Project load_sample(const std::string& name) {
  // Binary mode keeps line ends and other bytes of the project file as they are on disk.
  std::ifstream in(projects_dir() / (name + ".vk2"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto project = load_project_toml(text.str());
  if (!project) ADD_FAILURE() << name << ": " << localize_project_file_error(project.error(), 1);
  return project ? *project : Project{};
}

// Compiles a project the way most tests here need it: the board follows from the project's own
// target, and the globals report is scanned from the project's own tabs. Tests that need a changed
// board or a handmade report call generate_project_sketch directly.
std::expected<SketchOutput, CompileError> compile(const Project& project,
                                                  BuildOptions options = {}) {
  return generate_project_sketch(project, test::shipped_board(project.board.target), options,
                                 scan_arduino_globals(project.code));
}

// The files are held in a map, so the names come out in byte order. Expected lists must be sorted
// the same way to compare equal.
std::vector<std::string> names_of(const SketchOutput& out) {
  std::vector<std::string> names;
  for (const auto& [name, text] : out.files) names.push_back(name);
  return names;
}

TEST(SketchEntry, SampleProjectsCompile) {
  struct Case {
    std::string project;
    std::vector<std::string> files;
  };
  const std::vector<std::string> generated = {"board_pins.h", "ino_shared.h", "ladder.il",
                                              "ladder_generated.h"};
  // Builds the full expected file list of a sample from its own tabs. The sort is needed because
  // names_of gives map order and vectors compare by position: batch.ino lands before board_pins.h,
  // while main.ino lands between ladder_generated.h and symbols_generated.h.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = generated;
    all.insert(all.end(), extra.begin(), extra.end());
    all.push_back("symbols_generated.h");
    all.push_back("velka_runtime.cpp");
    all.push_back("velka_runtime.h");
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"motor_start_stop", with({"main.ino"})},
      {"timed_sequence", with({"sketch.ino"})},
      {"counting_batch", with({"batch.ino"})},
      {"edges_set_reset", with({"main.ino"})},
      {"word_arithmetic", with({"main.ino"})},
      {"code_tabs_globals", with({"limits.h", "main.ino", "report.ino"})},
      {"dolmir_modules", with({"main.ino"})},
      {"modbus_slave", with({"main.ino"})},
  };
  for (const auto& c : cases) {
    auto out = compile(load_sample(c.project));
    // A sample that does not compile ends the whole test here, because the lines below dereference
    // the result; the cases after it are then not run.
    ASSERT_TRUE(out) << c.project << ": " << to_string(out.error());
    EXPECT_EQ(names_of(*out), c.files) << c.project;
    // M, D and R are static storage: the runtime allocates nothing.
    EXPECT_FALSE(out->runtime_allocates_memory) << c.project;
  }
}

// The warnings come with the sketch: the sample with a Modbus RTU and a
// Cnet slave on the default buffers has one for each channel, none once
// the buffers are large enough, and none when the ladder (and with it the
// slave code) is left out.
TEST(SketchEntry, SlaveBufferWarningsComeWithTheSketch) {
  using W = Warning::SlaveRxBufferTooSmall;
  Project project = load_sample("modbus_slave");
  auto out = compile(project);
  ASSERT_TRUE(out) << to_string(out.error());
  // The last number is the first size of 64, 128, 256 and 512 that holds the number two places
  // before it: 255 fits in 256, but 260 does not and needs 512. The warnings are expected in
  // channel order.
  const std::vector<Warning> expected = {W{1, CommProtocol::ModbusRtuSlave, 64, 255, "rx1", 256},
                                         W{2, CommProtocol::CnetSlave, 64, 260, "rx2", 512}};
  EXPECT_EQ(out->warnings, expected);

  // The project still has its small buffers at this point, so the missing warnings can only come
  // from leaving the ladder out. The buffers must not be enlarged before this check.
  BuildOptions without_ladder;
  without_ladder.ladder_enabled = false;
  auto tabs_only = compile(project, without_ladder);
  ASSERT_TRUE(tabs_only);
  EXPECT_TRUE(tabs_only->warnings.empty());

  // These are exactly the sizes the two warnings name, so the check also shows that following the
  // warnings is enough to silence them.
  project.serial_buffers = {.serial1 = 256, .serial2 = 512};
  auto enlarged = compile(project);
  ASSERT_TRUE(enlarged) << to_string(enlarged.error());
  EXPECT_TRUE(enlarged->warnings.empty());
}

}  // namespace
}  // namespace velkac::sketch

namespace velkac::sketch {
namespace {

// A broken project: what is changed on the motor starter, and the code and
// English message of the first error.
struct Broken {
  // Label shown when a check on this case fails; it has no effect on the build.
  std::string what;
  // Receives the four inputs of the entry as copies that belong to one case, so it may change them
  // freely.
  std::function<void(Project&, Board&, BuildOptions&, ArduinoGlobalsReport&)> change;
  std::string code;
  std::string message;
};

// Where a case plants two faults, the expected message is that of the earlier step, and this is
// what pins the order. Cases with a single fault pin only the code and the wording. When a step of
// the entry moves, the two-fault cases are the ones that must be looked at again.
TEST(SketchEntry, FirstErrorInStepOrder) {
  const Project base = load_sample("motor_start_stop");
  const Board base_board = test::shipped_board("plc2560");
  // One added coil is enough for a duplicate because the motor starter already drives P32 with a
  // coil of its own. The lambda is captured by reference in the table below, so it has to outlive
  // the loop that runs the cases.
  auto dup = [](Project& p) {
    p.ladders[0].cells.push_back(LadderCell{5, 0, CellKind::OutCoil, "P32", {}, false});
  };
  const std::vector<Broken> cases = {
      {"ladder name",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) { p.ladders[0].name = "2x"; },
       "validation", "validation error: ladder name `2x` is not a valid C identifier"},
      {"tab name leaving the sketch folder",
       [](Project& p, Board&, BuildOptions& o, ArduinoGlobalsReport&) {
         // With the ladder switched off as well, the case shows that tab names are checked even
         // when only the tabs are written out.
         p.code.push_back({"../escape", CodeLanguage::Cpp, ""});
         o.ladder_enabled = false;
       },
       "validation",
       "validation error: code tab name `../escape` contains path-traversal characters (.. / \\ "
       "or leading dot)"},
      {"overlay breaks a pin",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) {
         // The fault sits in the project's stored pin settings, not in the board. The board's own
         // validation message is therefore wrapped in a text with a separate code that sends the
         // user to the pin editor. The override is keyed DO0, while the message names the pin
         // OUT0.
         p.pin_overrides.push_back(ModulePinOverride{"DO0", {}, {}, {}, {}});
         p.pin_overrides.back().ldindex = "";
         p.pin_overrides.back().usepin = true;
       },
       "board-pin-overlay",
       "the pin settings stored in this project produced an invalid board: validation: pin OUT0 "
       "is enabled (usepin) but has no ldindex. Fix them in the board pin editor."},
      {"module count before the board family",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) {
         // Two faults at once: 200 is above the maximum of 5, and plc2560 takes no modules at all.
         // The count is reported, so the range is checked before the board family.
         p.modules = ModuleConfig{};
         p.modules->x = 200;
       },
       "validation", "validation error: module X count 200 exceeds max 5"},
      {"modules on a VELKA board",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) {
         // A count of 1 is within the range, so this case gets past the count check and reaches
         // the one for the board family.
         p.modules = ModuleConfig{};
         p.modules->x = 1;
       },
       "validation", "validation error: board plc2560 is not a DOLMIR board; [modules] is not supported"},
      {"receive buffer size",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) { p.serial_buffers.serial1 = 100; },
       "validation",
       "validation error: Serial1 RX buffer size 100 is not offered by board plc2560 (available: 64, 128, 256, 512)"},
      {"monitoring port",
       [](Project& p, Board& b, BuildOptions&, ArduinoGlobalsReport&) {
         // Removing the last serial channel from the case's copy of the board makes Serial3
         // unavailable. The receive buffer is set to 64, an offered size, so that the buffer check
         // has nothing to report first.
         p.monitoring.port = MonitorPort::Serial3;
         b.communication.serial_channels.pop_back();
         p.serial_buffers.serial1 = 64;
       },
       "validation", "validation error: monitoring port Serial3 is not available on board VELKA PLC 2560"},
      {"symbol named like a variable",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport& g) {
         // The name is put straight into the globals report, without touching the tabs, because
         // the entry takes the report as an input. Station number 0 is a second fault, which the
         // next case shows to be an error by itself; the name clash is reported, so it is checked
         // before the channels.
         g.vars.push_back(ArduinoGlobal{.name = "motor_run"});
         g.function_names.push_back("Overload");  // letter case only: a warning
         p.comm.serial2 = CommChannel{CommProtocol::ModbusRtuSlave, 0};
       },
       "validation",
       "validation error: symbol `motor_run` has the same name as `motor_run` in the Arduino code; rename one of "
       "them"},
      {"station number",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) {
         p.comm.serial2 = CommChannel{CommProtocol::ModbusRtuSlave, 0};
       },
       "validation", "validation error: comm channel `serial2` has invalid Modbus slave id 0 (must be 1 to 247)"},
      {"duplicate coil before the processor",
       [&](Project& p, Board& b, BuildOptions&, ArduinoGlobalsReport&) {
         // The chip name is a second fault: the supported list holds atmega2560 in lower case, and
         // the comparison minds the case. The coil is reported, so duplicates are looked for
         // before the processor is checked.
         dup(p);
         b.mcu.chip = "ATmega2560";
       },
       "duplicate-coil", "duplicate coil: memory `P32` is used by more than one coil"},
      {"retain layout before the processor",
       [](Project& p, Board& b, BuildOptions&, ArduinoGlobalsReport&) {
         // The range D0 to D3 includes its end, so it holds 4 words of 2 bytes. Stored from
         // address 4090 it ends at 4090 + 8 = 4098, two bytes past the 4096 available.
         p.retain.entries = {{RetainArea::D, 0, 3, 4090}};
         b.mcu.chip = "ATmega2560";
       },
       "retain-layout",
       "retain layout error: EEPROM capacity exceeded (4098 bytes used, 4096 bytes available)"},
      {"power-fail sensing on the serial receive line before the processor",
       [](Project& p, Board& b, BuildOptions&, ArduinoGlobalsReport&) {
         // Switching the option on is the whole fault, because the motor starter names no
         // power_pin. The wrong chip name beside it shows that this check, too, comes before the
         // processor.
         p.retain.option2 = true;
         b.mcu.chip = "ATmega2560";
       },
       "retain-layout",
       "retain layout error: option 2 (power-failure detection) is on but no power-sense pin (power_pin) is "
       "set; pin 0 is the Serial receive line (RX0), so serial traffic would be taken for a power failure. Set "
       "power_pin or turn option 2 off"},
      {"processor, duplicate coils not checked",
       [&](Project& p, Board& b, BuildOptions& o, ArduinoGlobalsReport&) {
         // The same two faults as in the duplicate coil case, but with the coil check off. The
         // processor error now comes through, which proves that it was hidden there and not
         // absent.
         dup(p);
         o.check_duplicate_coils = false;
         b.mcu.chip = "ATmega2560";
       },
       "unsupported-chip",
       "unsupported MCU: ATmega2560 (supported: atmega128, atmega2560, atmega2560s)"},
      {"retain range after the processor",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) {
         // The end of a retain range is inclusive, so D0 to D10 asks for 11 words where only D0 to
         // D9 exist. The 22 bytes from address 0 fit the EEPROM easily, so the capacity check,
         // which shares the same error code, stays quiet.
         p.memory.d_count = 10;
         p.retain.entries = {{RetainArea::D, 0, 10, 0}};
       },
       "retain-layout",
       "retain layout error: entry 0 D range end (10) exceeds D memory size (10, valid 0..9)"},
      {"ladder code",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) {
         // The index relies on the order of cells in the sample file: the fourth cell must be one
         // that names an operand. P99 falls outside the ranges that the message lists.
         p.ladders[0].cells[3].code = "P99";
       },
       "unknown-pin", "unknown pin: P99. available: P0~P15, P32~P43, C80~C93."},
      {"tab named like a generated file",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) {
         // A tab name is stored without its extension and the language supplies it, so this tab
         // becomes board_pins.h and meets the generated file of that name.
         p.code.push_back({"board_pins", CodeLanguage::H, ""});
       },
       "duplicate-output-file", "duplicate output file name: board_pins.h"},
      {"no setup",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) {
         p.code[0].content = "void loop() {}\n";
       },
       "setup-not-found",
       "user code `main.ino` has no `void setup()` function (cannot inject ladder setup calls)"},
      {"two setups",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) {
         // The second definition is written with (void), so the count of 2 also shows that this
         // spelling is recognised as a setup function.
         p.code[0].content += "void setup(void) {}\n";
       },
       "multiple-setup",
       "user code `main.ino` has multiple `void setup()` matches (2); ambiguous (cannot inject "
       "ladder setup calls)"},
      {"slave channel without loop",
       [](Project& p, Board&, BuildOptions&, ArduinoGlobalsReport&) {
         // The slave channel brings poll calls that have to go into loop(). The tab keeps a
         // setup(), since without one the missing setup could be the error instead.
         p.comm.serial1 = CommChannel{CommProtocol::CnetSlave, 3};
         p.code[0].content = "void setup() {}\n";
       },
       "loop-not-found",
       "user code `main.ino` has no `void loop()` function (cannot inject comm poll calls)"},
  };
  for (const auto& c : cases) {
    // Each case starts from fresh copies of the project and board, so that one case's faults
    // cannot show up in the next.
    Project project = clone_project(base);
    Board board = base_board;
    BuildOptions options;
    // The report starts empty and is not scanned from the tabs; only what the case itself adds can
    // clash with a symbol.
    ArduinoGlobalsReport globals;
    c.change(project, board, options, globals);
    auto out = generate_project_sketch(project, board, options, globals);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(compile_error_code(out.error()), c.code) << c.what;
    EXPECT_EQ(to_string(out.error()), c.message) << c.what;
    // The outcome alone stops at the same error.
    options.outcome_only = true;
    auto outcome = generate_project_sketch(project, board, options, globals);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(to_string(outcome.error()), c.message) << c.what;
  }
}

// For the outcome alone every sample builds as before, with the same file
// names, flags, ladder header and tabs; only the texts that cannot fail
// are left empty.
TEST(SketchEntry, OutcomeOnlyKeepsWhatCanFail) {
  // Files missing from this list, such as ladder_generated.h and ino_shared.h, must have the same
  // text in both modes.
  const std::set<std::string> left_empty = {"board_pins.h", "ladder.il", "symbols_generated.h",
                                            "velka_runtime.cpp", "velka_runtime.h"};
  std::size_t samples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(projects_dir())) {
    if (entry.path().extension() != ".vk2") continue;
    ++samples;
    const std::string name = entry.path().stem().string();
    Project project = load_sample(name);
    // The order of the two passes matters: the second removes the ino tabs from the same project
    // object and they are not put back. It makes each sample go through the fallback sketch as
    // well.
    for (const bool fallback : {false, true}) {
      if (fallback) std::erase_if(project.code, [](const Code& tab) { return tab.language == CodeLanguage::Ino; });
      auto full = compile(project);
      ASSERT_TRUE(full) << name << ": " << to_string(full.error());
      auto outcome = compile(project, {.outcome_only = true});
      ASSERT_TRUE(outcome) << name << ": " << to_string(outcome.error());
      EXPECT_EQ(names_of(*outcome), names_of(*full)) << name;
      EXPECT_EQ(outcome->runtime_allocates_memory, full->runtime_allocates_memory) << name;
      EXPECT_EQ(std::tie(outcome->m_count, outcome->d_count, outcome->r_count),
                std::tie(full->m_count, full->d_count, full->r_count)) << name;
      const bool has_ino = std::any_of(project.code.begin(), project.code.end(), [](const Code& tab) {
        return tab.language == CodeLanguage::Ino;
      });
      for (const auto& [file, text] : full->files) {
        // A sketch.ino is left empty only when it is the generated fallback. With an ino tab in
        // the project, a file of that name is the user's text and must be kept in full.
        const bool empty = left_empty.contains(file) || (!has_ino && file == "sketch.ino");
        // Using at() makes a missing file throw and fail the test, even though the comparison of
        // names above does not stop it.
        EXPECT_EQ(outcome->files.at(file), empty ? std::string() : text) << name << " " << file;
      }
    }
  }
  // Without this lower bound an empty projects folder would let the loop run zero times and the
  // test pass with nothing checked.
  EXPECT_GE(samples, 10u);
}

}  // namespace
}  // namespace velkac::sketch

namespace velkac::sketch {
namespace {

TEST(SketchEntry, LadderDisabledKeepsOnlyTheTabs) {
  Project project = load_sample("motor_start_stop");
  // In the ino tabs, the leading includes of velka_runtime.h, ladder_generated.h and
  // symbols_generated.h go, even with loose spacing, together with the blank line after them. That
  // is why main.ino starts at setup() and third.ino ends up empty. The lines for board_pins.h and
  // ino_shared.h stay, as does the include in the Cpp tab.
  project.code = {
      {"main", CodeLanguage::Ino,
       "  #  include  \"velka_runtime.h\"  \n#include \"ladder_generated.h\"\n \t\nvoid setup() {}\n"},
      {"second", CodeLanguage::Ino, "#include \"board_pins.h\"\n#include \"ino_shared.h\"\nx"},
      {"third", CodeLanguage::Ino, "#include \"symbols_generated.h\""},
      {"util", CodeLanguage::Cpp, "#include \"velka_runtime.h\"\n"},
  };
  auto out = generate_project_sketch(project, test::shipped_board("plc2560"),
                                     {.check_duplicate_coils = true, .ladder_enabled = false}, {});
  ASSERT_TRUE(out) << to_string(out.error());
  const std::map<std::string, std::string> expected = {
      {"main.ino", "void setup() {}\n"},
      {"second.ino", "#include \"board_pins.h\"\n#include \"ino_shared.h\"\nx"},
      {"third.ino", ""},
      {"util.cpp", "#include \"velka_runtime.h\"\n"},
  };
  // Comparing the whole map also proves that no generated file is written beside the tabs.
  EXPECT_EQ(out->files, expected);
  EXPECT_FALSE(out->runtime_allocates_memory);

  // Nothing goes into the main tab without the ladder, whatever it holds:
  // no setup() at all, or code named like the memory.
  for (const std::string& main : {std::string("int main() { float R = 1; D[0] = 2; return 0; }\n"),
                                 std::string("void setup(void) { M = 0; }\nvoid loop() {}\n")}) {
    // Both texts must come back byte for byte. With the ladder on, a main tab without setup() is
    // an error; here there is no call to inject, so nothing is looked for.
    project.code = {{"main", CodeLanguage::Ino, main}};
    auto tabs_only = generate_project_sketch(project, test::shipped_board("plc2560"),
                                             {.check_duplicate_coils = true, .ladder_enabled = false}, {});
    ASSERT_TRUE(tabs_only) << to_string(tabs_only.error());
    EXPECT_EQ(tabs_only->files, (std::map<std::string, std::string>{{"main.ino", main}})) << main;
  }
}

// No line of a tab moves: a library below the generated includes, after a
// define, under a condition or in a comment stays where the user wrote it,
// so every line keeps its number. Only a byte-order mark at the start goes.
TEST(SketchEntry, TabsKeepEveryLineWhereTheUserWroteIt) {
  Project project = load_sample("motor_start_stop");
  const std::string second = "#include \"ino_shared.h\"\n#include <Wire.h>  /* SDA 20,\n SCL 21 */\nint x;\n";
  const std::string util = "#include \"ladder_generated.h\"\n#define LIB_OPTION 1\n#include <Lib.h>\nint u;\n";
  // The backslash at the end of the first line continues the comment, so the first include is not
  // live code.
  const std::string shared = "// \\\n#include <Lib.h>\n#ifdef X\n#include <Y.h>\n#endif\n";
  project.code = {
      {"main", CodeLanguage::Ino,
       "\xEF\xBB\xBF#include \"velka_runtime.h\"\n#include <Wire.h>\nvoid setup() {}\nvoid loop() {}\n"},
      {"second", CodeLanguage::Ino, second},
      {"util", CodeLanguage::Cpp, "\xEF\xBB\xBF" + util},
      {"shared", CodeLanguage::H, shared},
  };
  auto out = generate_project_sketch(project, test::shipped_board("plc2560"), {}, {});
  ASSERT_TRUE(out) << to_string(out.error());
  EXPECT_EQ(out->files.at("main.ino"),
            "#include \"velka_runtime.h\"\n#include <Wire.h>\nvoid setup() {\n    motorSetup();\n#line 3\n" +
                std::string(14, ' ') + "}\nvoid loop() {}\n");
  EXPECT_EQ(out->files.at("second.ino"), second);
  EXPECT_EQ(out->files.at("util.cpp"), util);
  EXPECT_EQ(out->files.at("shared.h"), shared);
}

// Names a library takes for itself: the runtime header leaves out the names
// of cells that exist (in C++ and C alike), and each gives one warning that
// names the header and the name.
TEST(SketchEntry, LibraryNamesAreLeftToTheLibrary) {
  Project project = load_sample("motor_start_stop");
  BuildOptions options;
  // P7 is listed twice but may warn only once. D99999 is not a cell of this project and X1 is not
  // shaped like a memory name, so neither gives a warning.
  options.library_names = {{"PCF8574.h", "P7"}, {"PCF8574.h", "P7"}, {"Shapes.h", "D9"}, {"Shapes.h", "D99999"},
                           {"Shapes.h", "X1"}};
  auto out = generate_project_sketch(project, test::shipped_board("plc2560"), options, {});
  ASSERT_TRUE(out) << to_string(out.error());
  const std::string& header = out->files.at("velka_runtime.h");
  // The closing blank, equals sign or semicolon in these search texts matters: without it, D9
  // would also be found inside D90 and the check would fail on a correct header.
  EXPECT_EQ(header.find("& P7 ="), std::string::npos);
  EXPECT_EQ(header.find("#define P7 "), std::string::npos);
  EXPECT_EQ(header.find("int16_t& D9;"), std::string::npos);
  EXPECT_EQ(header.find("#define D9 "), std::string::npos);
  // The neighbours P6 and D10 must still be there. They show that the header really uses these
  // spellings; otherwise the four checks above could pass merely because the layout had changed.
  EXPECT_NE(header.find("#define P6 P[6]"), std::string::npos);
  EXPECT_NE(header.find("int16_t& D10;"), std::string::npos);
  EXPECT_EQ(out->warnings, (std::vector<Warning>{Warning::LibraryNameHidesMemory{"PCF8574.h", "P7"},
                                                 Warning::LibraryNameHidesMemory{"Shapes.h", "D9"}}));
}

TEST(SketchEntry, ProtocolKindAndMemoryOwnership) {
  // The rows fix three rules of the detection: KmodbusRTU wins over KCnet even from a later tab, a
  // name inside a comment still counts, and letter case matters, so kcnet gives 0.
  const std::vector<std::pair<std::vector<std::string>, std::uint8_t>> tabs = {
      {{"KCnet cnet;"}, 2},
      {{"KCnet a;", "KmodbusRTU b;"}, 1},
      {{"// KMcProtocol"}, 3},
      {{"kcnet"}, 0},
  };
  for (const auto& [texts, kind] : tabs) {
    std::vector<Code> code;
    for (const auto& t : texts) code.push_back({"t", CodeLanguage::Cpp, t});
    EXPECT_EQ(detect_protocol_calls(code), kind) << texts.front();
  }
  Project project = load_sample("motor_start_stop");
  project.comm.protocol = CommProtocol::Modbus;
  auto out = compile(project);
  ASSERT_TRUE(out) << to_string(out.error());
  EXPECT_FALSE(out->runtime_allocates_memory);
  project.comm.protocol = CommProtocol::None;
  // The count is above 65535 on purpose: cut to 16 bits, 70000 would become 4464. Both the array
  // size in the runtime source and the reported d_count must keep the full value.
  project.memory.d_count = 70000;
  out = compile(project);
  ASSERT_TRUE(out) << to_string(out.error());
  EXPECT_FALSE(out->runtime_allocates_memory);
  EXPECT_NE(out->files.at("velka_runtime.cpp").find("int16_t velka_d_storage[70000];"), std::string::npos);
  EXPECT_EQ(out->d_count, 70000u);
  EXPECT_EQ(out->files.at("velka_runtime.h").find("comm codegen"), std::string::npos);
}

TEST(SketchEntry, FallbackSketchAndScanPulse) {
  Project project = load_sample("timed_sequence");
  // No tab is an ino tab, so the fallback sketch.ino is added. The C tab with the same base name
  // becomes sketch.c, and the two do not clash because whole file names are compared.
  project.code = {{"helpers", CodeLanguage::H, ""}, {"sketch", CodeLanguage::C, ""}};
  auto out = compile(project);
  ASSERT_TRUE(out) << to_string(out.error());
  EXPECT_TRUE(out->files.contains("sketch.ino"));
  EXPECT_TRUE(out->files.contains("sketch.c"));
  // A project without ladders must still build; the tab added below then calls the runtime start
  // itself, and that must not turn on memory allocation either.
  project.ladders.clear();
  out = compile(project);
  ASSERT_TRUE(out) << to_string(out.error());
  EXPECT_FALSE(out->runtime_allocates_memory);
  project.code.push_back({"start", CodeLanguage::Cpp, "void go() { velka_runtime_begin(); }"});
  out = compile(project);
  ASSERT_TRUE(out) << to_string(out.error());
  EXPECT_FALSE(out->runtime_allocates_memory);

  // Only digits after the @ make a scan pulse relay in these samples: @100 counts, while a bare @,
  // a trailing letter as in @1x, and @F500 do not.
  EXPECT_TRUE(uses_scan_pulse_relay({{"a", test::cells({"A:@100"})}}));
  EXPECT_FALSE(uses_scan_pulse_relay({{"a", test::cells({"A:@", "A:@1x", "A:@F500"})}}));
}

}  // namespace
}  // namespace velkac::sketch

namespace velkac::sketch {
namespace {

// Odd cell codes, tab texts and settings give an error or a sketch, never a
// crash (the sanitizer build runs this too).
TEST(SketchEntry, HostileInputNeverCrashes) {
  // The list mixes empty and cut-off instructions, bytes that are not valid UTF-8, and numbers at
  // or beyond 32 bits: 4294967295 is the largest unsigned 32-bit value and 99999999999 does not
  // fit.
  const std::vector<std::string> codes = {
      "",        " ",      "@",         "@F",       "D99999999999", "P0.99",  "CTU",
      "TON T0",  "CTUD C0", "TON DT4294967295 1", "MOV", "\xff\xfe", "DD4294967295.31",
      "D0 = ",   "((((",   "GMOV D0 D1 4294967295", "WM0.5", "pump.99999999999", "TAON T1 9999h"};
  const std::vector<CellKind> kinds = {CellKind::ContactA, CellKind::OutCoil, CellKind::Func,
                                       CellKind::RisingEdge, CellKind::SetCoil};
  const Project base = load_sample("word_arithmetic");
  for (const auto& code : codes) {
    for (const auto kind : kinds) {
      Project project = clone_project(base);
      project.ladders[0].cells.push_back(LadderCell{9, 0, kind, code, {}, false});
      // The same text also goes into a tab, followed by a setup() that is never closed. The scan
      // of the globals and the search for setup() thus meet odd input too, not only the ladder
      // code.
      project.code.push_back({"odd", CodeLanguage::Ino, code + "\nvoid setup() {"});
      // With the duplicate check off, a run can reach the later steps that a duplicate coil error
      // would otherwise cut off.
      for (bool duplicates : {true, false}) {
        auto out = compile(project, {.check_duplicate_coils = duplicates, .ladder_enabled = true});
        if (!out) {
          // Either outcome is accepted; what fails the test, apart from a crash, is an error that
          // carries no code.
          EXPECT_FALSE(compile_error_code(out.error()).empty());
        }
      }
    }
  }
}

}  // namespace
}  // namespace velkac::sketch

namespace velkac::sketch {
namespace {

TEST(SketchEntry, LadderListingFile) {
  EXPECT_EQ(render_ladder_il_file({}), "");
  // One blank line stands between two ladders and none after the last, and a ladder without cells
  // still gets its heading.
  EXPECT_EQ(render_ladder_il_file({Ladder{"main", {}}, Ladder{"aux", {}}}),
            "; Ladder: main\n; (empty)\n\n; Ladder: aux\n; (empty)\n");

  Project project = load_sample("motor_start_stop");
  project.ladders.push_back(Ladder{"aux", test::cells({"A:M0"})});
  project.ladders.back().cells.push_back(LadderCell{0, 1, CellKind::OutCoil, "M1", {}, false});
  auto out = compile(project);
  ASSERT_TRUE(out) << to_string(out.error());
  // The first part is rendered by the function for a single ladder, so the test does not depend on
  // the sample's exact listing; only the added ladder is spelled out.
  EXPECT_EQ(out->files.at("ladder.il"),
            render_ladder_il(project.ladders[0]) + "\n; Ladder: aux\nLD M0\nOUT M1\n");
}

// The entry stores the driver's texts; without serial channels the runtime
// header is the driver's text unchanged.
TEST(SketchEntry, GeneratedHeadersComeFromTheDriver) {
  for (const std::string name : {"motor_start_stop", "code_tabs_globals", "dolmir_modules"}) {
    const Project project = load_sample(name);
    // The driver must get the same report that compile() scans for itself, or the two sets of
    // headers would not be built from equal inputs.
    const ArduinoGlobalsReport globals = scan_arduino_globals(project.code);
    auto out = compile(project);
    ASSERT_TRUE(out) << name << ": " << to_string(out.error());
    auto headers = emit_ladder_generated_h(project, test::shipped_board(project.board.target), globals);
    // The ladder header is a result that can hold an error, unlike the three other texts, so it
    // has to be checked before it is dereferenced below.
    ASSERT_TRUE(headers.ladder_header) << name;
    EXPECT_EQ(out->files.at("ladder_generated.h"), *headers.ladder_header) << name;
    EXPECT_EQ(out->files.at("board_pins.h"), headers.board_pins_header) << name;
    EXPECT_EQ(out->files.at("symbols_generated.h"), headers.symbols_header) << name;
    EXPECT_EQ(out->files.at("velka_runtime.h"), headers.runtime_header) << name;
    // The shortcut that builds only the ladder header is compared as a whole result, so it must
    // agree with the full call and cannot drift from it unnoticed.
    EXPECT_EQ(emit_ladder_header_only(project, test::shipped_board(project.board.target), globals),
              headers.ladder_header) << name;
  }
}

}  // namespace
}  // namespace velkac::sketch
