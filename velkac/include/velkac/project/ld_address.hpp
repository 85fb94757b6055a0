// LD identifiers: the plain area-and-index form of a PLC address that pins
// and pin overrides carry in `ldindex` (P0, D10 ...).
//
// Header-only on purpose: the board hardware layer resolves option-module
// pins with this parser and the project model uses those pins, so the
// parser must not tie the two libraries to each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <support/text.hpp>

namespace velkac {

// The six PLC memory areas; the value is the area's number.
enum class LdArea : std::uint8_t { P, M, D, C, T, R };

inline constexpr char ld_area_letter(LdArea area) {
  constexpr char letters[] = {'P', 'M', 'D', 'C', 'T', 'R'};
  return letters[static_cast<std::size_t>(area)];
}

struct LdAddress {
  std::uint32_t index = 0;
  LdArea area = LdArea::P;
  friend bool operator==(const LdAddress&, const LdAddress&) = default;
};

struct LdIdentifierError {
  enum class Kind : std::uint8_t { Empty, UnknownPrefix, InvalidNumber };
  Kind kind = Kind::Empty;
  // UnknownPrefix: the first character as it appeared.
  char32_t prefix = 0;
  // InvalidNumber: the whole input and why its number failed (Empty,
  // InvalidDigit or PosOverflow).
  std::string text;
  support::IntErrorKind number_error = support::IntErrorKind::Empty;
  friend bool operator==(const LdIdentifierError&, const LdIdentifierError&) = default;
};

// Area letter (ASCII lower case accepted) and an unsigned 32-bit decimal
// index with one optional leading '+'. Nothing is trimmed.
inline std::expected<LdAddress, LdIdentifierError> parse_ld_identifier(std::string_view text) {
  using Kind = LdIdentifierError::Kind;
  if (text.empty()) return std::unexpected(LdIdentifierError{Kind::Empty, 0, {}, {}});
  std::size_t length = 0;
  const char32_t first = support::decode_utf8(text, 0, length);
  char32_t letter = first;
  if (letter >= U'a' && letter <= U'z') letter = letter - U'a' + U'A';
  LdArea area;
  switch (letter) {
    case U'P': area = LdArea::P; break;
    case U'M': area = LdArea::M; break;
    case U'D': area = LdArea::D; break;
    case U'C': area = LdArea::C; break;
    case U'T': area = LdArea::T; break;
    case U'R': area = LdArea::R; break;
    default:
      return std::unexpected(LdIdentifierError{Kind::UnknownPrefix, first, {}, {}});
  }
  const auto number = support::parse_u32(text.substr(length));
  if (!number) {
    return std::unexpected(
        LdIdentifierError{Kind::InvalidNumber, 0, std::string(text), number.error()});
  }
  return LdAddress{*number, area};
}

// The area letter and the index in decimal: P0, D10.
inline std::string fmt_ld_address(const LdAddress& address) {
  return fmt::format("{}{}", ld_area_letter(address.area), address.index);
}

// The error's text (English only).
inline std::string fmt_ld_identifier_error(const LdIdentifierError& error) {
  switch (error.kind) {
    case LdIdentifierError::Kind::Empty: return "empty LD identifier";
    case LdIdentifierError::Kind::UnknownPrefix: {
      std::string ch;
      // An ill-formed first byte decodes as U+FFFD, which is a scalar value.
      support::append_utf8(ch, error.prefix);
      return fmt::format("unknown LD prefix '{}' (expected one of P/M/D/C/T/R)", ch);
    }
    case LdIdentifierError::Kind::InvalidNumber:
      return fmt::format("invalid LD number in {}: {}", support::debug_quote(error.text),
                         support::int_error_message(error.number_error));
  }
  return "empty LD identifier";
}

}  // namespace velkac
