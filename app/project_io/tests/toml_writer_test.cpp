// The project file writer: which tables and keys a project gives, in which
// order, and that our own loader reads the text back to the same project.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <support/toml.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/project_io/toml_writer.hpp>
#include <velkac/project_reader/load.hpp>

namespace velka::project_io {
namespace {

using namespace velkac;
namespace toml = support::toml;

// Builds projects from small pieces of JSON, writes them as TOML and checks the text, its key
// order or the project loaded back from it. The helpers form a chain: from adds the required
// project and board members to what a test gives, written turns the project into text, and keys
// parses that text and lists the keys of one table. Failures in the helpers are recorded as test
// failures and give an empty result, so a table of cases runs on to its end.
Project from(const std::string& members) {
  std::string text = R"({"project":{"name":"n","format_version":2,"created":"c","modified":"m"},"board":{"target":"plc128"})";
  if (!members.empty()) text += "," + members;
  auto p = project_from_json_text(text + "}");
  EXPECT_TRUE(p.has_value()) << members << ": " << (p ? "" : p.error());
  return p ? *p : Project{};
}

std::string written(const Project& p) {
  auto text = project_to_toml_string(p);
  EXPECT_TRUE(text.has_value());
  return text ? *text : "";
}

// Keys of a table in document order; "a.b" descends.
std::vector<std::string> keys(const std::string& text, const std::string& path = "") {
  auto doc = toml::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  if (!doc) return {};
  const toml::Value* v = &doc->root;
  std::string rest = path;
  // Goes down one key per turn: "comm.serial2" first looks up "comm" with "serial2" left over,
  // then "serial2" with nothing left, which ends the loop.
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    const std::string key = rest.substr(0, dot);
    rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
    const toml::Entry* e = v->find(key);
    // The marker cannot equal an expected list, so a missing table is told apart from one that is
    // present but empty.
    if (e == nullptr) return {"<no " + key + ">"};
    v = &e->value;
  }
  std::vector<std::string> out;
  for (const auto& e : v->entries) out.push_back(e.key);
  return out;
}

using Keys = std::vector<std::string>;

// In TOML a key/value line belongs to the table header above it, so the empty lists must come
// before [project]. [memory] is written even with nothing in it.
TEST(ProjectToml, WritesTheSmallestProjectWithTheListsFirst) {
  EXPECT_EQ(written(from("")),
            "code = []\n"
            "ladders = []\n"
            "\n[project]\nname = \"n\"\nformat_version = 2\ncreated = \"c\"\nmodified = \"m\"\n"
            "\n[board]\ntarget = \"plc128\"\n"
            "\n[memory]\n");
}

TEST(ProjectToml, LeavesOutWhatHoldsItsDefaults) {
  struct Case {
    std::string members;
    std::string path;
    Keys keys;
  };
  // The timer cases show the rule for a whole section: 10 and 100 are the defaults, both together
  // leave the section out, and one differing value writes both keys. In monitoring, enabled is
  // written along with just the setting that differs. The expected {} for modules means that the
  // table exists without keys. Symbols move with their content: an empty list is a line before
  // [project], a filled one a block after [memory].
  const std::vector<Case> cases = {
      {"", "", {"code", "ladders", "project", "board", "memory"}},
      {R"("timer":{"t_tick_ms":1,"ta_tick_ms":100})", "timer", {"t_tick_ms", "ta_tick_ms"}},
      {R"("timer":{"t_tick_ms":10,"ta_tick_ms":1000})", "timer", {"t_tick_ms", "ta_tick_ms"}},
      {R"("timer":{"t_tick_ms":10,"ta_tick_ms":100})", "", {"code", "ladders", "project", "board", "memory"}},
      {R"("monitoring":{"port":"serial2"})", "monitoring", {"enabled", "port"}},
      {R"("monitoring":{"period_ms":200})", "monitoring", {"enabled", "period_ms"}},
      {R"("retain":{"option2":true})", "retain", {"option1", "option2"}},
      {R"("comm":{"serial2":{"protocol":"none"}})", "comm", {"serial2"}},
      {R"("comm":{"serial2":{"protocol":"none"}})", "comm.serial2",
       {"protocol", "slave_id", "baud", "data_bits", "stop_bits", "parity"}},
      {R"("comm":{"protocol":"cnet"})", "comm", {"protocol"}},
      {R"("modules":{"x":0})", "modules", {}},
      {R"("modules":{"k":1,"x":2,"pin_overrides":[{"pin":"X1.1"}]})", "modules", {"x", "k"}},
      {R"("modules_memory":{"b":{},"a":{"y":1}})", "modules_memory", {"a", "b"}},
      {R"("symbols":[],"memory_writes":[],"libraries":[])", "",
       {"code", "ladders", "symbols", "memory_writes", "libraries", "project", "board", "memory"}},
      {R"("symbols":[{"address":"M0","name":"a","comment":""}])", "", {"code", "ladders", "project", "board", "memory", "symbols"}},
      {R"("ladders":[{"name":"l","cells":[{"row":0,"col":0,"type":"LineV"}]}])", "",
       {"code", "project", "board", "memory", "ladders"}},
      {R"("ladder_design":{"colors":{"light":{"grid":"#ffffff"},"dark":{"text":"#000000"}}})", "ladder_design.colors",
       {"dark", "light"}},
      // Kept for the user: the per-board overrides and the board pin lists.
      {R"("modules_memory":{"a":{"x":1,"pin_overrides":[{"pin":"X1.1","usepin":false}]}})", "modules_memory.a",
       {"x", "pin_overrides"}},
      // An empty list is a key/value line, which stands before the blocks.
      {R"("board_pins":{"main":[{"arduino_pin":"13","name":"LED"}],"none":[]})", "board_pins", {"none", "main"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys(written(from(c.members)), c.path), c.keys) << c.members << " at " << c.path;
  }
}

TEST(ProjectToml, SortsTabsCellsAndSymbolsOfACopyOnly) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // The first tab keeps its place whatever its name, and the rest are sorted by bytes, so "B"
  // comes before "a". "main" has no special standing: in second place it is sorted like the
  // others.
  for (const Case& c : {Case{{"main", "zeta", "alpha"}, {"main", "alpha", "zeta"}},
                        Case{{"zeta", "main"}, {"zeta", "main"}},
                        Case{{"zeta", "b", "a"}, {"zeta", "a", "b"}},
                        Case{{"m", "B", "a", "B"}, {"m", "B", "B", "a"}}}) {
    Project p = from("");
    // Each tab's content is its original index, so tabs with the same name remain distinct.
    for (std::size_t i = 0; i < c.in.size(); ++i) p.code.push_back({c.in[i], CodeLanguage::Cpp, std::to_string(i)});
    Project copy = p;
    normalise_for_file(copy);
    std::vector<std::string> names;
    for (const Code& tab : copy.code) names.push_back(tab.name);
    EXPECT_EQ(names, c.out);
  }
  // Stable: the two "B" tabs keep their order.
  Project tabs = from("");
  tabs.code = {{"m", CodeLanguage::Ino, ""}, {"B", CodeLanguage::H, "1"}, {"a", CodeLanguage::H, ""}, {"B", CodeLanguage::H, "2"}};
  normalise_for_file(tabs);
  EXPECT_EQ(tabs.code[1].content, "1");
  EXPECT_EQ(tabs.code[2].content, "2");

  // The members are out of order on purpose. Cells are to be sorted by row and then column,
  // symbols by address.
  Project p = from(R"("ladders":[{"name":"l","cells":[{"row":1,"col":0,"type":"LineH"},{"row":0,"col":5,"type":"LineH"},{"row":0,"col":2,"type":"LineH"}]}],
    "symbols":[{"address":"M2","name":"a"},{"address":"M10","name":"b"},{"address":"D0","name":"c"},{"address":"M10","name":"d"}])");
  const Project before = p;
  const std::string text = written(p);
  // written goes through project_to_toml_string, which has to do its sorting on a copy.
  EXPECT_EQ(p, before) << "the caller's project is not changed";
  auto doc = toml::parse(text);
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> cells;
  for (const auto& cell : doc->root.find("ladders")->value.items[0].find("cells")->value.items) {
    cells.push_back(std::to_string(cell.find("row")->value.integer) + "," + std::to_string(cell.find("col")->value.integer));
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"0,2", "0,5", "1,0"}));
  std::vector<std::string> symbols;
  for (const auto& s : doc->root.find("symbols")->value.items) symbols.push_back(s.find("name")->value.string);
  // Addresses are ordered as text, so M10 comes before M2. The two symbols at M10 keep their
  // order, "b" and then "d".
  EXPECT_EQ(symbols, (std::vector<std::string>{"c", "b", "d", "a"}));
}

