// The TOML 1.0 reader.
//
// The text is first checked to be UTF-8, then read in one pass into an arena
// of nodes with stable addresses; only when the whole document is accepted is
// the arena turned into the Value tree. Tables with many entries get a hash
// index so that inserting into them stays constant time. Nesting is tracked
// per node, and arrays and inline tables are read with an explicit stack, so
// no input can drive the reader into deep recursion.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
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

// Flags of table nodes.
constexpr std::uint8_t kHeaderDefined = 1;  // named by its own [header]
constexpr std::uint8_t kDottedDefined = 2;  // created or extended by a dotted key

struct Node;

struct Child {
  std::string key;  // empty for array items
  std::optional<Span> key_span;
  Node* node = nullptr;
};

struct Node {
  Value value;  // kind, span and scalar payload; entries/items unused here
  std::vector<Child> children;
  std::vector<std::uint32_t> slots;  // hash index over children (child index + 1)
  Node* parent = nullptr;
  std::uint32_t index_in_parent = 0;
  std::uint32_t depth = 0;
  std::uint8_t flags = 0;
};

// Nodes in fixed-size chunks: addresses never move while parsing.
class Arena {
 public:
  Node* make() {
    if (used_ == kChunk) {
      chunks_.push_back(std::make_unique<Node[]>(kChunk));
      used_ = 0;
    }
    return &chunks_.back()[used_++];
  }

 private:
  static constexpr std::size_t kChunk = 256;
  std::vector<std::unique_ptr<Node[]>> chunks_;
  std::size_t used_ = kChunk;
};

constexpr std::size_t kIndexThreshold = 8;

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

void rebuild_index(Node* t) {
  std::size_t size = 16;
  while (size < t->children.size() * 4) size *= 2;
  t->slots.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < t->children.size(); ++i) {
    std::size_t h = hash_key(t->children[i].key) & mask;
    while (t->slots[h] != 0) h = (h + 1) & mask;
    t->slots[h] = static_cast<std::uint32_t>(i + 1);
  }
}

Node* find_child(const Node* t, std::string_view key) {
  if (t->slots.empty()) {
    for (const Child& c : t->children)
      if (c.key == key) return c.node;
    return nullptr;
  }
  const std::size_t mask = t->slots.size() - 1;
  for (std::size_t h = hash_key(key) & mask; t->slots[h] != 0; h = (h + 1) & mask) {
    const Child& c = t->children[t->slots[h] - 1];
    if (c.key == key) return c.node;
  }
  return nullptr;
}

void index_last_child(Node* t) {
  const std::size_t n = t->children.size();
  if (n <= kIndexThreshold) return;
  if (t->slots.size() < n * 2) {
    rebuild_index(t);
    return;
  }
  const std::size_t mask = t->slots.size() - 1;
  std::size_t h = hash_key(t->children.back().key) & mask;
  while (t->slots[h] != 0) h = (h + 1) & mask;
  t->slots[h] = static_cast<std::uint32_t>(n);
}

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

struct KeyPart {
  std::string text;
  Span span;
};

struct Frame {
  Node* node;
  bool inline_table;
};

