// The Arduino globals scan of the code tabs.
#include <velkac/names/globals_scan.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>

#include <support/ascii.hpp>
#include <velkac/hal/device_address.hpp>

namespace velkac {
namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Blank, tab, newline, vertical tab, form feed, carriage return.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// C's white space only: a U+00A0 in code is not a blank to the compiler.
std::string_view trim(std::string_view s) { return support::trim_bytes(s, support::kAsciiWhiteSpace); }

// Empty text and a leading digit both fail, so `9x` is a run of word characters but no identifier.
bool is_identifier(std::string_view s) {
  return !s.empty() && !is_digit(s.front()) && std::all_of(s.begin(), s.end(), is_word_char);
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Words that make a declarator no variable declaration.
constexpr std::array<std::string_view, 15> kStopWords = {
    "enum",     "using",    "class",   "union",    "extern",   "struct",    "inline",       "friend",
    "return",   "typedef",  "virtual", "template", "operator", "namespace", "static_assert"};

// Words that are never the name of a variable.
constexpr std::array<std::string_view, 36> kReservedWords = {
    "int",       "long",     "char",     "bool",     "void",     "enum",      "auto",
    "short",     "float",    "const",    "using",    "class",    "union",     "signed",
    "double",    "extern",   "struct",   "inline",   "friend",   "return",    "static",
    "wchar_t",   "typedef",  "virtual",  "mutable",  "unsigned", "char16_t",  "char32_t",
    "volatile",  "template", "operator", "register", "namespace", "constexpr", "thread_local",
    "static_assert"};

// The built-in type words that may stand together before a name.
constexpr std::array<std::string_view, 13> kBuiltinTypeWords = {
    "int",  "long",   "char",   "bool",     "void",     "short",  "float",
    "signed", "double", "unsigned", "char16_t", "char32_t", "wchar_t"};

// The identifier words of a text: maximal runs of letters, digits and "_".
bool has_stop_word(std::string_view text, bool* has_static = nullptr) {
  // The whole text is read with no early return, so `static` is noticed even after a stop word.
  // The flag is set to true but not cleared, so the caller has to start it at false.
  bool stop = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word_char(text[i])) {
      ++i;
      continue;
    }
    const std::size_t b = i;
    while (i < text.size() && is_word_char(text[i])) ++i;
    const std::string_view word = text.substr(b, i - b);
    if (one_of(word, kStopWords)) stop = true;
    if (has_static && word == "static") *has_static = true;
  }
  return stop;
}

// The last run of word characters at the end of the (trimmed) text, when it
// is an identifier and no reserved word.
std::optional<std::string> trailing_identifier(std::string_view text) {
  text = trim(text);
  std::size_t b = text.size();
  while (b > 0 && is_word_char(text[b - 1])) --b;
  const std::string_view word = text.substr(b);
  // `int *c` gives `c`. `unsigned long` ends in a reserved word and gives nothing, so a bare type
  // is not mistaken for a name.
  if (!is_identifier(word) || one_of(word, kReservedWords)) return std::nullopt;
  return std::string(word);
}

// Walks a text outside literals (and comments) with bracket depths.
// `angle` decides whether "<" and ">" nest.
template <class Visit>
void walk_top_level(std::string_view text, bool angle, Visit&& visit) {
  // Each kind of bracket has its own depth. A closer with no opener leaves its depth at zero,
  // which keeps these unsigned counters from wrapping.
  std::size_t paren = 0, bracket = 0, brace = 0, angles = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // The walk jumps past a literal or comment in one step, so a comma, "=" or bracket inside it
    // neither changes a depth nor reaches `visit`.
    if (auto next = skip_c_literal_or_comment(text, i)) {
      i = *next;
      continue;
    }
    const char c = text[i];
    // This is taken before the switch changes a depth, so an opening bracket at the outer level is
    // still visited while its closing partner is not.
    const bool top = paren == 0 && bracket == 0 && brace == 0 && angles == 0;
    switch (c) {
      case '(': ++paren; break;
      case ')': if (paren) --paren; break;
      case '[': ++bracket; break;
      case ']': if (bracket) --bracket; break;
      case '{': ++brace; break;
      case '}': if (brace) --brace; break;
      case '<': if (angle) ++angles; break;
      case '>': if (angle && angles) --angles; break;
      default: break;
    }
    // `visit` ends the walk by returning true. Visitors that collect several positions return
    // false each time to keep it going.
    if (top && visit(i, c)) return;
    ++i;
  }
}

