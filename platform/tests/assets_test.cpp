// The embedded asset table: each asset decompressed whole, at its stored size.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <vector>

#include <velka/platform/host.hpp>

namespace velka::platform {
namespace {

// Compresses text into a buffer of the library's worst-case bound plus 16 bytes. size goes in as
// the capacity and comes back as the number of bytes written, so the resize cuts off the unused
// tail.
std::vector<std::uint8_t> packed(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetTable, ReadsEachAssetAtItsStoredSize) {
  std::string large;
  for (int i = 0; large.size() < 300000; ++i) large += "line " + std::to_string(i * 7919 % 100003) + "\n";
  const std::string small = "<!doctype html><title>t</title>";
  const auto large_bytes = packed(large);
  const auto small_bytes = packed(small);
  const auto empty_bytes = packed("");
  // The small text has 31 characters, so /short.txt claims 30 and /long.txt claims 32 for the same
  // good bytes. /broken.txt claims the right size but gets only the first half of the compressed
  // bytes.
  const std::vector<Asset> assets = {
      {"/large.txt", large_bytes, large.size()},
      {"/index.html", small_bytes, small.size()},
      {"/empty.txt", empty_bytes, 0},
      {"/short.txt", small_bytes, small.size() - 1},
      {"/long.txt", small_bytes, small.size() + 1},
      {"/broken.txt", std::span(small_bytes).first(small_bytes.size() / 2), small.size()},
  };
  const AssetTable table(assets);
  struct Case {
    const char* path;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"/large.txt", large}, {"/index.html", small}, {"/empty.txt", ""},
      // Bytes that do not decompress to the stored size, or not at all, are no asset.
      {"/short.txt", std::nullopt}, {"/long.txt", std::nullopt}, {"/broken.txt", std::nullopt},
      {"/missing.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.read(c.path), c.text) << c.path;
  }
}

}  // namespace
}  // namespace velka::platform
