// The flash image and the target profiles: layout, errors in their order
// of precedence, and the two supported processors.
#include <gtest/gtest.h>

#include <velka/upload/image.hpp>

#include "hex_records.hpp"

namespace velka::upload {
namespace {

using namespace image_error;
using testing::kEof;

// A segment of one repeated byte, so a test can tell from a value in the image which segment it
// came from. The default 0x11 differs from the 0xFF used as filler.
HexSegment seg(std::uint32_t start, std::size_t size, std::uint8_t fill = 0x11) {
  return {start, std::vector<std::uint8_t>(size, fill)};
}

// The base is rounded down and the end rounded up to whole pages, and bytes that no segment covers
// read 0xFF.
TEST(FlashImage, GapsAreErasedFlashAndEndsArePageAligned) {
  // The data end at 0x210, which rounds up to 0x300, or 768 bytes. data_bytes counts only what the
  // segments supply: 256 + 16 = 272.
  auto image = build_flash_image({seg(0, 256, 0x01), seg(0x200, 16, 0x02)}, 256, 0x40000);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->base, 0u);
  ASSERT_EQ(image->bytes.size(), 768u);
  EXPECT_EQ(image->data_bytes, 272u);
  for (std::size_t i = 0; i < 768; ++i) {
    const std::uint8_t want = i < 0x100 ? 0x01 : (i >= 0x200 && i < 0x210) ? 0x02 : 0xFF;
    ASSERT_EQ(image->bytes[i], want) << i;
  }

  // Ten bytes from 0x1F05 fill offsets 5 to 14 of the page at 0x1F00, so offsets 4 and 15 on
  // either side must be filler.
  image = build_flash_image({seg(0x1F05, 10)}, 256, 0x40000);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->base, 0x1F00u);
  ASSERT_EQ(image->bytes.size(), 256u);
  EXPECT_EQ(image->bytes[4], 0xFF);
  EXPECT_EQ(image->bytes[5], 0x11);
  EXPECT_EQ(image->bytes[14], 0x11);
  EXPECT_EQ(image->bytes[15], 0xFF);

  // With a page size of 1 no rounding takes place, so base and length are those of the data.
  image = build_flash_image({seg(0x1F05, 10)}, 1, 0x40000);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->base, 0x1F05u);
  EXPECT_EQ(image->bytes.size(), 10u);

  // Touching segments given in descending order.
  image = build_flash_image({seg(0x100, 0x100, 2), seg(0, 0x100, 1)}, 256, 0x40000);
  // Unlike the HEX reader, the image builder does not depend on segment order. A segment starting
  // exactly where another ends, here at 0x100, is no overlap.
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->bytes[0xFF], 1);
  EXPECT_EQ(image->bytes[0x100], 2);

  // Data that end at the limit are accepted.
  EXPECT_TRUE(build_flash_image({seg(0, 4096)}, 256, 4096).has_value());
}

// The result is stored in the case itself, so the calls under test run while the table is being
// built, before the loop starts.
struct ErrorCase {
  const char* name;
  std::expected<FlashImage, ImageError> result;
  ImageError error;
  std::string korean;
  std::string debug;
};

// Cases with two faults fix the precedence: HEX errors, then page size, then missing data, then
// overlap, then the limit. The limit is compared with the page-aligned end: 4097 bytes need 17
// pages of 256, hence 4352. An end of 2^32 does not fit in 32 bits and is reported as 4294967295.
TEST(FlashImage, ErrorsComeInTheirOrderWithTextAndForm) {
  const std::vector<ErrorCase> cases = {
      {"HEX error before the page size", flash_image_from_hex("", 0, 100), Hex{hex_error::MissingEof{}},
       "hex 에 EOF 레코드가 없다(파일이 잘렸을 수 있음)", "Hex(MissingEof)"},
      {"page size 0", flash_image_from_hex(kEof, 0, 100), BadPageSize{0}, "페이지 크기 0 B 가 잘못됐다",
       "BadPageSize(0)"},
      {"page size 300", build_flash_image({seg(0, 1)}, 300, 100), BadPageSize{300}, "페이지 크기 300 B 가 잘못됐다",
       "BadPageSize(300)"},
      {"no data", flash_image_from_hex(kEof, 256, 100), Empty{}, "hex 에 프로그램 데이터가 없다", "Empty"},
      {"overlap", build_flash_image({seg(0x100, 16), seg(0x108, 4)}, 256, 0x40000), Overlap{0x108},
       "hex 데이터가 주소 0x108 에서 겹친다", "Overlap { addr: 264 }"},
      {"same start", build_flash_image({seg(0x40, 1), seg(0x40, 1)}, 256, 0x40000), Overlap{0x40},
       "hex 데이터가 주소 0x40 에서 겹친다", "Overlap { addr: 64 }"},
      {"overlap before the limit", build_flash_image({seg(0, 8192), seg(8000, 4)}, 256, 4096), Overlap{8000},
       "hex 데이터가 주소 0x1f40 에서 겹친다", "Overlap { addr: 8000 }"},
      {"one byte past the limit", build_flash_image({seg(0, 4097)}, 256, 4096), ExceedsLimit{4352, 4096},
       "프로그램 끝 4352 B 가 flash 한도 4096 B 를 넘는다", "ExceedsLimit { end: 4352, limit: 4096 }"},
      {"ending at 2^32", build_flash_image({seg(0xFFFFFF00u, 256)}, 256, 0xFFFFFFFFu),
       ExceedsLimit{0xFFFFFFFFu, 0xFFFFFFFFu}, "프로그램 끝 4294967295 B 가 flash 한도 4294967295 B 를 넘는다",
       "ExceedsLimit { end: 4294967295, limit: 4294967295 }"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error(), c.error);
    EXPECT_EQ(image_error_text(c.result.error()), c.korean);
    EXPECT_EQ(image_error_debug(c.result.error()), c.debug);
  }
}