// The first top-level "=" that is an assignment: not "==", not after "<",
// "=", ">" or "!". Brackets of all four kinds nest.
std::optional<std::size_t> find_top_level_assign(std::string_view text) {
  std::optional<std::size_t> found;
  walk_top_level(text, true, [&](std::size_t i, char c) {
    if (c != '=') return false;
    // In `a == b` the first "=" is dropped by this look ahead and the second by the look behind.
    if (i + 1 < text.size() && text[i + 1] == '=') return false;
    if (i > 0) {
      const char p = text[i - 1];
      if (p == '<' || p == '=' || p == '>' || p == '!') return false;
    }
    found = i;
    return true;
  });
  return found;
}

// With `angle` set, the comma in `Map<int, int> m` is nested and ignored. Without it "<" is read
// as a comparison, so the comma in `a < b, c` is found.
std::optional<std::size_t> find_top_level_comma(std::string_view text, bool angle) {
  std::optional<std::size_t> found;
  walk_top_level(text, angle, [&](std::size_t i, char c) {
    if (c != ',') return false;
    found = i;
    return true;
  });
  return found;
}

// Several declarators in one statement: a skip with every name it names.
GlobalDeclaration parse_multi_declarator(std::string_view whole, std::string_view declarator) {
  // The text before the first comma carries the type words that all the declarators share, so stop
  // words, `static` and "(" are looked for there and not in the later pieces.
  const std::string_view first = declarator.substr(0, find_top_level_comma(declarator, true).value_or(declarator.size()));
  bool is_static = false;
  if (has_stop_word(first, &is_static) || first.find('(') != std::string_view::npos) return std::monostate{};
  GlobalSkipDecl skip;
  skip.reason = is_static ? SkipReason::Static : SkipReason::MultiDeclarator;
  std::size_t piece_start = 0;
  // Cuts a piece at its assignment and at its first "[", then takes the identifier left at the
  // end. `int a = 1, b[3], *c` gives the names a, b and c. A piece with no usable name adds
  // nothing.
  const auto piece = [&](std::size_t end) {
    std::string_view p = whole.substr(piece_start, end - piece_start);
    if (auto eq = find_top_level_assign(p)) p = p.substr(0, *eq);
    if (auto br = p.find('['); br != std::string_view::npos) p = p.substr(0, br);
    if (auto name = trailing_identifier(p)) skip.names.push_back(std::move(*name));
  };
  // The walk covers the whole statement and not just the declarator, because further names can
  // follow the first initializer. Angle brackets do not nest here, so a "<" in an initializer
  // cannot hide a later comma.
  walk_top_level(whole, false, [&](std::size_t i, char c) {
    if (c != ',') return false;
    piece(i);
    piece_start = i + 1;
    return false;
  });
  // The last piece has no comma after it, so the walk leaves it to this call.
  piece(whole.size());
  return skip;
}

GlobalSkipDecl unparsed(std::optional<std::string> name) {
  GlobalSkipDecl skip;
  skip.reason = SkipReason::Unparsed;
  if (name) skip.names.push_back(std::move(*name));
  return skip;
}

std::string_view strip_marks(std::string_view word) {
  while (!word.empty() && (word.back() == '*' || word.back() == '&')) word.remove_suffix(1);
  return word;
}

