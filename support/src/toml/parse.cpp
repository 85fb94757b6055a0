// The TOML 1.0 reader.
//
// The text is first checked to be UTF-8, then read in one pass straight into
// the Value tree. Tables that grow large get a hash index so that inserting
// into them stays constant time; while reading, a table's `integer` field
// (unused for tables) holds the number of its bookkeeping record, and every
// such number is cleared before the document is handed out. Nesting is
// counted for every container, and arrays and inline tables are read with an
// explicit stack, so no input can drive the reader into deep recursion.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "datetime.hpp"
#include "support/text.hpp"
#include "support/toml.hpp"

namespace support::toml {
namespace {

using detail::kHardDepthLimit;

// Flags of tables in the header-and-section part of the document.
constexpr std::uint8_t kHeaderDefined = 1;  // named by its own [header]
// A table that exists just because a longer header passed through it carries neither flag, so
// after [a.b] a later [a] may still claim `a`. Either flag makes such a claim a duplicate.
constexpr std::uint8_t kDottedDefined = 2;  // created or extended by a dotted key

// Tables with more entries than this get a hash index.
constexpr std::size_t kIndexThreshold = 8;

// Bookkeeping for one table, created by meta() on first need. A table without a record counts as
// having no flags and is searched entry by entry.
struct TableMeta {
  std::uint8_t flags = 0;
  std::vector<std::uint32_t> slots;  // entry index + 1; 0 is an empty slot
};

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

bool is_bare_key_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters that may form a number, boolean or date-time token.
bool is_token_char(unsigned char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; }

// Control characters that TOML allows nowhere except tab (and line feeds
// where lines may break).
bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

const char* kind_noun(Kind k) {
  switch (k) {
    case Kind::String: return "a string";
    case Kind::Integer: return "an integer";
    case Kind::Float: return "a float";
    case Kind::Boolean: return "a boolean";
    case Kind::Datetime: return "a date-time";
    case Kind::Array: return "an array";
    case Kind::InlineTable: return "an inline table";
    case Kind::Table: return "a table";
    case Kind::ArrayOfTables: return "an array of tables";
  }
  return "a value";
}

// One part of a dotted key. `text` points into the source or into owned_, so it must not outlive
// the parser; add() copies it into the tree.
struct KeyPart {
  std::string_view text;
  Span span;
};

// An array or inline table being read.
struct Frame {
  Value value;
  bool inline_table = false;
  std::size_t depth = 0;        // depth of `value`
  std::size_t parts_begin = 0;  // the pending key of an inline table in inline_parts_
  std::size_t parts_end = 0;
  std::size_t path_size = 0;    // path_ entries that lead to `value`
  std::size_t meta_mark = 0;    // meta_.size() when the frame opened
};

// A single cursor, pos_, moves through the text while the parse methods fill the tree under root_.
// They return false after recording an error, and callers pass that straight up, so reading stops
// at the first fault. eat_newline() differs: its false just means that no line break was there.
class Parser {
 public:
  Parser(std::string_view src, const ParseOptions& options, Value& root)
      : src_(src), max_depth_(std::min(options.max_depth, kHardDepthLimit)), root_(root) {
    // The mark is stepped over, not cut off, so spans remain byte offsets into the text as it was
    // given.
    if (options.skip_bom && src_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    root_.kind = Kind::Table;
    root_.span = Span{0, 0};
  }

  std::optional<ParseError> run();

 private:
  // ---- errors ------------------------------------------------------------
  bool fail(std::string message, Span span) {
    // The first error is kept and later ones are dropped. Returning false lets callers write
    // `return fail(...)`.
    if (!error_) error_ = ParseError{std::move(message), span};
    return false;
  }
  bool fail_here(std::string message) { return fail(std::move(message), char_span(pos_)); }

  // The span of the character at `at` (empty at the end of the text).
  Span char_span(std::size_t at) const {
    // The length comes from the lead byte alone, which works because run() checks the encoding
    // before it reads anything. A lead byte of 0xC3, for example, gives a span of two bytes.
    if (at >= src_.size()) return Span{src_.size(), src_.size()};
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(src_[at]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    return Span{at, std::min(src_.size(), at + len)};
  }

  std::string found_here() const {
    if (pos_ >= src_.size()) return "end of file";
    const char c = src_[pos_];
    if (c == '\n' || c == '\r') return "a line break";
    const Span s = char_span(pos_);
    if (is_forbidden_control(static_cast<unsigned char>(c)))
      return fmt::format("control character U+{:04X}", static_cast<unsigned>(c));
    return fmt::format("`{}`", src_.substr(s.start, s.end - s.start));
  }

  // The first `size` keys of path_ (the way to a table) as TOML writes them,
  // optionally followed by one more key.
  std::string path_text(std::size_t size, std::string_view more = {}, bool with_more = false) const {
    // path_ must hold at least `size` keys. format_key is applied to each part separately, and the
    // joining dots are added here.
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
      if (i) out += '.';
      out += format_key(path_[i]);
    }
    if (with_more) {
      if (size) out += '.';
      out += format_key(more);
    }
    return out;
  }

  // A key that is already in the table reached by the first `size` keys of
  // path_.
  bool duplicate(std::size_t size, const KeyPart& key) {
    if (size == 0)
      return fail(fmt::format("duplicate key `{}` in document root", format_key(key.text)), key.span);
    return fail(fmt::format("duplicate key `{}` in table `{}`", format_key(key.text), path_text(size)), key.span);
  }

  // ---- tables ------------------------------------------------------------
  TableMeta& meta(Value& t) {
    // The stored number is the record's position plus one, leaving 0 to mean that the table has no
    // record yet.
    if (t.integer == 0) {
      meta_.emplace_back();
      t.integer = static_cast<std::int64_t>(meta_.size());
    }
    return meta_[static_cast<std::size_t>(t.integer - 1)];
  }
  std::uint8_t flags(const Value& t) const {
    // Reads without creating a record, unlike meta(), so asking about a plain table costs no
    // memory.
    return t.integer == 0 ? 0 : meta_[static_cast<std::size_t>(t.integer - 1)].flags;
  }

  Entry* find(Value& t, std::string_view key) {
    // Small tables are searched in order; once add() has built an index, the search goes through
    // the hash slots instead. Both ways return null for an unknown key.
    if (t.integer != 0) {
      const auto& slots = meta_[static_cast<std::size_t>(t.integer - 1)].slots;
      if (!slots.empty()) {
        // The slot count is a power of two, so the mask replaces a division. Probing runs on to
        // the next slot until it meets the key or an empty slot; add() keeps at least half the
        // slots empty, so the loop ends.
        const std::size_t mask = slots.size() - 1;
        for (std::size_t h = hash_key(key) & mask; slots[h] != 0; h = (h + 1) & mask)
          if (t.entries[slots[h] - 1].key == key) return &t.entries[slots[h] - 1];
        return nullptr;
      }
    }
    for (Entry& e : t.entries)
      if (e.key == key) return &e;
    return nullptr;
  }

  // Does not look for an equal key: callers of add() have already searched the table. There must
  // be a free slot, or the probe would not end.
  static void insert_slot(std::vector<std::uint32_t>& slots, std::string_view key, std::size_t index) {
    const std::size_t mask = slots.size() - 1;
    std::size_t h = hash_key(key) & mask;
    while (slots[h] != 0) h = (h + 1) & mask;
    slots[h] = static_cast<std::uint32_t>(index + 1);
  }

  // Appends an entry and returns its value.
  Value& add(Value& t, std::string_view key, Span key_span, Value value) {
    // The returned reference, like pointers from find(), is good until the next entry goes into
    // the same table, since growth can move the entries.
    if (t.kind == Kind::InlineTable && t.entries.capacity() == 0) t.entries.reserve(4);
    Entry& e = t.entries.emplace_back();
    e.key.assign(key);
    e.key_span = key_span;
    e.value = std::move(value);
    const std::size_t n = t.entries.size();
    // The ninth entry builds the first index. With n = 9 the size starts at 32 and doubles to 64,
    // the first value not below 36. It then serves up to 32 entries; the 33rd rebuilds it with 256
    // slots.
    if (n > kIndexThreshold) {
      auto& slots = meta(t).slots;
      if (slots.size() < n * 2) {
        std::size_t size = 32;
        while (size < n * 4) size *= 2;
        slots.assign(size, 0);
        // The new entry is already in `entries`, so this loop indexes it along with the older
        // ones.
        for (std::size_t i = 0; i < n; ++i) insert_slot(slots, t.entries[i].key, i);
      } else {
        insert_slot(slots, t.entries.back().key, n - 1);
      }
    }
    return t.entries.back().value;
  }

  bool too_deep(std::size_t depth, std::size_t at) {
    // Returns true when the limit is passed, the reverse of the parse methods. fail() returns
    // false, hence the negation below.
    if (depth <= max_depth_) return false;
    return !fail(fmt::format("nesting too deep (more than {} levels)", max_depth_), char_span(at));
  }

  // Clears the bookkeeping numbers of a table and of the tables under it
  // that share its part of the document (dotted-key tables and sections;
  // inline tables and arrays were cleared when they closed).
  static void clear_marks(Value& t) {
    std::vector<Value*> todo{&t};
    while (!todo.empty()) {
      Value* v = todo.back();
      todo.pop_back();
      v->integer = 0;
      if (v->kind == Kind::Table) {
        for (Entry& e : v->entries)
          if (e.value.kind == Kind::Table || e.value.kind == Kind::ArrayOfTables) todo.push_back(&e.value);
      } else if (v->kind == Kind::ArrayOfTables) {
        for (Value& i : v->items) todo.push_back(&i);
      }
    }
  }

  // A decoded text that differs from its source is kept by the parser.
  std::string_view keep(const std::string& decoded, std::string_view raw) {
    if (decoded == raw) return raw;
    return owned_.emplace_back(decoded);
  }

  // ---- lexing helpers ----------------------------------------------------
  bool at_end() const { return pos_ >= src_.size(); }
  // Past the end this gives '\0', which a NUL byte in the text would give too. Code that must tell
  // the two apart asks at_end().
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }

