// The flash image laid out from HEX segments, the two target profiles, and
// the board's upload settings matched against them.
#include <velka/upload/image.hpp>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include <support/text.hpp>

namespace velka::upload {

namespace {

// Lays HEX segments out as one block of whole flash pages, and matches a board's settings to one
// of two supported chips. flash_image_from_hex chains the parser and build_flash_image.
// select_target_profile fills a TargetProfile from the kChips table; check_chip_protocol holds a
// finished profile against that table again, and pack_uploader calls it and check_stk500v2_base
// before it packs an image. Failures come back as values, with separate functions for their texts.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Caps at the 32-bit maximum, so that 0x100000000 is reported as 0xFFFFFFFF and not as 0.
std::uint32_t held_u32(std::uint64_t value) {
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// mcu and protocol are the spellings expected in the board's settings; own_protocol is the same
// protocol as an enum value.
struct ChipRow {
  std::string_view mcu;
  std::string_view protocol;
  Chip chip;
  UploadProtocol own_protocol;
  std::uint32_t flash_size;
  std::array<std::uint8_t, 3> signature;
  std::uint8_t profile_flag;
};

// Order matters: row_of picks by position and treats any chip but ATmega2560 as the second row. A
// third chip needs row_of and chip_name changed too.
constexpr std::array<ChipRow, 2> kChips = {{
    {"atmega2560", "wiring", Chip::ATmega2560, UploadProtocol::Stk500v2, 0x40000, {0x1E, 0x98, 0x01}, 1},
    {"atmega128", "arduino", Chip::ATmega128, UploadProtocol::Stk500v1, 0x20000, {0x1E, 0x97, 0x02}, 0},
}};

const ChipRow& row_of(Chip chip) { return chip == Chip::ATmega2560 ? kChips[0] : kChips[1]; }

}  // namespace

// Works in two passes: the first checks the segments and finds the end, the second copies. The
// image is allocated only once its end is known to lie within flash_limit, so a stray high address
// cannot ask for gigabytes.
std::expected<FlashImage, ImageError> build_flash_image(const std::vector<HexSegment>& segments,
                                                        std::uint16_t page_size, std::uint32_t flash_limit) {
  // Clearing the lowest set bit leaves 0 only for a power of two: 256 & 255 is 0, but 384 & 383 is
  // 256. Zero is refused first because the rounding below divides by it.
  if (page_size == 0 || (page_size & (page_size - 1)) != 0) return std::unexpected(image_error::BadPageSize{page_size});
  std::vector<std::reference_wrapper<const HexSegment>> ordered;
  ordered.reserve(segments.size());
  for (const HexSegment& segment : segments) {
    // Empty segments are left out so that they can neither move the base nor count as an overlap.
    if (!segment.data.empty()) ordered.emplace_back(segment);
  }
  if (ordered.empty()) return std::unexpected(image_error::Empty{});
  // The overlap test compares only neighbours and the base comes from the first entry, so both
  // rely on this order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const HexSegment& a, const HexSegment& b) { return a.start < b.start; });
  std::uint64_t end = 0;
  std::uint64_t count = 0;
  for (const HexSegment& segment : ordered) {
    // Touching is allowed: after a segment ending at 0x10, one starting at 0x10 passes and one at
    // 0x0F is refused.
    if (end > segment.start) return std::unexpected(image_error::Overlap{segment.start});
    end = static_cast<std::uint64_t>(segment.start) + segment.data.size();
    count += segment.data.size();
  }
  // Rounds up to a whole page, and it is this rounded end that must fit the limit. With 256-byte
  // pages, data ending at 0x3F728 gives 0x3F800.
  const std::uint64_t page_end = (end + page_size - 1) / page_size * page_size;
  if (page_end > flash_limit) return std::unexpected(image_error::ExceedsLimit{held_u32(page_end), flash_limit});
  FlashImage image;
  // Rounds down to the page start, so a first address of 0x8010 gives base 0x8000.
  image.base = ordered.front().get().start / page_size * page_size;
  // 0xFF is what erased flash reads as; it stays in the gaps between segments and in the padding
  // at both ends.
  image.bytes.assign(static_cast<std::size_t>(page_end - image.base), 0xFF);
  for (const HexSegment& segment : ordered) {
    std::copy(segment.data.begin(), segment.data.end(), image.bytes.begin() + (segment.start - image.base));
  }
  // Counts only bytes that came from segments, not the fill, so it can be smaller than
  // bytes.size().
  image.data_bytes = held_u32(count);
  return image;
}

std::expected<FlashImage, ImageError> flash_image_from_hex(std::string_view text, std::uint16_t page_size,
                                                           std::uint32_t flash_limit) {
  auto segments = parse_intel_hex(text);
  if (!segments) return std::unexpected(image_error::Hex{std::move(segments.error())});
  return build_flash_image(*segments, page_size, flash_limit);
}

std::string image_error_text(const ImageError& error) {
  using namespace image_error;
  return std::visit(Overload{
                        [](const Hex& e) { return hex_error_text(e.error); },
                        [](const Empty&) -> std::string { return "hex 에 프로그램 데이터가 없다"; },
                        [](const Overlap& e) { return fmt::format("hex 데이터가 주소 0x{:x} 에서 겹친다", e.addr); },
                        [](const ExceedsLimit& e) {
                          return fmt::format("프로그램 끝 {} B 가 flash 한도 {} B 를 넘는다", e.end, e.limit);
                        },
                        [](const BadPageSize& e) { return fmt::format("페이지 크기 {} B 가 잘못됐다", e.page_size); },
                    },
                    error);
}

std::string image_error_debug(const ImageError& error) {
  using namespace image_error;
  return std::visit(Overload{
                        [](const Hex& e) { return fmt::format("Hex({})", hex_error_debug(e.error)); },
                        [](const Empty&) -> std::string { return "Empty"; },
                        [](const Overlap& e) { return fmt::format("Overlap {{ addr: {} }}", e.addr); },
                        [](const ExceedsLimit& e) {
                          return fmt::format("ExceedsLimit {{ end: {}, limit: {} }}", e.end, e.limit);
                        },
                        [](const BadPageSize& e) { return fmt::format("BadPageSize({})", e.page_size); },
                    },
                    error);
}

std::string_view chip_name(Chip chip) { return chip == Chip::ATmega2560 ? "ATmega2560" : "ATmega128"; }
std::string_view protocol_name(UploadProtocol protocol) {
  return protocol == UploadProtocol::Stk500v2 ? "Stk500v2" : "Stk500v1";
}

// Matching ignores surrounding blanks but is otherwise exact, including case. Errors carry the
// settings as they were passed in, untrimmed.
std::expected<TargetProfile, ProfileError> select_target_profile(std::string_view mcu, std::string_view protocol,
                                                                 std::uint32_t speed, std::uint32_t maximum_size) {
  const std::string_view mcu_trimmed = support::trim(mcu);
  const ChipRow* row = nullptr;
  for (const ChipRow& candidate : kChips) {
    if (candidate.mcu == mcu_trimmed) row = &candidate;
  }
  if (row == nullptr) return std::unexpected(profile_error::UnsupportedMcu{std::string(mcu)});
  if (support::trim(protocol) != row->protocol) {
    return std::unexpected(profile_error::UnsupportedProtocol{std::string(protocol)});
  }
  // The limit may be smaller than the chip's flash: 253952 on the ATmega2560 leaves its top 8192
  // bytes out of reach.
  if (maximum_size < 1 || maximum_size > row->flash_size) {
    return std::unexpected(profile_error::FlashSizeOutOfRange{maximum_size, row->flash_size});
  }
  // speed is taken over unchecked; pack_uploader is where 0 is refused. Both chips get 256-byte
  // pages.
  return TargetProfile{speed, maximum_size, 256, row->signature, row->chip, row->own_protocol, row->profile_flag};
}

// Returns nothing when chip and protocol belong together, else the text to show. A profile from
// select_target_profile always passes, so this matters for profiles filled in or altered
// elsewhere.
std::optional<std::string> check_chip_protocol(const TargetProfile& profile) {
  const ChipRow& row = row_of(profile.chip);
  if (row.own_protocol == profile.protocol) return std::nullopt;
  return fmt::format("{} 에는 {} 를 쓰지 않는다(지원 = {})", chip_name(profile.chip), protocol_name(profile.protocol),
                     protocol_name(row.own_protocol));
}

// Only Stk500v2 is tied to address 0; a Stk500v1 image may have any base here. A boot loader image
// with base 0x3E000 is refused.
std::optional<std::string> check_stk500v2_base(UploadProtocol protocol, std::uint32_t base) {
  if (protocol != UploadProtocol::Stk500v2 || base == 0) return std::nullopt;
  return fmt::format("STK500v2 이미지는 0 번지에서 시작해야 한다(base 0x{:x}, 부트로더가 0 부터 순서대로 지움)", base);
}

}  // namespace velka::upload
