// The TOML writer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "datetime.hpp"
#include "support/text.hpp"
#include "support/toml.hpp"

namespace support::toml {
namespace {

using detail::kHardDepthLimit;

// Turns a tree of Value nodes into TOML text. write() runs a fresh Writer, whose run() checks the
// root and hands it to body(); body() emits key/value lines first and then recurses into sections,
// while value() and inline_entries() call each other for whatever must stand inline. They append
// to one shared out_, and path_ holds the keys leading to the section being written. A failure
// travels up as false, and run() returns the first error recorded. The two format functions near
// the end offer the same quoting to other callers.
bool is_bare(std::string_view key) {
  // all_of is true for an empty range, so without this an empty key would be written as nothing
  // instead of as "".
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    // Explicit ASCII ranges keep the result independent of the locale; a byte of a non-ASCII
    // letter forces quotes.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void append_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: out += fmt::format("\\u{:04X}", static_cast<unsigned>(c)); break;
  }
}

// Appends the UTF-8 character at text[i] (or U+FFFD for an ill-formed
// sequence) and returns the number of bytes consumed.
std::size_t append_char(std::string& out, std::string_view text, std::size_t i) {
  std::size_t len = 0;
  const char32_t cp = decode_utf8(text, i, len);
  // Guarantees progress: a length of 0 would keep the callers' loops on the same byte for ever.
  len = std::max<std::size_t>(len, 1);
  // A genuine U+FFFD in the text also lands here and comes out as the same three bytes.
  if (cp == U'\uFFFD') out += "\xEF\xBF\xBD";
  else out.append(text.substr(i, len));
  return len;
}

// Writer rejects ill-formed UTF-8 before calling this, so the replacement by U+FFFD matters to
// direct callers of format_key() and format_string().
void append_basic_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      i += append_char(out, s, i);
      continue;
    }
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7f) append_control(out, c);
    else out += static_cast<char>(c);
    ++i;
  }
  out += '"';
}

// A multi-line basic string; the line break after the opening quotes is
// dropped by readers, so the text starts on its own line.
void append_multiline_string(std::string& out, std::string_view s) {
  out += "\"\"\"\n";
  int quotes = 0;  // unescaped quotes just written
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      // Three plain quotes in a row would close the string, so every third one of a run is
      // escaped: five quotes come out as ""\""".
      if (quotes == 2) {
        out += "\\\"";
        quotes = 0;
      } else {
        out += '"';
        ++quotes;
      }
      ++i;
      continue;
    }
    quotes = 0;
    if (c >= 0x80) {
      i += append_char(out, s, i);
      continue;
    }
    // Line breaks and tabs stay raw, but a carriage return is escaped, because a reader may
    // normalise raw line endings and lose it.
    if (c == '\\') out += "\\\\";
    else if (c == '\n' || c == '\t') out += static_cast<char>(c);
    else if (c < 0x20 || c == 0x7f) append_control(out, c);
    else out += static_cast<char>(c);
    ++i;
  }
  // Up to two plain quotes of the text may touch this delimiter, which TOML 1.0 permits.
  out += "\"\"\"";
}

void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    // The sign of a NaN survives a round trip: the reader keeps it.
    out += std::signbit(d) ? "-nan" : "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "inf" : "-inf";
    return;
  }
  // Without a precision, to_chars gives the shortest text that reads back as the same double, at
  // most 24 characters, so the buffer suffices.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out += s;
  // A bare 1 would read back as an integer, so it becomes 1.0; 1e+20 already shows that it is a
  // float.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Good for one run only: results are moved out, and a failure leaves path_ and out_ as they stood.
class Writer {
 public:
  std::expected<std::string, WriteError> run(const Value& root) {
    if (!root.is_table_like()) return std::unexpected(WriteError{"the root must be a table"});
    // Every failure below goes through fail(), which sets error_; a new path that returned a plain
    // false would dereference an empty optional here.
    if (!body(root, 0)) return std::unexpected(std::move(*error_));
    return std::move(out_);
  }

 private:
  bool fail(std::string message) {
    if (!error_) error_ = WriteError{std::move(message)};
    return false;
  }

  // True while depth may still be written, the limit itself included. body(), value() and
  // inline_entries() all ask this first, which bounds their mutual recursion.
  bool deeper(std::size_t depth) {
    return depth <= kHardDepthLimit || fail(fmt::format("nesting too deep (more than {} levels)", kHardDepthLimit));
  }

  bool key(std::string_view k) {
    if (!is_valid_utf8(k)) return fail("a key is not valid UTF-8");
    out_ += format_key(k);
    return true;
  }

  // body() uses this test in both its loops, so each entry is written exactly once. An empty array
  // of tables has no item to carry a header and an array with a non-table item cannot use them, so
  // both are written inline.
  static bool is_section(const Value& v) {
    if (v.kind == Kind::Table) return true;
    return v.kind == Kind::ArrayOfTables && !v.items.empty() &&
           std::all_of(v.items.begin(), v.items.end(), [](const Value& i) { return i.is_table_like(); });
  }

  // The parts of path_ are already quoted where needed, so joining them with dots is unambiguous,
  // as in [a."b.c"].
  void header(bool array) {
    if (!out_.empty()) out_ += '\n';
    out_ += array ? "[[" : "[";
    for (std::size_t i = 0; i < path_.size(); ++i) {
      if (i) out_ += '.';
      out_ += path_[i];
    }
    out_ += array ? "]]\n" : "]\n";
  }