GlobalDeclaration parse_single_declarator(std::string_view text) {
  text = trim(text);
  // Parentheses mark a prototype such as `int f(int a)`, a call or a constructor-style
  // initializer; none of them is reported as a variable or as a skip.
  if (text.find_first_of("()") != std::string_view::npos) return std::monostate{};
  if (has_stop_word(text)) return std::monostate{};
  std::string_view decl = text;
  std::string_view suffix;
  // All dimensions stay together: `int a[2][3]` splits into `int a` and the suffix `[2][3]`. Text
  // after the brackets also lands in the suffix and is not examined as words.
  if (auto br = text.find('['); br != std::string_view::npos) {
    decl = text.substr(0, br);
    suffix = text.substr(br);
  }
  decl = trim(decl);
  if (decl.empty()) return unparsed(trailing_identifier(text));

  std::vector<std::string> words;
  for (std::size_t i = 0; i < decl.size();) {
    const char c = decl[i];
    if (is_word_char(c)) {
      const std::size_t b = i;
      while (i < decl.size() && is_word_char(decl[i])) ++i;
      words.emplace_back(decl.substr(b, i - b));
    } else if (is_space(c)) {
      ++i;
    } else if ((c == '*' || c == '&') && !words.empty()) {
      // Marks are glued to the word before them, so `char *p` and `char* p` both become `char*`
      // and `p`. A mark with no word before it falls through to the unparsed result.
      words.back() += c;
      ++i;
    } else {
      // `std::string s` stops at the colon and is reported as unparsed under the name `s`, so the
      // user still learns of it.
      return unparsed(trailing_identifier(decl));
    }
  }
  // One word cannot be both type and name: the declarator of `x = 5` is just `x`. The check also
  // guarantees that words[k - 1] below exists when the marker is the last word.
  if (words.size() < 2) return std::monostate{};

  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k] != "EEMEM" && words[k] != "PROGMEM") continue;
    // The marker may stand after the name, as in `int x PROGMEM`, where the word before it is the
    // name. Otherwise the last word is.
    const std::string& named = k + 1 == words.size() ? words[k - 1] : words.back();
    return unparsed(is_identifier(named) ? std::optional<std::string>(named) : std::nullopt);
  }

  const std::string& name = words.back();
  // `unsigned long` ends in a reserved word, and in `int x*` the mark is glued to the last word,
  // so neither has a name to declare.
  if (!is_identifier(name) || one_of(std::string_view(name), kReservedWords)) return std::monostate{};
  std::vector<std::string_view> core;
  for (std::size_t k = 0; k + 1 < words.size(); ++k) {
    const std::string_view w = strip_marks(words[k]);
    // The first deciding word from the left wins: `static constexpr int n` is reported as Static,
    // `constexpr static int n` as Unparsed.
    if (w == "static") {
      GlobalSkipDecl skip;
      skip.reason = SkipReason::Static;
      skip.names.push_back(name);
      return skip;
    }
    if (w == "auto" || w == "mutable" || w == "register" || w == "constexpr" || w == "thread_local")
      return unparsed(name);
    if (w != "const" && w != "volatile") core.push_back(w);
  }
  // all_of is true for an empty list, which is why `core.empty()` needs its own test below. One
  // word of any spelling passes as a type; several pass when they are all built-in, as in
  // `unsigned long`. `Foo bar x` fails, and since its name is uncertain none is given.
  const bool builtin = std::all_of(core.begin(), core.end(),
                                   [](std::string_view w) { return one_of(w, kBuiltinTypeWords); });
  if (core.empty() || (core.size() != 1 && !builtin)) return unparsed(std::nullopt);
  GlobalVariableDecl var;
  // `name` refers to the last element of `words`, so it has to be copied before the pop_back
  // below. What then remains in `words` is the type, with `const`, `volatile` and the pointer
  // marks kept.
  var.name = name;
  var.array_suffix = std::string(suffix);
  words.pop_back();
  var.type_words = std::move(words);
  return var;
}

// ---- statements -----------------------------------------------------------

// Position of the newline that ends the preprocessor line holding `pos`
// (a newline after a backslash, one carriage return looked through,
// continues it), or the end of the text.
std::size_t directive_end(std::string_view text, std::size_t pos) {
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return text.size();
    std::size_t k = nl;
    if (k > 0 && text[k - 1] == '\r') --k;
    if (k > 0 && text[k - 1] == '\\') {
      pos = nl + 1;
      continue;
    }
    // The newline itself is not consumed, so the statement splitter still sees it and knows that a
    // new line starts.
    return nl;
  }
}

std::size_t skip_statement_space(std::string_view text, std::size_t b, std::size_t e) {
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\n' || text[b] == '\f' || text[b] == '\r')) ++b;
  return b;
}

// ---- function definitions -------------------------------------------------

// Matching ")" of every "(" reached by a walk that jumps over literals and
// comments; npos when unmatched.
std::vector<std::size_t> match_parens(std::string_view text) {
  // The table has one entry for each character of the text and is indexed by the position of the
  // "(". Positions that hold no matched "(" keep npos.
  std::vector<std::size_t> match(text.size(), std::string_view::npos);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size();) {
    if (auto next = skip_c_literal_or_comment(text, i)) {
      i = *next;
      continue;
    }
    if (text[i] == '(') {
      open.push_back(i);
    } else if (text[i] == ')' && !open.empty()) {
      match[open.back()] = i;
      open.pop_back();
    }
    ++i;
  }
  return match;
}

