// The Base64 codec: the test vectors of RFC 4648, every byte value, and the
// texts it refuses.
#include <gtest/gtest.h>

#include <support/base64.hpp>

namespace support {
namespace {

TEST(Base64, WritesAndReadsTheRfcVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\0", 3), "//4A"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(Base64, EveryByteValueComesBack) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t cut = 0; cut < 3; ++cut) {
    const std::string part = bytes.substr(cut);
    EXPECT_EQ(base64_decode(base64_encode(part)), part);
  }
}

TEST(Base64, RefusesEveryOtherText) {
  const std::string_view refused[] = {
      "Zg",        // padding missing
      "Zg=",       // padding cut
      "Zm9vYg===", // padding too long
      "Zm9v\n",    // white space after
      " Zm9v",     // white space before
      "Zm 9v",     // white space inside
      "Zm9v\r\nYg==",
      "Zm-_",      // URL-safe letters
      "Z===",      // one symbol cannot end a group
      "Zg=a",      // data after padding
      "Zg==Zg==",  // a second group after padding
      "====",
      "Zh==",      // bits set after the data
      "Zm9=",
  };
  for (std::string_view text : refused) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  EXPECT_EQ(base64_decode(std::string_view("Zm9v\0", 5)), std::nullopt);
}

}  // namespace
}  // namespace support
