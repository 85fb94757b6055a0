// The readers of settings.toml against broken and odd files: what each one
// answers, what it logs, and that none of them touches the file.
#include <vector>

#include <velka/settings/app_settings.hpp>
#include <velka/settings/design_settings.hpp>
#include <velka/settings/settings_file.hpp>

#include "settings_fixture.hpp"

namespace velka::settings {
namespace {

using testing::bytes_of;
using testing::LogTail;
using testing::write_bytes;

// A null pointer, told apart from a text by address. The empty text "" is therefore a case of its
// own: a file that exists and holds no bytes.
constexpr const char* kNoFile = nullptr;

// One row of the table: a file's text and what each reader must answer for it. Rows are filled by
// position, so a new field has to be added in the same place in every row. An empty optional means
// the reader itself found no value; the defaults that the command puts in its place are worked out
// in the test.
struct ReaderCase {
  const char* what;
  const char* text;  // kNoFile: no settings file
  std::optional<std::string> language;
  std::optional<bool> auto_send;
  std::optional<bool> notice_seen;
  std::optional<std::string> user_root;
  // Compared as text, so key order and number form count: `line_width = 3` must come back as 3.0,
  // and a file that starts with text_size still answers with cell_width first.
  const char* design;                 // get_design_settings' answer
  std::vector<std::string> warnings;  // pieces of the logged lines, in order
};

const std::string kAppWarning = "settings.toml parse failed (";
// These tails close a warning and name the reader that gave up, so a row can tell which of the
// four readers logged even where the parse error before it is the same.
const std::string kAppDefaults = "); using app defaults";
const std::string kDiagnosticsDefaults = "); using diagnostics defaults";
const std::string kLibraryDefaults = "); using library defaults";
const std::string kDesignDefaults = "); using ladder design defaults";

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. By the time a test body runs, the namespace-level strings copied into the rows have been
// constructed.
const std::vector<ReaderCase>& reader_cases() {
  // Some rows sit right on a limit: 4294967296 is 2^32, one more than an unsigned 32-bit integer
  // holds, and "#12345" is one digit short of #RRGGBB. In the CP949 row, byte C7 opens a two-byte
  // UTF-8 sequence, but D1 is no continuation byte, so the text fails as UTF-8 although the bad
  // bytes are only in a comment.
  static const std::vector<ReaderCase> cases = {
      {"no file", kNoFile, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "{}", {}},
      {"empty file", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "{}", {}},
      {"language in capitals", "[app]\nlanguage = \"EN\"\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "{}", {}},
      {"language with a space", "[app]\nlanguage = \" en\"\n", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, "{}", {}},
      {"every table", "[app]\nlanguage = \"ja\"\n[diagnostics]\nauto_send = false\nnotice_seen = true\n"
                      "[library]\nuser_root = \"/home/u/arduino\"\n",
       "ja", false, true, "/home/u/arduino", "{}", {}},
      {"only notice_seen", "[diagnostics]\nnotice_seen = true\n", std::nullopt, std::nullopt, true, std::nullopt,
       "{}", {}},
      {"unknown tables and keys", "[app]\nlanguage = \"en\"\ntheme = 3\n[window]\nwidth = 800\n"
                                  "[library]\nuser_root = \"\"\nextra = [1, 2]\n",
       "en", std::nullopt, std::nullopt, "", "{}", {}},
      {"inline tables", "app = { language = \"ja\" }\ndiagnostics = { auto_send = false }\n"
                        "ladder_design = { cell_width = 140, colors = { dark = { grid = \"#112233\" } } }\n",
       "ja", false, std::nullopt, std::nullopt, R"({"cell_width":140,"colors":{"dark":{"grid":"#112233"}}})", {}},
      {"dotted keys", "app.language = \"en\"\nlibrary.user_root = \"/opt/a\"\n", "en", std::nullopt, std::nullopt,
       "/opt/a", "{}", {}},
      // A wrong type in one application table spoils all three; the design
      // reader does not look there.
      {"auto_send as a string", "[app]\nlanguage = \"en\"\n[diagnostics]\nauto_send = \"yes\"\n"
                                "[ladder_design]\ncell_width = 120\n",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, R"({"cell_width":120})",
       {kAppDefaults, kDiagnosticsDefaults, kLibraryDefaults}},
      {"language as a number", "[app]\nlanguage = 1\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "{}", {"invalid type: integer `1`, expected a string for key `app.language`" + kAppDefaults}},
      {"a string where table app belongs", "app = \"ko\"\n[diagnostics]\nnotice_seen = true\n", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, "{}", {kAppDefaults, kDiagnosticsDefaults, kLibraryDefaults}},
      // A syntax error anywhere spoils every reader.
      {"syntax error inside ladder_design", "[app]\nlanguage = \"en\"\n[ladder_design]\ncell_width = = 3\n",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, "{}",
       {"TOML parse error at line 4", kAppDefaults, kDiagnosticsDefaults, kLibraryDefaults, kDesignDefaults}},
      {"duplicate table", "[app]\nlanguage = \"en\"\n[app]\nlanguage = \"ja\"\n", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, "{}", {kAppDefaults, kDiagnosticsDefaults, kLibraryDefaults, kDesignDefaults}},
      // A legacy code page is not UTF-8: treated as missing, silently.
      {"CP949 text", "[app]\nlanguage = \"en\"\n# \xC7\xD1\xB1\xDB\n", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, "{}", {}},
      // The design: wrong types and bad colours spoil only the design.
      {"negative cell_width", "[app]\nlanguage = \"en\"\n[ladder_design]\ncell_width = -5\ncell_cols = 8\n", "en",
       std::nullopt, std::nullopt, std::nullopt, "{}", {kDesignDefaults}},
      {"fractional cell_height", "[ladder_design]\ncell_height = 60.5\n", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, "{}", {kDesignDefaults}},
      {"too large text_size", "[ladder_design]\ntext_size = 4294967296\n", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, "{}", {kDesignDefaults}},
      {"colour of five digits", "[ladder_design]\ncell_width = 120\n[ladder_design.colors.dark]\ngrid = \"#12345\"\n",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, "{}",
       {"settings.toml ladder_design invalid (ladder_design.colors.dark.grid: invalid hex \"#12345\" "
        "(expected #RRGGBB)); using defaults"}},
      {"a whole design", "[ladder_design]\ntext_size = 14\nline_width = 2.5\ncell_cols = 16\ncell_width = 180\n"
                         "cell_height = 70\nfuture = true\n"
                         "[ladder_design.colors.light]\nmonitor = \"#BF8803\"\ngrid = \"#e7e7e7\"\n"
                         "[ladder_design.colors.dark]\ntext = \"#d4d4d4\"\n",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       R"({"cell_width":180,"cell_height":70,"cell_cols":16,"text_size":14,"line_width":2.5,)"
       R"("colors":{"dark":{"text":"#d4d4d4"},"light":{"grid":"#e7e7e7","monitor":"#BF8803"}}})",
       {}},
      {"line width as an integer", "[ladder_design]\nline_width = 3\n", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, R"({"line_width":3.0})", {}},
  };
  return cases;
}

// The fixture makes fresh folders for each test, named after it, but the rows inside one test
// share them; that is why each loop clears the configuration folder itself.
class Readers : public testing::SettingsFolders {};

TEST_F(Readers, AnswerEachFileAndLeaveItAsItWas) {
  for (const ReaderCase& c : reader_cases()) {
    SCOPED_TRACE(c.what);
    // The whole folder goes, not just the file, so that the row without a file can also show that
    // reading does not create the folder. write_bytes makes it again for the other rows.
    std::filesystem::remove_all(config);
    if (c.text != kNoFile) write_bytes(settings_file(), c.text);

    // Made anew for each row before the first reader runs: its mark is the log's present size,
    // which leaves out what the previous row's readers and commands logged.
    LogTail log;
    // The order of the four loads from here on (language, diagnostics, library, design) is the
    // order in which a row must list its warnings.
    EXPECT_EQ(load_app_language(config), c.language);
    const DiagnosticsSection diagnostics = load_diagnostics_settings(config);
    EXPECT_EQ(diagnostics.auto_send, c.auto_send);
    EXPECT_EQ(diagnostics.notice_seen, c.notice_seen);
    const auto root = read_library_user_root(config);
    // An empty string and a missing key are different answers: `user_root = ""` must give "", not
    // nothing.
    EXPECT_EQ(root ? std::optional<std::string>(root->string()) : std::nullopt, c.user_root);
    EXPECT_EQ(ladder_design_to_json(load_design_settings(config)).dump(), c.design);

    // Every warning in order, at warning level, and nothing else.
    const std::string logged = log.since();
    std::size_t at = 0;
    for (const std::string& piece : c.warnings) {
      const auto found = logged.find(piece, at);
      // A missing piece ends the whole test, since the search could not go on from npos; the rows
      // after it are then not run.
      ASSERT_NE(found, std::string::npos) << "missing \"" << piece << "\" in:\n" << logged;
      // The next search starts behind this match, so one stretch of log cannot satisfy two pieces,
      // and pieces in the wrong order fail.
      at = found + piece.size();
    }
    // With no pieces the loop above checks nothing, so silence needs its own check.
    if (c.warnings.empty()) {
      EXPECT_EQ(logged, "");
    }
    EXPECT_EQ(logged.find(" ERROR "), std::string::npos) << logged;

    // The commands answer the same through the dispatcher.
    nlohmann::ordered_json expected = nlohmann::ordered_json::object();
    // The comparison is on dumped text and ordered_json keeps insertion order, so these
    // assignments must follow the order of keys in the command's answer.
    expected["user_root"] = c.user_root ? nlohmann::ordered_json(*c.user_root) : nlohmann::ordered_json(nullptr);
    // Only a missing root falls back to the data folder. "/opt/a" gives "/opt/a/libraries", while
    // an empty root gives the relative path "libraries".
    expected["library_dir"] = ((c.user_root ? std::filesystem::path(*c.user_root) : data / "arduino-user") /
                               "libraries").string();
    // Here the defaults come in: where the loaders answer nothing, the command answers "ko", true
    // and false.
    expected["language"] = c.language.value_or("ko");
    expected["diagnostics_auto_send"] = c.auto_send.value_or(true);
    expected["diagnostics_notice_seen"] = c.notice_seen.value_or(false);
    // The command must resolve even for a broken file; a parse error shows up as defaults, not as
    // a refusal.
    EXPECT_EQ(call("get_app_settings"), std::make_pair(true, expected.dump()));
    EXPECT_EQ(call("get_design_settings"), std::make_pair(true, std::string(c.design)));

    // Readers never write.
    if (c.text == kNoFile) {
      EXPECT_FALSE(std::filesystem::exists(config));
    } else {
      EXPECT_EQ(bytes_of(settings_file()), std::optional<std::string>(c.text));
      // Exactly one entry means that reading left no other file beside settings.toml.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config), std::filesystem::directory_iterator()),
                1);
    }
  }
}

// The tool download's table is read on its own: its faults touch no other
// table, and the others' faults only what a broken file spoils.
TEST_F(Readers, ToolDownloadTableKeepsItsOwnFaults) {
  // 64 characters, the length of a SHA-256 digest written in hex.
  const std::string digest(64, 'c');
  struct Case {
    const char* what;
    const char* text;  // kNoFile: no settings file
    std::optional<std::string> url;
    std::optional<std::string> sha256;
    std::optional<std::string> language;  // the app table beside it
    std::string warning;                  // a piece of the one logged line; empty: none
  };
  // Both texts are named variables because a row keeps only the pointer from c_str(); built inside
  // the row, the string would be gone before the loop reads it.
  const std::string both = "[tool_download]\nurl = \"http://127.0.0.1:8/a.tar.gz\"\nsha256 = \"" + digest + "\"\n";
  const std::string number_url = "[app]\nlanguage = \"en\"\n[tool_download]\nurl = 5\nsha256 = \"" + digest + "\"\n";
  // The faults differ in reach: a url of the wrong type loses only the url and keeps the digest,
  // whereas a string in place of the table, or a syntax error, loses both. In the first two of
  // these the language beside it is still read.
  const std::vector<Case> cases = {
      {"no file", kNoFile, std::nullopt, std::nullopt, std::nullopt, ""},
      {"no table", "[app]\nlanguage = \"ja\"\n", std::nullopt, std::nullopt, "ja", ""},
      {"both keys", both.c_str(), "http://127.0.0.1:8/a.tar.gz", digest, std::nullopt, ""},
      {"a url of the wrong type", number_url.c_str(), std::nullopt, digest, "en",
       "invalid type: integer `5`, expected a string for key `tool_download.url`; using the default"},
      {"a string where the table belongs", "tool_download = \"x\"\n[app]\nlanguage = \"en\"\n", std::nullopt,
       std::nullopt, "en", "tool_download is string \"x\", not a table; using tool download defaults"},
      {"a syntax error", "[tool_download]\nsha256 = = 1\n", std::nullopt, std::nullopt, std::nullopt,
       "); using tool download defaults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(config);
    if (c.text != kNoFile) write_bytes(settings_file(), c.text);
    LogTail log;
    const ToolDownloadSection section = load_tool_download_settings(config);
    EXPECT_EQ(section.url, c.url);
    EXPECT_EQ(section.sha256, c.sha256);
    const std::string logged = log.since();
    if (c.warning.empty()) {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    }
    // The null check has to come first, as a string_view cannot be made from a null pointer. The
    // syntax-error row is recognised by its text `= = 1`. The language is read after the log text
    // was taken, so whatever that reader logs does not count against this row.
    if (c.text != kNoFile && std::string_view(c.text).find("= = 1") == std::string_view::npos) {
      EXPECT_EQ(load_app_language(config), c.language);
    }
  }
}

}  // namespace
}  // namespace velka::settings
