/*
 * Runs the folder helpers on real directories and checks the tree that results. Each test builds
 * its own Scratch folder, so the tests share no state and can run in any order. The helpers cover
 * the steps of putting a library in place: look up a name without regard to case, copy a tree,
 * hold a temporary folder, and move a finished folder to its final name. Failures come back as
 * values whose text is compared here, so a reworded message breaks these tests.
 */
#include <gtest/gtest.h>

#include <velka/libraries/folders.hpp>

#include "scratch.hpp"

namespace velka::libraries {
namespace {

using testing::Scratch;
namespace fs = std::filesystem;

TEST(LibraryFolders, FindsAnEntryOfAnyKindIgnoringAsciiCase) {
  Scratch dir;
  fs::create_directories(dir.path() / "Servo");
  testing::write(dir.path() / "Notes.h", "");
  fs::create_symlink("Servo", dir.path() / "Linked");
  fs::create_directories(dir.path() / "Éclair");
  EXPECT_EQ(find_entry_ignoring_case(dir.path(), "servo"), dir.path() / "Servo");
  EXPECT_EQ(find_entry_ignoring_case(dir.path(), "NOTES.H"), dir.path() / "Notes.h");
  EXPECT_EQ(find_entry_ignoring_case(dir.path(), "linked"), dir.path() / "Linked");
  // Case folding stops at ASCII, so É and é stay different names even though both would match in a
  // full Unicode comparison.
  EXPECT_FALSE(find_entry_ignoring_case(dir.path(), "éclair"));
  // A folder that cannot be listed gives the same empty answer as a name that is not found.
  EXPECT_FALSE(find_entry_ignoring_case(dir.path() / "missing", "Servo"));
}

// The destination already exists, so the copy has to merge: a.h is overwritten, keep.txt survives
// because the source has no such file, and deep/er is made on the way to b.cpp.
TEST(LibraryFolders, CopiesATreeBelowMissingParentsAndReplacesFiles) {
  Scratch dir;
  testing::write(dir.path() / "src" / "a.h", "new");
  testing::write(dir.path() / "src" / "deep" / "er" / "b.cpp", "b");
  testing::write(dir.path() / "dst" / "x" / "y" / "a.h", "old");
  testing::write(dir.path() / "dst" / "x" / "y" / "keep.txt", "k");
  ASSERT_TRUE(copy_dir_recursive(dir.path() / "src", dir.path() / "dst" / "x" / "y"));
  EXPECT_EQ(testing::tree(dir.path() / "dst" / "x" / "y"),
            (std::set<std::string>{"a.h", "deep/", "deep/er/", "deep/er/b.cpp", "keep.txt"}));
  EXPECT_EQ(testing::read(dir.path() / "dst" / "x" / "y" / "a.h"), "new");
}

TEST(LibraryFolders, ALinkToAFolderGoesToTheFileCopy) {
  Scratch dir;
  // Creating a symlink does not create its parent, so src has to exist first.
  fs::create_directories(dir.path() / "src");
  testing::write(dir.path() / "elsewhere" / "big.h", "b");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "src" / "linked");
  // The file copy follows the link to a folder and fails: the folder is never entered.
  auto copied = copy_dir_recursive(dir.path() / "src", dir.path() / "dst");
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().starts_with("파일 복사 실패(" + (dir.path() / "src" / "linked").string() + "): "))
      << copied.error();
  EXPECT_FALSE(fs::exists(dir.path() / "dst" / "linked" / "big.h"));
}

TEST(LibraryFolders, RefusesADestinationInsideTheSource) {
  Scratch dir;
  testing::write(dir.path() / "root" / "libraries" / "A" / "a.h", "a");
  // These are a folder in the shape of a temporary one below the source, the source itself, and a
  // path with ".." that still names root/copy.
  const std::vector<fs::path> destinations = {
      dir.path() / "root" / ".tmpABCDEF" / "root",
      dir.path() / "root",
      dir.path() / "root" / "libraries" / ".." / "copy",
  };
  for (const auto& destination : destinations) {
    auto copied = copy_dir_recursive(dir.path() / "root", destination);
    ASSERT_FALSE(copied) << destination;
    EXPECT_TRUE(copied.error().starts_with("폴더 복사 거부(")) << copied.error();
  }
  // The unchanged tree shows that the refusal comes before any destination folder is created.
  EXPECT_EQ(testing::tree(dir.path() / "root"), (std::set<std::string>{"libraries/", "libraries/A/", "libraries/A/a.h"}));
  // A sibling whose name merely begins like the source is no inner folder.
  EXPECT_TRUE(copy_dir_recursive(dir.path() / "root", dir.path() / "root2"));
}

TEST(LibraryFolders, TemporaryFoldersAreUniqueAndGoWithTheirHolder) {
  Scratch dir;
  fs::path first_path;
  {
    auto first = TempDir::create(dir.path());
    auto second = TempDir::create(dir.path());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    for (const auto* t : {&*first, &*second}) {
      const std::string name = t->path().filename().string();
      // Four characters of ".tmp" plus six more make the ten.
      EXPECT_TRUE(name.starts_with(".tmp") && name.size() == 10) << name;
      EXPECT_EQ(t->path().parent_path(), dir.path());
    }
    testing::write(first->path() / "a" / "b.h", "x");
    first_path = first->path();
  }
  // Leaving the block destroyed both holders. The first one held a/b.h, so the removal has to be
  // recursive.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_FALSE(TempDir::create(dir.path() / "missing"));
}

TEST(LibraryFolders, MovingIntoPlaceNeverMergesIntoAnExistingFolder) {
  Scratch dir;
  testing::write(dir.path() / "staged" / "new.h", "new");
  testing::write(dir.path() / "lib" / "Dest" / "old.h", "old");
  auto moved = move_dir_into_place(dir.path() / "staged", dir.path() / "lib" / "Dest");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "대상 폴더가 이미 있습니다(" + (dir.path() / "lib" / "Dest").string() + ")");
  EXPECT_EQ(testing::tree(dir.path() / "lib" / "Dest"), (std::set<std::string>{"old.h"}));
  // An empty folder counts as there too (a plain rename would replace it).
  fs::create_directories(dir.path() / "lib" / "Empty");
  EXPECT_FALSE(move_dir_into_place(dir.path() / "staged", dir.path() / "lib" / "Empty"));
  // The same staged folder is used for a third time, so this also proves that the two refusals
  // left their source intact.
  ASSERT_TRUE(move_dir_into_place(dir.path() / "staged", dir.path() / "lib" / "Fresh"));
  EXPECT_EQ(testing::read(dir.path() / "lib" / "Fresh" / "new.h"), "new");
}

}  // namespace
}  // namespace velka::libraries
