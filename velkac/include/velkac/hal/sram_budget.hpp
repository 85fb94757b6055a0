// SRAM budget of a built sketch: the static data of the compiled program,
// the heap the generated runtime allocates and a stack reserve, held
// against the processor's SRAM.
//
// The ELF reader is our own and bounded: every field it reads is checked
// against the file size first, offsets are 64-bit, and a malformed file
// gives one of two reasons instead of reading past the end.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <support/message_variant.hpp>

namespace velkac {

// What the compiler entry reports about the runtime's heap: whether M, D
// and R are allocated at start, and how many of each. The generated runtime
// keeps them in static storage, so the entry reports no allocation and the
// areas count among the program's static data.
struct HeapReport {
  bool allocates = false;
  std::uint32_t m_count = 0;
  std::uint32_t d_count = 0;
  std::uint32_t r_count = 0;
};

// Protocols whose slave buffers are counted per serial channel; the order
// is the order of the communication list within one channel.
enum class BudgetProtocol : std::uint8_t { ModbusRtu, LsCnet };

// "Modbus RTU", "LS Cnet".
std::string_view budget_protocol_name(BudgetProtocol protocol);

using CommBufferKey = std::pair<std::uint8_t, BudgetProtocol>;  // channel, protocol

struct CommBufferSize {
  std::uint8_t channel = 0;
  BudgetProtocol protocol = BudgetProtocol::ModbusRtu;
  std::uint32_t bytes = 0;
  friend bool operator==(const CommBufferSize&, const CommBufferSize&) = default;
};

enum class ElfError : std::uint8_t { NotElf32LittleEndian, Truncated };

// "not an ELF32 little-endian file", "truncated ELF".
std::string_view elf_error_text(ElfError error);

// What the budget takes from an ELF file.
struct ElfBudgetFigures {
  std::uint32_t data = 0;    // sizes of the sections named .data, .bss, .noinit
  std::uint32_t bss = 0;     // (each sum saturating)
  std::uint32_t noinit = 0;
  std::map<CommBufferKey, std::uint32_t> comm;  // data objects of slave buffers
  std::uint32_t static_bytes() const;           // data + bss + noinit, saturating
};

// Reads the section table and the symbol tables of a 32-bit little-endian
// ELF file held in memory.
std::expected<ElfBudgetFigures, ElfError> read_elf_budget(std::string_view file);

// The bytes from `offset` up to the first NUL or the end of the file; an
// offset past the end is Truncated; a name that is not UTF-8 is empty.
std::expected<std::string, ElfError> elf_symbol_name(std::string_view file, std::uint64_t offset);

// The channel and protocol of a slave buffer name: "_mb" or "_cnet", a
// channel number 0..255 and "_", after unwrapping a `_ZL<len>` local name.
std::optional<CommBufferKey> classify_budget_symbol(std::string_view name);

// The communication list in key order (channel, then Modbus RTU first).
std::vector<CommBufferSize> collect_comm_buffer_sizes(
    const std::map<CommBufferKey, std::uint32_t>& sizes);

// The sums of the budget, each saturating at 4294967295.
struct SramFigures {
  std::uint32_t static_bytes = 0;
  std::uint32_t m_bytes = 0;
  std::uint32_t d_bytes = 0;
  std::uint32_t r_bytes = 0;
  std::uint32_t headers = 0;
  std::uint32_t heap = 0;
  std::uint32_t stack = 0;
  std::uint32_t total = 0;
};

inline constexpr std::uint32_t kSramStackReserve = 256;

SramFigures compute_sram_figures(std::uint32_t static_bytes, const HeapReport& heap);

// The summary line (without line feeds) in the language. The texts below
// also take a message index: 0 Korean, 1 English, other Japanese.
std::string sram_summary_text(const SramFigures& figures, std::uint32_t sram, support::Language language);
inline std::string sram_summary_text(const SramFigures& figures, std::uint32_t sram, int language) {
  return sram_summary_text(figures, sram, support::message_language(language));
}

// The overflow message for figures whose total exceeds `sram`.
std::string sram_overflow_text(const SramFigures& figures, const HeapReport& heap,
                               const std::vector<CommBufferSize>& comm, std::uint32_t sram,
                               support::Language language);
inline std::string sram_overflow_text(const SramFigures& figures, const HeapReport& heap,
                                      const std::vector<CommBufferSize>& comm, std::uint32_t sram, int language) {
  return sram_overflow_text(figures, heap, comm, sram, support::message_language(language));
}

// The skipped-check warning with its reason.
std::string sram_skipped_text(std::string_view reason, support::Language language);
inline std::string sram_skipped_text(std::string_view reason, int language) {
  return sram_skipped_text(reason, support::message_language(language));
}

// The build output the check reads: <sketch>/build/<sketch name>.ino.elf,
// or nothing when the folder has no last component.
std::optional<std::filesystem::path> sram_budget_elf_path(const std::filesystem::path& sketch_dir);

// The sizes of the output sections that a linker map (ld -Map) lists. The
// linker writes its map also when the program does not fit the board, so
// these are the figures of a failed link too.
struct LinkMapSizes {
  std::uint32_t text = 0;
  std::uint32_t data = 0;
  std::uint32_t bss = 0;
  std::uint32_t noinit = 0;
  std::uint32_t program_bytes() const;  // text + data (the data's initial values live in flash), saturating
  std::uint32_t static_bytes() const;   // data + bss + noinit, saturating
};

// The output sections .text, .data, .bss and .noinit of a map; nothing when
// the map lists no .text section (not a map of a linked program).
std::optional<LinkMapSizes> read_link_map_sizes(std::string_view map);

// The map the build writes beside the ELF: <sketch>/build/<sketch name>.ino.map.
std::optional<std::filesystem::path> link_map_path(const std::filesystem::path& sketch_dir);

// The message for a program larger than the flash it may take.
std::string flash_overflow_text(std::uint32_t program, std::uint32_t flash, support::Language language);
inline std::string flash_overflow_text(std::uint32_t program, std::uint32_t flash, int language) {
  return flash_overflow_text(program, flash, support::message_language(language));
}

// Reads the ELF of the built sketch and appends the summary (and, when the
// program does not fit, the error line) to `log`; returns the overflow
// message. An unreadable or malformed ELF appends the skipped warning and
// returns nothing; without `sram_size` nothing is compared.
std::optional<std::string> check_build_sram_budget(std::optional<std::uint32_t> sram_size,
                                                   const HeapReport& heap,
                                                   const std::filesystem::path& sketch_dir,
                                                   std::string& log, support::Language language);
inline std::optional<std::string> check_build_sram_budget(std::optional<std::uint32_t> sram_size,
                                                          const HeapReport& heap,
                                                          const std::filesystem::path& sketch_dir, std::string& log,
                                                          int language) {
  return check_build_sram_budget(sram_size, heap, sketch_dir, log, support::message_language(language));
}

}  // namespace velkac
