// The JSON document reader: one pass, recursive descent with a depth limit.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "support/json.hpp"
#include "support/text.hpp"

namespace support::json {
namespace {

// Turns JSON text into a tree of values with their start and last positions, or into one error
// with line and column. Control starts in run, which reads the root value and then allows nothing
// but whitespace. parse_value picks a routine by the first byte, and the array and object routines
// call it again for their contents. They share the read position and line counters; a failing
// routine stores the error and returns false, which its callers pass up at once. Finished children
// wait on stacks until their container closes.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// A larger requested limit is silently lowered to this, because nested containers use real call
// stack.
constexpr std::size_t kMaxRecursionLimit = 1024;
// Keeping texts below 2^32 bytes lets lines and columns fit the 32-bit fields that at() casts them
// to.
constexpr std::size_t kMaxTextSize = std::size_t{1} << 32;

constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit; parse_hex4 tells a fault from the digit 0 by the
// sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Good for one run: position, stacks and depth are not reset. It holds a view, so the text must
// outlive it.
class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options)
      : text_(text), depth_left_(std::min<std::size_t>(options.recursion_limit, kMaxRecursionLimit)) {
    if (options.bom == Bom::Skip && text_.starts_with("\xEF\xBB\xBF")) {
      // All three move together so that columns start after the mark while offsets still count it:
      // a value right behind the mark has offset 3 and column 1. An unskipped mark reaches
      // parse_value and fails there as an unexpected byte.
      pos_ = base_ = line_start_ = 3;
    }
  }

