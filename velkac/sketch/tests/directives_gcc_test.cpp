// The directive walk against the host preprocessor: for every text of the
// table, the macros that `g++ -E -dM` ends up with are the define blocks
// the walk finds, so comments before a #, lone CRs and splices are read as
// the compiler reads them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <velkac/sketch/files.hpp>

namespace velkac::sketch {
namespace {

namespace fs = std::filesystem;

// The memory-shaped macros the preprocessor defines for the text, sorted.
std::vector<std::string> preprocessor_macros(const std::string& text, const fs::path& folder) {
  const fs::path source = folder / "case.cpp";
  std::ofstream(source, std::ios::binary) << text;
  const std::string command = "g++ -E -dM -x c++ " + source.string() + " 2>/dev/null";
  std::vector<std::string> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("#define ")) continue;
    const std::string name = line.substr(8, line.find_first_of(" (", 8) - 8);
    if (is_memory_name(name)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The macro each define block of the text names.
std::vector<std::string> define_block_names(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& block : collect_define_blocks(text)) {
    for (const std::string& name : scan_header_memory_names(block)) out.push_back(name);
  }
  return sorted(out);
}

TEST(SketchDirectivesAgainstGcc, TheScansFindTheMacrosThePreprocessorDefines) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("directives-gcc-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::vector<std::string> texts = {
      "/* c */ #define P1 1\n",                      // a comment is one blank
      "/* a\n   b */ #define P1 1\n",                // also one that began on the line before
      "/* a */ /* b */\t#define P1 1\n",
      "int a; /* c */ #define P1 1\n",               // code before the comment spoils it
      "\"s\" #define P1 1\n",                        // so does a literal
      "// note\r#define P1 1\n",                     // a lone CR ends a line comment
      "// note\r\n#define P1 1\r\n",                 // CR LF
      "#define P1 1\r#define P2 2\n",                // and a directive
      "int a;\r#define P1 1\n",                      // and a line of code
      "// note \\\r#define P1 1\n#define P2 2\n",    // a backslash before a lone CR splices
      "// note \\\n#define P1 1\n#define P2 2\n",
      "// note \\ \t\n#define P1 1\n#define P2 2\n",   // blanks after the backslash too
      "#define P1 1 /* x\n  */ #define P2 2\n",      // a comment in a directive carries it on
      "\f#define P1 1\n\v#define P2 2\n",           // form feed and vertical tab are blanks
      "/* #define P1 1 */\n  #  define P2 2\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(define_block_names(text), preprocessor_macros(text, folder));
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velkac::sketch
