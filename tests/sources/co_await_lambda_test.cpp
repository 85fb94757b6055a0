// g++ 12 destroys the captures of a lambda built inside a co_await'ed call
// twice when the suspended task is destroyed: a captured string or
// shared_ptr is then freed twice. Such a lambda is named before the
// co_await, or captures only what needs no destructor. This test reads the
// sources and finds the lambdas written inside the expression of a
// co_await whose copied captures may have a destructor.
//
// What it checks, and what not: it sees the text, not the types. A capture
// by reference, of `this`, of an address (`x = &y`) or of a name declared
// in the file as a pointer, a number (the built-in and fixed-width types,
// chrono durations) or an enumeration of the project passes; any other
// copied capture, an implicit copy ([=]) included, is reported, also when
// the scan cannot tell the type. Lambdas reached through a macro or a
// function called inside the expression are not seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The text with comments and the insides of string and character literals
// blanked (line ends kept), so that only code is matched.
std::string code_only(const std::string& s) {
  std::string out = s;
  std::size_t i = 0;
  const auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) {
      const std::size_t end = s.find('\n', i);
      blank(i, end == std::string::npos ? s.size() : end);
      i = end == std::string::npos ? s.size() : end;
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? s.size() : end + 2;
      blank(i, stop);
      i = stop;
    } else if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
      const std::size_t open = s.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = s.find(close, open);
      const std::size_t stop = end == std::string::npos ? s.size() : end + close.size();
      blank(i + 2, stop - 1);
      i = stop;
    } else if (s[i] == '"' || (s[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
      // (A quote after a digit separates digits: 1'000.)
      const char quote = s[i];
      std::size_t k = i + 1;
      while (k < s.size() && s[k] != quote && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
      blank(i + 1, k);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The end of the full expression that starts at `from`: a ';' or a closing
// bracket that was not opened inside it.
std::size_t expression_end(const std::string& code, std::size_t from) {
  int depth = 0;
  for (std::size_t i = from; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (--depth < 0) return i;
    }
    if (c == ';' && depth == 0) return i;
  }
  return code.size();
}

// The capture lists of the lambdas in code[from, to): the text between the
// brackets of each '[' that starts an argument and is followed by a
// parameter list or a body.
std::vector<std::pair<std::size_t, std::string>> lambda_captures(const std::string& code, std::size_t from,
                                                                 std::size_t to) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (std::size_t i = from; i < to; ++i) {
    if (code[i] != '[') continue;
    std::size_t before = i;
    while (before > from && std::isspace(static_cast<unsigned char>(code[before - 1]))) --before;
    if (before == from || std::string_view("(,{=").find(code[before - 1]) == std::string_view::npos) continue;
    int depth = 0;
    std::size_t close = i;
    for (; close < to; ++close) {
      if (code[close] == '[') ++depth;
      if (code[close] == ']' && --depth == 0) break;
    }
    std::size_t after = close + 1;
    while (after < to && std::isspace(static_cast<unsigned char>(code[after]))) ++after;
    if (after >= to || std::string_view("({<m-").find(code[after]) == std::string_view::npos) continue;
    out.emplace_back(i, code.substr(i + 1, close - i - 1));
    // Lambdas inside its body are made when it runs, not in this expression.
    const std::size_t body = code.find('{', after);
    if (body == std::string::npos || body >= to) break;
    depth = 0;
    for (i = body; i < to; ++i) {
      if (code[i] == '{') ++depth;
      if (code[i] == '}' && --depth == 0) break;
    }
  }
  return out;
}

std::vector<std::string> split_captures(const std::string& list) {
  std::vector<std::string> out;
  int depth = 0;
  std::string item;
  for (const char c : list) {
    if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    if (c == ')' || c == ']' || c == '}' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(trim(item));
      item.clear();
    } else {
      item += c;
    }
  }
  if (!trim(item).empty()) out.push_back(trim(item));
  return out;
}

const std::set<std::string>& trivial_types() {
  static const std::set<std::string> types = {
      "bool", "char", "int", "unsigned", "long", "short", "float", "double", "size_t", "std::size_t",
      "std::ptrdiff_t", "std::uint8_t", "std::uint16_t", "std::uint32_t", "std::uint64_t", "std::int8_t",
      "std::int16_t", "std::int32_t", "std::int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "int32_t",
      "int64_t", "pid_t", "std::chrono::milliseconds", "std::chrono::seconds", "std::chrono::microseconds",
      "std::chrono::nanoseconds", "std::chrono::steady_clock::duration", "std::chrono::steady_clock::time_point",
      "std::thread::id"};
  return types;
}

// Whether the last declaration of `name` in code[0, at) gives it a type
// that needs no destructor.
bool declared_trivial(const std::string& code, std::size_t at, const std::string& name,
                      const std::set<std::string>& enums) {
  static const std::set<std::string> not_types = {"return", "co_return", "co_await", "co_yield", "case", "else",
                                                  "throw", "delete", "new", "sizeof", "goto", "do"};
  for (std::size_t pos = code.rfind(name, at); pos != std::string::npos && pos > 0;
       pos = pos == 0 ? std::string::npos : code.rfind(name, pos - 1)) {
    const std::size_t end = pos + name.size();
    if (word_char(code[pos - 1]) || (end < code.size() && word_char(code[end]))) continue;
    std::size_t next = end;
    while (next < code.size() && std::isspace(static_cast<unsigned char>(code[next]))) ++next;
    if (next >= code.size() || std::string_view("=;{(,):").find(code[next]) == std::string_view::npos) continue;
    // The commands' argument macro declares its name with the type it reads:
    // VELKA_CO_ARG(name, args.required<T>("key")).
    static const std::regex argument(R"(VELKA_CO_ARG\(\s*$)");
    static const std::regex argument_type(R"(^\s*,\s*\w+\.required<([\w:]+)>)");
    std::smatch type_match;
    const std::string rest = code.substr(end, std::min<std::size_t>(200, code.size() - end));
    if (std::regex_search(code.substr(pos >= 40 ? pos - 40 : 0, pos >= 40 ? 40 : pos), argument) &&
        std::regex_search(rest, type_match, argument_type)) {
      return trivial_types().contains(type_match[1]) || enums.contains(type_match[1]);
    }
    // The type before the name: a pointer or reference mark, then words,
    // '::' and template arguments.
    std::size_t k = pos;
    while (k > 0 && std::isspace(static_cast<unsigned char>(code[k - 1]))) --k;
    bool pointer = false;
    bool reference = false;
    while (k > 0 && (code[k - 1] == '*' || code[k - 1] == '&' || std::isspace(static_cast<unsigned char>(code[k - 1])))) {
      pointer = pointer || code[k - 1] == '*';
      reference = reference || code[k - 1] == '&';
      --k;
    }
    std::size_t type_end = k;
    int angle = 0;
    while (k > 0) {
      const char c = code[k - 1];
      if (c == '>') ++angle;
      else if (c == '<') --angle;
      else if (!(word_char(c) || c == ':' || (angle > 0 && (c == ',' || c == ' ')))) break;
      --k;
    }
    std::string type = code.substr(k, type_end - k);
    if (type.empty() || std::isdigit(static_cast<unsigned char>(type[0])) || not_types.contains(type)) continue;
    // A pointer (and an address behind a reference mark that is an
    // operator) needs no destructor; `auto` counts only with an address.
    if (pointer) return true;
    (void)reference;
    if (type == "auto") {
      std::size_t value = next + 1;
      while (value < code.size() && std::isspace(static_cast<unsigned char>(code[value]))) ++value;
      return code[next] == '=' && value < code.size() && code[value] == '&';
    }
    if (type.starts_with("const ")) type = type.substr(6);
    return trivial_types().contains(type) || enums.contains(type.substr(type.rfind(':') == std::string::npos ? 0 : type.rfind(':') + 1));
  }
  return false;
}

struct Source {
  fs::path path;
  std::string code;
};

std::vector<Source> sources() {
  std::vector<Source> out;
  const fs::path root = VELKA_SOURCE_DIR;
  for (const char* top : {"app", "platform", "support", "velkac", "velka-upload-core", "tools", "tests"}) {
    if (!fs::is_directory(root / top)) continue;
    for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && (it->path().filename() == "node_modules" || it->path().filename() == "build")) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string ext = it->path().extension().string();
      if (!it->is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
      out.push_back({fs::relative(it->path(), root), code_only(read_text(it->path()))});
    }
  }
  return out;
}

// The capture items of `source` that break the rule, as "file:line: [item]".
std::vector<std::string> offences(const Source& source, const std::set<std::string>& enums) {
  std::vector<std::string> out;
  const std::string& code = source.code;
  for (std::size_t at = code.find("co_await"); at != std::string::npos; at = code.find("co_await", at + 8)) {
    if ((at > 0 && word_char(code[at - 1])) || word_char(code[at + 8])) continue;
    const std::size_t end = expression_end(code, at + 8);
    for (const auto& [where, list] : lambda_captures(code, at + 8, end)) {
      for (const std::string& item : split_captures(list)) {
        bool fine = item == "&" || item == "this" || item.starts_with('&');
        if (!fine && item != "=" && item != "*this") {
          const std::size_t eq = item.find('=');
          if (eq != std::string::npos) {
            fine = trim(item.substr(eq + 1)).starts_with('&');
          } else {
            std::string name = item;
            if (name.ends_with("...")) name.resize(name.size() - 3);
            fine = declared_trivial(code, where, trim(name), enums);
          }
        }
        if (!fine) {
          const auto line = 1 + std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(where), '\n');
          out.push_back(source.path.string() + ":" + std::to_string(line) + ": [" + item + "]");
        }
      }
    }
  }
  return out;
}

