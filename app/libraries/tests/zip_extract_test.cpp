// The capped extraction against archives that Python's zipfile writes; the
// tree each archive should give is zipfile's own reading of its names
// (zip_cases.py), so our entry-name decoding is checked against an
// independent reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <velka/libraries/zip_extract.hpp>

#include "scratch.hpp"
#include "zip_fixtures.hpp"

namespace velka::libraries {
namespace {

using testing::Scratch;
namespace fs = std::filesystem;

// For a success the tree is left empty in the table and read from the archive's own listing when
// the case runs.
struct Case {
  const char* archive;
  std::string error;  // prefix; empty: success
  std::string name;   // success: the proposed name
  std::set<std::string> tree;  // failure: what stays written; success: zipfile's tree
};

TEST(ZipExtraction, HostileArchivesWriteNothingOutsideTheDestination) {
  Scratch dir;
  const fs::path archives = dir.path() / "archives";
  // A single top folder gives the proposed name; otherwise the archive's stem is used. The entry
  // count is judged before anything is written, so 65537 entries leave an empty tree. A size limit
  // is met only while unpacking, so earlier files stay but the oversized one does not. The entry
  // numbers in the messages start at 0: with "Lib/a.h" written, entry 1 is the second one.
  const std::vector<Case> cases = {
      {"traversal", "", "traversal", {}},
      {"absolute", "", "", {}},  // both names begin with "/": the empty first piece
      {"drive", "", "drive", {}},
      {"backslash", "", "lib", {}},
      {"dot_only", "", "dot_only", {}},
      {"top_folder", "", "MyLib", {}},
      {"no_top_folder", "", "no_top_folder", {}},
      {"case_differs", "", "case_differs", {}},
      {"encodings", "", "Enc", {}},  // code page 437 without the UTF-8 flag, UTF-8 with it
      {"dot_top", "", "dot_top", {}},
      {"empty", "", "empty", {}},
      {"entries_65536", "", "Many", {}},
      {"entries_65537", "ZIP 엔트리 수가 상한(65536)을 초과했습니다(65537) — 압축 폭탄(zip bomb) 의심.", "", {}},
      {"entry_64mib", "", "Big", {}},  // 67,108,864 bytes, written whole
      {"entry_64mib_plus_1",
       "ZIP 엔트리 'Big/big.bin' 크기가 상한(67108864 바이트)을 초과했습니다 — 압축 폭탄(zip bomb) 의심.", "",
       {"Big/", "Big/first.h"}},
      {"bomb", "ZIP 엔트리 'Bomb/payload.bin' 크기가 상한(67108864 바이트)을 초과했습니다 — 압축 폭탄(zip bomb) 의심.", "",
       {"Bomb/", "Bomb/bomb.h"}},
      {"bzip2", "ZIP 엔트리 1 접근 실패: ", "", {"Lib/", "Lib/a.h"}},
      {"encrypted", "ZIP 엔트리 1 접근 실패: ", "", {"Lib/", "Lib/a.h"}},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.archive);
  make_zip_cases(archives, names);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path stage = dir.path() / "stage";
    // The destination sits one level below the stage, so a file that escaped through ".." would
    // show up in the stage's tree. The one extra entry expected there is "dest/" itself.
    const fs::path dest = stage / "dest";
    fs::remove_all(stage);
    fs::create_directories(dest);
    auto extracted = extract_zip_capped(archives / (std::string(c.archive) + ".zip"), dest, kImportZipLimits);
    std::set<std::string> expected = c.tree;
    if (c.error.empty()) {
      ASSERT_TRUE(extracted) << extracted.error();
      // For "absolute" the name is empty, and dest joined with an empty name still means dest.
      EXPECT_EQ(extracted->name, c.name);
      // Without a top folder the name is the archive's stem and the root dest.
      EXPECT_EQ(extracted->root, c.name == c.archive ? dest : dest / c.name);
      expected = zip_case_tree(archives, c.archive);
    } else {
      ASSERT_FALSE(extracted);
      // Only the start is compared, because some messages end in text that is not fixed by the
      // table.
      EXPECT_TRUE(extracted.error().starts_with(c.error)) << extracted.error();
    }
    EXPECT_EQ(testing::tree(dest), expected);
    if (std::string(c.archive) == "encodings") {
      EXPECT_EQ(expected, (std::set<std::string>{"Enc/", "Enc/\u00fc.h", "Enc/\ud55c\uae00.h"}));
    }
    if (std::string(c.archive) == "entry_64mib") {
      // The size shows that an entry exactly at the limit is written in full and not cut short.
      EXPECT_EQ(fs::file_size(dest / "Big" / "big.h"), 64u * 1024 * 1024);
    }
    // Nothing beside the destination: every ".." stayed inside.
    EXPECT_EQ(testing::tree(stage).size(), testing::tree(dest).size() + 1);
  }
}

TEST(ZipExtraction, TheRunningTotalCountsRealBytesUpToTheLimit) {
  Scratch dir;
  make_zip_cases(dir.path(), {"totals"});
  const fs::path archive = dir.path() / "totals.zip";
  struct Limits {
    ZipLimits limits;
    std::string error;
    std::set<std::string> tree;
  };
  // The limits are bytes per entry, bytes in total and number of entries. "T/b.h" passes at 600
  // and fails at 599, so it has 600 bytes; the sum passes at 1001 and fails at 1000, so it is
  // 1001. Reaching a limit is allowed and only exceeding it fails. The file that crosses a limit
  // is absent from the tree, while the files before it remain.
  const std::vector<Limits> cases = {
      {{600, 1001, 3}, "", {"T/", "T/a.h", "T/b.h", "T/c.h"}},
      {{600, 1000, 3}, "ZIP 총 해제 크기가 상한(1000 바이트)을 초과했습니다 — 압축 폭탄(zip bomb) 의심.", {"T/", "T/a.h", "T/b.h"}},
      // Beyond both limits: the entry's own limit speaks.
      {{599, 500, 3}, "ZIP 엔트리 'T/b.h' 크기가 상한(599 바이트)을 초과했습니다 — 압축 폭탄(zip bomb) 의심.", {"T/", "T/a.h"}},
      {{600, 1001, 2}, "ZIP 엔트리 수가 상한(2)을 초과했습니다(3) — 압축 폭탄(zip bomb) 의심.", {}},
  };
  for (const auto& c : cases) {
    const fs::path dest = dir.path() / "dest";
    // Files left by the row before would otherwise be counted in this row's tree.
    fs::remove_all(dest);
    fs::create_directories(dest);
    auto extracted = extract_zip_capped(archive, dest, c.limits);
    if (c.error.empty()) {
      EXPECT_TRUE(extracted) << extracted.error();
    } else {
      ASSERT_FALSE(extracted);
      EXPECT_EQ(extracted.error(), c.error);
    }
    EXPECT_EQ(testing::tree(dest), c.tree) << c.error;
  }
}

TEST(ZipExtraction, FilesThatAreNoArchivesAndMissingFiles) {
  Scratch dir;
  // The file can be opened but holds no archive, which separates the parse message from the open
  // message tested below.
  testing::write(dir.path() / "notes.zip", "not a zip archive at all");
  auto parsed = extract_zip_capped(dir.path() / "notes.zip", dir.path(), kImportZipLimits);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("ZIP 파싱 실패: ")) << parsed.error();
  const fs::path missing = dir.path() / "missing.zip";
  auto opened = extract_zip_capped(missing, dir.path(), kImportZipLimits);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("ZIP 열기 실패(" + missing.string() + "): ")) << opened.error();
}

TEST(ZipExtraction, ATargetOfTheOtherKindFails) {
  Scratch dir;
  make_zip_cases(dir.path(), {"top_folder"});
  const fs::path dest = dir.path() / "dest";
  // The archive needs a folder at the place where this file stands. The extraction must stop with
  // an error that names the path.
  testing::write(dest / "MyLib", "a file where the folder goes");
  auto extracted = extract_zip_capped(dir.path() / "top_folder.zip", dest, kImportZipLimits);
  ASSERT_FALSE(extracted);
  EXPECT_TRUE(extracted.error().starts_with("ZIP 폴더 생성 실패(" + (dest / "MyLib").string() + "): ")) << extracted.error();
}

}  // namespace
}  // namespace velka::libraries
