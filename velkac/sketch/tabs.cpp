// The user's code tabs in the sketch: set-up calls and serial lines put
// into the main tab, and the text searches the generators share.
#include <velkac/sketch/tabs.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <optional>
#include <variant>

#include <support/text.hpp>
#include <velkac/project/project.hpp>

namespace velkac::sketch {

bool contains_identifier(std::string_view text, std::string_view name) {
  bool found = false;
  for_each_identifier(text, [&](std::string_view id) { return found = id == name; });
  return found;
}

std::optional<std::size_t> line_break_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return std::nullopt;
  if (text[i] == '\n') return i + 1;
  if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
  return std::nullopt;
}

std::optional<std::size_t> after_splice(std::string_view text, std::size_t i) {
  if (i >= text.size() || text[i] != '\\') return std::nullopt;
  // Blanks between the backslash and the line break are passed over, as the
  // compiler does (with a warning).
  std::size_t k = i + 1;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\f' || text[k] == '\v')) ++k;
  return line_break_end(text, k);
}

std::optional<std::size_t> skip_lexeme(std::string_view text, std::size_t i) {
  if (text.substr(i, 2) == "//") {
    std::size_t k = i + 2;
    while (k < text.size() && !line_break_end(text, k)) k = after_splice(text, k).value_or(k + 1);
    return k;
  }
  return skip_c_literal_or_comment(text, i);
}

std::string display_mcu_name(std::string_view chip) {
  if (chip.size() >= 6 && chip.starts_with("atmega")) {
    return "ATmega" + std::string(chip.substr(6));
  }
  return std::string(chip);
}