  void skip_ws() {
    while (pos_ < src_.size() && (src_[pos_] == ' ' || src_[pos_] == '\t')) ++pos_;
  }

  // At '#': skips the comment up to (not including) its line break.
  bool skip_comment() {
    // The line break is left in place, because end_of_line() and the loops in run() and
    // skip_array_space() consume it themselves.
    ++pos_;
    while (pos_ < src_.size()) {
      const auto c = static_cast<unsigned char>(src_[pos_]);
      if (c == '\n') return true;
      if (c == '\r') {
        if (peek(1) == '\n') return true;
        return fail_here("carriage return must be followed by a line feed");
      }
      if (is_forbidden_control(c))
        return fail_here(fmt::format("control character U+{:04X} is not allowed in a comment", c));
      ++pos_;
    }
    return true;
  }

  // At a line break: consumes LF or CRLF. Returns false (no error) otherwise.
  bool eat_newline() {
    // A carriage return without a line feed is not consumed, and the callers report it as an error
    // of its own.
    if (peek() == '\n') {
      ++pos_;
      return true;
    }
    if (peek() == '\r' && peek(1) == '\n') {
      pos_ += 2;
      return true;
    }
    return false;
  }

  // After a key/value pair or header: spaces, an optional comment, then a
  // line break or the end of the text.
  bool end_of_line(const char* after) {
    skip_ws();
    // skip_comment() fails with its error already recorded, so nothing is added here. A comment
    // that ends the text is accepted by the next test.
    if (peek() == '#' && !skip_comment()) return false;
    if (at_end() || eat_newline()) return true;
    if (peek() == '\r') return fail_here("carriage return must be followed by a line feed");
    return fail_here(fmt::format("expected a line break after {}, found {}", after, found_here()));
  }

