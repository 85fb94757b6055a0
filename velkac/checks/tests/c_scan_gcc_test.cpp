// What the code-tab reader takes for code agrees with gcc's own reading:
// gcc -fpreprocessed -E removes the comments of each corpus file (keeping
// its lines), the identifiers left outside literals in gcc's output must be
// exactly those the reader reports, on the same lines.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <velkac/checks/c_scan.hpp>
#include <velkac/checks/silent_noop.hpp>

namespace velkac {
namespace {

namespace fs = std::filesystem;
using Idents = std::vector<std::pair<std::string, std::uint32_t>>;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Identifiers of gcc's output: line markers set the line; literals (which
// end at their line's end at the latest, a lone backslash there included)
// are blanked; every maximal run of
// letters, digits and '_' that does not start with a digit is one.
Idents oracle_identifiers(const std::string& output) {
  static const std::regex marker(R"(^# (\d+) ".*)");
  static const std::regex literal(R"lit("(\\.|[^"\\])*\\?("|$)|'(\\.|[^'\\])*\\?('|$))lit");
  static const std::regex word(R"([A-Za-z0-9_]+)");
  Idents out;
  std::istringstream lines(output);
  std::string line;
  std::uint32_t number = 1;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, marker)) {
      number = static_cast<std::uint32_t>(std::stoul(m[1].str()));
      continue;
    }
    const std::string code = std::regex_replace(line, literal, " ");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), word);
         it != std::sregex_iterator(); ++it) {
      const std::string w = it->str();
      if (!(w[0] >= '0' && w[0] <= '9')) out.emplace_back(w, number);
    }
    ++number;
  }
  return out;
}

Idents scanner_identifiers(const std::string& text) {
  Idents out;
  scan_c_identifiers(text, [&](const CIdentifier& ident) {
    out.emplace_back(std::string(ident.text), ident.line);
    return false;
  });
  return out;
}

TEST(ChecksCodeTabReader, AgreesWithGccOnTheCorpus) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(VELKA_CHECKS_CORPUS)) {
    if (entry.path().extension() == ".c") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 5u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string output = run(std::string(VELKA_HOST_CC) + " -fpreprocessed -dD -E -x c '" +
                                   file.string() + "' 2>/dev/null");
    ASSERT_FALSE(output.empty());
    const Idents expected = oracle_identifiers(output);
    const Idents got = scanner_identifiers(read_file(file));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
  }
}

// The call check sees exactly gcc's code: a call survives only where gcc
// keeps the name outside comments and literals.
TEST(ChecksCodeTabReader, CallsOnlyWhereGccSeesCode) {
  const fs::path blink = fs::path(VELKA_CHECKS_CORPUS) / "blink.c";
  const std::string text = read_file(blink);
  EXPECT_TRUE(code_calls_function(text, "ladderLoop"));
  EXPECT_TRUE(code_calls_function(text, "analogWrite"));
  EXPECT_FALSE(code_calls_function(text, "setup"));  // defined, not called
  const std::string continuation = read_file(fs::path(VELKA_CHECKS_CORPUS) / "continuation.c");
  EXPECT_TRUE(code_calls_function(continuation, "SQUARE"));
}

}  // namespace
}  // namespace velkac
