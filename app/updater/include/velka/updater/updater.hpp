// The self-update of the studio: the check against the update feed, the
// download with its signature check, and the install.
//
// On Linux the package is the new program file itself. It is downloaded
// whole and its signature checked against the configured key; only a
// verified package is kept, and install writes it to a new file beside the
// program, flushes it, gives it the program's permissions and renames it
// over the program in one step. Nothing is replaced before the signature
// has been checked, and a failed install leaves the program as it was. The
// restart that follows (the process plug-in) starts the new file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include <velka/platform/host.hpp>
#include <velka/platform/runtime.hpp>
#include <velka/updater/fetch.hpp>
#include <velka/updater/feed.hpp>

namespace velka::updater {

inline constexpr std::string_view kFeedPath = "/VELKA/studio2/latest.json";

struct UpdaterConfig {
  std::string endpoint;    // the manifest's https address
  std::string public_key;  // the minisign public key (Base64 of its text)
  std::string current_version;
  std::filesystem::path program;  // the file an install replaces
  std::string target = std::string(platform_target());
  FetchLimits manifest_limits{};
  FetchLimits package_limits{.max_bytes = 512ull * 1024 * 1024,
                             .total_timeout = std::chrono::milliseconds(0)};
};

// One offered update.
struct Offer {
  std::uint32_t rid = 0;
  std::string version;
  std::string current_version;
  std::string notes;
  std::string date;
  nlohmann::json raw;
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk)> progress;
  std::function<void()> finished;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // The offered update, nothing when the feed offers no newer version.
  std::expected<std::optional<Offer>, std::string> check();
  // Downloads the package of an offered update and checks its signature;
  // only a verified package is kept for install.
  std::expected<void, std::string> download(std::uint32_t rid, const DownloadEvents& events = {});
  // Puts the verified package of `rid` in place of the program.
  std::expected<void, std::string> install(std::uint32_t rid);

  [[nodiscard]] const UpdaterConfig& config() const { return config_; }

 private:
  struct Pending {
    Manifest manifest;
    // Shared with an install under way: a later download of the same update
    // puts its package here without touching the bytes being written.
    std::shared_ptr<const std::string> verified;
  };
  UpdaterConfig config_;
  std::mutex mutex_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Pending>> pending_;
};

// Writes `bytes` to a new file in the folder of `program`, flushed, with the
// program's permission bits (0755 when there is no program yet), then
// renames it over `program`. On failure the program is untouched and the
// new file removed.
std::expected<void, std::string> replace_program(const std::filesystem::path& program, std::span<const char> bytes);

// The plug-in commands plugin:updater|check, |download, |install and
// |download_and_install on a host. Arguments {rid} (the offer's id); the
// download reports on the event "updater:download" with {rid, event:
// "Started" | "Progress" | "Finished", data: {contentLength} | {chunkLength}
// | null}. The work runs on the runtime's blocking pool.
void add_updater_plugin(platform::Host& host, platform::Runtime& runtime, std::shared_ptr<Updater> updater);

// The feed as the studio runs it: `endpoint` and `public_key` as built in,
// overridden by the file update-feed.toml in `program_dir` (keys `host`,
// giving https://<host>/VELKA/studio2/latest.json, and `public_key`), which
// an installation or a test puts beside the program. Certificate
// authorities other than the system's come from SSL_CERT_FILE.
UpdaterConfig studio_updater_config(std::string endpoint, std::string public_key, std::string current_version,
                                    const std::filesystem::path& program);

}  // namespace velka::updater
