// The image against avr-objcopy: HEX written by avr-objcopy from real
// avr-gcc programs (an ATmega2560 program above 64 KiB, whose HEX carries
// a type-02 record, and an ATmega128 program) and the boot loaders of
// Debian's Arduino core (CR LF line ends, types 02 and 03) read into
// images that equal `avr-objcopy -I ihex -O binary --gap-fill 0xFF` of the
// same file, padded with 0xFF to whole pages.
#include <gtest/gtest.h>

#include <velka/upload/image.hpp>
#include <velka/upload/payload.hpp>

#include "tool_run.hpp"

namespace velka::upload {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const fs::path kBootloaders = "/usr/share/arduino/hardware/arduino/avr/bootloaders";

// avr-objcopy's binary of the HEX, moved to the image's page base and
// padded to the image's page end.
std::string objcopy_image(const fs::path& hex, const fs::path& dir, std::uint32_t first_address,
                          const FlashImage& image) {
  const fs::path bin = dir / (hex.stem().string() + ".bin");
  EXPECT_EQ(run(std::string(VELKA_AVR_OBJCOPY) + " -I ihex -O binary --gap-fill 0xFF " + quoted(hex) + " " +
                quoted(bin)),
            0);
  std::string bytes = std::string(first_address - image.base, '\xFF') + read_bytes(bin);
  if (bytes.size() < image.bytes.size()) bytes.append(image.bytes.size() - bytes.size(), '\xFF');
  return bytes;
}

void expect_same_as_objcopy(const fs::path& hex, const fs::path& dir, std::uint32_t limit, bool expect_type_02) {
  SCOPED_TRACE(hex.string());
  const std::string text = read_bytes(hex);
  if (expect_type_02) {
    EXPECT_NE(text.find(":02000002"), std::string::npos) << "no type-02 record";
  }
  auto segments = parse_intel_hex(text);
  ASSERT_TRUE(segments.has_value()) << hex_error_debug(segments.error());
  auto image = flash_image_from_hex(text, 256, limit);
  ASSERT_TRUE(image.has_value()) << image_error_debug(image.error());
  EXPECT_EQ(image->bytes.size() % 256, 0u);
  std::uint32_t first = 0xFFFFFFFFu;
  std::uint32_t data = 0;
  for (const HexSegment& s : *segments) {
    first = std::min(first, s.start);
    data += static_cast<std::uint32_t>(s.data.size());
  }
  EXPECT_EQ(image->data_bytes, data);
  const std::string want = objcopy_image(hex, dir, first, *image);
  ASSERT_EQ(want.size(), image->bytes.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), image->bytes.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

class AvrToolchain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(VELKA_AVR_GCC).empty() || std::string(VELKA_AVR_OBJCOPY).empty()) {
      GTEST_FAIL() << "avr-gcc and avr-objcopy are needed (scripts/setup installs gcc-avr)";
    }
    dir = fresh_dir("hex-conformance");
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path compile(const std::string& name, const std::string& mcu, const std::string& source) {
    write_bytes(dir / (name + ".c"), source);
    const fs::path elf = dir / (name + ".elf");
    const fs::path hex = dir / (name + ".hex");
    EXPECT_EQ(run(std::string(VELKA_AVR_GCC) + " -mmcu=" + mcu + " -Os " + quoted(dir / (name + ".c")) + " -o " +
                  quoted(elf)),
              0);
    EXPECT_EQ(run(std::string(VELKA_AVR_OBJCOPY) + " -O ihex -R .eeprom " + quoted(elf) + " " + quoted(hex)), 0);
    return hex;
  }
  fs::path dir;
};

// Three 30000-byte tables in flash put the program past 64 KiB.
constexpr const char* kLargeProgram = R"(#include <avr/pgmspace.h>
#define N 30000
#define FILL(x) x, x + 1, x + 2, x + 3, x + 4, x + 5, x + 6, x + 7
const unsigned char a[N] PROGMEM = {FILL(1)};
const unsigned char b[N] PROGMEM = {FILL(9)};
const unsigned char c[N] PROGMEM = {FILL(17)};
volatile unsigned char s;
int main(void) {
  for (unsigned i = 0; i < N; i += 997) {
    s += pgm_read_byte(&a[i]);
    s += pgm_read_byte_far(pgm_get_far_address(b) + i);
    s += pgm_read_byte_far(pgm_get_far_address(c) + i);
  }
  return 0;
}
)";