  // The key/value lines of a table, then its sub-table sections.
  bool body(const Value& t, std::size_t depth) {
    if (!deeper(depth)) return false;
    // Plain entries must precede all sections, because any line after a header belongs to that
    // header's table.
    for (const Entry& e : t.entries) {
      if (is_section(e.value)) continue;
      if (!key(e.key)) return false;
      out_ += " = ";
      if (!value(e.value, depth + 1, true)) return false;
      out_ += '\n';
    }
    for (const Entry& e : t.entries) {
      if (!is_section(e.value)) continue;
      if (!is_valid_utf8(e.key)) return fail("a key is not valid UTF-8");
      path_.push_back(format_key(e.key));
      if (e.value.kind == Kind::Table) {
        const Value& sub = e.value;
        // A table holding nothing but sections is implied by their headers: a with only b inside,
        // where b has x = 1, gives just [a.b]. An empty table would vanish without its header, and
        // one with a span keeps its header in any case.
        const bool needs_header = sub.span.has_value() || sub.entries.empty() ||
                                  std::any_of(sub.entries.begin(), sub.entries.end(),
                                              [](const Entry& x) { return !is_section(x.value); });
        if (needs_header) header(false);
        if (!body(sub, depth + 1)) return false;
      } else {
        // Each item gets a header, even an empty one, and its own sections follow at once so that
        // they attach to that item. Adding 2 counts the array and the item, as the inline form
        // does.
        for (const Value& item : e.value.items) {
          header(true);
          if (!body(item, depth + 2)) return false;
        }
      }
      path_.pop_back();
    }
    return true;
  }

  // A value written inline; `line` is true for the value of a key/value
  // line of a section, where long strings and arrays of tables spread over
  // several lines.
  bool value(const Value& v, std::size_t depth, bool line) {
    if (!deeper(depth)) return false;
    switch (v.kind) {
      case Kind::String:
        if (!is_valid_utf8(v.string)) return fail("a string is not valid UTF-8");
        if (line && v.string.find('\n') != std::string::npos) append_multiline_string(out_, v.string);
        else append_basic_string(out_, v.string);
        return true;
      case Kind::Integer: {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.integer);
        out_.append(buf, r.ptr);
        return true;
      }
      case Kind::Float: append_float(out_, v.floating); return true;
      case Kind::Boolean: out_ += v.boolean ? "true" : "false"; return true;
      case Kind::Datetime: {
        // The text is copied out verbatim, so it is checked first; with a mismatched kind it would
        // read back as another type.
        const auto kind = detail::classify_datetime(v.string);
        if (!kind) return fail(fmt::format("invalid date-time `{}`", v.string));
        if (*kind != v.datetime_kind) return fail(fmt::format("date-time `{}` does not match its kind", v.string));
        out_ += v.string;
        return true;
      }
      case Kind::Array:
      case Kind::ArrayOfTables: {
        if (v.items.empty()) {
          out_ += "[]";
          return true;
        }
        // Only the outermost array spreads, one item per line with a trailing comma; its items are
        // written with line set to false and stay on one line.
        const bool spread = line && std::any_of(v.items.begin(), v.items.end(), [](const Value& i) {
                              return i.is_table_like() || i.is_array_like();
                            });
        out_ += spread ? "[\n" : "[";
        for (std::size_t i = 0; i < v.items.size(); ++i) {
          if (spread) out_ += "  ";
          else if (i) out_ += ", ";
          if (!value(v.items[i], depth + 1, false)) return false;
          if (spread) out_ += ",\n";
        }
        out_ += ']';
        return true;
      }
      case Kind::InlineTable:
      case Kind::Table: {
        if (v.entries.empty()) {
          out_ += "{}";
          return true;
        }
        out_ += "{ ";
        // Shared by reference with all nested dotted tables, so commas and prefixes stay right
        // across levels.
        bool first = true;
        std::string prefix;
        if (!inline_entries(v, prefix, first, depth + 1)) return false;
        out_ += " }";
        return true;
      }
    }
    return fail("unknown value kind");
  }

  // Entries of an inline table; tables inside it are written with dotted
  // keys so that they read back as tables.
  bool inline_entries(const Value& t, std::string& prefix, bool& first, std::size_t depth) {
    if (!deeper(depth)) return false;
    for (const Entry& e : t.entries) {
      if (!is_valid_utf8(e.key)) return fail("a key is not valid UTF-8");
      // A table a with b = 1 and a table c with d = 2 gives a.b = 1, a.c.d = 2. An empty table has
      // no key to carry the dotted path, so it falls through to value() and becomes {}.
      if (e.value.kind == Kind::Table && !e.value.entries.empty()) {
        const std::size_t mark = prefix.size();
        prefix += format_key(e.key);
        prefix += '.';
        if (!inline_entries(e.value, prefix, first, depth + 1)) return false;
        // Drops this table's part again, so that the next sibling starts from the parent's prefix.
        prefix.resize(mark);
        continue;
      }
      if (!first) out_ += ", ";
      first = false;
      out_ += prefix;
      out_ += format_key(e.key);
      out_ += " = ";
      if (!value(e.value, depth + 1, false)) return false;
    }
    return true;
  }

  std::string out_;
  // Formatted keys from the root to the current section; body() pushes before descending and pops
  // afterwards.
  std::vector<std::string> path_;
  std::optional<WriteError> error_;
};

}  // namespace

// Leaves a-b as it is and quotes a b. Line breaks are escaped, since a TOML key cannot be a
// multi-line string.
std::string format_key(std::string_view key) {
  if (is_bare(key)) return std::string(key);
  std::string out;
  append_basic_string(out, key);
  return out;
}

// Gives the single-line form even for text with line breaks, unlike the key/value lines of a
// section.
std::string format_string(std::string_view value) {
  std::string out;
  append_basic_string(out, value);
  return out;
}

std::expected<std::string, WriteError> write(const Value& root) { return Writer().run(root); }

}  // namespace support::toml