  // Spaces, line breaks and comments, as allowed inside arrays.
  bool skip_array_space() {
    // Ends at the first character that is neither blank, line break nor comment, or at the end of
    // the text. The latter is no error here; the caller notices that its bracket or value is
    // absent.
    for (;;) {
      skip_ws();
      if (eat_newline()) continue;
      if (peek() == '#') {
        if (!skip_comment()) return false;
        continue;
      }
      if (peek() == '\r') return fail_here("carriage return must be followed by a line feed");
      return true;
    }
  }

  // ---- the document ------------------------------------------------------
  bool check_utf8();
  bool parse_header();
  bool parse_keyval();
  bool parse_key(std::vector<KeyPart>& parts);
  Value* descend_dotted(Value* table, std::size_t path_size, const KeyPart& part, std::size_t depth, bool in_section);
  bool parse_value(Value& out, std::size_t depth);
  bool parse_inline_key(Frame& frame, std::size_t& value_depth);
  bool store_inline(Frame& frame, Value value);
  bool parse_scalar(Value& target);
  bool parse_basic_string(std::string& out, bool multiline);
  bool parse_literal_string(std::string& out, bool multiline);
  bool parse_escape(std::string& out);
  bool parse_token(Value& target);
  bool parse_number(Value& target, std::string_view tok, Span span);