std::string_view tab_extension(CodeLanguage language) {
  switch (language) {
    case CodeLanguage::Ino: return "ino";
    case CodeLanguage::H: return "h";
    case CodeLanguage::Cpp: return "cpp";
    case CodeLanguage::C: return "c";
  }
  return "ino";
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

namespace {

// One token of a code tab as the compiler's lexer splits it: blanks, line
// splices, comments and preprocessing directives lie between tokens and
// are none; a string or character literal (raw ones and those with an
// encoding prefix included) is one token, so is a number.
struct CodeToken {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Letters, digits, `_` and the bytes of a UTF-8 sequence, which the
// compiler takes into an identifier or rejects with it.
bool is_identifier_byte(char c) { return is_ident_char(c) || static_cast<unsigned char>(c) >= 0x80; }

// The end of the string or character literal whose quote stands at i: a
// backslash escapes the next byte (a splice is passed over), and a line
// break that is not spliced ends an unclosed literal, as the compiler ends
// it (with an error).
std::size_t quoted_literal_end(std::string_view text, std::size_t i) {
  const char quote = text[i];
  std::size_t k = i + 1;
  while (k < text.size()) {
    if (auto next = after_splice(text, k)) {
      k = *next;
    } else if (text[k] == '\\') {
      k = std::min(k + 2, text.size());
    } else if (text[k] == quote) {
      return k + 1;
    } else if (line_break_end(text, k)) {
      return k;
    } else {
      ++k;
    }
  }
  return k;
}

// At i an identifier `prefix` ends right before a quote: the end of the
// literal when the prefix is an encoding prefix, R"delim( ... )delim" when
// it ends in R; none otherwise.
std::optional<std::size_t> prefixed_literal_end(std::string_view text, std::size_t i, std::string_view prefix) {
  const bool raw = prefix.ends_with('R');
  if (raw) prefix.remove_suffix(1);
  if (!prefix.empty() && prefix != "u8" && prefix != "u" && prefix != "U" && prefix != "L") return std::nullopt;
  if (!raw) return quoted_literal_end(text, i);
  if (text[i] != '"') return std::nullopt;
  // The delimiter: at most 16 bytes, none of them a blank, a parenthesis or a backslash.
  std::size_t open = i + 1;
  while (open < text.size() && open - i - 1 <= 16 && text[open] != '(') {
    const char c = text[open];
    if (c == ' ' || c == ')' || c == '\\' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r') {
      return std::nullopt;
    }
    ++open;
  }
  if (open >= text.size() || text[open] != '(') return std::nullopt;
  const std::string close = ")" + std::string(text.substr(i + 1, open - i - 1)) + "\"";
  const std::size_t end = text.find(close, open + 1);
  return end == std::string_view::npos ? text.size() : end + close.size();
}

// The end of the preprocessing directive whose `#` stands at i: the line
// break that ends its (spliced) line, with comments and literals in it
// passed over whole, so a block comment that goes on over a line break
// keeps the directive going.
std::size_t directive_end(std::string_view text, std::size_t i) {
  std::size_t k = i + 1;
  while (k < text.size() && !line_break_end(text, k)) {
    if (auto next = after_splice(text, k)) {
      k = *next;
    } else if (text.substr(k, 2) == "//" || text.substr(k, 2) == "/*") {
      k = *skip_lexeme(text, k);
    } else if (text[k] == '"' || text[k] == '\'') {
      k = quoted_literal_end(text, k);
    } else {
      ++k;
    }
  }
  return k;
}

std::vector<CodeToken> code_tokens(std::string_view text) {
  std::vector<CodeToken> out;
  std::size_t i = 0;
  bool line_start = true;  // no token yet on this line: a `#` begins a directive
  while (i < text.size()) {
    if (auto end = line_break_end(text, i)) {
      line_start = true;
      i = *end;
      continue;
    }
    if (auto next = after_splice(text, i)) {
      i = *next;
      continue;
    }
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (text.substr(i, 2) == "//" || text.substr(i, 2) == "/*") {
      i = *skip_lexeme(text, i);  // a comment stands for a blank
      continue;
    }
    if (c == '#' && line_start) {
      i = directive_end(text, i);
      continue;
    }
    line_start = false;
    std::size_t j = i + 1;
    if (is_identifier_byte(c) && !(c >= '0' && c <= '9')) {
      while (j < text.size() && is_identifier_byte(text[j])) ++j;
      if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
        if (auto end = prefixed_literal_end(text, j, text.substr(i, j - i))) j = *end;
      }
    } else if ((c >= '0' && c <= '9') || (c == '.' && j < text.size() && text[j] >= '0' && text[j] <= '9')) {
      // A preprocessing number: 0x1F, 1e-3, 1'000.
      while (j < text.size()) {
        const char d = text[j];
        const char before = text[j - 1];
        if (is_identifier_byte(d) || d == '.') {
          ++j;
        } else if ((d == '+' || d == '-') && (before == 'e' || before == 'E' || before == 'p' || before == 'P')) {
          ++j;
        } else if (d == '\'' && j + 1 < text.size() && is_identifier_byte(text[j + 1])) {
          j += 2;
        } else {
          break;
        }
      }
    } else if (c == '"' || c == '\'') {
      j = quoted_literal_end(text, i);
    }
    out.push_back({i, j});
    i = j;
  }
  return out;
}

}  // namespace

std::vector<std::size_t> find_void_function_braces(std::string_view text, std::string_view name) {
  // A tab saved with a byte-order mark: the compiler reads the mark as nothing.
  const std::size_t mark = text.size() - without_byte_order_mark(text).size();
  std::vector<CodeToken> tokens = code_tokens(text.substr(mark));
  for (auto& t : tokens) {
    t.begin += mark;
    t.end += mark;
  }
  auto is = [&](std::size_t k, std::string_view spelling) {
    return k < tokens.size() && text.substr(tokens[k].begin, tokens[k].end - tokens[k].begin) == spelling;
  };
  std::vector<std::size_t> out;
  std::size_t depth = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (is(k, "{")) {
      ++depth;
    } else if (is(k, "}")) {
      if (depth > 0) --depth;
    } else if (depth == 0 && is(k, "void") && is(k + 1, name) && is(k + 2, "(")) {
      // `void name()` or `void name(void)`, then the body.
      std::size_t close = k + 3;
      if (is(close, "void")) ++close;
      if (is(close, ")") && is(close + 1, "{")) out.push_back(tokens[close + 1].begin);
    }
  }
  return out;
}

