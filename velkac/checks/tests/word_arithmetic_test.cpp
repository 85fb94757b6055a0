// The arithmetic the word-constant warnings state, checked against the host
// compiler: a program generated here runs every comparison, division,
// store and calculation over all 65536 values of a 16-bit word, and its
// verdicts must match what the rendered warnings say.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velkac/diag/warning.hpp>

namespace velkac {
namespace {

namespace fs = std::filesystem;
using K = WordConstantKind;

// Proves the numbers and claims in the word-constant warnings by brute force. A C++ program is
// filled with these constants, compiled and run, and its output becomes a map from a question such
// as "cmp < 1 40000" to a verdict. The test then renders the warning for each constant and kind,
// picks the claim out of the text and looks up the matching verdict. All the constants lie outside
// -32768 to 32767, which the comparison checks rely on.
const std::vector<std::string> kConstants = {
    "32768",  "32769",  "40000",  "65535",      "65536",      "70000",        "-32769",
    "-40000", "-65536", "-70000", "2147483647", "4294967296", "1000000000000"};
// Must stay in step with the CMP calls in kProgram; an operator without a printed line makes
// verdicts.at throw.
const char* const kComparisons[] = {"<", ">", "==", "!=", "<=", ">="};

// Each output line is a key followed by its verdict as the last word. The constants are long long,
// so comparisons and sums run in 64 bits and do not wrap; even 32768 times 1000000000000 fits. The
// loop counter is wider than 16 bits because an int16_t counter could never exceed 32767 and end
// the loop. The hint line is printed only for 32768 to 65535, and the test uses its presence to
// tell the two cases apart.
const char* kProgram = R"(#include <cstdint>
#include <cstdio>
#define CMP(OP)                                                                  \
  for (int right = 0; right < 2; ++right) {                                      \
    bool any_true = false, any_false = false;                                    \
    for (int w = -32768; w <= 32767; ++w) {                                      \
      const std::int16_t x = static_cast<std::int16_t>(w);                       \
      const bool r = right ? (x OP c) : (c OP x);                                \
      (r ? any_true : any_false) = true;                                         \
    }                                                                            \
    std::printf("cmp %s %d %lld %s\n", #OP, right, c,                            \
                any_false ? (any_true ? "mixed" : "false") : "true");            \
  }
#define LOW(OP)                                                                  \
  for (int w = -32768; w <= 32767; ++w) {                                        \
    const std::int16_t x = static_cast<std::int16_t>(w);                         \
    if (static_cast<std::uint16_t>(x OP c) != static_cast<std::uint16_t>(x OP low)) \
      ok = false;                                                                \
  }
int main() {
  const long long cs[] = {CONSTANTS};
  for (const long long c : cs) {
    CMP(<) CMP(>) CMP(==) CMP(!=) CMP(<=) CMP(>=)
    bool zero = true, same = true;
    for (int w = -32768; w <= 32767; ++w) {
      const std::int16_t x = static_cast<std::int16_t>(w);
      if (x / c != 0) zero = false;
      if (x % c != x) same = false;
    }
    std::printf("div / %lld %s\n", c, zero ? "zero" : "mixed");
    std::printf("div %% %lld %s\n", c, same ? "same" : "mixed");
    std::printf("store %lld %d %u\n", c, static_cast<std::int16_t>(c),
                static_cast<unsigned>(static_cast<std::uint16_t>(c)));
    const long long low = static_cast<std::uint16_t>(c);
    bool ok = true;
    LOW(&) LOW(|) LOW(^) LOW(+) LOW(-) LOW(*)
    std::printf("low %lld %s\n", c, ok ? "ok" : "differs");
    if (c >= 32768 && c <= 65535) {
      bool hint = true;
      for (int w = -32768; w <= 32767; ++w) {
        const std::int16_t x = static_cast<std::int16_t>(w);
        if ((static_cast<std::uint16_t>(x) == c) != (x == c - 65536)) hint = false;
      }
      std::printf("hint %lld %s\n", c, hint ? "ok" : "differs");
    }
  }
}
)";

std::map<std::string, std::string> run_program() {
  const fs::path dir = fs::path(VELKA_BINARY_DIR) / "velkac_checks_word_arithmetic";
  fs::create_directories(dir);
  std::string constants;
  // The LL suffix keeps each literal a long long, and the comma after the last one is allowed in
  // the initializer.
  for (const auto& c : kConstants) constants += c + "LL, ";
  std::string source = kProgram;
  source.replace(source.find("CONSTANTS"), 9, constants);
  { std::ofstream(dir / "words.cpp") << source; }
  // The stream that wrote words.cpp was a temporary, so the file is already flushed and closed
  // when the compiler starts.
  const std::string binary = (dir / "words").string();
  const std::string compile = std::string(VELKA_HOST_CXX) + " -O2 -o '" + binary + "' '" +
                              (dir / "words.cpp").string() + "'";
  std::map<std::string, std::string> out;
  // A failed build returns the empty map, which the test asserts against before any lookup.
  if (std::system(compile.c_str()) != 0) return out;
  FILE* pipe = popen(("'" + binary + "'").c_str(), "r");
  if (!pipe) return out;
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the last space: "store 40000 -25536 40000" gives the key "store 40000 -25536" and
    // the value "40000".
    const auto last = line.rfind(' ');
    out[line.substr(0, last)] = line.substr(last + 1);
  }
  return out;
}

