// The record kit: value rules, record forms, enumerations, positions, key
// paths and rendering, on a small record made for the test.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/record.hpp"

namespace rec = support::record;
namespace toml = support::toml;

// Describes a few small records to the record kit and checks what TOML documents become when read
// into them. The EnumTexts and Description specialisations tie enumerators and fields to their
// texts, and kSample is the resulting spec of the root record. Most tests send a document through
// read, which parses it and hands the root to read_record. The error test then compares the
// message, the key path and the piece of the document that the position covers; the others check
// values, lists of names and the printed form of an error.
enum class Color : std::uint8_t { Red, Green, Blue };
// Two enumerators, because a list of two names is worded "`left` or `right`" and only a longer one
// "one of".
enum class Side : std::uint8_t { Left, Right };

template <>
struct support::EnumTexts<Color> {
  static constexpr std::string_view type_name = "Color";
  // The texts stand in the order of the enumerators, so "blue" at index 2 means Color::Blue.
  // Matching is exact: 'Red' is an unknown variant.
  static constexpr std::array<std::string_view, 3> texts = {"red", "green", "blue"};
};
template <>
struct support::EnumTexts<Side> {
  static constexpr std::string_view type_name = "Side";
  static constexpr std::array<std::string_view, 2> texts = {"left", "right"};
};

namespace {

// Skips unknown keys; `name` required; `count` may be left off an array.
struct Inner {
  std::string name;
  // The default stays when the key or array element is left out, so ['a'] reads as count 7.
  std::uint32_t count = 7;
};

// `a` required; `b` and `c` may be left off an array.
struct Triple {
  std::string a;
  bool b = false;
  std::optional<std::string> c;
};

// A single field brings out the singular wording, "with 1 element" and "expected `only`".
struct One {
  std::string only;
};

// The root record of the test documents; refuses unknown keys.
struct Sample {
  // Single values are optional and containers may stay empty, so a test document can set just the
  // key it is about.
  std::optional<std::string> text;
  std::optional<bool> flag;
  std::optional<std::uint8_t> small;
  std::optional<std::uint32_t> big;
  std::optional<float> real;
  std::optional<Color> color;
  std::optional<Side> side;
  std::vector<Inner> items;
  std::map<std::string, std::uint32_t> table;
  std::map<std::string, Inner> inners;
  std::optional<Inner> inner;
  std::optional<Triple> triple;
  std::optional<One> one;
};

}  // namespace

namespace support::schema {

// A specialisation has to be declared in a namespace that encloses the template, which is why the
// unnamed namespace is closed before this and opened again after it.
template <>
struct Description<Inner> {
  static constexpr std::string_view name = "Inner";
  // Lets `extra` and `ignored` through in the tests below. It also decides how a date given for
  // this record fails: its one private key is skipped, and what remains is the missing `name`.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  // The order is also the order of the array form: ['c', 4] sets name and then count.
  static constexpr auto fields = std::tuple{
      field<&Inner::name, Text>("name", Presence::Required),
      field<&Inner::count, U32>("count"),
  };
};

template <>
struct Description<Triple> {
  // Appears in messages, as in "expected struct Triple with 3 elements".
  static constexpr std::string_view name = "Triple";
  // An unknown key is reported at the key and not at its value, so `d = 1` is marked at `d`. A
  // date fails here on its private key, where Inner skips it.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&Triple::a, Text>("a", Presence::Required),
      field<&Triple::b, Flag>("b"),
      field<&Triple::c, Text>("c"),
  };
};

template <>
struct Description<One> {
  static constexpr std::string_view name = "One";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{field<&One::only, Text>("only", Presence::Required)};
};

template <>
struct Description<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr bool positional_in_file = false;
  // Messages about unknown keys list the fields in this order, so adding, renaming or moving one
  // means changing the three expected texts that spell out the whole list.
  static constexpr auto fields = std::tuple{
      field<&Sample::text, Text>("text"),
      field<&Sample::flag, Flag>("flag"),
      field<&Sample::small, U8>("small"),
      field<&Sample::big, U32>("big"),
      field<&Sample::real, F32>("real"),
      field<&Sample::color, Enum<Color>>("color"),
      field<&Sample::side, Enum<Side>>("side"),
      field<&Sample::items, List<Record<Inner>>>("items"),
      field<&Sample::table, Map<U32>>("table"),
      field<&Sample::inners, Map<Record<Inner>>>("inners"),
      field<&Sample::inner, Record<Inner>>("inner"),
      field<&Sample::triple, Record<Triple>>("triple"),
      field<&Sample::one, Record<One>>("one"),
  };
};

}  // namespace support::schema

