// The TOML reader: positions, entry order, error texts and hostile input.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/toml.hpp"

namespace toml = support::toml;

namespace {

// Follows a path of keys and "#n" array indices from the root; returns the
// entry of the last key (or nullptr when the last step is an index) and
// the value reached.
struct Reached {
  // Null after an index step and for an empty path, because neither ends on a key.
  const toml::Entry* entry = nullptr;
  // Null means that the path did not resolve. Callers test this field, since a null entry is also
  // the normal result of an index step.
  const toml::Value* value = nullptr;
};

// Walks by pointer without copying, so the result is valid only while the tree under root lives. A
// missing key, an index out of range or an index into something that is not an array gives both
// pointers as null. A key that itself begins with `#` cannot be reached, because it is taken as an
// index.
Reached reach(const toml::Value& root, const std::vector<std::string>& path) {
  Reached r{nullptr, &root};
  for (const auto& step : path) {
    if (step.starts_with('#')) {
      // "#1" gives index 1. Text after the `#` that does not start with a number makes stoul
      // throw.
      const std::size_t i = std::stoul(step.substr(1));
      if (!r.value->is_array_like() || i >= r.value->items.size()) return {};
      r = {nullptr, &r.value->items[i]};
    } else {
      const toml::Entry* e = r.value->find(step);
      if (!e) return {};
      r = {e, &e->value};
    }
  }
  return r;
}

std::string spanned(const std::string& text, const std::optional<toml::Span>& s) {
  if (!s) return "<none>";
  return text.substr(s->start, s->end - s->start);
}

struct SpanCase {
  std::string doc;
  std::vector<std::string> path;
  std::string key;    // text of the key's span ("" when the last step is an index)
  std::string value;  // text of the value's span, "<none>" for no span
  // Needed where the same text occurs twice: in "[[t]]\nv = 1\n[[t]]\n" both headers read `[[t]]`,
  // and only the offsets 0 and 12 tell the elements apart. The default npos skips the check.
  std::size_t value_at = std::string::npos;  // where the value's span starts, when it matters
};

TEST(TomlParse, SpansOfKeysValuesAndHeaders) {
  // A table that exists only because a dotted key or a longer header passes through it has no
  // span. A table named by a header has the whole header as its span, even if a longer header made
  // it first: in "[x.y]\n[x]\n" the span of `x` starts at 6. An array of tables takes the span of
  // its first header, and each element takes that of its own.
  const std::vector<SpanCase> cases = {
      {"a = 1", {"a"}, "a", "1"},
      {"\"quoted key\" = 'x'", {"quoted key"}, "\"quoted key\"", "'x'"},
      {"a.b.c = true", {"a"}, "a", "<none>"},
      {"a.b.c = true", {"a", "b"}, "b", "<none>"},
      {"a . 'b' . c = true", {"a", "b", "c"}, "c", "true"},
      {"a . 'b' . c = true", {"a", "b"}, "'b'", "<none>"},
      {"[x.y]\nk = [1, [2, 3]]", {"x"}, "x", "<none>"},
      {"[x.y]\nk = [1, [2, 3]]", {"x", "y"}, "y", "[x.y]", 0},
      {"[x.y]\nk = [1, [2, 3]]", {"x", "y", "k"}, "k", "[1, [2, 3]]"},
      {"[x.y]\nk = [1, [2, 3]]", {"x", "y", "k", "#1"}, "", "[2, 3]"},
      {"[x.y]\nk = [1, [2, 3]]", {"x", "y", "k", "#1", "#0"}, "", "2"},
      {"[ a . \"b\" ]  # c\n", {"a", "b"}, "\"b\"", "[ a . \"b\" ]"},
      {"[x.y]\n[x]\n", {"x"}, "x", "[x]", 6},
      {"[[t]]\nv = 1\n[[t]]\n", {"t"}, "t", "[[t]]", 0},
      {"[[t]]\nv = 1\n[[t]]\n", {"t", "#0"}, "", "[[t]]", 0},
      {"[[t]]\nv = 1\n[[t]]\n", {"t", "#1"}, "", "[[t]]", 12},
      {"[[t]]\nv = 1\n[[t]]\n", {"t", "#0", "v"}, "v", "1"},
      {"[[a.b]]\n", {"a"}, "a", "<none>"},
      {"p = { q = { r = 1 }, s.t = \"u\" }", {"p"}, "p", "{ q = { r = 1 }, s.t = \"u\" }"},
      {"p = { q = { r = 1 }, s.t = \"u\" }", {"p", "q"}, "q", "{ r = 1 }"},
      {"p = { q = { r = 1 }, s.t = \"u\" }", {"p", "s"}, "s", "<none>"},
      {"p = { q = { r = 1 }, s.t = \"u\" }", {"p", "s", "t"}, "t", "\"u\""},
      {"s = \"\"\"\nab\"\"\"\n", {"s"}, "s", "\"\"\"\nab\"\"\""},
      {"s = '''x'''", {"s"}, "s", "'''x'''"},
      {"d = 1979-05-27 07:32:00Z # c", {"d"}, "d", "1979-05-27 07:32:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto doc = toml::parse(c.doc);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(doc) << doc.error().message;
    const Reached r = reach(doc->root, c.path);
    ASSERT_NE(r.value, nullptr);
    // An empty expected key stands for a path ending in an index, where reach leaves the entry
    // null. A quoted key's span includes its quotes, so even an empty key in a document would not
    // have empty text here.
    if (c.key.empty()) {
      EXPECT_EQ(r.entry, nullptr);
    } else {
      EXPECT_EQ(spanned(c.doc, r.entry->key_span), c.key);
    }
    EXPECT_EQ(spanned(c.doc, r.value->span), c.value);
    if (c.value_at != std::string::npos) {
      EXPECT_EQ(r.value->span->start, c.value_at);
    }
  }
}

TEST(TomlParse, RootHasEmptySpanAtStartAndTextIsKept) {
  // The third text starts with blank lines, which shows that the root's span does not move to the
  // first header. The root has a present, empty span, unlike implicit tables, which have none.
  for (const std::string text : {"", "a = 1\n", "\n\n[t]\n"}) {
    auto doc = toml::parse(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root.kind, toml::Kind::Table);
    EXPECT_EQ(doc->root.span, (toml::Span{0, 0}));
    EXPECT_EQ(doc->text, text);
  }
}

TEST(TomlParse, ByteOrderMark) {
  // The literal is split after the mark because a hex escape takes every hex digit that follows,
  // so `a` would otherwise become part of the last escape.
  const std::string text = "\xEF\xBB\xBF" "a = 1";
  auto refused = toml::parse(text);
  ASSERT_FALSE(refused);
  // The error covers exactly the three bytes of the mark.
  EXPECT_EQ(refused.error().span, (toml::Span{0, 3}));

  toml::ParseOptions skip;
  skip.skip_bom = true;
  auto doc = toml::parse(text, skip);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, text);
  EXPECT_EQ(doc->root.span, (toml::Span{0, 0}));
  // Offsets still count the skipped mark, so they index doc->text directly: the key `a` is byte 3
  // and the value `1` is byte 7.
  EXPECT_EQ(doc->root.entries[0].key_span, (toml::Span{3, 4}));
  EXPECT_EQ(doc->root.entries[0].value.span, (toml::Span{7, 8}));
  // Only a leading mark is skipped.
  EXPECT_FALSE(toml::parse("a = 1\n\xEF\xBB\xBF", skip));
}

// Lists direct children only, in stored order, so that one comparison checks both the set of keys
// and their order.
std::vector<std::string> keys(const toml::Value& t) {
  std::vector<std::string> out;
  for (const auto& e : t.entries) out.push_back(e.key);
  return out;
}

TEST(TomlParse, EntriesKeepDocumentOrder) {
  // Tables are deliberately left and re-entered: `p` gets a second key after `r`, and `b` is first
  // made by `[b.c]` but gets its own header only after `[a]`.
  const std::string text =
      "p.q = 1\n"
      "r = 2\n"
      "p.s = 3\n"
      "[b.c]\n"
      "x = 1\n"
      "[a]\n"
      "zz = 1\n"
      "aa = 2\n"
      "[b]\n"
      "z = 3\n"
      "b2.w = 4\n"
      "[b.d]\n"
      "[[b.c.e]]\n"
      "i = { n = 1, m = 2, l.k = 3 }\n";
  auto doc = toml::parse(text);
  ASSERT_TRUE(doc) << doc.error().message;
  const auto& root = doc->root;
  // Order follows first appearance, so `b` comes before `a` although the header `[b]` comes after
  // `[a]`.
  EXPECT_EQ(keys(root), (std::vector<std::string>{"p", "r", "b", "a"}));
  EXPECT_EQ(keys(root.find("p")->value), (std::vector<std::string>{"q", "s"}));
  EXPECT_EQ(keys(root.find("a")->value), (std::vector<std::string>{"zz", "aa"}));
  const auto& b = root.find("b")->value;
  // `c` was made by `[b.c]` before `[b]` added `z`, so it stays first, and `d` is added by the
  // last plain header.
  EXPECT_EQ(keys(b), (std::vector<std::string>{"c", "z", "b2", "d"}));
  EXPECT_EQ(keys(b.find("c")->value), (std::vector<std::string>{"x", "e"}));
  // `[[b.c.e]]` makes an array, so the keys after it belong to its element 0 and not to `e`
  // itself.
  const auto& i = b.find("c")->value.find("e")->value.items[0].find("i")->value;
  EXPECT_EQ(keys(i), (std::vector<std::string>{"n", "m", "l"}));
  // Kinds of what headers, dotted keys and brackets make.
  EXPECT_EQ(root.find("p")->value.kind, toml::Kind::Table);
  EXPECT_EQ(b.find("b2")->value.kind, toml::Kind::Table);
  EXPECT_EQ(b.find("c")->value.find("e")->value.kind, toml::Kind::ArrayOfTables);
  EXPECT_EQ(i.kind, toml::Kind::InlineTable);
  // A dotted key inside braces makes a plain Table; only the braces themselves make an
  // InlineTable.
  EXPECT_EQ(i.find("l")->value.kind, toml::Kind::Table);
}

TEST(TomlParse, LargeTablesKeepOrderAndFindDuplicates) {
  std::string text;
  // Key, value and position share one number, so a lost or moved entry shows up at whatever index
  // is checked.
  for (int i = 0; i < 20000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  auto doc = toml::parse(text);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->root.entries.size(), 20000u);
  EXPECT_EQ(doc->root.entries[19999].key, "k19999");
  EXPECT_EQ(doc->root.entries[12345].value.integer, 12345);
  // The repeated key is from the middle of the table, so comparing with just the first or last
  // entries would miss it.
  auto dup = toml::parse(text + "k13337 = 0\n");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate key `k13337` in document root");

  // Large tables made by headers, dotted keys and inline tables.
  std::string headers, dotted, inline_table = "i = {";
  for (int i = 0; i < 2000; ++i) {
    headers += "[t.k" + std::to_string(i) + "]\n";
    dotted += "d.k" + std::to_string(i) + ".x = 1\n";
    // The closing brace is left off so that each use below can add either a duplicate or the end
    // of the table.
    inline_table += (i ? ", k" : " k") + std::to_string(i) + " = 1";
  }
  struct Case {
    std::string text, message;
  };
  // A repeated header clashes on its own last key, so the parent `t` is named. Re-entering
  // `d.k1999` through a dotted key is allowed, so there the clash is on `x` one level further
  // down.
  for (const auto& c : std::vector<Case>{
           {headers + "[t.k1234]\n", "duplicate key `k1234` in table `t`"},
           {dotted + "d.k1999.x = 2\n", "duplicate key `x` in table `d.k1999`"},
           {inline_table + ", k777 = 2 }", "duplicate key `k777` in table `i`"},
       }) {
    auto bad = toml::parse(c.text);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, c.message);
  }
  // The headers must come last: after a header, the dotted and inline lines would add to that
  // table instead of the root, and the lookups of `d` and `i` below would fail.
  auto big = toml::parse(dotted + inline_table + " }\n" + headers);
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->root.find("t")->value.entries.size(), 2000u);
  EXPECT_EQ(big->root.find("d")->value.entries.back().key, "k1999");
  EXPECT_EQ(big->root.find("i")->value.entries.size(), 2000u);
}

