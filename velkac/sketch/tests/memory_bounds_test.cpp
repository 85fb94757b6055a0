// No generated access lies outside its memory array: for every board of
// boards/ with each area at its smallest count (and the option modules of
// a board that takes them), every array the generated files declare is
// read, and every element named with a constant index lies inside it. The
// areas are raised to cover the words of the pins in use.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include <velkac/board/overlay.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/sketch/entry.hpp>

#include "smallest_areas.hpp"

namespace velkac::sketch {
namespace {

// Array sizes by name, from every "TYPE NAME[N];" of the files (the M, D
// and R names stand for their storage arrays).
const std::regex kDeclaration(
    R"((?:^|\n)\s*(?:extern\s+|static\s+)?(?:uint8_t|int16_t|bool|float|unsigned long|int|uint16_t|uint32_t)\s+(\w+)\[(\d+)\];)");

std::map<std::string, unsigned long> declared_arrays(const std::map<std::string, std::string>& files) {
  std::map<std::string, unsigned long> out;
  for (const auto& [name, text] : files) {
    for (std::sregex_iterator it(text.begin(), text.end(), kDeclaration), end; it != end; ++it) {
      out[(*it)[1]] = std::stoul((*it)[2]);
    }
  }
  for (const auto& [alias, storage] : {std::pair{"M", "velka_m_storage"}, {"D", "velka_d_storage"},
                                      {"R", "velka_r_storage"}}) {
    if (out.contains(storage)) out[alias] = out[storage];
  }
  return out;
}

TEST(MemoryBounds, NoConstantIndexPastItsArrayAtTheSmallestCounts) {
  const auto cases = test::smallest_areas_cases(std::filesystem::path(VELKA_SOURCE_DIR) / "boards");
  ASSERT_GE(cases.size(), 3u);
  static const std::regex kAccess(R"(\b(\w+)\[(\d+)\])");
  for (const auto& c : cases) {
    auto out = generate_project_sketch(c.project, c.board, {}, scan_arduino_globals(c.project.code));
    ASSERT_TRUE(out) << c.board_id << ": " << to_string(out.error());
    const auto arrays = declared_arrays(out->files);
    for (const char* name : {"P", "M", "D", "C", "T", "R", "_t_done", "_c_done", "_t_last_ms", "_c_prev_up"})
      ASSERT_TRUE(arrays.contains(name)) << c.board_id << ": " << name << " is not declared";
    // The pins in use need their words: P, C of the board, C of the modules.
    const AreaSizes sizes = project_area_sizes(c.project, c.board);
    EXPECT_GT(sizes.p, 0u) << c.board_id;
    EXPECT_GT(sizes.c, 0u) << c.board_id;
    EXPECT_EQ(sizes.m, 0u) << c.board_id;
    EXPECT_EQ(arrays.at("C"), sizes.c) << c.board_id;
    EXPECT_EQ(arrays.at("P"), sizes.p) << c.board_id;
    std::size_t accesses = 0;
    for (const auto& [file, text] : out->files) {
      if (file == "ladder.il") continue;
      // The accesses, without the declarations themselves and comments.
      static const std::regex kComment(R"(//[^\n]*)");
      const std::string code = std::regex_replace(std::regex_replace(text, kComment, ""), kDeclaration, "\n");
      for (std::sregex_iterator it(code.begin(), code.end(), kAccess), end; it != end; ++it) {
        const std::string name = (*it)[1];
        const auto array = arrays.find(name);
        if (array == arrays.end()) continue;
        ++accesses;
        EXPECT_LT(std::stoul((*it)[2]), array->second)
            << c.board_id << ": " << file << " names " << it->str() << " of " << name << "[" << array->second << "]";
      }
    }
    EXPECT_GT(accesses, 20u) << c.board_id;
  }
}

// A stored project with counts below its pins keeps building: the areas
// are raised to the least count, and the error of an option-module pin
// outside a small area no longer arises.
TEST(MemoryBounds, SmallCountsAreRaisedToThePinsInUse) {
  const auto cases = test::smallest_areas_cases(std::filesystem::path(VELKA_SOURCE_DIR) / "boards");
  for (const auto& c : cases) {
    const AreaNeeds needs = project_area_needs(c.project, c.board);
    const AreaSizes sizes = project_area_sizes(c.project, c.board);
    EXPECT_EQ(sizes.c, needs.c.least) << c.board_id;
    EXPECT_EQ(sizes.p, needs.p.least) << c.board_id;
    ASSERT_FALSE(needs.c.pins.empty()) << c.board_id;
    EXPECT_EQ(needs.c.pins.back().index + 1, needs.c.least) << c.board_id;
    if (c.board_id == "plc2560") {
      EXPECT_EQ(needs.c.least, 94u);  // C80..C93: the analog inputs and outputs
      EXPECT_EQ(needs.p.least, 44u);  // P32..P43: the outputs
    }
    // A count at or above the least stays as it is.
    Project larger = c.project;
    larger.memory.c_count = needs.c.least + 10;
    EXPECT_EQ(project_area_sizes(larger, c.board).c, needs.c.least + 10) << c.board_id;
  }
}

}  // namespace
}  // namespace velkac::sketch
