// Showing a folder in the desktop's file manager: `xdg-open` (or the
// program named by VELKA_FOLDER_OPENER) with the folder as its one
// argument, only after the folder was found to be an existing folder.
#pragma once

#include <string>
#include <string_view>

#include <velka/libraries/tool_runs.hpp>

namespace velka::libraries {

inline constexpr const char* kFolderOpenerVariable = "VELKA_FOLDER_OPENER";

// ok: the opener ran (whatever its exit code); log: the prefix, the folder,
// a line feed and the opener's output. A path that is no existing folder
// gives ok false and "열 폴더가 없습니다: <folder>"; an opener that cannot be
// started ok false and "탐색기 spawn 실패: <error>".
LibOpResult open_folder(std::string_view log_prefix, const std::string& folder);

}  // namespace velka::libraries
