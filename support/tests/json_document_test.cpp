// The document model: values against nlohmann's parser, number kinds,
// repeated keys, positions of keys and values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "support/json.hpp"

namespace json = support::json;
using namespace std::string_literals;

namespace {

// Checks the document model against nlohmann's parser and against literal expectations. A parsed
// Value is rebuilt recursively as an ordered_json, so the table test and the range test can
// compare the two readers through their dumps. That conversion drops repeated keys and knows
// nothing of literals or positions, so the tests for numbers, objects and positions read the
// Value's own fields instead.
nlohmann::ordered_json to_nlohmann(const json::Value& v) {
  switch (v.kind) {
    case json::Kind::Null: return nullptr;
    case json::Kind::Boolean: return v.boolean;
    case json::Kind::Number:
      // The three number kinds must stay apart here: nlohmann dumps an integer as 8 and a float as
      // 8.0, so a wrong integer/float split shows up as different text.
      switch (v.number.kind) {
        case json::NumberKind::Unsigned: return v.number.u;
        case json::NumberKind::Signed: return v.number.i;
        case json::NumberKind::Float: return v.number.f;
      }
      break;
    case json::Kind::String: return v.string;
    case json::Kind::Array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : v.items) out.push_back(to_nlohmann(item));
      return out;
    }
    case json::Kind::Object: {
      auto out = nlohmann::ordered_json::object();
      // Assigning by key overwrites an earlier entry with the same key, so duplicates vanish from
      // the dump. JsonObjects covers them by reading the members directly.
      for (const auto& m : v.members) out[m.key] = to_nlohmann(m.value);
      return out;
    }
  }
  return nullptr;
}

class JsonValidDocument : public testing::TestWithParam<std::string> {};

// Same values, same member order, same integer/float split as nlohmann.
TEST_P(JsonValidDocument, ReadsAsNlohmannReadsIt) {
  const std::string& text = GetParam();
  auto mine = json::parse(text);
  // Must stop the test on failure, because dereferencing an expected that holds an error is
  // undefined.
  ASSERT_TRUE(mine.has_value()) << text << ": " << mine.error().message;
  const auto theirs = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(to_nlohmann(*mine).dump(), theirs.dump()) << text;
}

// Many numbers sit on a boundary: 18446744073709551615 is the largest unsigned 64-bit value and
// the next integer has to become a float, as does the one below -9223372036854775808. 4.9e-324 is
// the smallest double above zero, and 1e-400 underflows to zero without an error.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonValidDocument,
    testing::Values(
        "null", "true", "false", "0", "-0", "7", "-7", "1.5", "-0.0", "8.0", "1e2", "1E+2", "-2.5e-3",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "123456789012345678901234567890", "0.1", "2.2250738585072014e-308", "4.9e-324",
        "1.7976931348623157e308", "1e-400", "\"\"", "\"plain\"",
        R"("\" \\ \/ \b \f \n \r \t")", R"("\u0041\u00e9\u4e2d\ud83d\ude00\uDBFF\uDFFF")",
        "\"\\u0000 nul\"", "\"raw é 中 😀\"", "[]", "{}", " \t\r\n[ 1 , 2 ]\r\n ",
        R"([[], [[]], {}, {"a": {}}])",
        R"({"z": 1, "a": [true, null, "x"], "m": {"k": -1.25, "e": []}})",
        R"({"": "empty key", "é": "non-ASCII key", "a\u0000b": 1})",
        R"({"project": {"name": "Tank", "format_version": 2}, "board": {"target": "velka-128"},
            "ladders": [{"name": "ladderLoop", "cells": [[0, 0, "ContactA"], {"row": 0, "col": 1,
            "type": {"OutCoil": null}, "code": "P0.0"}]}], "timer": {"t_tick_ms": 10}})"));

