// Memory safety and the REAL store rule on the simulated board.
//
// Every board of boards/ with each area at its smallest count: the memory
// arrays of the generated runtime are laid out between guard bytes (the
// sketch's array definitions are replaced by one assembler block that
// places each array between 16 bytes of 0xA5), a heap block holds a canary,
// and after several scans no guard byte and no canary byte has changed.
//
// A REAL stored into every kind of integer destination gives the rule's
// value for each value of the table: truncation toward zero inside the
// destination's range, its limits outside, its lowest value for NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "firmware_bench/bench.hpp"
#include "runtime_sketches/guarded_arrays.hpp"
#include "runtime_sketches/project_sketch.hpp"
#include "../../velkac/sketch/tests/smallest_areas.hpp"

namespace velkac {
namespace {

namespace bench = velka::firmware_bench;

using velka::firmware_test::GuardedArray;
using velka::firmware_test::guard_runtime_arrays;
using velka::firmware_test::kGuard;

// This sketch replaces the project's own main code. The `used` attribute keeps both variables in
// the ELF file though nothing in the program reads them, so the test can find them there by name.
// The heap block is filled once in setup() and not written again by the sketch, so a changed 0x5A
// means a stray write. velka_scans goes up after scan() returns and therefore counts finished
// scans.
constexpr const char* kMain =
    "#include <stdlib.h>\n#include <string.h>\n"
    "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n\n"
    "__attribute__((used)) uint8_t* volatile velka_canary = 0;\n"
    "__attribute__((used)) volatile uint16_t velka_scans = 0;\n\n"
    "void setup() {\n  velka_canary = (uint8_t*)malloc(64);\n  if (velka_canary) memset(velka_canary, 0x5A, 64);\n}\n\n"
    "void loop() {\n  scan();\n  velka_scans = velka_scans + 1;\n}\n";

TEST(MemoryBoundsFirmware, NoByteOutsideTheArraysChangesAtTheSmallestCounts) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  const auto cases = test::smallest_areas_cases(root / "boards");
  // With no board cases the loop below would run zero times and the test would pass without
  // testing anything.
  ASSERT_GE(cases.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board_id);
    Project project = c.project;
    // The main code has to be swapped before generation, because the scan for Arduino globals on
    // the next line reads it.
    project.code[0].content = kMain;
    auto out = sketch::generate_project_sketch(project, c.board, {}, scan_arduino_globals(project.code));
    ASSERT_TRUE(out) << to_string(out.error());
    // The guards go into the generated text in memory, so this has to come before the files are
    // written out for the build.
    std::vector<GuardedArray> arrays = guard_runtime_arrays(out->files.at("velka_runtime.cpp"));
    ASSERT_GE(arrays.size(), 10u);

    // The process number in the path keeps two test runs at the same time from deleting each
    // other's sketch.
    const std::filesystem::path dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" /
                                      ("bounds-" + std::to_string(::getpid())) / ("bounds_" + c.board_id);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Each temporary stream is closed at the end of its statement, so the files are complete on
    // disk before the build reads them.
    for (const auto& [file, text] : out->files) std::ofstream(dir / file, std::ios::binary) << text;
    bench::BuildRequest request;
    request.sketch_dir = dir;
    request.main_file = "main.ino";
    request.fqbn = build_board_fqbn(c.board, project.modules ? &*project.modules : nullptr, project.serial_buffers);
    auto built = bench::build_sketch(request);
    std::error_code ignored;
    // The clean-up stands before the check of the build result, so a failed build leaves no
    // directory behind. The error_code form does not throw when the removal fails.
    std::filesystem::remove_all(dir.parent_path(), ignored);
    ASSERT_TRUE(built) << built.error().message << "\n" << built.error().messages;