std::string english(K kind, const std::string& constant) {
  return localize_warning(Warning::WordConstant{"D0", constant, std::move(kind)}, 1);
}

// Returns the first group, or an empty string when the text makes no such claim.
std::string capture(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

// Has to match the printf format in CMP, where right is printed as 1 when the constant stands on
// the right.
std::string fmt_key(const char* kind, const char* op, bool right, const std::string& c) {
  return std::string(kind) + " " + op + " " + (right ? "1" : "0") + " " + c;
}

TEST(ChecksWordArithmetic, WarningsStateWhatTheCompilerComputes) {
  const auto verdicts = run_program();
  ASSERT_FALSE(verdicts.empty()) << "the generated program did not build or run";
  for (const std::string& c : kConstants) {
    SCOPED_TRACE(c);
    for (const char* op : kComparisons) {
      for (const bool right : {false, true}) {
        const std::string said =
            capture(english(K{K::Comparison{op, right}}, c), R"(is always (true|false)\.)");
        // A word can never reach any of these constants, so each comparison has one fixed result.
        // A "mixed" verdict or a warning without the phrase fails here.
        EXPECT_EQ(verdicts.at(fmt_key("cmp", op, right, c)), said) << op << " right=" << right;
      }
    }
    const std::string zero = english(K{K::Division{"/", std::nullopt}}, c);
    const std::string same = english(K{K::Division{"%", std::nullopt}}, c);
    // 32768 is the exception among the constants: -32768 / 32768 is -1 and -32768 % 32768 is 0, so
    // neither "always 0" nor "unchanged" holds for it.
    if (zero.find("is always 0") != std::string::npos) {
      EXPECT_EQ(verdicts.at("div / " + c), "zero");
    } else {
      EXPECT_NE(zero.find("is not computed"), std::string::npos);
      EXPECT_EQ(verdicts.at("div / " + c), "mixed");
    }
    if (same.find("is always D0 unchanged") != std::string::npos) {
      EXPECT_EQ(verdicts.at("div % " + c), "same");
    } else {
      EXPECT_EQ(verdicts.at("div % " + c), "mixed");
    }
    const std::string stored_signed =
        capture(english(K{K::ConstantToWord{false}}, c), R"(\(D0 = (-?\d+)\))");
    const std::string stored_unsigned =
        capture(english(K{K::ConstantToWord{true}}, c), R"(\(D0 = (\d+)\))");
    // Checks both readings at once. For 40000 the signed text says -25536, which forms the key,
    // and the unsigned text says 40000, which must be the value. A wrong signed number makes at()
    // throw.
    EXPECT_EQ(verdicts.at("store " + c + " " + stored_signed), stored_unsigned);
    const std::string low =
        capture(english(K{K::Calculation{true}}, c), R"(low 16 bits \((\d+)\))");
    EXPECT_EQ(low, stored_unsigned);
    // The verdict covers &, |, ^, +, - and *, whose low 16 bits depend only on the low 16 bits of
    // the operands.
    EXPECT_EQ(verdicts.at("low " + c), "ok");
    const std::string hint =
        capture(english(K{K::Comparison{"==", true}}, c), R"(write `D0 == (-?\d+)`\.$)");
    if (verdicts.contains("hint " + c)) {
      EXPECT_EQ(verdicts.at("hint " + c), "ok");
      // The suggested constant is the signed reading of the same bits, as in 40000 - 65536 =
      // -25536.
      EXPECT_EQ(std::stoll(hint), std::stoll(c) - 65536);
    } else {
      // Outside 32768 to 65535 the warning must not suggest a replacement.
      EXPECT_EQ(hint, "");
    }
  }
}

}  // namespace
}  // namespace velkac
