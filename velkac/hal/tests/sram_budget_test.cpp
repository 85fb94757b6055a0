/*
 * These tests pin down the memory budget of a built sketch: sizes read from an ELF file or linker
 * map, RAM totals computed from them, and the resulting messages in Korean, English and Japanese
 * (language arguments 0, 1, 2). ELF input comes from make_elf, which builds a tiny file in memory;
 * tests hand it straight to read_elf_budget, damage single bytes first, or save it through the
 * SramBudgetCheck fixture so that check_build_sram_budget finds it on disk. The expected texts are
 * compared literally, so a change of wording or spacing in the library has to be repeated here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <velkac/hal/sram_budget.hpp>

namespace velkac {
namespace {

// ---- A small ELF32 little-endian writer for hand-made files ------------

struct FakeSymbol {
  // Written to the string table as given, so a mangled name such as _ZL10_mb1_rxBuf must already
  // be spelled that way.
  std::string name;
  std::uint32_t size = 0;
  // The low four bits hold the ELF symbol type: 1 is a data object, 2 a function.
  std::uint8_t info = 1;  // data object
};

// Only a section header is written for each of these, with file offset 0 and no contents. That
// lets a test claim a 9999-byte .text in a file of a few hundred bytes.
struct FakeSection {
  std::string name;
  // ELF section type: 1 has contents in the file, 8 (used for .bss and .noinit) occupies memory
  // only.
  std::uint32_t type = 1;
  std::uint32_t size = 0;
};

// Overwrites two bytes in place, low byte first; the string must already reach past at + 1, since
// nothing is grown here.
void put16(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v & 0xff);
  out[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Layout: header, section names, symbol names, symbols, section headers
// (null, the given sections, .shstrtab, .strtab, .symtab).
std::string make_elf(const std::vector<FakeSection>& sections, const std::vector<FakeSymbol>& symbols) {
  // 52 bytes is the size of an ELF32 file header. Fields not set below, such as the machine and
  // entry point, stay zero.
  std::string out(52, '\0');
  out.replace(0, 4, "\x7f" "ELF");
  // Byte 4 is the class (1 = 32-bit) and byte 5 the byte order (1 = little-endian); the
  // malformed-file test flips each to 2.
  out[4] = 1;
  out[5] = 1;
  // Both string tables start with a NUL so that offset 0 means the empty name, as used by the null
  // section and null symbol.
  std::string shstr(1, '\0');
  std::vector<std::uint32_t> name_offsets;
  for (const auto& s : sections) {
    name_offsets.push_back(static_cast<std::uint32_t>(shstr.size()));
    shstr += s.name + '\0';
  }
  const auto shstr_name = static_cast<std::uint32_t>(shstr.size());
  shstr += std::string(".shstrtab") + '\0';
  const auto str_name = static_cast<std::uint32_t>(shstr.size());
  shstr += std::string(".strtab") + '\0';
  const auto sym_name = static_cast<std::uint32_t>(shstr.size());
  shstr += std::string(".symtab") + '\0';
  std::string strtab(1, '\0');
  std::string symtab(16, '\0');  // the null symbol
  for (const auto& sym : symbols) {
    std::string entry(16, '\0');
    put32(entry, 0, static_cast<std::uint32_t>(strtab.size()));
    // In a 16-byte ELF32 symbol the name offset is at 0, the size at 8 and the info byte at 12;
    // the address at 4 stays zero.
    put32(entry, 8, sym.size);
    entry[12] = static_cast<char>(sym.info);
    strtab += sym.name + '\0';
    symtab += entry;
  }
  // Each offset is taken just before its block is appended, so these pairs of lines must stay
  // together. No padding is added, so the tables may start at unaligned offsets.
  const auto shstr_off = static_cast<std::uint32_t>(out.size());
  out += shstr;
  const auto str_off = static_cast<std::uint32_t>(out.size());
  out += strtab;
  const auto sym_off = static_cast<std::uint32_t>(out.size());
  out += symtab;
  const auto table = static_cast<std::uint32_t>(out.size());
  // Four more than the given sections: the null header and the three tables.
  const std::uint16_t count = static_cast<std::uint16_t>(sections.size() + 4);
  const auto header = [&](std::uint32_t name, std::uint32_t type, std::uint32_t offset,
                          std::uint32_t size, std::uint32_t link) {
    std::string h(40, '\0');
    put32(h, 0, name);
    put32(h, 4, type);
    put32(h, 16, offset);
    put32(h, 20, size);
    put32(h, 24, link);
    out += h;
  };
  // Headers are appended in index order, and shstr_index and the symbol table's link rely on it.
  // With two given sections, .shstrtab is index 3, .strtab 4 and .symtab 5.
  header(0, 0, 0, 0, 0);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    header(name_offsets[i], sections[i].type, 0, sections[i].size, 0);
  }
  const auto shstr_index = static_cast<std::uint16_t>(sections.size() + 1);
  header(shstr_name, 3, shstr_off, static_cast<std::uint32_t>(shstr.size()), 0);
  header(str_name, 3, str_off, static_cast<std::uint32_t>(strtab.size()), 0);
  // The link field of a symbol table names the section holding its strings, here .strtab, directly
  // after .shstrtab.
  header(sym_name, 2, sym_off, static_cast<std::uint32_t>(symtab.size()), shstr_index + 1u);
  // The file header is completed last, once the table's place is known: table offset at 32, entry
  // size at 46, entry count at 48, index of the section-name table at 50.
  put32(out, 32, table);
  put16(out, 46, 40);
  put16(out, 48, count);
  put16(out, 50, shstr_index);
  return out;
}

// A name counts when it is _mb or _cnet, a channel from 0 to 255 and another underscore. A
// file-local C++ variable carries the prefix _ZL and its name's length, which is removed only if
// the length matches: _mb1_rxBuf has ten characters, so _ZL10 fits and _ZL9 does not. The
// twenty-digit length checks that an oversized number is rejected rather than wrapped.
TEST(SramBudget, ClassifiesSlaveBufferNames) {
  using P = BudgetProtocol;
  const struct {
    const char* name;
    std::optional<CommBufferKey> expected;
  } cases[] = {
      {"_mb1_txBuf", CommBufferKey{1, P::ModbusRtu}},
      {"_ZL10_mb1_rxBuf", CommBufferKey{1, P::ModbusRtu}},
      {"_cnet2_buf", CommBufferKey{2, P::LsCnet}},
      {"_mb0_x", CommBufferKey{0, P::ModbusRtu}},
      {"_mb255_x", CommBufferKey{255, P::ModbusRtu}},
      {"_ZL12_cnet3_rxBuf", CommBufferKey{3, P::LsCnet}},
      {"_ZL010_mb1_rxBuf", CommBufferKey{1, P::ModbusRtu}},  // 010 is ten
      {"_mb_x", std::nullopt},
      {"_mb1x_buf", std::nullopt},
      {"_mb256_buf", std::nullopt},
      {"_mbus", std::nullopt},
      {"_mb1", std::nullopt},                 // no '_' after the channel
      {"_ZL9_mb1_rxBuf", std::nullopt},  // wrong length: the whole name is read
      {"_ZL99999999999999999999_mb1_", std::nullopt},
      {"_m", std::nullopt},
      {"", std::nullopt},
      {"_cnet", std::nullopt},
      {"x_mb1_a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_budget_symbol(c.name), c.expected) << c.name;
  }
}

// M entries take 1 byte, D 2 and R 4. In the second row that is 1024 + 400 + 200 = 1624, plus 6
// header bytes = 1630, and 7000 + 1630 + 256 = 8886. Each allocation takes at least 4 bytes, so
// counts 1, 1, 0 cost 12 bytes, 3 of them data and 9 counted as headers. A false flag leaves the
// heap at 0, and the last row shows sums stopping at the 32-bit maximum.
TEST(SramBudget, HeapAndTotals) {
  const struct {
    std::uint32_t static_bytes;
    HeapReport heap;
    std::uint32_t headers, heap_bytes, total;
  } cases[] = {
      {3000, {false, 1024, 200, 50}, 0, 0, 3256},
      {7000, {true, 1024, 200, 50}, 6, 1630, 8886},
      {0, {true, 0, 0, 0}, 12, 12, 268},
      {0, {true, 1, 1, 0}, 9, 12, 268},
      {4294967000u, {true, 0, 4294967295u, 4294967295u}, 8, 4294967295u, 4294967295u},
  };
  for (const auto& c : cases) {
    const SramFigures f = compute_sram_figures(c.static_bytes, c.heap);
    EXPECT_EQ(f.headers, c.headers);
    EXPECT_EQ(f.heap, c.heap_bytes);
    EXPECT_EQ(f.stack, 256u);
    EXPECT_EQ(f.total, c.total);
  }
}

TEST(SramBudget, OverflowMessageInThreeLanguages) {
  const HeapReport heap{true, 1024, 200, 50};
  const SramFigures f = compute_sram_figures(7000, heap);
  const std::vector<CommBufferSize> comm = {{1, BudgetProtocol::ModbusRtu, 516},
                                            {2, BudgetProtocol::LsCnet, 300}};
  EXPECT_EQ(sram_overflow_text(f, heap, comm, 8192, 1),
            "Not enough SRAM: needs 8886 B / board SRAM 8192 B (694 B over). Reduce the M/D/R "
            "counts in Settings → Memory Area Settings, or set unused channels to None in Run → "
            "Communication. Uploaded as is, the board may hang right after boot. Breakdown: static "
            "variables 7000 B (of which communication serial1 Modbus RTU 516 B, serial2 LS Cnet "
            "300 B) + runtime heap 1630 B (M 1024 = 1024 B, D 200 = 400 B, R 50 = 200 B, allocator "
            "headers 6 B) + stack reserve 256 B.");
  // substr counts bytes, and a Hangul syllable takes three in UTF-8, so both sides are cut at the
  // same byte rather than after 100 characters.
  EXPECT_EQ(sram_overflow_text(f, HeapReport{}, {}, 8192, 0).substr(0, 100),
            std::string("SRAM이 부족합니다: 필요 8886 B / 보드 SRAM 8192 B (694 B 초과). 설정 → "
                        "메모리 영역 설정에서 M·D·R 개수를")
                .substr(0, 100));
  // The breakdown takes its heap part from the report, so an empty report prints 0 B although
  // f.heap is 1630; the needed total still comes from f.
  EXPECT_NE(sram_overflow_text(f, HeapReport{}, {}, 8192, 0).find("내역: 정적 변수 7000 B + 런타임 힙 0 B + 스택 여유 256 B."),
            std::string::npos);
  // Without communication buffers the advice changes: it suggests shrinking large global arrays
  // instead of setting unused channels to None.
  EXPECT_NE(sram_overflow_text(f, heap, {}, 8192, 2)
                .find("(694 B 超過)。設定 → メモリ領域設定で M・D・R の個数を減らすか、コードの大きな"
                      "グローバル配列を減らしてください。このまま書き込むと"),
            std::string::npos);
  EXPECT_EQ(sram_summary_text(f, 8192, 2),
            "SRAM 予算: 静的 7000 B + ヒープ 1630 B + スタック余裕 256 B = 8886 B / ボード SRAM 8192 B");
}

TEST(SramBudget, ReadsHandMadeElf) {
  // Static bytes are 100 + 2000 + 5 + 1 = 2106: both .data sections count, .text does not. Channel
  // 1 sums its two buffers, 256 + 260 = 516, while the function symbol and the unrelated name are
  // left out.
  const std::string elf = make_elf(
      {{".data", 1, 100}, {".bss", 8, 2000}, {".noinit", 8, 5}, {".text", 1, 9999}, {".data", 1, 1}},
      {{"_ZL10_mb1_rxBuf", 256}, {"_mb1_txBuf", 260}, {"_cnet2_buf", 64},
       {"_mb3_fn", 99, 2 /* function */}, {"other", 7}});
  const auto figures = read_elf_budget(elf);
  ASSERT_TRUE(figures) << elf_error_text(figures.error());
  EXPECT_EQ(figures->static_bytes(), 2106u);
  EXPECT_EQ(collect_comm_buffer_sizes(figures->comm),
            (std::vector<CommBufferSize>{{1, BudgetProtocol::ModbusRtu, 516},
                                         {2, BudgetProtocol::LsCnet, 64}}));
}