  std::string_view src_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
  Value& root_;
  Value* current_ = nullptr;       // the table of the current section
  std::size_t current_depth_ = 0;
  std::vector<std::string_view> section_path_;  // keys of the current section's header
  // Read just to build error texts. No lookup goes by it, but it must follow the table being read
  // or messages would name the wrong one.
  std::vector<std::string_view> path_;          // keys leading to what is being read
  // Shared by all key parsing: the next parse_key() call clears it, so references into it do not
  // survive the reading of a value.
  std::vector<KeyPart> parts_;
  // Works as a stack beside stack_: each open inline table owns the range from parts_begin to
  // parts_end, and an inner container's range starts above that of the container around it.
  std::vector<KeyPart> inline_parts_;
  std::vector<Frame> stack_;
  std::string number_buf_;
  std::string scratch_;
  // A deque, because appending to one leaves its elements in place, and key parts hold views of
  // these strings.
  std::deque<std::string> owned_;  // decoded keys that differ from the source
  // References returned by meta() also stay good while further records are appended.
  std::deque<TableMeta> meta_;
  std::optional<ParseError> error_;
};

bool Parser::check_utf8() {
  const std::size_t n = src_.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      // Copying the bytes avoids a misaligned read through a cast pointer.
      std::memcpy(&w, src_.data() + i, 8);
      // The mask picks the top bit of each of the eight bytes, and one set bit means a byte
      // outside ASCII. `i` stays at the start of the block, and the code below steps through it
      // singly.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(src_[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // U+FFFD is both the sign of a failed decode and a character a text may really contain, so the
    // bytes are compared with its own encoding, EF BF BD, before the text is refused. Advancing by
    // at least one byte keeps the loop moving.
    const char32_t cp = decode_utf8(src_, i, len);
    if (cp == U'\uFFFD' && !(len == 3 && src_.compare(i, 3, "\xEF\xBF\xBD") == 0))
      return fail("invalid UTF-8", Span{i, i + std::max<std::size_t>(len, 1)});
    i += std::max<std::size_t>(len, 1);
  }
  return true;
}

std::optional<ParseError> Parser::run() {
  // Must come first: char_span() takes character lengths from lead bytes without looking at the
  // bytes that follow.
  if (!check_utf8()) return error_;
  // A skipped mark has left pos_ at 3, so position 0 with a mark in front means that the options
  // did not allow it.
  if (pos_ == 0 && src_.starts_with("\xEF\xBB\xBF")) {
    fail("byte-order mark is not allowed", Span{0, 3});
    return error_;
  }
  current_ = &root_;
  current_depth_ = 0;
  while (!at_end()) {
    skip_ws();
    if (at_end()) break;
    const char c = peek();
    // `c` was read before this call, but a consumed line break goes back to the top, so below it
    // still describes the current character.
    if (eat_newline()) continue;
    bool ok = true;
    if (c == '#') {
      ok = skip_comment();
    } else if (c == '[') {
      ok = parse_header();
    } else if (c == '"' || c == '\'' || is_bare_key_char(static_cast<unsigned char>(c))) {
      ok = parse_keyval();
    } else if (c == '\r') {
      ok = fail_here("carriage return must be followed by a line feed");
    } else {
      ok = fail_here(fmt::format("expected a key or a table header, found {}", found_here()));
    }
    if (!ok) return error_;
  }
  clear_marks(root_);
  return std::nullopt;
}

// Reads bare and quoted parts joined by dots, with blanks allowed around each. Trailing blanks are
// consumed as well, so the caller can test directly for `=` or `]`.
bool Parser::parse_key(std::vector<KeyPart>& parts) {
  parts.clear();
  for (;;) {
    skip_ws();
    const std::size_t start = pos_;
    KeyPart part;
    const char c = peek();
    if (!at_end() && is_bare_key_char(static_cast<unsigned char>(c))) {
      while (pos_ < src_.size() && is_bare_key_char(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      part.text = src_.substr(start, pos_ - start);
    } else if (c == '"' || c == '\'') {
      // Two quotes followed by anything else are the empty key, which is valid; a third quote
      // would open a multi-line string.
      if (peek(1) == c && peek(2) == c)
        return fail(std::string("a multi-line string cannot be a key"), Span{start, start + 3});
      // The string readers expect the cursor just behind the opening quote.
      ++pos_;
      scratch_.clear();
      if (!(c == '"' ? parse_basic_string(scratch_, false) : parse_literal_string(scratch_, false)))
        return false;
      // The slice leaves out both quotes: for "ab" starting at 5 the cursor is now 9, which gives
      // two characters from position 6.
      part.text = keep(scratch_, src_.substr(start + 1, pos_ - start - 2));
    } else {
      return fail_here(fmt::format("expected a key, found {}", found_here()));
    }
    part.span = Span{start, pos_};
    parts.push_back(part);
    skip_ws();
    if (peek() != '.') return true;
    ++pos_;
  }
}

// Reads the brackets and the key, walks or creates the tables before the last part, then opens the
// last part as a table or as a new element of an array of tables. The result becomes the current
// section for the key lines that follow.
bool Parser::parse_header() {
  const std::size_t start = pos_;
  ++pos_;
  // The second bracket must follow at once, and so must the second closing one below. With a blank
  // between them, `[ [a]]` fails as a bad key.
  const bool array = peek() == '[';
  if (array) ++pos_;
  if (!parse_key(parts_)) return false;
  if (peek() != ']') return fail_here(fmt::format("expected `{}`, found {}", array ? "]]" : "]", found_here()));
  ++pos_;
  if (array) {
    if (peek() != ']') return fail_here(fmt::format("expected `]]`, found {}", found_here()));
    ++pos_;
  }
  const Span span{start, pos_};

  path_.clear();
  Value* t = &root_;
  std::size_t depth = 0;
  for (std::size_t i = 0; i + 1 < parts_.size(); ++i) {
    const KeyPart& part = parts_[i];
    Entry* e = find(*t, part.text);
    if (!e) {
      if (too_deep(depth + 1, part.span.start)) return false;
      // Created without a flag, so a later header can still define this table itself.
      t = &add(*t, part.text, part.span, Value::make_table());
      depth += 1;
    } else if (e->value.kind == Kind::Table) {
      t = &e->value;
      depth += 1;
    } else if (e->value.kind == Kind::ArrayOfTables) {
      // A header path through an array of tables means its newest element. One exists, since the
      // array branch below adds an element right after creating the array. The step counts as two
      // levels, one for the array and one for the element.
      t = &e->value.items.back();
      depth += 2;
    } else if (e->value.kind == Kind::InlineTable) {
      return fail(fmt::format("inline table `{}` cannot be extended", path_text(path_.size(), part.text, true)),
                  part.span);
    } else {
      return fail(fmt::format("`{}` is {}, not a table", path_text(path_.size(), part.text, true),
                              kind_noun(e->value.kind)),
                  part.span);
    }
    path_.push_back(part.text);
  }

  const KeyPart& last = parts_.back();
  Entry* e = find(*t, last.text);
  if (!array) {
    if (!e) {
      if (too_deep(depth + 1, last.span.start)) return false;
      t = &add(*t, last.text, last.span, Value::make_table());
    } else if (e->value.kind != Kind::Table || (flags(e->value) & (kHeaderDefined | kDottedDefined))) {
      return duplicate(path_.size(), last);
    } else {
      t = &e->value;
    }
    meta(*t).flags |= kHeaderDefined;
    t->span = span;
    depth += 1;
  } else {
    if (!e) {
      if (too_deep(depth + 1, last.span.start)) return false;
      Value tables;
      tables.kind = Kind::ArrayOfTables;
      tables.span = span;
      t = &add(*t, last.text, last.span, std::move(tables));
    } else if (e->value.kind != Kind::ArrayOfTables) {
      // This also refuses an array written as a value: after `a = []`, the header [[a]] is a
      // duplicate.
      return duplicate(path_.size(), last);
    } else {
      t = &e->value;
    }
    // The array lies at depth + 1 and its element at depth + 2. With a limit of 1, a top-level
    // [[a]] passes the first test and fails here.
    if (too_deep(depth + 2, last.span.start)) return false;
    // Appending may move the earlier elements, so pointers to them are dead. current_ is replaced
    // below before another key is read.
    t = &t->items.emplace_back(Value::make_table());
    t->span = span;
    meta(*t).flags |= kHeaderDefined;
    depth += 2;
  }
  path_.push_back(last.text);
  section_path_ = path_;
  // This pointer holds until the next header: key lines add entries to this table or below it,
  // which does not move the table itself.
  current_ = t;
  current_depth_ = depth;
  return end_of_line("a table header");
}

// Goes one step down a dotted key, creating the table when it is absent. `depth` is the level of
// the table that `part` names, and null means an error has been recorded.
Value* Parser::descend_dotted(Value* t, std::size_t path_size, const KeyPart& part, std::size_t depth,
                              bool in_section) {
  Entry* e = find(*t, part.text);
  if (!e) {
    if (too_deep(depth, part.span.start)) return nullptr;
    Value& c = add(*t, part.text, part.span, Value::make_table());
    // Inside inline tables no flag is needed, because parse_header() refuses to pass through an
    // inline table and so no header can reach these tables.
    if (in_section) meta(c).flags |= kDottedDefined;
    return &c;
  }
  Value& c = e->value;
  switch (c.kind) {
    case Kind::Table:
      // After [a.b], the lines [a] and `b.c = 1` end here: `b` was defined by its own header and
      // stays closed to dotted keys.
      if (flags(c) & kHeaderDefined) {
        fail(fmt::format("table `{}` has a header and cannot be extended by a dotted key",
                         path_text(path_size, part.text, true)),
             part.span);
        return nullptr;
      }
      // The table may have come from a longer header. After [a.b.c], the lines [a] and `b.d = 1`
      // mark `b` here, and a later [a.b] is then a duplicate.
      if (in_section) meta(c).flags |= kDottedDefined;
      return &c;
    case Kind::InlineTable:
      fail(fmt::format("inline table `{}` cannot be extended", path_text(path_size, part.text, true)), part.span);
      return nullptr;
    case Kind::ArrayOfTables:
      fail(fmt::format("array of tables `{}` cannot be extended by a dotted key", path_text(path_size, part.text, true)),
           part.span);
      return nullptr;
    default:
      fail(fmt::format("`{}` is {}, not a table", path_text(path_size, part.text, true), kind_noun(c.kind)),
           part.span);
      return nullptr;
  }
}

bool Parser::parse_keyval() {
  if (!parse_key(parts_)) return false;
  if (peek() != '=') return fail_here(fmt::format("expected `=`, found {}", found_here()));
  ++pos_;
  // The previous line left its own keys in path_, so each line starts again from the section's
  // header.
  path_.assign(section_path_.begin(), section_path_.end());
  Value* t = current_;
  std::size_t depth = current_depth_;
  for (std::size_t i = 0; i + 1 < parts_.size(); ++i) {
    // The depth is raised before the call, since the callee wants the level of the child and not
    // of `t`.
    if (!(t = descend_dotted(t, path_.size(), parts_[i], ++depth, true))) return false;
    path_.push_back(parts_[i].text);
  }
  // A copy and not a reference: an inline table in the value calls parse_key() on parts_ again,
  // which would change the key before it is stored.
  const KeyPart last = parts_.back();
  // Checked before the value is read, so the error marks the repeated key, and add() can rely on
  // the key being new.
  if (find(*t, last.text)) return duplicate(path_.size(), last);
  path_.push_back(last.text);
  skip_ws();
  // The value is built outside the tree and moved in when complete. Nothing is added to the tree
  // meanwhile, so `t` still points to the right table.
  Value value;
  if (!parse_value(value, depth + 1)) return false;
  add(*t, last.text, last.span, std::move(value));
  return end_of_line("a value");
}

// After `{` or `,` in an inline table: the key, `=`, and the tables its
// dotted parts name. The key waits in the frame for its value.
bool Parser::parse_inline_key(Frame& f, std::size_t& value_depth) {
  if (!parse_key(parts_)) return false;
  if (peek() != '=') return fail_here(fmt::format("expected `=`, found {}", found_here()));
  ++pos_;
  // Drops the keys that the previous pair of this inline table left behind.
  path_.resize(f.path_size);
  Value* t = &f.value;
  std::size_t depth = f.depth;
  for (std::size_t i = 0; i + 1 < parts_.size(); ++i) {
    // The tables before the last part are created now, ahead of the value, so a conflict is
    // reported at the key.
    if (!(t = descend_dotted(t, path_.size(), parts_[i], ++depth, false))) return false;
    path_.push_back(parts_[i].text);
  }
  const KeyPart& last = parts_.back();
  if (find(*t, last.text)) return duplicate(path_.size(), last);
  path_.push_back(last.text);
  // Replaces the previous pair's key. Containers inside the previous value have closed by now, so
  // this frame's range is the topmost one.
  inline_parts_.resize(f.parts_begin);
  inline_parts_.insert(inline_parts_.end(), parts_.begin(), parts_.end());
  f.parts_end = inline_parts_.size();
  // In `{a.b = []}` with the inline table at depth 1, `a` lies at 2 and the array at 3, so that is
  // the depth checked for the array.
  value_depth = depth + 1;
  skip_ws();
  return true;
}

bool Parser::store_inline(Frame& f, Value value) {
  Value* t = &f.value;
  // Walks down from the frame again instead of keeping a pointer from parse_inline_key():
  // containers opened inside the value can make stack_ grow and move its frames. The lookups
  // succeed because that method created these tables.
  for (std::size_t i = f.parts_begin; i + 1 < f.parts_end; ++i) t = &find(*t, inline_parts_[i].text)->value;
  const KeyPart& last = inline_parts_[f.parts_end - 1];
  add(*t, last.text, last.span, std::move(value));
  return true;
}

// Reads one value into `out`; arrays and inline tables are read with an
// explicit stack of open containers.
bool Parser::parse_value(Value& out, std::size_t depth) {
  // The stack and the pending keys belong to one call at a time, so this method must not be
  // entered again while it runs; nested values go through the loop instead.
  stack_.clear();
  inline_parts_.clear();
  std::size_t d = depth;  // depth of the value about to be read
  for (;;) {
    // A value is expected here.
    const char c = peek();
    bool closed = false;  // the innermost open container has just closed
    Value done;
    if (c == '[' || c == '{') {
      // Just containers are held to the depth limit here; a scalar one level below the deepest
      // allowed array is accepted.
      if (too_deep(d, pos_)) return false;
      // This reference is good until another frame is pushed, which happens after control has
      // returned to the top of the outer loop.
      Frame& f = stack_.emplace_back();
      f.inline_table = c == '{';
      f.value.kind = f.inline_table ? Kind::InlineTable : Kind::Array;
      // The end is a placeholder until the closing bracket is read.
      f.value.span = Span{pos_, pos_};
      f.depth = d;
      f.path_size = path_.size();
      // An empty range on top of the pending keys, leaving the key of the surrounding inline table
      // untouched.
      f.parts_begin = f.parts_end = inline_parts_.size();
      f.meta_mark = meta_.size();
      ++pos_;
      if (!f.inline_table) {
        if (!skip_array_space()) return false;
        if (peek() != ']') {
          d = f.depth + 1;
          continue;
        }
      } else {
        skip_ws();
        if (peek() == '\n' || peek() == '\r') return fail_here("a line break is not allowed in an inline table");
        if (peek() != '}') {
          // Also sets `d`, which dotted parts can push more than one level below the frame.
          if (!parse_inline_key(f, d)) return false;
          continue;
        }
      }
      // Reached for an empty container, whose closing bracket is consumed here; the loop below
      // then closes it like a filled one.
      ++pos_;
      closed = true;
    } else if (!parse_scalar(done)) {
      return false;
    }

    // The value just read is complete: hand it to the open containers,
    // closing those that end here.
    for (;;) {
      // A closed container becomes the finished value for the one around it. In `[[1]]`, 1 goes
      // into the inner array, the first `]` turns that array into `done`, it is appended to the
      // outer array, and the second `]` closes that one.
      if (closed) {
        Frame& f = stack_.back();
        f.value.span->end = pos_;
        if (meta_.size() != f.meta_mark) clear_marks(f.value);
        done = std::move(f.value);
        // Brings back the keys that lead to the container itself, so errors after it do not name a
        // key from inside it.
        path_.resize(f.path_size);
        inline_parts_.resize(f.parts_begin);
        // The value was moved out beforehand, because popping destroys the frame that `f` refers
        // to.
        stack_.pop_back();
        closed = false;
      }
      if (stack_.empty()) {
        out = std::move(done);
        return true;
      }
      Frame& f = stack_.back();
      if (!f.inline_table) {
        if (f.value.items.capacity() == 0) f.value.items.reserve(4);
        f.value.items.push_back(std::move(done));
        if (!skip_array_space()) return false;
        if (peek() == ',') {
          ++pos_;
          if (!skip_array_space()) return false;
          // After a comma an array may still close, so `[1, 2,]` holds two items. An inline table
          // refuses the same thing below.
          if (peek() == ']') {
            ++pos_;
            closed = true;
            continue;
          }
          // Must be set again: if the item was itself a container, `d` still holds the depth of
          // that container's contents.
          d = f.depth + 1;
          break;
        }
        if (peek() == ']') {
          ++pos_;
          closed = true;
          continue;
        }
        return fail_here(fmt::format("expected `,` or `]`, found {}", found_here()));
      }
      // Has to run before the next parse_inline_key(), which overwrites the pending key this call
      // uses.
      store_inline(f, std::move(done));
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (peek() == '}') return fail_here("a trailing comma is not allowed in an inline table");
        if (peek() == '\n' || peek() == '\r') return fail_here("a line break is not allowed in an inline table");
        if (!parse_inline_key(f, d)) return false;
        break;
      }
      if (peek() == '}') {
        ++pos_;
        closed = true;
        continue;
      }
      if (peek() == '\n' || peek() == '\r') return fail_here("a line break is not allowed in an inline table");
      return fail_here(fmt::format("expected `,` or `}}`, found {}", found_here()));
    }
  }
}

bool Parser::parse_scalar(Value& target) {
  const std::size_t start = pos_;
  const char c = peek();
  if (c == '"' || c == '\'') {
    // Two quotes alone are an empty string, and a third one makes the string multi-line.
    const bool multiline = peek(1) == c && peek(2) == c;
    pos_ += multiline ? 3 : 1;
    target.kind = Kind::String;
    const bool ok =
        c == '"' ? parse_basic_string(target.string, multiline) : parse_literal_string(target.string, multiline);
    if (!ok) return false;
    target.span = Span{start, pos_};
    return true;
  }
  // Guarantees parse_token() at least one character, which it needs because it looks at tok[0].
  if (at_end() || !is_token_char(static_cast<unsigned char>(c)))
    return fail_here(fmt::format("expected a value, found {}", found_here()));
  return parse_token(target);
}

bool Parser::parse_escape(std::string& out) {
  const std::size_t start = pos_;
  ++pos_;  // the backslash
  const char c = peek();
  switch (c) {
    case 'b': out += '\b'; break;
    case 't': out += '\t'; break;
    case 'n': out += '\n'; break;
    case 'f': out += '\f'; break;
    case 'r': out += '\r'; break;
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case 'u':
    case 'U': {
      // Eight hexadecimal digits fill 32 bits exactly, so `cp` cannot overflow before its range is
      // checked.
      const std::size_t count = c == 'u' ? 4 : 8;
      std::uint32_t cp = 0;
      for (std::size_t i = 1; i <= count; ++i) {
        // The cursor stands on the letter, so the digits begin one further on. At the end of the
        // text peek() gives '\0', which is no hexadecimal digit, and the escape is refused.
        const char h = peek(i);
        if (!is_hex(h))
          return fail(fmt::format("\\{} needs {} hexadecimal digits", c, count),
                      Span{start, std::min(src_.size(), pos_ + i)});
        cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      // Surrogates are refused too, since they are not characters by themselves and have no valid
      // UTF-8 form.
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return fail(fmt::format("\\{} escape U+{:X} is not a Unicode scalar value", c, cp),
                    Span{start, pos_ + count + 1});
      append_utf8(out, static_cast<char32_t>(cp));
      // Passes the letter and its digits. The one-letter escapes leave the switch and advance by
      // one at the end instead.
      pos_ += count + 1;
      return true;
    }
    default:
      return fail("invalid escape sequence", Span{start, char_span(pos_).end});
  }
  ++pos_;
  return true;
}

// Appends the decoded text to `out`, starting just behind the opening quotes and ending just
// behind the closing ones. On an error `out` may hold part of the string.
bool Parser::parse_basic_string(std::string& out, bool multiline) {
  const std::size_t open = pos_ - (multiline ? 3 : 1);
  // A line break right after the opening quotes is not part of the string, so it is consumed
  // without being appended.
  if (multiline && !eat_newline() && peek() == '\r')
    return fail_here("carriage return must be followed by a line feed");
  for (;;) {
    // Plain characters in bulk.
    const std::size_t run = pos_;
    while (pos_ < src_.size()) {
      const auto ch = static_cast<unsigned char>(src_[pos_]);
      // A tab also ends the run because it lies below 0x20; it is allowed and gets appended
      // further down. Bytes of longer characters pass unchanged.
      if (ch == '"' || ch == '\\' || ch < 0x20 || ch == 0x7f) break;
      ++pos_;
    }
    out.append(src_.substr(run, pos_ - run));
    // The error marks the opening quotes, since the end of the text says little about where the
    // string began.
    if (at_end()) return fail("unterminated string", Span{open, open + (multiline ? 3 : 1)});
    const auto ch = static_cast<unsigned char>(src_[pos_]);
    if (ch == '"') {
      if (!multiline) {
        ++pos_;
        return true;
      }
      std::size_t quotes = 0;
      while (peek(quotes) == '"') ++quotes;
      // One or two quotes in a row are ordinary content of a multi-line string.
      if (quotes < 3) {
        out.append(quotes, '"');
        pos_ += quotes;
        continue;
      }
      if (quotes > 5) return fail("too many quotes at the end of a multi-line string", Span{pos_, pos_ + quotes});
      // The last three quotes close the string and the rest belong to it, so a run of five adds
      // two quotes to the text.
      out.append(quotes - 3, '"');
      pos_ += quotes;
      return true;
    }
    if (ch == '\\') {
      if (multiline) {
        // A backslash at the end of a line trims the line break and the
        // white space that follows.
        std::size_t p = pos_ + 1;
        while (p < src_.size() && (src_[p] == ' ' || src_[p] == '\t')) ++p;
        // The trim applies just when a line break follows the blanks. Otherwise the cursor has not
        // moved, and the backslash is read as a normal escape, where a blank after it is an error.
        if (p < src_.size() && (src_[p] == '\n' || (src_[p] == '\r' && p + 1 < src_.size() && src_[p + 1] == '\n'))) {
          pos_ = p;
          for (;;) {
            // Repeats over blank lines as well, so the text goes on at the first character that is
            // neither blank nor line break.
            skip_ws();
            if (!eat_newline()) break;
          }
          continue;
        }
      }
      if (!parse_escape(out)) return false;
      continue;
    }
    if (multiline && ch == '\n') {
      out += '\n';
      ++pos_;
      continue;
    }
    if (multiline && ch == '\r' && peek(1) == '\n') {
      // A CRLF in the source becomes a single line feed in the value.
      out += '\n';
      pos_ += 2;
      continue;
    }
    if (ch == '\t') {
      out += '\t';
      ++pos_;
      continue;
    }
    if (!multiline && (ch == '\n' || ch == '\r'))
      return fail("unterminated string", Span{open, open + 1});
    // A lone carriage return in a multi-line string also ends up here and is reported as U+000D.
    return fail_here(fmt::format("control character U+{:04X} is not allowed in a string", ch));
  }
}

// Follows the same course as parse_basic_string(), except that a backslash is ordinary text and a
// tab stays within the bulk run.
bool Parser::parse_literal_string(std::string& out, bool multiline) {
  const std::size_t open = pos_ - (multiline ? 3 : 1);
  if (multiline && !eat_newline() && peek() == '\r')
    return fail_here("carriage return must be followed by a line feed");
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < src_.size()) {
      const auto ch = static_cast<unsigned char>(src_[pos_]);
      if (ch == '\'' || (ch < 0x20 && ch != '\t') || ch == 0x7f) break;
      ++pos_;
    }
    out.append(src_.substr(run, pos_ - run));
    if (at_end()) return fail("unterminated string", Span{open, open + (multiline ? 3 : 1)});
    const auto ch = static_cast<unsigned char>(src_[pos_]);
    if (ch == '\'') {
      if (!multiline) {
        ++pos_;
        return true;
      }
      std::size_t quotes = 0;
      while (peek(quotes) == '\'') ++quotes;
      // Quotes are counted as in the basic form: up to two are content, three to five close the
      // string, and more are an error.
      if (quotes < 3) {
        out.append(quotes, '\'');
        pos_ += quotes;
        continue;
      }
      if (quotes > 5) return fail("too many quotes at the end of a multi-line string", Span{pos_, pos_ + quotes});
      out.append(quotes - 3, '\'');
      pos_ += quotes;
      return true;
    }
    if (multiline && ch == '\n') {
      out += '\n';
      ++pos_;
      continue;
    }
    if (multiline && ch == '\r' && peek(1) == '\n') {
      out += '\n';
      pos_ += 2;
      continue;
    }
    if (!multiline && (ch == '\n' || ch == '\r'))
      return fail("unterminated string", Span{open, open + 1});
    return fail_here(fmt::format("control character U+{:04X} is not allowed in a string", ch));
  }
}

// Booleans, numbers and date-times.
bool Parser::parse_token(Value& target) {
  const std::size_t start = pos_;
  while (pos_ < src_.size() && is_token_char(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  // A date and a time may be separated by one space.
  if (pos_ - start == 10 && src_[start + 4] == '-' && peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) &&
      peek(3) == ':') {
    // The test requires two digits and a colon after the blank, so `1979-05-27 # note` keeps its
    // comment and stays a plain date.
    ++pos_;
    while (pos_ < src_.size() && is_token_char(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  }
  const std::string_view tok = src_.substr(start, pos_ - start);
  const Span span{start, pos_};
  Value& v = target;
  v.span = span;
  if (tok == "true" || tok == "false") {
    v.kind = Kind::Boolean;
    v.boolean = tok == "true";
    return true;
  }
  // Without its sign the word can be compared once for both signs; the sign is looked up again in
  // `tok` below.
  const std::string_view unsigned_tok = tok.starts_with('+') || tok.starts_with('-') ? tok.substr(1) : tok;
  if (unsigned_tok == "inf" || unsigned_tok == "nan") {
    v.kind = Kind::Float;
    const double magnitude =
        unsigned_tok == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    v.floating = tok.starts_with('-') ? -magnitude : magnitude;
    return true;
  }
  // No number holds a colon, or a dash after four digits.
  const bool looks_like_date =
      is_digit(tok[0]) && (tok.find(':') != std::string_view::npos ||
                           (tok.size() >= 5 && is_digit(tok[1]) && is_digit(tok[2]) && is_digit(tok[3]) && tok[4] == '-'));
  // From here on the token is judged as a date-time alone, so `1234-5` is reported as an invalid
  // date-time and not as a bad number.
  if (looks_like_date) {
    const auto kind = detail::classify_datetime(tok);
    if (!kind) return fail(fmt::format("invalid date-time `{}`", tok), span);
    v.kind = Kind::Datetime;
    v.datetime_kind = *kind;
    v.string.assign(tok);
    return true;
  }
  return parse_number(target, tok, span);
}

// Checks that underscores in digits[from, to) stand between two digits and
// copies the digits without them. `valid` says which characters are digits.
template <typename Pred>
bool clean_digits(std::string_view s, Pred valid, std::string& out) {
  // Refusing an empty part is what rejects `0x`, `1.` and `1e`, whose digits are absent.
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      // Both neighbours must be digits, so `1_000` passes while `1__0` fails at its first
      // underscore. On failure `out` may already hold some digits.
      if (i == 0 || i + 1 == s.size() || !valid(s[i - 1]) || !valid(s[i + 1])) return false;
      continue;
    }
    if (!valid(c)) return false;
    out += c;
  }
  return true;
}

bool Parser::parse_number(Value& target, std::string_view tok, Span span) {
  Value& v = target;
  std::string& digits = number_buf_;
  digits.clear();
  const auto invalid = [&](const char* what) { return fail(fmt::format("invalid {} `{}`", what, tok), span); };

  std::string_view body = tok;
  bool negative = false;
  if (body.starts_with('+') || body.starts_with('-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }

  // Hexadecimal, octal and binary integers: no sign allowed.
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    // `body` is shorter than `tok` exactly when a sign was removed.
    if (body.size() != tok.size()) return fail("a sign is not allowed before a prefixed integer", span);
    const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    const auto valid = [base](char c) {
      return base == 16 ? is_hex(c) : base == 8 ? (c >= '0' && c <= '7') : (c == '0' || c == '1');
    };
    if (!clean_digits(body.substr(2), valid, digits)) return invalid("integer");
    std::uint64_t value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Reading into an unsigned 64-bit value lets 0x8000000000000000 be read at first, and the
    // comparison then refuses it. Wider numbers already make from_chars fail.
    if (r.ec != std::errc() || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(fmt::format("integer `{}` is out of range", tok), span);
    v.kind = Kind::Integer;
    v.integer = static_cast<std::int64_t>(value);
    return true;
  }

  // Catches a sign on its own, words, and forms such as `.5` that lack a digit in front.
  if (body.empty() || !is_digit(body[0])) {
    const bool word = (tok[0] >= 'a' && tok[0] <= 'z') || (tok[0] >= 'A' && tok[0] <= 'Z');
    return fail(fmt::format("invalid value `{}`{}", tok, word ? " (a string needs quotes)" : ""), span);
  }

  // Split into integer part, fraction and exponent.
  std::size_t int_end = 0;
  while (int_end < body.size() && (is_digit(body[int_end]) || body[int_end] == '_')) ++int_end;
  const std::string_view int_part = body.substr(0, int_end);
  std::string_view rest = body.substr(int_end);
  const bool is_float = !rest.empty();
  if (is_float && rest[0] != '.' && rest[0] != 'e' && rest[0] != 'E') return invalid("number");
  const auto is_dec = [](char c) { return is_digit(c); };
  // The minus goes into the buffer so that -9223372036854775808 can be read, whose positive
  // counterpart does not fit. A plus is left out, as from_chars does not accept one in front.
  if (negative) digits += '-';
  if (!clean_digits(int_part, is_dec, digits)) return invalid(is_float ? "float" : "integer");
  // The rule concerns the integer part alone: `0` and `0.5` pass, `007` and `0_1` do not.
  if (int_part.size() > 1 && int_part[0] == '0')
    return fail(fmt::format("leading zeros are not allowed in `{}`", tok), span);

  if (!is_float) {
    std::int64_t value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (r.ec != std::errc()) return fail(fmt::format("integer `{}` is out of range", tok), span);
    v.kind = Kind::Integer;
    v.integer = value;
    return true;
  }

  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && (is_digit(rest[n]) || rest[n] == '_')) ++n;
    // The buffer receives the number without underscores: `-1_000.5e+3` becomes "-1000.5e+3" and
    // is read as -1000500.
    digits += '.';
    if (!clean_digits(rest.substr(0, n), is_dec, digits)) return invalid("float");
    rest.remove_prefix(n);
  }
  if (rest.starts_with('e') || rest.starts_with('E')) {
    rest.remove_prefix(1);
    digits += 'e';
    if (rest.starts_with('+') || rest.starts_with('-')) {
      digits += rest[0];
      rest.remove_prefix(1);
    }
    if (!clean_digits(rest, is_dec, digits)) return invalid("float");
    rest = {};
  }
  // Something left over means a second point or a similar tail, as the `.3` in `1.2.3`.
  if (!rest.empty()) return invalid("float");

  double value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ptr != digits.data() + digits.size()) return invalid("float");
  if (r.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow by the decimal magnitude.
    const std::size_t e = digits.find('e');
    long long exponent = 0;
    if (e != std::string::npos) {
      const char* first = digits.data() + e + 1;
      // A plus is allowed in the exponent of a float but not by the integer from_chars used here.
      if (*first == '+') ++first;
      // An exponent too large for the type is replaced by half the type's limit, which leaves room
      // to add the digit count below without overflow.
      if (std::from_chars(first, digits.data() + digits.size(), exponent).ec != std::errc())
        exponent = digits[e + 1] == '-' ? std::numeric_limits<long long>::min() / 2
                                        : std::numeric_limits<long long>::max() / 2;
    }
    const std::string_view mantissa = std::string_view(digits).substr(0, e);
    const std::size_t first_nonzero = mantissa.find_first_of("123456789");
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    // Estimates the power of ten of the leading nonzero digit. For 123.4e400 the point is at 3 and
    // the first digit at 0, giving 400 + 2 = 402, an overflow. For 0.001e-400 they are at 1 and 4,
    // giving -400 - 3 = -403, an underflow.
    long long magnitude = exponent;
    if (first_nonzero != std::string_view::npos)
      magnitude += first_nonzero < point ? static_cast<long long>(point - first_nonzero - 1)
                                         : -static_cast<long long>(first_nonzero - point);
    if (magnitude > 0) return fail(fmt::format("float `{}` is out of range", tok), span);
    // A number too small to represent is accepted as zero and keeps its sign.
    value = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return invalid("float");
  }
  v.kind = Kind::Float;
  v.floating = value;
  return true;
}

}  // namespace

std::expected<Document, ParseError> parse(std::string text, const ParseOptions& options) {
  Document doc;
  {
    Parser parser(text, options, doc.root);
    if (auto error = parser.run()) return std::unexpected(std::move(*error));
  }
  // Moved after the parser's block has ended, because the parser holds views of `text` and a move
  // could leave them dangling. The tree keeps its own copies of keys, and its spans are offsets,
  // so they fit the moved text.
  doc.text = std::move(text);
  return doc;
}

}  // namespace support::toml
