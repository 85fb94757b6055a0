// The JSON of symbol and memory-write lists, checked against Python's
// json.dumps(s, ensure_ascii=False, separators=(',', ':')) over a corpus.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <support/json.hpp>
#include <velka/project_io/symbol_json.hpp>

namespace velka::project_io {
namespace {

// Checks the JSON text of symbol and memory-write lists, then the string quoting in it. The list
// writers append to the caller's string, which is why "prefix:" survives and why out is cleared
// between calls. The quoting test compares append_quoted with Python's json.dumps, passing the
// strings through files in hex.
TEST(SymbolJson, WritesTheFixedKeysAndLeavesOutEmptyComments) {
  std::string out = "prefix:";
  symbol_to_json({}, out);
  EXPECT_EQ(out, "prefix:[]");
  out.clear();
  symbol_to_json({{"D0", "start", ""}, {"M1", "이름", " "}, {"P2", "q\"t\tb", "c/d"}}, out);
  EXPECT_EQ(out,
            R"([{"address":"D0","name":"start"},{"address":"M1","name":"이름","comment":" "},)"
            R"({"address":"P2","name":"q\"t\tb","comment":"c/d"}])");
}

// A missing value drops the key while an empty one is kept as "", unlike a symbol's comment, where
// empty means left out.
TEST(SymbolJson, WritesValuesOnlyWhenPresent) {
  std::string out;
  memory_writes_to_json({}, out);
  EXPECT_EQ(out, "[]");
  out.clear();
  memory_writes_to_json({{"D100", "1234"}, {"M5", std::nullopt}, {"R1", ""}}, out);
  EXPECT_EQ(out, R"([{"address":"D100","value":"1234"},{"address":"M5"},{"address":"R1","value":""}])");
}

TEST(SymbolJson, StringsMatchPythonJsonDumps) {
  std::vector<std::string> corpus = {"", "plain", "\"", "\\", "/", "a\\\"b", "한글 심볼", "日本語", "\xF0\x9F\x98\x80",
                                     "\x7F", "\xC2\x85", "\xE2\x80\xA8\xE2\x80\xA9", "tab\there", "\r\n"};
  // Adds the 32 control characters, NUL included, each between brackets so that its escape stands
  // inside a longer string.
  for (int c = 0; c < 0x20; ++c) corpus.push_back(std::string("<") + static_cast<char>(c) + ">");
  const std::string dir = testing::TempDir();
  const std::string input = dir + "/json_corpus.txt";
  {
    // One string per line, hex-encoded so that every byte survives.
    std::ofstream f(input);
    for (const auto& s : corpus) {
      // High half first, then low half: a quote character, 0x22, becomes "22".
      for (unsigned char ch : s) f << "0123456789abcdef"[ch >> 4] << "0123456789abcdef"[ch & 15];
      f << '\n';
    }
  }
  const std::string output = dir + "/json_corpus.out";
  const std::string command = std::string(VELKA_PYTHON) +
                              " -c \"import json,sys\nfor l in open(sys.argv[1]):\n"
                              "  print(json.dumps(bytes.fromhex(l.strip()).decode(),ensure_ascii=False,"
                              "separators=(',',':')).encode().hex())\" " +
                              input + " > " + output;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream f(output);
  std::string line;
  for (const auto& s : corpus) {
    // Python prints one line for each input line, so the two stay in step. The empty string gives
    // an empty input line and comes back as 2222, the hex of two quotes.
    ASSERT_TRUE(std::getline(f, line));
    std::string expected;
    // Turns each pair of hex digits back into one byte; the comparison is then made on raw bytes.
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) expected += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    std::string got;
    support::json::append_quoted(got, s);
    EXPECT_EQ(got, expected) << line;
  }
}

}  // namespace
}  // namespace velka::project_io
