// The ground of diagnostics: its folders, the installation and report ids,
// UTC stamps, application facts, report mode and uploader settings.
#include <velka/diagnostics/foundations.hpp>

#include <openssl/sha.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

#include <support/fs.hpp>
#include <support/text.hpp>
#include <velka/shell/app_config.hpp>

namespace velka::diagnostics {

namespace fs = std::filesystem;

// Supplies the folder paths, ids, time, application facts and report mode that the rest of
// diagnostics builds on. The path functions only compose names and create nothing. new_report_id
// makes the ids, for the installation as well as for reports, and is_report_id accepts exactly the
// form it produces. The report mode is worked out once and kept for the life of the process.
fs::path sessions_dir(const fs::path& data_dir) { return data_dir / "sessions"; }
fs::path outbox_dir(const fs::path& data_dir) { return data_dir / "outbox"; }
fs::path staging_dir(const fs::path& data_dir) { return data_dir / "outbox-staging"; }

namespace {

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  // Only a full eight bytes count; an error or a short read falls through to two 32-bit draws,
  // joined as high and low half.
  if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// The trimmed text of /etc/os-release's key, or nothing.
std::optional<std::string> os_release_value(const std::string& text, std::string_view key) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // The key must start the line and be followed directly by "=", so NAME matches neither
    // PRETTY_NAME= nor a longer key that begins with NAME.
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=') {
      std::string_view value = line.substr(key.size() + 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      // The first matching line decides: an empty value ends the search with nothing.
      if (!value.empty()) return std::string(value);
      return std::nullopt;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string load_or_create_install_id(const fs::path& data_dir) {
  const fs::path file = data_dir / "install_id";
  // A file that is missing, unreadable, not UTF-8 or blank leads to a new id. Write errors are
  // ignored below: the id still serves this run, but the next start then makes another.
  if (auto bytes = support::read_file(file); bytes && support::is_valid_utf8(*bytes)) {
    const std::string_view trimmed = support::trim(*bytes);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string id = new_report_id();
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(id.data(), static_cast<std::streamsize>(id.size()));
  return id;
}

std::string new_report_id() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const unsigned __int128 nanos =
      since.count() < 0 ? 0 : static_cast<unsigned __int128>(duration_cast<nanoseconds>(since).count());
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  const std::uint64_t random = random_u64();
  std::array<unsigned char, 28> input{};
  // Fills the 28 bytes lowest byte first: 16 of time, 4 of pid, 8 random. Pid 258 (0x0102) gives
  // 2, 1, 0, 0 at positions 16 to 19. The time is 128 bits wide because the shifts reach 120.
  for (int i = 0; i < 16; ++i) input[i] = static_cast<unsigned char>(nanos >> (8 * i));
  for (int i = 0; i < 4; ++i) input[16 + i] = static_cast<unsigned char>(pid >> (8 * i));
  for (int i = 0; i < 8; ++i) input[20 + i] = static_cast<unsigned char>(random >> (8 * i));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(input.data(), input.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  // Half of the 32-byte digest is enough: 16 bytes give 32 digits, a byte 0xa7 becoming "a7".
  for (int i = 0; i < 16; ++i) {
    id[2 * i] = kHex[digest[i] >> 4];
    id[2 * i + 1] = kHex[digest[i] & 15];
  }
  return id;
}

bool is_report_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::uint64_t now_unix_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // A clock before 1970 gives 0; the cast to unsigned would turn a negative count into a huge one.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

AppInfo current_app_info() {
  AppInfo info;
  info.version = std::string(shell::kVersion);
  info.os = "linux";
#if defined(__x86_64__)
  info.arch = "x86_64";
#elif defined(__aarch64__)
  info.arch = "aarch64";
#else
  info.arch = "unknown";
#endif
  // The distribution's name, its version and code name, then the word size.
  std::string text;
  if (auto bytes = support::read_file("/etc/os-release"); bytes && support::is_valid_utf8(*bytes)) text = *bytes;
  std::string os_version;
  if (auto name = os_release_value(text, "NAME")) {
    os_version = *name;
  } else {
    struct utsname uts {};
    os_version = ::uname(&uts) == 0 ? uts.sysname : "Linux";
  }
  if (auto version = os_release_value(text, "VERSION_ID")) os_version += " " + *version;
  if (auto codename = os_release_value(text, "VERSION_CODENAME")) os_version += " (" + *codename + ")";
  // For example "Debian GNU/Linux 12 (bookworm) [64-bit]". The word size is that of this program's
  // pointers, not the kernel's.
  os_version += sizeof(void*) == 8 ? " [64-bit]" : sizeof(void*) == 4 ? " [32-bit]" : " [unknown bitness]";
  info.os_version = std::move(os_version);
  return info;
}

ReportMode compute_report_mode(bool development_build, const char* variable_value) {
  if (!development_build) return ReportMode::Release;
  // Exactly "1" enables reports; "true" or an empty value does not. Release builds never look at
  // the variable.
  if (variable_value != nullptr && std::strcmp(variable_value, "1") == 0) return ReportMode::DevEnabled;
  return ReportMode::DevSuppressed;
}

ReportMode report_mode() {
  static const ReportMode mode = [] {
#if defined(VELKA_DEVELOPMENT_BUILD) && VELKA_DEVELOPMENT_BUILD
    constexpr bool development = true;
#else
    constexpr bool development = false;
#endif
    return compute_report_mode(development, std::getenv(kReportInDevVariable));
  }();
  return mode;
}

std::string first_nonblank_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = support::trim(text.substr(start, end - start));
    if (!line.empty()) return std::string(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return {};
}

void remove_staged_file(const fs::path& data_dir, const std::optional<std::string>& path) {
  if (!path) return;
  const fs::path file(*path);
  // The comparison below goes by names alone, so outbox-staging/../install_id would pass as
  // staged; any ".." is therefore refused first.
  for (const auto& part : file) {
    if (part == "..") return;
  }
  const fs::path base = staging_dir(data_dir);
  auto it = file.begin();
  for (const auto& part : base) {
    // Whole components are compared, so a sibling such as outbox-staging2 does not match. With
    // data folder /d, the path /d/outbox-staging/42/a.png leaves the iterator at 42.
    if (it == file.end() || *it != part) return;
    ++it;
  }
  if (it == file.end()) return;  // the staging folder itself
  std::error_code ec;
  // The status does not follow a final link, so a link to a folder is removed as a link. Real
  // folders stay, even empty ones, which fs::remove would delete.
  if (fs::is_directory(fs::symlink_status(file, ec))) return;
  fs::remove(file, ec);
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is needed: without it the view would end at the zero byte and not search for it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace velka::diagnostics
