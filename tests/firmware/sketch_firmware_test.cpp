// The sample projects compiled by the compiler entry and then built for
// their boards with the real Arduino tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "firmware_bench/bench.hpp"
#include <velkac/board/checks.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/sketch/files.hpp>
#include <velkac/sketch/tabs.hpp>

namespace velkac::sketch {
namespace {

namespace bench = velka::firmware_bench;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SketchFirmware, SampleProjectsBuildForTheirBoards) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  // every sample project of the folder, in name order
  std::vector<std::string> samples;
  for (const auto& entry : std::filesystem::directory_iterator(root / "tests" / "projects")) {
    if (entry.path().extension() == ".vk2") samples.push_back(entry.path().stem().string());
  }
  std::sort(samples.begin(), samples.end());
  ASSERT_GE(samples.size(), 10u);
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample);
    auto project = load_project_toml(read_file(root / "tests" / "projects" / (sample + ".vk2")));
    ASSERT_TRUE(project.has_value()) << localize_project_file_error(project.error(), 1);
    auto board = load_board(root / "boards" / (project->board.target + ".toml"));
    ASSERT_TRUE(board.has_value());
    auto out = generate_project_sketch(*project, *board, {}, scan_arduino_globals(project->code));
    ASSERT_TRUE(out.has_value()) << to_string(out.error());

    const std::filesystem::path dir =
        std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / "sketch" / sample;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string main_file;
    for (const auto& [name, text] : out->files) {
      std::ofstream(dir / name, std::ios::binary) << text;
    }
    for (const auto& tab : project->code) {
      if (tab.language == CodeLanguage::Ino) {
        main_file = tab.name + ".ino";
        break;
      }
    }
    if (main_file.empty()) main_file = "sketch.ino";

    bench::BuildRequest request;
    request.sketch_dir = dir;
    request.main_file = main_file;
    request.fqbn = build_board_fqbn(*board, project->modules ? &*project->modules : nullptr,
                                    project->serial_buffers);
    auto built = bench::build_sketch(request);
    ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
  }
}

// The language server reads every ino tab as a translation unit of its
// own: the tab's text at its place in the build's order, where the full
// ino_shared.h includes the files of the tabs before it and the prototypes
// where the build puts them. Each tab becomes a .cpp file with its place
// defined first (as the shadow sketch's .clangd gives it), the tabs' files
// on the include path in a folder like the shadow sketch's; every unit is
// compiled, then all are linked together, each repeating the definitions
// of the tabs before it as its document does (the linker keeps the first).
TEST(SketchFirmware, EachCodeTabCompilesOnItsOwnWithInoShared) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  auto project = load_project_toml(read_file(root / "tests" / "projects" / "code_tabs_globals.vk2"));
  ASSERT_TRUE(project.has_value());
  auto board = load_board(root / "boards" / (project->board.target + ".toml"));
  ASSERT_TRUE(board.has_value());
  auto out = generate_project_sketch(*project, *board, {}, scan_arduino_globals(project->code));
  ASSERT_TRUE(out.has_value()) << to_string(out.error());

  const std::filesystem::path dir =
      std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / "sketch" / "tabs_alone";
  const std::filesystem::path tab_files = dir.parent_path() / "tabs_alone_files";
  for (const auto& folder : {dir, tab_files}) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  // The sketch's other files, and ino_shared.h, in both folders: the tabs'
  // files read their includes beside them, as in the shadow sketch.
  for (const auto& folder : {dir, tab_files}) {
    for (const auto& [name, text] : out->files) {
      if (!name.ends_with(".ino")) std::ofstream(folder / name, std::ios::binary) << text;
    }
    std::ofstream(folder / "ino_shared.h", std::ios::binary) << generate_ino_shared(project->code);
  }
  const std::vector<const Code*> order = ino_build_order(project->code);
  ASSERT_GE(order.size(), 2u);
  // The tab that holds the prototypes has them inside its own document,
  // before its first definition, as the language server puts them there.
  const auto block = scanned_prototype_block(project->code);
  ASSERT_TRUE(block.has_value());
  for (std::size_t place = 0; place < order.size(); ++place) {
    const Code& tab = *order[place];
    const auto file = ino_file_name(tab);
    ASSERT_TRUE(file) << tab.name;
    std::ofstream(tab_files / *file, std::ios::binary) << tab.content;
    std::string document = tab.content;
    if (place == block->at.place) document.insert(block->at.offset, block->text);
    std::ofstream(dir / (tab.name + "_tab.cpp"), std::ios::binary)
        << "#define " << kInoPlaceMacro << " " << place << "\n#include <Arduino.h>\n" << document;
  }
  // The two parts of the tab with the first function definition, beside
  // the tabs' files as the shadow sketch writes them: main's loop() calls
  // report() of the later tab, declared between them.
  const auto parts = ino_part_files(project->code);
  ASSERT_EQ(parts.size(), 2u);
  for (const auto& [file, text] : parts) std::ofstream(tab_files / file, std::ios::binary) << text;
  std::ofstream(dir / "tabs_alone.ino", std::ios::binary) << "// every tab is a .cpp file\n";

  bench::BuildRequest request;
  request.sketch_dir = dir;
  request.main_file = "tabs_alone.ino";
  request.fqbn = build_board_fqbn(*board, nullptr, project->serial_buffers);
  request.use_cache = false;  // the cache knows the sketch folder, not the tabs' files beside it
  request.prefs = {"compiler.cpp.extra_flags=-fwrapv -DDECIMAL_DIG=__DECIMAL_DIG__ -iquote " + tab_files.string(),
                   "compiler.c.elf.extra_flags=-fwrapv -Wl,--allow-multiple-definition"};
  auto built = bench::build_sketch(request);
  ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
}