namespace {

// Stands after the Description specialisations, which must be declared before anything
// instantiates them.
constexpr const auto& kSample = rec::kDescribedSpec<Sample>;

rec::Result<Sample> read(const std::string& text) {
  auto doc = toml::parse(text);
  // A document that does not parse is a mistake in the test. The failure is recorded here because
  // the error returned below could otherwise pass for one the caller expects.
  if (!doc) {
    ADD_FAILURE() << "test document does not parse: " << doc.error().message << "\n" << text;
    return std::unexpected(rec::TomlReadError{});
  }
  // Errors from here get their text from the test when it wants the excerpt form, while
  // read_document supplies it by itself.
  return rec::read_record(doc->root, kSample);
}

struct ErrorCase {
  std::string doc;
  // A value of the wrong kind is an "invalid type", an integer outside the range an "invalid
  // value". Numbers are shown as read and not as written: 0x1_0000_0000 appears as 4294967296,
  // while the position still covers the source spelling.
  std::string message;
  std::string at;  // the text the position covers
  // Keys joined with dots, and empty for a fault in the root's own keys. Array elements add
  // nothing, so a bad value in the second item of `items` is still at "items".
  std::string path;
};

std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ".") + k;
  return out;
}

TEST(RecordKit, ErrorsTheirPositionAndKeyPath) {
  // Common ending of the unknown variant messages for color. An unknown name is marked at the
  // string or key that holds it; other faults in an enumeration's table cover the whole value.
  const std::string kColors = "expected one of `red`, `green`, `blue`";
  // A date has no kind of its own. It acts as a map with the single key `$__toml_private_datetime`
  // and a string value, so a string field reports a map, and `table` takes it as an entry and
  // fails on its value. Entries are checked in document order, and a missing field is reported
  // only after them: `triple = { b = 'no', d = 1 }` lacks `a` and has an unknown `d`, but the
  // fault in `b` comes first.
  const ErrorCase cases[] = {
      // text
      {"text = 5", "invalid type: integer `5`, expected a string", "5", "text"},
      {"text = 1979-05-27T07:32:00Z", "invalid type: map, expected a string",
       "1979-05-27T07:32:00Z", "text"},
      {"text = [1]", "invalid type: sequence, expected a string", "[1]", "text"},
      {"text = {}", "invalid type: map, expected a string", "{}", "text"},
      // boolean
      {"flag = 'true'", "invalid type: string \"true\", expected a boolean", "'true'", "flag"},
      {"flag = 1", "invalid type: integer `1`, expected a boolean", "1", "flag"},
      // u8 and u32
      {"small = 256", "invalid value: integer `256`, expected u8", "256", "small"},
      {"small = -1", "invalid value: integer `-1`, expected u8", "-1", "small"},
      {"small = 1.0", "invalid type: floating point `1.0`, expected u8", "1.0", "small"},
      {"small = \"1\"", "invalid type: string \"1\", expected u8", "\"1\"", "small"},
      {"big = 4294967296", "invalid value: integer `4294967296`, expected u32", "4294967296", "big"},
      {"big = 0x1_0000_0000", "invalid value: integer `4294967296`, expected u32", "0x1_0000_0000",
       "big"},
      {"big = 10.0", "invalid type: floating point `10.0`, expected u32", "10.0", "big"},
      {"big = 1e23", "invalid type: floating point `100000000000000000000000.0`, expected u32",
       "1e23", "big"},
      {"big = -inf", "invalid type: floating point `-inf`, expected u32", "-inf", "big"},
      {"big = nan", "invalid type: floating point `NaN`, expected u32", "nan", "big"},
      {"big = true", "invalid type: boolean `true`, expected u32", "true", "big"},
      // f32
      {"real = '2'", "invalid type: string \"2\", expected f32", "'2'", "real"},
      // string descriptions
      {"big = \"a\\\"b\\\\c\\t\\r\\n\\u0000\\u0001\"",
       "invalid type: string \"a\\\"b\\\\c\\t\\r\\n\\0\\u{1}\", expected u32",
       "\"a\\\"b\\\\c\\t\\r\\n\\u0000\\u0001\"", "big"},
      // enumerations
      {"color = 'Red'", "unknown variant `Red`, " + kColors, "'Red'", "color"},
      {"color = ''", "unknown variant ``, " + kColors, "''", "color"},
      {"side = 'up'", "unknown variant `up`, expected `left` or `right`", "'up'", "side"},
      {"color = 5", "wanted string or table", "5", "color"},
      {"color = [\"red\"]", "wanted string or table", "[\"red\"]", "color"},
      {"color = 2000-01-01", "wanted string or table", "2000-01-01", "color"},
      {"color = {}", "wanted exactly 1 element, found 0 elements", "{}", "color"},
      {"color = { red = {}, blue = {} }", "wanted exactly 1 element, more than 1 element",
       "{ red = {}, blue = {} }", "color"},
      {"color = { Red = {} }", "unknown variant `Red`, " + kColors, "Red", "color"},
      {"color = { red = 1 }", "expected table, found integer", "{ red = 1 }", "color"},
      {"color = { red = 'x' }", "expected table, found string", "{ red = 'x' }", "color"},
      {"color = { red = 1.5 }", "expected table, found float", "{ red = 1.5 }", "color"},
      {"color = { red = false }", "expected table, found boolean", "{ red = false }",
       "color"},
      {"color = { red = 08:00:00 }", "expected table, found datetime", "{ red = 08:00:00 }",
       "color"},
      {"color = { red = { a = 1 } }", "expected empty table", "{ red = { a = 1 } }", "color"},
      {"color = { red = [1] }", "expected empty array", "{ red = [1] }", "color"},
      {"[color]\n[color.red]\na = 1", "expected empty table", "[color]", "color"},
      // records: unknown keys, missing fields, lengths, wrong kinds
      {"texts = 1", "unknown field `texts`, expected one of `text`, `flag`, `small`, `big`, "
                    "`real`, `color`, `side`, `items`, `table`, `inners`, `inner`, `triple`, `one`",
       "texts", ""},
      {"\"text\\u0020\" = 'x'", "unknown field `text `, expected one of `text`, `flag`, `small`, "
                                "`big`, `real`, `color`, `side`, `items`, `table`, `inners`, "
                                "`inner`, `triple`, `one`",
       "\"text\\u0020\"", ""},
      {"[inner]\ncount = 1", "missing field `name`", "[inner]", "inner"},
      {"inner = { count = 'x', other = 1 }", "invalid type: string \"x\", expected u32", "'x'",
       "inner.count"},
      {"inner = 2000-01-01", "missing field `name`", "2000-01-01", "inner"},
      {"triple = 2000-01-01",
       "unknown field `$__toml_private_datetime`, expected one of `a`, `b`, `c`", "2000-01-01",
       "triple"},
      {"triple = { a = 'x', d = 1, b = 'no' }", "unknown field `d`, expected one of `a`, `b`, `c`",
       "d", "triple"},
      {"triple = { b = 'no', d = 1 }", "invalid type: string \"no\", expected a boolean", "'no'",
       "triple.b"},
      {"one = { x = 1 }", "unknown field `x`, expected `only`", "x", "one"},
      {"one = []", "invalid length 0, expected struct One with 1 element", "[]", "one"},
      {"inner = []", "invalid length 0, expected struct Inner with 2 elements", "[]", "inner"},
      {"triple = []", "invalid length 0, expected struct Triple with 3 elements", "[]", "triple"},
      {"triple = ['x', 1]", "invalid type: integer `1`, expected a boolean", "1", "triple"},
      {"inner = 'x'", "invalid type: string \"x\", expected struct Inner", "'x'", "inner"},
      {"inner = 1.5", "invalid type: floating point `1.5`, expected struct Inner", "1.5", "inner"},
      // lists: the element's own position, no index in the key path
      {"items = {}", "invalid type: map, expected a sequence", "{}", "items"},
      {"[items]", "invalid type: map, expected a sequence", "[items]", "items"},
      {"items = 2000-01-01", "invalid type: map, expected a sequence", "2000-01-01", "items"},
      {"items = [{ name = 'a' }, 5]", "invalid type: integer `5`, expected struct Inner", "5",
       "items"},
      {"[[items]]\nname = 'a'\n[[items]]\ncount = 1", "missing field `name`", "[[items]]", "items"},
      {"items = [['a', -3]]", "invalid value: integer `-3`, expected u32", "-3", "items"},
      // maps: keys go into the path
      {"table = []", "invalid type: sequence, expected a map", "[]", "table"},
      {"table = 1", "invalid type: integer `1`, expected a map", "1", "table"},
      {"[table]\nb = 1\na = 'x'", "invalid type: string \"x\", expected u32", "'x'", "table.a"},
      {"table = 2000-01-01", "invalid type: string \"2000-01-01\", expected u32", "2000-01-01",
       "table.$__toml_private_datetime"},
      {"[inners.k]\nname = 5", "invalid type: integer `5`, expected a string", "5",
       "inners.k.name"},
      // the first fault in document order wins
      {"big = -1\nsmall = 300", "invalid value: integer `-1`, expected u32", "-1", "big"},
      {"small = 300\nbig = -1", "invalid value: integer `300`, expected u8", "300", "small"},
      {"nope = 1\nbig = -1", "unknown field `nope`, expected one of `text`, `flag`, `small`, "
                             "`big`, `real`, `color`, `side`, `items`, `table`, `inners`, "
                             "`inner`, `triple`, `one`",
       "nope", ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.doc);
    auto r = read(c.doc);
    // Asserted because error() must not be called on a result that holds a value. A failure here
    // leaves the whole test, so later cases do not run.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(joined(r.error().key_path), c.path);
    ASSERT_TRUE(r.error().position.has_value());
    const auto span = *r.error().position;
    // The span is a pair of byte offsets with the end excluded: in "small = 256" it is 8 to 11,
    // which cuts out "256".
    EXPECT_EQ(c.doc.substr(span.start, span.end - span.start), c.at);
  }
}

