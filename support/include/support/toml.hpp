// TOML 1.0 document reader and writer.
//
// The reader keeps what the record readers of project, board and settings
// files need: every table's entries in document order, the kind of every
// value, the byte range of every key, value and table header, and the text
// that was parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::toml {

// A half-open byte range [start, end) of the parsed text.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

enum class Kind {
  String,
  Integer,
  Float,
  Boolean,
  Datetime,
  Array,          // inline array `[1, 2]`
  InlineTable,    // `{ a = 1 }`
  Table,          // a table with a `[header]`, an implied table, or the root
  ArrayOfTables,  // blocks with `[[header]]`; every item is a Table
};

enum class DatetimeKind { OffsetDateTime, LocalDateTime, LocalDate, LocalTime };

struct Entry;

struct Value {
  Kind kind = Kind::Table;
  // Where the value lies in the text. A header table has the range of its
  // header (`[a.b]`, brackets included); an array of tables that of its
  // first `[[header]]`; inline tables, arrays and scalars that of their own
  // text. Implied tables (made only by a longer header or a dotted key) have
  // none. The root table has the empty range at offset 0.
  std::optional<Span> span;

  std::string string;  // String: the value; Datetime: the text as written
  std::int64_t integer = 0;
  double floating = 0.0;
  bool boolean = false;
  DatetimeKind datetime_kind = DatetimeKind::OffsetDateTime;

  std::vector<Value> items;    // Array, ArrayOfTables
  std::vector<Entry> entries;  // Table, InlineTable: document order

  bool is_table_like() const { return kind == Kind::Table || kind == Kind::InlineTable; }
  bool is_array_like() const { return kind == Kind::Array || kind == Kind::ArrayOfTables; }

  // The entry with this key in a table-like value, or nullptr.
  const Entry* find(std::string_view key) const;
  Entry* find(std::string_view key);

  static Value make_string(std::string s);
  static Value make_integer(std::int64_t v);
  static Value make_float(double v);
  static Value make_boolean(bool v);
  static Value make_table();         // Kind::Table, no span
  static Value make_inline_table();  // Kind::InlineTable, no span
  static Value make_array();         // Kind::Array, no span
};

struct Entry {
  std::string key;
  // The key's own text (for a dotted key, the part that names this entry;
  // quotes included for a quoted key).
  std::optional<Span> key_span;
  Value value;
};

struct Document {
  std::string text;  // the text the positions refer to
  Value root;        // Kind::Table, span {0, 0}
};

struct ParseOptions {
  bool skip_bom = false;         // skip a UTF-8 byte-order mark at the start
  // Deepest nesting of containers (tables, arrays of tables, arrays and
  // inline tables; a key's value in the root is at depth 1). Deeper input is
  // refused with an error; values above 10000 count as 10000.
  std::size_t max_depth = 256;
};

struct ParseError {
  std::string message;  // e.g. "duplicate key `a` in table `x`"
  Span span;            // where the error lies
};

std::expected<Document, ParseError> parse(std::string text, const ParseOptions& options = {});

// 1-based line and column of a byte offset: line = 1 + line feeds before
// the offset, column = 1 + characters (not bytes) from the line start.
struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};
LineColumn line_column(std::string_view text, std::size_t offset);

// The five-line error form:
//   TOML parse error at line L, column C
//   <gutter>|
//   L | <the line>
//   <gutter>|<C spaces><carets>
//   <message>
// every line ended by a line feed.
std::string render_error(std::string_view text, Span span, std::string_view message);

struct WriteError {
  std::string message;
};

// Writes a root table as TOML text. Entries are written in the order the
// tree holds them, except that within one table every key/value line comes
// before the sub-table and array-of-tables sections (as TOML requires).
// Table values become `[a.b]` sections (an implied table whose entries are
// all tables gets no header of its own), ArrayOfTables become `[[a.b]]`
// blocks, InlineTable and Array are written inline.
//
// Layout details: a string with a line feed on a key/value line is written
// as a multi-line basic string; an array holding tables or arrays on a
// key/value line gets one item per line; a Table inside an inline value is
// written inline (inside an inline table with dotted keys, so that it reads
// back as a Table; directly inside an array as an inline table); an empty
// ArrayOfTables, which TOML cannot express, is written as `[]`. Floats are
// written with the shortest digits that read back the same, with `.0` added
// when they would read as integers; inf, -inf and nan as such. Fails on text
// that is not UTF-8, on a date-time whose text is not a TOML date-time of
// its kind, and on nesting deeper than 10000 levels.
std::expected<std::string, WriteError> write(const Value& root);

// A key as TOML writes it: bare when it is made of A-Z a-z 0-9 - _ and not
// empty, otherwise a basic string with escapes.
std::string format_key(std::string_view key);
// A string value as a basic string with escapes.
std::string format_string(std::string_view value);

}  // namespace support::toml
