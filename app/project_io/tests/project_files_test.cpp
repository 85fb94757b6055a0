// open_project, save_project and project_file_exists through the
// dispatcher, on real files in scratch folders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velka/project_io/project_files.hpp>
#include <velka/project_io/project_json.hpp>

#include "project_files_support.hpp"

namespace velka::project_io {
namespace {

using namespace testing;
using nlohmann::json;

// The project most tests save. Its `saved_with` of 0.1 differs from the 2.2.0 that a save writes,
// so the stamp can be seen, and its two cells stand at (0,0) and (0,1).
const json kProject = json::parse(R"({
  "project":{"name":"Lamp","format_version":2,"created":"2026-01-01T00:00:00Z","modified":"2026-01-02T00:00:00Z","saved_with":"0.1"},
  "board":{"target":"plc128"},
  "code":[{"name":"main","language":"ino","content":"void setup() {}\nvoid loop() { lamp(); }\n"}],
  "ladders":[{"name":"lamp","cells":[{"row":0,"col":0,"type":"ContactA","code":"P0"},{"row":0,"col":1,"type":"OutCoil","code":"P40"}]}]
})");

// The same project with two cells in one place.
json invalid_project() {
  // Works on a copy, so the shared constant stays valid for the other tests.
  json p = kProject;
  // Moves the second cell from (0,1) onto (0,0). The JSON is still well formed, so the arguments
  // decode and the fault comes up only in validation.
  p["ladders"][0]["cells"][1]["col"] = 0;
  return p;
}

const std::string kOldBytes = "old bytes\n";

// Gives each test its own scratch folder, an application whose settings and data lie in it, and a
// `projects` folder for the files. Member order matters: `rig` and `folder` are built from
// `scratch`, and since members are destroyed in reverse, the folder is removed only after the
// application is gone.
class ProjectFiles : public ::testing::Test {
 protected:
  // The folder is named after the running test, and `Scratch` adds the process id, so tests
  // running side by side do not share one. GoogleTest has a current test by the time it builds the
  // fixture.
  Scratch scratch{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  CommandRig rig{scratch.path};
  fs::path folder = scratch.path / "projects";

  void SetUp() override { fs::create_directories(folder); }

  // Replaces the whole settings file, so a later call overrides an earlier one.
  void set_language(const std::string& code) {
    spill(rig.config / "settings.toml", "[app]\nlanguage = \"" + code + "\"\n");
  }
  CommandRig::Answer open(const fs::path& path) { return rig.call("open_project", {{"path", path.string()}}); }
  CommandRig::Answer save(const fs::path& path, const json& project = kProject) {
    return rig.call("save_project", {{"path", path.string()}, {"project", project}});
  }
};

TEST_F(ProjectFiles, OpenRejectsWithTheTextInTheLanguageOfTheSettings) {
  const fs::path not_utf8 = folder / "latin1.vk2";
  // The byte E9 opens a three-byte UTF-8 sequence, but a quotation mark follows it, so the file is
  // not valid UTF-8.
  spill(not_utf8, "[project]\nname = \"caf\xe9\"\n");
  const fs::path too_new = folder / "new.vk2";
  // This file also lacks the dates and the board, yet the expected answer is about the version, so
  // a newer format is reported ahead of missing fields.
  spill(too_new, "[project]\nname = \"n\"\nformat_version = 3\n");
  const fs::path doubled = folder / "doubled.vk2";
  spill(doubled,
        "[project]\nname = \"n\"\nformat_version = 2\ncreated = \"c\"\nmodified = \"m\"\n[board]\ntarget = \"plc128\"\n"
        "[[ladders]]\nname = \"l\"\n[[ladders.cells]]\nrow = 0\ncol = 0\ntype = \"LineH\"\n"
        "[[ladders.cells]]\nrow = 0\ncol = 0\ntype = \"LineH\"\n");
  struct Case {
    fs::path file;
    std::string language;  // empty: no settings file
    std::string text;
  };
  // Without a settings file, or with a language that has no texts (`fr`), the answer is in Korean.
  // Only the application's own words are translated; the cause after the colon stays in English.
  const std::vector<Case> cases = {
      {not_utf8, "", "입출력 오류: stream did not contain valid UTF-8"},
      {not_utf8, "ko", "입출력 오류: stream did not contain valid UTF-8"},
      {not_utf8, "fr", "입출력 오류: stream did not contain valid UTF-8"},
      {not_utf8, "en", "I/O error: stream did not contain valid UTF-8"},
      {not_utf8, "ja", "入出力エラー: stream did not contain valid UTF-8"},
      {too_new, "en", "format_version 3 is newer than the supported version 2; update VELKA Studio"},
      {too_new, "", "이 파일의 format_version(3)이 지원 버전(2)보다 높습니다 — VELKA Studio 를 업데이트하세요"},
      {doubled, "en", "validation error: ladder `l` has duplicate cell at (row=0, col=0)"},
      {doubled, "", "모델 검증 오류: 래더 `l`의 좌표 (행=0, 열=0)에 셀이 중복됩니다 — 한 셀만 남기세요"},
      {folder / "missing.vk2", "en", "I/O error: No such file or directory"},
      {folder, "en", "I/O error: Is a directory"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, so that an empty language really means no settings file.
    // One application serves all cases, so it has to follow the file as it changes.
    fs::remove(rig.config / "settings.toml");
    if (!c.language.empty()) set_language(c.language);
    const auto answer = open(c.file);
    EXPECT_FALSE(answer.ok) << c.file;
    // A refused open answers with a bare JSON string, unlike a failed save, whose answer is an
    // object with a message and a kind.
    EXPECT_EQ(answer.json(), c.text) << c.file << " in " << c.language;
  }
  set_language("en");
  spill(too_new, "[project\n");
  const auto parse_error = open(too_new);
  EXPECT_FALSE(parse_error.ok);
  // Only the prefix is compared, since the rest of the text describes the syntax error itself.
  EXPECT_TRUE(parse_error.json().get<std::string>().starts_with("TOML parse error: ")) << parse_error.text;
}

TEST_F(ProjectFiles, OpenAnswersTheJsonFormAndRecordsThePathInTheSessionMarker) {
  const fs::path a = folder / "a.vk2";
  const fs::path b = folder / "b.vk2";
  ASSERT_TRUE(save(a).ok);
  ASSERT_TRUE(save(b).ok);

  // No marker: nothing is recorded, the open still succeeds.
  const auto first = open(a);
  ASSERT_TRUE(first.ok) << first.text;
  // Opening a project must not create the session folder when it is absent.
  EXPECT_FALSE(fs::exists(rig.data / "sessions"));
  // What comes back differs from what was saved in two places: the version stamp is new, and the
  // `memory` that was left out appears as an empty object.
  json expected = kProject;
  expected["project"]["saved_with"] = "2.2.0";
  expected["memory"] = json::object();
  EXPECT_EQ(first.json(), expected);

  // The marker is found by the id of the process running the application, which here is the test
  // itself.
  const fs::path marker = rig.data / "sessions" / ("session-" + std::to_string(::getpid()) + ".json");
  fs::create_directories(marker.parent_path());
  spill(marker, R"({"pid":1,"app_version":"2.2.0","started_at":"t","project_path":null,"last_panic":null})");
  const std::string odd = (folder / "." / "a.vk2").string();  // kept as sent
  ASSERT_TRUE(rig.call("open_project", {{"path", odd}}).ok);
  // Compares the whole text, so the other keys, their values and their order must survive the
  // update of the path.
  EXPECT_EQ(slurp(marker),
            R"({"pid":1,"app_version":"2.2.0","started_at":"t","project_path":")" + odd + R"(","last_panic":null})");
  ASSERT_TRUE(open(b).ok);
  EXPECT_EQ(json::parse(slurp(marker))["project_path"], b.string());

  // A failed open leaves the marker as it was.
  EXPECT_FALSE(open(folder / "missing.vk2").ok);
  EXPECT_EQ(json::parse(slurp(marker))["project_path"], b.string());
}

TEST_F(ProjectFiles, SaveStampsTheVersionAndReplacesTheFile) {
  const fs::path target = folder / "lamp.vk2";
  spill(target, kOldBytes);
  const auto answer = save(target);
  ASSERT_TRUE(answer.ok) << answer.text;
  // A successful save has nothing to report, so its answer is the JSON `null`.
  EXPECT_EQ(answer.text, "null");
  const std::string text = slurp(target);
  EXPECT_NE(text.find("saved_with = \"2.2.0\"\n"), std::string::npos) << text;
  // Only the version is stamped; the modification time is stored as the caller sent it.
  EXPECT_NE(text.find("modified = \"2026-01-02T00:00:00Z\"\n"), std::string::npos) << text;
  EXPECT_TRUE(temp_files(folder).empty());
}

TEST_F(ProjectFiles, SaveOfAPathWithoutFolderUsesTheCurrentFolder) {
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process. It is put back before the first assertion,
  // because a failing `ASSERT` leaves the test at once and later tests would then start in a
  // folder already removed.
  fs::current_path(folder);
  const auto answer = rig.call("save_project", {{"path", "bare.vk2"}, {"project", kProject}});
  fs::current_path(before);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(fs::is_regular_file(folder / "bare.vk2"));
  EXPECT_TRUE(temp_files(folder).empty());
}

TEST_F(ProjectFiles, AFailedSaveLeavesTheOldBytesAndNoTemporaryFile) {
  const fs::path target = folder / "lamp.vk2";
  struct Case {
    json arguments;
    json rejection;
  };
  // Two kinds of rejection are expected. A fault in the arguments gives a plain string, while a
  // fault in the save itself gives an object whose message starts with the path.
  const std::vector<Case> cases = {
      {{{"path", target.string()}, {"project", invalid_project()}},
       {{"message", "save_project(" + target.string() + "): validation error: ladder `lamp` has duplicate cell at (row=0, col=0)"},
        {"kind", "other"}}},
      // A malformed argument is refused before anything is read or written.
      {{{"path", target.string()}, {"project", {{"project", kProject["project"]}}}},
       "invalid args `project` for command `save_project`: missing field `board`"},
      {{{"path", target.string()}}, "invalid args `project` for command `save_project`: command save_project missing required key project"},
      {{{"path", 5}, {"project", kProject}}, "invalid args `path` for command `save_project`: invalid type: integer `5`, expected a string"},
      {{{"path", (folder / "no" / "such" / "folder.vk2").string()}, {"project", kProject}},
       {{"message", "save_project(" + (folder / "no" / "such" / "folder.vk2").string() + "): I/O error: No such file or directory"},
        {"kind", "other"}}},
  };
  for (const Case& c : cases) {
    // Writes the old bytes anew for each case, so a case that damaged the file cannot affect the
    // next one.
    spill(target, kOldBytes);
    const auto answer = rig.call("save_project", c.arguments);
    EXPECT_FALSE(answer.ok) << c.arguments;
    EXPECT_EQ(answer.json(), c.rejection);
    EXPECT_EQ(slurp(target), kOldBytes);
    EXPECT_TRUE(temp_files(folder).empty());
  }
}

TEST_F(ProjectFiles, SaveValidatesTheModulePinOverridesDerivedFromTheProjectList) {
  const fs::path target = folder / "modules.vk2";
  // The list inside `modules` is not what counts: an unknown pin there is
  // no fault, since the derived list (from the project-level one) is empty.
  json p = kProject;
  p["board"]["target"] = "dolmir2560s";
  p["modules"] = json::parse(R"({"x":1,"pin_overrides":[{"pin":"X9.9"}]})");
  const auto saved = save(target, p);
  EXPECT_TRUE(saved.ok) << saved.text;

  // A fault of the project-level list is found through the derived one.
  p["modules"] = json::parse(R"({"x":1})");
  // The two entries name the same pin and differ only in `usepin`, which is enough to make them
  // duplicates.
  p["pin_overrides"] = json::parse(R"([{"pin":"X1.1","usepin":true},{"pin":"X1.1","usepin":false}])");
  // The save above has already put a project here, so the old bytes are restored before the
  // refusal is tested.
  spill(target, kOldBytes);
  const auto refused = save(target, p);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.json()["kind"], "other");
  EXPECT_TRUE(refused.json()["message"].get<std::string>().starts_with(
      "save_project(" + target.string() + "): validation error: duplicate module pin override for "))
      << refused.text;
  EXPECT_EQ(slurp(target), kOldBytes);
}

TEST_F(ProjectFiles, SaveKeepsThePermissionBitsAndSymbolicLinks) {
  const fs::path target = folder / "lamp.vk2";
  spill(target, kOldBytes);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(save(target).ok);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits, so a plain 0640 is what remains to
  // compare.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A link (relative, from another folder) keeps pointing at the file it
  // pointed at, which holds the new project.
  const fs::path other = scratch.path / "links";
  fs::create_directories(other);
  const fs::path link = other / "lamp-link.vk2";
  // A relative link is resolved from the folder it lies in: `links/../projects/lamp.vk2` is the
  // target. A save that resolved it from the current folder would miss the file.
  fs::create_symlink("../projects/lamp.vk2", link);
  spill(target, kOldBytes);
  ASSERT_TRUE(save(link).ok);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../projects/lamp.vk2");
  EXPECT_NE(slurp(target).find("name = \"Lamp\""), std::string::npos);
  // Both folders are checked, since a temporary file could be left beside the link or beside the
  // file it points at.
  EXPECT_TRUE(temp_files(folder).empty());
  EXPECT_TRUE(temp_files(other).empty());
}

TEST_F(ProjectFiles, ASaveRemovesTemporaryFilesThatNoSaveHolds) {
  const fs::path target = folder / "lamp.vk2";
  // The name has six letters or digits after `.tmp` and is removed. The other two have seven and
  // five, and both must stay.
  spill(folder / ".tmpAbC123", "left by a killed save");
  spill(folder / ".tmpnotours", "another name form");
  spill(folder / ".tmp12345", "too short");
  ASSERT_TRUE(save(target).ok);
  std::vector<std::string> left = temp_files(folder);
  // A directory listing comes in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tmp12345", ".tmpnotours"}));
}

TEST_F(ProjectFiles, FileExistsAnswersTrueWhenTheFileSystemCannotTell) {
  spill(folder / "file", "x");
  struct Case {
    fs::path path;
    bool exists;
  };
  // A missing parent is a clear no, so `nothing/deeper` is false. Only a path that runs through a
  // plain file is answered with true without being there.
  for (const Case& c : {Case{folder, true}, Case{folder / "file", true}, Case{folder / "nothing", false},
                        Case{folder / "nothing" / "deeper", false},
                        // A file in place of a folder: the question fails.
                        Case{folder / "file" / "x", true}}) {
    const auto answer = rig.call("project_file_exists", {{"path", c.path.string()}});
    // The command succeeds in every case, also when the file system cannot tell; the doubt shows
    // only in the value.
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json(), c.exists) << c.path;
  }
}

}  // namespace
}  // namespace velka::project_io
