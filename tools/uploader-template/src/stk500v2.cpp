// STK500v2 framing: 0x1B, sequence, size (big-endian), 0x0E, body, XOR of
// all earlier bytes. Flash addresses are word addresses; bit 31 marks an
// address above 64 Ki words.
#include <cstring>

#include "programmer.hpp"
#include "programmer_common.hpp"

namespace uploader {

namespace {

using detail::read_exact;

// Programs a board's flash over a serial port and, when the job asks for it, reads it back.
// program_stk500v2 drives one Session through a fixed order: reset, sign-on, programming mode,
// signature, erase, page writes, optional verify, leave. Session frames a body and sends it, and
// receive() unwraps the answer; the sequence number they share ties an answer to its request. A
// time-out travels as an empty vector and other failures as error text: sign-on tries again after
// either, later steps end the run.
constexpr std::uint8_t kStart = 0x1B;
constexpr std::uint8_t kToken = 0x0E;
constexpr std::uint8_t kOk = 0x00;
constexpr std::uint8_t kSignOn = 0x01;
constexpr std::uint8_t kLoadAddress = 0x06;
constexpr std::uint8_t kEnterProgmode = 0x10;
constexpr std::uint8_t kLeaveProgmode = 0x11;
constexpr std::uint8_t kChipErase = 0x12;
constexpr std::uint8_t kProgramFlash = 0x13;
constexpr std::uint8_t kReadFlash = 0x14;
constexpr std::uint8_t kReadSignature = 0x1B;

class Session {
 public:
  Session(SerialPort& port, const ProgramOptions& options) : port_(port), options_(options) {}

  // One command and its answer; the answer's body, or nothing on time-out.
  std::expected<std::vector<std::uint8_t>, std::string> exchange(const std::vector<std::uint8_t>& body) {
    // The size counts the body alone: a 256-byte page write has a 266-byte body, sent as 0x01,
    // 0x0A.
    std::vector<std::uint8_t> frame = {kStart, sequence_, static_cast<std::uint8_t>(body.size() >> 8),
                                       static_cast<std::uint8_t>(body.size()), kToken};
    frame.insert(frame.end(), body.begin(), body.end());
    std::uint8_t sum = 0;
    // A first sign-on goes out as 1B 01 00 01 0E 01, whose XOR gives the last byte, 14.
    for (std::uint8_t b : frame) sum ^= b;
    frame.push_back(sum);
    if (auto sent = port_.write(frame.data(), frame.size()); !sent) return std::unexpected(sent.error());
    auto answer = receive();
    // Moves on only after receive() has compared the answer with the number just sent. It also
    // advances after a time-out, so a late answer to an earlier attempt no longer matches.
    ++sequence_;
    return answer;
  }

  // Stricter than exchange(): a time-out becomes an error naming `what`, and the answer must echo
  // the command byte and carry an OK status. `body` must not be empty, as its first byte is
  // compared.
  std::expected<std::vector<std::uint8_t>, std::string> command(const std::vector<std::uint8_t>& body,
                                                                const char* what) {
    auto answer = exchange(body);
    if (!answer) return answer;
    if (answer->empty()) return std::unexpected(std::string("no answer from the boot loader to ") + what);
    if (answer->size() < 2 || (*answer)[0] != body[0] || (*answer)[1] != kOk) {
      return std::unexpected(std::string("the boot loader refused ") + what);
    }
    return answer;
  }

 private:
  std::expected<std::vector<std::uint8_t>, std::string> receive() {
    const int timeout = options_.reply_timeout_ms;
    std::uint8_t b = 0;
    // Noise may itself contain 0x1B; the header check below then rejects the false start. The
    // time-out applies to each read, not to the whole answer.
    for (;;) {  // skip anything before the start of a message
      auto got = read_exact(port_, &b, 1, timeout);
      if (!got) return std::unexpected(got.error());
      if (!*got) return std::vector<std::uint8_t>{};
      if (b == kStart) break;
    }
    std::uint8_t head[4];
    auto got = read_exact(port_, head, 4, timeout);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::vector<std::uint8_t>{};
    if (head[0] != sequence_ || head[3] != kToken) return std::unexpected(std::string("garbled answer (header)"));
    const std::size_t size = static_cast<std::size_t>(head[1]) << 8 | head[2];
    // One byte more than the declared size, for the checksum that follows the body.
    std::vector<std::uint8_t> body(size + 1);
    got = read_exact(port_, body.data(), body.size(), timeout);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::vector<std::uint8_t>{};
    std::uint8_t sum = kStart;
    for (std::uint8_t h : head) sum ^= h;
    for (std::uint8_t x : body) sum ^= x;
    // The received checksum is part of the XOR, so an intact message cancels to zero.
    if (sum != 0) return std::unexpected(std::string("garbled answer (checksum)"));
    body.pop_back();
    // An empty body has to be an error here, because callers take an empty vector for a time-out.
    if (body.empty()) return std::unexpected(std::string("garbled answer (empty)"));
    return body;
  }

