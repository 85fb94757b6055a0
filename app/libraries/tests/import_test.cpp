/*
 * Drives import_library from start to end with folders, loose files and ZIP archives, and compares
 * the directory tree before and after. A test prepares a source outside the library root, calls
 * run(), then checks both the returned value and what is on disk. Outcomes come in two kinds: bad
 * input or a failed copy is an error text, while a missing header or a name already taken is a
 * result with ok unset. The final tests cover the listing of loose files and the header search,
 * which are called directly.
 */
#include <gtest/gtest.h>

#include <velka/libraries/import.hpp>
#include <velka/libraries/manifest.hpp>

#include "scratch.hpp"
#include "zip_fixtures.hpp"

namespace velka::libraries {
namespace {

using testing::Scratch;
namespace fs = std::filesystem;

// Lays out the config, data and library folders below one scratch folder. GoogleTest builds a new
// fixture object for each test, so nothing installed by one test is seen by the next.
class Import : public ::testing::Test {
 protected:
  fs::path config() const { return dir.path() / "config"; }
  fs::path data() const { return dir.path() / "data"; }
  // The accessors derive from one another, and this level matters: the manifest lies here, beside
  // the libraries folder, and so does the staging folder while an import runs.
  fs::path root() const { return data() / "arduino-user"; }
  fs::path library() const { return root() / "libraries"; }
  // Overwrite defaults to false, so a plain run() on a taken name asks for consent and does not
  // replace.
  std::expected<LibImportResult, std::string> run(const ImportSource& source, bool overwrite = false) {
    return import_library(config(), data(), source, overwrite);
  }
  Scratch dir;
};

TEST_F(Import, FromAFolderLooseFilesAndAnArchive) {
  testing::write(dir.path() / "src" / "Blinker" / "src" / "Blinker.h", "h");
  testing::write(dir.path() / "src" / "Blinker" / "library.properties", "name=Blinker\n");
  testing::write(dir.path() / "loose" / "one" / "Pair.h", "p");
  testing::write(dir.path() / "loose" / "two" / "Pair.cpp", "c");
  make_zip_cases(dir.path() / "zips", {"top_folder", "no_top_folder"});

  struct Case {
    ImportSource source;
    std::string name;
    std::set<std::string> tree;
  };
  // The cases show where a name comes from. A trailing slash on a folder is ignored, and the name
  // typed for loose files is trimmed from "  Pair  " to "Pair". An archive with a single top
  // folder takes that folder's name and drops the level, so top_folder.zip installs as MyLib.
  // Without one, the file stem is used and MyLib/ stays as a subfolder.
  const std::vector<Case> cases = {
      {FolderSource{(dir.path() / "src" / "Blinker").string() + "/"}, "Blinker",
       {"library.properties", "src/", "src/Blinker.h"}},
      {FilesSource{{(dir.path() / "loose" / "one" / "Pair.h").string(), (dir.path() / "loose" / "two" / "Pair.cpp").string()},
                   "  Pair  "},
       "Pair",
       {"Pair.cpp", "Pair.h"}},
      {ZipSource{(dir.path() / "zips" / "top_folder.zip").string()}, "MyLib", {"MyLib.h", "src/", "src/a.cpp"}},
      {ZipSource{(dir.path() / "zips" / "no_top_folder.zip").string()}, "no_top_folder",
       {"MyLib/", "MyLib/MyLib.h", "README.md"}},
  };
  for (const auto& c : cases) {
    auto result = run(c.source);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok);
    EXPECT_FALSE(result->needs_overwrite_confirm);
    EXPECT_EQ(result->name, c.name);
    EXPECT_EQ(result->log, "가져오기 완료: " + (library() / c.name).string());
    EXPECT_EQ(testing::tree(library() / c.name), c.tree) << c.name;
  }
  // Nothing staged is left beside the library folder; no manifest was made.
  EXPECT_EQ(testing::tree(root()).count("dropin-manifest.json"), 0u);
  // The root may hold nothing but the libraries folder, so a staging folder left behind would fail
  // here.
  for (const auto& entry : fs::directory_iterator(root())) EXPECT_EQ(entry.path().filename(), "libraries");
  // Blinker is installed by now, so importing it again yields the question about overwriting. The
  // comparison of the dumped text also fixes the order of the keys.
  EXPECT_EQ(to_json(*run(FolderSource{(dir.path() / "src" / "Blinker").string()})).dump(),
            "{\"ok\":false,\"log\":\"같은 이름의 라이브러리가 이미 있습니다: Blinker\",\"needs_overwrite_confirm\":true,"
            "\"name\":\"Blinker\"}");
}

TEST_F(Import, ReplacesOnlyAfterConsentAndKeepsNoBackup) {
  testing::write(dir.path() / "v2" / "Lib" / "Lib.h", "v2");
  testing::write(library() / "Lib" / "Lib.h", "v1");
  testing::write(library() / "Lib" / "old.txt", "gone after the import");
  // The first call does not consent, so it must leave v1 on disk and only report the conflict.
  auto asked = run(FolderSource{(dir.path() / "v2" / "Lib").string()});
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->needs_overwrite_confirm);
  EXPECT_EQ(testing::read(library() / "Lib" / "Lib.h"), "v1");
  auto replaced = run(FolderSource{(dir.path() / "v2" / "Lib").string()}, true);
  ASSERT_TRUE(replaced && replaced->ok) << (replaced ? replaced->log : replaced.error());
  // The folder is replaced as a whole and not merged: old.txt is gone, and no renamed copy of the
  // former folder remains beside it.
  EXPECT_EQ(testing::tree(library()), (std::set<std::string>{"Lib/", "Lib/Lib.h"}));
  EXPECT_EQ(testing::read(library() / "Lib" / "Lib.h"), "v2");
}