// Surrounding white space in the processor and protocol names is ignored, but letter case matters,
// so "ATmega2560" is refused. A refusal carries the text as given, with the blank in " wiring"
// kept.
TEST(TargetProfile, TheTwoProcessorsAndWhatTheyRefuse) {
  auto mega = select_target_profile(" atmega2560\n", "wiring", 115200, 253952);
  ASSERT_TRUE(mega.has_value());
  EXPECT_EQ(*mega, (TargetProfile{115200, 253952, 256, {0x1E, 0x98, 0x01}, Chip::ATmega2560,
                                  UploadProtocol::Stk500v2, 1}));
  auto m128 = select_target_profile("atmega128", " arduino ", 57600, 131072);
  ASSERT_TRUE(m128.has_value());
  EXPECT_EQ(*m128,
            (TargetProfile{57600, 131072, 256, {0x1E, 0x97, 0x02}, Chip::ATmega128, UploadProtocol::Stk500v1, 0}));
  // The largest size for this chip is accepted, while 262145 below is refused. Speed 0 passes here
  // too; pack_uploader is what rejects it.
  EXPECT_TRUE(select_target_profile("atmega2560", "wiring", 0, 262144).has_value());

  struct Refusal {
    std::string_view mcu, protocol;
    std::uint32_t size;
    ProfileError error;
  };
  // The valid sizes run from 1 to the chip's own maximum, which the error reports as its second
  // value: 262144 for atmega2560 and 131072 for atmega128.
  const std::vector<Refusal> refusals = {
      {"ATmega2560", "wiring", 1, profile_error::UnsupportedMcu{"ATmega2560"}},
      {"atmega328p", "arduino", 1, profile_error::UnsupportedMcu{"atmega328p"}},
      {"atmega2560", "arduino", 1, profile_error::UnsupportedProtocol{"arduino"}},
      {"atmega128", " wiring", 1, profile_error::UnsupportedProtocol{" wiring"}},
      {"atmega2560", "wiring", 0, profile_error::FlashSizeOutOfRange{0, 262144}},
      {"atmega2560", "wiring", 262145, profile_error::FlashSizeOutOfRange{262145, 262144}},
      {"atmega128", "arduino", 131073, profile_error::FlashSizeOutOfRange{131073, 131072}},
  };
  for (const Refusal& r : refusals) {
    auto result = select_target_profile(r.mcu, r.protocol, 115200, r.size);
    ASSERT_FALSE(result.has_value()) << r.mcu;
    EXPECT_EQ(result.error(), r.error) << r.mcu;
  }
}

// Both checks return nullopt for an accepted combination and the message text otherwise.
TEST(TargetProfile, ProtocolChecks) {
  TargetProfile wrong = *select_target_profile("atmega2560", "wiring", 115200, 4096);
  EXPECT_EQ(check_chip_protocol(wrong), std::nullopt);
  // The selector refuses this pair, so the mismatch has to be made by changing a valid profile.
  wrong.protocol = UploadProtocol::Stk500v1;
  EXPECT_EQ(check_chip_protocol(wrong), "ATmega2560 에는 Stk500v1 를 쓰지 않는다(지원 = Stk500v2)");
  EXPECT_EQ(check_stk500v2_base(UploadProtocol::Stk500v2, 0x100),
            "STK500v2 이미지는 0 번지에서 시작해야 한다(base 0x100, 부트로더가 0 부터 순서대로 지움)");
  EXPECT_EQ(check_stk500v2_base(UploadProtocol::Stk500v2, 0), std::nullopt);
  // The rule about starting at 0 binds only Stk500v2; the same base passes with Stk500v1.
  EXPECT_EQ(check_stk500v2_base(UploadProtocol::Stk500v1, 0x100), std::nullopt);
}

}  // namespace
}  // namespace velka::upload
