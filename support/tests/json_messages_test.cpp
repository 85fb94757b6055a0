// The message kit of the JSON record readers: how values are named, name
// lists, typed access and positioned errors.
#include <gtest/gtest.h>

#include <expected>
#include <limits>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace json = support::json;

namespace {

// Pins the exact wording that record readers report for wrong JSON. Small JSON texts are turned
// into Values, which go through the describing, message-building and typed access functions, and
// the resulting strings are compared whole. Typed access returns either the value or a bare
// reason; error_at then joins such a reason with a position. If a text does not parse, the helper
// records a failure and returns a default Value instead of dereferencing an error, so the calling
// test can go on.
json::Value value_of(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.has_value() ? *v : json::Value{};
}

// Descriptions come from the parsed value, not from the source text, so 1e2 is shown as 100.0.
// Floats always carry a fraction here, which keeps 10.0 apart from the integer 10.
// 18446744073709551616 becomes 18446744073709552000.0: the shortest digits that read back as the
// same double, filled up with zeros. Strings are escaped again, while an apostrophe and é stay as
// they are. Containers give just their kind, so [] and [1] read the same.
TEST(JsonDescribe, NamesEveryKindOfValue) {
  struct Case {
    std::string text;
    std::string described;
  };
  for (const Case& c : {
           Case{"null", "null"},
           Case{"true", "boolean `true`"},
           Case{"false", "boolean `false`"},
           Case{"5", "integer `5`"},
           Case{"-1", "integer `-1`"},
           Case{"18446744073709551615", "integer `18446744073709551615`"},
           Case{"-9223372036854775808", "integer `-9223372036854775808`"},
           Case{"1.5", "floating point `1.5`"},
           Case{"10.0", "floating point `10.0`"},
           Case{"9600.0", "floating point `9600.0`"},
           Case{"1e2", "floating point `100.0`"},
           Case{"-0.0", "floating point `-0.0`"},
           Case{"18446744073709551616", "floating point `18446744073709552000.0`"},
           Case{"\"abc\"", "string \"abc\""},
           Case{R"("a\"b\\c\nd\te")", R"(string "a\"b\\c\nd\te")"},
           Case{R"("it's é")", R"(string "it's é")"},
           Case{"[]", "sequence"},
           Case{"[1]", "sequence"},
           Case{"{}", "map"},
       }) {
    EXPECT_EQ(json::describe(value_of(c.text)), c.described) << c.text;
  }
}

TEST(JsonMessages, Texts) {
  // One list for each wording: the sentence changes with no names, one name, two names, and three
  // or more.
  const std::vector<std::string_view> none;
  const std::vector<std::string_view> one = {"protocol"};
  const std::vector<std::string_view> two = {"address", "value"};
  const std::vector<std::string_view> three = {"address", "name", "comment"};
  const std::vector<std::string_view> areas = {"M", "D", "C", "T"};

  struct Case {
    std::string got;
    std::string want;
  };
  // One name stands alone, two are joined by "or", and longer lists start with "one of" and use
  // commas. An empty list replaces the whole "expected" part. struct_with_elements also picks
  // between "element" and "elements". invalid_value accepts a ready description, such as map, as
  // well as a Value that it describes itself.
  for (const Case& c : {
           Case{json::one_of(one), "`protocol`"},
           Case{json::one_of(two), "`address` or `value`"},
           Case{json::one_of(three), "one of `address`, `name`, `comment`"},
           Case{json::unknown_field("val", two), "unknown field `val`, expected `address` or `value`"},
           Case{json::unknown_field("note", three),
                "unknown field `note`, expected one of `address`, `name`, `comment`"},
           Case{json::unknown_field("x", none), "unknown field `x`, there are no fields"},
           Case{json::unknown_variant("m", areas), "unknown variant `m`, expected one of `M`, `D`, `C`, `T`"},
           Case{json::unknown_variant("x", none), "unknown variant `x`, there are no variants"},
           Case{json::missing_field("protocol"), "missing field `protocol`"},
           Case{json::duplicate_field("name"), "duplicate field `name`"},
           Case{json::invalid_length(1, json::struct_with_elements("struct Symbol", 3)),
                "invalid length 1, expected struct Symbol with 3 elements"},
           Case{json::invalid_length(0, json::struct_with_elements("struct RawInstalled", 1)),
                "invalid length 0, expected struct RawInstalled with 1 element"},
           Case{json::invalid_length(4, "fewer elements in array"),
                "invalid length 4, expected fewer elements in array"},
           Case{json::invalid_type(value_of("{}"), "a sequence"), "invalid type: map, expected a sequence"},
           Case{json::invalid_type(value_of("\"x\""), "struct Symbol"),
                "invalid type: string \"x\", expected struct Symbol"},
           Case{json::invalid_type(value_of("1"), "unit"), "invalid type: integer `1`, expected unit"},
           Case{json::invalid_value("map", "map with a single key"),
                "invalid value: map, expected map with a single key"},
           Case{json::invalid_value(value_of("256"), "u8"), "invalid value: integer `256`, expected u8"},
       }) {
    EXPECT_EQ(c.got, c.want);
  }
}

// Brings the results of the narrower readers to one type so that all widths fit in one table. An
// error text passes through unchanged.
template <class T>
std::expected<std::uint64_t, std::string> widen(std::expected<T, std::string> v) {
  if (!v) return std::unexpected(v.error());
  // The braces forbid narrowing, so this suits only types whose whole range fits in 64 unsigned
  // bits.
  return std::uint64_t{*v};
}

TEST(JsonTypedAccess, AppliesWidthAndKindRules) {
  using Reader = std::expected<std::uint64_t, std::string> (*)(const json::Value&);
  // These lambdas capture nothing, which is what lets them convert to the plain function pointer
  // type Reader.
  const Reader u8 = [](const json::Value& v) { return widen(json::as_u8(v)); };
  const Reader u16 = [](const json::Value& v) { return widen(json::as_u16(v)); };
  const Reader u32 = [](const json::Value& v) { return widen(json::as_u32(v)); };
  const Reader u64 = [](const json::Value& v) { return json::as_u64(v); };
  struct Case {
    // Points at one of the local readers above, which live as long as the table does.
    const Reader* read;
    std::string text;
    std::expected<std::uint64_t, std::string> want;
  };
  // Wraps a text as the error side, so a row can state either a number or a message in the same
  // column.
  const auto err = [](std::string s) { return std::unexpected(std::move(s)); };
  // Two refusals are kept apart. A number written with a fraction or exponent is an invalid type
  // even when it is whole, as 1.0 and 1e2 are; an integer outside the width is an invalid value.
  // 18446744073709551616 is therefore a type error for u64, because the parser has already made it
  // a float. -0 has the signed kind but still reads as 0.
  const Case cases[] = {
      {&u8, "0", 0},
      {&u8, "255", 255},
      {&u8, "-0", 0},
      {&u8, "256", err("invalid value: integer `256`, expected u8")},
      {&u8, "-1", err("invalid value: integer `-1`, expected u8")},
      {&u8, "1.0", err("invalid type: floating point `1.0`, expected u8")},
      {&u8, "\"1\"", err("invalid type: string \"1\", expected u8")},
      {&u8, "null", err("invalid type: null, expected u8")},
      {&u8, "true", err("invalid type: boolean `true`, expected u8")},
      {&u16, "65535", 65535},
      {&u16, "65536", err("invalid value: integer `65536`, expected u16")},
      {&u32, "4294967295", 4294967295u},
      {&u32, "4294967296", err("invalid value: integer `4294967296`, expected u32")},
      {&u32, "9600.0", err("invalid type: floating point `9600.0`, expected u32")},
      {&u32, "1e2", err("invalid type: floating point `100.0`, expected u32")},
      {&u32, "[]", err("invalid type: sequence, expected u32")},
      {&u64, "18446744073709551615", 18446744073709551615u},
      {&u64, "18446744073709551616", err("invalid type: floating point `18446744073709552000.0`, expected u64")},
      {&u64, "-9223372036854775808", err("invalid value: integer `-9223372036854775808`, expected u64")},
  };
  // Comparing the whole expected checks success or failure and the content together.
  for (const Case& c : cases) EXPECT_EQ((*c.read)(value_of(c.text)), c.want) << c.text;

  // The general form takes the upper bound and the wording from the caller; 7 exceeds the bound of
  // 6.
  EXPECT_EQ(json::as_unsigned(value_of("7"), 6, "a small count"),
            std::unexpected(std::string("invalid value: integer `7`, expected a small count")));

  EXPECT_EQ(json::as_string(value_of("\"é\"")), std::string_view("é"));
  EXPECT_EQ(json::as_string(value_of("5")).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json::as_string(value_of("null")).error(), "invalid type: null, expected a string");
  // This compares the contained value: an expected that holds an error would not equal false.
  EXPECT_EQ(json::as_bool(value_of("false")), false);
  EXPECT_EQ(json::as_bool(value_of("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(json::as_bool(value_of("\"true\"")).error(), "invalid type: string \"true\", expected a boolean");
}

TEST(JsonTypedAccess, FloatsTakeAnyNumber) {
  // Integers are accepted here, although the integer readers refuse floats.
  EXPECT_EQ(json::as_f64(value_of("2")), 2.0);
  EXPECT_EQ(json::as_f64(value_of("-3")), -3.0);
  EXPECT_EQ(json::as_f64(value_of("0.1")), 0.1);
  EXPECT_EQ(json::as_f64(value_of("null")).error(), "invalid type: null, expected f64");
  EXPECT_EQ(json::as_f32(value_of("0.1")), 0.1f);
  // 16777217 is 2^24 + 1, which a float cannot hold; the tie rounds to the even neighbour
  // 16777216.
  EXPECT_EQ(json::as_f32(value_of("16777217")), 16777216.0f);
  // A double beyond the float range becomes an infinity with its sign, not an error.
  EXPECT_EQ(json::as_f32(value_of("1e300")), std::numeric_limits<float>::infinity());
  EXPECT_EQ(json::as_f32(value_of("-1e300")), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(json::as_f32(value_of("\"1.5\"")).error(), "invalid type: string \"1.5\", expected f32");
}

TEST(JsonErrors, PositionedOrPlain) {
  auto doc = json::parse("{\"name\": 5}");
  const json::Value& five = doc->members[0].value;
  const json::Error at_value = json::error_at(json::invalid_type(five, "a string"), five.last);
  // The message is the reason with the position appended; the 5 is the tenth byte of the line.
  EXPECT_EQ(at_value.message, "invalid type: integer `5`, expected a string at line 1 column 10");
  EXPECT_EQ(at_value.reason, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(at_value.line, 1u);
  EXPECT_EQ(at_value.column, 10u);

  const json::Error missing = json::error_at(json::missing_field("latest"), 3, 1);
  EXPECT_EQ(missing.message, "missing field `latest` at line 3 column 1");

  // A wrong scalar is noticed after it, a wrong container before it.
  auto fields = json::parse("{\"a\": \"xy\", \"b\":\n{}, \"c\": [1]}");
  struct Where {
    std::size_t member, line, column;
  };
  for (const Where& w : {Where{0, 1, 10}, Where{1, 2, 0}, Where{2, 2, 9}}) {
    const json::Position p = json::type_error_position(fields->members[w.member].value);
    EXPECT_EQ(p.line, w.line) << w.member;
    EXPECT_EQ(p.column, w.column) << w.member;
  }

  auto record = json::parse("[\"a\",\n  \"b\", 3]");
  EXPECT_EQ(json::trailing_elements(*record, 2).message, "trailing characters at line 2 column 8");

  const json::Error plain = json::error_without_position(json::missing_field("pin"));
  EXPECT_EQ(plain.message, "missing field `pin`");
  EXPECT_EQ(plain.reason, plain.message);
  EXPECT_EQ(plain.line, 0u);
  EXPECT_EQ(plain.column, 0u);
}

}  // namespace
