// The scoped file reader: URIs to paths, the allowed folders, links and
// climbing out of them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <support/fs.hpp>
#include <velka/lsp/reader.hpp>

#include "lsp_test_kit.hpp"

namespace velka::lsp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ScopedReader, UriToPath) {
  struct Case {
    const char* uri;
    const char* path;  // nullptr: refused
  };
  // The scheme is matched in lower case only and cut off, and the rest is percent-decoded: %20
  // gives a blank and %ED%95%9C the three bytes of one Korean letter. A plus sign, a fragment and
  // a host name stay in the path as they are. An escape that is cut short or not hexadecimal stays
  // as text, and so does %00.
  const std::vector<Case> cases = {
      {"file:///home/a/x.h", "/home/a/x.h"},
      {"file:///home/a%20b/%ED%95%9C.h", "/home/a b/\xED\x95\x9C.h"},
      {"file:///a+b", "/a+b"},
      {"file:///x%2", "/x%2"},
      {"file:///x%", "/x%"},
      {"file:///x%zz", "/x%zz"},
      {"file:///x%FF", "/x%FF"},  // decodes to no UTF-8: the text as received
      {"file:///x%00y", "/x%00y"},
      {"file:///x.h#L10", "/x.h#L10"},
      {"file://server/share/x.h", "server/share/x.h"},
      {"file://", ""},
      {"FILE:///x.h", nullptr},
      {"http://x/y", nullptr},
  };
  for (const Case& c : cases) {
    const auto path = file_uri_to_path(c.uri);
    if (c.path == nullptr) {
      EXPECT_EQ(testing::error_of(path), std::string("file:// URI 아님: ") + c.uri);
    } else {
      EXPECT_EQ(path.value_or("<refused>"), c.path) << c.uri;
    }
  }
}

// Lays out one temporary tree with the folders that the roots are derived from, next to folders
// that must stay out of reach.
class ScopedRoots : public ::testing::Test {
 protected:
  ScopedRoots() {
    sources.data_dir = dir.path() / "data";
    sources.config_dir = dir.path() / "config";
    sources.lsp_folder = dir.path() / "lsp";
    sources.package_folders = {dir.path() / "packages"};
    // A function and not a path, so a test can replace it later and the next call sees the change.
    sources.tool_user_dir = [this] { return std::optional<fs::path>(dir.path() / "user"); };
    // The two folders ending in -old begin with the name of a root, which catches a check that
    // compares paths as plain text. The root user/libraries is not created, so each read also
    // meets a root that does not exist.
    for (const char* folder : {"data/lsp-sketch/99/main", "data/lsp-sketch-old", "lsp/clangd/lib", "packages",
                               "data/arduino-user/libraries/Lib", "user/hardware/velka", "user/libraries-old"}) {
      fs::create_directories(dir.path() / folder);
    }
  }
  void put(const std::string& file, const std::string& text) {
    ASSERT_TRUE(support::write_file_atomic(dir.path() / file, text));
  }
  // The path goes into the URI without escaping, so a percent sign followed by two hex digits in a
  // file name would be decoded to another name.
  std::expected<std::string, std::string> read(const fs::path& path) {
    return read_scoped_file("file://" + path.string(), sources);
  }

  TempDir dir;
  RootSources sources;
};

TEST_F(ScopedRoots, RootsInOrder) {
  // The list is built without looking at the disk: user/libraries is in it though the folder does
  // not exist.
  const std::vector<fs::path> expected = {dir.path() / "data/lsp-sketch", dir.path() / "lsp/clangd",
                                          dir.path() / "packages", dir.path() / "data/arduino-user/libraries",
                                          dir.path() / "user/libraries", dir.path() / "user/hardware"};
  EXPECT_EQ(scoped_read_roots(sources), expected);
  sources.tool_user_dir = [] { return std::optional<fs::path>(); };
  sources.config_dir.reset();
  // Without the tool's user folder its two roots drop out, which leaves 4 of 6. No root in the
  // list lies below config_dir, so clearing that costs none.
  EXPECT_EQ(scoped_read_roots(sources).size(), 4u);
}