// The header test is case-sensitive, so Caps.H does not count. Caps is also installed already, yet
// no overwrite question comes back: the header check goes first, and a user is not asked to
// replace a library with something unusable.
TEST_F(Import, ASourceWithoutAHeaderIsNoLibrary) {
  testing::write(dir.path() / "upper" / "Caps" / "Caps.H", "");
  testing::write(dir.path() / "upper" / "Caps" / "impl.cpp", "");
  testing::write(dir.path() / "deep" / "Deep" / "a" / "b" / "c" / "d.hpp", "");
  testing::write(library() / "Caps" / "Caps.h", "installed");
  const std::string suffix = "' 에 헤더(.h/.hpp)가 없습니다 — 라이브러리로 인식되지 않습니다.";
  auto caps = run(FolderSource{(dir.path() / "upper" / "Caps").string()});
  ASSERT_TRUE(caps);
  EXPECT_FALSE(caps->ok || caps->needs_overwrite_confirm);
  EXPECT_EQ(caps->log, "'Caps" + suffix);
  // An empty file list is not an error of its own; it ends in the same answer as a folder without
  // headers.
  auto nothing = run(FilesSource{{}, "Nothing"});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->log, "'Nothing" + suffix);
  // The header lies three folders down, so depth does not limit the search.
  auto deep = run(FolderSource{(dir.path() / "deep" / "Deep").string()});
  ASSERT_TRUE(deep && deep->ok);
}

