// The standalone uploader's payload: the template's bytes, then 17 tagged
// items (tag u16, length u32, value; little-endian), then a 32-byte trailer
// (block length u64, CRC-32 of the block u32, version u16 = 1, ten zero
// bytes, the magic "VELKAUPL"). Pure.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <velka/upload/image.hpp>

namespace velka::upload {

inline constexpr std::string_view kPayloadMagic = "VELKAUPL";
inline constexpr std::size_t kTrailerSize = 32;
inline constexpr std::uint16_t kPayloadVersion = 1;

struct UploaderPayload {
  std::vector<std::uint8_t> image;
  std::uint32_t base = 0;
  std::uint32_t program_bytes = 0;
  TargetProfile profile;
  int language = 0;  // 0 ko, 1 en, 2 ja
  std::string project_name;
  std::string board_name;
  std::string board_id;
  std::string fqbn;
  std::uint64_t export_time = 0;
  std::string studio_version;
  bool verify_after_write = false;
};

namespace payload_error {
struct NotPe { bool operator==(const NotPe&) const = default; };
struct AlreadyPacked { bool operator==(const AlreadyPacked&) const = default; };
struct InvalidField {
  std::uint16_t tag = 0;
  std::string message;
  bool operator==(const InvalidField&) const = default;
};
struct ExceedsFlash {
  std::uint32_t end = 0;
  std::uint32_t limit = 0;
  bool operator==(const ExceedsFlash&) const = default;
};
}  // namespace payload_error

using PayloadError = std::variant<payload_error::NotPe, payload_error::AlreadyPacked, payload_error::InvalidField,
                                  payload_error::ExceedsFlash>;

std::expected<std::vector<std::uint8_t>, PayloadError> pack_uploader(std::span<const std::uint8_t> tmpl,
                                                                     const UploaderPayload& payload);

// Appends one item; a value of 4 GiB or more is refused and nothing appended.
std::expected<void, PayloadError> write_payload_item(std::vector<std::uint8_t>& block, std::uint16_t tag,
                                                     std::span<const std::uint8_t> value);

std::string payload_error_text(const PayloadError& error);  // Korean

// IEEE 802.3 CRC-32 (reflected, initial 0xFFFFFFFF, result inverted).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace velka::upload
