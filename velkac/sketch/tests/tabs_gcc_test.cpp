// The lines put into setup() and loop() against the real compilers: every
// error of the user's text is reported at the same line and column with
// the lines in as without them, also on the brace's own line, by avr-g++
// (the build's compiler, which counts columns in bytes) and by the host g++
// asked to count bytes too (counting display columns it reads the line of
// the presumed position back from the file, which after a #line is another
// physical line).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include <velkac/sketch/tabs.hpp>

#include "fixture.hpp"

namespace velkac::sketch {
namespace {

namespace fs = std::filesystem;

// The "line:column: error" locations the compiler gives for the text, as
// the file tab.cpp, with the inserted calls declared beforehand.
std::vector<std::string> error_locations(const std::string& compiler, const std::string& text,
                                         const fs::path& folder) {
  std::ofstream(folder / "prelude.h", std::ios::binary) << "void mainSetup();\nvoid s();\nvoid p();\n";
  std::ofstream(folder / "tab.cpp", std::ios::binary) << text;
  const std::string command = "cd " + folder.string() + " && " + compiler +
                              " -fsyntax-only -include prelude.h -x c++ tab.cpp 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::vector<std::string> out;
  const std::regex location(R"(^tab\.cpp:(\d+):(\d+): error:)");
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, location)) out.push_back(m[1].str() + ":" + m[2].str());
  }
  return out;
}

bool have(const std::string& compiler) { return std::system((compiler + " --version >/dev/null 2>&1").c_str()) == 0; }

TEST(SketchTabsAgainstGcc, ErrorsKeepTheirLineAndColumnWithTheInsertedLines) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("tabs-gcc-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::vector<Ladder> one = {{"main", test::cells({"A:P0"})}};
  const std::vector<std::string> texts = {
      "void setup() { int a = nope1; }\nvoid loop() {}\n",
      "void setup() { int a = nope1;\n  int b = nope2;\n}\nvoid loop() { nope3(); }\n",
      "\tvoid setup() {\tint a = nope1; }\nvoid loop() {\n}\n",
      "/* c */ void setup()\n{ nope1();\n}\nvoid loop()  {  nope2  }\n",
      "void setup() {\r\n  nope1();\r\n}\r\nvoid loop() { int x = nope2; }\r\n",
      "void setup() {} int a = nope1;\nvoid loop() {}\n",
      "void setup() { /* a\n b */ nope1(); }\nvoid loop() {}\n",
  };
  std::size_t compilers = 0;
  for (const std::string compiler : {"avr-g++", "g++ -fdiagnostics-column-unit=byte"}) {
    if (!have(compiler.substr(0, compiler.find(' ')))) continue;
    ++compilers;
    for (const std::string& text : texts) {
      SCOPED_TRACE(compiler + ": " + ::testing::PrintToString(text));
      const auto calls = inject_setup_calls(text, one, false);
      ASSERT_TRUE(calls);
      const auto hooked = inject_setup_loop_hooks(*calls, "s();\n", "p();\n");
      ASSERT_TRUE(hooked);
      const auto expected = error_locations(compiler, text, folder);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(error_locations(compiler, *hooked, folder), expected);
    }
  }
  EXPECT_GT(compilers, 0u);
  fs::remove_all(folder);
}

// The symbols the host compiler defines in the object of the text, as nm
// lists them ("T _Z5setupv"), or nothing when the text does not compile.
std::optional<std::string> defined_symbols(const std::string& text, const fs::path& folder) {
  std::ofstream(folder / "tab.cpp", std::ios::binary) << text;
  const std::string command = "cd " + folder.string() +
                              " && g++ -c -x c++ tab.cpp -o tab.o 2>/dev/null && nm --defined-only tab.o 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return output;
}

// The body the calls go into is there exactly when the compiler defines the
// global `void setup()`: spellings with (void), blanks, comments, line
// breaks and splices, and look-alikes that are no definition of it.
TEST(SketchTabsAgainstGcc, TheSetupFoundIsTheOneTheCompilerDefines) {
  if (!have("g++") || !have("nm")) GTEST_SKIP() << "no host g++ and nm";
  const fs::path folder = fs::path(::testing::TempDir()) / ("tabs-setup-gcc-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::vector<std::string> texts = {
      "void setup() {}",
      "void setup(void) {}",
      "void setup( void ) {}",
      "void\nsetup\n(\nvoid\n)\n{\n}",
      "void /* c */ setup /* c */ ( /* none */ ) // c\n{}",
      "void setup(/* void */ void // none\n) {}",
      "void setup()\\\n{}",
      "void setup(void)\f{}",
      "extern \"C++\" void setup() {}",
      "void setup();\nvoid setup(void) { setup(); }",
      "void setup() {}\n/* void setup() {} */",
      "// void setup() {\\\nvoid setup(int) {}\nvoid setup(void) {}",
      "const char* s = R\"x(\")\" void setup() {)x\";\nvoid setup() {}",
      "#define BODY \\\n  void setup() {}\nvoid setup() {}",
      "struct M { void setup() {} };\nvoid setup(void) {}",
      "void setup();",
      "void setup(void);",
      "void setup(int) {}",
      "void setupx() {}",
      "struct Motor { void setup() {} };",
      "namespace x { void setup() {} }",
      "void loop() { void setup(); }",
      "/* void setup() {} */",
      "const char* s = \"void setup() {}\";",
      "#define BODY void setup() {}\n",
      "#if 0\nint a;\n#endif\nvoid loop() { }",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto symbols = defined_symbols(text, folder);
    ASSERT_TRUE(symbols) << "the text does not compile";
    const bool defined = symbols->find(" T _Z5setupv\n") != std::string::npos;
    EXPECT_EQ(find_void_function_braces(text, "setup").size(), defined ? 1u : 0u);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velkac::sketch
