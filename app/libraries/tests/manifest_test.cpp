/*
 * Fixes the text format of the library manifest and the tolerance of its reader. Tests write a
 * manifest or raw text to a scratch folder, then compare bytes or the ManifestV2 read back. The
 * two directions differ on purpose in strictness: the writer has one exact layout, while the
 * reader accepts two shapes and turns whatever else it meets into an empty manifest. Writing
 * reports failure as a text; reading has no error to report.
 */
#include <gtest/gtest.h>

#include <velka/libraries/manifest.hpp>

#include "scratch.hpp"

namespace velka::libraries {
namespace {

using testing::Scratch;

TEST(LibraryManifest, WritesTheFixedLayoutByteForByte) {
  Scratch dir;
  const auto path = dir.path() / kManifestFileName;
  ASSERT_TRUE(write_library_manifest(path, {}));
  const std::string empty = testing::read(path);
  // The size pins the absence of a final newline: lines of 2, 16, 23 and 21 bytes, newlines
  // included, plus the closing brace make 63.
  EXPECT_EQ(empty.size(), 63u);
  EXPECT_EQ(empty, "{\n  \"synced\": [],\n  \"vendor_common\": [],\n  \"vendor_board\": []\n}");

  ASSERT_TRUE(write_library_manifest(path, ManifestV2{{"Servo"}, {}, {{"Plc", "plc2560"}}}));
  const std::string one = testing::read(path);
  EXPECT_EQ(one,
            "{\n"
            "  \"synced\": [\n"
            "    \"Servo\"\n"
            "  ],\n"
            "  \"vendor_common\": [],\n"
            "  \"vendor_board\": [\n"
            "    {\n"
            "      \"name\": \"Plc\",\n"
            "      \"board\": \"plc2560\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Eleven newlines make twelve lines, since the last line does not end in one.
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n') + 1, 12);
}

TEST(LibraryManifest, EscapesOnlyWhatJsonRequiresAndReadsItBack) {
  Scratch dir;
  const auto path = dir.path() / kManifestFileName;
  const ManifestV2 manifest{{"Quo\"te", "Tab\there", "한글/lib", std::string("c\x01\x1f\b", 4)},
                            {"Back\\slash"},
                            {{"A", "b"}, {"C", "d"}}};
  ASSERT_TRUE(write_library_manifest(path, manifest));
  const std::string text = testing::read(path);
  EXPECT_NE(text.find("\"Quo\\\"te\""), std::string::npos);
  EXPECT_NE(text.find("\"Tab\\there\""), std::string::npos);
  EXPECT_NE(text.find("\"한글/lib\""), std::string::npos);
  EXPECT_NE(text.find("\"c\\u0001\\u001f\\b\""), std::string::npos);
  EXPECT_EQ(read_library_manifest(path), manifest);
}

TEST(LibraryManifest, ReadsEveryUnreadableFileAsEmpty) {
  Scratch dir;
  const auto path = dir.path() / kManifestFileName;
  struct Case {
    std::string text;
    ManifestV2 expected;
  };
  // One bad part empties the whole result; nothing is salvaged, so valid JSON followed by " x"
  // loses its "A" as well. Missing and unknown keys are fine, but a repeated key, a byte order
  // mark or invalid UTF-8 is not. The array form is read by position as synced, vendor_common,
  // vendor_board, and a fourth element makes it invalid.
  const std::vector<Case> cases = {
      {"", {}},
      {"  \n", {}},
      {"\xEF\xBB\xBF{\"synced\":[\"A\"]}", {}},
      {"{}", {}},
      {"[]", {}},
      {"{\"synced\":[\"A\"]}", {{"A"}, {}, {}}},
      {"{\"vendor_board\":[{\"board\":\"u\",\"name\":\"N\",\"x\":1}],\"synced\":[\"S\"],\"other\":null}",
       {{"S"}, {}, {{"N", "u"}}}},
      {"[[\"S\"],[\"C\"],[[\"N\",\"u\"]]]", {{"S"}, {"C"}, {{"N", "u"}}}},
      {"[[],[],[],[]]", {}},
      {"{\"synced\":null}", {}},
      {"{\"synced\":\"A\"}", {}},
      {"{\"synced\":[1]}", {}},
      {"{\"vendor_board\":[{\"name\":\"N\"}]}", {}},
      {"{\"vendor_board\":[{\"name\":\"N\",\"board\":\"u\",\"name\":\"M\"}]}", {}},
      {"{\"synced\":[],\"synced\":[]}", {}},
      {"{\"synced\":[\"A\"]} x", {}},
      {"{\"synced\":[\"\xff\"]}", {}},
  };
  for (const auto& c : cases) {
    testing::write(path, c.text);
    EXPECT_EQ(read_library_manifest(path), c.expected) << c.text;
    EXPECT_EQ(testing::read(path), c.text) << "the reader leaves the file alone";
  }
  EXPECT_EQ(read_library_manifest(dir.path() / "missing.json"), ManifestV2{});
}

// Zeta is listed under synced alone, which does not make it vendor-owned. The two vendor lists
// both count.
TEST(LibraryManifest, OwnershipIgnoresSyncedAndAsciiCaseOnly) {
  const ManifestV2 m{{"Zeta"}, {"Servo", "Éclair"}, {{"Board", "x"}}};
  EXPECT_TRUE(is_vendor_owned(m, "servo"));
  EXPECT_TRUE(is_vendor_owned(m, "BOARD"));
  EXPECT_FALSE(is_vendor_owned(m, "Zeta"));
  EXPECT_FALSE(is_vendor_owned(m, "éclair"));
}

TEST(LibraryManifest, WriteFailureIsATextAndAFlushGoesOn) {
  Scratch dir;
  const auto path = dir.path() / "missing" / kManifestFileName;
  auto written = write_library_manifest(path, {});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("매니페스트 쓰기 실패(" + path.string() + "): ")) << written.error();
  // The same unwritable path must not stop the caller here, and the missing parent folder is not
  // created to make the write work.
  flush_library_manifest(path, {"A"}, {}, {});
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace velka::libraries
