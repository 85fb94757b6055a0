// The Intel HEX reader: records checked line by line into runs of bytes
// with absolute addresses, and the texts of its errors.
#include <velka/upload/hex.hpp>

#include <optional>

#include <fmt/format.h>

#include <support/text.hpp>

namespace velka::upload {

namespace {

// Turns Intel HEX text into runs of contiguous bytes, stopping at the first line that breaks a
// rule. parse_intel_hex splits the text and hands each non-blank line to read_record, which checks
// it and then updates the shared ReadState: running base, end flag and segments. Segments come out
// in file order, neither sorted nor checked for overlap; build_flash_image does both. The text
// functions word an error in Korean and the debug ones spell its name and fields, so a new error
// alternative needs a lambda in both.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// What one record leaves for the next: base applies to every data record until a type 02 or 04
// record replaces it. One state serves one parse_intel_hex call.
struct ReadState {
  std::uint32_t base = 0;
  bool eof = false;
  std::vector<HexSegment> segments;
  std::vector<std::uint8_t> record;  // reused for every line
};

// One non-blank, trimmed line; nothing when it was accepted.
std::optional<HexLineReason> read_record(std::string_view line, ReadState& state) {
  using namespace hex_reason;
  // front() needs a non-empty line; parse_intel_hex skips blank ones before calling.
  if (line.front() != ':') return MissingColon{};
  const std::string_view digits = line.substr(1);
  // Must precede the loop, which reads digits in pairs: an even count keeps digits[i + 1] in
  // range.
  if (digits.size() % 2 != 0) return OddLength{};
  if (digits.empty()) return TooShort{};
  std::vector<std::uint8_t>& bytes = state.record;
  bytes.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const auto high = hex_digit(digits[i]);
    if (!high) return BadDigit{};
    const auto low = hex_digit(digits[i + 1]);
    if (!low) return BadDigit{};
    // The first digit is the high half: '3' then 'F' gives 0x3F.
    bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  // The shortest record has a count, two address bytes, a type and a checksum. Passing this makes
  // the fixed indexes below valid.
  if (bytes.size() < 5) return TooShort{};
  const std::size_t data_length = bytes.size() - 5;
  // Once these agree, data + count ends just before the checksum byte, so the type cases can use
  // count without another bounds check.
  if (bytes[0] != data_length) return LengthMismatch{bytes[0], data_length};
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  // The checksum is the value that brings the sum of all bytes to 0 modulo 256. For ":00000001FF"
  // the first four bytes add up to 1 and 0x100 - 1 = 0xFF. A sum of 0 gives 0x100, which the cast
  // turns into 0.
  const std::uint8_t computed = static_cast<std::uint8_t>(0x100 - sum);
  if (bytes.back() != computed) return Checksum{bytes.back(), computed};

  const std::uint8_t type = bytes[3];
  const std::uint32_t offset = static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
  const std::uint8_t* data = bytes.data() + 4;
  const std::uint8_t count = bytes[0];
  switch (type) {
    case 0x00: {
      // A data record without data is accepted but leaves no empty segment behind.
      if (count == 0) return std::nullopt;
      const std::uint64_t address = static_cast<std::uint64_t>(state.base) + offset;
      // The 64-bit sum makes an overrun visible instead of wrapping. With base 0xFFFF0000 and
      // offset 0xFFFF, one byte ends exactly at 2^32 and is accepted, two are refused.
      if (address + count > (std::uint64_t{1} << 32)) return AddressOverflow{};
      const auto start = static_cast<std::uint32_t>(address);
      if (!state.segments.empty()) {
        HexSegment& last = state.segments.back();
        // Only the latest segment can grow, so a record that continues an earlier one starts a new
        // segment. Records of 16 bytes at 0x0000 and 0x0010 merge into one segment of 32.
        if (static_cast<std::uint64_t>(last.start) + last.data.size() == address) {
          last.data.insert(last.data.end(), data, data + count);
          return std::nullopt;
        }
      }
      state.segments.push_back(HexSegment{start, std::vector<std::uint8_t>(data, data + count)});
      return std::nullopt;
    }
    case 0x01:
      // Only raises the flag; parse_intel_hex goes on reading and refuses any later line that is
      // not blank.
      state.eof = true;
      return std::nullopt;
    case 0x02:
      if (count != 2) return BadRecordLength{type, count};
      // Replaces the base, never adds to it. The value counts 16-byte paragraphs: 0x1000 gives
      // base 0x10000.
      state.base = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) * 16u;
      return std::nullopt;
    case 0x04:
      if (count != 2) return BadRecordLength{type, count};
      // Here the value is the upper half of the address, so 0x0001 gives the same base 0x10000.
      state.base = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) << 16;
      return std::nullopt;
    case 0x03:
    case 0x05:
      // Start address records are checked for length and then dropped: the segments have no place
      // for an entry point.
      if (count != 4) return BadRecordLength{type, count};
      return std::nullopt;
    default:
      return UnknownRecordType{type};
  }
}

}  // namespace

