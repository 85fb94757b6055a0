// The device address reader and writer (D10, DD0, WM2.5) and the facts of
// each memory area: its letter, width and fallback size.
#include <velkac/hal/device_address.hpp>

#include <cstddef>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <support/text.hpp>

namespace velkac {
namespace {

using Kind = DeviceAddressError::Kind;

// Both letter cases are accepted. An empty result means the character names no area, which the
// parser uses to tell a prefixed address from a plain one.
std::optional<MemoryArea> area_from_letter(char c) {
  switch (c) {
    case 'P': case 'p': return MemoryArea::P;
    case 'M': case 'm': return MemoryArea::M;
    case 'D': case 'd': return MemoryArea::D;
    case 'C': case 'c': return MemoryArea::C;
    case 'T': case 't': return MemoryArea::T;
    case 'R': case 'r': return MemoryArea::R;
    default: return std::nullopt;
  }
}

// D is a width here and an area in area_from_letter, so the first letter alone cannot settle the
// reading. parse_device_address looks at the second letter to decide.
std::optional<AddressWidth> width_from_prefix(char c) {
  switch (c) {
    case 'B': case 'b': return AddressWidth::Byte;
    case 'W': case 'w': return AddressWidth::Word;
    case 'D': case 'd': return AddressWidth::Dword;
    default: return std::nullopt;
  }
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The default serves Dword. Bit and Real never arrive here, because the parser turns down a bit
// position on them first.
std::uint32_t largest_bit(AddressWidth width) {
  switch (width) {
    case AddressWidth::Byte: return 7;
    case AddressWidth::Word: return 15;
    default: return 31;
  }
}

DeviceAddressError error_of(Kind kind) {
  DeviceAddressError error;
  error.kind = kind;
  return error;
}

}  // namespace

// The array follows the numeric order of MemoryArea and is indexed without a range check, so a new
// or moved enumerator needs the same change here and in memory_area_fallback_size.
char memory_area_letter(MemoryArea area) {
  constexpr char letters[] = {'P', 'M', 'D', 'C', 'T', 'R'};
  return letters[static_cast<std::size_t>(area)];
}

std::string_view memory_area_width_text(MemoryArea area) {
  switch (area) {
    case MemoryArea::P:
    case MemoryArea::M: return "bit";
    case MemoryArea::R: return "float";
    default: return "word";
  }
}

// One entry for each area in enum order: P 64, M 1024, D 200, C 100, T 128, R 50.
// effective_area_size uses them when neither the project nor a board gives a count.
std::uint32_t memory_area_fallback_size(MemoryArea area) {
  constexpr std::uint32_t sizes[] = {64, 1024, 200, 100, 128, 50};
  return sizes[static_cast<std::size_t>(area)];
}

std::string_view address_width_text(AddressWidth width) {
  switch (width) {
    case AddressWidth::Bit: return "bit";
    case AddressWidth::Byte: return "byte";
    case AddressWidth::Word: return "word";
    case AddressWidth::Dword: return "dword";
    case AddressWidth::Real: return "float";
  }
  return "bit";
}

// This is the width an address has without a prefix letter. The parser assigns it and the writer
// omits the prefix when it matches, so both must keep using this one function for text to survive
// a round trip.
AddressWidth natural_width(MemoryArea area) {
  switch (area) {
    case MemoryArea::P:
    case MemoryArea::M: return AddressWidth::Bit;
    case MemoryArea::R: return AddressWidth::Real;
    default: return AddressWidth::Word;
  }
}

// The text splits at the first dot: the head gives width, area and index, the tail gives the bit.
// D10 is word 10 of D, DD0 is double word 0 of D, and WM2.5 is bit 5 of word 2 of M. Checks run
// from left to right and the first failure is returned.
std::expected<DeviceAddress, DeviceAddressError> parse_device_address(std::string_view text) {
  const std::size_t dot = text.find('.');
  // Past this test the head has at least one character, which the head[0] reads below rely on.
  // ".5" counts as empty.
  if (text.empty() || dot == 0) return std::unexpected(error_of(Kind::EmptyAddress));
  const std::string_view head = text.substr(0, dot == std::string_view::npos ? text.size() : dot);
  const std::optional<std::string_view> bit_text =
      dot == std::string_view::npos ? std::nullopt : std::optional(text.substr(dot + 1));

  // Area letters and width letters are ASCII, so a non-ASCII first or
  // second character can never form a prefix or an area.
  DeviceAddress address;
  std::string_view index_text;
  const std::optional<AddressWidth> prefix = width_from_prefix(head[0]);
  const std::optional<MemoryArea> prefixed_area =
      head.size() >= 2 ? area_from_letter(head[1]) : std::nullopt;
  // The two-letter reading goes first, so DD0 is a double word of D and not area D with the index
  // text "D0". In D10 the second character is no area letter, so the D falls through to the area
  // branch.
  if (prefix && prefixed_area) {
    address.area = *prefixed_area;
    const bool bit_area = *prefixed_area == MemoryArea::P || *prefixed_area == MemoryArea::M;
    // P and M take B, W and D prefixes; D, C and T take only the D prefix; R takes none. WD5 and
    // DR1 therefore end in InvalidPrefix, while DT5 passes.
    const bool dword_on_word = *prefix == AddressWidth::Dword && *prefixed_area != MemoryArea::R &&
                               !bit_area;
    if (!bit_area && !dword_on_word) {
      DeviceAddressError error = error_of(Kind::InvalidPrefix);
      error.character = static_cast<unsigned char>(upper(head[0]));
      error.area = *prefixed_area;
      return std::unexpected(std::move(error));
    }
    address.width = *prefix;
    index_text = head.substr(2);
  } else if (const std::optional<MemoryArea> area = area_from_letter(head[0])) {
    address.area = *area;
    address.width = natural_width(*area);
    index_text = head.substr(1);
  } else {
    // A width letter without an area after it also lands here, so B5 reports B as the unknown
    // area. Decoding a full character lets the message show a non-ASCII one intact.
    DeviceAddressError error = error_of(Kind::UnknownArea);
    std::size_t length = 0;
    error.character = support::decode_utf8(head, 0, length);
    return std::unexpected(std::move(error));
  }

  // Reached by a bare area such as "D" and by a prefixed one such as "DD".
  if (index_text.empty()) {
    DeviceAddressError error = error_of(Kind::MissingIndex);
    error.area = address.area;
    return std::unexpected(std::move(error));
  }
  const auto index = support::parse_u32(index_text);
  if (!index) {
    DeviceAddressError error = error_of(Kind::InvalidIndex);
    error.text = std::string(text);
    return std::unexpected(std::move(error));
  }
  address.index = *index;
  if (!bit_text) return address;

  // A bit can be picked only out of something wider: P and M with a prefix, and D or C. M5.1 is
  // refused because M5 is already a single bit, and T is refused at any width, DT5.1 included.
  if (address.width == AddressWidth::Bit || address.width == AddressWidth::Real ||
      address.area == MemoryArea::T) {
    DeviceAddressError error = error_of(Kind::BitNotAllowed);
    error.area = address.area;
    error.width = address.width;
    return std::unexpected(std::move(error));
  }
  const auto bit = support::parse_u32(*bit_text);
  if (!bit) {
    DeviceAddressError error = error_of(Kind::InvalidBitPosition);
    error.text = std::string(text);
    return std::unexpected(std::move(error));
  }
  // The limit follows the parsed width, so D10.15 passes, D10.16 fails with a maximum of 15, and
  // DD0.31 passes.
  const std::uint32_t largest = largest_bit(address.width);
  if (*bit > largest) {
    DeviceAddressError error = error_of(Kind::BitOutOfRange);
    error.bit = *bit;
    error.max_bit = largest;
    return std::unexpected(std::move(error));
  }
  address.bit = *bit;
  return address;
}

// Letters come out in upper case whatever the input used, so wm2.5 is written as WM2.5.
std::string fmt_device_address(const DeviceAddress& address) {
  std::string out;
  if (address.width != natural_width(address.area)) {
    switch (address.width) {
      case AddressWidth::Byte: out += 'B'; break;
      case AddressWidth::Word: out += 'W'; break;
      case AddressWidth::Dword: out += 'D'; break;
      // Bit and Real have no prefix letter; no parsed address needs one.
      case AddressWidth::Bit:
      case AddressWidth::Real: break;
    }
  }
  out += memory_area_letter(address.area);
  out += fmt::to_string(address.index);
  if (address.bit) {
    out += '.';
    out += fmt::to_string(*address.bit);
  }
  return out;
}

// Each case reads just the fields that the parser fills for that kind, so a new message that needs
// another field also needs it set where the error is made.
std::string fmt_device_address_error(const DeviceAddressError& error) {
  switch (error.kind) {
    case Kind::EmptyAddress: return "empty address";
    case Kind::UnknownArea: {
      std::string ch;
      // The character is held as a code point and must be turned back into UTF-8 before it can go
      // into the message.
      support::append_utf8(ch, error.character);
      return fmt::format("unknown memory area '{}' (expected one of P/M/D/C/T/R)", ch);
    }
    case Kind::InvalidPrefix: {
      std::string ch;
      support::append_utf8(ch, error.character);
      return fmt::format("invalid prefix: width '{}' is not allowed on area '{}'", ch,
                         memory_area_letter(error.area));
    }
    case Kind::MissingIndex:
      return fmt::format("missing index after area '{}'", memory_area_letter(error.area));
    case Kind::InvalidIndex: return fmt::format("invalid index in {}", error.text);
    case Kind::InvalidBitPosition: return fmt::format("invalid bit position in {}", error.text);
    case Kind::BitNotAllowed:
      return fmt::format(
          "'.bit' indexing is not allowed on this address (area '{}', width '{}')",
          memory_area_letter(error.area), address_width_text(error.width));
    case Kind::BitOutOfRange:
      return fmt::format("bit position {} out of range for width (valid 0..={})", error.bit,
                         error.max_bit);
  }
  return "empty address";
}

}  // namespace velkac