std::string detect_body_indent(std::string_view text, std::size_t brace) {
  std::string_view rest = text.substr(std::min(brace + 1, text.size()));
  while (true) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t k = 0;
    while (k < line.size() && is_ws(line[k])) ++k;
    if (k < line.size()) {
      if (line[k] == '}') return "    ";
      return std::string(line.substr(0, k));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return "    ";
}

namespace {

bool has_slave_channel(const CommConfig& comm) {
  for (const auto* channel : {&comm.serial1, &comm.serial2, &comm.serial3}) {
    if (*channel && ((*channel)->protocol == CommProtocol::ModbusRtuSlave ||
                     (*channel)->protocol == CommProtocol::CnetSlave)) {
      return true;
    }
  }
  return false;
}

bool is_memory_token(std::string_view id) {
  if (id.empty() || (id[0] != 'D' && id[0] != 'M' && id[0] != 'R')) return false;
  for (std::size_t i = 1; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
  }
  return true;
}

// The number N of a `#line N` directive whose `#` stands at i, or none.
std::optional<std::size_t> line_directive_number(std::string_view text, std::size_t i) {
  auto blank = [&](std::size_t k) { return k < text.size() && (text[k] == ' ' || text[k] == '\t'); };
  std::size_t k = i + 1;
  while (blank(k)) ++k;
  if (text.substr(k, 4) != "line" || !blank(k + 4)) return std::nullopt;
  k += 4;
  while (blank(k)) ++k;
  std::size_t n = 0;
  const std::size_t digits = k;
  while (k < text.size() && text[k] >= '0' && text[k] <= '9' && n < 100000000) n = n * 10 + (text[k++] - '0');
  if (k == digits) return std::nullopt;
  return n;
}

// The line number the compiler gives the byte at pos: lines counted from the
// start of the text and restarted by every `#line N` outside comments and
// literals, so an earlier insertion and its directive do not move it.
std::size_t presumed_line_at(std::string_view text, std::size_t pos) {
  std::size_t line = 1;
  std::optional<std::size_t> restart;  // the number the line after the directive gets
  bool line_start = true;              // nothing but blanks since the line began
  // A line end after a backslash splices the lines: the line count goes on,
  // but the line (and a directive on it) goes on too. Unlike the directive
  // walk of the generated headers, a lone CR ends a line here, and a block
  // comment before the # counts as a blank.
  auto new_line = [&](std::size_t at) {
    std::size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t' || text[before - 1] == '\f' ||
                          text[before - 1] == '\v')) {
      --before;
    }
    const bool splice = before > 0 && text[before - 1] == '\\';
    line = restart && !splice ? *restart : line + 1;
    if (!splice) restart.reset();
    return splice;
  };
  std::size_t i = 0;
  while (i < pos && i < text.size()) {
    if (auto end = line_break_end(text, i)) {
      if (!new_line(i)) line_start = true;
      i = *end;
      continue;
    }
    if (auto next = skip_lexeme(text, i)) {
      // A block comment counts as a blank; a literal ends the line start.
      if (text[i] != '/') line_start = false;
      for (std::size_t k = i; k < std::min(*next, pos);) {
        auto end = line_break_end(text, k);
        if (end) new_line(k);
        k = end ? *end : k + 1;
      }
      i = *next;
      continue;
    }
    if (text[i] == '#' && line_start) restart = line_directive_number(text, i);
    if (text[i] != ' ' && text[i] != '\t') line_start = false;
    ++i;
  }
  return line;
}

// Blanks as wide as the brace's line up to and including the brace: a tab
// stays a tab and every other byte becomes a space, so text after them
// stands at the column it had after the brace, whether the compiler counts
// bytes or expands tabs.
std::string brace_line_pad(std::string_view content, std::size_t brace) {
  std::size_t start = brace;
  while (start > 0 && content[start - 1] != '\n' && content[start - 1] != '\r') --start;
  std::string pad;
  for (std::size_t k = start; k <= brace; ++k) pad += content[k] == '\t' ? '\t' : ' ';
  return pad;
}