// Writes the files into a fresh folder below the build tree.
std::filesystem::path write_sketch(const std::string& name, const std::map<std::string, std::string>& files) {
  const std::filesystem::path dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / "tabs" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [file, text] : files) std::ofstream(dir / file, std::ios::binary) << text;
  return dir;
}

// Builds a generated sketch (main.ino first, the fixture libraries at hand)
// in a fresh folder named `name` and starts its program in the simulator.
std::expected<bench::Simulator, std::string> start_generated(const std::string& name,
                                                             const std::map<std::string, std::string>& files,
                                                             const std::string& fqbn) {
  bench::BuildRequest request;
  request.sketch_dir = write_sketch(name, files);
  request.main_file = "main.ino";
  request.fqbn = fqbn;
  request.libraries = {std::filesystem::path(VELKA_SOURCE_DIR) / "tests" / "libraries"};
  auto built = bench::build_sketch(request);
  if (!built) return std::unexpected(built.error().message + "\n" + built.error().messages);
  bench::SimulatorOptions simulated;
  simulated.elf = built->elf;
  simulated.mcu = bench::simulator_mcu(request.fqbn);
  return bench::Simulator::start(simulated);
}

// The memory names the fixture libraries the tabs include take for
// themselves, found as the build finds them in its libraries folder.
std::vector<std::pair<std::string, std::string>> fixture_library_names(const std::vector<Code>& tabs) {
  const LibrarySearch search{{}, {std::filesystem::path(VELKA_SOURCE_DIR) / "tests" / "libraries"}};
  return library_name_pairs(library_memory_names(tabs, search));
}

constexpr const char* kGeneratedBlock =
    "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n#include \"ino_shared.h\"\n"
    "#include \"symbols_generated.h\"\n";

