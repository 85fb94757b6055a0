// Pin code rendered from the pin-template table and board_pins.h compile
// for every shipped board with the real tools; the SRAM budget reads the
// ELF files of real builds as avr-size does, and survives damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "firmware_bench/bench.hpp"
#include <velkac/board/board.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/hal/board_pins_header.hpp>
#include <velkac/project/module_pins.hpp>
#include <velkac/hal/pin_code.hpp>
#include <velkac/hal/pin_templates.hpp>
#include <velkac/hal/sram_budget.hpp>

namespace bench = velka::firmware_bench;

namespace velkac {
namespace {

const std::filesystem::path kBoards = std::filesystem::path(VELKA_SOURCE_DIR) / "boards";

// Deletes whatever an earlier run left under the name and hands back an empty folder, so a stale
// header or ELF can't stand in for a fresh one. Two tests using one name at the same time would
// wipe each other's files, which is why callers build the board, processor or test name into it.
std::filesystem::path scratch(const std::string& name) {
  const auto dir = std::filesystem::path(VELKA_BINARY_DIR) / "hal-firmware" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Binary mode matters because sketch text and whole ELF images both go through here, and the bytes
// must arrive unchanged.
void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened gives an empty string, which the SRAM tests catch by asserting that
// the bytes are not empty.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty modules means the bare board; otherwise the module pins join the header and the board name
// passed to the build.
struct BoardCase {
  std::string id;
  std::optional<ModuleConfig> modules;
};

// GoogleTest finds this by argument lookup and prints the id in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const BoardCase& c, std::ostream* out) { *out << c.id; }

class HalBoardCode : public ::testing::TestWithParam<BoardCase> {};

// Every pin with an LD identifier is switched on, so every combination the
// board file uses is rendered: set-up lines, reads into volatile sinks,
// writes of a value, and the board_pins.h macros of board and module pins.
TEST_P(HalBoardCode, RenderedPinCodeAndBoardPinsHeaderCompile) {
  const BoardCase& c = GetParam();
  auto loaded = load_board_file(kBoards, c.id);
  ASSERT_TRUE(loaded) << fmt_model_error(loaded.error());
  Board board = *loaded;
  // Everything below dereferences ldindex of used pins without asking again, so a pin may be
  // switched on only when it has one.
  for (Pin& pin : board.pins) pin.usepin = pin.ldindex.has_value();

  std::vector<Pin> module_pins;
  if (c.modules) {
    // Module pins go only into the header and the macro uses at the end of loop(); no set-up, read
    // or write code is rendered for them.
    module_pins = module_pins_to_board_pins(resolve_module_pins(*c.modules));
    for (Pin& pin : module_pins) pin.usepin = true;
  }
  const std::string fqbn =
      build_board_fqbn(board, c.modules ? &*c.modules : nullptr, SerialBufferConfig{});

  // These pointers refer into board.pins, so that vector must not grow or shrink while the list is
  // in use.
  std::vector<const Pin*> used;
  for (const Pin& pin : board.pins) {
    if (pin.usepin) used.push_back(&pin);
  }
  sort_pins_by_ld(used);
  ASSERT_FALSE(used.empty());

  std::string setup, loop;
  std::size_t reads = 0;
  for (const Pin* pin : used) {
    const std::string macro = fmt::format("VELKA_PIN_LD{}", fmt_ld_address(*pin->ldindex));
    auto line = render_pin_setup(board.mcu.chip, *pin);
    // The result has two layers: an error fails the test, while a success holding no text means
    // the pin needs no set-up line and adds nothing.
    ASSERT_TRUE(line) << localize_compile_error(line.error(), 1);
    if (*line) setup += "  " + **line + ";\n";
    if (pin->direction == PinDirection::IN) {
      auto expr = render_pin_read(board.mcu.chip, *pin);
      ASSERT_TRUE(expr) << localize_compile_error(expr.error(), 1);
      // The counter wraps over the eight sink slots, so the ninth read lands in slot 0 again.
      // Storing to a volatile array keeps the compiler from dropping the read.
      loop += fmt::format("  velka_sink[{}] = {};\n", reads++ % 8, *expr);
    } else {
      // The written value comes from a volatile slot so it can't be folded into a constant.
      // Digital pins get HIGH or LOW, the others a value masked to 0 to 255.
      const std::string value = pin->kind == PinKind::DIGITAL ? "(velka_sink[0] ? HIGH : LOW)"
                                                              : "(velka_sink[1] & 0xFF)";
      auto statement = render_pin_write(board.mcu.chip, *pin, value);
      ASSERT_TRUE(statement) << localize_compile_error(statement.error(), 1);
      if (*statement) loop += "  " + **statement + ";\n";
      // An output whose template also has read text is read back as well, so that both texts of
      // the entry get compiled.
      if (const auto* entry = lookup_pin_template(board.mcu.chip, pin->ldindex->area, pin->kind,
                                                  pin->direction);
          entry != nullptr && !entry->read.empty()) {
        loop += fmt::format("  velka_sink[2] = {};\n", *render_pin_read(board.mcu.chip, *pin));
      }
    }
    loop += fmt::format("  velka_sink[3] += {};\n", macro);  // the macro is a pin number
  }
  for (const Pin& pin : module_pins) {
    loop += fmt::format("  velka_sink[4] += VELKA_PIN_LD{};\n", fmt_ld_address(*pin.ldindex));
  }

  // The suffix keeps the two dolmir2560s cases in separate folders; without it one could delete
  // the other's sketch during a parallel run.
  const auto dir = scratch("board_" + c.id + (c.modules ? "_modules" : ""));
  const auto sketch = dir / "hal_pins";
  // Arduino tools expect the main .ino to carry the name of its folder, so hal_pins must match
  // hal_pins.ino below.
  std::filesystem::create_directories(sketch);
  write(sketch / "board_pins.h", copy_board_for_pins_header(board, module_pins, fqbn));
  write(sketch / "hal_pins.ino",
        "#include \"board_pins.h\"\n\nvolatile int velka_sink[8];\n\nvoid setup() {\n" + setup +
            "}\n\nvoid loop() {\n" + loop + "}\n");

  bench::BuildRequest request;
  request.sketch_dir = sketch;
  request.fqbn = fqbn;
  // The scan of the messages further down relies on this level; with warnings off it would have
  // nothing to find.
  request.warnings = "all";
  const auto built = bench::build_sketch(request);
  ASSERT_TRUE(built) << built.error().message << "\n" << built.error().messages;
  // Neither the header nor the rendered code draws a warning.
  std::istringstream lines(built->messages);
  for (std::string line; std::getline(lines, line);) {
    // Only warnings that mention the sketch or its header count, so noise from the core or a
    // library does not fail the test.
    if (line.find("warning") != std::string::npos) {
      EXPECT_EQ(line.find("hal_pins"), std::string::npos) << line;
      EXPECT_EQ(line.find("board_pins.h"), std::string::npos) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ShippedBoards, HalBoardCode,
                         ::testing::Values(BoardCase{"plc2560", {}}, BoardCase{"plc128", {}},
                                           BoardCase{"dolmir2560s", {}},
                                           BoardCase{"dolmir2560s", ModuleConfig{2, 1, 1, 1, {}}}),
                         [](const auto& info) {
                           // Test names must be unique, and dolmir2560s appears twice, so the
                           // second becomes dolmir2560s_modules.
                           return info.param.id + (info.param.modules ? "_modules" : "");
                         });

// Names that would break the header if written raw still compile.
TEST(HalBoardPinsHeader, HostileNamesCompile) {
  auto loaded = load_board_file(kBoards, "plc2560");
  ASSERT_TRUE(loaded) << fmt_model_error(loaded.error());
  Board board = *loaded;
  // Written raw, the newline would push the rest onto a line of its own, and the trailing
  // backslash would join the following line to this one.
  board.board.display_name = "line\nbreak \\";
  std::size_t used = 0;
  for (Pin& pin : board.pins) {
    pin.usepin = pin.ldindex.has_value();
    // Names alternate by position: pins 0, 2, 4 end in a backslash, pins 1, 3, 5 carry #error
    // lines that would stop the compiler.
    pin.name = used++ % 2 ? "#error broken\r\n#error broken" : "ends in backslash \\";
  }
  const auto sketch = scratch("hostile") / "hal_hostile";
  std::filesystem::create_directories(sketch);
  // The board name given to the header is hostile too, while the build request below uses the
  // plain one.
  write(sketch / "board_pins.h", emit_board_pins_header(board, "velka:avr:plc2560\n#error x"));
  std::string uses;
  for (const Pin& pin : board.pins) {
    // Using each macro is what exposes a define swallowed by the line before it; including the
    // header alone would not show the loss.
    if (pin.usepin) uses += fmt::format("  velka_sink += VELKA_PIN_LD{};\n", fmt_ld_address(*pin.ldindex));
  }
  write(sketch / "hal_hostile.ino", "#include \"board_pins.h\"\nvolatile int velka_sink;\nvoid setup() {\n" +
                                        uses + "}\nvoid loop() {}\n");
  bench::BuildRequest request;
  request.sketch_dir = sketch;
  request.fqbn = "velka:avr:plc2560";
  const auto built = bench::build_sketch(request);
  ASSERT_TRUE(built) << built.error().message << "\n" << built.error().messages;
}

// ---- SRAM budget against real builds ------------------------------------

struct AvrSections {
  std::uint64_t data = 0, bss = 0, noinit = 0;
};

AvrSections avr_size(const std::filesystem::path& elf) {
  const auto result = bench::run_process({VELKA_AVR_SIZE, "-A", elf.string()});
  // EXPECT is used because ASSERT can't return from a function with a result. If the tool can't be
  // run, all three figures stay zero.
  EXPECT_TRUE(result && result->exit_status == 0) << (result ? result->output : result.error());
  AvrSections sections;
  if (!result) return sections;
  std::istringstream lines(result->output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    std::uint64_t size = 0;
    // Only lines with a name followed by a number pass, so title and blank lines drop out. A line
    // such as ".bss 700 8389120" yields 700; the address is ignored.
    if (!(words >> name >> size)) continue;
    if (name == ".data") sections.data += size;
    if (name == ".bss") sections.bss += size;
    if (name == ".noinit") sections.noinit += size;
  }
  return sections;
}

// Indexes come from Serial.read(), so the buffers can't be optimised away, and the masks keep them
// in range: -1 & 0xff is 255, the last byte of _mb1_rxBuf. The nonzero start value puts
// velka_counter in .data.
const char* const kSlaveBuffers = R"(#include <Arduino.h>
// Buffers named like the generated Modbus RTU and Cnet slaves name theirs.
static uint8_t _mb1_rxBuf[256];
uint8_t _mb1_txBuf[260];
uint8_t _cnet2_buf[128];
uint8_t velka_noinit_word __attribute__((section(".noinit")));
int velka_counter = 7;

void setup() {
  Serial.begin(115200);
  _mb1_rxBuf[Serial.read() & 0xff] = 1;
  _mb1_txBuf[Serial.read() & 0xff] = 2;
  _cnet2_buf[Serial.read() & 0x7f] = 3;
  velka_noinit_word = Serial.read();
}

void loop() {
  Serial.write(_mb1_rxBuf[velka_counter & 0xff] + _mb1_txBuf[velka_counter & 0xff] +
               _cnet2_buf[velka_counter & 0x7f] + velka_noinit_word);
  ++velka_counter;
}
)";

// Empty bytes mean that the build failed; the tests check this before using either field.
struct BuiltElf {
  std::filesystem::path elf;
  std::string bytes;
};

// Each test builds in a folder of its own: ctest runs them side by side.
BuiltElf build_budget_sketch(const std::string& fqbn) {
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Parameterised names hold a slash, which would nest folders, so only the part before it is
  // kept. With the text after the last colon this gives, for example,
  // sram_StaticFiguresAgreeWithAvrSize_plc2560.
  const auto sketch =
      scratch("sram_" + test.substr(0, test.find('/')) + "_" + fqbn.substr(fqbn.rfind(':') + 1)) / "hal_sram";
  std::filesystem::create_directories(sketch);
  write(sketch / "hal_sram.ino", kSlaveBuffers);
  bench::BuildRequest request;
  request.sketch_dir = sketch;
  request.fqbn = fqbn;
  const auto built = bench::build_sketch(request);
  EXPECT_TRUE(built) << built.error().message << "\n" << built.error().messages;
  if (!built) return {};
  return {built->elf, read(built->elf)};
}

class HalSramBudget : public ::testing::TestWithParam<std::string> {};

TEST_P(HalSramBudget, StaticFiguresAgreeWithAvrSize) {
  const BuiltElf built = build_budget_sketch(GetParam());
  ASSERT_FALSE(built.bytes.empty());
  const AvrSections expected = avr_size(built.elf);
  const auto figures = read_elf_budget(built.bytes);
  ASSERT_TRUE(figures) << elf_error_text(figures.error());
  EXPECT_EQ(figures->data, expected.data);
  EXPECT_EQ(figures->bss, expected.bss);
  EXPECT_EQ(figures->noinit, expected.noinit);
  // Without this, the comparison above could pass as zero against zero.
  EXPECT_GT(figures->noinit, 0u);
  // Buffers sharing a channel are added up: 256 + 260 = 516 bytes for channel 1, while channel 2
  // has its single 128-byte buffer.
  EXPECT_EQ(collect_comm_buffer_sizes(figures->comm),
            (std::vector<CommBufferSize>{{1, BudgetProtocol::ModbusRtu, 516},
                                         {2, BudgetProtocol::LsCnet, 128}}));

  // The check as the build pipeline runs it, on the sketch folder layout
  // (a folder per processor: ctest runs both side by side).
  const auto sketch = scratch("sram_layout_" + GetParam().substr(GetParam().rfind(':') + 1)) / "blink";
  std::filesystem::create_directories(sketch / "build");
  // The check gets only the sketch folder, so the ELF has to sit in build under the folder's own
  // name plus .ino.elf.
  write(sketch / "build" / "blink.ino.elf", built.bytes);
  // The board size is set to the static figures plus the 256-byte stack reserve, so the budget
  // fits exactly with nothing to spare.
  const std::uint32_t total = static_cast<std::uint32_t>(expected.data + expected.bss + expected.noinit) + 256;
  std::string log;
  EXPECT_EQ(check_build_sram_budget(total, {}, sketch, log, 1), std::nullopt);
  EXPECT_EQ(log, fmt::format("\nSRAM budget: static {} B + heap 0 B + stack reserve 256 B = {} B / "
                             "board SRAM {} B\n",
                             total - 256, total, total));
  log.clear();
  // One byte less must be refused, which together with the call above pins the limit as inclusive.
  const auto message = check_build_sram_budget(total - 1, {}, sketch, log, 1);
  ASSERT_TRUE(message);
  EXPECT_NE(message->find("(of which communication serial1 Modbus RTU 516 B, serial2 LS Cnet 128 B)"),
            std::string::npos)
      << *message;
}

// Every prefix near the structures the reader walks, and random byte
// flips, give a result or one of the two reasons; each input lies in an
// allocation of its own size so that ASan sees any read past its end.
TEST_P(HalSramBudget, DamagedElfNeverReadsOutOfBounds) {
  const BuiltElf built = build_budget_sketch(GetParam());
  ASSERT_FALSE(built.bytes.empty());
  const std::string& good = built.bytes;
  const auto check = [](std::string_view bytes) {
    auto copy = std::make_unique<char[]>(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    const auto result = read_elf_budget(std::string_view(copy.get(), bytes.size()));
    if (!result) {
      EXPECT_TRUE(result.error() == ElfError::Truncated ||
                  result.error() == ElfError::NotElf32LittleEndian);
    }
    // Success is returned so the prefix loop can count it; a damaged file may still read, and that
    // is no failure.
    return result.has_value();
  };
  std::size_t complete = 0;
  for (std::size_t n = 0; n <= good.size(); ++n) {
    const bool near_end = n + 16384 >= good.size();
    // Every length is tried in the first 1024 bytes and the last 16 KiB, but only multiples of 251
    // in between, such as 1255, to bound the run time. The loop includes the full size, so the
    // undamaged file is tried too.
    if (n < 1024 || near_end || n % 251 == 0) complete += check(std::string_view(good).substr(0, n));
  }
  EXPECT_GE(complete, 1u);  // at least the whole file reads
  // GNU ld puts the section table last: its final header is needed up to
  // and including the link field, 12 bytes before the end.
  EXPECT_TRUE(read_elf_budget(std::string_view(good).substr(0, good.size() - 12)));
  // A 32-bit section header has 40 bytes and its link field ends at byte 28, leaving 12 that may
  // be missing. Cutting 13 takes the last byte of the link.
  const auto cut = read_elf_budget(std::string_view(good).substr(0, good.size() - 13));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), ElfError::Truncated);

  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(20261215);
  std::string damaged;
  for (int round = 0; round < 3000; ++round) {
    // Each round starts from the good file again, so damage does not pile up beyond four flips.
    damaged = good;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      // Half the flips hit the file header and section table, where the
      // offsets are.
      const std::size_t table = good.size() - std::min<std::size_t>(good.size(), 4096);
      const std::size_t at = random() % 2 ? random() % 52 + (random() % 2 ? 0 : table)
                                          : random() % good.size();
      // The XOR changes one bit of the chosen byte, and the clamp keeps the position inside the
      // file. Two flips can hit the same bit and cancel out.
      damaged[std::min(at, good.size() - 1)] ^= static_cast<char>(1u << (random() % 8));
    }
    check(damaged);
  }
}

INSTANTIATE_TEST_SUITE_P(Processors, HalSramBudget,
                         ::testing::Values("velka:avr:plc2560", "velka:avr:plc128"),
                         [](const auto& info) { return info.param.substr(info.param.rfind(':') + 1); });

}  // namespace
}  // namespace velkac
