// The payload read back by an independent reader (Python with
// zlib.crc32): the small example's offsets, every item's value and the
// CRC of the block.
#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include <velka/upload/payload.hpp>

#include "tool_run.hpp"

namespace velka::upload {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Runs the Python reader on one file and parses what it prints. The reader has to exit with 0 even
// when it finds a bad CRC, because any other status fails the calling test here.
nlohmann::json read_back(const fs::path& file) {
  const std::string line = std::string(VELKA_PYTHON) + " " VELKA_SOURCE_DIR "/velka-upload-core/tests/read_uploader.py " +
                           quoted(file);
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << out;
  }
  // With exceptions turned off, empty or malformed output gives a discarded value instead of a
  // throw; the is_object() check in the test then stops on it.
  return nlohmann::json::parse(out, nullptr, false);
}

TEST(PayloadReadBack, ThePythonReaderFindsEveryItem) {
  const fs::path dir = fresh_dir("payload-reader");
  std::vector<std::uint8_t> tmpl(1000, 0);
  tmpl[0] = 'M';
  tmpl[1] = 'Z';
  UploaderPayload p;
  p.image.resize(256);
  // Since 7 is odd, the 256 products modulo 256 are all different, so a shifted or reordered image
  // would not compare equal.
  for (std::size_t i = 0; i < p.image.size(); ++i) p.image[i] = static_cast<std::uint8_t>(i * 7);
  p.program_bytes = 250;
  p.profile = *select_target_profile("atmega2560", "wiring", 115200, 253952);
  p.language = 1;
  p.project_name = "P";
  p.board_name = "B";
  p.board_id = "b";
  p.fqbn = "f";
  p.export_time = 1'765'000'000;
  p.studio_version = "2.2.0";
  p.verify_after_write = true;
  auto packed = pack_uploader(tmpl, p);
  ASSERT_TRUE(packed.has_value());
  write_bytes(dir / "small.exe", std::string(packed->begin(), packed->end()));

  const nlohmann::json r = read_back(dir / "small.exe");
  ASSERT_TRUE(r.is_object());
  // The 1000 template bytes are followed by a 405-byte block and a 32-byte trailer, which makes
  // 1437 and puts the trailer at 1405.
  EXPECT_EQ(r["file_size"], 1437);
  EXPECT_EQ(r["trailer_offset"], 1405);
  EXPECT_EQ(r["block_length"], 405);
  EXPECT_EQ(r["template_size"], 1000);
  EXPECT_EQ(r["crc_ok"], true);
  EXPECT_EQ(r["version"], 1);
  // Each pair is a tag and its value length. Tag 1 has 260 bytes: a 4-byte base and the 256 image
  // bytes.
  EXPECT_EQ(r["tags"], nlohmann::json::parse(R"([[1,260],[2,1],[3,4],[4,1],[5,3],[6,2],[7,4],[8,4],[9,4],
      [16,2],[17,1],[18,1],[19,1],[20,1],[21,8],[22,5],[23,1]])"));
  EXPECT_EQ(r["base"], 0);
  EXPECT_EQ(r["image_length"], 256);
  EXPECT_EQ(r["image_crc"], crc32(p.image));
  EXPECT_EQ(r["protocol"], 2);
  EXPECT_EQ(r["chip"], 2);
  EXPECT_EQ(r["speed"], 115200);
  EXPECT_EQ(r["signature"], nlohmann::json::parse("[30,152,1]"));
  EXPECT_EQ(r["page_size"], 256);
  EXPECT_EQ(r["flash_limit"], 253952);
  EXPECT_EQ(r["profile_flag"], 1);
  EXPECT_EQ(r["program_bytes"], 250);
  EXPECT_EQ(r["language"], "en");
  EXPECT_EQ(r["project_name"], "P");
  EXPECT_EQ(r["fqbn"], "f");
  EXPECT_EQ(r["export_time"], 1'765'000'000);
  EXPECT_EQ(r["studio_version"], "2.2.0");
  EXPECT_EQ(r["verify"], 1);

  // One flipped bit inside the block is seen by the independent CRC.
  (*packed)[1000 + 100] ^= 0x01;
  write_bytes(dir / "flipped.exe", std::string(packed->begin(), packed->end()));
  EXPECT_EQ(read_back(dir / "flipped.exe")["crc_ok"], false);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velka::upload
