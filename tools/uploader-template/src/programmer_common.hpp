// Pieces both protocols share.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "programmer.hpp"

namespace uploader::detail {

// Formats bytes and addresses for messages, gathers answers of a known length and thins out
// progress lines.
inline std::string hex3(const std::uint8_t* s) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x %02x %02x", s[0], s[1], s[2]);
  return text;
}

inline std::string hex_address(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%05x", address);
  return text;
}

// Reads exactly `size` bytes unless the time-out passes first between bytes.
inline std::expected<bool, std::string> read_exact(SerialPort& port, std::uint8_t* data, std::size_t size,
                                                   int timeout_ms) {
  // The time-out applies to each read, so a slow but steady answer may take longer in total.
  std::size_t got = 0;
  while (got < size) {
    auto n = port.read(data + got, size - got, timeout_ms);
    if (!n) return std::unexpected(n.error());
    // The bytes read so far are already taken from the port; a caller that retries starts afresh.
    if (*n == 0) return false;
    got += *n;
  }
  return true;
}

// "Writing flash: 40% (36864 of 90624 bytes)" at every tenth.
class PercentLog {
 public:
  PercentLog(const Progress& progress, std::string what, std::size_t total)
      : progress_(progress), what_(std::move(what)), total_(total) {}
  void update(std::size_t done) {
    const int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    // 36864 of 90624 gives 40 and prints; 37120 gives 40 again and stays silent.
    if (percent / 10 == last_ / 10 || !progress_) return;
    last_ = percent;
    progress_(what_ + ": " + std::to_string(percent) + "% (" + std::to_string(done) + " of " +
              std::to_string(total_) + " bytes)");
  }

 private:
  // Held by reference, so the callback must outlive this object.
  const Progress& progress_;
  std::string what_;
  std::size_t total_;
  // Lets the first update print even at 0%.
  int last_ = -10;
};

}  // namespace uploader::detail
