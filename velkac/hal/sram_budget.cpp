// The SRAM budget check: a bounded ELF reader for the program's static
// data, the runtime heap and stack reserve, and the budget messages.
#include "velkac/hal/sram_budget.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/message_variant.hpp>
#include <support/text.hpp>

namespace velkac {

namespace {

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Sums stop at the 32-bit maximum and do not wrap, so an absurdly large figure still compares as
// over budget: 4294967295 + 1 stays 4294967295.
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return sum > kMax32 ? kMax32 : static_cast<std::uint32_t>(sum);
}

// The product of two 32-bit numbers fits 64 bits, so the comparison sees the true value before it
// is cut.
std::uint32_t sat_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = std::uint64_t{a} * b;
  return product > kMax32 ? kMax32 : static_cast<std::uint32_t>(product);
}

// Little-endian readers over the whole file; the caller has checked that
// [offset, offset + width) lies inside it.
std::uint16_t u16_at(std::string_view file, std::uint64_t offset) {
  // Unsigned bytes matter here: a plain char may be signed, and 0x80 or above would then spread
  // its sign into the higher bits.
  const auto* p = reinterpret_cast<const unsigned char*>(file.data()) + offset;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32_at(std::string_view file, std::uint64_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(file.data()) + offset;
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// Written as a subtraction so that offset + width is never formed and cannot wrap. The first test
// must come first, as it keeps the subtraction from going below zero.
bool fits(std::string_view file, std::uint64_t offset, std::uint64_t width) {
  return offset <= file.size() && width <= file.size() - offset;
}

// The fields taken from a section table entry. Their order matters, because read_elf_budget fills
// them by position.
struct SectionHeader {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t link = 0;
};

// ELF32 sizes in bytes: the file header, one section table entry and one symbol table entry.
constexpr std::uint64_t kElfHeaderSize = 52;
constexpr std::uint64_t kSectionHeaderMin = 40;
constexpr std::uint64_t kSectionHeaderRead = 28;  // up to and including `link`
constexpr std::uint64_t kSymbolSize = 16;
// The section type of a symbol table; the next constant is the symbol type of a data object, that
// is, a variable.
constexpr std::uint32_t kSymbolTable = 2;
constexpr unsigned kDataObject = 1;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string_view budget_protocol_name(BudgetProtocol protocol) {
  return protocol == BudgetProtocol::ModbusRtu ? "Modbus RTU" : "LS Cnet";
}

std::string_view elf_error_text(ElfError error) {
  return error == ElfError::NotElf32LittleEndian ? "not an ELF32 little-endian file"
                                                 : "truncated ELF";
}

// The sections that occupy SRAM before any heap or stack is used.
std::uint32_t ElfBudgetFigures::static_bytes() const { return sat_add(sat_add(data, bss), noinit); }

// A name runs to its NUL, or to the end of the file if there is none. An offset equal to the file
// size gives an empty name; only one beyond it is an error. Invalid UTF-8 also becomes an empty
// name, which matches no section or buffer, so one odd symbol does not stop the whole read.
std::expected<std::string, ElfError> elf_symbol_name(std::string_view file, std::uint64_t offset) {
  if (offset > file.size()) return std::unexpected(ElfError::Truncated);
  const std::string_view rest = file.substr(static_cast<std::size_t>(offset));
  const void* nul = std::memchr(rest.data(), 0, rest.size());
  const std::string_view name =
      nul == nullptr ? rest : rest.substr(0, static_cast<const char*>(nul) - rest.data());
  if (!support::is_valid_utf8(name)) return std::string();
  return std::string(name);
}

// Finds the channel and protocol of a communication buffer from its symbol name, either plain or
// in the C++ mangled form for a file-local variable. "_ZL8_mb1_buf" and "_mb1_buf" both give
// channel 1 and Modbus RTU, and "_cnet12_x" gives channel 12 and LS Cnet.
std::optional<CommBufferKey> classify_budget_symbol(std::string_view name) {
  if (name.size() < 3) return std::nullopt;
  std::string_view rest = name;
  if (starts_with(name, "_ZL")) {
    std::size_t digits = 3;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    // At least one length digit is needed to unwrap the name. If the length is missing or wrong,
    // rest keeps its "_ZL" start and matches neither prefix below, so the symbol is refused.
    if (digits > 3) {
      const std::string_view tail = name.substr(digits);
      // The length must equal the bytes that follow; compare without
      // building a number that could overflow.
      const std::string count = fmt::format("{}", tail.size());
      std::string_view written = name.substr(3, digits - 3);
      while (written.size() > 1 && written.front() == '0') written.remove_prefix(1);
      if (written == count) rest = tail;
    }
  }
  BudgetProtocol protocol;
  if (rest.size() >= 5 && starts_with(rest, "_cnet")) {
    protocol = BudgetProtocol::LsCnet;
    rest.remove_prefix(5);
  } else if (rest.size() >= 3 && starts_with(rest, "_mb")) {
    protocol = BudgetProtocol::ModbusRtu;
    rest.remove_prefix(3);
  } else {
    return std::nullopt;
  }
  const std::size_t underscore = rest.find('_');
  // The channel number must have digits and end at an underscore: "_mb_x" and "_mb1" are both
  // refused.
  if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
  std::uint32_t channel = 0;
  for (char c : rest.substr(0, underscore)) {
    if (c < '0' || c > '9') return std::nullopt;
    channel = channel * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so channel never exceeds 2559 and cannot overflow however long the
    // digits run. It also makes the cast to 8 bits below exact.
    if (channel > 255) return std::nullopt;
  }
  return CommBufferKey{static_cast<std::uint8_t>(channel), protocol};
}

std::vector<CommBufferSize> collect_comm_buffer_sizes(
    const std::map<CommBufferKey, std::uint32_t>& sizes) {
  std::vector<CommBufferSize> out;
  out.reserve(sizes.size());
  // The map is ordered by key, so the list is sorted by channel and then by protocol.
  for (const auto& [key, bytes] : sizes) out.push_back({key.first, key.second, bytes});
  return out;
}

// Works in two passes over the section table: the first sums the static sections by name, the
// second walks the symbol tables for communication buffers. Every offset from the file is checked
// before it is read, and the first one outside the file ends the read with Truncated.
std::expected<ElfBudgetFigures, ElfError> read_elf_budget(std::string_view file) {
  // The size test comes first, so the fixed header reads below stay inside the file. Byte 4 is 1
  // for 32-bit files and byte 5 is 1 for little-endian ones. The literal is split because the E
  // would otherwise be taken as part of the hex escape.
  if (file.size() < kElfHeaderSize || file.substr(0, 4) != "\x7f" "ELF" || file[4] != 1 ||
      file[5] != 1) {
    return std::unexpected(ElfError::NotElf32LittleEndian);
  }
  // From the ELF header: where the section table starts, the size of an entry, the number of
  // entries and the index of the section holding the section names.
  const std::uint64_t table = u32_at(file, 32);
  const std::uint64_t entry_size = u16_at(file, 46);
  const std::uint64_t count = u16_at(file, 48);
  const std::uint64_t names_index = u16_at(file, 50);
  // Larger entries are accepted, as the loop steps by the size the file states and reads only the
  // leading fields.
  if (entry_size < kSectionHeaderMin) return std::unexpected(ElfError::Truncated);

  std::vector<SectionHeader> sections;
  // The count is a 16-bit field, so this reserves at most 65535 entries.
  sections.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = table + i * entry_size;  // < 2^32 + 2^32: no overflow
    if (!fits(file, at, kSectionHeaderRead)) return std::unexpected(ElfError::Truncated);
    sections.push_back({u32_at(file, at), u32_at(file, at + 4), u32_at(file, at + 16),
                        u32_at(file, at + 20), u32_at(file, at + 24)});
  }
  // A file with no sections fails here as well, since no index is below zero.
  if (names_index >= count) return std::unexpected(ElfError::Truncated);

  ElfBudgetFigures figures;
  const std::uint64_t names_base = sections[static_cast<std::size_t>(names_index)].offset;
  for (const SectionHeader& section : sections) {
    const auto name = elf_symbol_name(file, names_base + section.name);
    if (!name) return std::unexpected(name.error());
    // Sections with the same name add up, so a repeated one is not lost.
    if (*name == ".data") figures.data = sat_add(figures.data, section.size);
    if (*name == ".bss") figures.bss = sat_add(figures.bss, section.size);
    if (*name == ".noinit") figures.noinit = sat_add(figures.noinit, section.size);
  }

  for (const SectionHeader& section : sections) {
    if (section.type != kSymbolTable) continue;
    if (section.link >= sections.size()) return std::unexpected(ElfError::Truncated);
    // The link field of a symbol table is the index of the section with its strings, which is not
    // the section name table used above.
    const std::uint64_t strings = sections[section.link].offset;
    // A remainder shorter than one symbol at the end is ignored.
    const std::uint64_t symbols = section.size / kSymbolSize;
    for (std::uint64_t j = 0; j < symbols; ++j) {
      const std::uint64_t at = std::uint64_t{section.offset} + j * kSymbolSize;
      // The info byte is the last field read; the name and size before it
      // lie inside the file too.
      if (!fits(file, at + 12, 1)) return std::unexpected(ElfError::Truncated);
      const auto info = static_cast<unsigned char>(file[static_cast<std::size_t>(at + 12)]);
      // The low four bits of the info byte hold the symbol type. Functions, sections and the like
      // are passed over before their names are looked up.
      if ((info & 0x0f) != kDataObject) continue;
      const auto name = elf_symbol_name(file, strings + u32_at(file, at));
      if (!name) return std::unexpected(name.error());
      if (const auto key = classify_budget_symbol(*name)) {
        // A new key starts at zero, so several buffers of one channel and protocol add up to one
        // figure.
        std::uint32_t& bytes = figures.comm[*key];
        bytes = sat_add(bytes, u32_at(file, at + 8));
      }
    }
  }
  return figures;
}

// Adds up what the board needs at run time: static data, heap and stack reserve. Without
// allocation the heap fields keep their defaults, but the stack reserve is still added.
SramFigures compute_sram_figures(std::uint32_t static_bytes, const HeapReport& heap) {
  SramFigures f;
  f.static_bytes = static_bytes;
  if (heap.allocates) {
    f.m_bytes = heap.m_count;
    // An M element takes one byte, a D two and an R four.
    f.d_bytes = sat_mul(heap.d_count, 2);
    f.r_bytes = sat_mul(heap.r_count, 4);
    // Each allocation takes at least 2 bytes and carries a 2-byte header.
    f.headers = 6;
    // Three 2-byte headers make the 6, and a block below 2 bytes is charged the difference. With M
    // 1, D 0 and R 10 the blocks are 1, 0 and 40 bytes, so headers becomes 6 + 1 + 2 = 9 and the
    // heap 50.
    for (std::uint32_t bytes : {f.m_bytes, f.d_bytes, f.r_bytes}) {
      if (bytes < 2) f.headers += 2 - bytes;
    }
    f.heap = sat_add(sat_add(sat_add(f.m_bytes, f.d_bytes), f.r_bytes), f.headers);
  }
  f.stack = kSramStackReserve;
  f.total = sat_add(sat_add(f.static_bytes, f.heap), f.stack);
  return f;
}

std::string sram_summary_text(const SramFigures& f, std::uint32_t sram, support::Language language) {
  static constexpr const char* kForms[] = {
      "SRAM 예산: 정적 {} B + 힙 {} B + 스택 여유 {} B = {} B / 보드 SRAM {} B",
      "SRAM budget: static {} B + heap {} B + stack reserve {} B = {} B / board SRAM {} B",
      "SRAM 予算: 静的 {} B + ヒープ {} B + スタック余裕 {} B = {} B / ボード SRAM {} B",
  };
  // The forms are only read at run time, so the compiler does not check them: each translation
  // needs the same placeholders in the same order as these arguments.
  return fmt::format(fmt::runtime(support::pick(kForms, language)), f.static_bytes, f.heap,
                     f.stack, f.total, sram);
}

// Call this only when the total exceeds the SRAM size, because the excess is an unsigned
// difference and would wrap otherwise. The text is put together from parts built first: the static
// figure, the heap figure and a hint.
std::string sram_overflow_text(const SramFigures& f, const HeapReport& heap,
                               const std::vector<CommBufferSize>& comm, std::uint32_t sram,
                               support::Language language) {
  const bool channels = !comm.empty();

  std::string list;
  // Gives text such as "serial1 Modbus RTU 64 B, serial2 LS Cnet 128 B".
  for (const CommBufferSize& entry : comm) {
    if (!list.empty()) list += ", ";
    list += fmt::format("serial{} {} {} B", entry.channel, budget_protocol_name(entry.protocol),
                        entry.bytes);
  }

  static constexpr const char* kStatic[] = {"정적 변수 {} B", "static variables {} B",
                                            "静的変数 {} B"};
  static constexpr const char* kStaticChannels[] = {
      "정적 변수 {} B(그중 통신 채널 {})", "static variables {} B (of which communication {})",
      "静的変数 {} B(うち通信チャネル {})"};
  // The channel bytes are shown as a share of the static bytes, not as a further amount to add.
  const std::string static_part =
      channels ? fmt::format(fmt::runtime(support::pick(kStaticChannels, language)), f.static_bytes, list)
               : fmt::format(fmt::runtime(support::pick(kStatic, language)), f.static_bytes);

  static constexpr const char* kHeapClear[] = {"런타임 힙 0 B", "runtime heap 0 B",
                                               "ランタイムヒープ 0 B"};
  static constexpr const char* kHeap[] = {
      "런타임 힙 {} B(M {}개 {} B, D {}개 {} B, R {}개 {} B, 할당 헤더 {} B)",
      "runtime heap {} B (M {} = {} B, D {} = {} B, R {} = {} B, allocator headers {} B)",
      "ランタイムヒープ {} B(M {}個 {} B、D {}個 {} B、R {}個 {} B、割り当てヘッダ {} B)"};
  const std::string heap_part =
      heap.allocates ? fmt::format(fmt::runtime(support::pick(kHeap, language)), f.heap, heap.m_count, f.m_bytes,
                                   heap.d_count, f.d_bytes, heap.r_count, f.r_bytes, f.headers)
                     : std::string(support::pick(kHeapClear, language));

  static constexpr const char* kHint[] = {
      "설정 → 메모리 영역 설정에서 M·D·R 개수를 줄이거나, 코드의 큰 전역 배열을 줄이세요.",
      "Reduce the M/D/R counts in Settings → Memory Area Settings, or shrink large global "
      "arrays in your code.",
      "設定 → メモリ領域設定で M・D・R の個数を減らすか、コードの大きなグローバル配列を減らしてく"
      "ださい。"};
  static constexpr const char* kHintChannels[] = {
      "설정 → 메모리 영역 설정에서 M·D·R 개수를 줄이거나, 실행 → 통신에서 쓰지 않는 채널의 "
      "프로토콜을 없음으로 바꾸세요.",
      "Reduce the M/D/R counts in Settings → Memory Area Settings, or set unused channels to "
      "None in Run → Communication.",
      "設定 → メモリ領域設定で M・D・R の個数を減らすか、実行 → 通信で使わないチャネルのプロトコ"
      "ルをなしにしてください。"};
  // With communication buffers present, the hint suggests switching off unused channels; without
  // them it points to large global arrays.
  const char* hint = channels ? support::pick(kHintChannels, language) : support::pick(kHint, language);

  static constexpr const char* kMessage[] = {
      "SRAM이 부족합니다: 필요 {} B / 보드 SRAM {} B ({} B 초과). {} 이대로 올리면 보드가 부팅 "
      "직후 멈출 수 있습니다. 내역: {} + {} + 스택 여유 {} B.",
      "Not enough SRAM: needs {} B / board SRAM {} B ({} B over). {} Uploaded as is, the board "
      "may hang right after boot. Breakdown: {} + {} + stack reserve {} B.",
      "SRAM が不足しています: 必要 {} B / ボード SRAM {} B ({} B 超過)。{}このまま書き込むとボー"
      "ドが起動直後に停止する可能性があります。内訳: {} + {} + スタック余裕 {} B。"};
  return fmt::format(fmt::runtime(support::pick(kMessage, language)), f.total, sram, f.total - sram, hint,
                     static_part, heap_part, f.stack);
}

std::string sram_skipped_text(std::string_view reason, support::Language language) {
  static constexpr const char* kForms[] = {
      "경고: SRAM 예산 검사를 건너뜁니다(컴파일 산출물을 읽지 못함: {})",
      "warning: skipped the SRAM budget check (could not read the build output: {})",
      "警告: SRAM 予算チェックをスキップします(ビルド成果物を読めません: {})"};
  return fmt::format(fmt::runtime(support::pick(kForms, language)), reason);
}

namespace {

// <sketch>/build/<sketch name>.ino<extension>: the last component, ignoring
// trailing separators; none for a root or a path ending in "." or "..".
std::optional<std::filesystem::path> build_product_path(const std::filesystem::path& sketch_dir,
                                                        std::string_view extension) {
  std::filesystem::path dir = sketch_dir;
  // Strips trailing separators, so "work/blink//" gives the name "blink" and the path
  // work/blink/build/blink.ino.elf. The relative-path test ends the loop at a root, whose parent
  // is itself.
  while (!dir.empty() && !dir.has_filename() && dir.has_relative_path()) {
    dir = dir.parent_path();
  }
  const std::filesystem::path name = dir.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return dir / "build" / (name.string() + ".ino" + std::string(extension));
}

// A hexadecimal number with its 0x prefix, at most 32 bits.
std::optional<std::uint32_t> map_hex(std::string_view word) {
  // At least one digit must follow the prefix.
  if (word.size() < 3 || word.substr(0, 2) != "0x") return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word.substr(2)) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Holding the value at one past the 32-bit maximum keeps the next step within 64 bits, however
    // many digits follow. Such a number is returned as the maximum and not refused, while leading
    // zeros do no harm.
    value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(digit), std::uint64_t{kMax32} + 1);
  }
  return value > kMax32 ? kMax32 : static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::filesystem::path> sram_budget_elf_path(const std::filesystem::path& sketch_dir) {
  return build_product_path(sketch_dir, ".elf");
}