TEST_F(Import, RefusalsLeaveTheLibraryFolderAsItWas) {
  testing::write(dir.path() / "a" / "Same.h", "");
  testing::write(dir.path() / "b" / "Same.h", "");
  fs::create_directories(dir.path() / "folder.h");
  testing::write(library() / "Kept" / "Kept.h", "k");
  const std::string a = (dir.path() / "a" / "Same.h").string();
  const std::string b = (dir.path() / "b" / "Same.h").string();
  const std::string folder = (dir.path() / "folder.h").string();
  struct Case {
    ImportSource source;
    std::string error;  // prefix
  };
  // The NUL cases pass an explicit length, 9 for "/tmp", NUL and "/etc". Without it the string
  // would end at the NUL and the test would see a plain "/tmp". The entry folder.h is a directory
  // with the name of a header, so it passes the name checks and fails at the copy.
  const std::vector<Case> cases = {
      {FilesSource{{a, b}, "Dup"}, "중복 파일명: 'Same.h' 이(가) 여러 경로에 존재합니다."},
      {FilesSource{{folder}, "Dir"}, "파일 복사 실패(" + folder + "): "},
      {FilesSource{{a}, "bad/name"}, "이름에 사용할 수 없는 문자가 있습니다: bad/name"},
      {FilesSource{{a}, "con"}, "'con'은(는) Windows 예약 디바이스명"},
      {FilesSource{{dir.path().string() + "/"}, "X"}, "파일 이름을 알 수 없습니다: " + dir.path().string() + "/"},
      {FolderSource{"/"}, "폴더 이름을 알 수 없습니다: /"},
      {FolderSource{""}, "폴더 이름을 알 수 없습니다: "},
      {FolderSource{(dir.path() / "a" / "..").string()}, "폴더 이름을 알 수 없습니다: "},
      {FolderSource{(dir.path() / "missing").string()}, "폴더 읽기 실패("},
      {FolderSource{std::string("/tmp\0/etc", 9)}, "경로에 NUL 문자가 있습니다: "},
      {FilesSource{{std::string("/etc/hosts\0.h", 13)}, "Nul"}, "경로에 NUL 문자가 있습니다: "},
      {ZipSource{(dir.path() / "missing.zip").string()}, "ZIP 열기 실패("},
  };
  // One snapshot serves all cases, so a case that leaves something behind is caught in its own
  // round.
  const auto before = testing::tree(root());
  for (const auto& c : cases) {
    auto result = run(c.source);
    ASSERT_FALSE(result) << c.error << " -> " << (result ? result->log : "");
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    EXPECT_EQ(testing::tree(root()), before) << c.error;
  }
}

// Choosing the library root, or a folder above it, as the folder to import
// would copy the staging folder (which lies in the root) into itself until
// the disk is full.
TEST_F(Import, ASourceThatHoldsTheStagingFolderIsRefused) {
  testing::write(library() / "Kept" / "Kept.h", "k");
  const auto before = testing::tree(dir.path());
  // The sources are the root, two folders above it, and the root spelled with a trailing slash.
  // The message has to repeat the path as given, slash included.
  for (const fs::path& source : {root(), data(), dir.path(), fs::path(root().string() + "/")}) {
    auto result = run(FolderSource{source.string()});
    ASSERT_FALSE(result) << source;
    EXPECT_TRUE(result.error().starts_with("폴더 복사 거부(" + source.string())) << result.error();
    EXPECT_EQ(testing::tree(dir.path()), before) << source;
  }
}

TEST_F(Import, FailedArchivesLeaveTheLibraryRootAsItWas) {
  const std::vector<std::string> failing = {"entries_65537", "entry_64mib_plus_1", "bomb", "bzip2", "encrypted"};
  make_zip_cases(dir.path() / "zips", failing);
  testing::write(dir.path() / "zips" / "text.zip", "PK but not really");
  testing::write(library() / "Kept" / "Kept.h", "k");
  testing::write(root() / kManifestFileName, serialize_library_manifest({{"Kept"}, {}, {}}));
  // Taken after the archives and the manifest are written, and from the scratch folder itself, so
  // it also catches files that land outside the library root.
  const auto before = testing::tree(dir.path());
  for (std::string name : failing) {
    auto result = run(ZipSource{(dir.path() / "zips" / (name + ".zip")).string()});
    ASSERT_FALSE(result) << name;
    EXPECT_TRUE(result.error().starts_with("ZIP ")) << result.error();
    EXPECT_EQ(testing::tree(dir.path()), before) << name;
  }
  // This file starts with the letters PK but has no archive structure, so the expected text is the
  // narrower parse failure.
  auto text = run(ZipSource{(dir.path() / "zips" / "text.zip").string()});
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("ZIP 파싱 실패: ")) << text.error();
  EXPECT_EQ(testing::tree(dir.path()), before);
}