TEST(JsonNumbers, KeepKindValueAndLiteral) {
  // Unset columns stay zero, so a row fills in only what its kind needs: the row for -1 passes 0
  // for u to reach i.
  struct Case {
    std::string text;
    json::NumberKind kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
  };
  using K = json::NumberKind;
  // The generated rows stress scaling. A 1 followed by 300 zeros has no exponent but is far beyond
  // 64 bits, so it is read as 1e300. In the last row the 1 stands at decimal place 401, and
  // 10^-401 times 10^400 gives 0.1. A huge exponent on a zero is still zero.
  const Case cases[] = {
      {"0", K::Unsigned, 0},
      {"255", K::Unsigned, 255},
      {"18446744073709551615", K::Unsigned, std::numeric_limits<std::uint64_t>::max()},
      {"-0", K::Signed, 0, 0},
      {"-1", K::Signed, 0, -1},
      {"-9223372036854775808", K::Signed, 0, std::numeric_limits<std::int64_t>::min()},
      {"18446744073709551616", K::Float, 0, 0, 18446744073709551616.0},
      {"-9223372036854775809", K::Float, 0, 0, -9223372036854775809.0},
      {"8.0", K::Float, 0, 0, 8.0},
      {"1e2", K::Float, 0, 0, 100.0},
      {"-1E-2", K::Float, 0, 0, -0.01},
      {"1e-400", K::Float, 0, 0, 0.0},
      {"0e2147483648000", K::Float, 0, 0, 0.0},
      {"1e-2147483648000", K::Float, 0, 0, 0.0},
      {"1" + std::string(300, '0'), K::Float, 0, 0, 1e300},
      {"0." + std::string(400, '0') + "1e400", K::Float, 0, 0, 0.1},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message;
    ASSERT_EQ(v->kind, json::Kind::Number);
    EXPECT_EQ(v->number.kind, c.kind) << c.text;
    // For a number, string holds the literal as written, so 1e2 is not rewritten as 100.0.
    EXPECT_EQ(v->string, c.text);
    switch (c.kind) {
      case K::Unsigned: EXPECT_EQ(v->number.u, c.u) << c.text; break;
      case K::Signed: EXPECT_EQ(v->number.i, c.i) << c.text; break;
      // The comparison is exact, with no tolerance: both sides must round to the same double.
      case K::Float: EXPECT_EQ(v->number.f, c.f) << c.text; break;
    }
    EXPECT_EQ(v->is_integer(), c.kind != K::Float);
  }
  // The sign of a zero that underflows is kept.
  EXPECT_TRUE(std::signbit(json::parse("-1e-400")->number.f));
  // The table cannot test this, since -0.0 == 0.0 holds; only the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(json::parse("-0.0")->number.f));
}

TEST(JsonObjects, KeepRepeatedKeysInDocumentOrder) {
  auto v = json::parse(R"({"b": 1, "a": 2, "b": 3, "c": 4, "a": 5})");
  ASSERT_TRUE(v.has_value());
  std::string order;
  for (const auto& m : v->members) order += m.key + "=" + m.value.string + " ";
  EXPECT_EQ(order, "b=1 a=2 b=3 c=4 a=5 ");

  // One member per key, the last one, keys in ascending byte order.
  std::string unique;
  for (const auto* m : v->members_by_key()) unique += m->key + "=" + m->value.string + " ";
  EXPECT_EQ(unique, "a=5 b=3 c=4 ");
  // Lookup agrees with members_by_key: the last b wins, giving 3 and not 1.
  EXPECT_EQ(v->find("b")->value.number.u, 3u);
  EXPECT_EQ(v->find("x"), nullptr);

  // The result is the later occurrence, not the first one. The b at index 2 repeats index 0 and
  // comes before the second a at index 4.
  EXPECT_EQ(v->first_repeated(), &v->members[2]);
  const std::string_view only_a[] = {"a", "c"};
  // A list of names limits the search, so the repeated b is passed over and the second a is found.
  EXPECT_EQ(v->first_repeated(only_a), &v->members[4]);
  const std::string_view only_c[] = {"c"};
  EXPECT_EQ(v->first_repeated(only_c), nullptr);

  auto unique_keys = json::parse(R"({"b": 1, "a": 2, "B": 3, "é": 4})");
  EXPECT_EQ(unique_keys->first_repeated(), nullptr);
  std::string sorted;
  for (const auto* m : unique_keys->members_by_key()) sorted += m->key + " ";
  // Byte order is not alphabetical order: B is 0x42, a is 0x61, and é starts with 0xC3.
  EXPECT_EQ(sorted, "B a b é ");

  // Member access on other kinds finds nothing.
  auto array = json::parse("[1]");
  EXPECT_EQ(array->find("a"), nullptr);
  EXPECT_TRUE(array->members_by_key().empty());
  EXPECT_EQ(array->first_repeated(), nullptr);
}

