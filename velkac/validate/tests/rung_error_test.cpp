// A rung the analysis refuses, in the reply of validate_ladder: the item
// names the ladder in its message and carries the ladder's index and the
// position of the rung or its output, so that the problems panel can lead
// the user there.
#include <velkac/validate/validator.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <support/toml.hpp>
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace fs = std::filesystem;

std::string cell(std::uint32_t row, std::uint32_t col, std::string_view type, std::string_view code,
                 bool link = false) {
  return fmt::format("  {{ row = {}, col = {}, type = \"{}\", code = \"{}\"{} }},\n", row, col, type, code,
                     link ? ", link_to_below = true" : "");
}

// Contacts of rows 0 to 7 in a brick pattern of links, an output at (0, 16):
// far more rail-to-output paths than the analysis takes.
std::string brick_mesh() {
  std::string out;
  for (std::uint32_t r = 0; r < 8; ++r)
    for (std::uint32_t c = 0; c < 16; ++c)
      out += cell(r, c, "ContactA", fmt::format("M{}", r * 16 + c), r < 7 && (r + c) % 2 == 0);
  return out + cell(0, 16, "OutCoil", "M500");
}

// 130 rows joined by links in column 1, the group's first cell at (0, 1).
std::string tall_rung() {
  std::string out;
  for (std::uint32_t r = 0; r < 130; ++r) {
    if (r > 0) out += cell(r, 0, "ContactA", fmt::format("M{}", r));
    out += fmt::format("  {{ row = {}, col = 1, type = \"LineH\"{} }},\n", r, r + 1 < 130 ? ", link_to_below = true" : "");
    out += cell(r, 2, "OutCoil", fmt::format("M{}", 600 + r));
  }
  return out;
}

// Two called ladders: the first compiles and has cells at the positions the
// errors point at, the second holds the refused rung.
Project project_with(const std::string& second) {
  std::string first;
  for (std::uint32_t c = 0; c < 16; ++c) first += cell(0, c, "ContactA", fmt::format("M{}", 700 + c));
  first += cell(0, 16, "OutCoil", "M900");
  const std::string text = fmt::format(R"(
[project]
name = "t"
format_version = 2
created = "2026-12-01T08:00:00Z"
modified = "2026-12-01T08:00:00Z"

[board]
target = "plc2560"

[[code]]
name = "main"
language = "ino"
content = """
void setup() {{}}
void loop() {{ first(); second(); }}
"""

[[ladders]]
name = "first"
cells = [
{}]

[[ladders]]
name = "second"
cells = [
{}]
)",
                                       first, second);
  auto document = support::toml::parse(text);
  if (!document) throw std::runtime_error("fixture is no TOML");
  auto project = project_from_toml(std::move(*document));
  if (!project) throw std::runtime_error("fixture does not read");
  return std::move(*project);
}

TEST(ValidatorRungErrors, ItemsCarryLadderAndPosition) {
  const fs::path boards = fs::path(VELKA_SOURCE_DIR) / "boards";
  const std::optional<Board> board = load_validation_board(boards, "plc2560");
  ASSERT_TRUE(board.has_value());
  struct Case {
    std::string cells;
    std::string expected;
  };
  const Case cases[] = {
      {brick_mesh(),
       R"({"severity":"error","message":"ladder `second`, rung at row 0: the wiring of the output at row 0, col 16 )"
       R"(has more than 512 contact paths and cannot be compiled as drawn. Split it into simpler rungs",)"
       R"("ladder_index":1,"row":0,"col":16,"kind":"rung-too-complex"})"},
      {tall_rung(),
       R"({"severity":"error","message":"ladder `second`, rung at row 0: the rung spans 130 rows and 3 columns; )"
       R"(at most 128 rows and 64 columns can be compiled. Split it into smaller rungs",)"
       R"("ladder_index":1,"row":0,"col":1,"kind":"rung-too-large"})"},
  };
  for (const Case& c : cases) {
    const auto diagnostics = validate_project_ladders(project_with(c.cells), board, true);
    std::string found;
    for (const auto& item : diagnostics_json(diagnostics, 1))
      if (item["kind"].get<std::string>().starts_with("rung-")) found += item.dump();
    EXPECT_EQ(found, c.expected);
  }
}

}  // namespace
}  // namespace velkac
