// File reads for go-to-definition, limited to files whose canonical path
// lies within the allowed folders.
#include <velka/lsp/reader.hpp>

#include <mutex>

#include <support/fs.hpp>
#include <support/text.hpp>
#include <velka/build/runner.hpp>
#include <velka/build/tool_location.hpp>
#include <velka/lsp/manager.hpp>
#include <velka/startup/folders.hpp>

namespace velka::lsp {

namespace fs = std::filesystem;

namespace {

// Turns a file URI into text, but only when the file it names resolves to a place inside one of a
// set of root folders. read_scoped_file runs the chain: the URI is decoded to a path, the roots
// are gathered from a RootSources, and the canonical path is compared with each canonical root
// before the file is opened. application_root_sources fills in that RootSources, including a
// callback that asks arduino-cli for its user folder and shares the answer process-wide through a
// mutex-guarded cache.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct UserDirCache {
  std::mutex mutex;
  std::optional<fs::path> folder;
};
UserDirCache& user_dir_cache() {
  static UserDirCache cache;
  return cache;
}

}  // namespace

std::expected<std::string, std::string> file_uri_to_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::unexpected("file:// URI 아님: " + std::string(uri));
  const std::string_view rest = uri.substr(scheme.size());
  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Both digits must exist and be hex, otherwise the percent sign is copied as it stands:
    // "a%20b" becomes "a b" (2 * 16 + 0 = 32), while a trailing "%2" stays "%2".
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else {
      decoded += rest[i];
    }
  }
  // A path never holds a NUL: keep the escape as written then.
  if (!support::is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos) return std::string(rest);
  return decoded;
}

std::vector<fs::path> scoped_read_roots(const RootSources& sources) {
  std::vector<fs::path> roots;
  roots.push_back(sources.data_dir / "lsp-sketch");
  roots.push_back(sources.lsp_folder / "clangd");
  for (const fs::path& folder : sources.package_folders) roots.push_back(folder);
  if (sources.config_dir) {
    roots.push_back(startup::user_library_dir(*sources.config_dir, sources.data_dir));
  } else {
    roots.push_back(sources.data_dir / "arduino-user" / "libraries");
  }
  // The callback may be unset or return nothing, and then these two roots are simply left out.
  if (sources.tool_user_dir) {
    if (auto user = sources.tool_user_dir()) {
      roots.push_back(*user / "libraries");
      roots.push_back(*user / "hardware");
    }
  }
  return roots;
}

// Symlinks and ".." are resolved on both sides before the comparison, so a link inside a root that
// points outside every root is refused. A path that does not exist fails here, before any root is
// considered.
std::expected<std::string, std::string> read_within_roots(const std::string& path, const std::vector<fs::path>& roots) {
  std::error_code ec;
  const fs::path canonical = path.empty() ? fs::path() : fs::canonical(fs::path(path), ec);
  if (path.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return std::unexpected("경로 해석 실패(" + path + "): " + ec.message());
  const std::string shown = support::utf8_lossy(canonical.native());
  for (const fs::path& root : roots) {
    std::error_code root_error;
    const fs::path canonical_root = fs::canonical(root, root_error);
    // A root that cannot be resolved, such as a folder not installed here, is skipped without
    // failing the request. The first root that contains the file settles the result, even when the
    // read then fails.
    if (root_error || !support::lies_within(canonical, canonical_root)) continue;
    // A pipe or device would block or never end: only a regular file is
    // read, checked on the open file.
    auto text = support::read_regular_file(canonical, kMaxScopedFileBytes);
    if (!text) return std::unexpected("읽기 실패(" + shown + "): " + text.error().message);
    if (!support::is_valid_utf8(*text)) {
      return std::unexpected("읽기 실패(" + shown + "): stream did not contain valid UTF-8");
    }
    return std::move(*text);
  }
  return std::unexpected("허용되지 않은 경로: " + shown);
}

// Only a successful answer is cached, so a failed lookup is tried again on the next call.
std::optional<fs::path> arduino_cli_user_dir(const fs::path& data_dir) {
  UserDirCache& cache = user_dir_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.folder) return cache.folder;
  }
  auto tool = build::locate_arduino_cli(build::app_arduino_cli_path(), data_dir, 0);
  if (!tool) return std::nullopt;
  build::ToolCommand command{*tool, {"config", "get", "directories.user"}, {}, std::nullopt};
  const fs::path config = data_dir / "arduino-cli.yaml";
  std::error_code ec;
  if (fs::is_regular_file(config, ec)) {
    command.args.push_back("--config-file");
    command.args.push_back(config.string());
  }
  auto output = build::run_command_captured(command);
  if (!output || output->exit_code != 0) return std::nullopt;
  const std::string text(support::trim(output->stdout_text));
  if (text.empty()) return std::nullopt;
  // The lock is not held while the tool runs, so two threads may both get here; the first stored
  // folder wins and both return it.
  std::lock_guard lock(cache.mutex);
  if (!cache.folder) cache.folder = fs::path(text);
  return cache.folder;
}

std::expected<std::string, std::string> read_scoped_file(std::string_view uri, const RootSources& sources) {
  auto path = file_uri_to_path(uri);
  if (!path) return std::unexpected(path.error());
  return read_within_roots(*path, scoped_read_roots(sources));
}

RootSources application_root_sources(const fs::path& data_dir, const std::optional<fs::path>& config_dir) {
  RootSources sources;
  sources.data_dir = data_dir;
  sources.config_dir = config_dir;
  sources.lsp_folder = lsp_folder();
  sources.package_folders = {"/usr/share/arduino/hardware", "/usr/lib/avr/include"};
  // Captures a copy of the path, since the callback can outlive the reference passed in.
  sources.tool_user_dir = [data_dir] { return arduino_cli_user_dir(data_dir); };
  return sources;
}

}  // namespace velka::lsp
