// Shifts by a count read from memory, on the simulated board: one sketch
// shifts a word, a signed counter word and a double word left and right by
// every count at the edges (0, the width less one, the width and one past
// it, 255, 256, 257, 32767, -1). Each result is the value shifted one place
// at a time, count times, with the count read as unsigned: zero fill for a
// left shift and for the right shift of D words and double words, the sign
// for the right shift of a signed word. Constant counts and a comparison
// contact take the same road.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "firmware_bench/bench.hpp"
#include "runtime_sketches/project_sketch.hpp"

namespace velkac {
namespace {

namespace bench = velka::firmware_bench;

constexpr std::int16_t kCounts16[] = {0, 15, 16, 17, 255, 256, 257, 32767, -1};
constexpr std::int16_t kCounts32[] = {0, 31, 32, 33, 255, 256, 257, 32767, -1};
constexpr std::uint16_t kWord = 0xABCD;
constexpr std::uint32_t kDword = 0xABCD1234u;
constexpr std::uint16_t kSignedWord = 0xABCD;  // -21555 in C0

// One place at a time, `count` read as unsigned 16 bits times.
std::uint16_t shl16(std::uint16_t x, std::int16_t count) {
  for (std::uint32_t i = static_cast<std::uint16_t>(count); i > 0 && x != 0; --i) x = static_cast<std::uint16_t>(x << 1);
  return x;
}
std::uint16_t shr16(std::uint16_t x, std::int16_t count) {
  for (std::uint32_t i = static_cast<std::uint16_t>(count); i > 0 && x != 0; --i) x = static_cast<std::uint16_t>(x >> 1);
  return x;
}
std::uint16_t sar16(std::uint16_t x, std::int16_t count) {
  auto v = static_cast<std::int16_t>(x);
  for (std::uint32_t i = static_cast<std::uint16_t>(count); i > 0 && v != 0 && v != -1; --i)
    v = static_cast<std::int16_t>(v >> 1);
  return static_cast<std::uint16_t>(v);
}
std::uint32_t shl32(std::uint32_t x, std::int16_t count) {
  for (std::uint32_t i = static_cast<std::uint16_t>(count); i > 0 && x != 0; --i) x <<= 1;
  return x;
}
std::uint32_t shr32(std::uint32_t x, std::int16_t count) {
  for (std::uint32_t i = static_cast<std::uint16_t>(count); i > 0 && x != 0; --i) x >>= 1;
  return x;
}

std::string project_text(const std::vector<std::string>& funcs, const std::vector<std::string>& contacts) {
  std::string cells;
  std::size_t row = 0;
  auto rung = [&](const std::string& contact, const std::string& type, const std::string& code) {
    cells += fmt::format("  {{ row = {0}, col = 0, type = \"ContactA\", code = \"{1}\" }},\n"
                         "  {{ row = {0}, col = 1, type = \"{2}\", code = \"{3}\" }},\n",
                         row++, contact, type, code);
  };
  for (const std::string& f : funcs) rung("@ON", "Func", f);
  for (std::size_t i = 0; i < contacts.size(); ++i) rung(contacts[i], "OutCoil", fmt::format("M{}", i));
  return "[project]\nname = \"Shifts\"\nformat_version = 2\n"
         "created = \"2026-12-01T08:00:00Z\"\nmodified = \"2026-12-01T08:00:00Z\"\n\n"
         "[board]\ntarget = \"plc2560\"\n\n"
         "[[code]]\nname = \"main\"\nlanguage = \"ino\"\ncontent = \"\"\"\n"
         "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n\n"
         "void setup() {\n}\n\nvoid loop() {\n  shifts();\n}\n\"\"\"\n\n"
         "[[ladders]]\nname = \"shifts\"\ncells = [\n" +
         cells + "]\n";
}

std::vector<std::uint8_t> le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

TEST(CodegenShiftFirmware, EveryCountGivesTheValueShiftedOnePlaceAtATime) {
  // Sources: D0 a word, DD1 (D2, D3) a double word, C0 a signed word; the
  // counts in D100.. (16-bit forms) and D110.. (32-bit forms) are poked in
  // while the board runs, so that no count is known to the compiler.
  // Results: D10.. SHL D0, D20.. SHR D0, D30.. SHR C0, DD20.. SHL DD1,
  // DD30.. SHR DD1; D80.. the constant counts; D199 counts the scans.
  std::vector<std::string> funcs;
  for (std::size_t i = 0; i < 9; ++i) {
    funcs.push_back(fmt::format("SHL D0 D{} D{}", 100 + i, 10 + i));
    funcs.push_back(fmt::format("SHR D0 D{} D{}", 100 + i, 20 + i));
    funcs.push_back(fmt::format("SHR C0 D{} D{}", 100 + i, 30 + i));
    funcs.push_back(fmt::format("SHL DD1 D{} DD{}", 110 + i, 20 + i));
    funcs.push_back(fmt::format("SHR DD1 D{} DD{}", 110 + i, 30 + i));
  }
  funcs.insert(funcs.end(), {"SHL D0 15 D80", "SHL D0 16 D81", "SHR DD1 31 DD41", "SHR DD1 32 DD42",
                             "D86 = D0", "D86 <<= D106", "D199 = D199 + 1"});
  // M0: the shift by -1 gives 0; M1: by 15 it does not.
  const std::vector<std::string> contacts = {"D0 << D108 == 0", "D0 << D101 == 0"};
  auto project = load_project_toml(project_text(funcs, contacts));
  ASSERT_TRUE(project) << project_text(funcs, contacts);
  auto firmware = velka::firmware_test::build_project("shifts", *project);
  ASSERT_TRUE(firmware) << firmware.error();

  bench::SimulatorOptions options;
  options.elf = firmware->elf;
  options.mcu = bench::simulator_mcu(firmware->fqbn);
  auto sim = bench::Simulator::start(options);
  ASSERT_TRUE(sim.has_value()) << sim.error();
  auto bytes = [&](const char* storage, std::size_t word, std::size_t words) {
    auto b = sim->peek(storage, 2 * word, 2 * words);
    return b && b->size() == 2 * words ? *b : std::vector<std::uint8_t>(2 * words, 0x5A);
  };
  auto word = [&](std::size_t index) {
    auto b = bytes("velka_d_storage", index, 1);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  };
  auto dword = [&](std::size_t index) {
    return static_cast<std::uint32_t>(word(2 * index)) | (static_cast<std::uint32_t>(word(2 * index + 1)) << 16);
  };
  // Waits until the scan counter has moved on by `scans` from `from`, for
  // at most 3 s of simulated time.
  auto scanned = [&](std::uint16_t from, std::uint16_t scans) {
    const double until = [&] {
      auto t = sim->command("time");
      return t ? std::stod(*t) + 3000 : 0;
    }();
    for (;;) {
      if (static_cast<std::uint16_t>(word(199) - from) >= scans) return true;
      auto t = sim->command("time");
      if (!t || std::stod(*t) > until) return false;
    }
  };
  // The runtime has set up the areas once the ladder scans.
  ASSERT_TRUE(scanned(0, 1)) << "the ladder did not scan";
  ASSERT_TRUE(sim->poke("velka_d_storage", 0, le16(kWord)));
  ASSERT_TRUE(sim->poke("velka_d_storage", 2 * 2, le16(static_cast<std::uint16_t>(kDword))));
  ASSERT_TRUE(sim->poke("velka_d_storage", 2 * 3, le16(static_cast<std::uint16_t>(kDword >> 16))));
  ASSERT_TRUE(sim->poke("C", 0, le16(kSignedWord)));
  for (std::size_t i = 0; i < 9; ++i) {
    ASSERT_TRUE(sim->poke("velka_d_storage", 2 * (100 + i), le16(static_cast<std::uint16_t>(kCounts16[i]))));
    ASSERT_TRUE(sim->poke("velka_d_storage", 2 * (110 + i), le16(static_cast<std::uint16_t>(kCounts32[i]))));
  }
  // Two whole scans after the pokes.
  ASSERT_TRUE(scanned(word(199), 3)) << "the ladder stopped scanning";

  for (std::size_t i = 0; i < 9; ++i) {
    const std::int16_t n = kCounts16[i], n32 = kCounts32[i];
    EXPECT_EQ(word(10 + i), shl16(kWord, n)) << "SHL D0 by " << n;
    EXPECT_EQ(word(20 + i), shr16(kWord, n)) << "SHR D0 by " << n;
    EXPECT_EQ(word(30 + i), sar16(kSignedWord, n)) << "SHR C0 by " << n;
    EXPECT_EQ(dword(20 + i), shl32(kDword, n32)) << "SHL DD1 by " << n32;
    EXPECT_EQ(dword(30 + i), shr32(kDword, n32)) << "SHR DD1 by " << n32;
  }
  EXPECT_EQ(word(80), shl16(kWord, 15));
  EXPECT_EQ(word(81), 0);
  EXPECT_EQ(dword(41), 1u);
  EXPECT_EQ(dword(42), 0u);
  EXPECT_EQ(word(86), 0);  // D0 <<= 257
  EXPECT_EQ(bytes("velka_m_storage", 0, 1), (std::vector<std::uint8_t>{1, 0}));
  sim->stop();
}

}  // namespace
}  // namespace velkac
