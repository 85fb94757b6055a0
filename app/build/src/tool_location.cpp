// Which copy of the Arduino command-line tool runs, and the download when
// none is found.
#include <velka/build/tool_location.hpp>

#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include <support/language.hpp>

namespace velka::build {

namespace fs = std::filesystem;

namespace {

// Finds an arduino-cli executable by trying a fixed series of places, and downloads one when the
// search fails. locate_arduino_cli does the search: it reads the environment through the lookup
// function it is given and returns either a path or an error text in the job's language.
// ensure_arduino_cli calls it first, passes a hit straight on, and otherwise turns to the
// download, appending its progress to the caller's log. Candidates the search builds itself must
// pass is_tool_file, while the app copy handed to it is taken as it is.
bool is_tool_file(const fs::path& path) {
  std::error_code ec;
  // status follows symbolic links, so a link to the tool passes and a dangling one does not. With
  // the error code, a path that cannot be examined reads as "not the tool" instead of throwing.
  fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

// Reads the link the Linux kernel keeps to the running executable, so the result depends neither
// on the working directory nor on how the program was started: /opt/app/bin/x gives /opt/app/bin.
std::optional<fs::path> program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// The text of a language index (any other index reads Korean).
std::string_view in_language(int language, std::array<std::string_view, 3> texts) {
  return support::pick(texts, support::job_language(language));
}

std::string variable_error(int language, const std::string& value) {
  // The format string is chosen at run time, so fmt cannot check it while compiling. Each
  // translation must keep its single {}; a second one would throw here.
  return fmt::format(fmt::runtime(in_language(
                         language, {"환경변수 VELKA_ARDUINO_CLI가 {}를 가리키지만 그 파일이 없습니다.",
                                    "The VELKA_ARDUINO_CLI environment variable points to {}, but that file does not exist.",
                                    "環境変数 VELKA_ARDUINO_CLI が {} を指していますが、そのファイルが存在しません。"})),
                     value);
}

std::string not_found_error(int language) {
  return std::string(in_language(language, {"arduino-cli을 찾지 못했습니다 (캐시/env/PATH/표준 위치 모두 부재).",
                                            "arduino-cli not found (absent in cache, env, PATH, and standard locations).",
                                            "arduino-cli が見つかりませんでした (キャッシュ・環境変数・PATH・標準の場所のいずれにもありません)。"}));
}

std::string download_notice(int language) {
  return fmt::format(fmt::runtime(in_language(language, {"\narduino-cli을 찾지 못했습니다. 자동 다운로드 시작 (v{}, ~18MB)\n",
                                                         "\narduino-cli not found. Starting automatic download (v{}, ~18MB)\n",
                                                         "\narduino-cli が見つかりません。自動ダウンロードを開始します (v{}, ~18MB)\n"})),
                     kToolVersion);
}

std::string completion_line(int language, const fs::path& path) {
  return fmt::format(fmt::runtime(in_language(language, {"다운로드 + 추출 완료: {}\n", "Download + extraction complete: {}\n",
                                                         "ダウンロードと展開が完了しました: {}\n"})),
                     path.string());
}

std::string failure_line(int language, const std::string& error) {
  return fmt::format(fmt::runtime(in_language(language, {"다운로드 실패: {}\n", "Download failed: {}\n",
                                                         "ダウンロードに失敗しました: {}\n"})),
                     error);
}

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied, because a later change to the environment may invalidate the pointer from getenv. A
    // variable that is set but empty yields an empty string, not nullopt.
    return std::string(value);
  };
}

std::optional<fs::path> app_arduino_cli_path(const fs::path& program_dir) {
  fs::path candidate = program_dir / kAppToolFolder / kToolFileName;
  if (!is_tool_file(candidate)) return std::nullopt;
  return candidate;
}

std::optional<fs::path> app_arduino_cli_path() {
  auto dir = program_dir();
  if (!dir) return std::nullopt;
  return app_arduino_cli_path(*dir);
}

// Returns the first hit. Order matters, since several places may hold a tool at once.
std::expected<fs::path, std::string> locate_arduino_cli(const std::optional<fs::path>& app_copy,
                                                        const fs::path& cache_root, int language,
                                                        const EnvLookup& env) {
  // The program's own copy, then the one an earlier run downloaded; the
  // variable only names a tool where the studio has none of its own.
  if (app_copy) return *app_copy;
  if (fs::path cached = cache_root / kCacheToolFolder / kToolFileName; is_tool_file(cached)) return cached;
  // Once the variable is set it settles the search: a missing file ends it with an error, and
  // neither PATH nor the standard folders are tried.
  if (auto named = env(kToolVariable)) {
    if (is_tool_file(*named)) return fs::path(*named);
    return std::unexpected(variable_error(language, *named));
  }

  if (auto path = env("PATH")) {
    std::string_view rest = *path;
    // For "/usr/bin:/opt/x" the first pass finds the colon at 8, tests the tool in /usr/bin and
    // drops 9 characters. The second pass finds no colon, so substr takes all that is left, and
    // the loop ends after that test.
    for (;;) {
      std::size_t colon = rest.find(':');
      fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / kToolFileName;
      if (is_tool_file(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  // Only variables that are set add candidates; with neither set the list stays empty and the
  // search ends in the not-found error.
  std::vector<fs::path> standard;
  if (auto local = env("LOCALAPPDATA")) {
    fs::path root(*local);
    standard.push_back(root / "Programs" / "Arduino IDE" / "resources" / "app" / "lib" / "backend" / "resources" /
                       kToolFileName);
    standard.push_back(root / "Arduino15" / kToolFileName);
  }
  if (auto programs = env("PROGRAMFILES")) standard.push_back(fs::path(*programs) / "Arduino CLI" / kToolFileName);
  for (const fs::path& candidate : standard) {
    if (is_tool_file(candidate)) return candidate;
  }
  return std::unexpected(not_found_error(language));
}

std::expected<fs::path, std::string> ensure_arduino_cli(const fs::path& cache_root, std::string& log, int language,
                                                        const ToolDownloadSettings& download,
                                                        const ToolSearch& search) {
  // Only a hit returns here. The error text of a failed search is not passed on.
  if (auto found = locate_arduino_cli(search.app_copy, cache_root, language, search.env)) return found;
  // Nothing that could be fetched could be proven: one line says so.
  if (!is_tool_digest(download.sha256)) {
    // The same text goes to the log and to the caller, so it is moved only after the log line has
    // been built.
    std::string text = digest_missing_text(language);
    log += "\n" + text + "\n";
    return std::unexpected(std::move(text));
  }
  log += download_notice(language);
  log += "URL: " + tool_download_url(download) + "\n";
  auto downloaded = download_arduino_cli(cache_root, language, download);
  if (!downloaded) {
    log += failure_line(language, downloaded.error());
    return std::unexpected(downloaded.error());
  }
  log += completion_line(language, *downloaded);
  return downloaded;
}

// Looks up the program's own copy afresh on each call and leaves the rest of the search settings
// at their defaults.
std::expected<fs::path, std::string> ensure_arduino_cli(const fs::path& cache_root, std::string& log, int language,
                                                        const ToolDownloadSettings& download) {
  ToolSearch search;
  search.app_copy = app_arduino_cli_path();
  return ensure_arduino_cli(cache_root, log, language, download, search);
}

}  // namespace velka::build