// The width is a float written with the digits of its exact double value: 0.1f is not 0.1, so the
// text is 0.10000000149011612. A whole number keeps its ".0", without which TOML would read an
// integer. Loading the text must give the same float again, which the exact comparison checks.
TEST(ProjectToml, WritesTheLineWidthAsTheFloatsExactValue) {
  for (const auto& [width, text] : std::vector<std::pair<float, std::string>>{
           {0.1f, "line_width = 0.10000000149011612\n"}, {1.5f, "line_width = 1.5\n"}, {2.0f, "line_width = 2.0\n"}}) {
    Project p = from("");
    // Everything but the width stays at its default, so line_width has to be the first line under
    // the table header.
    p.ladder_design = LadderDesignConfig{};
    p.ladder_design->line_width = width;
    const std::string toml = written(p);
    EXPECT_NE(toml.find("\n[ladder_design]\n" + text), std::string::npos) << toml;
    auto back = load_project_toml(toml);
    ASSERT_TRUE(back.has_value()) << to_string(back.error());
    EXPECT_EQ(back->ladder_design->line_width, width);
  }
}

TEST(ProjectToml, ATextThatIsNotUtf8IsASerialisationError) {
  Project p = from("");
  // The name is set on the struct directly, without going through the JSON reader. The byte 0xFF
  // never occurs in UTF-8, and it must make the whole write fail with an error.
  p.project.name = "bad \xff";
  auto text = project_to_toml_string(p);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(to_string(text.error()), "TOML serialize error: a string is not valid UTF-8");
}