// The head words in front of "(" at `paren`, or nothing when the head is no
// list of type words and a name.
std::optional<std::vector<std::string>> function_head(std::string_view text, std::size_t paren) {
  std::size_t b = paren;
  while (b > 0) {
    const char c = text[b - 1];
    // These characters end the head without rejecting it. Because a newline is among them, the
    // type words and the name must stand on the same line as the "(". Other punctuation, such as
    // the colons of `Foo::bar(`, rejects the candidate.
    if (c == '\n' || c == ')' || c == ';' || c == '=' || c == '{' || c == '}') break;
    if (!is_word_char(c) && !is_space(c) && c != '*' && c != '&') return std::nullopt;
    --b;
  }
  std::vector<std::string> words;
  for (std::size_t i = b; i < paren;) {
    const char c = text[i];
    if (is_word_char(c)) {
      const std::size_t s = i;
      while (i < paren && is_word_char(text[i])) ++i;
      words.emplace_back(text.substr(s, i - s));
    } else if (c == '*' || c == '&') {
      if (words.empty()) return std::nullopt;
      words.back() += c;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      ++i;
    } else {
      return std::nullopt;
    }
  }
  // A return type and a name are the minimum, which turns away calls and keywords such as `if (`
  // that stand alone before the bracket.
  if (words.size() < 2) return std::nullopt;
  const char last = words.back().back();
  // A mark on the last word, as in `int *(`, means that no name stands directly before the
  // bracket.
  if (last == '*' || last == '&') return std::nullopt;
  return words;
}

// The first position at or after `i` that is not a blank (space, tab,
// line break), a comment or a line splice: what the compiler reads as
// white space between a parameter list and the body. A line comment that
// a splice continues goes on to the next line.
std::size_t skip_blanks_and_comments(std::string_view text, std::size_t i) {
  const auto splice_end = [&](std::size_t k) -> std::optional<std::size_t> {
    if (k >= text.size() || text[k] != '\\') return std::nullopt;
    std::size_t after = k + 1;
    if (after < text.size() && text[after] == '\r') ++after;
    if (after < text.size() && text[after] == '\n') return after + 1;
    if (after > k + 1) return after;  // a splice before a lone CR
    return std::nullopt;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (auto next = splice_end(i)) {
      i = *next;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else if (text.substr(i, 2) == "//") {
      i += 2;
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') {
        if (auto next = splice_end(i)) {
          i = *next;
        } else {
          ++i;
        }
      }
    } else {
      break;
    }
  }
  return i;
}

// The parameters without default arguments, joined by ", ".
std::string function_parameters(std::string_view params) {
  if (trim(params).empty()) return {};
  std::string out;
  std::size_t piece_start = 0;
  const auto piece = [&](std::size_t end) {
    std::string_view p = params.substr(piece_start, end - piece_start);
    // The first top-level "=" starts the default argument, so `int a, int b = f(1, 2)` becomes
    // `int a, int b`. The comma inside the call is nested and splits nothing.
    std::optional<std::size_t> eq;
    walk_top_level(p, true, [&](std::size_t i, char c) {
      if (c != '=') return false;
      eq = i;
      return true;
    });
    if (eq) p = p.substr(0, *eq);
    // Testing piece_start as well keeps the separator when the first parameter was empty and `out`
    // still is.
    if (!out.empty() || piece_start != 0) out += ", ";
    out += trim(p);
  };
  walk_top_level(params, true, [&](std::size_t i, char c) {
    if (c != ',') return false;
    piece(i);
    piece_start = i + 1;
    return false;
  });
  piece(params.size());
  return out;
}

