// The standalone uploader's payload writer: the tagged items checked and
// packed after the template, with the CRC-32 trailer.
#include <velka/upload/payload.hpp>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>
#include <zlib.h>

namespace velka::upload {

namespace {

// Builds the bytes of a standalone uploader from a template executable and an UploaderPayload.
// pack_uploader checks everything it can before allocating, then collects the items in a block of
// their own, because the trailer needs the finished block's length and CRC, and finally joins the
// three parts. The first failed check ends the work and no partial output is returned. Errors in a
// field carry the tag of the item concerned, which payload_error_text prints.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// The width of T decides how many bytes are written, so callers cast to the width the format asks
// for. A 16-bit 0x1234 is written as 34 12.
template <class T>
void put_le(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <class T>
std::vector<std::uint8_t> le_bytes(T value) {
  std::vector<std::uint8_t> out;
  put_le(out, value);
  return out;
}

// The size test comes first, since stepping back from the end of a shorter span would leave it.
bool ends_with_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kPayloadMagic.size() &&
         std::equal(kPayloadMagic.begin(), kPayloadMagic.end(), bytes.end() - kPayloadMagic.size(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

payload_error::InvalidField invalid(std::uint16_t tag, std::string message) { return {tag, std::move(message)}; }

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  // The leading :: picks zlib's function. The _z form takes a size_t length, so blocks beyond the
  // range of zlib's uInt are not cut short.
  return static_cast<std::uint32_t>(::crc32_z(0, bytes.data(), bytes.size()));
}

std::expected<void, PayloadError> write_payload_item(std::vector<std::uint8_t>& block, std::uint16_t tag,
                                                     std::span<const std::uint8_t> value) {
  // The length field has 32 bits. Testing before the first append is what keeps block unchanged on
  // failure.
  if (static_cast<std::uint64_t>(value.size()) > 0xFFFFFFFFull) {
    return std::unexpected(invalid(tag, "값이 4 GiB 를 넘음"));
  }
  // An item takes 6 bytes plus its value. Tag 3 with 115200 (0x1C200) becomes 03 00, 04 00 00 00,
  // 00 C2 01 00.
  put_le(block, tag);
  put_le(block, static_cast<std::uint32_t>(value.size()));
  block.insert(block.end(), value.begin(), value.end());
  return {};
}

// The order of the checks decides which error is reported when several apply, and some checks
// depend on earlier ones.
std::expected<std::vector<std::uint8_t>, PayloadError> pack_uploader(std::span<const std::uint8_t> tmpl,
                                                                     const UploaderPayload& p) {
  // Looks only at the two letters "MZ" that open a PE file's DOS header; the rest of the template
  // is copied unexamined.
  if (tmpl.size() < 2 || tmpl[0] != 0x4D || tmpl[1] != 0x5A) return std::unexpected(payload_error::NotPe{});
  // A packed uploader ends with the magic, so using one as a template would stack a second payload
  // on the first.
  if (ends_with_magic(tmpl)) return std::unexpected(payload_error::AlreadyPacked{});
  const TargetProfile& profile = p.profile;
  if (profile.speed == 0) return std::unexpected(invalid(3, "0 bps"));
  // Must stay ahead of the two remainder checks below, which would divide by zero.
  if (profile.page_size == 0) return std::unexpected(invalid(6, "페이지 크기 0"));
  if (p.image.empty()) return std::unexpected(invalid(1, "빈 이미지"));
  // Base and length must both be whole pages. Images from build_flash_image meet this if the
  // profile has the same page size.
  if (p.base % profile.page_size != 0) {
    return std::unexpected(
        invalid(1, fmt::format("base 0x{:x} 가 페이지 {} B 배수가 아님", p.base, profile.page_size)));
  }
  if (p.image.size() % profile.page_size != 0) {
    return std::unexpected(
        invalid(1, fmt::format("길이 {} B 가 페이지 {} B 배수가 아님", p.image.size(), profile.page_size)));
  }
  // Added in 64 bits, so an image running past 2^32 is caught instead of wrapping to a low end.
  const std::uint64_t end = static_cast<std::uint64_t>(p.base) + p.image.size();
  if (end > (std::uint64_t{1} << 32)) return std::unexpected(invalid(1, "이미지가 32 비트 주소 공간을 넘음"));
  if (auto text = check_chip_protocol(profile)) return std::unexpected(invalid(2, std::move(*text)));
  if (auto text = check_stk500v2_base(profile.protocol, p.base)) return std::unexpected(invalid(1, std::move(*text)));
  if (end > profile.flash_limit) {
    // An end of exactly 2^32 passes the address space check but does not fit the error's 32-bit
    // field, so it is capped.
    const std::uint32_t held = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(end);
    return std::unexpected(payload_error::ExceedsFlash{held, profile.flash_limit});
  }
  // The tags repeat those in the items table below and must be kept in step with it. 21 is absent
  // because the export time is a number, not text.
  const std::array<std::pair<std::uint16_t, const std::string*>, 5> texts = {{
      {17, &p.project_name}, {18, &p.board_name}, {19, &p.board_id}, {20, &p.fqbn}, {22, &p.studio_version}}};
  for (const auto& [tag, text] : texts) {
    if (text->find('\0') != std::string::npos) return std::unexpected(invalid(tag, "문자열에 NUL"));
  }

  std::vector<std::uint8_t> block;
  // The 256 is a guess at the room for the other items; longer texts merely make the block grow.
  block.reserve(p.image.size() + 256);
  // The image item is written in place: its value is the bulk of the block.
  if (static_cast<std::uint64_t>(p.image.size()) + 4 > 0xFFFFFFFFull) {
    return std::unexpected(invalid(1, "값이 4 GiB 를 넘음"));
  }
  put_le(block, std::uint16_t{1});
  // The value is the base followed by the image, hence the extra 4: a 256-byte image is recorded
  // with length 260.
  put_le(block, static_cast<std::uint32_t>(p.image.size() + 4));
  put_le(block, p.base);
  block.insert(block.end(), p.image.begin(), p.image.end());
  static constexpr std::array<std::string_view, 3> kLanguages = {"ko", "en", "ja"};
  // A language outside 0 to 2 is written as "ko" and not refused.
  const std::string_view language = kLanguages[p.language >= 0 && p.language <= 2 ? p.language : 0];
  // Protocol and chip are stored one above their enum values, so renumbering either enum changes
  // the file format.
  const std::uint8_t protocol = static_cast<std::uint8_t>(static_cast<std::uint8_t>(profile.protocol) + 1);
  const std::uint8_t chip = static_cast<std::uint8_t>(static_cast<std::uint8_t>(profile.chip) + 1);
  const std::uint8_t verify = p.verify_after_write ? 1 : 0;
  // With the image item above this makes 17 items. The array size must follow the list: a larger
  // size would add empty items with tag 0.
  const std::array<std::pair<std::uint16_t, std::vector<std::uint8_t>>, 16> items = {{
      {2, {protocol}},
      {3, le_bytes(profile.speed)},
      {4, {chip}},
      {5, {profile.signature.begin(), profile.signature.end()}},
      {6, le_bytes(profile.page_size)},
      {7, le_bytes(profile.flash_limit)},
      {8, le_bytes(static_cast<std::uint32_t>(profile.profile_flag))},
      {9, le_bytes(p.program_bytes)},
      {16, {language.begin(), language.end()}},
      {17, {p.project_name.begin(), p.project_name.end()}},
      {18, {p.board_name.begin(), p.board_name.end()}},
      {19, {p.board_id.begin(), p.board_id.end()}},
      {20, {p.fqbn.begin(), p.fqbn.end()}},
      {21, le_bytes(p.export_time)},
      {22, {p.studio_version.begin(), p.studio_version.end()}},
      {23, {verify}},
  }};
  for (const auto& [tag, value] : items) {
    if (auto written = write_payload_item(block, tag, value); !written) return std::unexpected(written.error());
  }

  std::vector<std::uint8_t> out;
  out.reserve(tmpl.size() + block.size() + kTrailerSize);
  out.insert(out.end(), tmpl.begin(), tmpl.end());
  out.insert(out.end(), block.begin(), block.end());
  // A reader can find the block from the end of the file: with a length of 1000 it starts 1032
  // bytes before the end.
  put_le(out, static_cast<std::uint64_t>(block.size()));
  // Covers the block alone, neither the template nor the trailer.
  put_le(out, crc32(block));
  put_le(out, kPayloadVersion);
  // Fills the trailer up to kTrailerSize: 8 + 4 + 2 + 10 + 8 = 32. That constant only sizes the
  // reserve here, so a changed field needs both adjusted.
  out.insert(out.end(), 10, 0);
  out.insert(out.end(), kPayloadMagic.begin(), kPayloadMagic.end());
  return out;
}

std::string payload_error_text(const PayloadError& error) {
  using namespace payload_error;
  return std::visit(Overload{
                        [](const NotPe&) -> std::string { return "템플릿이 PE 실행 파일이 아니다"; },
                        [](const AlreadyPacked&) -> std::string { return "템플릿에 이미 페이로드가 있다"; },
                        [](const InvalidField& e) { return fmt::format("태그 0x{:04x} 값이 잘못됐다: {}", e.tag, e.message); },
                        [](const ExceedsFlash& e) {
                          return fmt::format("이미지 끝 {} B 가 flash 한도 {} B 를 넘는다", e.end, e.limit);
                        },
                    },
                    error);
}

}  // namespace velka::upload
