// Differential check of operator precedence and associativity against the
// host C++ compiler. Random expressions use only what the cell language
// shares with C: the eighteen binary operators, the prefix operators
// ! - ~, parentheses and calls. One generated program evaluates every
// expression twice, as written (grouped by the C++ grammar) and fully
// parenthesised as the parser grouped it; the two values must agree.
//
// Operands are a small class type whose overloaded operators are free of
// undefined behaviour (wrapping arithmetic, division by zero gives 0,
// shift counts masked) and that also record, as text, how the compiler
// grouped each operator; overloading keeps C++'s precedence and
// associativity, which is what is being compared. So that every operator
// meets at least one such operand, two literal terms are never adjacent
// and prefix operators never apply to a literal.
#include <velkac/parser/expr.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_text.hpp"

namespace velkac {
namespace {

constexpr const char* kPrelude = R"cpp(#include <cstdio>
#include <deque>
#include <string>
typedef unsigned long long U;
// Trivially copyable, so the long expressions below need no clean-up code;
// the grouping texts live in an arena for the life of the program.
static std::deque<std::string> arena;
static const char* keep(std::string s) { arena.push_back(s); return arena.back().c_str(); }
struct V {
  long long v;
  const char* t;  // the grouping C++ chose, written like the test's rendering
  V(long long x) : v(x), t(keep(std::to_string(x))) {}
  V(long long x, const char* s) : v(x), t(s) {}
};
static V bin(const char* op, U x, V a, V b) { return V((long long)x, keep(std::string("(") + a.t + " " + op + " " + b.t + ")")); }
static V un(const char* op, U x, V a) { return V((long long)x, keep(std::string("(") + op + " " + a.t + ")")); }
V operator+(V a, V b) { return bin("+", (U)a.v + (U)b.v, a, b); }
V operator-(V a, V b) { return bin("-", (U)a.v - (U)b.v, a, b); }
V operator*(V a, V b) { return bin("*", (U)a.v * (U)b.v, a, b); }
V operator/(V a, V b) { return bin("/", b.v == 0 ? 0 : b.v == -1 ? 0 - (U)a.v : (U)(a.v / b.v), a, b); }
V operator%(V a, V b) { return bin("%", b.v == 0 || b.v == -1 ? 0 : (U)(a.v % b.v), a, b); }
V operator<<(V a, V b) { return bin("<<", (U)a.v << (b.v & 63), a, b); }
V operator>>(V a, V b) { return bin(">>", (U)(a.v >> (b.v & 63)), a, b); }
V operator<(V a, V b) { return bin("<", a.v < b.v, a, b); }
V operator>(V a, V b) { return bin(">", a.v > b.v, a, b); }
V operator<=(V a, V b) { return bin("<=", a.v <= b.v, a, b); }
V operator>=(V a, V b) { return bin(">=", a.v >= b.v, a, b); }
V operator==(V a, V b) { return bin("==", a.v == b.v, a, b); }
V operator!=(V a, V b) { return bin("!=", a.v != b.v, a, b); }
V operator&(V a, V b) { return bin("&", (U)(a.v & b.v), a, b); }
V operator^(V a, V b) { return bin("^", (U)(a.v ^ b.v), a, b); }
V operator|(V a, V b) { return bin("|", (U)(a.v | b.v), a, b); }
V operator&&(V a, V b) { return bin("&&", a.v && b.v, a, b); }
V operator||(V a, V b) { return bin("||", a.v || b.v, a, b); }
V operator-(V a) { return un("-", 0 - (U)a.v, a); }
V operator~(V a) { return un("~", (U)~a.v, a); }
V operator!(V a) { return un("!", !a.v, a); }
V f1(V a) { return V((long long)((U)a.v * 3 + 1), keep(std::string("f1(") + a.t + ")")); }
V f2(V a, V b) { return V((long long)((U)a.v - (U)b.v * 2), keep(std::string("f2(") + a.t + ", " + b.t + ")")); }
V f3(V a, V b, V c) { return V((long long)((U)a.v * 5 + (U)b.v * 7 - (U)c.v), keep(std::string("f3(") + a.t + ", " + b.t + ", " + c.t + ")")); }
static V a(3, "a"), b(-7, "b"), c(12, "c"), d(0, "d"), e(1, "e"), g(100000, "g"), h(-1, "h"), k(0, "k");
)cpp";

const char* const kBinary[] = {"||", "&&", "|",  "^",  "&",  "==", "!=", "<",  ">",
                               "<=", ">=", "<<", ">>", "+",  "-",  "*",  "/",  "%"};
const char* const kUnary[] = {"!", "-", "~"};
const char* const kVariables[] = {"a", "b", "c", "d", "e", "g", "h", "k"};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // `literal` reports an expression that C++ evaluates as a plain int: a
  // single literal term, possibly parenthesised.
  std::string expression(int depth, bool& literal) {
    std::string out;
    const int terms = 1 + pick(depth < 2 ? 5 : 2);
    bool previous_literal = false;
    for (int i = 0; i < terms; ++i) {
      if (i > 0) out += std::string(" ") + kBinary[pick(5) ? palette_[pick(3)] : pick(18)] + " ";
      bool literal_term = false;
      out += term(depth, previous_literal, literal_term);
      previous_literal = literal_term;
    }
    literal = terms == 1 && previous_literal;
    return out;
  }

