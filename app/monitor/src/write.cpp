// Memory writes: an address and value text checked against the board and
// turned into the records and 12-byte frames that carry them.
#include <velka/monitor/write.hpp>

#include <velka/monitor/frame.hpp>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <support/language.hpp>
#include <support/numbers.hpp>
#include <support/text.hpp>

namespace velka::monitor {
namespace {

using velkac::AddressWidth;
using velkac::DeviceAddress;
using velkac::MemoryArea;

// The product is formed in 64 bits, so it cannot wrap, and a result too large for 32 bits becomes
// the largest value. A wrapped index would come out small and could pass for an address the board
// really has.
std::uint32_t sat_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t v = static_cast<std::uint64_t>(a) * b;
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t v = static_cast<std::uint64_t>(a) + b;
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// Record indexes are 16 bits wide. A larger one is held at 65535, because plain truncation would
// turn 65536 into 0 and aim the write at the first element.
std::uint16_t cap_index(std::uint32_t index) { return index > 65535 ? 65535 : static_cast<std::uint16_t>(index); }

// Maps the areas name by name, since the numeric value of the result is what encode_write_frame
// puts in the frame. The return after the switch only serves a value outside the listed ones.
WriteArea write_area(MemoryArea area) {
  switch (area) {
    case MemoryArea::P: return WriteArea::P;
    case MemoryArea::M: return WriteArea::M;
    case MemoryArea::D: return WriteArea::D;
    case MemoryArea::C: return WriteArea::C;
    case MemoryArea::T: return WriteArea::T;
    case MemoryArea::R: return WriteArea::R;
  }
  return WriteArea::M;
}

// Also the factor from an index to its first bit: word 3 starts at bit 48. Bit width falls to the
// default, 1.
std::uint32_t width_bits(AddressWidth width) {
  switch (width) {
    case AddressWidth::Byte: return 8;
    case AddressWidth::Word: return 16;
    case AddressWidth::Dword: return 32;
    default: return 1;
  }
}

// These two areas are addressed bit by bit, so a wider write to them becomes one record per bit.
bool is_bit_area(MemoryArea area) { return area == MemoryArea::P || area == MemoryArea::M; }

// The text of a language index (any other index reads Korean).
std::string_view pick(int language, std::string_view ko, std::string_view en, std::string_view ja) {
  return support::pick(std::array{ko, en, ja}, support::job_language(language));
}

// Sizes count in the same units as a record's index: bits for P and M, 16-bit words for D, C and
// T. An unlisted area has size 0, which makes every index out of range.
std::uint32_t area_size(const WriteBoardContext& board, WriteArea area) {
  switch (area) {
    case WriteArea::M: return board.m;
    case WriteArea::D: return board.d;
    case WriteArea::C: return board.c;
    case WriteArea::T: return board.t;
    case WriteArea::R: return board.r;
    case WriteArea::P: return board.p;
  }
  return 0;
}

// A pin without an ldindex matches nothing. The areas are compared as numbers, so both sides must
// number them alike.
bool pin_at(const velkac::Pin& pin, MemoryArea area, std::uint32_t index) {
  return pin.ldindex && static_cast<std::uint8_t>(pin.ldindex->area) == static_cast<std::uint8_t>(area) &&
         pin.ldindex->index == index;
}

// The standard reading of a single-precision float: an optional sign, then
// digits with an optional decimal point and exponent, or inf, infinity or
// nan in any letter case. Nothing else, no white space.
std::optional<float> parse_f32(std::string_view text) {
  // The sign is dropped only for the checks below; the conversion at the end reads the full text,
  // sign included.
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  };
  const bool negative = !text.empty() && text[0] == '-';
  const std::string word = lower(body);
  if (word == "inf" || word == "infinity")
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  if (word == "nan") return std::numeric_limits<float>::quiet_NaN();
  // digits counts both sides of the decimal point, so "5." and ".5" pass while "." alone does not.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // strtof would read "1e" or "1e+" as 1 and ignore the rest, so an exponent without digits is
    // refused here.
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over is refused, such as "1.5x". It also stops hexadecimal forms like "0x10",
  // which strtof would accept.
  if (i != body.size()) return std::nullopt;
  // strtof needs a terminating null, which a string_view does not promise.
  const std::string c_text(text);
  errno = 0;
  return std::strtof(c_text.c_str(), nullptr);  // overflow gives an infinity, underflow 0
}

// How a value text must be read for an address, with the message to return when it does not fit.
// The message is a view, so it must point at text that outlives the rule; value_rule uses string
// literals.
struct ValueRule {
  enum class Kind : std::uint8_t { Bit, U8, U16, I16, I32, U32, F32 } kind;
  std::string_view refusal;
};

// The order of the tests decides the rule: a bit address wins over its area, and R is a float
// whatever its width. Only then does the width count, and what is neither byte nor word is read as
// 32 bits.
ValueRule value_rule(const DeviceAddress& a, const WriteBoardContext& board) {
  using K = ValueRule::Kind;
  if (a.bit || (is_bit_area(a.area) && a.width == AddressWidth::Bit))
    return {K::Bit, "비트 주소는 0 또는 1만 쓸 수 있습니다"};
  if (a.area == MemoryArea::R) return {K::F32, "R 영역은 실수여야 합니다"};
  if (a.width == AddressWidth::Byte) return {K::U8, "8비트 폭뷰는 0~255 범위의 정수여야 합니다"};
  if (a.width == AddressWidth::Word) {
    // This must come before the area rules: a D word mapped to an analog or pulse pin in use takes
    // 40000 and refuses -1, the reverse of an ordinary D word.
    for (const velkac::Pin& pin : board.pins)
      if (pin.usepin && (pin.kind == velkac::PinKind::ANALOG || pin.kind == velkac::PinKind::PULSE) &&
          pin_at(pin, a.area, a.index))
        return {K::U16, "아날로그/펄스 핀에 매핑된 주소는 0~65535 범위의 정수여야 합니다"};
    switch (a.area) {
      case MemoryArea::D: return {K::I16, "D 영역은 -32768~32767 범위의 정수여야 합니다"};
      case MemoryArea::C: return {K::I16, "C 영역은 -32768~32767 범위의 정수여야 합니다"};
      case MemoryArea::T: return {K::I16, "T 영역은 -32768~32767 범위의 정수여야 합니다"};
      default: return {K::U16, "16비트 폭뷰는 0~65535 범위의 정수여야 합니다"};
    }
  }
  switch (a.area) {
    case MemoryArea::D: return {K::I32, "D 더블워드는 -2147483648~2147483647 범위의 정수여야 합니다"};
    case MemoryArea::C: return {K::I32, "C 더블워드는 -2147483648~2147483647 범위의 정수여야 합니다"};
    case MemoryArea::T: return {K::I32, "T 더블워드는 -2147483648~2147483647 범위의 정수여야 합니다"};
    default: return {K::U32, "32비트 폭뷰는 0~4294967295 범위의 정수여야 합니다"};
  }
}

// Returns the raw bits to send, whatever the type, or nothing when the text does not fit the rule.
std::optional<std::uint32_t> read_value(const ValueRule& rule, std::string_view text) {
  using K = ValueRule::Kind;
  switch (rule.kind) {
    case K::Bit:
      if (text == "0") return 0u;
      if (text == "1") return 1u;
      return std::nullopt;
    case K::U8:
      if (auto v = support::parse_u8(text)) return *v;
      return std::nullopt;
    case K::U16:
      if (auto v = support::parse_u16(text)) return *v;
      return std::nullopt;
    case K::I16:
      // Going through 16 bits keeps the sign out of the upper half: -1234 gives 0xFB2E, not
      // 0xFFFFFB2E.
      if (auto v = support::parse_i16(text)) return static_cast<std::uint16_t>(*v);
      return std::nullopt;
    case K::I32:
      if (auto v = support::parse_i32(text)) return static_cast<std::uint32_t>(*v);
      return std::nullopt;
    case K::U32:
      if (auto v = support::parse_u32(text)) return *v;
      return std::nullopt;
    case K::F32:
      // The float's bit pattern is kept, not its rounded value: 1.5 gives 0x3FC00000.
      if (auto v = parse_f32(text)) return std::bit_cast<std::uint32_t>(*v);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

char write_area_letter(WriteArea area) {
  switch (area) {
    case WriteArea::M: return 'M';
    case WriteArea::D: return 'D';
    case WriteArea::C: return 'C';
    case WriteArea::T: return 'T';
    case WriteArea::R: return 'R';
    case WriteArea::P: return 'P';
  }
  return '?';
}

// Double word n covers words 2n and 2n+1, low half first. Writing 70000 (0x11170) to double word 2
// puts 0x1170 in word 4 and 1 in word 5.
std::array<MemoryWriteRecord, 2> split_dword_write(WriteArea area, std::uint32_t n, std::uint32_t value) {
  const std::uint32_t low = sat_mul(n, 2);
  return {MemoryWriteRecord{value & 0xFFFF, cap_index(low), area},
          MemoryWriteRecord{value >> 16, cap_index(sat_add(low, 1)), area}};
}

std::expected<std::vector<MemoryWriteRecord>, std::string> build_write_records(const DeviceAddress& a,
                                                                               std::uint32_t value) {
  const WriteArea area = write_area(a.area);
  std::vector<MemoryWriteRecord> records;
  // A D or C record carries a whole word, so no record could change one bit and leave the other
  // fifteen alone.
  if (a.bit && (a.area == MemoryArea::D || a.area == MemoryArea::C)) {
    const std::string text = velkac::fmt_device_address(a);
    return std::unexpected(fmt::format(
        "메모리쓰기 거부 '{0}' — D/C 비트 RMW 는 직접 쓰기로 지원되지 않습니다. SP4 Func 식('{0} = 1') 또는 워드 전체 "
        "쓰기를 사용하세요",
        text));
  }
  if (is_bit_area(a.area)) {
    const std::uint32_t bits = width_bits(a.width);
    if (a.bit) {
      // Bit 5 of word 3 is element 16 * 3 + 5 = 53.
      records.push_back({value & 1, cap_index(sat_add(sat_mul(bits, a.index), *a.bit)), area});
    } else if (a.width == AddressWidth::Bit) {
      records.push_back({value & 1, cap_index(a.index), area});
    } else {
      const std::uint32_t first = sat_mul(bits, a.index);
      // Lowest bit first, and zeros get a record too, so old ones are cleared. Value 5 to byte 2
      // sets elements 16 and 18 and clears the other six up to 23.
      for (std::uint32_t j = 0; j < bits; ++j) records.push_back({(value >> j) & 1, cap_index(sat_add(first, j)), area});
    }
    return records;
  }
  if (a.area == MemoryArea::R) {
    // An R element takes all 32 bits in a single record, so it is neither masked nor split.
    records.push_back({value, cap_index(a.index), area});
  } else if (a.width == AddressWidth::Dword) {
    for (const MemoryWriteRecord& r : split_dword_write(area, a.index, value)) records.push_back(r);
  } else {
    records.push_back({value & 0xFFFF, cap_index(a.index), area});
  }
  return records;
}

// Index and value go low byte first: index 300 (0x012C) is sent as 2C 01.
std::array<std::uint8_t, 12> encode_write_frame(const MemoryWriteRecord& record) {
  std::array<std::uint8_t, 12> f = {0xAA,
                                    0x55,
                                    1,
                                    1,
                                    static_cast<std::uint8_t>(record.area),
                                    static_cast<std::uint8_t>(record.index & 0xFF),
                                    static_cast<std::uint8_t>(record.index >> 8),
                                    static_cast<std::uint8_t>(record.value & 0xFF),
                                    static_cast<std::uint8_t>((record.value >> 8) & 0xFF),
                                    static_cast<std::uint8_t>((record.value >> 16) & 0xFF),
                                    static_cast<std::uint8_t>(record.value >> 24),
                                    0};
  // Computed last, over bytes 2 to 10: the two leading bytes and the checksum's own place stay out
  // of it.
  f[11] = crc8(std::span<const std::uint8_t>(f).subspan(2, 9));
  return f;
}

// Every check comes before the first frame is built, so a refused write yields only a message and
// never part of its frames.
std::expected<PreparedWrite, std::string> prepare_memory_write(std::string_view address_text,
                                                               std::string_view value_text,
                                                               const WriteBoardContext& board, int language) {
  auto parsed = velkac::parse_device_address(address_text);
  if (!parsed)
    return std::unexpected(fmt::format("메모리쓰기 주소 '{}' 문법 위반: {}", address_text,
                                       velkac::fmt_device_address_error(parsed.error())));
  const DeviceAddress& address = *parsed;

  if (address.area == MemoryArea::P) {
    // The indexes do not depend on the value, so a trial with 0 lists every P bit the write would
    // touch. A byte or word is thus refused when even one of its bits is an input pin in use, and
    // this is reported before any fault in the value text.
    auto touched = build_write_records(address, 0);
    if (touched) {
      for (const MemoryWriteRecord& r : *touched)
        for (const velkac::Pin& pin : board.pins)
          if (pin.usepin && pin.direction != velkac::PinDirection::OUT && pin_at(pin, MemoryArea::P, r.index))
            return std::unexpected(std::string(
                pick(language, "입력 핀은 쓰기할 수 없음", "Input pins cannot be written", "入力ピンには書き込めません")));
    }
  }

  // Trimmed here because the bit and float readings accept no surrounding white space.
  const std::string_view trimmed = support::trim(value_text);
  const ValueRule rule = value_rule(address, board);
  const auto value = read_value(rule, trimmed);
  if (!value) return std::unexpected(std::string(rule.refusal));

  auto records = build_write_records(address, *value);
  if (!records) return std::unexpected(records.error());

  // Each record is checked, not just the first: with 33 D words, double word 16 covers words 32
  // and 33 and is refused as a whole.
  for (const MemoryWriteRecord& r : *records) {
    const std::uint32_t size = area_size(board, r.area);
    if (r.index < size) continue;
    const char letter = write_area_letter(r.area);
    // An empty area has no first or last element, and size - 1 would wrap to 4294967295, so dashes
    // are shown.
    const std::string low = size == 0 ? "—" : fmt::format("{}0", letter);
    const std::string high = size == 0 ? "—" : fmt::format("{}{}", letter, size - 1);
    return std::unexpected(fmt::format(fmt::runtime(pick(language, "{} 는 보드 범위를 벗어났습니다 ({}~{}).",
                                                          "{} is out of range for this board ({}–{}).",
                                                          "{} はボードの範囲外です({}~{})。")),
                                       address_text, low, high));
  }

  PreparedWrite out;
  out.records = std::move(*records);
  // Frames lie back to back in record order, 12 bytes each, so frame k starts at byte 12 * k.
  out.frames.reserve(12 * out.records.size());
  for (const MemoryWriteRecord& r : out.records) {
    const auto frame = encode_write_frame(r);
    out.frames.insert(out.frames.end(), frame.begin(), frame.end());
  }
  return out;
}

}  // namespace velka::monitor