// Code tabs through the compiler entry and the Arduino tools, against the
// same tabs built as a plain sketch (each generated header a stub that
// includes Arduino.h): the studio builds them exactly when the plain sketch
// builds, and an error is reported at the user's tab and line. The shapes:
// comments and splices around includes, libraries named like the memory
// cells after a define, a block comment, inside #if, quoted, in a second
// tab and in a project header; a .cpp tab whose library needs Arduino.h;
// byte-order marks.
TEST(SketchFirmware, CodeTabsBuildAsThePlainSketchDoes) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  struct Case {
    std::string name;
    std::vector<Code> tabs;
    std::string error_at;  // empty: builds
  };
  const std::string block = kGeneratedBlock;
  const std::vector<Case> cases = {
      {"shapes",
       {{"main", CodeLanguage::Ino,
         "\xEF\xBB\xBF" + block +
             "/* Copyright the user.\n   #include <NotInstalled.h> */\n"
             "#include <Wire.h>  /* I2C bus: SDA 20,\n                      SCL 21 */\n"
             "// a note \\\n#include <NotInstalled.h>\n"
             "#define SHAPES_SPEED 100000 \\\n  /* continued */\n"
             "#if SHAPES_SPEED > 0\n#include <MacroShapes.h>\n#endif\n"
             "#include \"cfg.h\"\n"
             "ShapePair<int, long> pair;\nShapeCounter counter;\n"
             "void setup() { Wire.begin(); pair.first = shape_sum(1, P7); counter.C2 = second_mode(); }\n"
             "void loop() {}\n"},
        {"second", CodeLanguage::Ino, "#include \"MacroShapes.h\"\nint second_mode() { return shape_mode(D1_MODE); }\n"},
        {"cfg", CodeLanguage::H, "#pragma once\n#include <MacroShapes.h>\n"},
        {"util", CodeLanguage::Cpp,
         "\xEF\xBB\xBF#include \"ladder_generated.h\"\n#include <NeedsByte.h>\nbyte util() { return needs_byte(1); }\n"}},
       ""},
      // setup() in a later tab, and members named like memory cells: no use
      // of the memory, so no set-up call is wanted in the main tab.
      {"drum",
       {{"main", CodeLanguage::Ino,
         block + "struct Pid { int16_t D8; bool M1; };\nstruct Conf { Pid pid[2]; } conf;\nPid* active = &conf.pid[0];\n"
                 "int pins[2] = {3, 4};\n"},
        {"beats", CodeLanguage::Ino, "void beat() { digitalWrite(pins[1], conf.pid[1].D8 > 0 || active->M1); }\n"},
        {"motors", CodeLanguage::Ino,
         "void setup() {\n  pinMode(pins[0], OUTPUT);\n  conf.pid[0].D8 = 1;\n}\n\nvoid loop() { beat(); }\n"}},
       ""},
      {"missing",
       {{"main", CodeLanguage::Ino, block + "void setup() {}\nvoid loop() {}\n"},
        {"second", CodeLanguage::Ino, "// second\n\n#include <NoSuchLib.h>\n"}},
       "second.ino:3:"},
  };
  auto project = load_project_toml(read_file(root / "tests" / "projects" / "motor_start_stop.vk2"));
  ASSERT_TRUE(project.has_value());
  project->ladders.clear();
  auto board = load_board(root / "boards" / (project->board.target + ".toml"));
  ASSERT_TRUE(board.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project->code = c.tabs;
    BuildOptions options;
    options.library_names = fixture_library_names(project->code);
    auto out = generate_project_sketch(*project, *board, options, scan_arduino_globals(project->code));
    ASSERT_TRUE(out.has_value()) << to_string(out.error());
    std::map<std::string, std::string> plain;
    for (const auto& [name, text] : out->files) {
      const bool generated = name == "velka_runtime.h" || name == "ladder_generated.h" || name == "ino_shared.h" ||
                             name == "symbols_generated.h" || name == "board_pins.h";
      if (name.ends_with(".cpp") && name.starts_with("velka_")) continue;
      plain[name] = generated ? "#pragma once\n#include <Arduino.h>\n" : text;
    }
    plain.erase("ladder.il");
    bench::BuildRequest request;
    request.main_file = "main.ino";
    request.fqbn = build_board_fqbn(*board, nullptr, project->serial_buffers);
    request.libraries = {root / "tests" / "libraries"};
    request.sketch_dir = write_sketch(c.name, std::map<std::string, std::string>(out->files.begin(), out->files.end()));
    auto studio = bench::build_sketch(request);
    request.sketch_dir = write_sketch(c.name + "-plain", plain);
    auto alone = bench::build_sketch(request);
    EXPECT_EQ(studio.has_value(), alone.has_value())
        << (studio ? "" : studio.error().messages) << (alone ? "" : alone.error().messages);
    EXPECT_EQ(studio.has_value(), c.error_at.empty()) << (studio ? "" : studio.error().messages);
    if (!c.error_at.empty() && !studio) {
      EXPECT_NE(studio.error().messages.find(c.error_at), std::string::npos) << studio.error().messages;
    }
  }
}

