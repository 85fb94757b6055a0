// Shows an existing folder in the desktop's file manager.
#include <velka/libraries/open_folder.hpp>

#include <cstdlib>
#include <filesystem>

#include <velka/build/runner.hpp>

namespace velka::libraries {

// Checks that the path is a non-empty, NUL-free existing directory, then runs the opener with it
// as sole argument. Success means the command could be run; its captured output is appended to the
// log text.
LibOpResult open_folder(std::string_view log_prefix, const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || folder.find('\0') != std::string::npos || !std::filesystem::is_directory(folder, ec)) {
    return {false, "열 폴더가 없습니다: " + folder};
  }
  // An unset or empty variable falls back to xdg-open.
  const char* opener = std::getenv(kFolderOpenerVariable);
  build::ToolCommand command{(opener && *opener) ? opener : "xdg-open", {folder}, {}, std::nullopt};
  auto output = build::run_command_captured(command);
  if (!output) return {false, "탐색기 spawn 실패: " + output.error()};
  return {true, std::string(log_prefix) + folder + "\n" + output->stdout_text + output->stderr_text};
}

}  // namespace velka::libraries