std::set<std::string> project_enums(const std::vector<Source>& all) {
  std::set<std::string> enums;
  const std::regex declaration(R"(\benum\s+(?:class\s+|struct\s+)?(\w+))");
  for (const Source& s : all) {
    for (auto it = std::sregex_iterator(s.code.begin(), s.code.end(), declaration); it != std::sregex_iterator(); ++it) {
      enums.insert((*it)[1]);
    }
  }
  return enums;
}

TEST(SourceRules, NoLambdaInACoAwaitedCallCopiesWhatHasADestructor) {
  const std::vector<Source> all = sources();
  ASSERT_GT(all.size(), 100u) << "the sources were not found under " << VELKA_SOURCE_DIR;
  const std::set<std::string> enums = project_enums(all);
  std::vector<std::string> found;
  for (const Source& s : all) {
    for (std::string& o : offences(s, enums)) found.push_back(std::move(o));
  }
  std::string list;
  for (const std::string& o : found) list += "\n  " + o;
  EXPECT_TRUE(found.empty()) << "lambdas inside a co_await'ed call that copy what may have a destructor "
                                "(name the lambda before the co_await):"
                             << list;
}

// The scan itself, on a few shapes.
TEST(SourceRules, TheScanTellsTheShapesApart) {
  const std::set<std::string> enums = {"Mode"};
  struct Case {
    const char* code;
    std::size_t offences;
  };
  const Case cases[] = {
      {"Task<void> f(std::string s) { co_await g([s] { use(s); }); }", 1},
      {"Task<void> f(std::string s) { const auto job = [s] { use(s); }; co_await g(job); }", 0},
      {"Task<void> f(const Dirs* d, int n, Mode m) { co_await rt.blocking([d, n, m] { use(d, n, m); }); }", 0},
      {"Task<void> f(std::string s) { co_await rt.blocking([&s, this, p = &s] { use(s); }); }", 0},
      {"Task<void> f(std::string s) { co_await rt.blocking([=] { use(s); }); }", 1},
      {"Task<void> f(std::shared_ptr<X> x) { co_await g(1, [x]() mutable { use(x); }); }", 1},
      {"Task<void> f() { auto x = make(); co_await g([x] { use(x); }); }", 1},
      {"Task<void> f() { auto v = a[i]; co_await g(v); }", 0},
      {"Task<void> f(std::string s) { co_await g(\"[s] {\"); }", 0},
      {"Task<void> f(Args args) { VELKA_CO_ARG(on, args.required<bool>(\"on\")); co_await g([on] { use(on); }); }", 0},
      {"Task<void> f(Args args) { VELKA_CO_ARG(t, args.required<std::string>(\"t\")); co_await g([t] { use(t); }); }",
       1},
      {"Task<void> f(std::string s) { co_await g([&](auto h) { post([h = std::move(h), s] { h(s); }); }); }", 0},
  };
  for (const Case& c : cases) {
    const Source source{"case.cpp", code_only(c.code)};
    EXPECT_EQ(offences(source, enums).size(), c.offences) << c.code;
  }
}

}  // namespace