// Finds each "(" outside braces whose head reads as type and name and whose matching ")" is
// followed by "{", and turns it into a prototype: `char *f(int a = 1) {` becomes `char* f(int
// a);`. The text may still hold comments, since they are jumped over here and in the helpers. A
// failed test moves on to the next character, so a later "(" still gets its turn.
std::vector<std::string> function_definitions(std::string_view text, bool keep_setup_loop) {
  std::vector<std::string> out;
  const std::vector<std::size_t> match = match_parens(text);
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto next = skip_c_literal_or_comment(text, i)) {
      i = *next;
      continue;
    }
    const char c = text[i];
    // Inside braces just the depth is followed, so calls in bodies and members of classes or
    // namespaces are not considered.
    if (depth > 0) {
      if (c == '{') ++depth;
      else if (c == '}') --depth;
      ++i;
      continue;
    }
    if (c == '{') {
      depth = 1;
      ++i;
      continue;
    }
    if (c != '(') {
      ++i;
      continue;
    }
    const std::size_t paren = i;
    ++i;  // a rejected candidate goes on right after its "("
    auto head = function_head(text, paren);
    if (!head) continue;
    const std::size_t close = match[paren];
    if (close == std::string_view::npos) continue;
    const std::size_t k = skip_blanks_and_comments(text, close + 1);
    if (k >= text.size() || text[k] != '{') continue;
    const std::string& name = head->back();
    // Even when `setup` and `loop` are left out of the result, their bodies are still entered
    // below and skipped like any other.
    if (keep_setup_loop || (name != "setup" && name != "loop")) {
      std::string proto;
      for (const std::string& w : *head) {
        if (!proto.empty()) proto += ' ';
        proto += w;
      }
      proto += '(';
      proto += function_parameters(text.substr(paren + 1, close - paren - 1));
      proto += ");";
      out.push_back(std::move(proto));
    }
    // The opening brace at k is already counted here, and the scan resumes one past it so that it
    // is not counted twice.
    depth = 1;
    i = k + 1;
  }
  return out;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool address_shaped(std::string_view name) {
  if (parse_device_address(name)) return true;
  // A single letter from this set counts as well, even when the address parser does not accept it.
  return name.size() == 1 && std::string_view("CDMPRT").find(name[0]) != std::string_view::npos;
}

}  // namespace

// ---- public operations ------------------------------------------------------

std::optional<std::size_t> skip_c_literal_or_comment(std::string_view text, std::size_t pos) {
  // Returns the position just past a literal or comment that starts at pos, or nothing when none
  // starts there. A result is greater than pos, so callers that assign it to their index make
  // progress. Callers must ask at each position in turn: started in the middle of a string, its
  // closing quote would be read as an opening one.
  const std::size_t n = text.size();
  if (pos >= n) return std::nullopt;
  const char c = text[pos];
  if (c == '"' || c == '\'') {
    std::size_t i = pos + 1;
    while (i < n) {
      if (text[i] == '\\') {
        // The escaped character is skipped unseen, so `\"` does not close the string. The index
        // may pass the end by one, which ends the loop and returns n.
        i += 2;
        continue;
      }
      if (text[i] == c) return i + 1;
      ++i;
    }
    // An unterminated literal runs to the end of the text; a newline does not close it.
    return n;
  }
  if (c == '/' && pos + 1 < n && text[pos + 1] == '*') {
    if (n - pos < 4) return n;
    const std::size_t close = text.find("*/", pos + 2);
    return close == std::string_view::npos ? n : close + 2;
  }
  if (c == '/' && pos + 1 < n && text[pos + 1] == '/') {
    const std::size_t nl = text.find('\n', pos);
    // The newline stays outside the comment, so callers that track line starts still meet it.
    return nl == std::string_view::npos ? n : nl;
  }
  return std::nullopt;
}

std::string blank_c_comments(std::string_view text) {
  // The copy keeps its length and its newlines, so a position or line number found in it is valid
  // for the original text too.
  std::string out(text);
  std::size_t i = 0;
  while (i < text.size()) {
    auto next = skip_c_literal_or_comment(text, i);
    if (!next) {
      ++i;
      continue;
    }
    // The skip function also stops at string and character literals. Just a comment starts with
    // "/", so literals are copied unchanged.
    if (text[i] == '/') {
      for (std::size_t k = i; k < *next; ++k)
        if (out[k] != '\n') out[k] = ' ';
    }
    i = *next;
  }
  return out;
}

