// The flash image and the target profiles: HEX segments laid out into one
// page-aligned image (gaps 0xFF, erased flash) held against the flash
// limit, and the board's upload settings matched against the two
// processors the standalone uploader programs. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <velka/upload/hex.hpp>

namespace velka::upload {

struct FlashImage {
  std::vector<std::uint8_t> bytes;  // a whole number of pages
  std::uint32_t base = 0;           // address of bytes[0], page-aligned
  std::uint32_t data_bytes = 0;     // bytes that came from data records (held at 0xFFFFFFFF)
};

namespace image_error {
struct Hex {
  HexError error;
  bool operator==(const Hex&) const = default;
};
struct Empty { bool operator==(const Empty&) const = default; };
struct Overlap {
  std::uint32_t addr = 0;
  bool operator==(const Overlap&) const = default;
};
struct ExceedsLimit {
  std::uint32_t end = 0;
  std::uint32_t limit = 0;
  bool operator==(const ExceedsLimit&) const = default;
};
struct BadPageSize {
  std::uint16_t page_size = 0;
  bool operator==(const BadPageSize&) const = default;
};
}  // namespace image_error

using ImageError = std::variant<image_error::Hex, image_error::Empty, image_error::Overlap,
                                image_error::ExceedsLimit, image_error::BadPageSize>;

std::expected<FlashImage, ImageError> build_flash_image(const std::vector<HexSegment>& segments,
                                                        std::uint16_t page_size, std::uint32_t flash_limit);
// parse_intel_hex, then build_flash_image.
std::expected<FlashImage, ImageError> flash_image_from_hex(std::string_view text, std::uint16_t page_size,
                                                           std::uint32_t flash_limit);

std::string image_error_text(const ImageError& error);   // Korean
std::string image_error_debug(const ImageError& error);  // "Overlap { addr: 264 }"

enum class Chip : std::uint8_t { ATmega128 = 0, ATmega2560 = 1 };
enum class UploadProtocol : std::uint8_t { Stk500v1 = 0, Stk500v2 = 1 };

std::string_view chip_name(Chip chip);
std::string_view protocol_name(UploadProtocol protocol);

struct TargetProfile {
  std::uint32_t speed = 0;
  std::uint32_t flash_limit = 0;
  std::uint16_t page_size = 0;
  std::array<std::uint8_t, 3> signature{};
  Chip chip = Chip::ATmega2560;
  UploadProtocol protocol = UploadProtocol::Stk500v2;
  std::uint8_t profile_flag = 0;
  bool operator==(const TargetProfile&) const = default;
};

namespace profile_error {
struct UnsupportedMcu {
  std::string mcu;  // as given
  bool operator==(const UnsupportedMcu&) const = default;
};
struct UnsupportedProtocol {
  std::string protocol;  // as given
  bool operator==(const UnsupportedProtocol&) const = default;
};
struct FlashSizeOutOfRange {
  std::uint32_t given = 0;
  std::uint32_t max = 0;
  bool operator==(const FlashSizeOutOfRange&) const = default;
};
}  // namespace profile_error

using ProfileError = std::variant<profile_error::UnsupportedMcu, profile_error::UnsupportedProtocol,
                                  profile_error::FlashSizeOutOfRange>;

std::expected<TargetProfile, ProfileError> select_target_profile(std::string_view mcu, std::string_view protocol,
                                                                 std::uint32_t speed, std::uint32_t maximum_size);

// Nothing when the profile's protocol is its chip's own, else a Korean text.
std::optional<std::string> check_chip_protocol(const TargetProfile& profile);
// The ATmega2560 boot loader erases the flash in order from address 0, so
// an STK500v2 image must start there; a Korean text otherwise.
std::optional<std::string> check_stk500v2_base(UploadProtocol protocol, std::uint32_t base);

}  // namespace velka::upload
