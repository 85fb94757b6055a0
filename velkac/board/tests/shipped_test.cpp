// The board files the studio ships: read by Python's tomllib as a second
// reader, listed in their order, and matched against the board support
// package's menus.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <velkac/board/checks.hpp>
#include <velkac/board/queries.hpp>
#include <velkac/hal/pin_templates.hpp>

namespace velkac {
namespace {

// The tests read the boards in the source tree and not the folder beside the test program, which
// is what boards_dir() returns.
const std::filesystem::path kBoards = std::filesystem::path(VELKA_SOURCE_DIR) / "boards";
// Each id needs two files, one in the boards folder and one of the same name under defaults.
const char* const kShipped[] = {"plc2560", "plc128", "dolmir2560s"};

// Gives six paths, each board followed by its defaults file. The order matters, because the script
// prints one line per argument and the test pairs lines with files by position.
std::vector<std::filesystem::path> shipped_files() {
  std::vector<std::filesystem::path> files;
  for (const char* id : kShipped) {
    files.push_back(kBoards / (std::string(id) + ".toml"));
    files.push_back(kBoards / "defaults" / (std::string(id) + ".toml"));
  }
  return files;
}

// What tomllib reads from each file, one JSON line per file.
constexpr const char* kTomllibScript = R"py(
import json, sys, tomllib
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        d = tomllib.load(f)
    print(json.dumps({
        "board": d["board"], "mcu": d["mcu"], "upload": d["upload"],
        "arduino_cli": d["arduino_cli"], "memory_defaults": d.get("memory_defaults", {}),
        "serial_channels": d.get("communication", {}).get("serial_channels", []),
        "pins": d.get("pins", []), "pwm_timers": d.get("pwm_timers", []),
    }, ensure_ascii=False))
)py";

// The script uses only double quotes, so single quotes carry it through the shell unchanged. The
// interpreter path and the file paths must hold no single quote either.
std::string run_tomllib(const std::vector<std::filesystem::path>& files) {
  std::string command = std::string("'") + VELKA_PYTHON3 + "' -c '" + kTomllibScript + "'";
  for (const auto& file : files) command += " '" + file.string() + "'";
  std::string out;
  // If the pipe cannot be opened, the result is empty and the caller fails on its first missing
  // line.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The status is zero only when Python ended normally, so a file that tomllib rejects fails
    // here, with the command shown.
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  return out;
}

// Our record in the shape of the script's output.
nlohmann::json as_plain_json(const Board& b) {
  using nlohmann::json;
  json board = {{"id", b.board.id}, {"display_name", b.board.display_name},
                {"vendor", b.board.vendor}, {"category", support::enum_text(b.board.category)}};
  // TOML has no null, so an absent key is missing from tomllib's table. Optional values are
  // therefore added only when set; writing null would make the two sides differ.
  if (b.board.description) board["description"] = *b.board.description;
  if (b.board.description_en) board["description_en"] = *b.board.description_en;
  if (b.board.description_ja) board["description_ja"] = *b.board.description_ja;
  json mcu = {{"chip", b.mcu.chip}, {"f_cpu", b.mcu.f_cpu}, {"adc_bits", b.mcu.adc_bits}};
  if (b.mcu.flash_size) mcu["flash_size"] = *b.mcu.flash_size;
  if (b.mcu.ram_size) mcu["ram_size"] = *b.mcu.ram_size;
  json cli = {{"fqbn", b.arduino_cli.fqbn}};
  // The script copies the arduino_cli table as it stands, so an empty menu list must leave no key
  // here. Channels, pins and timers differ: the script fills those in with an empty list, and so
  // does this function.
  if (!b.arduino_cli.module_menus.empty()) {
    cli["module_menus"] = json::array();
    for (const auto& m : b.arduino_cli.module_menus) {
      cli["module_menus"].push_back(
          {{"module", support::enum_text(m.module)}, {"menu", m.menu}, {"prefix", m.prefix}});
    }
  }
  if (!b.arduino_cli.serial_rx_menus.empty()) {
    cli["serial_rx_menus"] = json::array();
    for (const auto& m : b.arduino_cli.serial_rx_menus) {
      cli["serial_rx_menus"].push_back({{"channel", m.channel}, {"menu", m.menu}, {"sizes", m.sizes}});
    }
  }
  // The loaded record holds six counts, while the script passes on only what the file spells out.
  // The comparison therefore holds only for files that state all six.
  const MemoryDefaults& md = b.memory_defaults;
  json channels = json::array();
  for (const auto& c : b.communication.serial_channels) channels.push_back({{"id", c.id}, {"name", c.name}});
  json pins = json::array();
  for (const Pin& p : b.pins) {
    json pin = {{"name", p.name}, {"arduino_pin", p.arduino_pin},
                {"direction", support::enum_text(p.direction)}, {"kind", support::enum_text(p.kind)},
                {"usepin", p.usepin}};
    // The parsed address is turned back into text, so the files must write addresses in the form
    // that fmt_ld_address gives.
    if (p.ldindex) pin["ldindex"] = fmt_ld_address(*p.ldindex);
    if (p.description) pin["description"] = *p.description;
    if (p.description_en) pin["description_en"] = *p.description_en;
    if (p.description_ja) pin["description_ja"] = *p.description_ja;
    if (p.scale_max) pin["scale_max"] = *p.scale_max;
    if (p.sensor) pin["sensor"] = *p.sensor;
    if (p.range_celsius) pin["range_celsius"] = {p.range_celsius->first, p.range_celsius->second};
    if (p.pwm_max_freq) pin["pwm_max_freq"] = *p.pwm_max_freq;
    pins.push_back(pin);
  }
  json timers = json::array();
  for (const auto& t : b.pwm_timers) {
    timers.push_back({{"timer", t.timer}, {"top", t.top}, {"prescaler", t.prescaler}, {"pins", t.pins}});
  }
  // The top-level keys must match the script's dictionary one for one, because an extra or missing
  // key makes the objects unequal. A braced list of pairs that start with a string becomes a JSON
  // object.
  return {{"board", board},
          {"mcu", mcu},
          {"upload", {{"protocol", b.upload.protocol}, {"speed", b.upload.speed}}},
          {"arduino_cli", cli},
          {"memory_defaults",
           {{"p_count", md.p_count}, {"m_count", md.m_count}, {"t_count", md.t_count},
            {"c_count", md.c_count}, {"d_count", md.d_count}, {"r_count", md.r_count}}},
          {"serial_channels", channels},
          {"pins", pins},
          {"pwm_timers", timers}};
}

TEST(ShippedBoards, TomllibReadsWhatTheLoaderReads) {
  // An empty interpreter path means there is no second reader, so the test is skipped rather than
  // failed.
  if (std::string_view(VELKA_PYTHON3).empty()) GTEST_SKIP() << "python3 (3.11 or later) not found";
  const auto files = shipped_files();
  std::istringstream lines(run_tomllib(files));
  std::string line;
  for (const auto& file : files) {
    // The test stops at a missing line, since the later lines could no longer be paired with their
    // files.
    ASSERT_TRUE(std::getline(lines, line)) << "tomllib gave no line for " << file;
    auto board = load_board(file);
    ASSERT_TRUE(board) << file << ": " << to_string(board.error());
    // Objects compare by key whatever their order, while the order of pins, timers and channels
    // inside the arrays counts.
    EXPECT_EQ(nlohmann::json::parse(line), as_plain_json(*board)) << file;
  }
}

TEST(ShippedBoards, ListInTheOrderFile) {
  std::vector<std::string> warnings;
  // Warnings go to the callback and are separate from the result, so they are collected and
  // checked on their own.
  auto listed = list_boards(kBoards, [&](const std::string& w) { warnings.push_back(w); });
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  // For channel 2 this gives the menu "rx2" with the sizes 64, 128, 256 and 512.
  const auto rx = [](int channel) {
    return nlohmann::json{{"channel", channel},
                          {"menu", "rx" + std::to_string(channel)},
                          {"sizes", {64, 128, 256, 512}}};
  };
  const nlohmann::json expected = {
      {{"id", "plc2560"}, {"display_name", "VELKA PLC 2560"}, {"category", "VELKA"},
       {"serial_rx_menus", {rx(1), rx(2), rx(3)}}},
      {{"id", "plc128"}, {"display_name", "VELKA PLC 128"}, {"category", "VELKA"},
       {"serial_rx_menus", nlohmann::json::array()}},
      {{"id", "dolmir2560s"}, {"display_name", "VELKA DOLMIR 2560S"}, {"category", "DOLMIR"},
       {"serial_rx_menus", {rx(1), rx(2), rx(3)}}},
  };
  // Parsing the dump again drops the key order from the comparison but keeps the order of the
  // boards, which is what this test is about.
  EXPECT_EQ(nlohmann::json::parse(listed->dump()), expected);
}

TEST(ShippedBoards, FactoryTablesMatchTheShippedPins) {
  for (const char* id : kShipped) {
    auto pins = get_board_pins(kBoards, id, std::nullopt);
    auto factory = get_board_pins_default(kBoards, id);
    ASSERT_TRUE(pins) << pins.error();
    ASSERT_TRUE(factory) << factory.error();
    // Both lists are read without overrides, so any field that differs between a board file and
    // its defaults file fails here.
    EXPECT_EQ(*pins, *factory) << id;
  }
}

// `<board>.menu.<menu>.<value>=` lines of the board support package.
std::set<std::string> bsp_menu_options() {
  // A file that cannot be opened gives an empty set, which the caller tests for before it looks up
  // any option.
  std::ifstream in(std::filesystem::path(VELKA_SOURCE_DIR) / "hardware/velka/avr/boards.txt");
  std::set<std::string> options;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // board.menu.menu_id.value, nothing after the value
    if (std::count(key.begin(), key.end(), '.') == 3 && key.find(".menu.") != std::string::npos) {
      // A key such as "plc2560.menu.rx1.rx64" has three dots and is kept. A property under that
      // option has more dots, and a menu title such as "menu.rx1" has one, so both are passed
      // over.
      options.insert(key);
    }
  }
  return options;
}