// Line numbers in errors start at 1 and count blank lines too, so they match what an editor shows.
// The segments are handed out only if the whole text passes.
std::expected<std::vector<HexSegment>, HexError> parse_intel_hex(std::string_view text) {
  ReadState state;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t feed = text.find('\n', pos);
    // A last line without a line feed is still read. The CR of a CR LF end stays in raw and is
    // left to trim.
    const std::string_view raw = text.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos);
    ++line_number;
    const std::string_view line = support::trim(raw);
    if (!line.empty()) {
      // Tested before read_record, so even a malformed line after the end record is reported as
      // DataAfterEof.
      if (state.eof) return std::unexpected(hex_error::DataAfterEof{line_number});
      if (auto reason = read_record(line, state)) {
        return std::unexpected(hex_error::BadLine{line_number, std::move(*reason)});
      }
    }
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  // Catches a file cut between two lines, where each remaining record still passes its own checks.
  // Empty text ends here as well.
  if (!state.eof) return std::unexpected(hex_error::MissingEof{});
  // segments is a member, not a local variable, so a plain return would copy all the data.
  return std::move(state.segments);
}

std::string hex_reason_text(const HexLineReason& reason) {
  using namespace hex_reason;
  return std::visit(
      Overload{
          [](const MissingColon&) -> std::string { return "':' 로 시작하지 않음"; },
          [](const OddLength&) -> std::string { return "16진 숫자 개수가 홀수"; },
          [](const BadDigit&) -> std::string { return "16진 숫자가 아닌 글자"; },
          [](const TooShort&) -> std::string { return "레코드가 너무 짧음"; },
          [](const LengthMismatch& r) {
            return fmt::format("길이 필드 {} 와 실제 데이터 {} 바이트가 다름", r.declared, r.actual);
          },
          [](const Checksum& r) {
            // expected is the checksum written in the line, actual the one computed from its
            // bytes.
            return fmt::format("체크섬 불일치(기록 0x{:02x}, 계산 0x{:02x})", r.expected, r.actual);
          },
          [](const BadRecordLength& r) {
            return fmt::format("레코드 타입 0x{:02x} 에 맞지 않는 길이 {}", r.record_type, r.len);
          },
          [](const UnknownRecordType& r) { return fmt::format("모르는 레코드 타입 0x{:02x}", r.type); },
          [](const AddressOverflow&) -> std::string { return "주소가 32 비트 범위를 넘음"; },
      },
      reason);
}

std::string hex_error_text(const HexError& error) {
  using namespace hex_error;
  return std::visit(Overload{
                        [](const BadLine& e) { return fmt::format("hex {} 번째 줄: {}", e.line, hex_reason_text(e.reason)); },
                        [](const MissingEof&) -> std::string { return "hex 에 EOF 레코드가 없다(파일이 잘렸을 수 있음)"; },
                        [](const DataAfterEof& e) {
                          return fmt::format("hex {} 번째 줄: EOF 레코드 뒤에 내용이 있음", e.line);
                        },
                    },
                    error);
}

std::string hex_reason_debug(const HexLineReason& reason) {
  using namespace hex_reason;
  return std::visit(
      Overload{
          [](const MissingColon&) -> std::string { return "MissingColon"; },
          [](const OddLength&) -> std::string { return "OddLength"; },
          [](const BadDigit&) -> std::string { return "BadDigit"; },
          [](const TooShort&) -> std::string { return "TooShort"; },
          [](const LengthMismatch& r) {
            return fmt::format("LengthMismatch {{ declared: {}, actual: {} }}", r.declared, r.actual);
          },
          [](const Checksum& r) { return fmt::format("Checksum {{ expected: {}, actual: {} }}", r.expected, r.actual); },
          [](const BadRecordLength& r) {
            return fmt::format("BadRecordLength {{ record_type: {}, len: {} }}", r.record_type, r.len);
          },
          [](const UnknownRecordType& r) { return fmt::format("UnknownRecordType({})", r.type); },
          [](const AddressOverflow&) -> std::string { return "AddressOverflow"; },
      },
      reason);
}

// Doubled braces print as single ones. Numbers are decimal here, while the Korean texts show
// checksums and record types in hex.
std::string hex_error_debug(const HexError& error) {
  using namespace hex_error;
  return std::visit(Overload{
                        [](const BadLine& e) {
                          return fmt::format("BadLine {{ line: {}, reason: {} }}", e.line, hex_reason_debug(e.reason));
                        },
                        [](const MissingEof&) -> std::string { return "MissingEof"; },
                        [](const DataAfterEof& e) { return fmt::format("DataAfterEof {{ line: {} }}", e.line); },
                    },
                    error);
}

}  // namespace velka::upload
