// Downloads over HTTPS for the updater: https only, also after a redirect;
// a size limit (declared or received), a connect time-out, a time-out for
// the whole transfer and a floor on the transfer speed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velka::updater {

struct FetchLimits {
  std::uint64_t max_bytes = 1024 * 1024;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // 0: no limit on the whole transfer (the speed floor still holds).
  std::chrono::milliseconds total_timeout{std::chrono::seconds(60)};
  // The transfer ends when it stays below `low_speed_bytes` per second for
  // `low_speed_time`.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{60};
  // Certificate authorities trusted instead of the system's (a private
  // update host, tests); nothing for the system's.
  std::optional<std::filesystem::path> ca_file;
};

struct FetchEvents {
  // Once, before the first bytes: the declared length, when there is one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // For each piece of the body.
  std::function<void(std::uint64_t chunk)> chunk;
};

// The body of a 2xx answer, or the cause of the failure.
std::expected<std::string, std::string> fetch(const std::string& url, const FetchLimits& limits,
                                              const FetchEvents& events = {});

}  // namespace velka::updater
