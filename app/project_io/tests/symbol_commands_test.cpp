// The four commands through the dispatcher: arguments, replies, the files
// they write and their rejection texts.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <velka/shell/commands.hpp>

#include "fake_host.hpp"

namespace velka::project_io {
namespace {

using shell::testing::Captured;
using shell::testing::FakeHost;

// Sends requests through the shell's dispatcher to a FakeHost-backed app and checks the reply
// together with the bytes left on disk. A test hands a command name and JSON arguments to call or
// call_text, which dispatch the request and take the answer out of a shared Captured; call also
// parses that text as JSON. Files go into the gtest temporary folder and come back through read.
// The tests go from registration through export, import and round trips to the rejection texts.
class SymbolCommands : public ::testing::Test {
 protected:
  SymbolCommands() : app(host, runtime, shell::FolderSource{}) {}

  // Resolved or not, the answer's JSON and its text as sent.
  std::pair<bool, nlohmann::json> call(const char* command, const nlohmann::json& arguments) {
    // A rejection has to be JSON as well, because parse throws on anything else; that is why
    // RejectWithTheirTexts can ask for a JSON string.
    auto [ok, text] = call_text(command, arguments);
    return {ok, nlohmann::json::parse(text)};
  }
  // Dispatches one command and copies its answer out. Nothing here waits: done must already be
  // true when dispatch_command returns, so a command that answered later would fail here. The lock
  // covers the reads of ok and json, and the returned pair holds copies.
  std::pair<bool, std::string> call_text(const char* command, const nlohmann::json& arguments) {
    auto captured = std::make_shared<Captured>();
    platform::Request request{command, "main", arguments, shell::testing::capture(captured)};
    EXPECT_TRUE(shell::dispatch_command(app, request));
    std::lock_guard lock(captured->mutex);
    EXPECT_TRUE(captured->done);
    return {captured->ok, captured->json};
  }
  // Binary mode keeps the byte order mark and the CRLF line ends as they are on disk. A file that
  // cannot be opened gives an empty string, so a missing export shows up as a failed comparison
  // and not as an exception.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  const std::string dir = ::testing::TempDir();
  // The constructor passes host and runtime to app, so both must stay declared before it: members
  // are built in this order and destroyed in the reverse one.
  FakeHost host;
  platform::Runtime runtime{1, 1};
  shell::App app;
};

// Each name must have a body in the shell's command table, and the registry as a whole must report
// no problems.
TEST_F(SymbolCommands, AreRegistered) {
  for (const char* name : {"export_symbols", "import_symbols", "export_memory_writes", "import_memory_writes"}) {
    EXPECT_TRUE(shell::has_body(name)) << name;
  }
  EXPECT_TRUE(shell::registration_problems().empty());
}

TEST_F(SymbolCommands, ExportChoosesTheFormatByName) {
  const nlohmann::json symbols = {{{"address", "D0"}, {"name", "시작"}}, {{"address", "M1"}, {"name", "b"}, {"comment", "c,d"}}};
  // The first symbol has no comment, yet its row keeps the third column as an empty field after
  // the last comma. The second has a comma inside its comment, so that field alone is quoted.
  const std::string csv_text = "\xEF\xBB\xBF주소,심볼,코멘트\r\nD0,시작,\r\nM1,b,\"c,d\"\r\n";
  struct Case {
    std::string name;
    bool csv;
  };
  // The ending .csv in any letter case chooses CSV; another ending, or none, gives a workbook.
  for (const auto& c : std::vector<Case>{{"a.csv", true}, {"b.CSV", true}, {"c.Csv", true}, {"d.xlsx", false},
                                         {"e.txt", false}, {"f", false}}) {
    const std::string path = dir + "/" + c.name;
    const auto [ok, answer] = call("export_symbols", {{"symbols", symbols}, {"path", path}});
    ASSERT_TRUE(ok) << c.name << ": " << answer;
    EXPECT_TRUE(answer.is_null());
    const std::string bytes = read(path);
    if (c.csv) {
      EXPECT_EQ(bytes, csv_text) << c.name;
    } else {
      // An xlsx file is a zip archive, and a zip starts with this local file header signature.
      EXPECT_TRUE(bytes.starts_with("PK\x03\x04")) << c.name;
    }
  }
  // A path of three characters is a workbook.
  const auto cwd = std::filesystem::current_path();
  // The path "csv" is relative, so the working directory moves to the test folder to make the file
  // land there. The setting belongs to the whole process and is put back below.
  std::filesystem::current_path(dir);
  // EXPECT and not ASSERT, since a failed ASSERT would leave the test before the working directory
  // is restored.
  EXPECT_TRUE(call("export_symbols", {{"symbols", symbols}, {"path", "csv"}}).first);
  EXPECT_TRUE(read(dir + "/csv").starts_with("PK\x03\x04"));
  std::filesystem::current_path(cwd);
}

// Compares the raw text through call_text, so key order and left-out keys count too. Here "d0"
// becomes "D0", " 시작 " loses its spaces, and the empty comment gives no key.
TEST_F(SymbolCommands, ImportsAnswerTheListsInTheirJsonForm) {
  const std::string sym = dir + "/in.csv";
  std::ofstream(sym, std::ios::binary) << "주소,심볼,코멘트\r\nd0, 시작 ,\r\nM1,b,  c  \r\n";
  auto [ok, answer] = call_text("import_symbols", {{"path", sym}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, R"([{"address":"D0","name":"시작"},{"address":"M1","name":"b","comment":"c"}])");

  const std::string mw = dir + "/mw.csv";
  // The first line has no header and only one column: it is read as data, and its entry carries no
  // value key.
  std::ofstream(mw, std::ios::binary) << "m5\nD100,1234\n";
  std::tie(ok, answer) = call_text("import_memory_writes", {{"path", mw}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, R"([{"address":"M5"},{"address":"D100","value":"1234"}])");
}

TEST_F(SymbolCommands, ExportThenImportGivesTheSameLists) {
  const nlohmann::json symbols = {{{"address", "D0"}, {"name", "시작"}, {"comment", "첫 \"줄\""}},
                                  {{"address", "T3"}, {"name", "t"}, {"comment", "a\nb"}}, {{"address", "C9"}, {"name", "c"}}};
  // The same list goes through both formats, with quotes, a line break and a missing comment in
  // it. The answers are compared as parsed JSON, so key order does not matter here.
  for (const char* name : {"round.csv", "round.xlsx"}) {
    const std::string path = dir + "/" + name;
    ASSERT_TRUE(call("export_symbols", {{"symbols", symbols}, {"path", path}}).first);
    const auto [ok, answer] = call("import_symbols", {{"path", path}});
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(answer, symbols) << name;
  }
  const nlohmann::json writes = {{{"address", "D1"}, {"value", "a,b"}}, {{"address", "M2"}}};
  const std::string path = dir + "/writes.xlsx";  // always CSV, whatever the name
  ASSERT_TRUE(call("export_memory_writes", {{"memoryWrites", writes}, {"path", path}}).first);
  // The missing value of M2 is written as an empty field, and the import below turns that back
  // into an entry without the key.
  EXPECT_EQ(read(path), "\xEF\xBB\xBF주소,쓸 값\r\nD1,\"a,b\"\r\nM2,\r\n");
  const auto [ok, answer] = call("import_memory_writes", {{"path", path}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, writes);
}

TEST_F(SymbolCommands, RejectWithTheirTexts) {
  const std::string missing = dir + "/no/such/folder";
  const std::string existing = dir + "/kept.csv";
  std::ofstream(existing) << "old";
  struct Case {
    const char* command;
    nlohmann::json arguments;
    std::string rejection;  // a prefix
  };
  // The first six cases fail on the file system or on opening the file, and their texts name the
  // path. The last four fail on the arguments, and their texts name the argument and the command.
  // Where a text ends in ": ", the rest of the reason is left unchecked.
  const std::vector<Case> cases = {
      {"export_symbols", {{"symbols", nlohmann::json::array()}, {"path", missing + "/a.csv"}},
       "export_symbols: CSV 쓰기 실패 (" + missing + "/a.csv): No such file or directory"},
      {"export_symbols", {{"symbols", nlohmann::json::array()}, {"path", missing + "/a.xlsx"}},
       "export_symbols: xlsx 쓰기 실패 (" + missing + "/a.xlsx): No such file or directory"},
      {"export_memory_writes", {{"memoryWrites", nlohmann::json::array()}, {"path", missing + "/m.csv"}},
       "export_memory_writes: CSV 쓰기 실패 (" + missing + "/m.csv): No such file or directory"},
      {"import_symbols", {{"path", missing + "/a.csv"}},
       "import_symbols: 파일 읽기 실패 (" + missing + "/a.csv): No such file or directory"},
      {"import_symbols", {{"path", missing + "/a.ods"}}, "import_symbols: 워크북 열기 실패 (" + missing + "/a.ods): "},
      {"import_memory_writes", {{"path", missing}}, "import_memory_writes: 파일 읽기 실패 (" + missing + "): "},
      {"export_symbols", {{"path", existing}}, "invalid args `symbols` for command `export_symbols`"},
      {"export_symbols", {{"symbols", {{{"name", "x"}}}}, {"path", existing}},
       "invalid args `symbols` for command `export_symbols`: missing field `address`"},
      {"export_memory_writes", {{"memoryWrites", nlohmann::json::array()}}, "invalid args `path` for command `export_memory_writes`"},
      {"import_symbols", {{"path", 5}}, "invalid args `path` for command `import_symbols`: invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    const auto [ok, answer] = call(c.command, c.arguments);
    EXPECT_FALSE(ok) << c.command << " " << c.arguments;
    // ASSERT, because get<std::string>() below throws when the answer is not a string.
    ASSERT_TRUE(answer.is_string()) << answer;
    EXPECT_TRUE(answer.get<std::string>().starts_with(c.rejection)) << answer.get<std::string>() << "\n  wanted " << c.rejection;
  }
  EXPECT_EQ(read(existing), "old");  // refused arguments write nothing
}

}  // namespace
}  // namespace velka::project_io