TEST(JsonPositions, OfKeysAndValues) {
  const std::string text = "{\n  \"name\": \"Tank\",\n\t\"list\" : [1, {\"é\":true}],\r\n  \"n\":null}";
  auto v = json::parse(text);
  ASSERT_TRUE(v.has_value());
  using P = json::Position;
  // A Position is offset, line, column; the offset counts from 0, the other two from 1.
  EXPECT_EQ(v->start, (P{0, 1, 1}));
  // last is inclusive: it names the closing brace itself, not the point after it.
  EXPECT_EQ(v->last, (P{text.size() - 1, 4, 11}));

  const json::Member& name = v->members[0];
  EXPECT_EQ(name.key_start, (P{4, 2, 3}));
  // Key ranges include both quotes, so "name" covers the six bytes from 4 to 9.
  EXPECT_EQ(name.key_last, (P{9, 2, 8}));
  EXPECT_EQ(name.value.start, (P{12, 2, 11}));
  EXPECT_EQ(name.value.last, (P{17, 2, 16}));

  const json::Member& list = v->members[1];
  // A tab counts as one column, so the key after it starts in column 2.
  EXPECT_EQ(list.key_start, (P{21, 3, 2}));
  EXPECT_EQ(list.value.start, (P{30, 3, 11}));
  const json::Value& inner = list.value.items[1];
  EXPECT_EQ(inner.start, (P{34, 3, 15}));
  EXPECT_EQ(inner.members[0].key_last, (P{38, 3, 19}));  // columns count bytes
  EXPECT_EQ(inner.members[0].value.start, (P{40, 3, 21}));
  EXPECT_EQ(inner.members[0].value.last, (P{43, 3, 24}));

  EXPECT_EQ(v->members[2].value.start, (P{text.size() - 5, 4, 7}));
}

// For every key and value: its byte range holds exactly its own text,
// and line and column agree with the offset.
TEST(JsonPositions, RangesHoldTheirOwnText) {
  const std::string text =
      "[\n {\"a\": [1, -2.5e3, \"x\\\"y\"],\r\n  \"b\": {\"c\": null, \"d\": [true, false, {}]}},"
      "\n\t\"\\u00e9\", 18446744073709551616, []\n]";
  auto root = json::parse(text);
  ASSERT_TRUE(root.has_value());
  // Recounts line and column from the offset alone. Only \n starts a new line; a \r is an ordinary
  // byte of the line it ends.
  auto check = [&](const json::Position& p) {
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < p.offset; ++i) {
      if (text[i] == '\n') {
        ++line;
        start = i + 1;
      }
    }
    EXPECT_EQ(p.line, line) << p.offset;
    EXPECT_EQ(p.column, p.offset - start + 1) << p.offset;
  };
  int visited = 0;
  // A plain auto lambda could not name itself, so the recursion goes through a std::function
  // captured by reference.
  std::function<void(const json::Value&)> visit = [&](const json::Value& v) {
    ++visited;
    check(v.start);
    check(v.last);
    const std::string own = text.substr(v.start.offset, v.last.offset - v.start.offset + 1);
    // A range that is off by a byte would no longer parse or would give another value, which ties
    // the offsets to the content.
    EXPECT_EQ(nlohmann::ordered_json::parse(own).dump(), to_nlohmann(v).dump()) << own;
    for (const auto& item : v.items) visit(item);
    for (const auto& m : v.members) {
      check(m.key_start);
      check(m.key_last);
      const std::string key = text.substr(m.key_start.offset, m.key_last.offset - m.key_start.offset + 1);
      // The slice still has its quotes and escapes, so it is decoded as a JSON string before it is
      // compared with the decoded key.
      EXPECT_EQ(nlohmann::json::parse(key).get<std::string>(), m.key);
      visit(m.value);
    }
  };
  visit(*root);
  // Guards against a walk that skips values. Containers count as well as scalars, keys do not: 12
  // for the first object with its contents and the root, then the string, the number and the empty
  // array.
  EXPECT_EQ(visited, 15);
}

}  // namespace