  std::expected<Value, Error> run() {
    if (text_.size() >= kMaxTextSize) return std::unexpected(error_without_position("JSON text too large"));
    Value root;
    if (!parse_value(root)) return std::unexpected(std::move(error_));
    skip_ws();
    if (pos_ < text_.size()) {
      fail_peek(kTrailingCharacters);
      return std::unexpected(std::move(error_));
    }
    return root;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  // The one place where line_ and line_start_ advance. That is enough because a raw line feed is
  // accepted only between tokens; code that steps over one elsewhere must update both, or later
  // positions go wrong.
  void skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) {
      if (text_[pos_] == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      }
      ++pos_;
    }
  }

  // The position of the byte at `offset`, which lies on the current line.
  Position at(std::size_t offset) const {
    return {offset, static_cast<std::uint32_t>(line_), static_cast<std::uint32_t>(offset - line_start_ + 1)};
  }

  // Fails at the point after the first `end` bytes: line = 1 + line feeds
  // before it, column = bytes between the line start and it.
  bool fail(std::string_view reason, std::size_t end) {
    // The clamp lets fail_peek pass pos_ + 1 at the end of the text: for the two bytes [1 the end
    // 3 becomes 2, so the error lands on column 2, the last byte.
    end = std::min(end, text_.size());
    std::size_t line = 1;
    std::size_t start = base_;
    for (std::size_t i = base_; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        start = i + 1;
      }
    }
    error_ = error_at(std::string(reason), line, end - start);
    return false;
  }
  // At the byte about to be read (the end of the text when none is left).
  bool fail_peek(std::string_view reason) { return fail(reason, pos_ + 1); }
  // At the byte read last.
  bool fail_here(std::string_view reason) { return fail(reason, pos_); }

  bool parse_value(Value& out) {
    skip_ws();
    if (at_end()) return fail_peek(kEofValue);
    out.start = at(pos_);
    switch (text_[pos_]) {
      case 'n':
        ++pos_;
        if (!parse_ident("ull")) return false;
        out.kind = Kind::Null;
        break;
      case 't':
        ++pos_;
        if (!parse_ident("rue")) return false;
        out.kind = Kind::Boolean;
        out.boolean = true;
        break;
      case 'f':
        ++pos_;
        if (!parse_ident("alse")) return false;
        out.kind = Kind::Boolean;
        out.boolean = false;
        break;
      case '"':
        if (!parse_string(out.string)) return false;
        out.kind = Kind::String;
        break;
      case '[':
        // Called while pos_ is still on the bracket, so a depth error points at the container that
        // goes too deep.
        if (!enter()) return false;
        if (!parse_array(out)) return false;
        // Gives the level back on success; after a failure the count no longer matters, as the
        // whole parse stops.
        ++depth_left_;
        break;
      case '{':
        if (!enter()) return false;
        if (!parse_object(out)) return false;
        ++depth_left_;
        break;
      default:
        if (text_[pos_] == '-' || is_digit(text_[pos_])) {
          if (!parse_number(out)) return false;
          out.kind = Kind::Number;
          break;
        }
        return fail_peek(kExpectedValue);
    }
    // pos_ is one past the value, and no value routine skips whitespace behind it, so its last
    // byte is on the current line, as at() requires.
    out.last = at(pos_ - 1);
    return true;
  }

  bool enter() {
    // Comparing with 1 means a limit of 4 admits three nested containers and refuses the fourth.
    // Limits 0 and 1 refuse every array and object but still allow a lone scalar, and the count
    // cannot wrap below zero.
    if (depth_left_ <= 1) return fail_peek(kRecursionLimit);
    --depth_left_;
    return true;
  }

  // Expects the first letter to be consumed already. The wrong byte is consumed before failing, so
  // nux is reported at column 3. What follows the word is left to the caller: nullx passes here
  // and fails afterwards.
  bool parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return fail_here(kEofValue);
      if (text_[pos_++] != expected) return fail_here(kExpectedIdent);
    }
    return true;
  }

  // Walks the JSON grammar by hand before converting, since from_chars also takes forms JSON
  // forbids, such as 01. Integers that fit 64 bits stay exact; everything else becomes a double.
  bool parse_number(Value& out) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (at_end()) return fail_here(kEofValue);
    bool nonzero = false;  // a digit other than 0 before the exponent
    const std::size_t int_start = pos_;
    if (text_[pos_] == '0') {
      ++pos_;
      if (!at_end() && is_digit(text_[pos_])) return fail_peek(kInvalidNumber);
    } else if (is_digit(text_[pos_])) {
      while (!at_end() && is_digit(text_[pos_])) nonzero |= text_[pos_++] != '0';
    } else {
      // Steps over the wrong byte so that fail_here points at it: -x fails at column 2, not at the
      // minus.
      ++pos_;
      return fail_here(kInvalidNumber);
    }
    const std::size_t int_end = pos_;
    bool is_float = false;

    if (!at_end() && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      const std::size_t frac_start = pos_;
      while (!at_end() && is_digit(text_[pos_])) nonzero |= text_[pos_++] != '0';
      if (pos_ == frac_start) return fail_peek(at_end() ? kEofValue : kInvalidNumber);
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      bool positive_exp = true;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) positive_exp = text_[pos_++] == '+';
      if (at_end()) return fail_here(kEofValue);
      if (!is_digit(text_[pos_])) {
        ++pos_;
        return fail_here(kInvalidNumber);
      }
      // This value serves only the range check; the conversion below reads the exponent from the
      // text again.
      std::int64_t exponent = text_[pos_++] - '0';
      bool overflow = false;
      while (!at_end() && is_digit(text_[pos_])) {
        exponent = exponent * 10 + (text_[pos_++] - '0');
        if (!overflow && exponent > std::numeric_limits<std::int32_t>::max()) {
          // An exponent beyond 32 bits with a non-zero mantissa cannot be
          // finite; it is refused at the digit where it overflows.
          if (nonzero && positive_exp) return fail_here(kNumberOutOfRange);
          overflow = true;
        }
        // Pinning the value keeps the next multiplication by ten within 64 bits however many
        // digits follow. Reading goes on because the literal can still be valid: 1e-99999999999
        // ends as zero.
        if (overflow) exponent = std::numeric_limits<std::int32_t>::max();
      }
    }

    Number& number = out.number;
    // The literal is kept as written, so its exact digits survive even when the value is rounded
    // to a double.
    out.string.assign(text_.substr(start, pos_ - start));
    if (!is_float) {
      std::uint64_t magnitude = 0;
      // Starts behind the minus, because from_chars takes no sign for an unsigned type. On
      // overflow the code falls through to the double: 18446744073709551616 becomes a Float.
      auto [ptr, ec] = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
      (void)ptr;
      if (ec == std::errc{}) {
        if (!negative) {
          number.kind = NumberKind::Unsigned;
          number.u = magnitude;
          return true;
        }
        // 2^63 has no positive int64 counterpart, so the minimum is assigned directly instead of
        // negated. One further down, -9223372036854775809 becomes a Float; -0 becomes a Signed 0.
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (magnitude <= kMinMagnitude) {
          number.kind = NumberKind::Signed;
          number.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(magnitude);
          return true;
        }
      }
    }
    number.kind = NumberKind::Float;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    (void)ptr;
    // from_chars reports too large and too small with the same code and leaves value untouched, so
    // the two are told apart here. A literal that is too small becomes zero with its sign kept:
    // -1e-400 gives -0.0.
    if (ec == std::errc::result_out_of_range) {
      if (overflows(start, int_start, int_end)) return fail_here(kNumberOutOfRange);
      value = negative ? -0.0 : 0.0;
    }
    number.f = value;
    return true;
  }

  // For a literal that does not fit a double: true when it is too large
  // (its leading digit stands at a decimal place of 10^0 or above), false
  // when it is too small.
  bool overflows(std::size_t start, std::size_t int_start, std::size_t int_end) const {
    std::string_view literal = text_.substr(start, pos_ - start);
    // The decimal place of the first non-zero digit: 250 gives 2 and 0.004 gives -3. Adding the
    // exponent decides the case: 0.004e400 gives 397, too large; 1e-400 gives -400, too small.
    std::int64_t lead = 0;
    bool found = false;
    for (std::size_t i = int_start; i < int_end && !found; ++i) {
      if (text_[i] != '0') {
        lead = static_cast<std::int64_t>(int_end - i) - 1;
        found = true;
      }
    }
    std::size_t i = int_end - start;
    if (!found && i < literal.size() && literal[i] == '.') {
      for (std::size_t k = i + 1; k < literal.size() && is_digit(literal[k]); ++k) {
        if (literal[k] != '0') {
          lead = -static_cast<std::int64_t>(k - i);
          found = true;
          break;
        }
      }
    }
    // With only zeros before the exponent the value is zero, whatever the exponent says.
    if (!found) return false;
    std::int64_t exponent = 0;
    const std::size_t e = literal.find_first_of("eE");
    if (e != std::string_view::npos) {
      // Reading literal[k] needs no bounds check, as parse_number has already required a digit
      // after the e and its optional sign.
      std::size_t k = e + 1;
      bool positive = true;
      if (literal[k] == '+' || literal[k] == '-') positive = literal[k++] == '+';
      for (; k < literal.size(); ++k) {
        // The cap prevents overflow on long exponents, yet stays far above any lead a text below
        // 2^32 bytes can produce, so the sign of the sum is still right.
        exponent = std::min<std::int64_t>(exponent * 10 + (literal[k] - '0'), std::int64_t{1} << 40);
      }
      if (!positive) exponent = -exponent;
    }
    return lead + exponent >= 0;
  }

  // Reads a string from its opening quote; `out` gets the decoded text.
  bool parse_string(std::string& out) {
    ++pos_;
    // Bad UTF-8 is remembered and reported at the closing quote, so a bad escape, a control
    // character or a missing quote further on is reported instead.
    bool ill_formed = false;
    std::size_t run = pos_;
    auto flush = [&] {
      // Checking piece by piece cannot split a character: pieces end at a quote or backslash, and
      // those ASCII bytes do not occur inside a UTF-8 sequence.
      std::string_view piece = text_.substr(run, pos_ - run);
      if (!ill_formed && !is_valid_utf8(piece)) ill_formed = true;
      out.append(piece);
    };
    for (;;) {
      while (!at_end()) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and pass for control
        // characters.
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      if (at_end()) return fail(kEofString, text_.size());
      const char c = text_[pos_];
      if (c == '"') {
        flush();
        ++pos_;
        if (ill_formed) return fail_here(kInvalidCodePoint);
        return true;
      }
      if (c == '\\') {
        flush();
        ++pos_;
        if (!parse_escape(out)) return false;
        // The next run begins behind the escape, whose decoded text is already in out.
        run = pos_;
        continue;
      }
      ++pos_;
      return fail_here(kControlCharacter);
    }
  }

  bool parse_escape(std::string& out) {
    if (at_end()) return fail(kEofString, text_.size());
    // The byte is consumed before the choice, so an unknown escape is reported at its own column.
    switch (text_[pos_++]) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': return parse_unicode_escape(out);
      default: return fail_here(kInvalidEscape);
    }
  }

  // Four hex digits, taken as one unit: a fault is reported after them.
  bool parse_hex4(char32_t& out) {
    // pos_ does not exceed the size, so the subtraction cannot wrap. Fewer than four bytes left
    // counts as an unended string, even if a quote is among them.
    if (text_.size() - pos_ < 4) return fail(kEofString, text_.size());
    out = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      const int v = hex_value(text_[pos_++]);
      valid &= v >= 0;
      // The mask turns -1 into 15 so that the loop can finish all four bytes; the result is unused
      // once valid is false.
      out = (out << 4) | static_cast<char32_t>(v & 0xF);
    }
    return valid || fail_here(kInvalidEscape);
  }

  // After `\u`: one code point, or a surrogate pair of two escapes.
  bool parse_unicode_escape(std::string& out) {
    char32_t high = 0;
    if (!parse_hex4(high)) return false;
    if (high >= 0xDC00 && high <= 0xDFFF) return fail_here(kLoneSurrogate);
    if (high < 0xD800 || high > 0xDBFF) {
      append_utf8(out, high);
      return true;
    }
    // A leading surrogate means nothing alone, so the second escape must follow directly.
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return fail(kEofString, text_.size());
      if (text_[pos_++] != expected) return fail_here(kUnexpectedEndOfHexEscape);
    }
    char32_t low = 0;
    if (!parse_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_here(kLoneSurrogate);
    // Each half carries ten bits: for D83D and DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
    append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
    return true;
  }

  bool parse_array(Value& out) {
    out.kind = Kind::Array;
    ++pos_;
    skip_ws();
    if (at_end()) return fail_peek(kEofList);
    if (text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    // Elements gather on a stack shared by all arrays, so that each array
    // gets a vector of exactly its size.
    const std::size_t base = items_.size();
    for (;;) {
      Value item;
      if (!parse_value(item)) return false;
      items_.push_back(std::move(item));
      skip_ws();
      if (at_end()) return fail_peek(kEofList);
      const char c = text_[pos_];
      if (c == ']') {
        ++pos_;
        // For [1,[2,3]] the inner array starts at base 1, takes 2 and 3 off the stack, and leaves
        // the 1 for the outer array.
        take(items_, base, out.items);
        return true;
      }
      if (c != ',') return fail_peek(kExpectedListCommaOrEnd);
      ++pos_;
      // Whitespace is skipped before the test so that a comma followed by spaces and a bracket is
      // still named a trailing comma.
      skip_ws();
      if (at_end()) return fail_peek(kEofValue);
      if (text_[pos_] == ']') return fail_peek(kTrailingComma);
    }
  }

  bool parse_object(Value& out) {
    out.kind = Kind::Object;
    ++pos_;
    skip_ws();
    if (at_end()) return fail_peek(kEofObject);
    if (text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    if (text_[pos_] != '"') return fail_peek(kKeyMustBeString);
    // A nested object has taken its own members off before its parent pushes the next one, so
    // everything from base on belongs to this object.
    const std::size_t base = members_.size();
    for (;;) {
      Member member;
      member.key_start = at(pos_);
      if (!parse_string(member.key)) return false;
      member.key_last = at(pos_ - 1);
      skip_ws();
      if (at_end()) return fail_peek(kEofObject);
      if (text_[pos_] != ':') return fail_peek(kExpectedColon);
      ++pos_;
      if (!parse_value(member.value)) return false;
      // Repeated keys are kept in text order; no check is made here, and lookups decide what a
      // repeat means.
      members_.push_back(std::move(member));
      skip_ws();
      if (at_end()) return fail_peek(kEofObject);
      const char c = text_[pos_];
      if (c == '}') {
        ++pos_;
        take(members_, base, out.members);
        return true;
      }
      if (c != ',') return fail_peek(kExpectedObjectCommaOrEnd);
      ++pos_;
      skip_ws();
      if (at_end()) return fail_peek(kEofValue);
      if (text_[pos_] == '}') return fail_peek(kTrailingComma);
      if (text_[pos_] != '"') return fail_peek(kKeyMustBeString);
    }
  }

  // Moves the top of a stack, from `base` on, into `out`.
  template <class T>
  static void take(std::vector<T>& stack, std::size_t base, std::vector<T>& out) {
    out.reserve(stack.size() - base);
    std::move(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end(), std::back_inserter(out));
    // Erasing the moved-from tail restores the size the stack had when the container opened, which
    // the enclosing container counts on.
    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
  }

  std::string_view text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  std::size_t pos_ = 0;
  std::size_t base_ = 0;        // start of line 1 (after a skipped mark)
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;  // offset of the current line's first byte
  // Containers that may still be opened, plus one; see enter.
  std::size_t depth_left_;
  Error error_;
};

}  // namespace

// Each call makes its own Parser, so calls share no state.
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options) {
  return Parser(text, options).run();
}

}  // namespace support::json