TEST(ProjectToml, OurLoaderReadsBackEverySection) {
  // The tabs, cells and symbols already stand in file order, because the writer sorts them and the
  // loaded project could not equal p otherwise. The libraries are not sorted: "Lib" before "Empty"
  // has to survive. The input also holds the awkward cases, such as a write without a value, a
  // library without files, and tab contents with line breaks, quotes, a backslash and a tab.
  Project p = from(R"(
    "memory":{"m_count":64,"d_count":128},
    "comm":{"serial1":{"protocol":"modbus_rtu_slave","slave_id":3,"baud":9600,"parity":"even"}},
    "monitoring":{"enabled":true,"period_ms":200,"port":"serial"},
    "retain":{"option1":true,"power_pin":4,"detect_ms":20,"entries":[{"area":"D","start":1,"end":5,"eeprom_addr":100}]},
    "serial_buffers":{"serial1":256},
    "timer":{"t_tick_ms":1,"ta_tick_ms":100},
    "code":[{"name":"main","language":"ino","content":"void setup() {}\nvoid loop() {\n  l();\n}\n"},{"name":"a","language":"h","content":"\"q\" \\ \t"}],
    "ladders":[{"name":"l","cells":[{"row":0,"col":0,"type":"ContactA","code":"M0"},{"row":0,"col":1,"type":"OutCoil","code":"M1","link_to_below":true}]}],
    "ladder_design":{"cell_width":40,"line_width":1.5,"colors":{"dark":{"grid":"#112233"}}},
    "symbols":[{"address":"M0","name":"start","comment":"시작"}],
    "memory_writes":[{"address":"D0","value":"7"},{"address":"D1"}],
    "libraries":[{"name":"Lib","files":[{"path":"a.h","content":"x"}]},{"name":"Empty"}],
    "modules_memory":{"plc2560":{"x":1,"pin_overrides":[{"pin":"X1.1","usepin":true}]}},
    "pin_overrides":[{"pin":"AI0","name":"level","ldindex":"D1","usepin":true,"description":"d"}],
    "board_pins":{"legacy":[{"arduino_pin":"13","name":"LED","usepin":true}]})");
  auto back = load_project_toml(written(p));
  ASSERT_TRUE(back.has_value()) << to_string(back.error());
  EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace velka::project_io
