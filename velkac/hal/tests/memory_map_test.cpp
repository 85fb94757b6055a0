/*
 * Checks which memory words and relays a ladder project uses. Address texts are first expanded
 * into single memory keys; then small projects of ladder cells and code tabs go through
 * build_memory_usage, and the result is read back either as compact text or as JSON. The later
 * tests cover how area sizes are chosen from fallback values, board defaults, project counts and
 * pins, and feed random text through the same path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <velkac/hal/memory_map.hpp>

namespace velkac {
namespace {

std::string keys_text(const std::vector<MemoryKey>& keys) {
  std::string out;
  for (const MemoryKey& key : keys) {
    if (!out.empty()) out += ' ';
    out += memory_area_letter(key.area) + std::to_string(key.index);
    if (key.bit) out += "." + std::to_string(*key.bit);
  }
  return out;
}

// A parse failure comes back as the text error, so a mistyped case shows up as a mismatch instead
// of reading a missing address.
std::string touched(std::string_view text, bool box_target = false) {
  const auto address = parse_device_address(text);
  if (!address) return "error";
  return keys_text(touched_memory(*address, box_target));
}

// What the generated code reads or writes for each address form.
TEST(MemoryMap, TouchedMemoryFollowsTheGeneratedCode) {
  // A double word n covers words 2n and 2n+1, and its bits 16 to 31 fall in the second: DD1.20 is
  // bit 20 - 16 = 4 of D3. On the relay areas a view starts at n times its width, so WM2.5 is
  // relay 2 * 16 + 5 = 37, with no bit part. DM134217728 would start at 4294967296, so its 32
  // relays all saturate to one key.
  const struct {
    const char* address;
    const char* expected;
  } cases[] = {
      {"D4", "D4"},
      {"D4.3", "D4.3"},
      {"DD4", "D8 D9"},
      {"DD1.20", "D3.4"},
      {"DD1.3", "D2.3"},
      {"DC2.17", "C5.1"},
      {"DT1", "T2 T3"},
      {"M3", "M3"},
      {"P0", "P0"},
      {"BM2", "M16 M17 M18 M19 M20 M21 M22 M23"},
      {"BM1.3", "M11"},
      {"WM2.5", "M37"},
      {"WP0.15", "P15"},
      {"DM1.0", "M32"},
      {"R4", "R4"},
      {"T5", "T5"},
      {"DD4294967295", "D4294967295"},  // 2n and 2n+1 saturate to the same word
      {"DM134217728", "M4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(touched(c.address), c.expected) << c.address;
  const auto word_view = touched_memory(*parse_device_address("WM1"));
  ASSERT_EQ(word_view.size(), 16u);
  EXPECT_EQ(keys_text({word_view.front(), word_view.back()}), "M16 M31");
  // Box targets: the runtime keeps a 32-bit timer or counter in n and n+1.
  EXPECT_EQ(touched("DT3", true), "T3 T4");
  EXPECT_EQ(touched("DC2", true), "C2 C3");
  // The n and n+1 layout holds for T and C only. A D double word keeps its doubled index as a box
  // target, and a plain T3 stays one word.
  EXPECT_EQ(touched("DD2", true), "D4 D5");
  EXPECT_EQ(touched("T3", true), "T3");
}

Project project_with(std::vector<LadderCell> cells, std::vector<Code> code = {}) {
  Project p;
  p.ladders.push_back(Ladder{"main", std::move(cells)});
  p.code = std::move(code);
  return p;
}

LadderCell cell(std::uint32_t row, std::uint32_t col, CellKind kind, std::string code) {
  LadderCell c;
  c.row = row;
  c.col = col;
  c.type = kind;
  c.code = std::move(code);
  return c;
}

// "D0:ladder 0,1 Func; D1:..." over the used entries of one area.
std::string area_text(const MemoryUsage& usage, MemoryArea area) {
  // A ladder source prints as L with row and column, a code source as C with its line number. An
  // area without used entries gives an empty string.
  std::string out;
  for (const AreaUsage& a : usage.areas) {
    if (a.area != area) continue;
    for (const UsedAddress& used : a.used) {
      if (!out.empty()) out += "; ";
      out += memory_area_letter(area) + std::to_string(used.index);
      if (used.bit) out += "." + std::to_string(*used.bit);
      out += ":";
      for (const UsageSource& s : used.sources) {
        if (const auto* l = std::get_if<LadderSource>(&s)) {
          out += " L" + std::to_string(l->row) + "," + std::to_string(l->col);
        } else {
          out += " C" + std::to_string(std::get<CodeSource>(s).line);
        }
      }
    }
  }
  return out;
}

TEST(MemoryMap, LadderCells) {
  // The constant 100 and the names MOV and TON add no entries. D0 occurs twice in the cell at row
  // 2 but lists that cell once. DT5 is a box target and takes T5 and T6, while its preset DD5 is
  // ordinary data in D10 and D11.
  const MemoryUsage usage = build_memory_usage(
      project_with({cell(0, 1, CellKind::Func, "MOV D0 D1"), cell(1, 0, CellKind::Func, "TON T3 100"),
                    cell(2, 0, CellKind::Func, "D0 = D0 + DD2"),
                    cell(3, 0, CellKind::Func, "TON DT5 DD5"),
                    cell(4, 0, CellKind::ResetCoil, "DC7"),
                    cell(5, 0, CellKind::Func, "CTU DC7 DC7"),
                    cell(6, 0, CellKind::ContactA, "WM0.5")}),
      nullptr);
  EXPECT_EQ(area_text(usage, MemoryArea::D), "D0: L0,1 L2,0; D1: L0,1; D4: L2,0; D5: L2,0; "
                                             "D10: L3,0; D11: L3,0");
  EXPECT_EQ(area_text(usage, MemoryArea::T), "T3: L1,0; T5: L3,0; T6: L3,0");
  // The reset coil and the box target hold counter 7 in C7, C8; the preset
  // DC7 of the same box reads C14, C15.
  EXPECT_EQ(area_text(usage, MemoryArea::C), "C7: L4,0 L5,0; C8: L4,0 L5,0; C14: L5,0; C15: L5,0");
  EXPECT_EQ(area_text(usage, MemoryArea::M), "M5: L6,0");
}

TEST(MemoryMap, CodeTabLines) {
  const MemoryUsage usage = build_memory_usage(
      project_with({cell(0, 0, CellKind::ContactA, "D4")},
                   {Code{"a.ino", CodeLanguage::Ino,
                         "x = D[ 5 ] + M3;\r\nmyD5 _D5 d[5] D[5 D4.3\n\nP [\t7]  R[99999999999]\nDD1"}}),
      nullptr);
  EXPECT_EQ(area_text(usage, MemoryArea::D), "D2: C5; D3: C5; D4: L0,0; D4.3: C2; D5: C1 C2");
  EXPECT_EQ(area_text(usage, MemoryArea::M), "M3: C1");
  EXPECT_EQ(area_text(usage, MemoryArea::P), "P7: C4");
  EXPECT_EQ(area_text(usage, MemoryArea::R), "");
}

TEST(MemoryMap, TotalsAndJson) {
  Project project = project_with({cell(2, 3, CellKind::OutCoil, "M1")},
                                 {Code{"t.h", CodeLanguage::H, "M1"}});
  auto json = memory_usage_json(build_memory_usage(project, nullptr));
  std::vector<std::uint32_t> totals;
  for (const auto& area : json["areas"]) totals.push_back(area["total"]);
  EXPECT_EQ(totals, (std::vector<std::uint32_t>{64, 1024, 200, 100, 128, 50}));
  // Comparing the dumped text also fixes the key order, null for a missing bit, and the ladder
  // source ahead of the code source.
  EXPECT_EQ(json["areas"][1].dump(),
            R"({"area":"M","total":1024,"least":0,"leastPins":[],"width":"bit","used":[{"index":1,"bit":null,"sources":[)"
            R"({"kind":"ladder","ladderIndex":0,"ladderName":"main","row":2,"col":3,"itemType":"OutCoil"},)"
            R"({"kind":"code","codeIndex":0,"fileName":"t.h","line":1}]}]})");
  EXPECT_EQ(json["areas"][5]["width"], "float");

  // Board defaults replace the fallback sizes, and a count set in the project wins over both: P
  // takes 32 from the board, D takes 500 rather than 64.
  Board board;
  board.memory_defaults.d_count = 64;
  board.memory_defaults.p_count = 32;
  project.memory.d_count = 500;
  json = memory_usage_json(build_memory_usage(project, &board));
  EXPECT_EQ(json["areas"][0]["total"], 32);
  EXPECT_EQ(json["areas"][2]["total"], 500);

  // The pins in use raise a smaller count to cover their words, and the
  // map tells the least count and the pins that need it.
  Pin analog;
  analog.name = "AI0";
  analog.arduino_pin = "A0";
  analog.kind = PinKind::ANALOG;
  analog.ldindex = LdAddress{80, LdArea::C};
  analog.usepin = true;
  // A copy at C90 that is not in use. If it counted, the least size would be 91 instead of 81, the
  // number of words needed to reach index 80.
  Pin unused = analog;
  unused.arduino_pin = "A1";
  unused.ldindex = LdAddress{90, LdArea::C};
  unused.usepin = false;
  board.pins = {analog, unused};
  project.memory.c_count = 4;
  json = memory_usage_json(build_memory_usage(project, &board));
  EXPECT_EQ(json["areas"][3]["total"], 81);
  EXPECT_EQ(json["areas"][3]["least"], 81);
  EXPECT_EQ(json["areas"][3]["leastPins"].dump(), "[80]");
  // A count above the least is kept as it is, and the least is still reported.
  project.memory.c_count = 100;
  json = memory_usage_json(build_memory_usage(project, &board));
  EXPECT_EQ(json["areas"][3]["total"], 100);
  EXPECT_EQ(json["areas"][3]["least"], 81);
}

}  // namespace
}  // namespace velkac

namespace velkac {
namespace {

// Random cell codes and tab contents never crash the map (run under ASan).
TEST(MemoryMap, HostileCodes) {
  // A small fixed-seed generator, so each run sees the same texts. Unsigned overflow wraps by
  // definition, and the upper half is returned because the low bits of such a generator repeat
  // quickly.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const std::string alphabet = "DMWBPCTR.0123456789[] \t\r\n_x+\xff\xe2\x80";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t length = next() % 64;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[next() % alphabet.size()];
    Project project;
    LadderCell c;
    // The cell kind changes every third round and the TON prefix every second, so both kinds are
    // tried with and without a box name.
    c.type = round % 3 == 0 ? CellKind::ResetCoil : CellKind::Func;
    c.code = (round % 2 ? "TON " : "") + text;
    project.ladders.push_back(Ladder{"l", {c}});
    project.code.push_back(Code{"t", CodeLanguage::Ino, text});
    const MemoryUsage usage = build_memory_usage(project, nullptr);
    EXPECT_EQ(usage.areas.size(), 6u);
    (void)memory_usage_json(usage).dump();
  }
}

}  // namespace
}  // namespace velkac