// The memory names in the forms user code writes them: each builds.
TEST(SketchFirmware, EveryUseOfTheMemoryNamesBuilds) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  auto project = load_project_toml(read_file(root / "tests" / "projects" / "motor_start_stop.vk2"));
  ASSERT_TRUE(project.has_value());
  auto board = load_board(root / "boards" / (project->board.target + ".toml"));
  ASSERT_TRUE(board.has_value());
  const std::string uses =
      "#include <EEPROM.h>\n"
      "void uses() {\n"
      "  D0 = min(D1, D2); D3 = max(D0, 5); D4 = abs(D5); D6 = constrain(D7, 0, 10);\n"
      "  EEPROM.put(0, D0); EEPROM.get(2, D1); R0 = 1.5; R1 += 0.1; R2 = D0 * 0.1;\n"
      "  Serial.print(D0); Serial.println(R0, 2); Serial.print(M0); String s = String(D0) + String(R1);\n"
      "  bitSet(D8, 3); if (bitRead(D8, 3)) M1 = true; M2 = !M2; M3 = D0 > 5 && M1;\n"
      "  D9 = map(D0, 0, 1023, 0, 255); switch (D0) { case 1: D1 = 2; break; default: break; }\n"
      "  int16_t* p = &D10; *p = 3; int16_t& r = D11; r = 4; P0 = 1; T0 += 2; C1++; --D12; D13--;\n"
      "  long x = (long)D0 * 2 + D1 / 3 - (D2 % 4) + (D3 << 1) + (D4 >> 1) + (D5 & 1) + (D6 | 2) + (~D7);\n"
      "  D14 = x; digitalWrite(13, M0); analogWrite(5, D0); D15 = D15; memcpy(&D16, &D17, sizeof(D16));\n"
      "  static_assert(sizeof(D0) == 2 && sizeof(R0) == 4 && sizeof(M0) == 1, \"element sizes\");\n"
      "}\n";
  struct Case {
    std::string name;
    std::string text;
    std::string error_at;
  };
  const std::vector<Case> cases = {
      {"uses", uses, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project->code.resize(1);
    project->code.push_back({"uses", CodeLanguage::Ino, c.text});
    auto out = generate_project_sketch(*project, *board, {}, scan_arduino_globals(project->code));
    ASSERT_TRUE(out.has_value()) << to_string(out.error());
    bench::BuildRequest request;
    request.sketch_dir = write_sketch("uses-" + c.name, std::map<std::string, std::string>(out->files.begin(), out->files.end()));
    request.main_file = project->code.front().name + ".ino";
    request.fqbn = build_board_fqbn(*board, nullptr, project->serial_buffers);
    auto built = bench::build_sketch(request);
    EXPECT_EQ(built.has_value(), c.error_at.empty()) << (built ? "" : built.error().messages);
    if (!built && !c.error_at.empty()) {
      EXPECT_NE(built.error().messages.find(c.error_at), std::string::npos) << built.error().messages;
    }
  }
}

