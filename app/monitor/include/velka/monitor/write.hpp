// Memory writes to the board: from an address text and a value text to the
// records the board stores and the 12-byte frames that carry them.
//
// Frame: AA 55, version 1, kind 1, area, index (16-bit little-endian),
// value (32-bit little-endian), CRC-8 of bytes 2 to 10.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/hal/device_address.hpp>
#include <velkac/project/pin.hpp>

namespace velka::monitor {

// Area codes of the write frame (not the area order of addresses).
enum class WriteArea : std::uint8_t { M = 0, D = 1, C = 2, T = 3, R = 4, P = 5 };

struct MemoryWriteRecord {
  std::uint32_t value = 0;  // bit 0/1, word in the low half, or float bits
  std::uint16_t index = 0;  // capped at 65535
  WriteArea area = WriteArea::M;
  friend bool operator==(const MemoryWriteRecord&, const MemoryWriteRecord&) = default;
};

// What a write is checked against: the board's pins after the project's
// overrides and the option-module pins, and the six memory sizes.
struct WriteBoardContext {
  std::vector<velkac::Pin> pins;
  std::uint32_t p = 0, m = 0, d = 0, c = 0, t = 0, r = 0;
};

struct PreparedWrite {
  std::vector<MemoryWriteRecord> records;
  std::vector<std::uint8_t> frames;  // 12 bytes per record, in record order
};

// Language index: 0 Korean, 1 English, 2 Japanese. The answer is the records
// and frames, or the one refusal text.
std::expected<PreparedWrite, std::string> prepare_memory_write(std::string_view address, std::string_view value,
                                                               const WriteBoardContext& board, int language);

// The records of a parsed address and its 32-bit value; refuses a bit of a
// D or C word.
std::expected<std::vector<MemoryWriteRecord>, std::string> build_write_records(const velkac::DeviceAddress& address,
                                                                               std::uint32_t value);

// Low 16 bits to word 2n, high 16 bits to word 2n + 1.
std::array<MemoryWriteRecord, 2> split_dword_write(WriteArea area, std::uint32_t n, std::uint32_t value);

std::array<std::uint8_t, 12> encode_write_frame(const MemoryWriteRecord& record);

// 'M', 'D', 'C', 'T', 'R', 'P'.
char write_area_letter(WriteArea area);

}  // namespace velka::monitor
