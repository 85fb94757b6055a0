// Intel HEX reading: the compiled program's text becomes runs of
// consecutive bytes with absolute addresses, or an error naming the line
// and the reason. Pure: no input or output, no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velka::upload {

struct HexSegment {
  std::uint32_t start = 0;
  std::vector<std::uint8_t> data;  // never empty; start + size never past 2^32
  bool operator==(const HexSegment&) const = default;
};

namespace hex_reason {
struct MissingColon { bool operator==(const MissingColon&) const = default; };
struct OddLength { bool operator==(const OddLength&) const = default; };
struct BadDigit { bool operator==(const BadDigit&) const = default; };
struct TooShort { bool operator==(const TooShort&) const = default; };
struct LengthMismatch {
  std::uint8_t declared = 0;
  std::size_t actual = 0;
  bool operator==(const LengthMismatch&) const = default;
};
struct Checksum {
  std::uint8_t expected = 0;
  std::uint8_t actual = 0;
  bool operator==(const Checksum&) const = default;
};
struct BadRecordLength {
  std::uint8_t record_type = 0;
  std::uint8_t len = 0;
  bool operator==(const BadRecordLength&) const = default;
};
struct UnknownRecordType {
  std::uint8_t type = 0;
  bool operator==(const UnknownRecordType&) const = default;
};
struct AddressOverflow { bool operator==(const AddressOverflow&) const = default; };
}  // namespace hex_reason

using HexLineReason =
    std::variant<hex_reason::MissingColon, hex_reason::OddLength, hex_reason::BadDigit, hex_reason::TooShort,
                 hex_reason::LengthMismatch, hex_reason::Checksum, hex_reason::BadRecordLength,
                 hex_reason::UnknownRecordType, hex_reason::AddressOverflow>;

namespace hex_error {
struct BadLine {
  std::size_t line = 0;  // 1-based
  HexLineReason reason;
  bool operator==(const BadLine&) const = default;
};
struct MissingEof { bool operator==(const MissingEof&) const = default; };
struct DataAfterEof {
  std::size_t line = 0;
  bool operator==(const DataAfterEof&) const = default;
};
}  // namespace hex_error

using HexError = std::variant<hex_error::BadLine, hex_error::MissingEof, hex_error::DataAfterEof>;

// The segments in the order they were made (not sorted; they may overlap).
std::expected<std::vector<HexSegment>, HexError> parse_intel_hex(std::string_view text);

// Korean message texts.
std::string hex_reason_text(const HexLineReason& reason);
std::string hex_error_text(const HexError& error);

// Language-neutral forms: "Checksum { expected: 16, actual: 32 }".
std::string hex_reason_debug(const HexLineReason& reason);
std::string hex_error_debug(const HexError& error);

}  // namespace velka::upload
