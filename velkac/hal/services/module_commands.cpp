// The module pin commands (get_module_pins and its diagnostic form) and the
// memory usage command, with the language of their messages.
#include "velkac/hal/module_commands.hpp"

#include <support/language.hpp>
#include <velkac/board/overlay.hpp>
#include <velkac/hal/memory_map.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/project/validation_error.hpp>

namespace velkac {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

// An unset language goes through the same conversion as a set one, as an empty code.
int module_command_language(const std::optional<std::string>& app_language) {
  return support::language_index(support::language_of_code(app_language.value_or("")));
}

// Rows keep the order of the input pins. Each carries both keys of its pin, and the diagnostic
// form relies on this to turn one into the other.
std::vector<BoardPin> module_pin_rows(const std::vector<ModulePin>& pins) {
  std::vector<BoardPin> rows;
  rows.reserve(pins.size());
  for (const ModulePin& pin : pins) {
    rows.push_back(board_pin_row(pin, pin.alternate_key, pin.key));
  }
  return rows;
}

// Validation comes before the pins are resolved, and only the first violation is returned. The
// diagnostic form reports the full list.
std::expected<nlohmann::ordered_json, std::string> get_module_pins(const ModuleConfig& modules, int language) {
  const auto violations = validate_io_modules(modules);
  if (!violations.empty()) {
    return std::unexpected(localize_validation_error(violations.front(), language));
  }
  return board_pins_json(module_pin_rows(resolve_module_pins(modules)));
}

// Does not refuse a bad configuration: the rows are resolved whatever validation says, and both
// results are returned together.
nlohmann::ordered_json get_module_pins_diagnostic(const ModuleConfig& modules, int language) {
  const std::vector<BoardPin> rows = module_pin_rows(resolve_module_pins(modules));
  Json violations = Json::array();
  for (const ValidationError& violation : validate_io_modules(modules)) {
    const ModuleViolationTexts texts = module_violation_texts(violation);
    Json entry;
    entry["message"] = localize_validation_error(violation, language);
    // A missing value is written as null, so each entry has the same three keys.
    entry["ldindex"] = texts.ldindex ? Json(*texts.ldindex) : Json(nullptr);
    if (texts.pin) {
      std::string pin = *texts.pin;
      // Swaps the stable key for the name shown in the pin list, for example X1.2 for AI1. If no
      // row matches, the key from the violation is kept.
      for (const BoardPin& row : rows) {
        if (row.stable_key == pin) {
          pin = row.arduino_pin;
          break;
        }
      }
      entry["pin"] = pin;
    } else {
      entry["pin"] = nullptr;
    }
    violations.push_back(std::move(entry));
  }
  Json out;
  out["pins"] = board_pins_json(rows);
  out["violations"] = std::move(violations);
  return out;
}

nlohmann::ordered_json collect_memory_usage(const Project& project, const std::optional<std::string>& board_id,
                          const std::filesystem::path& boards_dir) {
  if (board_id) {
    if (auto board = load_board_file(boards_dir, *board_id)) {
      // The overlaid board is a named local because the usage builder receives a pointer to what
      // it holds.
      const OverlaidBoard overlaid = overlay_board_for_project(project, *board);
      return memory_usage_json(build_memory_usage(project, &overlaid.get()));
    }
  }
  // Reached both without a board id and when the board could not be loaded, so the two cases give
  // the same answer.
  return memory_usage_json(build_memory_usage(project, nullptr));
}

}  // namespace velkac
