// Intel HEX records written field by field, with a correct checksum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace velka::upload::testing {

// The checksum makes the record's bytes sum to 0 modulo 256. With type 1, offset 0 and no data the
// sum is 1, so 0xFF is appended and the line equals kEof. The length byte keeps only the low eight
// bits, so pass at most 255 data bytes.
inline std::string record(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                     static_cast<std::uint8_t>(offset), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  bytes.push_back(static_cast<std::uint8_t>(0x100 - sum));
  std::string line = ":";
  for (std::uint8_t b : bytes) line += fmt::format("{:02X}", b);
  return line;
}

inline std::string data_record(std::uint16_t offset, std::size_t count, std::uint8_t first = 0) {
  std::vector<std::uint8_t> data(count);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(first + i);
  return record(0x00, offset, data);
}

// Sets the upper 16 address bits for later data records: linear(0xFFFF) puts offset 0xFFFF at
// 0xFFFFFFFF.
inline std::string linear(std::uint16_t upper) {
  return record(0x04, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}
// The value counts 16-byte paragraphs, so 0x1000 moves the base to 0x10000.
inline std::string segment(std::uint16_t value) {
  return record(0x02, 0, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

inline const std::string kEof = ":00000001FF";

}  // namespace velka::upload::testing