// One refused document with its exact message and position.
struct ErrorCase {
  std::string doc;
  std::string message;
  std::size_t at;  // start of the error's span
};

// Returns void because the ASSERT macros need it. A document that parses against expectation ends
// this call, so the cases after it are not run; the EXPECT checks let the loop go on.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto doc = toml::parse(c.doc);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, c.message);
    EXPECT_EQ(doc.error().span.start, c.at);
    // The span must be well formed and lie inside the document. Its end may equal the size, which
    // leaves room for errors at end of file.
    EXPECT_LE(doc.error().span.start, doc.error().span.end);
    EXPECT_LE(doc.error().span.end, c.doc.size());
  }
}

TEST(TomlParse, DuplicateKeys) {
  // The position is that of the clashing key part, not of the line: in "a.b = 1\na.b = 2" it is
  // the second `b` at 10, not the `a` at 8. Messages quote a key only where needed, so `"a"` is
  // shown as `a` and `''` as `""`. Tables inside arrays are named by the array's path without an
  // index, as with `arr` and `x`.
  expect_errors({
      {"a = 1\na = 2", "duplicate key `a` in document root", 6},
      {"a = 1\n\"a\" = 2", "duplicate key `a` in document root", 6},
      {"\"\" = 1\n'' = 2", "duplicate key `\"\"` in document root", 7},
      {"[t]\nx = 1\nx = 2", "duplicate key `x` in table `t`", 10},
      {"[t.\"u v\"]\n\"a b\" = 1\n'a b' = 2", "duplicate key `\"a b\"` in table `t.\"u v\"`", 20},
      {"[a]\n[a]", "duplicate key `a` in document root", 5},
      {"[a.b]\n[a.b]", "duplicate key `b` in table `a`", 9},
      {"a = 1\n[a]", "duplicate key `a` in document root", 7},
      {"a = []\n[[a]]", "duplicate key `a` in document root", 9},
      {"[[a]]\n[a]", "duplicate key `a` in document root", 7},
      {"[a]\nb.c = 1\n[a.b]", "duplicate key `b` in table `a`", 15},
      {"a.b = 1\na.b = 2", "duplicate key `b` in table `a`", 10},
      {"[[arr]]\nk = 1\nk = 2", "duplicate key `k` in table `arr`", 14},
      {"p = { x = 1, x = 2 }", "duplicate key `x` in table `p`", 13},
      {"p = { q.x = 1, q.x = 2 }", "duplicate key `x` in table `p.q`", 17},
      {"x = [{ y = 1, y = 2 }]", "duplicate key `y` in table `x`", 14},
  });
}

