// Enumerations that are written as fixed texts.
//
// An enumeration E opts in by specialising EnumTexts<E> with
//   static constexpr std::string_view type_name = "...";
//   static constexpr std::array<std::string_view, N> texts = {...};
// listing the texts in declaration order (the order of E's values, which
// must be 0, 1, 2 ...).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace support {

template <class E>
struct EnumTexts;

template <class E>
constexpr std::string_view enum_text(E value) {
  return EnumTexts<E>::texts[static_cast<std::size_t>(value)];
}

template <class E>
constexpr std::span<const std::string_view> enum_texts() {
  return EnumTexts<E>::texts;
}

// Exact, case-sensitive match against the texts.
template <class E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  const auto& texts = EnumTexts<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace support
