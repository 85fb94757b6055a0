// The uploader template's reader of its own payload: trailer, CRC-32 and
// version checked, tagged items read into the programming job.
#include "payload.hpp"

#include <cstring>

#include <zlib.h>

namespace uploader {

namespace {

// Decodes a payload from the end of a file backwards. The last 32 bytes give the block's length,
// checksum and version, and the block lies directly before them. Only after those checks pass is
// the block walked as a run of items, each a 2-byte tag, a 4-byte length and a value. The job is
// returned only if the required items were present and the image fits the page size, so the
// programmers can rely on both.
constexpr std::size_t kTrailer = 32;
constexpr std::string_view kMagic = "VELKAUPL";

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// the bytes 34 12 read as 0x1234. Each byte is widened to T before the shift, which the upper half
// of a 64-bit value needs.
template <class T>
T le(const std::uint8_t* p) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | static_cast<T>(static_cast<T>(p[i]) << (8 * i)));
  return value;
}

// The length alone ends the text; no terminating zero is expected in the payload.
std::string text_of(const std::uint8_t* p, std::uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  // The leading :: picks zlib's function instead of this one. crc32_z takes a size_t length, so
  // large blocks need no splitting.
  return static_cast<std::uint32_t>(::crc32_z(0, data, size));
}

std::expected<Job, std::string> read_payload(std::string_view file) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  // The size is tested first, as the subtractions here and below would wrap on a shorter file.
  if (file.size() < kTrailer || file.substr(file.size() - kMagic.size()) != kMagic) {
    return std::unexpected("this uploader carries no program (no payload at its end)");
  }
  // In a file of 1000 bytes the trailer starts at 968; a block length of 200 puts the block at
  // 768.
  const std::uint8_t* trailer = bytes + file.size() - kTrailer;
  const auto block_length = le<std::uint64_t>(trailer);
  const auto crc = le<std::uint32_t>(trailer + 8);
  const auto version = le<std::uint16_t>(trailer + 12);
  if (version != 1) return std::unexpected("payload version " + std::to_string(version) + " is not supported (1 is)");
  // Must come before block is computed, or the pointer could land before the start of the file.
  if (block_length > file.size() - kTrailer) return std::unexpected("payload length is larger than the file");
  const std::uint8_t* block = trailer - block_length;
  if (crc32(block, block_length) != crc) return std::unexpected("payload checksum mismatch: the file is damaged");

  Job job;
  bool have_image = false, have_protocol = false, have_speed = false, have_signature = false, have_page = false;
  for (std::uint64_t at = 0; at < block_length;) {
    // at never exceeds block_length, so this subtraction and the one for the value cannot wrap.
    if (block_length - at < 6) return std::unexpected("payload item cut off");
    const auto tag = le<std::uint16_t>(block + at);
    const auto length = le<std::uint32_t>(block + at + 2);
    at += 6;
    if (length > block_length - at) return std::unexpected("payload item " + std::to_string(tag) + " cut off");
    const std::uint8_t* v = block + at;
    at += length;
    auto need = [&](std::uint32_t size) { return length == size; };
    switch (tag) {
      case 1:
        if (length < 4) return std::unexpected("payload image item too short");
        job.base = le<std::uint32_t>(v);
        // The first four bytes are the base address and the rest is the image. A length of exactly
        // 4 gives an empty image, refused after the loop.
        job.image.assign(v + 4, v + length);
        have_image = true;
        break;
      case 2:
        if (!need(1) || (v[0] != 1 && v[0] != 2)) return std::unexpected("payload protocol item is invalid");
        job.protocol = static_cast<Protocol>(v[0]);
        have_protocol = true;
        break;
      case 3:
        if (!need(4)) return std::unexpected("payload speed item is invalid");
        job.speed = le<std::uint32_t>(v);
        // A speed of zero counts as missing, as does a page size of zero below.
        have_speed = job.speed != 0;
        break;
      case 4:
        // An optional item of unexpected length is passed over and the field keeps its earlier
        // value, while a malformed required item ends the read.
        if (need(1)) job.chip = v[0];
        break;
      case 5:
        if (!need(3)) return std::unexpected("payload signature item is invalid");
        std::memcpy(job.signature.data(), v, 3);
        have_signature = true;
        break;
      case 6:
        if (!need(2)) return std::unexpected("payload page size item is invalid");
        job.page_size = le<std::uint16_t>(v);
        have_page = job.page_size != 0;
        break;
      case 7:
        if (need(4)) job.flash_limit = le<std::uint32_t>(v);
        break;
      case 9:
        if (need(4)) job.program_bytes = le<std::uint32_t>(v);
        break;
      case 16: job.language = text_of(v, length); break;
      case 17: job.project_name = text_of(v, length); break;
      case 18: job.board_name = text_of(v, length); break;
      case 19: job.board_id = text_of(v, length); break;
      case 20: job.fqbn = text_of(v, length); break;
      case 21:
        if (need(8)) job.export_time = le<std::uint64_t>(v);
        break;
      case 22: job.studio_version = text_of(v, length); break;
      case 23:
        if (need(1)) job.verify = v[0] != 0;
        break;
      default: break;  // items of later versions are skipped
    }
  }
  if (!have_image || job.image.empty()) return std::unexpected("payload holds no flash image");
  if (!have_protocol || !have_speed || !have_signature || !have_page) {
    return std::unexpected("payload lacks the protocol, speed, signature or page size");
  }
  // have_page guarantees a divisor other than zero. With pages of 256 bytes an image of 1024
  // passes and one of 1000 is refused; the STK500v1 writer copies a full page at each offset and
  // would otherwise run past the end.
  if (job.image.size() % job.page_size != 0 || job.base % job.page_size != 0) {
    return std::unexpected("payload image is not made of whole pages");
  }
  if (job.protocol == Protocol::Stk500v2 && job.base != 0) {
    return std::unexpected("an STK500v2 image must start at address 0");
  }
  return job;
}

}  // namespace uploader