constexpr const char* kSmallProgram = R"(#include <avr/io.h>
static const char text[] = "ATmega128 program with some data";
volatile char s;
int main(void) {
  DDRB = 0xFF;
  for (;;) {
    for (unsigned i = 0; i < sizeof text; ++i) s += text[i];
    PORTB = s;
  }
}
)";

TEST_F(AvrToolchain, ProgramsCompiledByAvrGccEqualObjcopysBinary) {
  const fs::path large = compile("large2560", "atmega2560", kLargeProgram);
  expect_same_as_objcopy(large, dir, 253952, true);
  auto image = flash_image_from_hex(read_bytes(large), 256, 253952);
  ASSERT_TRUE(image.has_value());
  EXPECT_GT(image->bytes.size(), 65536u);
  expect_same_as_objcopy(compile("small128", "atmega128", kSmallProgram), dir, 126976, false);
}

TEST_F(AvrToolchain, BootLoadersOfTheArduinoCoreEqualObjcopysBinary) {
  const fs::path mega = kBootloaders / "stk500v2/stk500boot_v2_mega2560.hex";
  ASSERT_TRUE(fs::exists(mega)) << "arduino-core-avr is needed (scripts/setup installs it)";
  EXPECT_NE(read_bytes(mega).find("\r\n"), std::string::npos);
  expect_same_as_objcopy(mega, dir, 0x40000, true);
  expect_same_as_objcopy(kBootloaders / "atmega/ATmegaBOOT_168_atmega1280.hex", dir, 0x40000, true);
  expect_same_as_objcopy(kBootloaders / "atmega8/ATmegaBOOT.hex", dir, 0x2000, false);
  expect_same_as_objcopy(kBootloaders / "bt/ATmegaBOOT_168_atmega328_bt.hex", dir, 0x8000, false);
}

TEST_F(AvrToolchain, TheOptibootFileWhoseVersionWordLandsInsideItsCodeIsRefused) {
  // Its code runs on to 0x8014 and its version record at 0x7FFE falls
  // inside it; avr-objcopy would silently keep one of the two.
  auto image = flash_image_from_hex(read_bytes(kBootloaders / "optiboot/optiboot_atmega328.hex"), 256, 0x40000);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error(), ImageError(image_error::Overlap{0x7FFE}));
}

TEST_F(AvrToolchain, TheMega2560BootLoaderFailsTheBaseCheck) {
  const std::string text = read_bytes(kBootloaders / "stk500v2/stk500boot_v2_mega2560.hex");
  auto profile = select_target_profile("atmega2560", "wiring", 115200, 0x40000);
  ASSERT_TRUE(profile.has_value());
  auto image = flash_image_from_hex(text, profile->page_size, profile->flash_limit);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->base, 0x3E000u);
  EXPECT_EQ(check_stk500v2_base(profile->protocol, image->base),
            "STK500v2 이미지는 0 번지에서 시작해야 한다(base 0x3e000, 부트로더가 0 부터 순서대로 지움)");
  UploaderPayload payload;
  payload.image = image->bytes;
  payload.base = image->base;
  payload.profile = *profile;
  auto packed = pack_uploader(std::vector<std::uint8_t>{'M', 'Z'}, payload);
  ASSERT_FALSE(packed.has_value());
  EXPECT_EQ(std::get<payload_error::InvalidField>(packed.error()).tag, 1);
  // Its last data byte is at 0x3F727: above the board's program limit.
  auto limited = flash_image_from_hex(text, 256, 253952);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error(), ImageError(image_error::ExceedsLimit{0x3F800, 253952}));
}

}  // namespace
}  // namespace velka::upload
