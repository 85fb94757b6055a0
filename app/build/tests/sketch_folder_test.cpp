// The sketch folder: its name, its key, and what an earlier build leaves in
// it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <velka/build/sketch_folder.hpp>

namespace velka::build {
namespace {

namespace fs = std::filesystem;

// The text stays empty because the name tests vary only a tab's name and language.
velkac::Code tab(const char* name, velkac::CodeLanguage language) { return {name, language, ""}; }

TEST(SketchName, TakesTheFirstInoTabThenTheFirstInoFile) {
  using L = velkac::CodeLanguage;
  // One pick: the tabs and generated files handed in, and the name expected back.
  struct Case {
    std::vector<velkac::Code> tabs;
    SketchFiles files;
    const char* name;
  };
  // A tab wins only if its .ino file exists: with tabs B and A but files A.ino and C.ino, B has no
  // file, so the first .ino file gives "A". Without any .ino file the name falls back to "sketch",
  // while a file called just ".ino" gives an empty name.
  const std::vector<Case> cases = {
      {{tab("Main", L::Ino)}, {{"Main.ino", ""}, {"a.h", ""}}, "Main"},
      // Only the first ino tab is tried.
      {{tab("util", L::H), tab("B", L::Ino), tab("A", L::Ino)}, {{"A.ino", ""}, {"B.ino", ""}}, "B"},
      {{tab("B", L::Ino), tab("A", L::Ino)}, {{"A.ino", ""}, {"C.ino", ""}}, "A"},
      {{}, {{"sketch.ino", ""}, {"velka_runtime.h", ""}}, "sketch"},
      {{}, {{"a.h", ""}, {"b.cpp", ""}}, "sketch"},
      {{}, {{".ino", ""}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_sketch_name(c.tabs, c.files), c.name) << c.name;
}

TEST(SketchName, ProjectKeyIsTheStartOfTheDigestOfNameAndBoard) {
  // printf 'Pump:X1' | sha256sum
  EXPECT_EQ(sketch_project_key("Pump", "X1"), "97ba6e3c815f4790");
  // The board is part of the digest, so one project built for two boards gets two keys.
  EXPECT_NE(sketch_project_key("Pump", "X2"), sketch_project_key("Pump", "X1"));
}

// Gives each test an empty root of its own, with the process id in its name so that test processes
// running side by side do not share it.
class SketchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(::testing::TempDir()) / ("sketch-folder-" + std::to_string(::getpid()));
    fs::remove_all(root);
    project.project.name = "Pump";
    project.code = {{"Main", velkac::CodeLanguage::Ino, ""}};
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are added back first, since a folder without them could not be emptied; the
    // error code keeps a failure here from throwing.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  // A file that cannot be opened reads as empty text, so comparing with non-empty text also proves
  // that the file exists.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path root;
  velkac::Project project;
};

TEST_F(SketchFolder, LiesUnderProcessAndKeyAndSweepsStaleFiles) {
  const SketchFiles first = {{"Main.ino", "one"}, {"old.h", "x"}};
  auto folder = prepare_sketch_dir(root, project, "X1", first);
  ASSERT_TRUE(folder) << folder.error().message();
  // The path is built from the process id, the key of "Pump:X1", and the name picked from the Main
  // tab.
  EXPECT_EQ(*folder, root / std::to_string(::getpid()) / "97ba6e3c815f4790" / "Main");

  // What the tool built, a link and a stray file with a name that is no
  // UTF-8.
  fs::create_directories(*folder / "build");
  std::ofstream(*folder / "build" / "Main.ino.elf") << "elf";
  fs::create_symlink("Main.ino", *folder / "link.h");
  std::ofstream(*folder / "\xff.h") << "stray";

  // old.h is missing from this second set, which makes it stale; Main.ino is in both and must be
  // overwritten.
  const SketchFiles second = {{"Main.ino", "two"}, {"new.h", "y"}};
  ASSERT_TRUE(prepare_sketch_dir(root, project, "X1", second));
  EXPECT_EQ(read(*folder / "Main.ino"), "two");
  EXPECT_EQ(read(*folder / "new.h"), "y");
  EXPECT_FALSE(fs::exists(*folder / "old.h"));
  EXPECT_FALSE(fs::exists(*folder / "\xff.h"));
  EXPECT_EQ(read(*folder / "build" / "Main.ino.elf"), "elf");
  // The link is not in the second set either, yet it stays: the sweep takes stray regular files,
  // not links or subfolders.
  EXPECT_TRUE(fs::is_symlink(*folder / "link.h"));

  // Another board, another folder; the first stays.
  auto other = prepare_sketch_dir(root, project, "X2", second);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *folder);
  EXPECT_TRUE(fs::exists(*folder / "Main.ino"));
}

TEST_F(SketchFolder, RefusesFileNamesThatLeaveTheFolder) {
  // In turn: a climb to the parent, an absolute path, the parent itself, a backslash, and no name
  // at all.
  for (const char* name : {"../escape.h", "/tmp/abs.h", "..", "a\\b.h", ""}) {
    auto folder = prepare_sketch_dir(root, project, "X1", {{"Main.ino", ""}, {name, "x"}});
    ASSERT_FALSE(folder) << name;
    EXPECT_EQ(folder.error(), std::errc::invalid_argument) << name;
  }
  EXPECT_FALSE(fs::exists(root / "escape.h"));
}

TEST_F(SketchFolder, AFileThatCannotBeWrittenGivesTheSystemError) {
  auto folder = prepare_sketch_dir(root, project, "X1", {{"Main.ino", "one"}});
  ASSERT_TRUE(folder);
  // The sweep leaves subfolders alone, so this one is still in the way when the next call writes a
  // file of the same name.
  fs::create_directories(*folder / "build");
  // A generated name that is a folder on disk cannot be written.
  auto again = prepare_sketch_dir(root, project, "X1", {{"Main.ino", "two"}, {"build", "x"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace velka::build