// Puts the lines after the brace, each on its own line with the body's
// indent, then a `#line` directive that gives the rest of the brace's line
// the brace's own number again, so the user's lines below keep the numbers
// they have in the tab. When the brace's line goes on after the brace, that
// rest starts after blanks as wide as the text before it, so its columns
// stay too. The directive names no file: the file stays the one the build
// names for the tab.
std::string insert_lines(std::string_view content, std::size_t brace,
                         const std::vector<std::string>& lines) {
  if (lines.empty()) return std::string(content);
  const std::string indent = detect_body_indent(content, brace);
  std::string insertion;
  for (const auto& line : lines) insertion += "\n" + indent + line;
  insertion += "\n#line " + std::to_string(presumed_line_at(content, brace)) + "\n";
  if (!line_break_end(content, brace + 1) && brace + 1 < content.size()) insertion += brace_line_pad(content, brace);
  std::string out(content.substr(0, brace + 1));
  out += insertion;
  out += content.substr(brace + 1);
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

namespace {

using NameSet = std::set<std::string, std::less<>>;

// What pass one of the member walk finds: per class body (keyed by the
// position of its `{`) the names it declares directly, and its name.
struct ClassBody {
  std::string name;
  NameSet members;
};
using ClassBodies = std::map<std::size_t, ClassBody>;

// The names of a text outside literals and comments, each with whether the
// scan takes it for a member (see for_each_unqualified_identifier). With
// `found` the walk records the class bodies and their members; with
// `bodies` (the text's own, from a first walk) and `classes` it knows them.
template <class Visit>
void walk_names(std::string_view text, ClassBodies* found, const ClassBodies* bodies, const ClassMembers* classes,
                Visit&& visit) {
  // What the last token outside comments and blanks was.
  enum class Last : std::uint8_t { Other, Name, MemoryNamespace, TemplateClose, Member, Scope, ScopeOfName };
  Last last = Last::Other;
  bool last_literal = false;  // the last token was a string or character literal
  bool last_qualified = false;  // the last token was a name right after `Name::`
  std::string_view last_name;   // the last name read
  std::string_view scope_name;  // the name before the last `::`
  enum class Kind : std::uint8_t { Class, Enum, Namespace, Body, Method };
  struct Brace {
    Kind kind = Kind::Body;
    const NameSet* members = nullptr;  // a class's members, or those of a member function's class
    bool ends_head = true;             // a method's body (not a brace initialiser of its head)
  };
  std::vector<Brace> braces;
  // Words seen since the last `;`, `{`, `}`, `(`, `)` or `=`: a class key
  // (struct, class, union; `enum class`) makes the next brace a class body.
  bool class_key = false;
  bool enum_key = false;
  bool namespace_key = false;
  bool extern_key = false;
  std::string_view class_name;  // the first name after the class key
  std::size_t nested = 0;  // parentheses and brackets open since the last brace
  bool initialiser = false;  // after `=` in a class body's declaration
  // The head of a member function defined outside its class: `C::f(` seen
  // at namespace scope, first of its statement's parentheses.
  const NameSet* method = nullptr;
  bool method_head = false;
  bool paren_seen = false;   // a parenthesis at this level since the statement began
  bool assign_seen = false;  // an `=` at this level since the statement began
  bool init_list = false;    // a `:` after the method head's parameters
  // Pass one: the names of the class body's declaration at hand, put into
  // the body's members at its end unless it is a friend's.
  std::vector<std::string_view> pending;
  bool friend_seen = false;
  std::vector<std::size_t> open_bodies;  // pass one: the `{` of each class body open

  const auto in_class_body = [&] { return !braces.empty() && braces.back().kind == Kind::Class; };
  const auto member_declared = [&] { return in_class_body() && nested == 0 && !initialiser; };
  const auto at_namespace_scope = [&] {
    return std::all_of(braces.begin(), braces.end(), [](const Brace& b) { return b.kind == Kind::Namespace; });
  };
  const auto commit = [&] {
    if (found && !open_bodies.empty() && !friend_seen) {
      ClassBody& body = (*found)[open_bodies.back()];
      for (std::string_view n : pending) body.members.emplace(n);
    }
    pending.clear();
    friend_seen = false;
  };
  // A name of a class at hand: in a member function's head or body, or
  // inside braces within a class body (of that class or one around it).
  const auto class_member = [&](std::string_view id) {
    if (method_head && method && method->contains(id)) return true;
    bool complete = false;  // within braces inside the class body
    for (auto b = braces.rbegin(); b != braces.rend(); ++b) {
      if (b->kind == Kind::Method) return b->members && b->members->contains(id);
      if (b->kind == Kind::Class && complete && b->members && b->members->contains(id)) return true;
      if (b->kind == Kind::Body) complete = true;
    }
    return false;
  };
  const auto reset_words = [&] {
    class_key = enum_key = namespace_key = extern_key = false;
    class_name = {};
  };
  const auto end_statement = [&] {
    paren_seen = assign_seen = init_list = method_head = false;
    method = nullptr;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto next = skip_c_literal_or_comment(text, i)) {
      // A comment is as a blank; a literal is a token of its own.
      if (text[i] != '/') {
        last = Last::Other;
        last_literal = true;
        last_qualified = false;
      }
      i = *next;
      continue;
    }
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      std::size_t j = i;
      while (j < text.size() && is_ident_char(text[j])) ++j;
      const std::string_view id = text.substr(i, j - i);
      if (id == "struct" || id == "class" || id == "union") class_key = true;
      else if (class_key && class_name.empty()) class_name = id;
      if (id == "enum") enum_key = true;
      if (id == "namespace") namespace_key = true;
      if (id == "extern") extern_key = true;
      const bool qualified = last == Last::ScopeOfName;
      if (last != Last::Member && !qualified) {
        if (member_declared()) {
          if (id == "friend") friend_seen = true;
          pending.push_back(id);
        } else if ((last == Last::Scope || !class_member(id)) && visit(id)) {
          return;
        }
      }
      last_qualified = qualified;
      last_name = id;
      last = id == "velka_memory" ? Last::MemoryNamespace : Last::Name;
      last_literal = false;
      i = j;
      continue;
    }
    if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9')) {
      while (i < text.size() && (is_ident_char(text[i]) || text[i] == '.')) ++i;  // 12, 1e5, .5f
      last = Last::Other;
      last_literal = false;
      last_qualified = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (c == '\\') {
      if (auto end = after_splice(text, i)) {
        i = *end;
        continue;
      }
    }
    const bool was_literal = last_literal;
    const bool was_qualified = last_qualified;
    last_literal = false;
    last_qualified = false;
    if (c == '.') {
      last = Last::Member;
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '>') {
      last = Last::Member;
      i += 2;
      continue;
    }
    if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      if (last == Last::Name) scope_name = last_name;
      else scope_name = {};
      last = last == Last::Name || last == Last::TemplateClose ? Last::ScopeOfName : Last::Scope;
      i += 2;
      continue;
    }
    if (c == '~' && last == Last::ScopeOfName) {
      ++i;  // `C::~C`: the destructor's name is a member's
      continue;
    }
    switch (c) {
      case '{': {
        Brace b;
        if (class_key) {
          b.kind = Kind::Class;
          if (found) {
            commit();
            (*found)[i].name = std::string(class_name);
            open_bodies.push_back(i);
          }
          if (bodies) {
            if (auto it = bodies->find(i); it != bodies->end()) b.members = &it->second.members;
          }
        } else if (method_head) {
          b.kind = Kind::Method;
          b.members = method;
          // In the member-initialiser list a brace right after a name
          // initialises that member; the body follows.
          b.ends_head = !(init_list && (last == Last::Name || last == Last::TemplateClose));
        } else if (namespace_key || (extern_key && was_literal)) {
          b.kind = Kind::Namespace;
        } else if (enum_key) {
          b.kind = Kind::Enum;
        } else {
          if (found && in_class_body()) commit();
        }
        if (b.ends_head) end_statement();  // else the head goes on after the initialiser's braces
        braces.push_back(b);
        reset_words();
        nested = 0;
        initialiser = false;
        break;
      }
      case '}':
        if (found && in_class_body()) {
          commit();
          open_bodies.pop_back();
        }
        if (braces.empty() || braces.back().ends_head) end_statement();
        if (!braces.empty()) braces.pop_back();
        reset_words();
        nested = 0;
        initialiser = false;
        break;
      case ';':
        if (found && in_class_body() && nested == 0) commit();
        reset_words();
        if (nested == 0) {
          initialiser = false;
          end_statement();
        }
        break;
      case ',':
        if (nested == 0) initialiser = false;
        break;
      case ':':
        if (found && in_class_body() && nested == 0) commit();  // after `public`, a bit-field's width
        if (method_head && nested == 0 && paren_seen) init_list = true;
        break;
      case '(': case '[':
        if (c == '(' && nested == 0 && !paren_seen && !assign_seen && was_qualified && at_namespace_scope() &&
            !scope_name.empty()) {
          // `C::f(` at namespace scope: a member function's head, when C is a class of the tabs.
          method_head = true;
          const auto it = classes ? classes->find(scope_name) : ClassMembers::const_iterator();
          method = classes && it != classes->end() ? &it->second : nullptr;
        }
        if (nested == 0 && c == '(') paren_seen = true;
        reset_words();
        ++nested;
        break;
      case ')': case ']':
        reset_words();
        if (nested > 0) --nested;
        break;
      case '=':
        reset_words();
        if (nested == 0) {
          initialiser = true;
          assign_seen = true;
        }
        break;
      default: break;
    }
    last = c == '>' ? Last::TemplateClose : Last::Other;
    ++i;
  }
}

}  // namespace