TEST(RecordKit, ValuesThatRead) {
  // Keys of the root come first, since a [table] header would claim whatever follows it. The items
  // show the forms a record can take: an array cut short, a table with an unknown key, and an
  // array with surplus elements, which Inner accepts. 255 and 0xFFFF_FFFF are the upper limits of
  // their types, and the integer 20 is accepted for a float.
  auto r = read(
      "text = ''\nflag = false\nsmall = 255\nbig = 0xFFFF_FFFF\nreal = 20\n"
      "color = { blue = [] }\nside = 'right'\n"
      "items = [['a'], { name = 'b', count = 3, extra = { deep = [1] } }, ['c', 4, 'surplus', {}]]\n"
      "triple = ['x', true]\n"
      "[table]\nz = 1\na = 2\n\"\" = 3\n"
      "[inners]\nk = ['v']\n"
      "[inner]\nname = 'n'\nignored = 2000-01-01\n");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // An absent optional is not equal to "", so this also shows that an empty string counts as
  // present.
  EXPECT_EQ(r->text, "");
  EXPECT_EQ(r->flag, false);
  EXPECT_EQ(r->small, 255);
  EXPECT_EQ(r->big, 4294967295u);
  EXPECT_EQ(r->real, 20.0f);
  EXPECT_EQ(r->color, Color::Blue);
  EXPECT_EQ(r->side, Side::Right);
  // Asserted, as the lines below index into the list.
  ASSERT_EQ(r->items.size(), 3u);
  EXPECT_EQ(r->items[0].name, "a");
  EXPECT_EQ(r->items[0].count, 7u);
  EXPECT_EQ(r->items[1].count, 3u);
  EXPECT_EQ(r->items[2].count, 4u);
  // The array ended before the third element, so c stays unset, while b was given.
  EXPECT_EQ(r->triple->c, std::nullopt);
  EXPECT_TRUE(r->triple->b);
  // The quoted empty key is an ordinary key. Document order is not kept, because std::map sorts.
  const std::map<std::string, std::uint32_t> table{{"", 3}, {"a", 2}, {"z", 1}};
  EXPECT_EQ(r->table, table);
  // The array form of a record works inside a map as well.
  EXPECT_EQ(r->inners.at("k").name, "v");
  EXPECT_EQ(r->inner->name, "n");
}