// Cuts the text at each ";" or "{" outside nested braces. An end excludes that character, so `int
// a[] = {1, 2};` is recorded as the block `int a[] =`. Text after the last delimiter is not
// recorded.
std::vector<TopLevelStatement> split_top_level_statements(std::string_view text) {
  std::vector<TopLevelStatement> out;
  const std::size_t n = text.size();
  std::size_t start = 0;
  bool line_start = true;
  std::size_t depth = 0;
  // The conditional flag reflects the `#if` depth at the moment a statement ends. A range of
  // nothing but blanks, as between two semicolons, is dropped.
  const auto record = [&](std::size_t end, bool block) {
    const std::size_t b = skip_statement_space(text, start, end);
    if (b < end) out.push_back(TopLevelStatement{b, end, block, depth > 0});
  };
  std::size_t i = 0;
  while (i < n) {
    if (auto next = skip_c_literal_or_comment(text, i)) {
      i = *next;
      line_start = false;
      continue;
    }
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '\n') {
      line_start = true;
      ++i;
    } else if (c == '#' && line_start) {
      std::size_t k = i + 1;
      while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
      const std::size_t b = k;
      while (k < n && is_word_char(text[k])) ++k;
      const std::string_view name = text.substr(b, k - b);
      // `#else` and `#elif` leave the depth as it is, so both branches count as conditional. An
      // `#endif` without an opener is ignored.
      if (name == "if" || name == "ifdef" || name == "ifndef") ++depth;
      else if (name == "endif" && depth > 0) --depth;
      // Any unfinished text before the directive is given up: the next statement starts behind it.
      i = directive_end(text, k);
      start = i;
    } else if (c == ';') {
      record(i, false);
      start = i + 1;
      line_start = false;
      ++i;
    } else if (c == '{') {
      record(i, true);
      // The body is skipped by counting braces outside literals and comments. Directives in it are
      // not looked at, so an `#if` inside a body does not change the conditional depth.
      std::size_t braces = 1;
      std::size_t k = i + 1;
      while (k < n && braces > 0) {
        if (auto next = skip_c_literal_or_comment(text, k)) {
          k = *next;
          continue;
        }
        if (text[k] == '{') ++braces;
        else if (text[k] == '}') --braces;
        ++k;
      }
      if (braces > 0) return out;  // an unmatched "{" swallows the rest
      std::size_t after = k;
      while (after < n && is_space(text[after])) ++after;
      // A semicolon right after the closing brace belongs to the block and is swallowed. Otherwise
      // the next statement starts directly behind the brace, so `struct P { } p;` gives the block
      // `struct P` and then the statement `p`.
      start = after < n && text[after] == ';' ? after + 1 : k;
      i = start;
      line_start = false;
    } else {
      line_start = false;
      ++i;
    }
  }
  return out;
}

GlobalDeclaration parse_global_declaration(std::string_view statement) {
  const std::string_view text = trim(statement);
  if (text.empty()) return std::monostate{};
  const auto eq = find_top_level_assign(text);
  const std::string_view declarator = eq ? text.substr(0, *eq) : text;
  const std::string_view init = eq ? text.substr(*eq + 1) : std::string_view{};
  // Angle brackets nest in the declarator, where they can be template arguments, but not in the
  // initializer, where "<" may be a comparison. `int a = 1, b` is recognized by the comma in its
  // initializer part, `int a, b = 2` by the one in its declarator.
  if (find_top_level_comma(declarator, true) || find_top_level_comma(init, false))
    return parse_multi_declarator(text, declarator);
  return parse_single_declarator(declarator);
}

GlobalClass classify_global_type(std::span<const std::string> type_words) {
  std::vector<std::string_view> core;
  for (const std::string& w : type_words) {
    // A pointer or reference is unsupported whatever it points to, so the words below carry no
    // marks.
    if (!w.empty() && (w.back() == '*' || w.back() == '&')) return GlobalClass::Unsupported;
    if (w != "const" && w != "volatile") core.push_back(w);
  }
  if (core.empty()) return GlobalClass::Unsupported;
  // These one-word type names are matched first because the table below holds just the built-in
  // spellings.
  if (core.size() == 1) {
    const std::string_view w = core.front();
    if (w == "byte" || w == "int8_t" || w == "uint8_t") return GlobalClass::Byte;
    if (w == "word" || w == "int16_t" || w == "uint16_t") return GlobalClass::Word;
    if (w == "int32_t" || w == "uint32_t") return GlobalClass::Dword;
    if (w == "boolean") return GlobalClass::Bit;
  }
  // Sorting makes the order of the words irrelevant: `unsigned long int` and `long unsigned int`
  // both become the key `int long unsigned`. A new row in the table must therefore list its words
  // alphabetically.
  std::sort(core.begin(), core.end());
  std::string key;
  for (std::string_view w : core) {
    if (!key.empty()) key += ' ';
    key += w;
  }
  static constexpr std::array<std::pair<std::string_view, GlobalClass>, 23> kTable = {{
      {"bool", GlobalClass::Bit},
      {"char", GlobalClass::Byte},
      {"char signed", GlobalClass::Byte},
      {"char unsigned", GlobalClass::Byte},
      {"int", GlobalClass::Word},
      {"short", GlobalClass::Word},
      {"signed", GlobalClass::Word},
      {"unsigned", GlobalClass::Word},
      {"int short", GlobalClass::Word},
      {"int signed", GlobalClass::Word},
      {"int unsigned", GlobalClass::Word},
      {"short signed", GlobalClass::Word},
      {"short unsigned", GlobalClass::Word},
      {"int short signed", GlobalClass::Word},
      {"int short unsigned", GlobalClass::Word},
      {"long", GlobalClass::Dword},
      {"int long", GlobalClass::Dword},
      {"long signed", GlobalClass::Dword},
      {"long unsigned", GlobalClass::Dword},
      {"int long signed", GlobalClass::Dword},
      {"int long unsigned", GlobalClass::Dword},
      {"float", GlobalClass::Float},
      {"double", GlobalClass::Float},
  }};
  for (const auto& [words, cls] : kTable)
    if (words == key) return cls;
  // Whatever has no row ends here, for example `long long`, `void` or a class name.
  return GlobalClass::Unsupported;
}

