// The board context of single-address commands: the board loaded and laid
// over with the module pins and memory sizes the project sections give.
#include <velka/build/board_context.hpp>

#include <fmt/format.h>

#include <velkac/board/overlay.hpp>
#include <velkac/project/module_pins.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/project/new_project.hpp>

namespace velka::build {

namespace {

velkac::MemoryDefaults as_counts(const velkac::AreaSizes& sizes) {
  velkac::MemoryDefaults counts;
  counts.p_count = sizes.p;
  counts.m_count = sizes.m;
  counts.t_count = sizes.t;
  counts.c_count = sizes.c;
  counts.d_count = sizes.d;
  counts.r_count = sizes.r;
  return counts;
}

}  // namespace

std::expected<BoardContext, std::string> resolve_board_context(
    const std::filesystem::path& boards_folder, const std::optional<std::string>& board_id,
    const std::optional<velkac::ModuleConfig>& modules,
    const std::optional<std::vector<velkac::ModulePinOverride>>& pin_overrides,
    const std::optional<velkac::MemoryConfig>& memory) {
  if (board_id) {
    if (auto checked = velkac::validate_board_id(*board_id); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }

  // The sections as a loaded project would hold them.
  velkac::Project project = velkac::default_project(board_id.value_or(std::string()));
  if (modules) project.modules = *modules;
  if (pin_overrides) project.pin_overrides = *pin_overrides;
  if (memory) project.memory = *memory;
  velkac::sync_module_pin_overrides(project);

  BoardContext context;
  if (!board_id) {
    if (project.modules) {
      context.pins = velkac::module_pins_to_board_pins(velkac::resolve_module_pins(*project.modules));
    }
    return context;
  }

  auto board = velkac::load_board(boards_folder / (*board_id + ".toml"));
  if (!board) {
    return std::unexpected(fmt::format("load board {}: {}", *board_id, velkac::fmt_model_error(board.error())));
  }
  const velkac::AreaSizes sizes = velkac::effective_area_sizes(project.memory, board->memory_defaults);
  const velkac::OverlaidBoard overlaid = velkac::apply_board_overlay(project.pin_overrides, *board, sizes);

  context.pins = overlaid->pins;
  std::vector<velkac::Pin> module_pins;
  if (project.modules) {
    module_pins = velkac::module_pins_to_board_pins(velkac::resolve_module_pins(*project.modules, sizes));
    context.pins.insert(context.pins.end(), module_pins.begin(), module_pins.end());
  }
  // The areas as the firmware allocates them: raised to cover the pins in use.
  context.memory = as_counts(velkac::cover_area_needs(sizes, velkac::pin_area_needs(overlaid->pins, module_pins)));
  return context;
}

std::expected<BoardContext, std::string> resolve_board_context(
    const std::optional<std::string>& board_id, const std::optional<velkac::ModuleConfig>& modules,
    const std::optional<std::vector<velkac::ModulePinOverride>>& pin_overrides,
    const std::optional<velkac::MemoryConfig>& memory) {
  // The folder of the shell's boards_dir(), named through the board
  // catalogue: the parts of the application build on the shell's core,
  // not on the shell itself.
  return resolve_board_context(velkac::boards_dir(), board_id, modules, pin_overrides, memory);
}

std::expected<BoardContext, std::string> BoardContextCache::resolve(
    const std::filesystem::path& boards_folder, const std::optional<std::string>& board_id,
    const std::optional<velkac::ModuleConfig>& modules,
    const std::optional<std::vector<velkac::ModulePinOverride>>& pin_overrides,
    const std::optional<velkac::MemoryConfig>& memory) {
  Key key{boards_folder, board_id, modules, pin_overrides, memory, std::nullopt};
  if (board_id) {
    // An id that fails its check names no file; resolving says why.
    if (!velkac::validate_board_id(*board_id)) {
      return resolve_board_context(boards_folder, board_id, modules, pin_overrides, memory);
    }
    const std::filesystem::path file = boards_folder / (*board_id + ".toml");
    std::error_code time_error;
    std::error_code size_error;
    const auto time = std::filesystem::last_write_time(file, time_error);
    const auto size = std::filesystem::file_size(file, size_error);
    if (time_error || size_error) return resolve_board_context(boards_folder, board_id, modules, pin_overrides, memory);
    key.board_file.emplace(time, size);
  }
  {
    std::lock_guard lock(mutex_);
    if (last_ && last_->first == key) return last_->second;
  }
  auto context = resolve_board_context(boards_folder, board_id, modules, pin_overrides, memory);
  if (context) {
    std::lock_guard lock(mutex_);
    last_.emplace(std::move(key), *context);
  }
  return context;
}

}  // namespace velka::build
