// PLC memory areas and the device address syntax: D10, M3, DD0, WM2.5.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velkac {

// The six PLC memory areas; the value is the area code ("PMDCTR" order).
enum class MemoryArea : std::uint8_t { P, M, D, C, T, R };

// The width of an addressed value; the value is the width code.
enum class AddressWidth : std::uint8_t { Bit, Byte, Word, Dword, Real };

// Every area in area-code order, the order of the memory usage map.
inline constexpr MemoryArea kMemoryAreas[] = {MemoryArea::P, MemoryArea::M, MemoryArea::D,
                                              MemoryArea::C, MemoryArea::T, MemoryArea::R};

// 'P' ... 'R'.
char memory_area_letter(MemoryArea area);

// The area's width text in the memory usage map: "bit" for P and M,
// "word" for D, C and T, "float" for R.
std::string_view memory_area_width_text(MemoryArea area);

// The size an area gets when neither the project nor the board sets one:
// P 64, M 1024, D 200, C 100, T 128, R 50.
std::uint32_t memory_area_fallback_size(MemoryArea area);

// "bit", "byte", "word", "dword", "float".
std::string_view address_width_text(AddressWidth width);

// Bit for P and M, Word for D, C and T, Real for R.
AddressWidth natural_width(MemoryArea area);

struct DeviceAddress {
  MemoryArea area = MemoryArea::P;
  std::uint32_t index = 0;
  AddressWidth width = AddressWidth::Bit;
  std::optional<std::uint32_t> bit;
  friend bool operator==(const DeviceAddress&, const DeviceAddress&) = default;
};

struct DeviceAddressError {
  enum class Kind : std::uint8_t {
    EmptyAddress,
    UnknownArea,         // character: the first character as typed
    InvalidPrefix,       // character: the width letter (upper case); area
    MissingIndex,        // area
    InvalidIndex,        // text: the whole address
    InvalidBitPosition,  // text: the whole address
    BitNotAllowed,       // area, width
    BitOutOfRange,       // bit, max_bit
  };
  Kind kind = Kind::EmptyAddress;
  char32_t character = 0;
  MemoryArea area = MemoryArea::P;
  AddressWidth width = AddressWidth::Bit;
  std::string text;
  std::uint32_t bit = 0;
  std::uint32_t max_bit = 0;
  friend bool operator==(const DeviceAddressError&, const DeviceAddressError&) = default;
};

// Reads an optional width prefix (B, W or D), an area letter, a decimal
// index and an optional '.' with a bit number. Letters in either case;
// nothing is trimmed.
std::expected<DeviceAddress, DeviceAddressError> parse_device_address(std::string_view text);

// The canonical text: the width prefix only where the width differs from
// the area's natural width, the area letter, the index, ".bit" when given.
// parse_device_address reads it back as the same address.
std::string fmt_device_address(const DeviceAddress& address);

// The error's message (English only).
std::string fmt_device_address_error(const DeviceAddressError& error);

}  // namespace velkac