  // Each expression draws most of its operators from a small palette, so
  // that neighbouring operators of close precedence meet often.
  std::string expression() {
    for (int& op : palette_) op = pick(18);
    bool literal = false;
    return expression(0, literal);
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // A literal (never right after another literal), or a variable, a
  // parenthesised expression or a call, each with optional prefixes.
  std::string term(int depth, bool after_literal, bool& literal) {
    const int shape = pick(depth < 2 ? 10 : 6);
    literal = false;
    if (shape < 3 && !after_literal) {
      literal = true;
      return std::to_string(pick(100));
    }
    std::string out;
    for (int prefixes = pick(4) == 0 ? 1 + pick(2) : 0; prefixes > 0; --prefixes)
      out += std::string(kUnary[pick(3)]) + " ";
    if (shape < 6) {
      out += kVariables[pick(8)];
    } else if (shape < 8) {
      bool inner_literal = false;
      std::string inner = expression(depth + 1, inner_literal);
      if (inner_literal && (after_literal || !out.empty())) {
        inner = kVariables[pick(8)];
        inner_literal = false;
      }
      literal = inner_literal;
      out += "( " + inner + " )";
    } else {
      const int arity = 1 + pick(3);
      out += "f" + std::to_string(arity) + "(";
      bool ignored = false;
      for (int i = 0; i < arity; ++i) out += (i ? ", " : " ") + expression(depth + 1, ignored);
      out += " )";
    }
    return out;
  }

  std::mt19937_64 rng_;
  int palette_[3] = {0, 0, 0};
};

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    if (pclose(pipe) != 0) output += "\n[exit status non-zero]";
  }
  return output;
}

void check_against_host_compiler(const std::vector<std::string>& written) {
  const int count = static_cast<int>(written.size());
  std::vector<std::string> grouped;
  std::ostringstream program;
  program << kPrelude;
  for (int i = 0; i < count; ++i) {
    const std::string& text = written[i];
    const auto expr = parse_expression(text);
    ASSERT_TRUE(expr.has_value()) << text << ": " << expr.error();
    grouped.push_back(testing::parenthesized(*expr));
    // One small function per expression keeps the compile fast.
    program << "static void e" << i << "() { V w = (" << text << "); V p = (" << grouped.back()
            << "); std::printf(\"%lld %lld %s\\n\", w.v, p.v, w.t); }\n";
  }
  program << "int main() {\n";
  for (int i = 0; i < count; ++i) program << "  e" << i << "();\n";
  program << "  return 0;\n}\n";

  char folder_template[] = "/tmp/velka-diff-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder(folder_template);
  const std::filesystem::path source = folder / "exprs.cpp";
  const std::filesystem::path binary = folder / "exprs";
  std::ofstream(source) << program.str();

  const std::string compile_log = run(std::string("'") + VELKA_HOST_CXX + "' -std=c++17 -O0 -w '" +
                                      source.string() + "' -o '" + binary.string() + "' 2>&1");
  ASSERT_TRUE(std::filesystem::exists(binary)) << compile_log;
  std::istringstream values(run("'" + binary.string() + "'"));
  std::filesystem::remove_all(folder);

  // Per expression: its value as written, its value as grouped, and the
  // grouping the host compiler chose for the text as written.
  for (int i = 0; i < count; ++i) {
    long long as_written = 0, as_grouped = 0;
    std::string host_grouping;
    ASSERT_TRUE(values >> as_written >> as_grouped && std::getline(values >> std::ws, host_grouping))
        << "missing output for " << written[i];
    EXPECT_EQ(host_grouping, grouped[i]) << "written: " << written[i];
    EXPECT_EQ(as_written, as_grouped) << "written: " << written[i] << "\ngrouped: " << grouped[i];
  }
}

void check_random_expressions(std::uint64_t seed, int count) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  Generator generator(seed);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(generator.expression());
  check_against_host_compiler(texts);
}

// Every ordered pair of binary operators, and every prefix operator before
// every binary operator: all pairwise precedence and associativity.
TEST(ParserDifferential, EveryOperatorPair) {
  std::vector<std::string> texts;
  for (const char* first : kBinary) {
    for (const char* second : kBinary)
      texts.push_back(std::string("b ") + first + " c " + second + " h");
    for (const char* prefix : kUnary) texts.push_back(std::string(prefix) + " b " + first + " c");
    texts.push_back(std::string("f2( b ") + first + " c, - h ) " + first + " g");
  }
  check_against_host_compiler(texts);
}

TEST(ParserDifferential, FixedSeed) { check_random_expressions(20261215, 150); }

TEST(ParserDifferential, FreshSeed) {
  check_random_expressions(std::random_device{}() * 0x9E3779B97F4A7C15ull, 150);
}

}  // namespace
}  // namespace velkac
