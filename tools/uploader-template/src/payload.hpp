// The payload that the studio appends to this program: found from the
// 32-byte trailer at the end of the file, its CRC-32 and version checked,
// and its tagged items read into what the programmer needs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace uploader {

enum class Protocol : std::uint8_t { Stk500v1 = 1, Stk500v2 = 2 };

struct Job {
  std::vector<std::uint8_t> image;
  std::uint32_t base = 0;
  Protocol protocol = Protocol::Stk500v2;
  std::uint32_t speed = 0;
  std::uint8_t chip = 0;  // 1 ATmega128, 2 ATmega2560
  std::array<std::uint8_t, 3> signature{};
  std::uint16_t page_size = 0;
  std::uint32_t flash_limit = 0;
  std::uint32_t program_bytes = 0;
  std::string language;
  std::string project_name;
  std::string board_name;
  std::string board_id;
  std::string fqbn;
  std::uint64_t export_time = 0;
  std::string studio_version;
  bool verify = false;
};

std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

// Reads the payload at the end of `file`; an error text says what is wrong.
std::expected<Job, std::string> read_payload(std::string_view file);

}  // namespace uploader
