// The coded-message wrapper: conversion from an alternative, the queries,
// equality, and the text of a language.
#include <support/message_variant.hpp>

#include <gtest/gtest.h>
#include <array>
#include <string_view>
#include <utility>

#include <string>
#include <type_traits>
#include <variant>

namespace {

// Checks a wrapper around std::variant whose alternatives come from a separate struct, which nests
// the alternative types and lists them in Variant. Compile-time checks settle which conversions
// exist, and the first two tests then query, copy and compare wrapped values. The remaining tests
// turn an index or a code into a Language and use it to choose one of three texts.
struct ThingAlternatives {
  struct Missing {
    std::string name;
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct Broken {
    int code = 0;
    friend bool operator==(const Broken&, const Broken&) = default;
  };
  using Variant = std::variant<Missing, Broken>;
};

struct Thing : support::MessageVariant<ThingAlternatives> {
  using MessageVariant::MessageVariant;
};

// A second wrapper with an alternative of the same shape.
struct OtherAlternatives {
  // Has the same name and field as the first Missing but is a distinct type, so the checks below
  // can show that acceptance goes by type and not by shape.
  struct Missing {
    std::string name;
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  using Variant = std::variant<Missing>;
};
struct Other : support::MessageVariant<OtherAlternatives> {
  using MessageVariant::MessageVariant;
};

// Convertible asks for more than constructible: an explicit constructor would fail here, and so
// would the copy-initialisations in the tests.
static_assert(std::is_convertible_v<Thing::Missing, Thing>);
static_assert(std::is_convertible_v<const Thing::Broken&, Thing>);
// An int is refused although Broken holds one; the alternative has to be named, as in
// Thing::Broken{1}.
static_assert(!std::is_constructible_v<Thing, int>);
static_assert(!std::is_constructible_v<Thing, Other::Missing>);
static_assert(!std::is_constructible_v<Thing, Other>);
static_assert(std::is_same_v<Thing::Variant, ThingAlternatives::Variant>);

TEST(MessageVariant, HoldsTheAlternativeItWasMadeFrom) {
  const Thing missing = Thing::Missing{"a"};
  EXPECT_TRUE(missing.is<Thing::Missing>());
  EXPECT_FALSE(missing.is<Thing::Broken>());
  ASSERT_NE(missing.get_if<Thing::Missing>(), nullptr);
  EXPECT_EQ(missing.get_if<Thing::Missing>()->name, "a");
  EXPECT_EQ(missing.get_if<Thing::Broken>(), nullptr);
  // The index follows the order in Variant, Missing 0 and Broken 1, so reordering the alternatives
  // breaks these checks.
  EXPECT_EQ(missing.value.index(), 0u);

  // A const lvalue has to be copied in, where the case above started from a temporary.
  const Thing::Broken broken{7};
  const Thing from_lvalue = broken;
  EXPECT_EQ(from_lvalue.value.index(), 1u);
  // A copy of the wrapper holds the alternative, not a wrapper inside it.
  const Thing copy = from_lvalue;
  ASSERT_NE(copy.get_if<Thing::Broken>(), nullptr);
  EXPECT_EQ(copy.get_if<Thing::Broken>()->code, 7);
}

TEST(MessageVariant, EqualWhenAlternativeAndFieldsAgree) {
  struct Case {
    Thing a;
    Thing b;
    bool equal;
  };
  // In the last row both alternatives hold their default field values, and they still differ
  // because the alternative itself counts.
  const Case cases[] = {
      {Thing::Missing{"a"}, Thing::Missing{"a"}, true},
      {Thing::Missing{"a"}, Thing::Missing{"b"}, false},
      {Thing::Broken{1}, Thing::Broken{1}, true},
      {Thing::Broken{1}, Thing::Broken{2}, false},
      {Thing::Missing{""}, Thing::Broken{0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

TEST(MessageVariant, TextOfALanguage) {
  constexpr support::Texts texts{"한", "en", "日"};
  struct Case {
    int language;
    std::string_view text;
    std::size_t column;
  };
  // The indices 3 and -1 are outside the three languages and both fall to the last column, 2.
  const Case cases[] = {
      {support::kLangKo, "한", 0}, {support::kLangEn, "en", 1}, {support::kLangJa, "日", 2},
      {3, "日", 2},                {-1, "日", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts.in(support::message_language(c.language)), c.text) << c.language;
    EXPECT_EQ(static_cast<std::size_t>(support::message_language(c.language)), c.column) << c.language;
  }
  static_assert(texts.in(support::Language::en) == "en");
}

// Both readings of an unknown index, the codes of the settings, and the
// choice from a table of three.
TEST(MessageVariant, LanguageOfAnIndexOrCode) {
  using support::Language;
  struct Case {
    long long index;
    Language or_ja;
    Language or_ko;
  };
  // The last row is 2^32 - 1, which does not fit a 32-bit int; it has to count as unknown like 3
  // and -1, with the fallback the caller passed.
  const Case cases[] = {
      {0, Language::ko, Language::ko}, {1, Language::en, Language::en},  {2, Language::ja, Language::ja},
      {3, Language::ja, Language::ko}, {-1, Language::ja, Language::ko}, {4294967295LL, Language::ja, Language::ko},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(support::language_of(c.index, Language::ja), c.or_ja) << c.index;
    EXPECT_EQ(support::language_of(c.index, Language::ko), c.or_ko) << c.index;
  }
  // Codes match exactly, so "EN" is as unknown as "fr" or an empty code, and all three give ko.
  const std::pair<std::string_view, Language> codes[] = {
      {"ko", Language::ko}, {"en", Language::en}, {"ja", Language::ja},
      {"", Language::ko},   {"EN", Language::ko}, {"fr", Language::ko},
  };
  for (const auto& [code, language] : codes) EXPECT_EQ(support::language_of_code(code), language) << code;
  for (Language l : {Language::ko, Language::en, Language::ja})
    EXPECT_EQ(support::language_of_code(support::language_code(l)), l);
  constexpr std::array<std::string_view, 3> table = {"한", "en", "日"};
  constexpr const char* c_table[] = {"한", "en", "日"};
  EXPECT_EQ(support::pick(table, Language::ja), "日");
  // Wrapped in a string_view because EXPECT_EQ on two char pointers would compare addresses and
  // not the text.
  EXPECT_EQ(std::string_view(support::pick(c_table, Language::en)), "en");
}

}  // namespace
