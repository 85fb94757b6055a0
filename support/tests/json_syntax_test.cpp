// Syntax errors of the JSON reader: exact texts and positions, truncated
// and hostile input, byte-order marks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace json = support::json;
using namespace std::string_literals;

namespace {

// Pins how the reader refuses bad text and which position it reports. Each table row pairs a text
// with its full message; the parameterized test compares the two and asks nlohmann whether the
// text is invalid as well. Separate tests cover byte-order marks and the nesting limit. The last
// two start from one valid sample, cutting it at every length and then changing random bytes, so
// they check rules rather than fixed messages.
struct BadCase {
  std::string text;
  std::string message;
  // nlohmann stops at a NUL byte after a complete value; we do not.
  bool nlohmann_rejects = true;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Only the text is
// shown, escaped, so control bytes and broken UTF-8 stay readable in the output.
void PrintTo(const BadCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

// The point after the first `end` bytes, counted the way the reader counts.
std::pair<std::size_t, std::size_t> line_column_of(std::string_view text, std::size_t end) {
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return {line, end - start};
}

class JsonSyntaxError : public testing::TestWithParam<BadCase> {};

TEST_P(JsonSyntaxError, HasItsTextAndPosition) {
  const BadCase& c = GetParam();
  auto result = json::parse(c.text);
  // Must stop the test here, because error() may not be read from a result that holds a value.
  ASSERT_FALSE(result.has_value()) << c.text;
  EXPECT_EQ(result.error().message, c.message);
  // The position fields and the text agree.
  const json::Error& e = result.error();
  // Rebuilds the message from the separate fields, so a wrong line or column field is caught even
  // when the text is right.
  EXPECT_EQ(e.message, e.reason + " at line " + std::to_string(e.line) + " column " +
                           std::to_string(e.column));
  // Every case is also invalid for an independent reader.
  if (c.nlohmann_rejects) {
    // accept returns a verdict instead of throwing, which suits input that is expected to be bad.
    EXPECT_FALSE(nlohmann::json::accept(c.text)) << testing::PrintToString(c.text);
  }
}

// This and the next string lie on either side of the default nesting limit: 127 open arrays run on
// to an end-of-text error, while the 128th bracket is refused.
const std::string k127(127, '[');
const std::string k128(128, '[');
// Deep enough to show that the limit stops the reader at bracket 128, long before the recursion
// could use up the stack.
const std::string k100000(100000, '[');

// Makes nested input from pieces longer than one byte. In the table {"a": takes 5 bytes, so the
// 128th brace is in column 127 * 5 + 1 = 636. [{"a": opens two containers in 6 bytes, so the 128th
// is the brace of piece 64, in column 63 * 6 + 2 = 380.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonSyntaxError,
    testing::Values(
        // end of text
        BadCase{"", "EOF while parsing a value at line 1 column 0"},
        BadCase{"   ", "EOF while parsing a value at line 1 column 3"},
        BadCase{"\n", "EOF while parsing a value at line 2 column 0"},
        BadCase{"nul", "EOF while parsing a value at line 1 column 3"},
        BadCase{"[", "EOF while parsing a list at line 1 column 1"},
        BadCase{"[1", "EOF while parsing a list at line 1 column 2"},
        BadCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        BadCase{"{", "EOF while parsing an object at line 1 column 1"},
        BadCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        BadCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        BadCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        BadCase{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        BadCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        BadCase{"\"\\", "EOF while parsing a string at line 1 column 2"},
        BadCase{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        BadCase{"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
        BadCase{"-", "EOF while parsing a value at line 1 column 1"},
        BadCase{"1.", "EOF while parsing a value at line 1 column 2"},
        BadCase{"1e", "EOF while parsing a value at line 1 column 2"},
        BadCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        BadCase{k127, "EOF while parsing a list at line 1 column 127"},
        // values
        BadCase{"x", "expected value at line 1 column 1"},
        BadCase{"]", "expected value at line 1 column 1"},
        BadCase{"  }", "expected value at line 1 column 3"},
        BadCase{"[,1]", "expected value at line 1 column 2"},
        BadCase{".5", "expected value at line 1 column 1"},
        BadCase{"+1", "expected value at line 1 column 1"},
        BadCase{"\xff", "expected value at line 1 column 1"},
        BadCase{"nulx", "expected ident at line 1 column 4"},
        BadCase{"trUe", "expected ident at line 1 column 3"},
        BadCase{"falsy", "expected ident at line 1 column 5"},
        BadCase{"NaN", "expected value at line 1 column 1"},
        // after a value
        BadCase{"1 2", "trailing characters at line 1 column 3"},
        BadCase{"{} x", "trailing characters at line 1 column 4"},
        BadCase{"[1]]", "trailing characters at line 1 column 4"},
        BadCase{"\"\xc3\xa9\" x", "trailing characters at line 1 column 6"},
        BadCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        BadCase{"[1x]", "expected `,` or `]` at line 1 column 3"},
        BadCase{"[1,]", "trailing comma at line 1 column 4"},
        BadCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        BadCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        BadCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        BadCase{"{1:2}", "key must be a string at line 1 column 2"},
        BadCase{"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        BadCase{"{,}", "key must be a string at line 1 column 2"},
        // strings
        BadCase{"\"a\\x\"", "invalid escape at line 1 column 4"},
        BadCase{"\"\\u12x4\"", "invalid escape at line 1 column 7"},
        BadCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        BadCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        BadCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        BadCase{"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        BadCase{"\"a\tb\"",
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        BadCase{"\"a\nb\"",
                "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        BadCase{"\"a\xff" "b\"", "invalid unicode code point at line 1 column 5"},
        BadCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        BadCase{"[\"\xc3\"]", "invalid unicode code point at line 1 column 4"},
        // numbers
        BadCase{"-x", "invalid number at line 1 column 2"},
        BadCase{"01", "invalid number at line 1 column 2"},
        BadCase{"-01", "invalid number at line 1 column 3"},
        BadCase{"1.x", "invalid number at line 1 column 3"},
        BadCase{"1ex", "invalid number at line 1 column 3"},
        BadCase{"1e400", "number out of range at line 1 column 5"},
        BadCase{"-1e400", "number out of range at line 1 column 6"},
        BadCase{"1e2147483648000", "number out of range at line 1 column 12"},
        BadCase{"[1" + std::string(400, '0') + "]", "number out of range at line 1 column 402"},
        // NUL bytes
        BadCase{"\0"s, "expected value at line 1 column 1"},
        BadCase{"[1,\0]"s, "expected value at line 1 column 4"},
        BadCase{"\"a\0\""s,
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        BadCase{"1\0"s, "trailing characters at line 1 column 2", false},
        // nesting
        BadCase{k128, "recursion limit exceeded at line 1 column 128"},
        BadCase{k100000, "recursion limit exceeded at line 1 column 128"},
        BadCase{repeat("{\"a\":", 100000), "recursion limit exceeded at line 1 column 636"},
        BadCase{repeat("[{\"a\":", 100), "recursion limit exceeded at line 1 column 380"},
        // lines
        BadCase{"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
        BadCase{"[1,\r\n 2,\r\n x]", "expected value at line 3 column 2"}));

TEST(JsonByteOrderMark, IsRefusedUnlessSkipped) {
  const std::string text = "\xEF\xBB\xBF{\"a\": [1]}";
  // Without the option the mark is no whitespace, so its first byte is refused as the start of a
  // value.
  EXPECT_EQ(json::parse(text).error().message, "expected value at line 1 column 1");

  auto skipped = json::parse(text, {.bom = json::Bom::Skip});
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->members.at(0).key, "a");
  // Offsets keep counting the mark, columns of line 1 do not.
  EXPECT_EQ(skipped->start, (json::Position{3, 1, 1}));
  // The offset is 3 bytes of mark plus the 6 bytes before the array, giving 9; the column leaves
  // out the mark and is 7.
  EXPECT_EQ(skipped->members[0].value.start, (json::Position{9, 1, 7}));

  struct Case {
    std::string text;
    std::string message;
  };
  // A text with nothing but the mark counts as empty and ends in column 0. Just one mark is
  // skipped, so a second one is an unexpected byte in column 1. Lines after the first are not
  // shifted.
  for (const Case& c : {Case{"\xEF\xBB\xBF", "EOF while parsing a value at line 1 column 0"},
                        Case{"\xEF\xBB\xBF{} x", "trailing characters at line 1 column 4"},
                        Case{"\xEF\xBB\xBF\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
                        Case{"\xEF\xBB\xBF[\n x", "expected value at line 2 column 2"}}) {
    auto r = json::parse(c.text, {.bom = json::Bom::Skip});
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(JsonNesting, UpToTheLimitReads) {
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  auto ok = json::parse(deepest);
  ASSERT_TRUE(ok.has_value());
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // The text is balanced, yet the error comes at the 128th opening bracket, before any closing one
  // is read.
  EXPECT_EQ(json::parse(too_deep).error().message, "recursion limit exceeded at line 1 column 128");
  // The limit counts open containers, not all of them.
  EXPECT_TRUE(json::parse(repeat("[[]],", 1000).insert(0, "[").append("1]")).has_value());
  // A lower limit from the caller.
  EXPECT_EQ(json::parse("[[[]]]", {.recursion_limit = 3}).error().message,
            "recursion limit exceeded at line 1 column 3");
  // A limit of n allows n - 1 open containers: two pass with 3, just as 127 pass by default.
  EXPECT_TRUE(json::parse("[[]]", {.recursion_limit = 3}).has_value());
  // A higher one, up to the reader's own bound.
  const std::string nested_1000 = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(json::parse(nested_1000, {.recursion_limit = 1001}).has_value());
  // The caller's million does not apply in full: bracket 1024 is refused whatever higher limit is
  // asked for.
  EXPECT_EQ(json::parse(k100000, {.recursion_limit = 1'000'000}).error().message,
            "recursion limit exceeded at line 1 column 1024");
}

// Mixes escapes, a surrogate pair, raw UTF-8, the integer extremes, exponents, literals and empty
// containers, so that cuts and edits land in many parts of the grammar. The prefix test needs an
// object with nothing after its closing brace: a top-level number, or trailing whitespace, would
// have shorter prefixes that are valid documents.
const char* const kSample = R"({
  "name": "Tank \"A\"\tline\u00e9\ud83d\ude00 \u0000 é",
  "values": [0, -1, 18446744073709551615, -9223372036854775808, 1.5e-3, -0.25E+2, true, false, null],
  "nested": {"empty": {}, "list": [[], [{}], "x"]},
  "big": 123456789012345678901234567890
})";

// Every proper prefix of a document ends too early: an EOF error at the
// end of the prefix, never a crash or another message.
TEST(JsonTruncatedInput, EveryPrefixFailsAtItsEnd) {
  const std::string sample = kSample;
  // If the sample itself were invalid, failing prefixes would prove nothing.
  ASSERT_TRUE(json::parse(sample).has_value());
  // Starts with the empty text and stops one byte short of the whole sample, which must parse.
  for (std::size_t n = 0; n < sample.size(); ++n) {
    const std::string prefix = sample.substr(0, n);
    auto r = json::parse(prefix);
    ASSERT_FALSE(r.has_value()) << n;
    // The cut can fall inside a literal, an escape or the two bytes of é. An unfinished character
    // at the end must still count as end of text, not as an invalid code point.
    EXPECT_TRUE(r.error().reason.starts_with("EOF while parsing")) << n << ": " << r.error().message;
    auto [line, column] = line_column_of(prefix, n);
    EXPECT_EQ(r.error().line, line) << n;
    EXPECT_EQ(r.error().column, column) << n;
  }
}

// Mutated documents: whatever the bytes, a value or an error with a
// position, and the same verdict as an independent reader.
TEST(JsonHostileInput, MutatedDocumentsGiveValueOrError) {
  const std::string sample = kSample;
  // A fixed seed, used with plain remainders, gives the same documents in every run. The standard
  // distributions may differ between libraries.
  std::mt19937 random(20261215);
  // Holds the characters of JSON syntax and its literals, control bytes, and stray lead and
  // continuation bytes of UTF-8. The NUL is added at the end.
  const std::string alphabet = "{}[]\",:\\u0123456789eE+-.tfnlrsa \n\t\r\x01\x7f\x80\xbf\xc3\xed\xf4\xff"s + '\0';
  for (int round = 0; round < 3000; ++round) {
    std::string text = sample;
    // One to four edits keep the text close to valid, so errors turn up deep inside it and some
    // documents still parse.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < edits; ++k) {
      // The remainder needs a text that is not empty; four erasures at most cannot use up the
      // sample.
      const std::size_t at = random() % text.size();
      const char c = alphabet[random() % alphabet.size()];
      // Overwrites, inserts or removes a single byte, so both the length and the nesting can
      // change.
      switch (random() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.erase(at, 1); break;
      }
    }
    auto r = json::parse(text);
    // nlohmann takes a NUL byte after a value for the end of the text.
    if (text.find('\0') == std::string::npos) {
      // Compares only whether the text is valid; values and error texts are left to the tables.
      EXPECT_EQ(r.has_value(), nlohmann::json::accept(text)) << testing::PrintToString(text);
    }
    if (!r.has_value()) {
      // Even for arbitrary bytes an error must carry a real line, since 0 would mean that no
      // position is known.
      EXPECT_GE(r.error().line, 1u);
      EXPECT_FALSE(r.error().reason.empty());
    }
  }
}

}  // namespace