TEST(ShippedBoards, EveryMenuOptionExistsInTheBoardSupportPackage) {
  const auto options = bsp_menu_options();
  ASSERT_FALSE(options.empty());
  for (const char* id : kShipped) {
    auto board = load_board_file(kBoards, id);
    ASSERT_TRUE(board);
    const std::string fqbn = board->arduino_cli.fqbn;
    ASSERT_EQ(fqbn.rfind("velka:avr:", 0), 0u) << fqbn;
    // The prefix checked just above is ten characters long, so what remains is the board name that
    // starts the keys in boards.txt.
    const std::string name = fqbn.substr(10);
    std::vector<std::string> needed;
    for (const auto& m : board->arduino_cli.module_menus) {
      // Each module menu needs three values: "none", the prefix alone and the prefix followed by
      // 2.
      needed.push_back(m.menu + ".none");
      needed.push_back(m.menu + "." + m.prefix);
      needed.push_back(m.menu + "." + m.prefix + "2");
    }
    for (const auto& m : board->arduino_cli.serial_rx_menus) {
      // Size 64 in the menu rx1 becomes "rx1.rx64".
      for (auto size : m.sizes) needed.push_back(m.menu + ".rx" + std::to_string(size));
    }
    for (const auto& option : needed) {
      EXPECT_TRUE(options.count(name + ".menu." + option)) << name << ".menu." << option;
    }
    // And the board support package offers no menu the board file lacks.
    std::set<std::string> menus;
    for (const auto& m : board->arduino_cli.module_menus) menus.insert(m.menu);
    for (const auto& m : board->arduino_cli.serial_rx_menus) menus.insert(m.menu);
    for (const auto& option : options) {
      if (option.rfind(name + ".menu.", 0) != 0) continue;
      // Six is the length of ".menu.". From "plc2560.menu.rx1.rx64" this leaves "rx1.rx64", and
      // the part before its first dot is the menu name.
      const std::string rest = option.substr(name.size() + 6);
      EXPECT_TRUE(menus.count(rest.substr(0, rest.find('.')))) << option;
    }
  }
  // With a null second argument and an empty third, the module menus fall to none and the receive
  // menus to 64. The board without menus gets its plain name, with no trailing colon.
  EXPECT_EQ(build_board_fqbn(*load_board_file(kBoards, "dolmir2560s"), nullptr, {}),
            "velka:avr:dolmir2560s:xmod=none,ymod=none,fmod=none,kmod=none,rx1=rx64,rx2=rx64,"
            "rx3=rx64");
  EXPECT_EQ(build_board_fqbn(*load_board_file(kBoards, "plc128"), nullptr, {}), "velka:avr:plc128");
}