    bench::SimulatorOptions options;
    options.elf = built->elf;
    options.mcu = bench::simulator_mcu(request.fqbn);
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();
    // Reads the 16-bit counter low byte first. A failed read counts as 0 scans, which sends the
    // wait loop on to its time limit.
    auto scans = [&] {
      auto b = sim->peek("velka_scans", 0, 2);
      return b && b->size() == 2 ? static_cast<unsigned>((*b)[0] | ((*b)[1] << 8)) : 0u;
    };
    // The limit is 5000 ms of simulated time, so a slow host does not shorten it. When the clock
    // cannot be read the limit is 0, and the wait then fails at a later clock reading.
    const double until = [&] {
      auto t = sim->command("time");
      return t ? std::stod(*t) + 5000 : 0;
    }();
    while (scans() < 20) {
      auto t = sim->command("time");
      ASSERT_TRUE(t && std::stod(*t) <= until) << "the ladder did not scan 20 times";
    }
    // N arrays have N + 1 guards, hence the `<=`: with 10 arrays, guard 0 lies before arrays[0]
    // and guard 10 after arrays[9]. The text for the message tests both ends first, so that
    // neither arrays[i - 1] nor arrays[i] is read out of bounds.
    for (std::size_t i = 0; i <= arrays.size(); ++i) {
      auto bytes = sim->peek(fmt::format("_velka_guard_{}", i), 0, kGuard);
      ASSERT_TRUE(bytes) << bytes.error();
      const std::string around = i == 0 ? "before " + arrays[0].name
                                 : i == arrays.size() ? "after " + arrays.back().name
                                                      : "between " + arrays[i - 1].name + " and " + arrays[i].name;
      EXPECT_EQ(*bytes, std::vector<std::uint8_t>(kGuard, 0xA5)) << "the guard " << around;
    }
    auto canary = sim->peek_ptr("velka_canary", 0, 64);  // the block malloc() gave
    ASSERT_TRUE(canary) << canary.error();
    EXPECT_EQ(*canary, std::vector<std::uint8_t>(64, 0x5A)) << "the heap block";
    sim->stop();
  }
}

// ---- REAL into integers -----------------------------------------------------

