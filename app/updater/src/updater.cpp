// The self-update: feed check, download with signature check, and the
// program file replaced in place.
#include <velka/updater/updater.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <support/fs.hpp>
#include <support/toml.hpp>
#include <velka/updater/minisign.hpp>

namespace velka::updater {

namespace fs = std::filesystem;

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

// An error means the check itself failed; an empty optional means the feed holds nothing newer.
// The key is parsed here too, though nothing is verified yet, so that a missing key shows before
// any transfer.
std::expected<std::optional<Offer>, std::string> Updater::check() {
  if (config_.endpoint.empty()) return std::unexpected(std::string("no update feed is configured"));
  auto key = parse_public_key(config_.public_key);
  if (!key) return std::unexpected(key.error());
  auto current = parse_version(config_.current_version);
  if (!current) return std::unexpected("this program's version " + current.error());
  auto body = fetch(config_.endpoint, config_.manifest_limits);
  if (!body) return std::unexpected(body.error());
  auto manifest = parse_manifest(*body, config_.target);
  if (!manifest) return std::unexpected(manifest.error());
  // Equal and older versions give no offer. With 2.2.0 running, a feed at 2.2.0-rc.1 counts as
  // older.
  if (compare(manifest->parsed, *current) != std::strong_ordering::greater) return std::optional<Offer>();

  Offer offer;
  offer.version = manifest->version;
  offer.current_version = config_.current_version;
  offer.notes = manifest->notes;
  offer.date = manifest->date;
  offer.raw = manifest->raw;
  // Taken after the fetch, so a slow feed does not hold up other calls. It guards the id counter
  // and the map of pending updates.
  std::lock_guard lock(mutex_);
  offer.rid = next_rid_++;
  // The manifest is moved from here, so the offer's fields must be copied before. The null pointer
  // marks the package as not yet verified.
  pending_[offer.rid] = std::make_shared<Pending>(Pending{std::move(*manifest), nullptr});
  return std::optional<Offer>(std::move(offer));
}

std::expected<void, std::string> Updater::download(std::uint32_t rid, const DownloadEvents& events) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::unexpected("no offered update with id " + std::to_string(rid));
    // This copy keeps the entry alive if an install of the same id erases it from the map during
    // the fetch.
    pending = it->second;
  }
  // The key and the signature are parsed before the fetch, so a malformed one costs no transfer.
  auto key = parse_public_key(config_.public_key);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature(pending->manifest.signature);
  if (!signature) return std::unexpected(signature.error());
  // `finished` is left out here because it must wait for the signature check below.
  FetchEvents fetch_events{events.started, events.progress};
  auto package = fetch(pending->manifest.url, config_.package_limits, fetch_events);
  if (!package) return std::unexpected(package.error());
  // The signature covers the whole package, which is why it is held in memory. Bytes that fail
  // stop here and do not become `verified`, the one thing `install` writes.
  auto verified = verify(*key, *signature,
                         std::span(reinterpret_cast<const std::uint8_t*>(package->data()), package->size()));
  if (!verified) return std::unexpected(verified.error());
  if (events.finished) events.finished();
  // Puts a new string in place and leaves the old one unchanged, so an install that holds the old
  // pointer keeps its bytes.
  auto bytes = std::make_shared<const std::string>(std::move(*package));
  std::lock_guard lock(mutex_);
  pending->verified = std::move(bytes);
  return {};
}

// Success uses up the id: a second install of it reports no such update. After a failed write the
// entry stays, so the install can be tried again without a new download.
std::expected<void, std::string> Updater::install(std::uint32_t rid) {
  // The package is held for the write: a download of the same update
  // meanwhile replaces the pending one, not these bytes.
  std::shared_ptr<const std::string> bytes;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::unexpected("no offered update with id " + std::to_string(rid));
    bytes = it->second->verified;
    if (!bytes) return std::unexpected(std::string("the update has not been downloaded and verified"));
  }
  // Runs without the lock, so writing and flushing do not block other checks or downloads.
  auto replaced = replace_program(config_.program, std::span<const char>(*bytes));
  if (!replaced) return replaced;
  std::lock_guard lock(mutex_);
  pending_.erase(rid);
  return {};
}