TEST(ShippedBoards, DefaultAreasLeaveRoomInSram) {
  for (const char* id : kShipped) {
    auto board = load_board_file(kBoards, id);
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->mcu.ram_size) << id;
    const MemoryDefaults& m = board->memory_defaults;
    // The runtime's heap for M, D and R with allocator headers, and the
    // stack reserve, may take at most half of the SRAM.
    const std::uint64_t heap = m.m_count + 2ull * m.d_count + 4ull * m.r_count + 6;
    EXPECT_LE(heap + 256, *board->mcu.ram_size / 2) << id;
    // Every pin address lies inside its area.
    for (const Pin& pin : board->pins) {
      ASSERT_TRUE(pin.ldindex) << id << " " << pin.name;
      // An address outside P is measured against the C count. Indexes start at zero, so the index
      // must stay below the count.
      const std::uint32_t size = pin.ldindex->area == LdArea::P ? m.p_count : m.c_count;
      EXPECT_LT(pin.ldindex->index, size) << id << " " << pin.name;
    }
  }
}

TEST(ShippedBoards, EveryPinHasTheTemplatesItNeeds) {
  for (const char* id : kShipped) {
    auto board = load_board_file(kBoards, id);
    ASSERT_TRUE(board);
    for (const Pin& pin : board->pins) {
      ASSERT_TRUE(pin.ldindex) << id << " " << pin.name;
      // The lookup gives null when the chip has no entry for this area, kind and direction, so
      // that is asserted before the templates are read.
      const MappingEntry* entry =
          lookup_pin_template(board->mcu.chip, pin.ldindex->area, pin.kind, pin.direction);
      ASSERT_NE(entry, nullptr) << id << " " << pin.name;
      // An input needs only its read template and an output only its write template; the other one
      // may be empty.
      EXPECT_FALSE((pin.direction == PinDirection::IN ? entry->read : entry->write).empty())
          << id << " " << pin.name;
    }
  }
}

}  // namespace
}  // namespace velkac