std::uint32_t bits_of(float v) {
  std::uint32_t b = 0;
  // Copying the bytes keeps the exact bit pattern, including the sign of a NaN, and avoids the
  // undefined behaviour of reading a float through an integer pointer.
  std::memcpy(&b, &v, sizeof b);
  return b;
}
float float_of(std::uint32_t b) {
  float v = 0;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// The rule: NaN the lowest value, outside the range the nearer limit,
// inside it the value truncated toward zero.
std::int64_t rule(float v, std::int64_t low, std::int64_t high) {
  // NaN has to be caught first: both range comparisons below are false for it, and the cast at the
  // end would be undefined.
  if (std::isnan(v)) return low;
  // The comparison is done in double because a float cannot hold 2147483647 or 4294967295 exactly.
  // Truncating before it keeps fractions just past a limit in range: 32767.9 becomes 32767 and
  // -32768.9 becomes -32768.
  const double t = std::trunc(static_cast<double>(v));
  if (t < static_cast<double>(low)) return low;
  if (t > static_cast<double>(high)) return high;
  return static_cast<std::int64_t>(t);
}

TEST(RealStoreFirmware, EveryDestinationGivesTheRulesValue) {
  const std::vector<std::uint32_t> values = {
      bits_of(40000.0f), bits_of(70000.0f), bits_of(1e10f), 0x7FC00000u /* NaN */, 0xFFC00000u /* -NaN */,
      bits_of(std::numeric_limits<float>::infinity()), bits_of(-std::numeric_limits<float>::infinity()),
      bits_of(-1.5f), bits_of(1.5f), bits_of(2147483648.0f) /* 2^31 */, bits_of(-2147483649.0f) /* -2^31-1 */,
      bits_of(3e9f), 0x00000001u /* smallest subnormal */, 0x80000001u, 0x007FFFFFu /* largest subnormal */,
      bits_of(32767.9f), bits_of(-32768.9f), bits_of(65535.5f), bits_of(-0.0f), bits_of(255.7f), bits_of(-40000.0f)};
  // The destinations, each with its words and range (the cells in order).
  const std::vector<std::string> funcs = {
      "D0 = R0",        "MOV R0 D1",      "DD1 = R0",     "DD2 = DW(R0)", "D6 = WD(R0)", "D7 = UW(R0)",
      "DD4 = UD(R0)",   "C1 = R0",        "T2 = R0",      "WM1 = R0",     "BM8 = R0",    "C88 = R0",
      "D10 = D11",      "D10 += R0",      "FLOOR R0 D12", "D13 = R0 * 1", "D14 = WD(R0) / 1",
      "D15 = T2",       "D199 = D199 + 1", "DD10 += 0.5",   "WM3 *= 2.0",   "BM10 += 1.5",
      "D22 -= 0.5"};
  // Each destination gets its own row behind an @ON contact, so it is stored again in each scan.
  // D199 counts the scans. D11 is not written by any row, so D10 = D11 clears D10 before R0 is
  // added and the sum does not build up from scan to scan.
  std::string cells;
  for (std::size_t i = 0; i < funcs.size(); ++i)
    cells += fmt::format("  {{ row = {0}, col = 0, type = \"ContactA\", code = \"@ON\" }},\n"
                         "  {{ row = {0}, col = 1, type = \"Func\", code = \"{1}\" }},\n",
                         i, funcs[i]);
  const std::string text =
      "[project]\nname = \"RealStores\"\nformat_version = 2\n"
      "created = \"2026-12-01T08:00:00Z\"\nmodified = \"2026-12-01T08:00:00Z\"\n\n"
      "[board]\ntarget = \"plc2560\"\n\n"
      "[[code]]\nname = \"main\"\nlanguage = \"ino\"\ncontent = \"\"\"\n"
      "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n\n"
      "void setup() {\n}\n\nvoid loop() {\n  reals();\n}\n\"\"\"\n\n"
      "[[ladders]]\nname = \"reals\"\ncells = [\n" + cells + "]\n";
  auto project = load_project_toml(text);
  ASSERT_TRUE(project) << text;
  std::vector<GuardedArray> arrays;
  // The callback gets the generated files before they are built, and the array list it fills is
  // needed again for the guard check at the end.
  auto firmware = velka::firmware_test::build_project("reals", *project, [&](std::map<std::string, std::string>& files) {
    arrays = guard_runtime_arrays(files.at("velka_runtime.cpp"));
  });
  ASSERT_TRUE(firmware) << firmware.error();
  ASSERT_FALSE(arrays.empty());

  bench::SimulatorOptions options;
  options.elf = firmware->elf;
  options.mcu = bench::simulator_mcu(firmware->fqbn);
  auto sim = bench::Simulator::start(options);
  ASSERT_TRUE(sim.has_value()) << sim.error();
  // A failed or short read gives n bytes of 0x5A, so callers can index the result without a check.
  // A word then reads as 23130, while gathered() sees bit 0 clear and gives 0.
  auto bytes = [&](const char* storage, std::size_t offset, std::size_t n) {
    auto b = sim->peek(storage, offset, n);
    return b && b->size() == n ? *b : std::vector<std::uint8_t>(n, 0x5A);
  };
  auto u16 = [&](const char* storage, std::size_t word) {
    auto b = bytes(storage, 2 * word, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  };
  auto i16 = [&](const char* storage, std::size_t word) { return static_cast<std::int16_t>(u16(storage, word)); };
  // A double word n lies in the D words 2n and 2n + 1, low word first: DD4 is D8 and D9.
  auto u32 = [&](std::size_t dword) {
    return static_cast<std::uint32_t>(u16("velka_d_storage", 2 * dword)) |
           (static_cast<std::uint32_t>(u16("velka_d_storage", 2 * dword + 1)) << 16);
  };
  // The M area holds one byte per relay with its state in bit 0. The first relay becomes the
  // lowest bit, so WM1 is gathered from M16 to M31.
  auto gathered = [&](std::size_t first, std::size_t count) {
    auto b = bytes("velka_m_storage", first, count);
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < count; ++i) v |= static_cast<std::uint32_t>(b[i] & 1) << i;
    return v;
  };
  auto scanned = [&](std::uint16_t scans) {
    const std::uint16_t from = u16("velka_d_storage", 199);
    const double until = [&] {
      auto t = sim->command("time");
      return t ? std::stod(*t) + 3000 : 0;
    }();
    for (;;) {
      // The cast makes the difference wrap at 16 bits: from 65535 to 2 is 3 scans. As a plain int
      // it would be negative and the wait would time out.
      if (static_cast<std::uint16_t>(u16("velka_d_storage", 199) - from) >= scans) return true;
      auto t = sim->command("time");
      if (!t || std::stod(*t) > until) return false;
    }
  };
  ASSERT_TRUE(scanned(1)) << "the ladder did not scan";
  constexpr std::int64_t kI16[] = {-32768, 32767}, kU16[] = {0, 65535}, kI32[] = {-2147483648LL, 2147483647LL},
                         kU32[] = {0, 4294967295LL}, kU8[] = {0, 255};
  for (std::uint32_t b : values) {
    const float v = float_of(b);
    SCOPED_TRACE(fmt::format("R0 = {} (0x{:08X})", v, b));
    // R0 is written as raw bytes, low byte first, so that NaN patterns and subnormals reach the
    // board unchanged.
    ASSERT_TRUE(sim->poke("velka_r_storage", 0,
                          {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8),
                           static_cast<std::uint8_t>(b >> 16), static_cast<std::uint8_t>(b >> 24)}));
    // The first count may end a scan that had begun before the poke. The later ones take in a
    // whole pass over the rows with the new R0.
    ASSERT_TRUE(scanned(3)) << "the ladder stopped scanning";
    const std::int64_t w = rule(v, kI16[0], kI16[1]);
    EXPECT_EQ(i16("velka_d_storage", 0), w) << "D0 = R0";
    EXPECT_EQ(i16("velka_d_storage", 1), w) << "MOV R0 D1";
    EXPECT_EQ(static_cast<std::int32_t>(u32(1)), rule(v, kI32[0], kI32[1])) << "DD1 = R0";
    EXPECT_EQ(static_cast<std::int32_t>(u32(2)), rule(v, kI32[0], kI32[1])) << "DD2 = DW(R0)";
    EXPECT_EQ(i16("velka_d_storage", 6), w) << "D6 = WD(R0)";
    EXPECT_EQ(u16("velka_d_storage", 7), rule(v, kU16[0], kU16[1])) << "D7 = UW(R0)";
    EXPECT_EQ(u32(4), rule(v, kU32[0], kU32[1])) << "DD4 = UD(R0)";
    EXPECT_EQ(i16("C", 1), w) << "C1 = R0";
    // The timer word is checked through its copy in D15.
    EXPECT_EQ(i16("velka_d_storage", 15), w) << "T2 = R0";
    EXPECT_EQ(gathered(16, 16), rule(v, kU16[0], kU16[1])) << "WM1 = R0";
    EXPECT_EQ(gathered(64, 8), rule(v, kU8[0], kU8[1])) << "BM8 = R0";
    // C88 is read unsigned, unlike C1: 40000.0 gives 40000 here and 32767 there.
    EXPECT_EQ(u16("C", 88), rule(v, kU16[0], kU16[1])) << "C88 = R0 (an analog output word)";
    EXPECT_EQ(i16("velka_d_storage", 10), w) << "D10 = 0 + R0";
    // The board's float library may take a subnormal for zero before floor().
    const std::int16_t floored = i16("velka_d_storage", 12);
    // The smallest negative subnormal shows the difference: its true floor is -1, but a library
    // that takes it for zero gives 0. Otherwise floor differs from truncation for negative
    // fractions: -1.5 gives -2 here and -1 in D0.
    if (std::fpclassify(v) == FP_SUBNORMAL)
      EXPECT_TRUE(floored == 0 || floored == rule(std::floor(v), kI16[0], kI16[1])) << "FLOOR R0 D12: " << floored;
    else
      EXPECT_EQ(floored, rule(std::floor(v), kI16[0], kI16[1])) << "FLOOR R0 D12";
    EXPECT_EQ(i16("velka_d_storage", 13), w) << "D13 = R0 * 1";
    EXPECT_EQ(i16("velka_d_storage", 14), w) << "D14 = WD(R0) / 1";
  }

  // A compound store with an in-range float literal: the rule holds for
  // the result of the operation, so at the limits the stored value stays.
  struct Compound {
    const char* func;
    std::function<bool()> poke;
    std::function<std::int64_t()> read;
    std::int64_t expected;
  };
  // The reverse of gathered(): bit i of the value goes into the byte of relay first + i.
  auto poke_bits = [&](std::size_t first, std::size_t count, std::uint32_t v) {
    std::vector<std::uint8_t> b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = (v >> i) & 1;
    return sim->poke("velka_m_storage", first, b).has_value();
  };
  // Each expected value stays the same when the operation runs again, so the number of scans
  // before the read does not matter. WM3 goes from 40000 to 80000, is limited to 65535, and
  // doubling that gives 65535 again. The byte offsets are twice the word number: DD10 starts at
  // D20, byte 40.
  const std::vector<Compound> compounds = {
      {"DD10 += 0.5 at 2147483647", [&] { return sim->poke("velka_d_storage", 40, {0xFF, 0xFF, 0xFF, 0x7F}).has_value(); },
       [&] { return static_cast<std::int64_t>(static_cast<std::int32_t>(u32(10))); }, 2147483647},
      {"WM3 *= 2.0 at 40000", [&] { return poke_bits(48, 16, 40000); }, [&] { return static_cast<std::int64_t>(gathered(48, 16)); },
       65535},
      {"BM10 += 1.5 at 255", [&] { return poke_bits(80, 8, 255); }, [&] { return static_cast<std::int64_t>(gathered(80, 8)); }, 255},
      {"D22 -= 0.5 at -32768", [&] { return sim->poke("velka_d_storage", 44, {0x00, 0x80}).has_value(); },
       [&] { return static_cast<std::int64_t>(i16("velka_d_storage", 22)); }, -32768},
  };
  for (const Compound& c : compounds) ASSERT_TRUE(c.poke()) << c.func;
  ASSERT_TRUE(scanned(3)) << "the ladder stopped scanning";
  for (const Compound& c : compounds) EXPECT_EQ(c.read(), c.expected) << c.func;
  // The guards are compared after all the stores above, so a write past an array by one of the
  // out-of-range values would show here.
  EXPECT_EQ(velka::firmware_test::changed_guards(*sim, arrays), std::vector<std::string>{});
  sim->stop();
}

}  // namespace
}  // namespace velkac