TEST(TomlParse, SyntaxErrors) {
  // Errors inside a string point at the offending escape or byte, while an unterminated string
  // points at its opening quote. Six quotes at the end of a multi-line string are refused at the
  // first of them, offset 9. The NUL case passes length 7 because the literal would otherwise end
  // at the NUL. When a dotted key runs through nested inline tables, the outermost one is named:
  // `t.u.v` reports `t`.
  expect_errors({
      {"= 1", "expected a key or a table header, found `=`", 0},
      {"a 1", "expected `=`, found `1`", 2},
      {"a =", "expected a value, found end of file", 3},
      {"a = 1 b = 2", "expected a line break after a value, found `b`", 6},
      {"[t] x = 1", "expected a line break after a table header, found `x`", 4},
      {"[t", "expected `]`, found end of file", 2},
      {"[[t]\n", "expected `]]`, found a line break", 4},
      {"\"\"\"k\"\"\" = 1", "a multi-line string cannot be a key", 0},
      {"a = \"\\q\"", "invalid escape sequence", 5},
      {"a = \"\\u12\"", "\\u needs 4 hexadecimal digits", 5},
      {"a = \"\\uD800\"", "\\u escape U+D800 is not a Unicode scalar value", 5},
      {"a = \"\\U00110000\"", "\\U escape U+110000 is not a Unicode scalar value", 5},
      {"a = \"abc\nb = 1", "unterminated string", 4},
      {"a = '''abc", "unterminated string", 4},
      {"a = \"\"\"ab\"\"\"\"\"\"", "too many quotes at the end of a multi-line string", 9},
      {"a = \"a\x01\"", "control character U+0001 is not allowed in a string", 6},
      {"a = 'a\x7f'", "control character U+007F is not allowed in a string", 6},
      {std::string("a = \"\0\"", 7), "control character U+0000 is not allowed in a string", 5},
      {"# \x01", "control character U+0001 is not allowed in a comment", 2},
      {"a = 1\rb = 2", "carriage return must be followed by a line feed", 5},
      {"a = 0123", "leading zeros are not allowed in `0123`", 4},
      {"a = 1__0", "invalid integer `1__0`", 4},
      {"a = 1.e5", "invalid float `1.e5`", 4},
      {"a = 0X1F", "invalid number `0X1F`", 4},
      {"a = +0x10", "a sign is not allowed before a prefixed integer", 4},
      {"a = True", "invalid value `True` (a string needs quotes)", 4},
      {"a = .5", "invalid value `.5`", 4},
      {"a = 1:32:00", "invalid date-time `1:32:00`", 4},
      {"a = {\n}", "a line break is not allowed in an inline table", 5},
      {"a = { b = 1,\n c = 2 }", "a line break is not allowed in an inline table", 12},
      {"a = 9223372036854775808", "integer `9223372036854775808` is out of range", 4},
      {"a = -9223372036854775809", "integer `-9223372036854775809` is out of range", 4},
      {"a = 0x8000000000000000", "integer `0x8000000000000000` is out of range", 4},
      {"a = 1e400", "float `1e400` is out of range", 4},
      {"a = 1979-02-29", "invalid date-time `1979-02-29`", 4},
      {"a = 07:32", "invalid date-time `07:32`", 4},
      {"a = [1 2]", "expected `,` or `]`, found `2`", 7},
      {"a = { b = 1, }", "a trailing comma is not allowed in an inline table", 13},
      {"a = { b = 1\n}", "a line break is not allowed in an inline table", 11},
      {"t = {}\n[t.x]", "inline table `t` cannot be extended", 8},
      {"t = { u = {} }\nt.u.v = 1", "inline table `t` cannot be extended", 15},
      {"a = 1\na.b = 2", "`a` is an integer, not a table", 6},
      {"a = [1]\n[a.b]", "`a` is an array, not a table", 9},
      {"[a.b]\n[a]\nb.c = 1", "table `a.b` has a header and cannot be extended by a dotted key", 10},
  });
}