// Each case changes one thing in a readable file, so the reported reason can only come from that
// change. Failures of the file header's identity give NotElf32LittleEndian; sizes, indexes and
// offsets that do not fit give Truncated.
TEST(SramBudget, MalformedElfReasons) {
  const std::string good = make_elf({{".data", 1, 4}}, {{"_mb1_a", 2}});
  std::string class2 = good;
  class2[4] = 2;
  std::string big_endian = good;
  big_endian[5] = 2;
  std::string small_entries = good;
  put16(small_entries, 46, 39);
  std::string names_index = good;
  // The file has five sections (null, .data and three tables), so index 200 lies far outside the
  // table.
  put16(names_index, 50, 200);
  std::string no_sections = good;
  put16(no_sections, 48, 0);
  std::string table_past_end = good;
  // Five headers of 40 bytes from this offset would wrap in 32-bit arithmetic to 184, inside the
  // 325-byte file, so the range check has to be made without wrapping.
  put32(table_past_end, 32, 0xfffffff0u);
  using E = ElfError;
  const struct {
    const char* what;
    std::string file;
    E error;
  } cases[] = {
      {"40 bytes", good.substr(0, 40), E::NotElf32LittleEndian},
      {"class 2", class2, E::NotElf32LittleEndian},
      {"big endian", big_endian, E::NotElf32LittleEndian},
      {"no magic", std::string(64, 'x'), E::NotElf32LittleEndian},
      {"entry size 39", small_entries, E::Truncated},
      {"name table index", names_index, E::Truncated},
      {"no sections", no_sections, E::Truncated},
      {"table past the end", table_past_end, E::Truncated},
      {"cut in the section table", good.substr(0, good.size() - 20), E::Truncated},
  };
  for (const auto& c : cases) {
    const auto result = read_elf_budget(c.file);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // Every prefix fails cleanly or reads; none reads out of bounds (ASan).
  for (std::size_t n = 0; n <= good.size(); ++n) (void)read_elf_budget(good.substr(0, n));
}

TEST(SramBudget, SymbolNames) {
  // The explicit length keeps the embedded NULs; without it the string would end after "ab".
  const std::string file("ab\0c\xff\0", 6);
  EXPECT_EQ(elf_symbol_name(file, 0), "ab");
  EXPECT_EQ(elf_symbol_name(file, 3), "");  // not UTF-8
  EXPECT_EQ(elf_symbol_name(file, 6), "");  // at the end: empty
  // With no NUL before the end, the name runs to the end of the file.
  EXPECT_EQ(elf_symbol_name("abc", 1), "bc");
  EXPECT_EQ(elf_symbol_name(file, 7).error(), ElfError::Truncated);
  // An offset that would become 0 if it were narrowed to 32 bits, and would then wrongly read
  // "ab".
  EXPECT_EQ(elf_symbol_name(file, 1ull << 40).error(), ElfError::Truncated);
}

class SramBudgetCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so different tests of this fixture do not share a
    // folder; leftovers of an earlier run are removed before use.
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("sram-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root_);
    // The folder name matters: the ELF is looked up as build/<folder name>.ino.elf, hence
    // blink.ino.elf below.
    sketch_ = root_ / "blink";
    std::filesystem::create_directories(sketch_ / "build");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write_elf(const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // check reads it; a second call replaces the contents.
    std::ofstream(sketch_ / "build" / "blink.ino.elf", std::ios::binary) << bytes;
  }
  std::filesystem::path root_, sketch_;
};

TEST_F(SramBudgetCheck, FitsOverflowsAndSkips) {
  write_elf(make_elf({{".data", 1, 1000}, {".bss", 8, 2000}}, {}));
  std::string log = "built\n";
  // The log is appended to, not replaced: the earlier "built" line stays and a blank line
  // separates the summary.
  EXPECT_EQ(check_build_sram_budget(8192, {}, sketch_, log, 1), std::nullopt);
  EXPECT_EQ(log, "built\n\nSRAM budget: static 3000 B + heap 0 B + stack reserve 256 B = 3256 B / "
                 "board SRAM 8192 B\n");

  log.clear();
  // One byte too few for 1000 + 2000 + 256 = 3256. The returned message is also logged after the
  // summary, as an error.
  const auto message = check_build_sram_budget(3255, {}, sketch_, log, 1);
  ASSERT_TRUE(message);
  EXPECT_EQ(log, "\nSRAM budget: static 3000 B + heap 0 B + stack reserve 256 B = 3256 B / board "
                 "SRAM 3255 B\n\nerror: " + *message + "\n");
  log.clear();
  EXPECT_EQ(check_build_sram_budget(3256, {}, sketch_, log, 1), std::nullopt);  // exactly fits

  // No ram_size: the file is read, nothing else happens.
  log.clear();
  EXPECT_EQ(check_build_sram_budget(std::nullopt, {}, sketch_, log, 1), std::nullopt);
  EXPECT_EQ(log, "");

  write_elf(std::string(40, '\0'));
  log.clear();
  // The path ends in a separator, yet the folder name must still be found. An unreadable ELF
  // yields a warning and no message, so it does not count as an overflow.
  EXPECT_EQ(check_build_sram_budget(8192, {}, sketch_ / "", log, 1), std::nullopt);
  EXPECT_EQ(log, "\nwarning: skipped the SRAM budget check (could not read the build output: " +
                     (sketch_ / "build" / "blink.ino.elf").string() +
                     ": not an ELF32 little-endian file)\n");

  // A missing ELF is reported even without ram_size.
  std::filesystem::remove(sketch_ / "build" / "blink.ino.elf");
  log.clear();
  EXPECT_EQ(check_build_sram_budget(std::nullopt, {}, sketch_, log, 0), std::nullopt);
  // rfind from position 0 tests for a prefix only, leaving the path and reason that follow
  // unchecked.
  EXPECT_EQ(log.rfind("\n경고: SRAM 예산 검사를 건너뜁니다(컴파일 산출물을 읽지 못함: ", 0), 0u) << log;

  log.clear();
  // The root has no folder name to derive a file name from, so the check returns without logging
  // anything.
  EXPECT_EQ(check_build_sram_budget(8192, {}, "/", log, 1), std::nullopt);
  EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace velkac

namespace velkac {
namespace {

// Output sections start in the first column; indented lines are input sections and the memory
// regions lack the leading dot. The first line of a name wins, so the closing .text of 0x999
// changes nothing.
TEST(LinkMap, ReadsTheOutputSectionsOnceAndIgnoresTheInputSections) {
  // The shape avr-ld writes, also for a link that failed; CRLF lines too.
  const std::string map =
      "Memory Configuration\n\n"
      "Name             Origin             Length             Attributes\n"
      "text             0x0000000000000000 0x0000000000040000 xr\n"
      "data             0x0000000000800200 0x0000000000002000 rw !x\n\n"
      "Linker script and memory map\n\n"
      ".text           0x0000000000000000    0x3e096\r\n"
      " *(.vectors)\n"
      " .vectors       0x0000000000000000       0xe4 /usr/lib/avr/lib/avr6/crtatmega2560.o\n"
      " .text          0x00000000000000e4      0x120 /tmp/main.ino.cpp.o\n"
      ".data           0x0000000000800200       0x13 load address 0x000000000003e096\n"
      ".bss            0x0000000000800212     0x2328\n"
      " .bss           0x0000000000800212       0x10 /tmp/x.o\n"
      ".noinit         0x000000000080253a        0x0\n"
      ".text           0x0000000000000000      0x999\n";
  const auto sizes = read_link_map_sizes(map);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->text, 0x3e096u);
  EXPECT_EQ(sizes->data, 0x13u);
  EXPECT_EQ(sizes->bss, 0x2328u);
  EXPECT_EQ(sizes->noinit, 0u);
  // .data counts twice: its initial values are stored in flash after .text, and its variables
  // occupy SRAM along with .bss and .noinit.
  EXPECT_EQ(sizes->program_bytes(), 0x3e096u + 0x13u);
  EXPECT_EQ(sizes->static_bytes(), 0x13u + 0x2328u);

  // No .text output section: not the map of a linked program.
  EXPECT_FALSE(read_link_map_sizes(".bss 0x800200 0x10\n"));
  EXPECT_FALSE(read_link_map_sizes(""));
  // Sizes beyond 32 bits saturate; words that are no numbers are skipped.
  const auto huge = read_link_map_sizes(".text 0x0 0x1ffffffffffffffff\n.data 0x800200 size\n");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->text, 4294967295u);
  // "size" is not a number, so .data keeps 0 while the map is still accepted for its .text.
  EXPECT_EQ(huge->data, 0u);
  EXPECT_EQ(huge->program_bytes(), 4294967295u);
}

// The map's name comes from the sketch folder like the ELF's, and a trailing slash is ignored.
TEST(LinkMap, BesideTheElf) {
  EXPECT_EQ(link_map_path("/tmp/s/Main/"), std::filesystem::path("/tmp/s/Main/build/Main.ino.map"));
  EXPECT_EQ(link_map_path("/"), std::nullopt);
}

// The excess is the program size minus the flash size, 253954 - 253952 = 2, and appears in all
// three languages.
TEST(FlashOverflow, MessageInThreeLanguages) {
  EXPECT_EQ(flash_overflow_text(253954, 253952, 0),
            "프로그램 메모리(플래시)가 부족합니다: 프로그램 253954 B / 보드 플래시 253952 B (2 B 초과). 래더의 렁을 "
            "줄이거나, 코드 탭의 큰 상수 배열·문자열·라이브러리를 줄이세요.");
  EXPECT_EQ(flash_overflow_text(253954, 253952, 1),
            "Not enough program memory (flash): the program takes 253954 B / board flash 253952 B (2 B over). Remove "
            "rungs from the ladders, or shrink large constant arrays, strings and libraries in the code tabs.");
  EXPECT_EQ(flash_overflow_text(253954, 253952, 2),
            "プログラムメモリ(フラッシュ)が不足しています: プログラム 253954 B / ボードフラッシュ 253952 B (2 B 超過)。"
            "ラダーのラングを減らすか、コードタブの大きな定数配列・文字列・ライブラリを減らしてください。");
}

}  // namespace
}  // namespace velkac