std::optional<std::filesystem::path> link_map_path(const std::filesystem::path& sketch_dir) {
  return build_product_path(sketch_dir, ".map");
}

// Data counts here and in the static sum, because initialised variables need flash for their
// starting values and SRAM while running.
std::uint32_t LinkMapSizes::program_bytes() const { return sat_add(text, data); }
std::uint32_t LinkMapSizes::static_bytes() const { return sat_add(sat_add(data, bss), noinit); }

std::optional<LinkMapSizes> read_link_map_sizes(std::string_view map) {
  // An output section stands at the start of its line: its name, its
  // address and its size (".bss   0x0000000000800212   0xa6"); the input
  // sections under it are indented. Each counts once, at its first line.
  LinkMapSizes sizes;
  // Separate flags are needed because zero is a valid size: a first line of 0x0 must still block a
  // later one.
  bool text = false, data = false, bss = false, noinit = false;
  while (!map.empty()) {
    const std::size_t end = map.find('\n');
    // On a last line without a newline, end is npos and substr takes the rest; the next statement
    // then empties map and ends the loop.
    std::string_view line = map.substr(0, end);
    map = end == std::string_view::npos ? std::string_view() : map.substr(end + 1);
    if (line.empty() || line.front() != '.') continue;
    std::vector<std::string_view> words;
    while (!line.empty() && words.size() < 3) {
      const std::size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      // With no blank after the word the search gives npos, and min turns that into the end of the
      // line.
      const std::size_t stop = std::min(line.find_first_of(" \t\r"), line.size());
      words.push_back(line.substr(0, stop));
      line.remove_prefix(stop);
    }
    // Drops lines that start with a dot but do not carry a name, an address and a size.
    if (words.size() < 3 || !map_hex(words[1])) continue;
    const auto size = map_hex(words[2]);
    if (!size) continue;
    const auto take = [&](std::string_view name, bool& seen, std::uint32_t& into) {
      if (words[0] != name || seen) return;
      seen = true;
      into = *size;
    };
    take(".text", text, sizes.text);
    take(".data", data, sizes.data);
    take(".bss", bss, sizes.bss);
    take(".noinit", noinit, sizes.noinit);
  }
  // A map without a .text line counts as unreadable. The other sections may be absent and then
  // keep their default sizes.
  if (!text) return std::nullopt;
  return sizes;
}

