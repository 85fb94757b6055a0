// The TOML writer: layout, number and string forms, errors.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/toml.hpp"
#include "toml_random_tree.hpp"

namespace toml = support::toml;
using toml::Value;

namespace {

// Appends without looking for an existing key, so callers must keep keys unique. The span stays
// empty, as for any value that was not read from text.
void put(Value& table, std::string key, Value v) { table.entries.push_back(toml::Entry{std::move(key), {}, std::move(v)}); }

// Adds the entries after those t already holds and keeps its kind, so passing an inline table as t
// gives an inline table.
Value table_of(std::vector<std::pair<std::string, Value>> entries, Value t = Value::make_table()) {
  for (auto& [k, v] : entries) put(t, k, std::move(v));
  return t;
}

TEST(TomlWrite, SectionsArraysOfTablesAndInlineValues) {
  Value cells = Value::make_array();
  cells.items.push_back(table_of({{"row", Value::make_integer(1)}, {"col", Value::make_integer(2)}},
                                 Value::make_inline_table()));
  // It is written inline as `{ row = 3 }`, because a value inside an array cannot have a header.
  cells.items.push_back(table_of({{"row", Value::make_integer(3)}}));  // a Table inside an array

  Value nested;
  nested.kind = toml::Kind::ArrayOfTables;
  nested.items.push_back(table_of({{"v", Value::make_integer(1)}}));

  Value ladders;
  ladders.kind = toml::Kind::ArrayOfTables;
  ladders.items.push_back(table_of({{"name", Value::make_string("main")},
                                    {"sub", table_of({{"k", Value::make_integer(1)}})},
                                    {"cells", std::move(cells)},
                                    {"nested", std::move(nested)}}));
  ladders.items.push_back(table_of({{"name", Value::make_string("b")}}));

  // With no elements there is no `[[empty]]` header to write, so the expected text holds `empty =
  // []` instead.
  Value empty;
  empty.kind = toml::Kind::ArrayOfTables;

  // Plain values and tables are mixed on purpose. The writer has to move `count`, `empty` and
  // `inl` ahead of the sections, because a key that follows a header would be read as part of that
  // table.
  Value root = table_of({
      {"title", Value::make_string("x")},
      {"project", table_of({{"name", Value::make_string("Demo")}, {"code", Value::make_string("line1\nline2 \"q\"")}})},
      {"ladders", std::move(ladders)},
      {"maps", table_of({{"a b", table_of({{"x", Value::make_float(1.0)}})}})},
      {"count", Value::make_integer(3)},
      {"empty", std::move(empty)},
      {"inl", table_of({{"p", table_of({{"q", Value::make_integer(1)}})}, {"e", Value::make_table()}},
                       Value::make_inline_table())},
  });

  auto text = toml::write(root);
  ASSERT_TRUE(text) << text.error().message;
  // `maps` holds nothing but a table, so it gets no header of its own. The table `p` inside the
  // inline table becomes the dotted key `p.q`, while the empty `e` needs `{}` to exist at all. The
  // text of `code` ends in a quote, which is why four quotes stand in a row there: one of content
  // and three that close.
  EXPECT_EQ(*text,
            "title = \"x\"\n"
            "count = 3\n"
            "empty = []\n"
            "inl = { p.q = 1, e = {} }\n"
            "\n"
            "[project]\n"
            "name = \"Demo\"\n"
            "code = \"\"\"\nline1\nline2 \"q\"\"\"\"\n"
            "\n"
            "[[ladders]]\n"
            "name = \"main\"\n"
            "cells = [\n"
            "  { row = 1, col = 2 },\n"
            "  { row = 3 },\n"
            "]\n"
            "\n"
            "[ladders.sub]\n"
            "k = 1\n"
            "\n"
            "[[ladders.nested]]\n"
            "v = 1\n"
            "\n"
            "[[ladders]]\n"
            "name = \"b\"\n"
            "\n"
            "[maps.\"a b\"]\n"
            "x = 1.0\n");

  auto back = toml::parse(*text);
  ASSERT_TRUE(back) << back.error().message;
  const Value& r = back->root;
  EXPECT_EQ(r.find("project")->value.find("code")->value.string, "line1\nline2 \"q\"");
  const Value& l0 = r.find("ladders")->value.items.at(0);
  EXPECT_EQ(l0.find("nested")->value.kind, toml::Kind::ArrayOfTables);
  EXPECT_EQ(l0.find("sub")->value.kind, toml::Kind::Table);
  EXPECT_EQ(r.find("ladders")->value.items.at(1).find("name")->value.string, "b");
  EXPECT_EQ(r.find("inl")->value.find("p")->value.kind, toml::Kind::Table);
  // No span means that `maps` was made only by passing through `[maps."a b"]`, which confirms that
  // no `[maps]` was written.
  EXPECT_FALSE(r.find("maps")->value.span.has_value());
}

TEST(TomlWrite, FloatsKeepTheirValueAndStayFloats) {
  struct Case {
    double value;
    std::string text;
  };
  // Whole numbers get `.0`, since `1` would read back as an integer; an exponent already marks a
  // float, so `1e+23` needs none. The long literal is written with all digits of the nearest
  // double, hence the different tail 683968.
  for (const auto& c : std::vector<Case>{
           {1.0, "1.0"},
           {-0.0, "-0.0"},
           {0.1, "0.1"},
           {1e23, "1e+23"},
           {1e-7, "1e-07"},
           {5e-324, "5e-324"},
           {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
           {123456789012345680000.0, "123456789012345683968.0"},
           {std::numeric_limits<double>::infinity(), "inf"},
           {-std::numeric_limits<double>::infinity(), "-inf"},
           {std::numeric_limits<double>::quiet_NaN(), "nan"},
           {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
       }) {
    auto text = toml::write(table_of({{"f", Value::make_float(c.value)}}));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "f = " + c.text + "\n");
    auto back = toml::parse(*text);
    ASSERT_TRUE(back) << *text;
    const Value& f = back->root.entries[0].value;
    EXPECT_EQ(f.kind, toml::Kind::Float);
    // NaN is unequal to itself, so only its being NaN and its sign are compared. Other values are
    // compared byte by byte, because `==` would accept 0.0 for -0.0.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(f.floating));
      EXPECT_EQ(std::signbit(f.floating), std::signbit(c.value)) << c.text;
    }
    else EXPECT_EQ(std::memcmp(&f.floating, &c.value, sizeof(double)), 0) << c.text;
  }
}

TEST(TomlWrite, KeysAndStrings) {
  struct Case {
    std::string in, key, string;
  };
  for (const auto& c : std::vector<Case>{
           {"abc-_09", "abc-_09", "\"abc-_09\""},
           {"", "\"\"", "\"\""},
           {"a b", "\"a b\"", "\"a b\""},
           {"a.b", "\"a.b\"", "\"a.b\""},
           {"\xC3\xA4", "\"\xC3\xA4\"", "\"\xC3\xA4\""},
           {"q\"b\\", "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
           {"\t\n\r\b\f", "\"\\t\\n\\r\\b\\f\"", "\"\\t\\n\\r\\b\\f\""},
           {std::string("\x01\x1f\x7f\0", 4), "\"\\u0001\\u001F\\u007F\\u0000\"", "\"\\u0001\\u001F\\u007F\\u0000\""},
       }) {
    EXPECT_EQ(toml::format_key(c.in), c.key);
    EXPECT_EQ(toml::format_string(c.in), c.string);
  }
}

TEST(TomlWrite, MultiLineStringsReadBackUnchanged) {
  // Each string holds a line feed, which is what selects the multi-line form. The cases target
  // what the reader would otherwise change: a line feed right after the opening quotes, runs of
  // quotes that could close the string early, a backslash before a line break, and carriage
  // returns.
  for (const std::string s : {"a\nb", "\n", "\n\nx", "x\n\"", "x\n\"\"", "x\n\"\"\"", "x\n\"\"\"\"\"\"\"",
                              "\"\"\"\n", "a\\\nb", "a \\\n  b", "tab\there\n", "cr\r\nlf\n", "\x01\n\x7f"}) {
    auto text = toml::write(table_of({{"s", Value::make_string(s)}}));
    ASSERT_TRUE(text);
    // The reader drops the first line break after the opening quotes, so the writer puts in an
    // extra one. Without it, "\n" would come back empty.
    EXPECT_TRUE(text->starts_with("s = \"\"\"\n")) << *text;
    auto back = toml::parse(*text);
    ASSERT_TRUE(back) << *text << "\n" << back.error().message;
    EXPECT_EQ(back->root.entries[0].value.string, s) << *text;
  }
}

// Random trees of every kind in every nesting: the text always reads back,
// and writing what was read gives the same text.
TEST(TomlWrite, RandomTreesGiveTextThatReadsBackAndWritesTheSame) {
  // Made once outside the loop, so the rounds continue one random sequence instead of repeating
  // the same tree.
  toml_test::RandomTree trees;
  for (int i = 0; i < 500; ++i) {
    const Value root = trees.table(0, toml::Kind::Table);
    auto text = toml::write(root);
    ASSERT_TRUE(text) << text.error().message;
    auto back = toml::parse(*text);
    ASSERT_TRUE(back) << *text << "\n" << back.error().message;
    // The trees themselves may differ in kind: a Table inside an array is written with braces and
    // reads back as an InlineTable. Only the text has to be stable.
    EXPECT_EQ(toml::write(back->root).value_or(""), *text);
  }
}

TEST(TomlWrite, RefusesWhatTomlCannotHold) {
  // Has the shape of a date, but there is no month 13.
  Value bad_datetime;
  bad_datetime.kind = toml::Kind::Datetime;
  bad_datetime.string = "1979-13-01";
  // The text is a valid date and only the declared kind is wrong, so this reaches the check of
  // text against kind.
  Value wrong_kind;
  wrong_kind.kind = toml::Kind::Datetime;
  wrong_kind.datetime_kind = toml::DatetimeKind::LocalTime;
  wrong_kind.string = "1979-05-27";
  struct Case {
    Value root;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({Value::make_integer(1), "the root must be a table"});
  cases.push_back({table_of({{"s", Value::make_string("\xFF")}}), "a string is not valid UTF-8"});
  cases.push_back({table_of({{"\xC3", Value::make_integer(1)}}), "a key is not valid UTF-8"});
  // The same bad key one table down, to show that keys are checked below the root too.
  cases.push_back({table_of({{"t", table_of({{"\xC3", Value::make_integer(1)}})}}), "a key is not valid UTF-8"});
  cases.push_back({table_of({{"d", bad_datetime}}), "invalid date-time `1979-13-01`"});
  cases.push_back({table_of({{"d", wrong_kind}}), "date-time `1979-05-27` does not match its kind"});
  for (const auto& c : cases) {
    auto text = toml::write(c.root);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, c.message);
  }
}

}  // namespace