  // Both are references, so the port and the options must outlive the session.
  SerialPort& port_;
  const ProgramOptions& options_;
  // Wraps from 255 to 0. At two commands a page, writing 128 pages is enough to go all the way
  // round.
  std::uint8_t sequence_ = 1;
};

std::vector<std::uint8_t> load_address(std::uint32_t byte_address) {
  std::uint32_t word = byte_address / 2;
  // Byte address 0x20000 is word 0x10000 and goes out as 80 01 00 00; 0x1FF00 is word 0xFF80 and
  // keeps bit 31 clear.
  if (word >= 0x10000) word |= 0x80000000u;
  return {kLoadAddress, static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

}  // namespace

std::expected<void, std::string> program_stk500v2(SerialPort& port, const Job& job, const ProgramOptions& options,
                                                  const Progress& progress) {
  Session session(port, options);
  port.pulse_reset();
  // Dropped after the reset, so that bytes received up to then are not read as the first answer.
  port.drop_input();
  bool signed_on = false;
  for (int attempt = 0; attempt < options.sync_attempts && !signed_on; ++attempt) {
    auto answer = session.exchange({kSignOn});
    if (!answer) {
      // After a garbled answer the rest of it may still be waiting; dropping it lets the next
      // attempt start on a fresh message. A plain time-out comes back as an empty answer and
      // simply leaves signed_on false.
      port.drop_input();
      continue;
    }
    signed_on = answer->size() >= 2 && (*answer)[0] == kSignOn && (*answer)[1] == kOk;
  }
  if (!signed_on) return std::unexpected(std::string("the board's boot loader did not answer (STK500v2 sign-on)"));
  if (progress) progress("Boot loader found (STK500v2).");

  if (auto r = session.command({kEnterProgmode, 200, 100, 25, 32, 0, 0x53, 3, 0xAC, 0x53, 0, 0},
                               "entering programming mode");
      !r) {
    return std::unexpected(r.error());
  }
  std::uint8_t signature[3];
  for (std::uint8_t i = 0; i < 3; ++i) {
    auto r = session.command({kReadSignature, 4, 0x30, 0, i, 0}, "reading the signature");
    if (!r) return std::unexpected(r.error());
    // The signature byte follows the echoed command and the status, while command() vouches for
    // just those two.
    if (r->size() < 3) return std::unexpected(std::string("garbled signature answer"));
    signature[i] = (*r)[2];
  }
  // Compared before the erase and the first write, so a board with another chip keeps its flash.
  if (std::memcmp(signature, job.signature.data(), 3) != 0) {
    return std::unexpected("device signature " + detail::hex3(signature) + " is not the expected " +
                           detail::hex3(job.signature.data()) + ": is this the right board?");
  }
  // The Mega boot loader answers the erase with a failed status by design:
  // it only restarts its erase pointer at 0 and erases each page as the
  // page is written. Any answer to the command will do.
  auto erased = session.exchange({kChipErase, 9, 0, 0xAC, 0x80, 0, 0});
  if (!erased) return std::unexpected(erased.error());
  if (erased->empty() || (*erased)[0] != kChipErase) {
    return std::unexpected(std::string("no answer from the boot loader to erasing"));
  }

  const std::size_t page = job.page_size;
  detail::PercentLog writing(progress, "Writing flash", job.image.size());
  // The image must be a whole number of pages and the page size not zero: each pass copies a full
  // page from `offset` without a check against the end.
  for (std::size_t offset = 0; offset < job.image.size(); offset += page) {
    const auto address = static_cast<std::uint32_t>(job.base + offset);
    // Sent before each page, so the place written does not depend on the boot loader advancing its
    // own address.
    if (auto r = session.command(load_address(address), "loading an address"); !r) return std::unexpected(r.error());
    std::vector<std::uint8_t> body = {kProgramFlash, static_cast<std::uint8_t>(page >> 8),
                                      static_cast<std::uint8_t>(page), 0xC1, 10, 0x40, 0x4C, 0x20, 0xFF, 0xFF};
    body.insert(body.end(), job.image.begin() + static_cast<std::ptrdiff_t>(offset),
                job.image.begin() + static_cast<std::ptrdiff_t>(offset + page));
    if (auto r = session.command(body, "writing flash"); !r) {
      return std::unexpected(r.error() + " (" + detail::hex_address(address) + ")");
    }
    writing.update(offset + page);
  }

  if (job.verify) {
    detail::PercentLog reading(progress, "Verifying flash", job.image.size());
    for (std::size_t offset = 0; offset < job.image.size(); offset += page) {
      const auto address = static_cast<std::uint32_t>(job.base + offset);
      if (auto r = session.command(load_address(address), "loading an address"); !r) return std::unexpected(r.error());
      auto r = session.command({kReadFlash, static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page), 0x20},
                               "reading flash");
      if (!r) return std::unexpected(r.error() + " (" + detail::hex_address(address) + ")");
      // Command, status, the page and one closing byte: 259 for a 256-byte page. The exact size
      // keeps the comparison below within the answer.
      if (r->size() != page + 3) return std::unexpected(std::string("garbled flash read answer"));
      for (std::size_t i = 0; i < page; ++i) {
        // Data starts at index 2, after the command and status. The first difference ends the run
        // with its absolute byte address.
        if ((*r)[2 + i] != job.image[offset + i]) {
          char text[96];
          std::snprintf(text, sizeof text, "verification failed at 0x%05zx: the board holds 0x%02x, the file 0x%02x",
                        job.base + offset + i, (*r)[2 + i], job.image[offset + i]);
          return std::unexpected(std::string(text));
        }
      }
      reading.update(offset + page);
    }
  }
  if (auto r = session.command({kLeaveProgmode, 1, 1}, "leaving programming mode"); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

}  // namespace uploader
