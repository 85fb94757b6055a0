// Value helpers and the rendering of errors with their line.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "support/text.hpp"
#include "support/toml.hpp"

namespace support::toml {

// Scans in entry order and returns the first match, or null when the key is absent. The pointer
// leads into `entries`, so adding entries can invalidate it.
const Entry* Value::find(std::string_view key) const {
  for (const Entry& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

Entry* Value::find(std::string_view key) {
  for (Entry& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

Value Value::make_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.string = std::move(s);
  return v;
}

Value Value::make_integer(std::int64_t i) {
  Value v;
  v.kind = Kind::Integer;
  v.integer = i;
  return v;
}

Value Value::make_float(double d) {
  Value v;
  v.kind = Kind::Float;
  v.floating = d;
  return v;
}

Value Value::make_boolean(bool b) {
  Value v;
  v.kind = Kind::Boolean;
  v.boolean = b;
  return v;
}

Value Value::make_table() {
  Value v;
  v.kind = Kind::Table;
  return v;
}

Value Value::make_inline_table() {
  Value v;
  v.kind = Kind::InlineTable;
  return v;
}

Value Value::make_array() {
  Value v;
  v.kind = Kind::Array;
  return v;
}

LineColumn line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  LineColumn lc;
  lc.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  lc.column = 1 + char_count(before.substr(line_start));
  return lc;
}

std::string render_error(std::string_view text, Span span, std::string_view message) {
  const std::size_t start = std::min(span.start, text.size());
  const LineColumn lc = line_column(text, start);
  const std::size_t nl = text.substr(0, start).rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  // With no later line feed, find gives npos and the minimum turns that into the end of the text.
  const std::size_t line_end = std::min(text.find('\n', start), text.size());
  const std::string_view line = text.substr(line_start, line_end - line_start);

  // An empty or reversed span has length 0 and still gets one caret below. The upper bound keeps a
  // span over several lines from drawing more carets than the line has bytes.
  const std::size_t length = span.end > span.start ? span.end - span.start : 0;
  const std::size_t carets = std::max<std::size_t>(1, std::min(length, line.size()));
  const std::string gutter(fmt::formatted_size("{}", lc.line) + 1, ' ');

  std::string out = fmt::format("TOML parse error at line {}, column {}\n", lc.line, lc.column);
  out += gutter;
  out += "|\n";
  out += fmt::format("{} | {}\n", lc.line, line);
  out += gutter;
  out += '|';
  // The source line has one blank after its bar, so `column` blanks put the first caret under the
  // character at that column.
  out.append(lc.column, ' ');
  out.append(carets, '^');
  out += '\n';
  out += message;
  out += '\n';
  return out;
}

}  // namespace support::toml