// The uses a plain variable of the element's type allows, for each of M, D
// and R, in an ino tab that includes a library converting by a trait of the
// value's type and one with a template operator<<, and a C tab that reads
// and writes D0: built with the Arduino tools and run in the simulator,
// without and with a protocol object of the board library, each use notes
// the value it gave.
TEST(SketchFirmware, TheMemoryNamesWorkAsPlainVariables) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  const std::string idioms = read_file(root / "tests" / "firmware" / "sketches" / "memory_idioms" / "idioms.ino");
  const std::string c_tab = read_file(root / "tests" / "firmware" / "sketches" / "memory_idioms" / "ctab.c");
  ASSERT_FALSE(idioms.empty() || c_tab.empty());
  const std::string uses =
      // D: printf and snprintf, auto, decltype, by-value and variadic
      // templates, operator<<, address, increments, compound assignment,
      // memcpy, EEPROM, reference parameter, max, constrain, bitSet, switch,
      // String, println, the pointer
      "7|300|8|7|7|14|304|7,-3|44|2|31|1234|1234|10|7|255|8|seven|-3|7\r\n|7|D|"
      // M
      "1|1|1|1|1|2|10|1|1|1|1|1|1|1|1|1|on|1|0\r\n|M|"
      // R
      "225|2.25|225|225|450|3|2.25|35|2|60|225|225|25|225|200|2.25|1.50\r\n|R|"
      // the trait conversions: int16_t, int16_t, bool, bool, float, float
      "1007|997|3001|3000|2022|2015|"
      // the C tab: D0 20 * 2 + 1, M9 set; R0 one more
      "141|41|25|";
  struct Case {
    std::string name;
    std::string setup;
    std::string expected;
    bool c_style = false;  // setup(void) and loop(void), as C and many library examples write them
  };
  const std::vector<Case> cases = {
      {"plain", "  run_idioms();\n", uses},
      // The protocol object serves the runtime's areas: D of 32 words, not
      // the 256 its init asks for by default.
      {"protocol", "  KmodbusRTUInit(Serial1, 9600, 1);\n  say((long)KmodbusRTU.dCount());\n  run_idioms();\n",
       "32|" + uses},
      {"c-style", "  run_idioms();\n", uses, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto project = load_project_toml(read_file(root / "tests" / "projects" / "motor_start_stop.vk2"));
    ASSERT_TRUE(project.has_value());
    std::string& main = project->code.at(0).content;
    main.replace(main.find("void setup() {\n"), 15,
                 (c.c_style ? "void setup(void) /* once */\n{\n" : "void setup() {\n") + c.setup);
    if (c.c_style) main.replace(main.find("void loop() {\n"), 14, "void loop( void )\n{\n");
    project->code.push_back({"idioms", CodeLanguage::Ino, idioms});
    project->code.push_back({"ctab", CodeLanguage::C, c_tab});
    auto board = load_board(root / "boards" / (project->board.target + ".toml"));
    ASSERT_TRUE(board.has_value());
    BuildOptions options;
    options.library_names = fixture_library_names(project->code);
    auto out = generate_project_sketch(*project, *board, options, scan_arduino_globals(project->code));
    ASSERT_TRUE(out.has_value()) << to_string(out.error());
    EXPECT_TRUE(out->warnings.empty());

    auto sim = start_generated("idioms-" + c.name, std::map<std::string, std::string>(out->files.begin(), out->files.end()),
                               build_board_fqbn(*board, nullptr, project->serial_buffers));
    ASSERT_TRUE(sim.has_value()) << sim.error();
    bool done = false;
    for (double ms = 0; !done && ms < 2000;) {
      auto flag = sim->peek("idiom_done", 0, 1);
      ASSERT_TRUE(flag.has_value()) << flag.error();
      done = (*flag)[0] == 1;
      auto time = sim->command("time");
      ASSERT_TRUE(time.has_value()) << time.error();
      ms = std::stod(*time);
    }
    ASSERT_TRUE(done);
    auto text = sim->peek("idiom_text", 0, 320);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->data())), c.expected);
  }
}