TEST(TomlParse, IntegerAndFloatLimits) {
  struct IntCase {
    std::string text;
    std::int64_t value;
  };
  // The minimum has a magnitude of 2^63, one more than a positive value can hold, so the sign must
  // count in the range check. The octal text has 21 sevens, which is 63 one bits and therefore the
  // maximum. Leading zeros are accepted after a prefix, though `0123` is refused.
  for (const auto& c : std::vector<IntCase>{
           {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
           {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
           {"0x7FFF_FFFF_FFFF_FFFF", std::numeric_limits<std::int64_t>::max()},
           {"0o777_777_777_777_777_777_777", std::numeric_limits<std::int64_t>::max()},
           {"0b0000_1010", 10},
           {"-0", 0},
           {"+1_000", 1000},
       }) {
    auto doc = toml::parse("v = " + c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().message;
    EXPECT_EQ(doc->root.entries[0].value.integer, c.value) << c.text;
  }
  auto tiny = toml::parse("v = 1e-400");  // underflows to zero
  ASSERT_TRUE(tiny);
  // Underflow is accepted and overflow is not: `1e400` is among the syntax errors.
  EXPECT_EQ(tiny->root.entries[0].value.floating, 0.0);
  auto leap = toml::parse("v = 1990-12-31T23:59:60Z");  // a leap second
  ASSERT_TRUE(leap);
  // The trailing `Z` is an offset, which makes this an OffsetDateTime.
  EXPECT_EQ(leap->root.entries[0].value.datetime_kind, toml::DatetimeKind::OffsetDateTime);
}

TEST(TomlParse, InvalidUtf8IsRefusedWhereItStands) {
  // In order: a lone continuation byte, an overlong form, a lead byte followed by `(`, an encoded
  // surrogate, a cut-off sequence, a code point above U+10FFFF and a byte that UTF-8 never uses.
  for (const std::string bad : {"\x80", "\xC0\xAF", "\xC3\x28", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\xFF"}) {
    // The `@` marks where the bad bytes go: a string, a comment, a bare key, a quoted key and the
    // place after a value. The message must be the same in each, so the encoding error takes
    // priority over the syntax error that the place would give.
    for (const std::string& shape : {std::string("a = \"@\""), std::string("# @"), std::string("@ = 1"),
                                     std::string("\"k@\" = 1"), std::string("a = 1 @")}) {
      std::string text = shape;
      const std::size_t at = text.find('@');
      text.replace(at, 1, bad);
      auto doc = toml::parse(text);
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().message, "invalid UTF-8");
      // The error starts at the first byte of the bad sequence, even when a later byte is the one
      // that breaks it.
      EXPECT_EQ(doc.error().span.start, at);
    }
  }
}

TEST(TomlParse, HostileNestingIsRefused) {
  // Far above the limit of 256, because a reader that recursed as deep as its input could exhaust
  // the stack.
  const std::size_t n = 100000;
  struct Case {
    std::string text;
    std::size_t at;  // the container that goes one level too deep
  };
  std::string arrays = "a = " + std::string(n, '[') + std::string(n, ']');
  std::string tables = "a = ";
  // These tables are never closed, so the depth error has to come before the reader notices the
  // missing end.
  for (std::size_t i = 0; i < n; ++i) tables += "{b=";
  std::string header = "[";
  for (std::size_t i = 0; i < n; ++i) header += "a.";
  header += "a]";
  std::string dotted;
  for (std::size_t i = 0; i < n; ++i) dotted += "a.";
  dotted += "a = 1";
  // Each offset is that of level 257. Arrays take one byte a level after the 4 bytes of "a = ",
  // giving 260. Tables take 3 bytes for "{b=", giving 772. The header takes 2 bytes for "a." after
  // its bracket, giving 513, and the dotted key has no bracket, giving 512.
  for (const auto& c : std::vector<Case>{{arrays, 4 + 256}, {tables, 4 + 256 * 3}, {header, 1 + 256 * 2},
                                         {dotted, 256 * 2}}) {
    auto doc = toml::parse(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, "nesting too deep (more than 256 levels)");
    EXPECT_EQ(doc.error().span.start, c.at);
  }
  toml::ParseOptions shallow;
  shallow.max_depth = 3;
  // Header and dotted key add up: `b`, `c` and `d` are three levels, and `e` holds a plain value
  // that adds none.
  EXPECT_TRUE(toml::parse("a = [[1]]\n[b.c]\nd.e = 1", shallow));
  EXPECT_FALSE(toml::parse("a = [[[[1]]]]", shallow));
  // Here `e` is a table too, which makes four levels.
  EXPECT_FALSE(toml::parse("[b.c]\nd.e.f = 1", shallow));
}

// Shared by the prefix and mutation tests, so a construct added here is covered by both. It mixes
// CRLF and LF line ends, and the last line belongs to the element of `[[ladders]]`, not to the
// root.
const std::string kSample =
      "# project\r\n"
      "[project]\n"
      "name = \"Demo \\u00e9\"  # comment\n"
      "format_version = 2\n"
      "ratio = -1.5e-3\n"
      "mask = 0xDEAD_beef\n"
      "when = 1979-05-27T07:32:00.999-07:00\n"
      "local = 07:32:00\n"
      "'lit key' = '''\nraw\n'''\n"
      "[[code]]\n"
      "text = \"\"\"\nvoid loop() {\\\n   }\n\"\"\"\n"
      "[[ladders]]\n"
      "cells = [\n  { row = 1, col = 2, type = \"ContactA\", code = \"P0\" }, # c\n  [true, false],\n]\n"
      "a.b.\"c\" = { d.e = [ ], f = {} }\n";

TEST(TomlParse, EveryPrefixOfADocumentGivesAValueOrAnError) {
  ASSERT_TRUE(toml::parse(kSample)) << toml::parse(kSample).error().message;
  std::size_t accepted = 0;
  // The bound is inclusive, so both the empty text and the whole sample are tried.
  for (std::size_t n = 0; n <= kSample.size(); ++n) {
    auto doc = toml::parse(kSample.substr(0, n));
    if (doc) {
      ++accepted;
      continue;
    }
    EXPECT_FALSE(doc.error().message.empty());
    EXPECT_LE(doc.error().span.end, n);
  }
  // Guards against a reader that passes the loop by refusing everything.
  EXPECT_GT(accepted, 10u);
}

// Every byte of the sample replaced by each of a set of troublesome bytes:
// the reader never fails to answer, and what it accepts the writer turns
// into text that reads back and writes out the same again.
TEST(TomlParse, MutatedDocumentsAreRefusedOrRoundTrip) {
  // The explicit length 20 keeps the leading NUL, which would otherwise end the string at once.
  // The sample is pure ASCII, so neither of the last two bytes can become part of a valid UTF-8
  // sequence.
  const std::string bytes = std::string("\0\"'[]{}=,.\n\r#\\ \t+-_:", 20) + "\xFF\xC3";
  std::size_t accepted = 0;
  for (std::size_t at = 0; at < kSample.size(); ++at) {
    for (char b : bytes) {
      // A fresh copy for each byte keeps to one change at a time.
      std::string text = kSample;
      text[at] = b;
      auto doc = toml::parse(text);
      if (!doc) {
        EXPECT_LE(doc.error().span.end, text.size());
        continue;
      }
      ++accepted;
      auto written = toml::write(doc->root);
      ASSERT_TRUE(written) << text;
      auto again = toml::parse(*written);
      ASSERT_TRUE(again) << text << "\n---\n" << *written << "\n" << again.error().message;
      // Texts are compared rather than trees, since spans and layout may differ from those of the
      // mutated input.
      EXPECT_EQ(toml::write(again->root).value_or(""), *written) << text;
    }
  }
  EXPECT_GT(accepted, 100u);
}

}  // namespace
