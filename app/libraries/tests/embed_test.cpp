/*
 * Exercises the carrying of libraries inside a project: files are collected from the library
 * folder into records, and such records are written back as folders. The base64 and path tests
 * check the rules that the records' binary contents and file names must meet. The remaining tests
 * share a fixture with its own scratch folder, so they call the functions directly on a config and
 * a data path of their own. The last test joins both directions on a real library; it needs the
 * Debian AVR core and the diff program.
 */
#include <gtest/gtest.h>

#include <velka/libraries/embed.hpp>

#include "scratch.hpp"

namespace velka::libraries {
namespace {

using testing::Scratch;
using velkac::EmbeddedFile;
using velkac::EmbeddedLibrary;
namespace fs = std::filesystem;

TEST(Base64, EncodesWithPaddingAndDecodesOnlyTheStrictForm) {
  // The texts cover both padding lengths and none. The last pair has a NUL byte, hence the
  // explicit length, and shows the standard alphabet with its slash.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\0", 3), "//4A"}};
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(encode_base64(bytes), text);
    EXPECT_EQ(decode_base64(text), bytes) << text;
  }
  // The length is judged first: "Zm9v" with a newline has five characters and fails on that, not
  // on the symbol. Symbols are named by their byte value, so 45 is the dash of the URL alphabet.
  // In "Zh==" the h stands for 33, binary 100001, and one byte uses just its upper two bits; the
  // rest must be zero, as they are in "Zg==".
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Zg", "Invalid input length."},
      {"Zg=", "Invalid input length."},
      {"Zm9v\n", "Invalid input length."},
      {"Zm 9", "Invalid symbol 32, offset 2."},
      {"Zm-_", "Invalid symbol 45, offset 2."},
      {"Z===", "Invalid padding."},
      {"Zg=a", "Invalid padding."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
  };
  for (const auto& [text, error] : refused) {
    auto r = decode_base64(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(EmbeddedPaths, RefusedPathsNameTheirRule) {
  const std::string invalid = "유효하지 않은 임베드 파일 경로입니다: ";
  const std::string trailing = "임베드 파일 경로에 후행 점/공백 이름이 있습니다: ";
  const std::string device = "임베드 파일 경로에 Windows 예약 장치명이 있습니다: ";
  // "aux./x" breaks two rules, and the trailing dot is the one reported. con.h is refused despite
  // its extension, but COM10 and console.h pass, as they merely begin like device names. Empty and
  // "." pieces are accepted inside a path, while a leading "./" is not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "임베드 파일 경로가 비어 있습니다."},
      {"./a.h", invalid + "./a.h"},
      {"a/../b.h", invalid + "a/../b.h"},
      {"/etc/x", invalid + "/etc/x"},
      {"C:/x.h", invalid + "C:/x.h"},
      {"src\\x.h", invalid + "src\\x.h"},
      {std::string("a.h\0/../x", 9), invalid + std::string("a.h\0/../x", 9)},
      {"src./x.h", trailing + "src./x.h"},
      {"src/x.h ", trailing + "src/x.h "},
      {"con.h", device + "con.h"},
      {"src/LPT1", device + "src/LPT1"},
      {"aux./x", trailing + "aux./x"},
      {"COM10/console.h", ""},
      {"src//./x.h", ""},
      {"a.h", ""},
  };
  for (const auto& [path, message] : cases) {
    auto fault = check_embedded_file_path(path);
    // An empty message in the table marks a path that must be accepted.
    if (message.empty()) {
      EXPECT_FALSE(fault) << path << ": " << *fault;
    } else {
      ASSERT_TRUE(fault) << path;
      EXPECT_EQ(*fault, message);
    }
  }
}

class Embedded : public ::testing::Test {
 protected:
  fs::path config() const { return dir.path() / "config"; }
  fs::path data() const { return dir.path() / "data"; }
  // Where libraries lie when config names no other user root; both collecting and installing use
  // it.
  fs::path library() const { return data() / "arduino-user" / "libraries"; }
  Scratch dir;
};

// The tree is built so that each rule decides at least one entry. A .git folder is skipped in
// whatever case, but a file of that name is kept. A linked file is read while a linked folder is
// not entered, and empty folders leave no trace.
TEST_F(Embedded, CollectsFilesDepthFirstInByteOrder) {
  const fs::path lib = library() / "Lib";
  testing::write(lib / "B.h", "b");
  // The literal is split because "\xBF" followed directly by b would be read as one longer hex
  // escape.
  testing::write(lib / "a.h", "\xEF\xBB\xBF" "bom\r\n");
  testing::write(lib / ".GIT" / "config", "skipped");
  testing::write(lib / "src" / ".git", "a file named .git is kept");
  testing::write(lib / "empty.txt", "");
  testing::write(lib / "src" / "x.cpp", "x");
  testing::write(lib / "src.h", "s");
  // These bytes are not valid UTF-8, so the file has to travel as base64 instead of text.
  testing::write(lib / "logo.bin", std::string("\x89PNG\0\xff", 6));
  fs::create_directories(lib / "nothing" / "inside");
  testing::write(dir.path() / "elsewhere" / "linked.h", "l");
  fs::create_directory_symlink(dir.path() / "elsewhere", lib / "linkdir");
  fs::create_symlink(dir.path() / "elsewhere" / "linked.h", lib / "linkfile.h");

  // Each requested name gets a record at its own place, even when it is missing, not allowed or
  // repeated.
  auto collected = collect_embedded_libraries(config(), data(), {"Lib", "Missing", "con", "Lib"});
  ASSERT_EQ(collected.size(), 4u);
  std::vector<std::string> paths;
  for (const auto& f : collected[0].files) paths.push_back(f.path);
  // Capitals sort before small letters in byte order. Names are compared folder by folder, so src
  // with its contents comes before src.h; sorting the full paths would put src.h first, as the dot
  // is below the slash.
  EXPECT_EQ(paths, (std::vector<std::string>{"B.h", "a.h", "empty.txt", "linkfile.h", "logo.bin", "src/.git",
                                             "src/x.cpp", "src.h"}));
  EXPECT_EQ(collected[0].files[1].content, "\xEF\xBB\xBF" "bom\r\n");
  EXPECT_EQ(collected[0].files[2].content, "");
  EXPECT_EQ(collected[0].files[4].content, std::nullopt);
  EXPECT_EQ(collected[0].files[4].content_base64, "iVBORwD/");
  EXPECT_TRUE(collected[1].files.empty());
  EXPECT_TRUE(collected[2].files.empty());
  EXPECT_EQ(collected[3], collected[0]);
  const std::string json = embedded_libraries_json({collected[0]}).dump();
  // The unused one of the two content keys is left out, not written as null.
  EXPECT_NE(json.find(R"({"path":"logo.bin","content_base64":"iVBORwD/"})"), std::string::npos) << json;
  EXPECT_EQ(json.find("null"), std::string::npos);
}

// A library that this machine lacks, or cannot read, keeps the files the
// project carried: the answer replaces the project's list on saving.
TEST_F(Embedded, ALibraryThatCannotBeReadKeepsTheProjectsEarlierFiles) {
  testing::write(library() / "Broken" / "ok.h", "ok");
  // The dangling link makes the library unreadable as a whole: ok.h could be read, but a partial
  // list must not replace the earlier one.
  fs::create_symlink("/nonexistent/file.h", library() / "Broken" / "gone.h");
  const std::vector<EmbeddedLibrary> earlier = {
      {"Missing", {{"Missing.h", "carried", std::nullopt}}},
      {"broken", {{"Broken.h", "carried too", std::nullopt}}},
  };
  auto collected = collect_embedded_libraries(config(), data(), {"Missing", "Broken", "Unknown"}, earlier);
  ASSERT_EQ(collected.size(), 3u);
  EXPECT_EQ(collected[0], earlier[0]);
  // The record takes the name as requested, though the earlier files were found under "broken".
  EXPECT_EQ(collected[1].name, "Broken");
  EXPECT_EQ(collected[1].files, earlier[1].files);
  // Neither on disk nor carried earlier, so an empty record remains.
  EXPECT_TRUE(collected[2].files.empty());
}

TEST_F(Embedded, InstallsNewLibrariesSkipsPresentOnesAndFailsBadContent) {
  testing::write(library() / "Present" / "Present.h", "installed");
  testing::write(library() / "plainfile", "a file");
  // " New " is trimmed before use. PlainFile meets a plain file of that name and counts as
  // present. Both has two contents and Neither has none, so they fail, as does the unpadded base64
  // of BadB64. The final "new" collides with the library that this same call installed.
  std::vector<EmbeddedLibrary> libraries = {
      {" New ", {{"New.h", "n", std::nullopt}, {"src/bin.dat", std::nullopt, "AAEC"}, {"src//./New.h", "last wins", std::nullopt}}},
      {"present", {{"Present.h", "other", std::nullopt}}},
      {"PlainFile", {{"x.h", "x", std::nullopt}}},
      {"Both", {{"b.h", "x", "eA=="}}},
      {"Neither", {{"n.h", std::nullopt, std::nullopt}}},
      {"BadB64", {{"b.h", std::nullopt, "eA"}}},
      {"Empty", {}},
      {"new", {{"again.h", "", std::nullopt}}},
  };
  auto result = install_embedded_libraries(config(), data(), libraries);
  ASSERT_TRUE(result) << result.error();
  // Empty appears in none of the three lists, as it has no files to write.
  EXPECT_EQ(to_json(*result).dump(),
            R"({"installed":["New"],"skipped":["present","PlainFile","new"],"failed":["Both","Neither","BadB64"]})");
  // The libraries that failed leave no folder behind, and "src//./New.h" ends up as src/New.h.
  EXPECT_EQ(testing::tree(library()),
            (std::set<std::string>{"New/", "New/New.h", "New/src/", "New/src/New.h", "New/src/bin.dat", "Present/",
                                   "Present/Present.h", "plainfile"}));
  EXPECT_EQ(testing::read(library() / "New" / "src" / "bin.dat"), std::string("\0\1\2", 3));
  EXPECT_EQ(testing::read(library() / "Present" / "Present.h"), "installed");
  // No temporary folder is left beside the library folder.
  for (const auto& entry : fs::directory_iterator(library().parent_path())) EXPECT_EQ(entry.path().filename(), "libraries");
}

// A bad name or path is an error of the whole call, unlike bad content, which merely puts its
// library in failed. Libraries handled earlier in the list stay installed.
TEST_F(Embedded, ABadNameOrPathRejectsTheWholeCallAfterEarlierInstalls) {
  std::vector<EmbeddedLibrary> libraries = {
      {"First", {{"First.h", "f", std::nullopt}}},
      {"Second", {{"ok.h", "o", std::nullopt}, {"../escape.h", "e", std::nullopt}}},
  };
  auto result = install_embedded_libraries(config(), data(), libraries);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "임베드 라이브러리 'Second': 유효하지 않은 임베드 파일 경로입니다: ../escape.h");
  EXPECT_TRUE(fs::exists(library() / "First" / "First.h"));
  // ok.h comes before the bad path, yet nothing of Second is left on disk.
  EXPECT_FALSE(fs::exists(library() / "Second"));
  // The name is checked even though this library has no files.
  auto named = install_embedded_libraries(config(), data(), {{"a/b", {}}});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "이름에 사용할 수 없는 문자가 있습니다: a/b");
}

// A real library of the Debian AVR core with a binary file beside it,
// collected on one machine and installed on another: diff -r finds the two
// folders identical.
TEST_F(Embedded, CollectedThenInstalledIsTheSameFolder) {
  const fs::path core = "/usr/share/arduino/hardware/arduino/avr/libraries/Wire";
  // A missing core fails the test instead of skipping it, so the comparison cannot go unnoticed as
  // not run.
  ASSERT_TRUE(fs::is_directory(core)) << "the Debian AVR core (arduino-core-avr) is needed";
  const fs::path first = library() / "Wire";
  fs::create_directories(library());
  fs::copy(core, first, fs::copy_options::recursive);
  std::string binary;
  // The 256 byte values from 255 down to 0. They include a NUL and are not valid UTF-8, so this
  // file takes the base64 way through.
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(255 - i));
  testing::write(first / "extras" / "table.bin", binary);
  auto collected = collect_embedded_libraries(config(), data(), {"Wire"});
  ASSERT_EQ(collected.size(), 1u);
  // Guards against a comparison of nearly empty folders, which would prove little.
  ASSERT_GT(collected[0].files.size(), 5u);

  const fs::path other = dir.path() / "other";
  // Other config and data paths play the part of the second machine, where Wire is not yet
  // present.
  auto result = install_embedded_libraries(other / "config", other / "data", collected);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->installed, (std::vector<std::string>{"Wire"}));
  const fs::path second = other / "data" / "arduino-user" / "libraries" / "Wire";
  // diff -r exits with 0 only when both trees hold the same names and bytes, so a lost or an extra
  // file fails as well.
  const std::string diff = "diff -r '" + first.string() + "' '" + second.string() + "'";
  EXPECT_EQ(std::system(diff.c_str()), 0) << diff;
}

}  // namespace
}  // namespace velka::libraries