// Writes a complete new file beside the program and renames it over the old name. Until the rename
// the old program stays untouched, and a failure before it removes the new file.
std::expected<void, std::string> replace_program(const fs::path& program, std::span<const char> bytes) {
  if (program.empty() || !program.has_filename()) return std::unexpected(std::string("the program's file is unknown"));
  const auto fail = [&](const std::string& what) {
    // Reads errno at the time of the call, so any cleanup done before it has to save and restore
    // errno.
    return std::unexpected(what + " (" + program.string() + "): " + std::strerror(errno));
  };
  // Used when no program file exists yet; otherwise the old file's mode is carried over.
  mode_t mode = 0755;
  struct stat st {};
  // `lstat` looks at the name itself, so a symbolic link is refused and not replaced by a plain
  // file.
  if (::lstat(program.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::unexpected("the program is not a plain file: " + program.string());
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail("the program cannot be examined");
  }
  // A bare file name has an empty parent, hence ".". For /opt/app the template becomes
  // /opt/.app.update-XXXXXX. It must lie in the same folder because a rename cannot cross file
  // systems.
  const fs::path folder = program.parent_path().empty() ? fs::path(".") : program.parent_path();
  std::string temp = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail("no new file can be made beside the program");
  const auto abandon = [&](const std::string& what) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
    return fail(what);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is repeated and a short one continues from `written`. A result of 0
    // counts as failure, or the loop might not end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("the new program cannot be written");
    written += static_cast<std::size_t>(n);
  }
  // `mkstemp` creates the file with mode 0600, so without this the new program could not be
  // executed.
  if (::fchmod(fd, mode) != 0) return abandon("the new program's permissions cannot be set");
  // Flushed before the rename, so that a crash does not leave the program's name on a file whose
  // contents never reached the disk.
  if (::fsync(fd) != 0) return abandon("the new program cannot be flushed");
  // Does not go through `abandon`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return fail("the new program cannot be closed");
  }
  if (::rename(temp.c_str(), program.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return fail("the new program cannot take the program's place");
  }
  // Flushes the folder so that the rename itself lasts through a crash. A failure is ignored
  // because the program has already been replaced.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Starts from the arguments, then lets `update-feed.toml` replace the host and the key, each on
// its own. A file that is missing or does not parse leaves the arguments in force.
UpdaterConfig studio_updater_config(std::string endpoint, std::string public_key, std::string current_version,
                                    const fs::path& program) {
  UpdaterConfig config;
  config.endpoint = std::move(endpoint);
  config.public_key = std::move(public_key);
  config.current_version = std::move(current_version);
  config.program = program;
  // Only beside a known program file, never in the working folder.
  std::expected<std::string, std::error_code> text =
      std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (program.is_absolute()) text = support::read_file(program.parent_path() / "update-feed.toml");
  if (text) {
    if (auto doc = support::toml::parse(std::move(*text))) {
      const auto string_of = [&](const char* key) -> std::optional<std::string> {
        const auto* e = doc->root.find(key);
        if (e == nullptr || e->value.kind != support::toml::Kind::String) return std::nullopt;
        return e->value.string;
      };
      if (auto host = string_of("host")) {
        // A host name or address with an optional port, nothing else.
        const bool plain = !host->empty() && host->find_first_not_of(
                                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
                                                 std::string::npos;
        config.endpoint = plain ? "https://" + *host + std::string(kFeedPath) : std::string();
      }
      if (auto key = string_of("public_key")) config.public_key = *key;
    }
  }
  // An empty variable counts as unset. Both limits get the file, since the manifest and the
  // package are fetched separately.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    config.manifest_limits.ca_file = fs::path(ca);
    config.package_limits.ca_file = fs::path(ca);
  }
  return config;
}

}  // namespace velka::updater