TEST(RecordKit, EnumerationOneEntryForms) {
  // The same choice as a bare string, as a one-entry table holding an empty table or array, and
  // through headers. Only the last document is refused.
  const char* docs[] = {"color = 'green'", "color = { green = {} }", "color = { green = [] }",
                        "[color.green]", "[[color.green]]"};
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    auto r = read(doc);
    // Converted to std::string because == on two char pointers would compare addresses.
    if (std::string(doc) == "[[color.green]]") {
      // An array of tables with one block is not empty.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, "expected empty array");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->color, Color::Green);
  }
}

TEST(RecordKit, F32NarrowsAndSaturates) {
  struct Case {
    const char* doc;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // 1e300 is far above the float range and becomes infinity, not the largest float. 16777217 is
  // 2^24 + 1, a tie between two floats that goes to the even one, 16777216.
  const Case cases[] = {{"real = 1.5", 1.5f},         {"real = 1e300", inf},
                        {"real = -1e300", -inf},      {"real = 16777217", 16777216.0f},
                        {"real = 0.1", 0.1f},         {"real = -0.0", -0.0f},
                        {"real = 3.4028235e38", std::numeric_limits<float>::max()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto r = read(c.doc);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r->real, c.expected);
    // The comparison above takes -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(*r->real), std::signbit(c.expected));
  }
  // Kept out of the table because NaN is not equal to itself. Its sign must survive the narrowing.
  auto nan = read("real = -nan");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan->real));
  EXPECT_TRUE(std::signbit(*nan->real));
}