std::string flash_overflow_text(std::uint32_t program, std::uint32_t flash, support::Language language) {
  static constexpr const char* kForms[] = {
      "프로그램 메모리(플래시)가 부족합니다: 프로그램 {} B / 보드 플래시 {} B ({} B 초과). 래더의 렁을 "
      "줄이거나, 코드 탭의 큰 상수 배열·문자열·라이브러리를 줄이세요.",
      "Not enough program memory (flash): the program takes {} B / board flash {} B ({} B over). Remove "
      "rungs from the ladders, or shrink large constant arrays, strings and libraries in the code tabs.",
      "プログラムメモリ(フラッシュ)が不足しています: プログラム {} B / ボードフラッシュ {} B ({} B 超過)。"
      "ラダーのラングを減らすか、コードタブの大きな定数配列・文字列・ライブラリを減らしてください。"};
  // Guarded so that a program that fits prints 0 over and not a wrapped number.
  return fmt::format(fmt::runtime(support::pick(kForms, language)), program, flash,
                     program > flash ? program - flash : 0);
}

// Returns the error message only when the program does not fit. An empty result covers both a
// program that fits and a check that could not be made, and the log tells these apart where
// something was written.
std::optional<std::string> check_build_sram_budget(std::optional<std::uint32_t> sram_size,
                                                   const HeapReport& heap,
                                                   const std::filesystem::path& sketch_dir,
                                                   std::string& log, support::Language language) {
  const auto elf_path = sram_budget_elf_path(sketch_dir);
  // No usable sketch name means no file to look for, and this case leaves nothing in the log.
  if (!elf_path) return std::nullopt;
  const auto skipped = [&](std::string_view why) {
    log += '\n';
    log += sram_skipped_text(fmt::format("{}: {}", elf_path->string(), why), language);
    log += '\n';
  };
  const auto bytes = support::read_file(*elf_path);
  // Comes before the test of the SRAM size, so an unreadable file is logged even for a board whose
  // size is not known.
  if (!bytes) {
    skipped(bytes.error().message());
    return std::nullopt;
  }
  if (!sram_size) return std::nullopt;
  const auto elf = read_elf_budget(*bytes);
  if (!elf) {
    skipped(elf_error_text(elf.error()));
    return std::nullopt;
  }
  const SramFigures figures = compute_sram_figures(elf->static_bytes(), heap);
  log += '\n';
  // Written whether or not the budget holds, so the log shows the figures for a good build too.
  log += sram_summary_text(figures, *sram_size, language);
  log += '\n';
  // Using exactly all of the SRAM still passes. This return also ensures the total is above the
  // size, as sram_overflow_text requires.
  if (figures.total <= *sram_size) return std::nullopt;
  std::string message = sram_overflow_text(figures, heap, collect_comm_buffer_sizes(elf->comm),
                                           *sram_size, language);
  // The same message goes to the log and back to the caller.
  log += "\nerror: ";
  log += message;
  log += '\n';
  return message;
}

}  // namespace velkac
