// Line and column of offsets and the five-line error form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/toml.hpp"

namespace toml = support::toml;

namespace {

TEST(TomlRender, LineAndColumnCountLineFeedsAndCharacters) {
  struct Case {
    std::string text;
    std::size_t offset;
    std::size_t line, column;
  };
  for (const auto& c : std::vector<Case>{
           {"", 0, 1, 1},
           {"abc", 2, 1, 3},
           {"a\nb", 2, 2, 1},
           {"a\r\nb", 3, 2, 1},
           {"a\r\nb", 2, 1, 3},  // the carriage return is a character of line 1
           {"\"\xC3\xA4\xE2\x82\xAC\" = 1", 10, 1, 8},
           {"x\n\n\n", 4, 4, 1},
           {"abc", 99, 1, 4},  // clamped to the end of the text
       }) {
    const auto lc = toml::line_column(c.text, c.offset);
    EXPECT_EQ(lc.line, c.line) << c.text << " @" << c.offset;
    EXPECT_EQ(lc.column, c.column) << c.text << " @" << c.offset;
  }
}

TEST(TomlRender, WorkedExampleAtLineTwelve) {
  std::string text;
  for (int i = 1; i <= 11; ++i) text += "# line " + std::to_string(i) + "\n";
  const std::size_t at = text.size() + 7;
  text += "baud = \"fast\"\nparity = \"none\"\n";
  EXPECT_EQ(toml::render_error(text, {at, at + 6}, "invalid type: string \"fast\", expected u32"),
            "TOML parse error at line 12, column 8\n"
            "   |\n"
            "12 | baud = \"fast\"\n"
            "   |        ^^^^^^\n"
            "invalid type: string \"fast\", expected u32\n");
}

TEST(TomlRender, CaretsAreClampedToTheShownLine) {
  struct Case {
    std::string text;
    toml::Span span;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           // The root's empty span: line 1, column 1, one caret.
           {"[board]\nname = 1\n", {0, 0}, "TOML parse error at line 1, column 1\n  |\n1 | [board]\n  | ^\nm\n"},
           // A span reaching past its line shows at most the line's bytes.
           {"a = [\n1,\n]\n", {4, 10}, "TOML parse error at line 1, column 5\n  |\n1 | a = [\n  |     ^^^^^\nm\n"},
           // At the end of the text, on an empty last line.
           {"a = 1\n", {6, 6}, "TOML parse error at line 2, column 1\n  |\n2 | \n  | ^\nm\n"},
           // Columns count characters, carets count bytes.
           {"\"\xC3\xA4\" = x", {7, 8}, "TOML parse error at line 1, column 7\n  |\n1 | \"\xC3\xA4\" = x\n  |       ^\nm\n"},
           {"\"\xC3\xA4\" = x", {1, 3}, "TOML parse error at line 1, column 2\n  |\n1 | \"\xC3\xA4\" = x\n  |  ^^\nm\n"},
       }) {
    EXPECT_EQ(toml::render_error(c.text, c.span, "m"), c.expected);
  }
}

TEST(TomlRender, ParseErrorsRenderAtTheirPlace) {
  std::string text = "[project]\nname = \"x\"\nname = \"y\"\n";
  auto doc = toml::parse(text);
  ASSERT_FALSE(doc);
  EXPECT_EQ(toml::render_error(text, doc.error().span, doc.error().message),
            "TOML parse error at line 3, column 1\n"
            "  |\n"
            "3 | name = \"y\"\n"
            "  | ^^^^\n"
            "duplicate key `name` in table `project`\n");
}

}  // namespace
