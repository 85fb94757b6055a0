// Reading files for go-to-definition: only a file whose canonical location
// (links followed, "." and ".." resolved) lies inside one of the allowed
// folders is read, so the interface cannot read arbitrary files.
#pragma once

#include <cstdint>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::lsp {

// "file://" and the percent-decoded rest (the rest as received when the
// decoded bytes are not UTF-8). Error: "file:// URI 아님: " and the URI.
std::expected<std::string, std::string> file_uri_to_path(std::string_view uri);

// Where the roots come from.
struct RootSources {
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> config_dir;  // nothing: not resolvable
  std::filesystem::path lsp_folder;
  // The folders of the Debian-installed board packages and AVR C library
  // (the counterpart of the Arduino tool's own packages folder).
  std::vector<std::filesystem::path> package_folders;
  // The Arduino tool's user folder, or nothing.
  std::function<std::optional<std::filesystem::path>()> tool_user_dir;
};

// In order: <data>/lsp-sketch, <lsp folder>/clangd, the package folders,
// the user library folder, then <tool user folder>/libraries and /hardware.
std::vector<std::filesystem::path> scoped_read_roots(const RootSources& sources);

// The largest file the scoped reader answers with: far above any header.
inline constexpr std::uint64_t kMaxScopedFileBytes = 32ull << 20;

// The whole text of the file at `path` when a root contains it. Errors:
// "경로 해석 실패(<path>): ...", "허용되지 않은 경로: <canonical>",
// "읽기 실패(<canonical>): ..." (also for what is not a regular file, and
// for a file above kMaxScopedFileBytes).
std::expected<std::string, std::string> read_within_roots(const std::string& path,
                                                          const std::vector<std::filesystem::path>& roots);

// The Arduino tool's `directories.user`, asked once per process with
// success (a failed query is asked again next time).
std::optional<std::filesystem::path> arduino_cli_user_dir(const std::filesystem::path& data_dir);

// The command's work: the URI read within the roots of these folders.
std::expected<std::string, std::string> read_scoped_file(std::string_view uri, const RootSources& sources);

// The roots' sources of the running application.
RootSources application_root_sources(const std::filesystem::path& data_dir,
                                     const std::optional<std::filesystem::path>& config_dir);

}  // namespace velka::lsp