TEST_F(ScopedRoots, ReadsOnlyInsideTheRoots) {
  put("data/lsp-sketch/99/main/symbols_generated.h", "\xEF\xBB\xBF#define X 1\n");
  put("lsp/clangd/lib/stddef.h", "clangd");
  put("user/hardware/velka/a.h", "board");
  put("data/arduino-user/libraries/Lib/Lib.h", "lib");
  put("data/lsp-sketch-old/x.h", "sibling");
  put("user/libraries-old/y.h", "sibling");
  put("data/lsp-sketch/99/main/latin1.h", "caf\xE9");
  put("secret.txt", "secret");
  // Both links lie inside a root, but the target decides: this one leads out and is refused, the
  // next leads into another root and is read.
  fs::create_symlink(dir.path() / "secret.txt", dir.path() / "data/lsp-sketch/99/main/link.h");
  fs::create_symlink(dir.path() / "user/hardware/velka/a.h", dir.path() / "data/lsp-sketch/99/main/inside.h");

  // The messages name the resolved path, and the temporary folder may itself lie behind a link, so
  // the expected texts start from its canonical form.
  const fs::path base = fs::canonical(dir.path());
  EXPECT_EQ(read(dir.path() / "data/lsp-sketch/99/main/symbols_generated.h").value_or(""),
            "\xEF\xBB\xBF#define X 1\n");  // the byte-order mark stays
  EXPECT_EQ(read(dir.path() / "lsp/clangd/lib/stddef.h").value_or(""), "clangd");
  EXPECT_EQ(read(dir.path() / "user/hardware/velka/a.h").value_or(""), "board");
  EXPECT_EQ(read(dir.path() / "data/arduino-user/libraries/Lib/Lib.h").value_or(""), "lib");
  EXPECT_EQ(read(dir.path() / "data/lsp-sketch/99/main/inside.h").value_or(""), "board");

  struct Refused {
    fs::path path;
    std::string message;
  };
  // The order of the checks shows in the messages. A path is resolved first, so missing.h fails
  // there, under the name it was asked by, although it lies outside the roots. Then comes the root
  // check on the resolved path: from lsp-sketch/99 three steps up reach the temporary folder and
  // its secret.txt. Only then is the file read, which is where a root folder itself and the lone
  // byte E9, no valid UTF-8, fail.
  const std::vector<Refused> refused = {
      {dir.path() / "data/lsp-sketch-old/x.h", "허용되지 않은 경로: " + (base / "data/lsp-sketch-old/x.h").string()},
      {dir.path() / "user/libraries-old/y.h", "허용되지 않은 경로: " + (base / "user/libraries-old/y.h").string()},
      {dir.path() / "data/lsp-sketch/99/main/link.h", "허용되지 않은 경로: " + (base / "secret.txt").string()},
      {dir.path() / "data/lsp-sketch/99/../../../secret.txt", "허용되지 않은 경로: " + (base / "secret.txt").string()},
      {dir.path() / "data/lsp-sketch/99/main/latin1.h",
       "읽기 실패(" + (base / "data/lsp-sketch/99/main/latin1.h").string() + "): stream did not contain valid UTF-8"},
      {dir.path() / "data/lsp-sketch", "읽기 실패(" + (base / "data/lsp-sketch").string() + "): Is a directory"},
      {dir.path() / "missing.h",
       "경로 해석 실패(" + (dir.path() / "missing.h").string() + "): No such file or directory"},
      {"/etc/hostname", "허용되지 않은 경로: " + fs::canonical("/etc/hostname").string()},
  };
  // A pipe inside a root would block the read for ever, a huge file fill
  // the memory.
  ASSERT_EQ(::mkfifo((dir.path() / "data/lsp-sketch/99/main/pipe.h").c_str(), 0600), 0);
  // Nothing opens the pipe for writing, so without the check of the file's kind this test would
  // hang rather than fail.
  EXPECT_EQ(testing::error_of(read(dir.path() / "data/lsp-sketch/99/main/pipe.h")),
            "읽기 실패(" + (base / "data/lsp-sketch/99/main/pipe.h").string() + "): not a regular file (a FIFO)");
  put("data/lsp-sketch/99/main/huge.h", "");
  // Stretching the file gives it a size of 1 GiB, 32 times the limit, while it takes up next to no
  // disk space.
  fs::resize_file(dir.path() / "data/lsp-sketch/99/main/huge.h", 1ull << 30);  // sparse
  EXPECT_EQ(testing::error_of(read(dir.path() / "data/lsp-sketch/99/main/huge.h")),
            "읽기 실패(" + (base / "data/lsp-sketch/99/main/huge.h").string() +
                "): the file is 1 GiB, larger than the limit of 32 MiB");
  // The error text of a success is empty, so a file that was read by mistake shows up as a
  // mismatch.
  for (const Refused& r : refused) EXPECT_EQ(testing::error_of(read(r.path)), r.message) << r.path;
  EXPECT_EQ(testing::error_of(read_scoped_file("file://", sources)), "경로 해석 실패(): No such file or directory");
}

TEST_F(ScopedRoots, MissingRootsAreSkipped) {
  // The file read next lies in the last root of the list, behind this removed one, so a search
  // that stopped at a missing root would refuse it.
  fs::remove_all(dir.path() / "packages");
  put("user/hardware/velka/a.h", "board");
  EXPECT_EQ(read(dir.path() / "user/hardware/velka/a.h").value_or(""), "board");
  sources.tool_user_dir = [] { return std::optional<fs::path>(); };
  // The same file was readable a moment ago: only the tool's user folder made it so, and the
  // source is asked again for this read.
  EXPECT_TRUE(testing::error_of(read(dir.path() / "user/hardware/velka/a.h")).starts_with("허용되지 않은 경로: "));
}

}  // namespace
}  // namespace velka::lsp
