// Coded messages: a type whose value is one of several alternatives, each
// rendered on demand in Korean, English or Japanese. The compiler's errors
// and warnings and the project file errors share this wrapper and the
// choice of a text by language.
//
// The alternatives are declared in a struct of their own, with the variant
// of them as `Variant`:
//
//   struct ThingAlternatives {
//     struct Missing { std::string name; friend bool operator==(...) = default; };
//     struct Broken { friend bool operator==(...) = default; };
//     using Variant = std::variant<Missing, Broken>;
//   };
//   struct Thing : support::MessageVariant<ThingAlternatives> {
//     using MessageVariant::MessageVariant;
//   };
//
// Thing then names its alternatives as Thing::Missing, holds `value`,
// converts from any alternative (Thing t = Thing::Broken{};), answers
// is<T>() and get_if<T>(), and compares with ==.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <support/language.hpp>

namespace support {

// Message language indexes, as the callers of the localizing functions
// pass them.
inline constexpr int kLangKo = language_index(Language::ko);
inline constexpr int kLangEn = language_index(Language::en);
inline constexpr int kLangJa = language_index(Language::ja);

// Korean, English and Japanese forms of one text.
struct Texts {
  std::string_view ko;
  std::string_view en;
  std::string_view ja;
  constexpr std::string_view in(Language language) const {
    switch (language) {
      case Language::ko: return ko;
      case Language::en: return en;
      case Language::ja: break;
    }
    return ja;
  }
};

template <class Alternatives>
struct MessageVariant : Alternatives {
  using Variant = typename Alternatives::Variant;
  Variant value;

  template <class T>
    requires(!std::is_base_of_v<MessageVariant, std::remove_cvref_t<T>> &&
             std::is_constructible_v<Variant, T &&>)
  MessageVariant(T&& alternative) : value(std::forward<T>(alternative)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const MessageVariant& a, const MessageVariant& b) {
    return a.value == b.value;
  }
};

}  // namespace support