std::vector<std::string> collect_function_declarations(std::string_view text) {
  return function_definitions(text, false);
}

std::vector<std::string> collect_function_definitions(std::string_view text) {
  return function_definitions(text, true);
}

std::optional<std::size_t> first_function_definition(std::string_view text) {
  // Blanking keeps positions, so the offset returned below also fits the caller's text. It also
  // lets the backward walk treat a comment between ")" and "{" as blanks.
  const std::string blanked = blank_c_comments(text);
  const std::vector<std::size_t> match = match_parens(blanked);
  // match_parens maps "(" to ")"; here the ")" is found first, so the map is turned round.
  std::vector<std::size_t> opening(blanked.size(), std::string_view::npos);  // "(" of each matched ")"
  for (std::size_t i = 0; i < match.size(); ++i) {
    if (match[i] != std::string_view::npos) opening[match[i]] = i;
  }
  for (const TopLevelStatement& st : split_top_level_statements(blanked)) {
    if (!st.is_block) continue;
    // A definition's head ends with the ")" of its parameters, then "{".
    std::size_t close = st.end;
    // Blanks and line splices (comments are blanked already) stand between.
    while (close > st.start) {
      const char before = blanked[close - 1];
      // A backslash counts as a splice just when a line break follows it, and that character has
      // already been stepped over at this point.
      const bool spliced = before == '\\' && close < st.end && (blanked[close] == '\n' || blanked[close] == '\r');
      if (!is_space(before) && !spliced) break;
      --close;
    }
    if (close == st.start || blanked[close - 1] != ')') continue;
    const std::size_t paren = opening[close - 1];
    // The ")" may belong to a "(" before this statement, in which case the statement is no
    // function head.
    if (paren == std::string_view::npos || paren < st.start) continue;
    // The result is the start of the statement, which can lie on an earlier line than the head
    // that was recognized.
    if (function_head(blanked, paren)) return st.start;
  }
  return std::nullopt;
}

