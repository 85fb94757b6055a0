// The languages of the studio's messages, their conversion from the index
// or code a caller receives, and the choice of one text out of three.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace support {

enum class Language : std::uint8_t { ko = 0, en = 1, ja = 2 };

// The language of an index 0 Korean, 1 English, 2 Japanese; any other index
// gives `otherwise`.
constexpr Language language_of(long long index, Language otherwise) {
  switch (index) {
    case 0: return Language::ko;
    case 1: return Language::en;
    case 2: return Language::ja;
    default: return otherwise;
  }
}

// The two readings of a language index outside 0..2: the compiler's
// messages take it as Japanese, the studio's jobs as Korean.
constexpr Language message_language(long long index) { return language_of(index, Language::ja); }
constexpr Language job_language(long long index) { return language_of(index, Language::ko); }

// The language of a setting's code: "en" English, "ja" Japanese, anything
// else Korean.
constexpr Language language_of_code(std::string_view code) {
  if (code == "en") return Language::en;
  if (code == "ja") return Language::ja;
  return Language::ko;
}

// "ko", "en" or "ja".
constexpr std::string_view language_code(Language language) {
  constexpr std::array<std::string_view, 3> kCodes = {"ko", "en", "ja"};
  return kCodes[static_cast<std::size_t>(language)];
}

// The index of a language, as messages and job inputs carry it.
constexpr int language_index(Language language) { return static_cast<int>(language); }

// The text of a language out of its Korean, English and Japanese forms.
template <class Text>
constexpr const Text& pick(const std::array<Text, 3>& texts, Language language) {
  return texts[static_cast<std::size_t>(language)];
}
template <class Text>
constexpr const Text& pick(const Text (&texts)[3], Language language) {
  return texts[static_cast<std::size_t>(language)];
}

}  // namespace support