// The main tab of a project whose ladder gets a set-up call and whose serial
// slave gets set-up and poll lines, with setup() and loop() in either order:
// the build reports each error at the user's line (one below each body's
// brace, one on the rest of a brace's line), and the prototype the Arduino
// tools write for a function below loop() still lands where it builds.
TEST(SketchFirmware, ErrorsBelowTheInsertedLinesKeepTheUsersLines) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  auto project = load_project_toml(read_file(root / "tests" / "projects" / "motor_start_stop.vk2"));
  ASSERT_TRUE(project.has_value());
  project->comm.serial1 = CommChannel{CommProtocol::ModbusRtuSlave, 1, 19200};
  auto board = load_board(root / "boards" / (project->board.target + ".toml"));
  ASSERT_TRUE(board.has_value());
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> errors_at;
  };
  const std::string head = "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n\n";
  const std::vector<Case> cases = {
      {"setup-first",
       head + "void setup() {\n  pinMode(13, OUTPUT);\n  int a = 1;\n  setup_typo(a);\n}\n\n"
              "void loop() {\n  motor();\n  helper();\n  loop_typo();\n}\n\nvoid helper() {}\n",
       {"main.ino:7:[0-9]+: error: [^ ]*setup_typo", "main.ino:13:[0-9]+: error: [^ ]*loop_typo"}},
      {"loop-first",
       head + "void loop() { motor(); helper();\r\n  loop_typo();\r\n}\r\n"
              "void setup() { brace_typo();\r\n\r\n  setup_typo();\r\n}\r\nvoid helper() {}\r\n",
       {"main.ino:5:[0-9]+: error: [^ ]*loop_typo", "main.ino:7:[0-9]+: error: [^ ]*brace_typo",
        "main.ino:9:[0-9]+: error: [^ ]*setup_typo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project->code = {{"main", CodeLanguage::Ino, c.text}};
    auto out = generate_project_sketch(*project, *board, {}, scan_arduino_globals(project->code));
    ASSERT_TRUE(out.has_value()) << to_string(out.error());
    const std::string& main = out->files.at("main.ino");
    ASSERT_NE(main.find("_mb1_poll();"), std::string::npos) << main;
    ASSERT_NE(main.find("motorSetup();"), std::string::npos) << main;
    bench::BuildRequest request;
    request.sketch_dir = write_sketch("lines-" + c.name, std::map<std::string, std::string>(out->files.begin(), out->files.end()));
    request.main_file = "main.ino";
    request.fqbn = build_board_fqbn(*board, nullptr, project->serial_buffers);
    auto built = bench::build_sketch(request);
    ASSERT_FALSE(built.has_value());
    const std::string& messages = built.error().messages;
    for (const std::string& at : c.errors_at) EXPECT_TRUE(std::regex_search(messages, std::regex(at))) << at << "\n" << messages;
    EXPECT_FALSE(std::regex_search(messages, std::regex("error: [^ ]*helper"))) << messages;
  }
}

// A library whose names are the memory cells' (T1, D9, C2, P7, M0, R1)
// included by the main tab below the generated headers, and one whose main
// header includes a header of its own with P7 and D9: each library builds
// with its own names (its enumerator D9 used in its own code, its macro
// P7), the tab's `D9` and `P7` are the library's, and `D0`, `&D1` and
// `D0++` reach D of the running board.
TEST(SketchFirmware, ALibraryNamedLikeTheMemoryKeepsItsNames) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  struct Case {
    std::string name;
    std::string head;   // after the generated includes
    std::string first;  // an expression worth 1 that uses the library's D9
    std::vector<Warning> warnings;
  };
  const std::vector<Case> cases = {
      {"direct", "#define SHAPES_CONFIG 1\n#include <MacroShapes.h>\nShapePair<int, long> pair;\n",
       "(pair.first = shape_mode(D1_MODE) + shape_mode(D9))",
       {Warning::LibraryNameHidesMemory{"MacroShapes.h", "D9"}, Warning::LibraryNameHidesMemory{"MacroShapes.h", "P7"}}},
      {"nested", "#include <NestedShapes.h>\n", "(nested_mode(D8_MODE) + nested_mode(D9) + nested_pin() - P7)",
       {Warning::LibraryNameHidesMemory{"nested/shape_pins.h", "P7"},
        Warning::LibraryNameHidesMemory{"nested/shape_pins.h", "D9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto project = load_project_toml(read_file(root / "tests" / "projects" / "motor_start_stop.vk2"));
    ASSERT_TRUE(project.has_value());
    std::string& main = project->code.at(0).content;
    main.insert(main.find("\n\n") + 2, c.head);
    main.replace(main.find("  motor();"), 9,
                 "  motor();\n  D0 = 3 + " + c.first + ";\n  D0++;\n  int16_t* d1 = &D1;\n  *d1 = P7;");
    auto board = load_board(root / "boards" / (project->board.target + ".toml"));
    ASSERT_TRUE(board.has_value());
    BuildOptions options;
    options.library_names = fixture_library_names(project->code);
    auto out = generate_project_sketch(*project, *board, options, scan_arduino_globals(project->code));
    ASSERT_TRUE(out.has_value()) << to_string(out.error());
    // The library's own D9 and P7 are its own, each said once.
    EXPECT_EQ(out->warnings, c.warnings);

    auto sim = start_generated("library-" + c.name, std::map<std::string, std::string>(out->files.begin(), out->files.end()),
                               build_board_fqbn(*board, nullptr, project->serial_buffers));
    ASSERT_TRUE(sim.has_value()) << sim.error();
    std::vector<std::uint8_t> d(4, 0);
    for (double ms = 0; !(d[0] == 5 && d[2] == 7) && ms < 2000;) {
      if (auto bytes = sim->peek("velka_d_storage", 0, 4)) d = *bytes;
      auto time = sim->command("time");
      ASSERT_TRUE(time.has_value()) << time.error();
      ms = std::stod(*time);
    }
    EXPECT_EQ(static_cast<std::int16_t>(d[0] | (d[1] << 8)), 5);
    EXPECT_EQ(static_cast<std::int16_t>(d[2] | (d[3] << 8)), 7);
  }
}

}  // namespace
}  // namespace velkac::sketch
