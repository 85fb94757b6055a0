// Differential check of operator precedence and associativity against the
// host C++ compiler. Random expressions use only what the cell language
// shares with C: the eighteen binary operators, the prefix operators
// ! - ~, parentheses and calls. One generated program evaluates every
// expression twice, as written (grouped by the C++ grammar) and fully
// parenthesised as the parser grouped it; the two values must agree.
//
// Operands are a small class type whose overloaded operators are free of
// undefined behaviour (wrapping arithmetic, division by zero gives 0,
// shift counts masked); overloading keeps C++'s precedence and
// associativity, which is what is being compared. Two literal-only terms
// are never adjacent, so no operator ever applies to two plain ints.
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

constexpr const char* kPrelude = R"(#include <cstdio>
typedef unsigned long long U;
struct V { long long v; V(long long x) : v(x) {} };
static V wrap(U x) { return V((long long)x); }
V operator+(V a, V b) { return wrap((U)a.v + (U)b.v); }
V operator-(V a, V b) { return wrap((U)a.v - (U)b.v); }
V operator*(V a, V b) { return wrap((U)a.v * (U)b.v); }
V operator/(V a, V b) { return b.v == 0 || b.v == -1 ? wrap(b.v == 0 ? 0 : 0 - (U)a.v) : V(a.v / b.v); }
V operator%(V a, V b) { return b.v == 0 || b.v == -1 ? V(0) : V(a.v % b.v); }
V operator<<(V a, V b) { return wrap((U)a.v << (b.v & 63)); }
V operator>>(V a, V b) { return V(a.v >> (b.v & 63)); }
V operator<(V a, V b) { return V(a.v < b.v); }
V operator>(V a, V b) { return V(a.v > b.v); }
V operator<=(V a, V b) { return V(a.v <= b.v); }
V operator>=(V a, V b) { return V(a.v >= b.v); }
V operator==(V a, V b) { return V(a.v == b.v); }
V operator!=(V a, V b) { return V(a.v != b.v); }
V operator&(V a, V b) { return V(a.v & b.v); }
V operator^(V a, V b) { return V(a.v ^ b.v); }
V operator|(V a, V b) { return V(a.v | b.v); }
V operator&&(V a, V b) { return V(a.v && b.v); }
V operator||(V a, V b) { return V(a.v || b.v); }
V operator-(V a) { return wrap(0 - (U)a.v); }
V operator~(V a) { return V(~a.v); }
V operator!(V a) { return V(!a.v); }
V f1(V a) { return wrap((U)a.v * 3 + 1); }
V f2(V a, V b) { return wrap((U)a.v - (U)b.v * 2); }
V f3(V a, V b, V c) { return wrap((U)a.v * 5 + (U)b.v * 7 - (U)c.v); }
int main() {
  V a = 3, b = -7, c = 12, d = 0, e = 1, g = 100000, h = -1, k = 64;
)";

const char* const kBinary[] = {"||", "&&", "|",  "^",  "&",  "==", "!=", "<",  ">",
                               "<=", ">=", "<<", ">>", "+",  "-",  "*",  "/",  "%"};
const char* const kUnary[] = {"!", "-", "~"};
const char* const kVariables[] = {"a", "b", "c", "d", "e", "g", "h", "k"};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // `literal` reports an expression that C++ evaluates as a plain int: a
  // single literal-only term.
  std::string expression(int depth, bool& literal) {
    std::string out;
    const int terms = 1 + pick(depth < 2 ? 5 : 2);
    bool previous_literal = false;
    for (int i = 0; i < terms; ++i) {
      if (i > 0) out += std::string(" ") + kBinary[pick(18)] + " ";
      out += term(depth, previous_literal, previous_literal);
    }
    literal = terms == 1 && previous_literal;
    return out;
  }

  std::string expression() {
    bool literal = false;
    return expression(0, literal);
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string term(int depth, bool after_literal, bool& literal) {
    std::string out;
    for (int prefixes = pick(4) == 0 ? 1 + pick(2) : 0; prefixes > 0; --prefixes)
      out += std::string(kUnary[pick(3)]) + " ";
    const int shape = pick(depth < 2 ? 10 : 6);
    literal = false;
    if (shape < 3 && !after_literal) {
      out += std::to_string(pick(100));
      literal = true;
    } else if (shape < 6) {
      out += kVariables[pick(8)];
    } else if (shape < 8) {
      bool inner_literal = false;
      std::string inner = expression(depth + 1, inner_literal);
      if (inner_literal && after_literal) inner = kVariables[pick(8)];
      out += "( " + inner + " )";
      literal = inner_literal && !after_literal;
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

void check_against_host_compiler(std::uint64_t seed, int count) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  Generator generator(seed);
  std::vector<std::string> written, grouped;
  std::ostringstream program;
  program << kPrelude;
  for (int i = 0; i < count; ++i) {
    const std::string text = generator.expression();
    const auto expr = parse_expression(text);
    ASSERT_TRUE(expr.has_value()) << text << ": " << expr.error();
    written.push_back(text);
    grouped.push_back(testing::parenthesized(*expr));
    program << "  std::printf(\"%lld %lld\\n\", V(" << text << ").v, V(" << grouped.back()
            << ").v);\n";
  }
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

  for (int i = 0; i < count; ++i) {
    long long as_written = 0, as_grouped = 0;
    ASSERT_TRUE(values >> as_written >> as_grouped) << "missing output for " << written[i];
    EXPECT_EQ(as_written, as_grouped) << "written: " << written[i] << "\ngrouped: " << grouped[i];
  }
}

TEST(ParserDifferential, FixedSeed) { check_against_host_compiler(20261215, 400); }

TEST(ParserDifferential, FreshSeed) {
  check_against_host_compiler(std::random_device{}() * 0x9E3779B97F4A7C15ull, 400);
}

}  // namespace
}  // namespace velkac