ClassMembers collect_class_members(const std::vector<std::string_view>& texts) {
  ClassMembers out;
  std::set<std::string, std::less<>> seen;
  for (std::string_view text : texts) {
    ClassBodies bodies;
    walk_names(text, &bodies, nullptr, nullptr, [](std::string_view) { return false; });
    for (auto& [at, body] : bodies) {
      if (body.name.empty()) continue;
      if (seen.insert(body.name).second) {
        out[body.name] = std::move(body.members);
        continue;
      }
      // Classes of one name: only the names every one of them declares.
      NameSet& both = out[body.name];
      std::erase_if(both, [&](const std::string& n) { return !body.members.contains(n); });
    }
  }
  return out;
}

void for_each_unqualified_identifier(std::string_view text, const ClassMembers& classes,
                                     const std::function<bool(std::string_view)>& visit) {
  ClassBodies bodies;
  walk_names(text, &bodies, nullptr, nullptr, [](std::string_view) { return false; });
  walk_names(text, nullptr, &bodies, &classes, visit);
}

namespace {

// Words before a name that make it no declaration's: `return R;`, `case D:`.
bool is_expression_keyword(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "return", "case",   "goto",   "throw",  "delete", "new",    "sizeof", "else",  "do",     "co_return",
      "co_yield", "co_await", "and", "or",   "not",    "xor",    "bitand", "bitor", "compl",  "not_eq",
      "and_eq", "or_eq",  "xor_eq", "alignof", "decltype", "typeid", "operator", "template", "typename", "using",
      "namespace", "struct", "class", "union", "enum", "friend", "public", "private", "protected"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

bool is_name_token(std::string_view token) {
  return !token.empty() && ((token[0] >= 'a' && token[0] <= 'z') || (token[0] >= 'A' && token[0] <= 'Z') ||
                            token[0] == '_');
}

// The positions of the names of interest (`wanted`) that a declaration
// inside braces or a parameter list owns: the declaring name itself and
// each later use of that name in the block the declaration belongs to
// (the function body after a parameter list, the for statement after its
// head, the rest of the block after a local). A declaration outside every
// brace and parenthesis (a global) owns nothing here.
std::set<std::size_t> scope_owned_names(std::string_view text, const std::function<bool(std::string_view)>& wanted) {
  const std::vector<CodeToken> tokens = code_tokens(text);
  const auto spelling = [&](std::size_t k) {
    return k < tokens.size() ? text.substr(tokens[k].begin, tokens[k].end - tokens[k].begin) : std::string_view();
  };
  struct Scope {
    NameSet names;
    NameSet pending;       // declared in a parameter list or statement head, for the block that follows
    std::size_t parens = 0;  // parentheses and brackets open in this block
  };
  std::vector<Scope> scopes(1);
  std::set<std::size_t> owned;
  std::size_t statement = 0;  // the first token after the last `;`, `{` or `}`
  const auto declared = [&](std::string_view name) {
    for (const Scope& s : scopes) {
      if (s.names.contains(name) || s.pending.contains(name)) return true;
    }
    return false;
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::string_view t = spelling(k);
    Scope& scope = scopes.back();
    if (t == "{" || t == "}" || t == ";") statement = k + 1;
    if (t == "{") {
      Scope inner;
      inner.names = std::move(scope.pending);
      scope.pending.clear();
      scopes.push_back(std::move(inner));
      continue;
    }
    if (t == "}") {
      if (scopes.size() > 1) scopes.pop_back();
      scopes.back().pending.clear();
      continue;
    }
    if (t == "(" || t == "[") {
      ++scope.parens;
      continue;
    }
    if (t == ")" || t == "]") {
      if (scope.parens > 0) --scope.parens;
      continue;
    }
    if (t == ";") {
      if (scope.parens == 0) scope.pending.clear();
      continue;
    }
    if (!is_name_token(t) || !wanted(t)) continue;
    const std::size_t at = tokens[k].begin;
    // The scanner reads punctuation a byte at a time: `::` and `->` are two.
    const auto pair_before = [&](std::string_view first, std::string_view second) {
      return k >= 2 && spelling(k - 2) == first && spelling(k - 1) == second &&
             tokens[k - 2].end == tokens[k - 1].begin;
    };
    // A member, or a name of a scope: someone else's.
    if (k > 0 && (spelling(k - 1) == "." || pair_before("-", ">") || pair_before(":", ":"))) continue;
    const std::string_view before = k > 0 ? spelling(k - 1) : std::string_view();
    const std::string_view after = spelling(k + 1);
    const auto type_word = [&](std::size_t j) {
      return j < k && is_name_token(spelling(j)) && !is_expression_keyword(spelling(j));
    };
    // `float *R`, `Seg &D` (a type word, then the pointer or reference,
    // where a statement or parameter begins), not `k * R[2]` or `= *R`.
    const auto pointer_declarator = [&] {
      if (k < 2 || !(before == "*" || before == "&" || before == "&&") || !type_word(k - 2)) return false;
      if (k < 3) return true;
      const std::string_view lead = spelling(k - 3);
      if (lead == ";" || lead == "{" || lead == "}" || lead == ":" || type_word(k - 3)) return true;
      return (lead == "(" || lead == ",") && (after == ")" || after == "," || after == "=");
    };
    const bool typed = type_word(k - 1) || pointer_declarator() ||
                       (before == ">" && (after == ";" || after == "=" || after == "{" || after == "["));
    const bool ends = after == ";" || after == "=" || after == "," || after == ")" || after == "[" ||
                      after == "{" || after == ":" || after == "(";
    // A friend declared in a class body is a function of the namespace.
    bool befriended = false;
    for (std::size_t j = statement; j < k && !befriended; ++j) befriended = spelling(j) == "friend";
    const bool inside = (scopes.size() > 1 || scope.parens > 0) && !befriended;
    if (typed && ends && inside) {
      if (scope.parens > 0) {
        scope.pending.emplace(t);
      } else {
        scope.names.emplace(t);
      }
      owned.insert(at);
      continue;
    }
    if (declared(t)) owned.insert(at);
  }
  return owned;
}

}  // namespace

bool project_uses_plc_memory(const Project& project, std::uint8_t protocol_kind,
                             const std::vector<std::string>& memory_aliases) {
  const auto& r = project.retain;
  bool uses = !project.ladders.empty() &&
              (project.monitoring.enabled || r.option1 || r.option2 || r.power_pin.has_value() ||
               r.detect_ms != 0 || !r.entries.empty());
  uses = uses || has_slave_channel(project.comm);
  if (protocol_kind >= 1 && protocol_kind <= 3) return uses;
  if (uses) return true;
  std::vector<std::string_view> texts;
  for (const auto& tab : project.code) texts.emplace_back(tab.content);
  const ClassMembers classes = collect_class_members(texts);
  const auto wanted = [&](std::string_view id) {
    return is_memory_token(id) || std::find(memory_aliases.begin(), memory_aliases.end(), id) != memory_aliases.end();
  };
  for (const auto& tab : project.code) {
    bool hit = false;
    // A local variable or parameter named like a cell (float R, int D in a
    // function's head) is that variable where it is declared and in its
    // block: no memory.
    const std::set<std::size_t> owned = scope_owned_names(tab.content, wanted);
    // A member named like a cell (conf.pid[i].D8, D8 in a member function
    // of a class that declares it) uses no memory.
    for_each_unqualified_identifier(tab.content, classes, [&](std::string_view id) {
      if (owned.contains(static_cast<std::size_t>(id.data() - tab.content.data()))) return false;
      if (is_memory_token(id)) return hit = true;
      for (const auto& alias : memory_aliases) {
        if (id == alias) return hit = true;
      }
      return false;
    });
    if (hit) return true;
  }
  return false;
}

std::expected<std::string, SetupInjectionError> inject_setup_calls(
    std::string_view content, const std::vector<Ladder>& ladders, bool uses_memory) {
  const bool any_cell =
      std::any_of(ladders.begin(), ladders.end(), [](const Ladder& l) { return !l.cells.empty(); });
  if (!uses_memory && !any_cell) return std::string(content);
  std::vector<std::string> lines;
  if (!ladders.empty()) {
    lines.push_back(ladders.front().name + "Setup();");
    for (std::size_t i = 1; i < ladders.size(); ++i) {
      if (!ladders[i].cells.empty()) lines.push_back(ladders[i].name + "Setup();");
    }
  } else {
    lines.emplace_back(
        "void velka_runtime_begin(); // 래더가 없어도 M/D/R 을 쓰는 코드가 있어 런타임을 연다");
    lines.emplace_back("velka_runtime_begin();");
  }
  auto braces = find_void_function_braces(content, "setup");
  if (braces.empty()) return std::unexpected(SetupInjectionError{SetupInjectionError::Kind::NotFound, 0});
  if (braces.size() > 1) {
    return std::unexpected(
        SetupInjectionError{SetupInjectionError::Kind::Ambiguous, braces.size()});
  }
  return insert_lines(content, braces.front(), lines);
}

std::expected<std::string, std::monostate> inject_setup_loop_hooks(std::string_view content,
                                                                   std::string_view setup_text,
                                                                   std::string_view loop_text) {
  std::string text(content);
  if (!setup_text.empty()) {
    auto braces = find_void_function_braces(text, "setup");
    if (braces.size() == 1) text = insert_lines(text, braces.front(), split_lines(setup_text));
  }
  if (!loop_text.empty()) {
    auto braces = find_void_function_braces(text, "loop");
    if (braces.size() != 1) return std::unexpected(std::monostate{});
    text = insert_lines(text, braces.front(), split_lines(loop_text));
  }
  return text;
}

bool user_code_starts_runtime(const Project& project) {
  const std::string setup =
      project.ladders.empty() ? std::string() : project.ladders.front().name + "Setup";
  for (const auto& tab : project.code) {
    if (contains_identifier(tab.content, "velka_runtime_begin")) return true;
    if (!setup.empty() && contains_identifier(tab.content, setup)) return true;
  }
  return false;
}

bool is_generated_include(std::string_view line) {
  auto rest = support::trim_start(line);
  if (!rest.starts_with('#')) return false;
  rest = support::trim_start(rest.substr(1));
  if (!rest.starts_with("include")) return false;
  rest = support::trim_start(rest.substr(7));
  if (!rest.starts_with('"')) return false;
  rest.remove_prefix(1);
  const auto close = rest.find('"');
  if (close == std::string_view::npos) return false;
  const auto name = rest.substr(0, close);
  if (!support::is_blank(rest.substr(close + 1))) return false;
  return name == "ino_shared.h" || name == "velka_runtime.h" || name == "ladder_generated.h" ||
         name == "symbols_generated.h";
}

std::string_view without_byte_order_mark(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  return content;
}

}  // namespace velkac::sketch
