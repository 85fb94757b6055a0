// The settings commands that change settings.toml: each file they write is
// read back by Python's tomllib, the changed table as expected, every other
// table as it was and the names in sorted order; a refused change leaves
// the bytes alone.
#include <vector>

#include <velka/settings/design_settings.hpp>
#include <velka/settings/settings_file.hpp>

#include "settings_fixture.hpp"

namespace velka::settings {
namespace {

using testing::bytes_of;
using testing::tomllib_json;
using testing::write_bytes;

// One row of the change table, run on its own against a freshly removed folder. An empty `before`
// is not the same as none: the first writes a file of zero bytes, the second leaves the command to
// create folder and file.
struct ChangeCase {
  std::string what;
  std::optional<std::string> before;  // nothing: no configuration folder at all
  std::string command;
  std::string arguments;
  std::string after;   // tomllib's reading of the file, keys in file order
  std::string answer;  // the reply; for the settings view only the members
                       // named here are compared
};

// Foreign tables the studio does not know, kept through every change.
const std::string kForeign =
    "# the user's note\n"
    "[window]\nwidth = 800\ntitle = \"a \\\"b\\\"\"\nmaximised = false\n"
    "[[recent]]\npath = \"/p/one.vk2\"\n[[recent]]\npath = \"/p/two.vk2\"\n";
// What tomllib makes of kForeign, without outer braces or a trailing comma so that rows can splice
// it into a larger object. The names are sorted, so "recent" precedes "window" although kForeign
// writes them the other way round, and the note is gone because a comment has no value to read.
const std::string kForeignJson =
    R"("recent":[{"path":"/p/one.vk2"},{"path":"/p/two.vk2"}],"window":{"maximised":false,"title":"a \"b\"","width":800})";

// The rows are built on the first call and live until the program ends, so the returned reference
// stays valid. The strings above the table are only building blocks; their text is copied into the
// rows.
const std::vector<ChangeCase>& change_cases() {
  const std::string foreign_library = kForeign + "[library]\nuser_root = \"/r\"\n";
  const std::string foreign_app = kForeign + "[app]\nlanguage = \"ko\"\ntheme = \"dark\"\n";
  // Ends with a comma because another member follows it wherever it is used; "app" sorts before
  // "ladder_design", "library", "recent" and "window".
  const std::string app_ko = R"("app":{"language":"ko","theme":"dark"},)";
  static const std::vector<ChangeCase> cases = {
      {"language beside a library table", foreign_library, "set_app_language", R"({"language":"en"})",
       R"({"app":{"language":"en"},"library":{"user_root":"/r"},)" + kForeignJson + "}",
       R"({"language":"en","user_root":"/r","library_dir":"/r/libraries"})"},
      {"other keys of app are dropped", foreign_app, "set_app_language", R"({"language":"ja"})",
       R"({"app":{"language":"ja"},)" + kForeignJson + "}", R"({"language":"ja"})"},
      {"library root named libraries", foreign_app, "set_library_root", R"({"root":"/x/Libraries/"})",
       "{" + app_ko + R"("library":{"user_root":"/x"},)" + kForeignJson + "}",
       R"({"user_root":"/x","library_dir":"/x/libraries","language":"ko"})"},
      {"library root removed", foreign_library, "set_library_root", R"({"root":null})", "{" + kForeignJson + "}",
       R"({"user_root":null})"},
      {"library root absent on a file without it", kForeign, "set_library_root", "{}", "{" + kForeignJson + "}",
       R"({"user_root":null})"},
      {"notice seen, auto_send never set", kForeign, "mark_diagnostics_notice_seen", "{}",
       R"({"diagnostics":{"notice_seen":true},)" + kForeignJson + "}",
       R"({"diagnostics_auto_send":true,"diagnostics_notice_seen":true})"},
      {"auto_send after the notice", "[diagnostics]\nnotice_seen = true\nold = 1\n", "set_diagnostics_auto_send",
       R"({"enabled":false})", R"({"diagnostics":{"auto_send":false,"notice_seen":true}})",
       R"({"diagnostics_auto_send":false,"diagnostics_notice_seen":true})"},
      {"notice keeps a stored auto_send", "diagnostics = { auto_send = false }\n", "mark_diagnostics_notice_seen",
       "{}", R"({"diagnostics":{"auto_send":false,"notice_seen":true}})",
       R"({"diagnostics_auto_send":false,"diagnostics_notice_seen":true})"},
      {"first change creates the folder", std::nullopt, "set_app_language", R"({"language":"ko"})",
       R"({"app":{"language":"ko"}})", R"({"language":"ko"})"},
      {"design replaces its table", foreign_app + "[ladder_design]\ncell_width = 120\nold = true\n",
       "save_design_settings",
       R"({"settings":{"cell_width":180,"cell_height":70,"cell_cols":16,"text_size":14,"line_width":2.3,
           "unknown":1,"colors":{"light":{},"dark":{"monitor":"#cca700","grid":"#2A2A2A","shade":"x"}}}})",
       "{" + app_ko +
           R"("ladder_design":{"cell_cols":16,"cell_height":70,"cell_width":180,"line_width":2.3,"text_size":14,)"
           R"("colors":{"dark":{"grid":"#2A2A2A","monitor":"#cca700"},"light":{}}},)" +
           kForeignJson + "}",
       "null"},
      {"empty design removes the table", kForeign + "[ladder_design]\ncell_width = 120\n", "save_design_settings",
       R"({"settings":{"line_width":null,"colors":null}})", "{" + kForeignJson + "}", "null"},
      {"empty design on a file without the table", kForeign, "save_design_settings", R"({"settings":{}})",
       "{" + kForeignJson + "}", "null"},
      {"design with an empty dark set", std::nullopt, "save_design_settings", R"({"settings":{"colors":{"dark":{}}}})",
       R"({"ladder_design":{"colors":{"dark":{}}}})", "null"},
      {"design with colors and no set", "", "save_design_settings", R"({"settings":{"colors":{}}})",
       R"({"ladder_design":{"colors":{}}})", "null"},
  };
  return cases;
}