class Parser {
 public:
  Parser(std::string_view src, const ParseOptions& options)
      : src_(src), max_depth_(std::min(options.max_depth, kHardDepthLimit)) {
    if (options.skip_bom && src_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    root_ = arena_.make();
    root_->value.kind = Kind::Table;
    root_->value.span = Span{0, 0};
  }

  std::optional<ParseError> run();
  Value finish() { return build(root_); }

 private:
  // ---- errors ------------------------------------------------------------
  bool fail(std::string message, Span span) {
    if (!error_) error_ = ParseError{std::move(message), span};
    return false;
  }
  bool fail_here(std::string message) { return fail(std::move(message), char_span(pos_)); }

  // The span of the character at `at` (empty at the end of the text).
  Span char_span(std::size_t at) const {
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

  // The dotted path of a table node, as TOML writes keys; arrays add nothing.
  std::string path_of(const Node* n) const {
    std::vector<const std::string*> keys;
    for (; n->parent; n = n->parent)
      if (n->parent->value.is_table_like()) keys.push_back(&n->parent->children[n->index_in_parent].key);
    std::string out;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
      if (!out.empty()) out += '.';
      out += format_key(**it);
    }
    return out;
  }

  std::string path_with(const Node* table, std::string_view key) const {
    std::string p = path_of(table);
    if (!p.empty()) p += '.';
    p += format_key(key);
    return p;
  }

  bool duplicate(const Node* table, const KeyPart& key) {
    if (table == root_)
      return fail(fmt::format("duplicate key `{}` in document root", format_key(key.text)), key.span);
    return fail(fmt::format("duplicate key `{}` in table `{}`", format_key(key.text), path_of(table)),
                key.span);
  }

  // ---- tree building -----------------------------------------------------
  Node* attach(Node* parent, std::string key, std::optional<Span> key_span) {
    Node* n = arena_.make();
    n->parent = parent;
    n->index_in_parent = static_cast<std::uint32_t>(parent->children.size());
    n->depth = parent->depth + 1;
    parent->children.push_back(Child{std::move(key), key_span, n});
    if (parent->value.is_table_like()) index_last_child(parent);
    return n;
  }

  // Gives a node a container kind, refusing nesting beyond the limit.
  bool make_container(Node* n, Kind kind, std::size_t at) {
    n->value.kind = kind;
    if (n->depth > max_depth_)
      return fail(fmt::format("nesting too deep (more than {} levels)", max_depth_), char_span(at));
    return true;
  }

  Value build(Node* n) {
    Value v = std::move(n->value);
    if (v.is_table_like()) {
      v.entries.reserve(n->children.size());
      for (Child& c : n->children) v.entries.push_back(Entry{std::move(c.key), c.key_span, build(c.node)});
    } else if (v.is_array_like()) {
      v.items.reserve(n->children.size());
      for (Child& c : n->children) v.items.push_back(build(c.node));
    }
    return v;
  }

  // ---- lexing helpers ----------------------------------------------------
  bool at_end() const { return pos_ >= src_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }

  void skip_ws() {
    while (pos_ < src_.size() && (src_[pos_] == ' ' || src_[pos_] == '\t')) ++pos_;
  }

  // At '#': skips the comment up to (not including) its line break.
  bool skip_comment() {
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
    if (peek() == '#' && !skip_comment()) return false;
    if (at_end() || eat_newline()) return true;
    if (peek() == '\r') return fail_here("carriage return must be followed by a line feed");
    return fail_here(fmt::format("expected a line break after {}, found {}", after, found_here()));
  }

  // Spaces, line breaks and comments, as allowed inside arrays.
  bool skip_array_space() {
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
  bool parse_keyval(Node* table);
  bool parse_key(std::vector<KeyPart>& parts);
  Node* descend_dotted(Node* table, const KeyPart& part);
  bool parse_value(Node* target);
  bool parse_inline_key(Node* table, Node*& target);
  bool parse_scalar(Node* target);
  bool parse_basic_string(std::string& out, bool multiline);
  bool parse_literal_string(std::string& out, bool multiline);
  bool parse_escape(std::string& out);
  bool parse_token(Node* target);
  bool parse_number(Node* target, std::string_view tok, Span span);

  std::string_view src_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
  Arena arena_;
  Node* root_ = nullptr;
  Node* current_ = nullptr;
  std::vector<KeyPart> parts_;
  std::vector<Frame> stack_;
  std::string number_buf_;
  std::optional<ParseError> error_;
};

bool Parser::check_utf8() {
  const std::size_t n = src_.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, src_.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(src_[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    const char32_t cp = decode_utf8(src_, i, len);
    if (cp == U'\uFFFD' && !(len == 3 && src_.compare(i, 3, "\xEF\xBF\xBD") == 0))
      return fail("invalid UTF-8", Span{i, i + std::max<std::size_t>(len, 1)});
    i += std::max<std::size_t>(len, 1);
  }
  return true;
}

std::optional<ParseError> Parser::run() {
  if (!check_utf8()) return error_;
  if (pos_ == 0 && src_.starts_with("\xEF\xBB\xBF")) {
    fail("byte-order mark is not allowed", Span{0, 3});
    return error_;
  }
  current_ = root_;
  while (!at_end()) {
    skip_ws();
    if (at_end()) break;
    const char c = peek();
    if (eat_newline()) continue;
    bool ok = true;
    if (c == '#') {
      ok = skip_comment();
    } else if (c == '[') {
      ok = parse_header();
    } else if (c == '"' || c == '\'' || is_bare_key_char(static_cast<unsigned char>(c))) {
      ok = parse_keyval(current_);
    } else if (c == '\r') {
      ok = fail_here("carriage return must be followed by a line feed");
    } else {
      ok = fail_here(fmt::format("expected a key or a table header, found {}", found_here()));
    }
    if (!ok) return error_;
  }
  return std::nullopt;
}

bool Parser::parse_key(std::vector<KeyPart>& parts) {
  parts.clear();
  for (;;) {
    skip_ws();
    const std::size_t start = pos_;
    KeyPart part;
    const char c = peek();
    if (!at_end() && is_bare_key_char(static_cast<unsigned char>(c))) {
      while (pos_ < src_.size() && is_bare_key_char(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      part.text.assign(src_.substr(start, pos_ - start));
    } else if (c == '"' || c == '\'') {
      if (peek(1) == c && peek(2) == c)
        return fail(std::string("a multi-line string cannot be a key"), Span{start, start + 3});
      ++pos_;
      if (!(c == '"' ? parse_basic_string(part.text, false) : parse_literal_string(part.text, false)))
        return false;
    } else {
      return fail_here(fmt::format("expected a key, found {}", found_here()));
    }
    part.span = Span{start, pos_};
    parts.push_back(std::move(part));
    skip_ws();
    if (peek() != '.') return true;
    ++pos_;
  }
}

bool Parser::parse_header() {
  const std::size_t start = pos_;
  ++pos_;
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

  Node* t = root_;
  for (std::size_t i = 0; i + 1 < parts_.size(); ++i) {
    const KeyPart& part = parts_[i];
    Node* c = find_child(t, part.text);
    if (!c) {
      c = attach(t, part.text, part.span);
      if (!make_container(c, Kind::Table, part.span.start)) return false;
    } else if (c->value.kind == Kind::ArrayOfTables) {
      c = c->children.back().node;
    } else if (c->value.kind == Kind::InlineTable) {
      return fail(fmt::format("inline table `{}` cannot be extended", path_with(t, part.text)), part.span);
    } else if (c->value.kind != Kind::Table) {
      return fail(fmt::format("`{}` is {}, not a table", path_with(t, part.text), kind_noun(c->value.kind)),
                  part.span);
    }
    t = c;
  }

  const KeyPart& last = parts_.back();
  Node* c = find_child(t, last.text);
  if (!array) {
    if (!c) {
      c = attach(t, last.text, last.span);
      if (!make_container(c, Kind::Table, last.span.start)) return false;
    } else if (c->value.kind != Kind::Table || (c->flags & (kHeaderDefined | kDottedDefined))) {
      return duplicate(t, last);
    }
    c->flags |= kHeaderDefined;
    c->value.span = span;
    current_ = c;
  } else {
    if (!c) {
      c = attach(t, last.text, last.span);
      if (!make_container(c, Kind::ArrayOfTables, last.span.start)) return false;
      c->value.span = span;
    } else if (c->value.kind != Kind::ArrayOfTables) {
      return duplicate(t, last);
    }
    Node* item = attach(c, std::string(), std::nullopt);
    if (!make_container(item, Kind::Table, last.span.start)) return false;
    item->flags |= kHeaderDefined;
    item->value.span = span;
    current_ = item;
  }
  return end_of_line("a table header");
}

Node* Parser::descend_dotted(Node* t, const KeyPart& part) {
  Node* c = find_child(t, part.text);
  if (!c) {
    c = attach(t, part.text, part.span);
    if (!make_container(c, Kind::Table, part.span.start)) return nullptr;
    c->flags |= kDottedDefined;
    return c;
  }
  switch (c->value.kind) {
    case Kind::Table:
      if (c->flags & kHeaderDefined) {
        fail(fmt::format("table `{}` has a header and cannot be extended by a dotted key", path_with(t, part.text)),
             part.span);
        return nullptr;
      }
      c->flags |= kDottedDefined;
      return c;
    case Kind::InlineTable:
      fail(fmt::format("inline table `{}` cannot be extended", path_with(t, part.text)), part.span);
      return nullptr;
    case Kind::ArrayOfTables:
      fail(fmt::format("array of tables `{}` cannot be extended by a dotted key", path_with(t, part.text)),
           part.span);
      return nullptr;
    default:
      fail(fmt::format("`{}` is {}, not a table", path_with(t, part.text), kind_noun(c->value.kind)), part.span);
      return nullptr;
  }
}

bool Parser::parse_keyval(Node* table) {
  if (!parse_key(parts_)) return false;
  if (peek() != '=') return fail_here(fmt::format("expected `=`, found {}", found_here()));
  ++pos_;
  Node* t = table;
  for (std::size_t i = 0; i + 1 < parts_.size(); ++i)
    if (!(t = descend_dotted(t, parts_[i]))) return false;
  KeyPart& last = parts_.back();
  if (find_child(t, last.text)) return duplicate(t, last);
  Node* target = attach(t, std::move(last.text), last.span);
  skip_ws();
  if (!parse_value(target)) return false;
  return end_of_line("a value");
}

bool Parser::parse_inline_key(Node* table, Node*& target) {
  if (!parse_key(parts_)) return false;
  if (peek() != '=') return fail_here(fmt::format("expected `=`, found {}", found_here()));
  ++pos_;
  Node* t = table;
  for (std::size_t i = 0; i + 1 < parts_.size(); ++i)
    if (!(t = descend_dotted(t, parts_[i]))) return false;
  KeyPart& last = parts_.back();
  if (find_child(t, last.text)) return duplicate(t, last);
  target = attach(t, std::move(last.text), last.span);
  skip_ws();
  return true;
}

// Reads one value into `target`; arrays and inline tables are read with an
// explicit stack of open containers.
bool Parser::parse_value(Node* target) {
  stack_.clear();
  for (;;) {
    // A value is expected here, to be stored in `target`.
    const char c = peek();
    bool closed = false;  // a container was opened and closed at once
    if (c == '[') {
      target->value.span = Span{pos_, pos_};
      if (!make_container(target, Kind::Array, pos_)) return false;
      ++pos_;
      stack_.push_back(Frame{target, false});
      if (!skip_array_space()) return false;
      if (peek() == ']') {
        ++pos_;
        closed = true;
      } else {
        target = attach(target, std::string(), std::nullopt);
        continue;
      }
    } else if (c == '{') {
      target->value.span = Span{pos_, pos_};
      if (!make_container(target, Kind::InlineTable, pos_)) return false;
      ++pos_;
      stack_.push_back(Frame{target, true});
      skip_ws();
      if (peek() == '}') {
        ++pos_;
        closed = true;
      } else {
        if (!parse_inline_key(target, target)) return false;
        continue;
      }
    } else if (!parse_scalar(target)) {
      return false;
    }

    // The value just read is complete: hand it to the open containers,
    // closing those that end here.
    for (;;) {
      if (closed) {
        stack_.back().node->value.span->end = pos_;
        stack_.pop_back();
        closed = false;
      }
      if (stack_.empty()) return true;
      Frame& f = stack_.back();
      if (!f.inline_table) {
        if (!skip_array_space()) return false;
        if (peek() == ',') {
          ++pos_;
          if (!skip_array_space()) return false;
          if (peek() == ']') {
            ++pos_;
            closed = true;
            continue;
          }
          target = attach(f.node, std::string(), std::nullopt);
          break;
        }
        if (peek() == ']') {
          ++pos_;
          closed = true;
          continue;
        }
        return fail_here(fmt::format("expected `,` or `]`, found {}", found_here()));
      }
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (peek() == '}') return fail_here("a trailing comma is not allowed in an inline table");
        if (!parse_inline_key(f.node, target)) return false;
        break;
      }
      if (peek() == '}') {
        ++pos_;
        closed = true;
        continue;
      }
      if (peek() == '\n' || peek() == '\r')
        return fail_here("a line break is not allowed in an inline table");
      return fail_here(fmt::format("expected `,` or `}}`, found {}", found_here()));
    }
  }
}

bool Parser::parse_scalar(Node* target) {
  const std::size_t start = pos_;
  const char c = peek();
  Value& v = target->value;
  if (c == '"' || c == '\'') {
    const bool multiline = peek(1) == c && peek(2) == c;
    pos_ += multiline ? 3 : 1;
    v.kind = Kind::String;
    const bool ok = c == '"' ? parse_basic_string(v.string, multiline) : parse_literal_string(v.string, multiline);
    if (!ok) return false;
    v.span = Span{start, pos_};
    return true;
  }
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
      const std::size_t count = c == 'u' ? 4 : 8;
      std::uint32_t cp = 0;
      for (std::size_t i = 1; i <= count; ++i) {
        const char h = peek(i);
        if (!is_hex(h))
          return fail(fmt::format("\\{} needs {} hexadecimal digits", c, count),
                      Span{start, std::min(src_.size(), pos_ + i)});
        cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return fail(fmt::format("\\{} escape U+{:X} is not a Unicode scalar value", c, cp),
                    Span{start, pos_ + count + 1});
      append_utf8(out, static_cast<char32_t>(cp));
      pos_ += count + 1;
      return true;
    }
    default:
      return fail("invalid escape sequence", Span{start, char_span(pos_).end});
  }
  ++pos_;
  return true;
}

bool Parser::parse_basic_string(std::string& out, bool multiline) {
  const std::size_t open = pos_ - (multiline ? 3 : 1);
  if (multiline && !eat_newline() && peek() == '\r')
    return fail_here("carriage return must be followed by a line feed");
  for (;;) {
    // Plain characters in bulk.
    const std::size_t run = pos_;
    while (pos_ < src_.size()) {
      const auto ch = static_cast<unsigned char>(src_[pos_]);
      if (ch == '"' || ch == '\\' || ch < 0x20 || ch == 0x7f) break;
      ++pos_;
    }
    out.append(src_.substr(run, pos_ - run));
    if (at_end()) return fail("unterminated string", Span{open, open + (multiline ? 3 : 1)});
    const auto ch = static_cast<unsigned char>(src_[pos_]);
    if (ch == '"') {
      if (!multiline) {
        ++pos_;
        return true;
      }
      std::size_t quotes = 0;
      while (peek(quotes) == '"') ++quotes;
      if (quotes < 3) {
        out.append(quotes, '"');
        pos_ += quotes;
        continue;
      }
      if (quotes > 5) return fail("too many quotes at the end of a multi-line string", Span{pos_, pos_ + quotes});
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
        if (p < src_.size() && (src_[p] == '\n' || (src_[p] == '\r' && p + 1 < src_.size() && src_[p + 1] == '\n'))) {
          pos_ = p;
          for (;;) {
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
    return fail_here(fmt::format("control character U+{:04X} is not allowed in a string", ch));
  }
}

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
bool Parser::parse_token(Node* target) {
  const std::size_t start = pos_;
  while (pos_ < src_.size() && is_token_char(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  // A date and a time may be separated by one space.
  if (pos_ - start == 10 && src_[start + 4] == '-' && peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) &&
      peek(3) == ':') {
    ++pos_;
    while (pos_ < src_.size() && is_token_char(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  }
  const std::string_view tok = src_.substr(start, pos_ - start);
  const Span span{start, pos_};
  Value& v = target->value;
  v.span = span;
  if (tok == "true" || tok == "false") {
    v.kind = Kind::Boolean;
    v.boolean = tok == "true";
    return true;
  }
  const std::string_view unsigned_tok = tok.starts_with('+') || tok.starts_with('-') ? tok.substr(1) : tok;
  if (unsigned_tok == "inf" || unsigned_tok == "nan") {
    v.kind = Kind::Float;
    const double magnitude =
        unsigned_tok == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    v.floating = tok.starts_with('-') ? -magnitude : magnitude;
    return true;
  }
  const bool looks_like_date = tok.size() >= 5 && is_digit(tok[0]) && is_digit(tok[1]) &&
                               ((is_digit(tok[2]) && is_digit(tok[3]) && tok[4] == '-') || tok[2] == ':');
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
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (i == 0 || i + 1 == s.size() || !valid(s[i - 1]) || !valid(s[i + 1])) return false;
      continue;
    }
    if (!valid(c)) return false;
    out += c;
  }
  return true;
}

bool Parser::parse_number(Node* target, std::string_view tok, Span span) {
  Value& v = target->value;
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
    if (body.size() != tok.size()) return fail("a sign is not allowed before a prefixed integer", span);
    const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    const auto valid = [base](char c) {
      return base == 16 ? is_hex(c) : base == 8 ? (c >= '0' && c <= '7') : (c == '0' || c == '1');
    };
    if (!clean_digits(body.substr(2), valid, digits)) return invalid("integer");
    std::uint64_t value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (r.ec != std::errc() || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(fmt::format("integer `{}` is out of range", tok), span);
    v.kind = Kind::Integer;
    v.integer = static_cast<std::int64_t>(value);
    return true;
  }

  if (body.empty() || !is_digit(body[0])) return fail(fmt::format("invalid value `{}`", tok), span);

  // Split into integer part, fraction and exponent.
  std::size_t int_end = 0;
  while (int_end < body.size() && (is_digit(body[int_end]) || body[int_end] == '_')) ++int_end;
  const std::string_view int_part = body.substr(0, int_end);
  std::string_view rest = body.substr(int_end);
  const bool is_float = !rest.empty();
  if (is_float && rest[0] != '.' && rest[0] != 'e' && rest[0] != 'E') return invalid("number");
  const auto is_dec = [](char c) { return is_digit(c); };
  if (negative) digits += '-';
  if (!clean_digits(int_part, is_dec, digits)) return invalid(is_float ? "float" : "integer");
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
      if (*first == '+') ++first;
      if (std::from_chars(first, digits.data() + digits.size(), exponent).ec != std::errc())
        exponent = digits[e + 1] == '-' ? std::numeric_limits<long long>::min() / 2
                                        : std::numeric_limits<long long>::max() / 2;
    }
    const std::string_view mantissa = std::string_view(digits).substr(0, e);
    const std::size_t first_nonzero = mantissa.find_first_of("123456789");
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    long long magnitude = exponent;
    if (first_nonzero != std::string_view::npos)
      magnitude += first_nonzero < point ? static_cast<long long>(point - first_nonzero - 1)
                                         : -static_cast<long long>(first_nonzero - point);
    if (magnitude > 0) return fail(fmt::format("float `{}` is out of range", tok), span);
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
    Parser parser(text, options);
    if (auto error = parser.run()) return std::unexpected(std::move(*error));
    doc.root = parser.finish();
  }
  doc.text = std::move(text);
  return doc;
}

}  // namespace support::toml