ArduinoGlobalsReport scan_arduino_globals(std::span<const Code> tabs) {
  std::vector<const Code*> ino;
  for (const Code& tab : tabs)
    if (tab.language == CodeLanguage::Ino) ino.push_back(&tab);
  // The report follows tab names and not the order of the input. Tabs with equal names keep their
  // input order.
  std::stable_sort(ino.begin(), ino.end(), [](const Code* a, const Code* b) { return a->name < b->name; });

  ArduinoGlobalsReport report;
  std::set<std::string, std::less<>> functions_seen;
  for (const Code* tab : ino) {
    const std::string blanked = blank_c_comments(tab->content);
    std::vector<std::size_t> newlines;
    for (std::size_t i = 0; i < blanked.size(); ++i)
      if (blanked[i] == '\n') newlines.push_back(i);
    const auto line_of = [&](std::size_t pos) -> std::uint32_t {
      const auto before = static_cast<std::size_t>(
          std::lower_bound(newlines.begin(), newlines.end(), pos) - newlines.begin());
      constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
      return before >= kMax ? static_cast<std::uint32_t>(kMax) : static_cast<std::uint32_t>(before + 1);
    };

    for (const TopLevelStatement& st : split_top_level_statements(blanked)) {
      // This view points into `blanked`, which lives until the end of the turn for this tab. The
      // declarations made from it hold their own strings.
      const std::string_view text(blanked.data() + st.start, st.end - st.start);
      const std::uint32_t line = line_of(st.start);
      GlobalDeclaration decl;
      if (!st.is_block) {
        decl = parse_global_declaration(text);
      } else {
        // A block header ends before "{", so it may be a function, a type or a variable with a
        // braced initializer. The first two come back from the parser as no declaration and are
        // passed over.
        const std::string_view header = trim(text);
        if (header.empty()) continue;
        const auto eq = find_top_level_assign(header);
        const std::string_view declarator = trim(eq ? header.substr(0, *eq) : header);
        if (find_top_level_comma(declarator, true)) {
          decl = parse_multi_declarator(header, declarator);
        } else {
          decl = parse_single_declarator(declarator);
          if (auto* var = std::get_if<GlobalVariableDecl>(&decl)) {
            // A variable with a braced initializer is turned into a skip. `Foo f = Foo{1}` has
            // text between "=" and "{" and becomes Unparsed; `Point p = {1, 2}` and `int x{5}`
            // become Aggregate; `int a[] = {1, 2}` becomes Array.
            GlobalSkipDecl skip;
            skip.names.push_back(var->name);
            if (eq && !trim(header.substr(*eq + 1)).empty()) skip.reason = SkipReason::Unparsed;
            else skip.reason = var->array_suffix.empty() ? SkipReason::Aggregate : SkipReason::Array;
            decl = std::move(skip);
          }
        }
      }

      if (auto* skip = std::get_if<GlobalSkipDecl>(&decl)) {
        // A skip without a name still gets one entry, so that its line and reason are not lost. A
        // skip with several names gets one entry for each, all with the same line.
        if (skip->names.empty()) report.skipped.push_back(SkippedGlobal{tab->name, std::nullopt, line, skip->reason});
        for (std::string& name : skip->names)
          report.skipped.push_back(SkippedGlobal{tab->name, std::move(name), line, skip->reason});
        continue;
      }
      auto* var = std::get_if<GlobalVariableDecl>(&decl);
      if (!var) continue;
      std::optional<SkipReason> reason;
      // The first reason that applies is reported: an array inside an `#if` is listed as Array and
      // not as Unparsed.
      if (!var->array_suffix.empty()) reason = SkipReason::Array;
      else if (st.in_conditional) reason = SkipReason::Unparsed;
      else if (address_shaped(var->name)) reason = SkipReason::AddressShaped;
      else if (is_reserved_arduino_name(var->name)) reason = SkipReason::ReservedName;
      if (reason) {
        report.skipped.push_back(SkippedGlobal{tab->name, std::move(var->name), line, *reason});
        continue;
      }
      ArduinoGlobal g;
      g.name = std::move(var->name);
      g.ctype = join_words(var->type_words);
      // The class may come out as Unsupported; such a variable is still added to `vars`, and the
      // reader of the report has to check it.
      g.cls = classify_global_type(var->type_words);
      g.is_const = std::find(var->type_words.begin(), var->type_words.end(), "const") != var->type_words.end();
      g.is_volatile =
          std::find(var->type_words.begin(), var->type_words.end(), "volatile") != var->type_words.end();
      g.tab = tab->name;
      g.line = line;
      // Built from g.name, because the name was moved out of `var` above. `volatile int x = 3;`
      // gives `extern volatile int x;`, with the initializer gone.
      g.extern_decl = "extern " + g.ctype + " " + g.name + ";";
      report.vars.push_back(std::move(g));
    }

    // The variant that keeps `setup` and `loop` is used, so both appear among the function names.
    for (const std::string& proto : collect_function_definitions(tab->content)) {
      const std::string_view head = std::string_view(proto).substr(0, proto.find('('));
      std::size_t e = head.size();
      while (e > 0 && is_space(head[e - 1])) --e;
      std::size_t b = e;
      while (b > 0 && !is_space(head[b - 1])) --b;
      // The name is the last word before the "(": from `char* next(int a);` the head is `char*
      // next` and the name `next`.
      const std::string_view name = head.substr(b, e - b);
      if (name.empty() || !std::all_of(name.begin(), name.end(), is_word_char)) continue;
      // The set is shared by all tabs, so overloads and repeated definitions give one entry, at
      // the place where the name was first met.
      if (functions_seen.emplace(name).second) report.function_names.emplace_back(name);
    }
  }
  return report;
}

}  // namespace velkac