// Adds nothing to the fixture; it gives these tests their suite name. They rely on settings_file()
// lying directly inside `config`, which is why removing `config` also clears the file.
class Writer : public testing::SettingsFolders {};

TEST_F(Writer, ChangesOneTableAndKeepsTheOthers) {
  for (const ChangeCase& c : change_cases()) {
    SCOPED_TRACE(c.what);
    // Without this a row would start from the file the previous row wrote, and the row that
    // expects the command to create the folder would find one already there.
    std::filesystem::remove_all(config);
    if (c.before) write_bytes(settings_file(), *c.before);

    const auto [ok, answer] = call(c.command, nlohmann::json::parse(c.arguments));
    // A failed ASSERT ends the whole test, so the rows after it do not run; the trace above names
    // the row that stopped it.
    ASSERT_TRUE(ok) << answer;
    const auto expected_answer = nlohmann::json::parse(c.answer);
    // An object is compared member by member, so the view may hold more than the row names. Other
    // answers, here the "null" of save_design_settings, must match as text.
    if (expected_answer.is_object()) {
      const auto got = nlohmann::json::parse(answer);
      // at() throws when the view lacks the key, which fails the test; operator[] on a const value
      // must not be used with a missing key.
      for (const auto& [key, value] : expected_answer.items()) EXPECT_EQ(got.at(key), value) << key;
    } else {
      EXPECT_EQ(answer, c.answer);
    }

    const auto after = tomllib_json(settings_file());
    ASSERT_TRUE(after) << "tomllib refused:\n" << bytes_of(settings_file()).value_or("(no file)");
    // Compared as text, so the order of keys counts as well as their values. In the design row
    // "colors" comes after "text_size" despite the alphabet: it is a table of its own, and in TOML
    // a plain key written after its header would belong to it. The same row shows "old", "unknown"
    // and "shade" dropped.
    EXPECT_EQ(*after, c.after);
    // The dereference depends on the ASSERT above having shown that the file can be read. Changes
    // rewrite the file from its parsed values, so the note is expected to be lost; rows whose
    // `before` has no note pass this check trivially.
    EXPECT_EQ(bytes_of(settings_file())->find("# the user's note"), std::string::npos) << "a comment survived";
    // Only the settings file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config), std::filesystem::directory_iterator()), 1);
  }
}

