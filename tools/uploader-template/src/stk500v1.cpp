// STK500v1: each command ends with 0x20; every answer starts with 0x14
// (in sync) and ends with 0x10 (OK). Flash addresses are word addresses,
// low byte first.
#include <cstring>

#include "programmer.hpp"
#include "programmer_common.hpp"

namespace uploader {

namespace {

using detail::read_exact;

// Writes a job's image to flash over a strict exchange of one command and one answer. The order is
// fixed: reset, sync, signature check, enter programming mode, write the pages, read them back if
// asked, leave programming mode. Each command passes through one helper that adds the end byte,
// waits for the full answer and strips its framing. Once in sync, the first failure ends the run
// with an error text.
constexpr std::uint8_t kEop = 0x20;
constexpr std::uint8_t kInSync = 0x14;
constexpr std::uint8_t kOk = 0x10;

// Sends a command and reads `data_size` answer bytes between the two
// framing bytes.
std::expected<std::vector<std::uint8_t>, std::string> command(SerialPort& port, std::vector<std::uint8_t> body,
                                                              std::size_t data_size, const ProgramOptions& options,
                                                              const std::string& what) {
  // body is a by-value copy, so the caller's vector stays without the end byte.
  body.push_back(kEop);
  if (auto sent = port.write(body.data(), body.size()); !sent) return std::unexpected(sent.error());
  // The answer's length is known beforehand: the data plus one framing byte at each end. A shorter
  // answer ends as a time-out.
  std::vector<std::uint8_t> answer(data_size + 2);
  auto got = read_exact(port, answer.data(), answer.size(), options.reply_timeout_ms);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::unexpected("no answer from the boot loader to " + what);
  if (answer.front() != kInSync || answer.back() != kOk) {
    return std::unexpected("the boot loader lost sync while " + what);
  }
  // Callers get exactly data_size bytes and may index them without another check.
  return std::vector<std::uint8_t>(answer.begin() + 1, answer.end() - 1);
}

std::vector<std::uint8_t> load_address(std::uint32_t byte_address) {
  // Byte address 0x1ff00 is word 0xff80 and is sent as 0x55 0x80 0xff.
  const std::uint32_t word = byte_address / 2;
  return {0x55, static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
}

}  // namespace

std::expected<void, std::string> program_stk500v1(SerialPort& port, const Job& job, const ProgramOptions& options,
                                                  const Progress& progress) {
  // A word address has 16 bits, so it reaches 65536 words or 128 KiB; beyond that load_address
  // would cut it off and wrap to low flash. The sum is made in 64 bits so that a large base cannot
  // overflow it.
  if (static_cast<std::uint64_t>(job.base) + job.image.size() > 0x20000) {
    return std::unexpected(std::string("an STK500v1 image must end within 128 KiB"));
  }
  port.pulse_reset();
  // Comes after the reset, so that bytes sent by the earlier program are not read as an answer.
  port.drop_input();
  bool in_sync = false;
  for (int attempt = 0; attempt < options.sync_attempts && !in_sync; ++attempt) {
    // Any failure, a time-out or a wrong byte alike, just uses up an attempt. With the defaults a
    // silent board is given up after about 10 seconds.
    in_sync = command(port, {0x30}, 0, options, "getting in sync").has_value();
    // Clears leftovers of a failed attempt, which would shift the framing of the next answer.
    if (!in_sync) port.drop_input();
  }
  if (!in_sync) return std::unexpected(std::string("the board's boot loader did not answer (STK500v1 sync)"));
  if (progress) progress("Boot loader found (STK500v1).");

  auto signature = command(port, {0x75}, 3, options, "reading the signature");
  if (!signature) return std::unexpected(signature.error());
  // Compared before the first flash command, so a board with another chip is left unwritten.
  if (std::memcmp(signature->data(), job.signature.data(), 3) != 0) {
    return std::unexpected("device signature " + detail::hex3(signature->data()) + " is not the expected " +
                           detail::hex3(job.signature.data()) + ": is this the right board?");
  }
  if (auto r = command(port, {0x50}, 0, options, "entering programming mode"); !r) return std::unexpected(r.error());

  const std::size_t page = job.page_size;
  // The page size goes high byte first, unlike the address: 256 is sent as 0x01 0x00.
  const auto size_hi = static_cast<std::uint8_t>(page >> 8);
  const auto size_lo = static_cast<std::uint8_t>(page);
  detail::PercentLog writing(progress, "Writing flash", job.image.size());
  // read_payload ensures a page size above zero and an image of whole pages, so the loop advances
  // and offset + page never passes the end.
  for (std::size_t offset = 0; offset < job.image.size(); offset += page) {
    const auto address = static_cast<std::uint32_t>(job.base + offset);
    // The address is sent anew before each page, so nothing depends on the boot loader advancing
    // it by itself.
    if (auto r = command(port, load_address(address), 0, options, "loading an address"); !r) {
      return std::unexpected(r.error());
    }
    std::vector<std::uint8_t> body = {0x64, size_hi, size_lo, 'F'};
    body.insert(body.end(), job.image.begin() + static_cast<std::ptrdiff_t>(offset),
                job.image.begin() + static_cast<std::ptrdiff_t>(offset + page));
    if (auto r = command(port, body, 0, options, "writing flash"); !r) {
      // The address added here is the byte address of the page, not the word address that was
      // sent.
      return std::unexpected(r.error() + " (" + detail::hex_address(address) + ")");
    }
    writing.update(offset + page);
  }

  if (job.verify) {
    detail::PercentLog reading(progress, "Verifying flash", job.image.size());
    // Starts only after the last page is written and walks the same addresses again.
    for (std::size_t offset = 0; offset < job.image.size(); offset += page) {
      const auto address = static_cast<std::uint32_t>(job.base + offset);
      if (auto r = command(port, load_address(address), 0, options, "loading an address"); !r) {
        return std::unexpected(r.error());
      }
      // The answer carries one page of data, so the comparison below stays within it.
      auto r = command(port, {0x74, size_hi, size_lo, 'F'}, page, options, "reading flash");
      if (!r) return std::unexpected(r.error() + " (" + detail::hex_address(address) + ")");
      for (std::size_t i = 0; i < page; ++i) {
        if ((*r)[i] != job.image[offset + i]) {
          char text[96];
          std::snprintf(text, sizeof text, "verification failed at 0x%05zx: the board holds 0x%02x, the file 0x%02x",
                        job.base + offset + i, (*r)[i], job.image[offset + i]);
          return std::unexpected(std::string(text));
        }
      }
      reading.update(offset + page);
    }
  }
  if (auto r = command(port, {0x51}, 0, options, "leaving programming mode"); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace uploader
