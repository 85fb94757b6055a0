// The board context of the commands that work on single PLC addresses
// without a whole project: the pins and memory sizes that a build of the
// project would see, from the few sections that decide them.
#pragma once

#include <expected>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/project/pin.hpp>
#include <velkac/project/project.hpp>

namespace velka::build {

struct BoardContext {
  // The board's pins after the project's overrides, in board order, then
  // the pins of the configured option modules in module order.
  std::vector<velkac::Pin> pins;
  // The effective size of each memory area (the project's count where it
  // sets one, else the board's default); present exactly when a board id
  // was given.
  std::optional<velkac::MemoryDefaults> memory;
  friend bool operator==(const BoardContext&, const BoardContext&) = default;
};

// Without a board id only the module pins (numbered without area limits)
// and no memory sizes. With one, the board file `<id>.toml` of the folder;
// errors: the board id check's text ("유효하지 않은 board_id: ..."), or
// "load board <id>: " and the loader's text. The module pin overrides are
// the ones derived from `pin_overrides`, as after loading a project file:
// overrides given inside `modules` alone do not count.
std::expected<BoardContext, std::string> resolve_board_context(
    const std::filesystem::path& boards_folder, const std::optional<std::string>& board_id,
    const std::optional<velkac::ModuleConfig>& modules,
    const std::optional<std::vector<velkac::ModulePinOverride>>& pin_overrides,
    const std::optional<velkac::MemoryConfig>& memory);

// The same over the application's boards folder.
std::expected<BoardContext, std::string> resolve_board_context(
    const std::optional<std::string>& board_id, const std::optional<velkac::ModuleConfig>& modules,
    const std::optional<std::vector<velkac::ModulePinOverride>>& pin_overrides,
    const std::optional<velkac::MemoryConfig>& memory);

// resolve_board_context with the last context it gave kept for the next
// call that names the same folder, board and sections while the board file
// has the same size and time of last change: a run of calls with the same
// arguments (the value writes of one project) loads and lays over the board
// once. Failures are not kept. Safe to call from any thread.
class BoardContextCache {
 public:
  std::expected<BoardContext, std::string> resolve(
      const std::filesystem::path& boards_folder, const std::optional<std::string>& board_id,
      const std::optional<velkac::ModuleConfig>& modules,
      const std::optional<std::vector<velkac::ModulePinOverride>>& pin_overrides,
      const std::optional<velkac::MemoryConfig>& memory);

 private:
  struct Key {
    std::filesystem::path boards_folder;
    std::optional<std::string> board_id;
    std::optional<velkac::ModuleConfig> modules;
    std::optional<std::vector<velkac::ModulePinOverride>> pin_overrides;
    std::optional<velkac::MemoryConfig> memory;
    std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> board_file;
    friend bool operator==(const Key&, const Key&) = default;
  };

  std::mutex mutex_;
  std::optional<std::pair<Key, BoardContext>> last_;
};

}  // namespace velka::build
