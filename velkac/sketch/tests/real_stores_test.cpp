// No REAL reaches an integer cell of the generated code but through the
// store rule's helpers: the ladder header of every sample project, and of a
// table of stores into every kind of integer destination on every board, is
// compiled by avr-g++ (the build's compiler, with the board core's headers)
// with -Wfloat-conversion, which reports every implicit conversion of a
// floating value to an integer type; none may come from ladder_generated.h.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/diag/compile_error.hpp>
#include <velkac/project/ld_address.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project/new_project.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/sketch/entry.hpp>

namespace velkac::sketch {
namespace {

namespace fs = std::filesystem;

// Besides supplying the core, EEPROM and fallback variant headers, this directory decides whether
// the test runs at all: it is skipped when the directory does not exist.
const fs::path kArduinoAvr = "/usr/share/arduino/hardware/arduino/avr";

// A file that cannot be opened yields an empty string rather than an error, so the caller must
// check the result of parsing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The -Wfloat-conversion lines of ladder_generated.h, or the compiler's
// whole output when it fails.
std::vector<std::string> float_conversions(const std::map<std::string, std::string>& files, const std::string& mcu,
                                           const std::string& variant, const fs::path& folder) {
  // The test passes the same folder for each item, so it is emptied first; otherwise a header left
  // by the previous project could be included in this one.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [name, text] : files)
    if (name.ends_with(".h")) std::ofstream(folder / name, std::ios::binary) << text;
  // This is the only translation unit, so just the headers are written beside it. Each temporary
  // stream closes at the end of its statement, which puts the text on disk before the compiler
  // starts.
  std::ofstream(folder / "check.cpp") << "#include \"ladder_generated.h\"\n";
  const fs::path hardware = fs::path(VELKA_SOURCE_DIR) / "hardware" / "velka" / "avr";
  // Include directories are searched in order, so a header in the overlay wins over one of the
  // same name in the core. The compiler reports on stderr, and popen reads only stdout, hence the
  // final redirection.
  const std::string command =
      "avr-g++ -fsyntax-only -std=gnu++11 -Os -mmcu=" + mcu + " -DF_CPU=16000000L -DARDUINO=10813 -I" +
      (hardware / "overlay").string() + " -I" + (kArduinoAvr / "cores" / "arduino").string() + " -I" + variant +
      " -I" + (hardware / "libraries" / "VelkaBoard" / "src").string() + " -I" +
      (kArduinoAvr / "libraries" / "EEPROM" / "src").string() + " -I" + folder.string() +
      " -Wfloat-conversion " + (folder / "check.cpp").string() + " 2>&1";
  std::string output;
  // Stays -1 when the pipe cannot be opened, so that case is reported below as a failed compile
  // instead of as no findings.
  int status = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    status = ::pclose(pipe);
  }
  // Warnings alone leave the exit status at 0. Without this check, a compile that stopped on an
  // error could return an empty list and pass.
  if (status != 0) return {"the compile failed: " + output};
  std::vector<std::string> out;
  std::istringstream lines(output);
  // Both texts must be on one line: the file name drops warnings located in the core headers, the
  // option name drops other warnings and the quoted source lines.
  for (std::string line; std::getline(lines, line);)
    if (line.find("ladder_generated.h:") != std::string::npos && line.find("Wfloat-conversion") != std::string::npos)
      out.push_back(line);
  return out;
}

std::string variant_of(const Board& board) {
  // Dropping the first six characters turns "atmega2560" into "2560", giving the folder
  // "velka2560". A chip name shorter than six characters would make substr throw.
  const fs::path own = fs::path(VELKA_SOURCE_DIR) / "hardware" / "velka" / "avr" / "variants" / ("velka" + board.mcu.chip.substr(6));
  if (fs::is_directory(own)) return own.string();
  return (kArduinoAvr / "variants" / "mega").string();
}

// Every integer destination with a REAL or float-literal value: plain and
// compound stores, the box functions, the casts, a pin's analog output word.
std::vector<std::string> store_table(const std::string& analog_output) {
  std::vector<std::string> stores = {
      "D0 = 1.5",      "D0 = -32768.9", "D0 = R0",        "D0 += 0.5",      "D0 -= R1",      "D0 *= 2.5",
      "D0 /= 0.5",     "C1 = R0",       "C1 += 0.5",      "T1 = R0 * 2",    "T1 *= 1.5",     "P20 = R0",
      "DD2 = R0",      "DD2 += 0.5",    "DD2 -= R0",      "DD2 *= 2.0",     "DD2 /= 0.25",   "DC1 = 1.5",
      "DT1 += R0",     "WM1 = R0",      "WM1 *= 2.0",     "BM0 += 1.5",     "DM1 = R0 + 1",  "BP2 -= 0.5",
      "WP1 = 2.5",     "MOV R0 D4",     "MOV 1.5 DD3",    "FLOOR R0 D5",    "D6 = DW(R0)",   "D6 = WD(1.5)",
      "DD4 = UD(R0)",  "D7 = UW(R0) + 0.5", "D8 = D9 * 0.5", "D8 = -R0",     "D8 = (R0 + D1) / 2"};
  // A board without a usable analog output keeps the 35 fixed stores; the others get 37.
  if (!analog_output.empty()) {
    stores.push_back(analog_output + " = R0");
    stores.push_back(analog_output + " += 0.5");
  }
  return stores;
}

Project store_project(const Board& board) {
  Project p = default_project(board.board.id);
  if (!board.arduino_cli.module_menus.empty()) {
    p.modules = ModuleConfig{};
    p.modules->x = 1;
    p.modules->y = 1;
  }
  std::string analog_output;
  // The first match in the board's pin order is taken; if none matches, the string stays empty and
  // store_table adds nothing.
  for (const Pin& pin : board.pins)
    if (pin.usepin && pin.ldindex && pin.kind == PinKind::ANALOG && pin.direction == PinDirection::OUT) {
      analog_output = fmt_ld_address(*pin.ldindex);
      break;
    }
  std::vector<LadderCell> cells;
  const std::vector<std::string> stores = store_table(analog_output);
  // Each store gets its own row, with the contact in column 0 and the store in column 1, so the
  // row is the table index: "D0 /= 0.5" is entry 6 and lands in row 6.
  for (std::uint32_t row = 0; row < stores.size(); ++row) {
    LadderCell contact;
    contact.row = row;
    contact.col = 0;
    contact.type = CellKind::ContactA;
    contact.code = "@ON";
    LadderCell func;
    func.row = row;
    func.col = 1;
    func.type = CellKind::Func;
    func.code = stores[row];
    cells.push_back(std::move(contact));
    cells.push_back(std::move(func));
  }
  p.ladders = {Ladder{"stores", std::move(cells)}};
  return p;
}

TEST(RealStoresAgainstAvrGcc, NoImplicitFloatToIntegerStoreOnAnyBoardOrSample) {
  if (std::system("avr-g++ --version >/dev/null 2>&1") != 0 || !fs::is_directory(kArduinoAvr))
    GTEST_SKIP() << "avr-g++ or the Arduino core is not installed";
  const fs::path root(VELKA_SOURCE_DIR);
  // The process id keeps test processes running at the same time from deleting each other's
  // folder.
  const fs::path folder = fs::path(::testing::TempDir()) / ("real-stores-" + std::to_string(::getpid()));
  struct Item {
    std::string name;
    Project project;
  };
  std::vector<Item> items;
  for (const auto& entry : fs::directory_iterator(root / "tests" / "projects")) {
    auto project = load_project_toml(read_file(entry.path()));
    ASSERT_TRUE(project) << entry.path();
    items.push_back({entry.path().stem().string(), std::move(*project)});
  }
  std::vector<fs::path> boards;
  // order.toml lies among the board files but is not loaded as a board.
  for (const auto& entry : fs::directory_iterator(root / "boards"))
    if (entry.path().extension() == ".toml" && entry.path().stem() != "order") boards.push_back(entry.path());
  std::sort(boards.begin(), boards.end());
  for (const fs::path& file : boards) {
    auto board = load_board(file);
    ASSERT_TRUE(board) << file;
    items.push_back({"stores on " + board->board.id, store_project(*board)});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  // Guards against a pass that checked next to nothing because the directories held too few
  // projects or boards.
  ASSERT_GE(items.size(), 15u);
  for (const Item& item : items) {
    SCOPED_TRACE(item.name);
    auto board = load_board(root / "boards" / (item.project.board.target + ".toml"));
    ASSERT_TRUE(board);
    auto out = generate_project_sketch(item.project, *board, {}, scan_arduino_globals(item.project.code));
    ASSERT_TRUE(out) << to_string(out.error());
    // A longer chip name beginning with "atmega2560" is cut to that for -mmcu; other names pass
    // unchanged. Comparing with an empty list makes a failure print the offending lines, and
    // EXPECT lets the remaining items run.
    EXPECT_EQ(float_conversions(out->files, board->mcu.chip.substr(0, 10) == "atmega2560" ? "atmega2560" : board->mcu.chip,
                                variant_of(*board), folder),
              std::vector<std::string>{});
  }
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing and failing the test.
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace velkac::sketch