// The folder is not cleared between rows, so from the second row on each call also has to replace
// the root stored by the one before.
TEST_F(Writer, LibraryRootToStore) {
  struct Case {
    const char* chosen;
    const char* stored;
  };
  // A last component "libraries" is cut off in any of the letter cases listed, along with slashes
  // after it: "/home/u/ard/LIBRARIES//" becomes "/home/u/ard". Otherwise the text is stored
  // untouched, so "/home/u/ard/" keeps its slash. "/libraries" leaves "/", while a bare
  // "libraries" has no parent to leave and stays. An empty text is stored as an empty root, unlike
  // null, which removes the key.
  const Case cases[] = {
      {"/home/u/ard/libraries", "/home/u/ard"}, {"/home/u/ard/Libraries/", "/home/u/ard"},
      {"/home/u/ard/LIBRARIES//", "/home/u/ard"}, {"/home/u/ard", "/home/u/ard"},
      {"/home/u/ard/", "/home/u/ard/"},         {"/home/u/libraries2", "/home/u/libraries2"},
      {"/libraries", "/"},                      {"/libraries/", "/"},
      {"libraries", "libraries"},               {"x/libraries", "x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto [ok, answer] = call("set_library_root", {{"root", c.chosen}});
    ASSERT_TRUE(ok) << c.chosen << " -> " << answer;
    const auto view = nlohmann::json::parse(answer);
    EXPECT_EQ(view["user_root"], c.stored) << c.chosen;
    // Joining paths adds a separator only where one is needed: "/home/u/ard/" gives
    // "/home/u/ard/libraries", "/" gives "/libraries", and the empty root gives the relative
    // "libraries".
    EXPECT_EQ(view["library_dir"], (std::filesystem::path(c.stored) / "libraries").string()) << c.chosen;
    // The whole file is compared, so a second [library] table or a remnant of the previous row
    // would show.
    EXPECT_EQ(bytes_of(settings_file()),
              std::optional<std::string>("[library]\nuser_root = " + support::toml::format_string(c.stored) + "\n"));
  }
}

TEST_F(Writer, RefusedChangesLeaveTheBytes) {
  // The first three lines are valid and the doubled sign stands on the fourth, which is the line
  // the rejection must name.
  const std::string broken = "[app]\nlanguage = \"en\"\n[ladder_design]\ncell_width = = 3\n";
  const std::string good = kForeign + "[app]\nlanguage = \"en\"\n";
  // The bytes in the comment are not valid UTF-8, which TOML requires of the whole file, so it is
  // refused although its keys and values are plain ASCII.
  const std::string legacy = "[app]\nlanguage = \"en\"\n# \xC7\xD1\xB1\xDB\n";
  const std::string path = settings_file().string();
  struct Case {
    // Points at one of the strings above, which outlive the table. With `good` the refusal can
    // only come from the arguments.
    const std::string* file;
    const char* command;
    const char* arguments;
    std::string rejection;  // the start of the text
  };
  // A broken file is refused even when the change would only remove something, as with a null root
  // or empty settings. In the design rows "#2a2a2a" passes and "#cca70G" fails on its last digit;
  // with a bad colour in both sets, the dark one is reported. The u32 rows step just outside the
  // range: -1 lies below 0, and 4294967296 is one above the largest value, 4294967295.
  const std::vector<Case> cases = {
      {&broken, "set_app_language", R"({"language":"ja"})", "parse " + path + ": TOML parse error at line 4"},
      {&broken, "set_library_root", R"({"root":"/x"})", "parse " + path + ": TOML parse error at line 4"},
      {&broken, "set_library_root", R"({"root":null})", "parse " + path + ": TOML parse error"},
      {&broken, "set_diagnostics_auto_send", R"({"enabled":true})", "parse " + path + ": TOML parse error"},
      {&broken, "mark_diagnostics_notice_seen", "{}", "parse " + path + ": TOML parse error"},
      {&broken, "save_design_settings", R"({"settings":{"cell_width":120}})", "parse " + path + ": TOML parse error"},
      {&legacy, "set_app_language", R"({"language":"ja"})", "parse " + path + ": "},
      {&legacy, "save_design_settings", R"({"settings":{}})", "parse " + path + ": "},
      {&good, "set_app_language", R"({"language":"EN"})", "지원하지 않는 언어: EN"},
      {&good, "set_app_language", R"({"language":" en"})", "지원하지 않는 언어:  en"},
      {&good, "save_design_settings", R"({"settings":{"colors":{"dark":{"grid":"#2a2a2a","monitor":"#cca70G"}}}})",
       "ladder_design.colors.dark.monitor: invalid hex \"#cca70G\" (expected #RRGGBB)"},
      {&good, "save_design_settings",
       R"({"settings":{"colors":{"light":{"text":"red"},"dark":{"symbol":"#12345\"\\"}}}})",
       R"(ladder_design.colors.dark.symbol: invalid hex "#12345\"\\" (expected #RRGGBB))"},
      {&good, "set_diagnostics_auto_send", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_diagnostics_auto_send`: invalid type: string \"true\", expected a "
       "boolean"},
      {&good, "set_diagnostics_auto_send", "{}",
       "invalid args `enabled` for command `set_diagnostics_auto_send`: command set_diagnostics_auto_send missing "
       "required key enabled"},
      {&good, "set_app_language", R"({"language":5})", "invalid args `language` for command `set_app_language`"},
      {&good, "set_library_root", R"({"root":["/x"]})", "invalid args `root` for command `set_library_root`"},
      {&good, "save_design_settings", "{}",
       "invalid args `settings` for command `save_design_settings`: command save_design_settings missing required "
       "key settings"},
      {&good, "save_design_settings", R"({"settings":{"cell_width":-1}})",
       "invalid args `settings` for command `save_design_settings`: invalid value: integer `-1`, expected u32"},
      {&good, "save_design_settings", R"({"settings":{"cell_cols":12.5}})",
       "invalid args `settings` for command `save_design_settings`: invalid type: floating point `12.5`, expected u32"},
      {&good, "save_design_settings", R"({"settings":{"text_size":4294967296}})",
       "invalid args `settings` for command `save_design_settings`: invalid value: integer `4294967296`, expected u32"},
      {&good, "save_design_settings", R"({"settings":{"line_width":"2"}})",
       "invalid args `settings` for command `save_design_settings`: invalid type: string \"2\", expected f32"},
      {&good, "save_design_settings", R"({"settings":{"colors":{"dark":{"grid":1}}}})",
       "invalid args `settings` for command `save_design_settings`: invalid type: integer `1`, expected a string"},
      {&good, "save_design_settings", R"({"settings":"big"})",
       "invalid args `settings` for command `save_design_settings`: invalid type: string \"big\", expected struct "
       "LadderDesignConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
    std::filesystem::remove_all(config);
    write_bytes(settings_file(), *c.file);
    const auto [ok, answer] = call(c.command, nlohmann::json::parse(c.arguments));
    EXPECT_FALSE(ok);
    const auto text = nlohmann::json::parse(answer);
    // A rejection is itself JSON, here a string. get<std::string>() throws on any other type, so
    // the type is settled first.
    ASSERT_TRUE(text.is_string()) << answer;
    EXPECT_TRUE(text.get<std::string>().starts_with(c.rejection)) << text.get<std::string>();
    // Comparing bytes rather than values also catches a rewrite that keeps the meaning, since that
    // would lose the note in `good`.
    EXPECT_EQ(bytes_of(settings_file()), std::optional<std::string>(*c.file));
    // A refused change must not leave a second file beside the settings either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config), std::filesystem::directory_iterator()), 1);
  }
  // The readers still answer with defaults while the file is broken.
  write_bytes(settings_file(), broken);
  const auto [ok, view] = call("get_app_settings");
  EXPECT_TRUE(ok);
  // The broken file says "en" on a line before the error, so "ko" shows that the readers take
  // nothing from a file that fails to parse.
  EXPECT_EQ(nlohmann::json::parse(view)["language"], "ko");
}

TEST_F(Writer, FolderTroubleIsReportedByStep) {
  // A file where the configuration folder belongs.
  write_bytes(root / "blocked", "x");
  // A folder cannot be created beneath a regular file, so creating the configuration folder is the
  // step that fails.
  config = root / "blocked" / "config";
  const auto [ok, answer] = call("set_app_language", {{"language", "en"}});
  EXPECT_FALSE(ok);
  // Only the start is compared; what follows the colon is the cause of the failure.
  EXPECT_TRUE(nlohmann::json::parse(answer).get<std::string>().starts_with("create config dir " + config.string() + ": "))
      << answer;
  // The settings are valid, so the arguments cannot be what is refused.
  const auto [design_ok, design_answer] = call("save_design_settings", {{"settings", {{"cell_width", 100}}}});
  EXPECT_FALSE(design_ok);
  EXPECT_TRUE(nlohmann::json::parse(design_answer).get<std::string>().starts_with("create config dir "))
      << design_answer;
  // settings.toml that is a folder: the write cannot replace it.
  config = root / "config";
  // Creates the configuration folder and, inside it, a folder named like the settings file.
  // `config` has to be moved off the blocked path first, or this call would throw.
  std::filesystem::create_directories(settings_file());
  const auto [dir_ok, dir_answer] = call("save_design_settings", {{"settings", {{"cell_width", 100}}}});
  EXPECT_FALSE(dir_ok);
  // The text starts with "parse", so the trouble is reported by the step that reads the present
  // settings.
  EXPECT_TRUE(nlohmann::json::parse(dir_answer).get<std::string>().starts_with("parse " + settings_file().string()))
      << dir_answer;
}

}  // namespace
}  // namespace velka::settings