TEST_F(Import, AnArchiveWithUnsafeNamesKeepsThemInsideTheStagingFolder) {
  make_zip_cases(dir.path() / "zips", {"traversal"});
  auto result = run(ZipSource{(dir.path() / "zips" / "traversal.zip").string()});
  ASSERT_TRUE(result && result->ok) << (result ? result->log : result.error());
  // The import succeeds with the harmless entry alone. The archive offers no top folder to name
  // the library after, so the file stem does.
  EXPECT_EQ(testing::tree(root()), (std::set<std::string>{"libraries/", "libraries/traversal/", "libraries/traversal/ok.h"}));
  // An entry that climbed out of its target could also land beside the archive, so that folder is
  // checked too.
  EXPECT_EQ(testing::tree(dir.path() / "zips").count("evil.h"), 0u);
}

// A library the user imports no longer belongs to the lists in the manifest. Its name is dropped
// from all three without regard to ASCII case: SERVO from the first, servo from the second, and
// both board entries, Servo for uno and servo for mega.
TEST_F(Import, ReleasesTheNameFromTheManifest) {
  testing::write(dir.path() / "src" / "Servo" / "Servo.h", "");
  const fs::path manifest = root() / kManifestFileName;
  testing::write(manifest, serialize_library_manifest(
                               {{"SERVO", "Other"}, {"servo", "Wire"}, {{"Servo", "uno"}, {"Éclair", "uno"}, {"servo", "mega"}}}));
  auto result = run(FolderSource{(dir.path() / "src" / "Servo").string()});
  ASSERT_TRUE(result && result->ok);
  EXPECT_EQ(read_library_manifest(manifest), (ManifestV2{{"Other"}, {"Wire"}, {{"Éclair", "uno"}}}));
  // A name in no list leaves the file byte for byte.
  const std::string text = testing::read(manifest);
  // é and É differ outside ASCII, so this import matches no entry and Éclair stays listed.
  testing::write(dir.path() / "src" / "éclair" / "e.h", "");
  ASSERT_TRUE(run(FolderSource{(dir.path() / "src" / "éclair").string()}));
  EXPECT_EQ(testing::read(manifest), text);
}

TEST_F(Import, LooseFilesAreRegularFilesWithASourceExtension) {
  // The library folder does not exist yet, which gives an empty list and no failure.
  EXPECT_TRUE(list_loose_library_files(config(), data()).empty());
  // Extensions match in lower case only, so Foo.H and foo.CPP drop out, as do .hh and .cc. The
  // last extension decides, which lets a.b.cpp in. A bare ".h" is a hidden file without an
  // extension.
  for (const char* name : {"Foo.h", "bar.cpp", "util.c", "lib.hpp", "a.b.cpp", "Foo.H", "foo.CPP", "foo.hh", "foo.cc",
                           "sketch.ino", "README.md", "noext", ".h", "end."}) {
    testing::write(library() / name, "");
  }
  fs::create_directories(library() / "Extra.h");
  testing::write(library() / "Servo" / "src" / "Servo.h", "");
  testing::write(dir.path() / "elsewhere.h", "");
  // Links are judged by their target: x.h leads to a regular file and is listed, while dangling.h
  // leads nowhere and is not.
  fs::create_symlink(dir.path() / "elsewhere.h", library() / "x.h");
  fs::create_symlink(dir.path() / "gone.h", library() / "dangling.h");
  auto names = list_loose_library_files(config(), data());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  // Capitals come first in byte order, which puts Foo.h ahead of a.b.cpp.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Foo.h", "a.b.cpp", "bar.cpp", "lib.hpp", "util.c", "x.h"}));
}

}  // namespace
}  // namespace velka::libraries

namespace velka::libraries {
namespace {

// The link "up" points back to the root, so a search that followed it without limit would never
// return. The first check has no header to stop at and must come to an end by itself; the second
// finds one although the loop is still there.
TEST(LibraryHeaders, AreFoundAtAnyDepthAndALinkLoopEndsTheSearch) {
  testing::Scratch dir;
  const auto root = dir.path();
  testing::write(root / "a" / "b" / "c" / "impl.cpp", "");
  std::filesystem::create_directory_symlink(root, root / "a" / "b" / "up");
  EXPECT_FALSE(has_library_header(root));
  testing::write(root / "a" / "z" / "found.hpp", "");
  EXPECT_TRUE(has_library_header(root));
  EXPECT_FALSE(has_library_header(root / "missing"));
}

}  // namespace
}  // namespace velka::libraries