TEST(RecordKit, Names) {
  // One, two and three names each have their own wording; the spans take the first one or two from
  // the same array.
  const std::string_view abc[] = {"a", "b", "c"};
  EXPECT_EQ(rec::names(std::span(abc, 1)), "`a`");
  EXPECT_EQ(rec::names(std::span(abc, 2)), "`a` or `b`");
  EXPECT_EQ(rec::names(abc), "one of `a`, `b`, `c`");
}

TEST(RecordKit, Rendering) {
  // The first line takes bytes 0 to 5 and `baud = ` bytes 6 to 12, so the value with its quotes is
  // the span 13 to 19 used below.
  const std::string text = "a = 1\nbaud = \"fast\"\n";
  rec::TomlReadError e;
  e.message = "invalid type: string \"fast\", expected u32";
  e.key_path = {"comm", "serial1", "baud"};
  // Without a position or without the text: the message and the key path.
  EXPECT_EQ(rec::render(e),
            "invalid type: string \"fast\", expected u32\nin `comm.serial1.baud`\n");
  // The text is still unset here, so a position alone must not change the output.
  e.position = toml::Span{13, 19};
  EXPECT_EQ(rec::render(e),
            "invalid type: string \"fast\", expected u32\nin `comm.serial1.baud`\n");
  // With both: the five-line form, without the key path.
  e.text = text;
  // Columns count from 1: 13 - 6 + 1 is 8. The six carets are the length of the span, 19 - 13.
  EXPECT_EQ(rec::render(e),
            "TOML parse error at line 2, column 8\n"
            "  |\n"
            "2 | baud = \"fast\"\n"
            "  |        ^^^^^^\n"
            "invalid type: string \"fast\", expected u32\n");
  // A table made only by a longer header has no position of its own, and
  // neither has anything around it: the error keeps none.
  const std::string implied = "[inner.sub]\nx = 1\n";
  // The header creates `inner` only on the way to `sub`. Inner skips `sub` as an unknown key, and
  // what is left is the missing `name`.
  auto r = read(implied);
  ASSERT_FALSE(r.has_value());
  // With the text filled in, only the missing position can be the cause of the short form.
  r.error().text = implied;
  EXPECT_EQ(rec::render(r.error()), "missing field `name`\nin `inner`\n");

  // A whole document: the error comes with the text it points into.
  auto whole = rec::read_document(*toml::parse("flag = true\nbig = -1\n"), kSample);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(rec::render(whole.error()),
            "TOML parse error at line 2, column 7\n"
            "  |\n"
            "2 | big = -1\n"
            "  |       ^^\n"
            "invalid value: integer `-1`, expected u32\n");

  // With an empty key path as well, the "in" line is left out and only the message and its line
  // break remain.
  rec::TomlReadError bare;
  bare.message = "missing field `project`";
  EXPECT_EQ(rec::render(bare), "missing field `project`\n");
}

}  // namespace
