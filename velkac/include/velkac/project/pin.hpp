// A board's physical input or output point, as the board definition file
// describes it. Option-module channels are also given in this form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <support/enum_text.hpp>
#include <velkac/project/ld_address.hpp>

namespace velkac {

enum class PinKind : std::uint8_t { DIGITAL, ANALOG, TEMPERATURE, PULSE };

enum class PinDirection : std::uint8_t { IN, OUT };

// The fields in the order of the board file's pin table.
struct Pin {
  std::optional<LdAddress> ldindex;
  std::string name;
  std::string arduino_pin;
  PinDirection direction = PinDirection::IN;
  PinKind kind = PinKind::DIGITAL;
  std::optional<std::string> description;
  std::optional<std::string> description_en;
  std::optional<std::string> description_ja;
  std::optional<std::uint32_t> scale_max;
  std::optional<std::string> sensor;
  std::optional<std::pair<std::int32_t, std::int32_t>> range_celsius;  // low, high
  std::optional<std::uint32_t> pwm_max_freq;
  bool usepin = false;
  friend bool operator==(const Pin&, const Pin&) = default;
};

// "Digital", "Analog", "Temperature", "Pulse": the kind as the board checks
// name it in their messages.
constexpr std::string_view pin_kind_display_name(PinKind kind) {
  constexpr std::array<std::string_view, 4> names = {"Digital", "Analog", "Temperature", "Pulse"};
  return names[static_cast<std::size_t>(kind)];
}

// An independent copy (a Pin owns all its texts, so a copy is deep).
inline Pin clone_pin(const Pin& pin) { return pin; }

}  // namespace velkac

// Canonical texts (what is written back); the board reader accepts more.
template <>
struct support::EnumTexts<velkac::PinKind> {
  static constexpr std::string_view type_name = "PinKind";
  static constexpr std::array<std::string_view, 4> texts = {"DIGITAL", "ANALOG", "TEMPERATURE",
                                                            "PULSE"};
};
template <>
struct support::EnumTexts<velkac::PinDirection> {
  static constexpr std::string_view type_name = "PinDirection";
  static constexpr std::array<std::string_view, 2> texts = {"IN", "OUT"};
};
