// The board list and the board queries.
#include <velkac/board/queries.hpp>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include <support/record.hpp>
#include <support/text.hpp>
#include <support/toml.hpp>
#include <velkac/board/overlay.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project/new_project.hpp>

#include "file_read.hpp"

namespace velkac {
namespace {
// The board folder's order file: the board ids in the order the lists show.
struct OrderFile {
  // Ids may be unknown or repeated; list_boards deals with both when it matches them to the boards
  // found.
  std::vector<std::string> order;
};
}  // namespace
}  // namespace velkac

// A file without "order" is an error, which read_order turns into a warning and no order at all.
// Other keys are ignored.
template <>
struct support::schema::Description<velkac::OrderFile> {
  using R = velkac::OrderFile;
  static constexpr std::string_view name = "OrderFile";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{field<&R::order, List<Text>>("order", Presence::Required)};
};

namespace velkac {

namespace rec = support::record;
using Json = nlohmann::ordered_json;

// Any given argument is used as it stands, even an empty one; only its absence leads to the folder
// beside the program.
std::filesystem::path boards_folder(const std::optional<std::string>& boards_dir_argument) {
  if (boards_dir_argument) return std::filesystem::path(*boards_dir_argument);
  return boards_dir();
}

// ---- Rows and their JSON ---------------------------------------------------

std::vector<BoardPin> board_pins_of(const std::vector<Pin>& pins) {
  std::vector<BoardPin> rows;
  rows.reserve(pins.size());
  for (std::size_t i = 0; i < pins.size(); ++i) {
    const Pin& pin = pins[i];
    // The whole list is passed along with the position, because a stable key counts the pins that
    // come before.
    rows.push_back(board_pin_row(pin, pin.arduino_pin, pin_stable_key(pins, i)));
  }
  return rows;
}

// The JSON type keeps insertion order, so the order of these assignments is the order of keys in
// the output. Absent values take two forms: description is written as null, while stable_key, the
// translations, scale_max, sensor, range_celsius and pwm_max_freq are left out. Readers of the
// output may rely on that difference.
Json board_pins_json(const std::vector<BoardPin>& pins) {
  Json out = Json::array();
  for (const BoardPin& pin : pins) {
    Json row = Json::object();
    row["ldindex"] = pin.ldindex;
    row["name"] = pin.name;
    row["arduino_pin"] = pin.arduino_pin;
    if (pin.stable_key) row["stable_key"] = *pin.stable_key;
    row["direction"] = support::enum_text(pin.direction);
    row["kind"] = support::enum_text(pin.kind);
    row["description"] = pin.description ? Json(*pin.description) : Json(nullptr);
    if (pin.description_en) row["description_en"] = *pin.description_en;
    if (pin.description_ja) row["description_ja"] = *pin.description_ja;
    row["usepin"] = pin.usepin;
    if (pin.scale_max) row["scale_max"] = *pin.scale_max;
    if (pin.sensor) row["sensor"] = *pin.sensor;
    if (pin.range_celsius) {
      // Written as a two-element array, low first, the same form the board file uses.
      row["range_celsius"] = Json::array({pin.range_celsius->first, pin.range_celsius->second});
    }
    if (pin.pwm_max_freq) row["pwm_max_freq"] = *pin.pwm_max_freq;
    out.push_back(std::move(row));
  }
  return out;
}

Json serial_rx_menus_json(const std::vector<SerialRxMenu>& menus) {
  Json out = Json::array();
  for (const SerialRxMenu& menu : menus) {
    Json entry = Json::object();
    entry["channel"] = menu.channel;
    entry["menu"] = menu.menu;
    // Set before the loop so that a menu without sizes still shows an empty array and not null.
    entry["sizes"] = Json::array();
    for (std::uint32_t size : menu.sizes) entry["sizes"].push_back(size);
    out.push_back(std::move(entry));
  }
  return out;
}

// ---- The board list --------------------------------------------------------

namespace {

// The few parts of a board the list shows; the rest of each loaded board is dropped as the scan
// moves on.
struct ListEntry {
  std::string id;
  std::string display_name;
  BoardCategory category = BoardCategory::VELKA;
  std::vector<SerialRxMenu> serial_rx_menus;
};

// File names on Linux are plain bytes and need not be UTF-8, so they are converted before going
// into a message.
std::string path_text(const std::filesystem::path& path) {
  return support::utf8_lossy(path.native());
}

// An empty sink is allowed and drops the message; calling an empty std::function would throw.
void warn_with(const BoardWarningSink& warn, const std::string& message) {
  if (warn) warn(message);
}

// The text after the last '.', when that is not the name's first byte.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "a.b.toml" gives "toml", while ".toml" has its only dot in front and so has no extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The match is by exact case, so "X.TOML" is not a board file. "order.toml" is kept out because it
// holds the order and would fail as a board.
bool is_board_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  const auto extension = extension_of(name);
  if (!extension || !support::is_valid_utf8(*extension) || *extension != "toml") return false;
  return name != "order.toml";
}


// The order list, or nothing (absent, unreadable, or invalid with a warning).
std::optional<std::vector<std::string>> read_order(const std::filesystem::path& folder,
                                                   const BoardWarningSink& warn) {
  const std::filesystem::path path = folder / "order.toml";
  auto text = board_files::read_bounded(path, kMaxBoardFileBytes);
  // A missing, unreadable or non-UTF-8 order file gives no order without a warning. Only a file
  // that fails to parse or lacks the expected form is reported.
  if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
  auto document = support::toml::parse(*text);
  if (!document) {
    warn_with(warn, fmt::format("skip invalid {}: {}", path_text(path),
                                support::toml::render_error(*text, document.error().span,
                                                            document.error().message)));
    return std::nullopt;
  }
  auto order = rec::read_document(std::move(*document), rec::kDescribedSpec<OrderFile>);
  if (!order) {
    warn_with(warn, fmt::format("skip invalid {}: {}", path_text(path), rec::render(order.error())));
    return std::nullopt;
  }
  return std::move(order->order);
}

// The sort is stable: entries with equal display names keep the order they arrived in.
void sort_by_display_name(std::vector<ListEntry>& entries) {
  // std::string compares bytes as unsigned char: no case folding, no locale.
  std::stable_sort(entries.begin(), entries.end(), [](const ListEntry& a, const ListEntry& b) {
    return a.display_name < b.display_name;
  });
}

Json list_json(const std::vector<ListEntry>& entries) {
  Json out = Json::array();
  for (const ListEntry& entry : entries) {
    Json row = Json::object();
    row["id"] = entry.id;
    row["display_name"] = entry.display_name;
    row["category"] = support::enum_text(entry.category);
    row["serial_rx_menus"] = serial_rx_menus_json(entry.serial_rx_menus);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

// A board file that fails to load costs one warning and its own row, not the list. The only error
// returned is for a folder that cannot be opened. Boards are collected first and the order file is
// applied afterwards.
std::expected<Json, std::string> list_boards(const std::filesystem::path& folder,
                                             const BoardWarningSink& warn) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return std::unexpected(fmt::format("read boards dir: {}", error.message()));

  std::vector<ListEntry> collected;
  // A failed increment ends the scan, and the boards found up to then are still listed.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::filesystem::path path = it->path();
    if (!is_board_file_name(path.filename().native())) continue;
    auto board = load_board(path);
    if (!board) {
      warn_with(warn, fmt::format("skip invalid board {}: {}", path_text(path),
                                  fmt_model_error(board.error())));
      continue;
    }
    // The parts are moved out, as the board itself is not used after this.
    collected.push_back(ListEntry{std::move(board->board.id), std::move(board->board.display_name),
                                  board->board.category,
                                  std::move(board->arduino_cli.serial_rx_menus)});
  }

  // Without an order, including one that was refused, the whole list goes by display name.
  const auto order = read_order(folder, warn);
  if (!order) {
    sort_by_display_name(collected);
    return list_json(collected);
  }
  // Ordered boards come first, then the rest by display name. With boards a, b, c and the order c,
  // x the result is c, a, b (if a's display name sorts before b's) and one warning for x.
  std::vector<ListEntry> result;
  for (const std::string& id : *order) {
    const auto found = std::find_if(collected.begin(), collected.end(),
                                    [&](const ListEntry& entry) { return entry.id == id; });
    if (found == collected.end()) {
      warn_with(warn, fmt::format("boards/order.toml references unknown board id {} — skipped", id));
      continue;
    }
    result.push_back(std::move(*found));
    // Removal keeps the moved-from entry from matching again or being appended below. It also
    // means an id listed twice finds nothing the second time and gets the unknown-id warning.
    collected.erase(found);
  }
  sort_by_display_name(collected);
  for (ListEntry& entry : collected) result.push_back(std::move(entry));
  return list_json(result);
}

// ---- One board -------------------------------------------------------------

namespace {

// The word in what tells apart the callers' messages, as in "load board uno: ...". An id that
// fails the check returns the check's own text without that prefix, and no file is opened.
std::expected<Board, std::string> load_for_query(const std::filesystem::path& folder,
                                                 std::string_view board_id,
                                                 std::string_view what) {
  if (auto checked = validate_board_id(board_id); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto board = load_board(folder / (std::string(board_id) + ".toml"));
  if (!board) {
    return std::unexpected(fmt::format("{} {}: {}", what, board_id, fmt_model_error(board.error())));
  }
  return std::move(*board);
}

}  // namespace

std::expected<std::vector<BoardPin>, std::string> get_board_pins(
    const std::filesystem::path& folder, std::string_view board_id,
    const std::optional<std::vector<ModulePinOverride>>& pin_overrides) {
  auto board = load_for_query(folder, board_id, "load board");
  if (!board) return std::unexpected(std::move(board.error()));
  // With nothing to override, the pins are returned as loaded and no project is built.
  if (!pin_overrides || pin_overrides->empty()) return board_pins_of(board->pins);

  // The overlay takes a project, so a default one is made to carry the overrides; its memory
  // settings supply the sizes.
  Project project = default_project(board_id);
  project.pin_overrides = *pin_overrides;
  const OverlaidBoard effective = overlay_board_for_project(project, *board);
  // The rows' stable keys are worked out again from the overlaid pins and come out the same, since
  // overrides leave kind and direction alone.
  return board_pins_of(effective->pins);
}

// Reads the same id from the "defaults" folder below the board folder and applies no overrides, so
// the rows show that file's own values.
std::expected<std::vector<BoardPin>, std::string> get_board_pins_default(
    const std::filesystem::path& folder, std::string_view board_id) {
  auto board = load_for_query(folder / "defaults", board_id, "load default board");
  if (!board) return std::unexpected(std::move(board.error()));
  return board_pins_of(board->pins);
}

// Everything comes from the board file alone: the counts are the board's defaults, not those of a
// project.
std::expected<Json, std::string> get_board_meta(const std::filesystem::path& folder,
                                                std::string_view board_id) {
  auto board = load_for_query(folder, board_id, "load board");
  if (!board) return std::unexpected(std::move(board.error()));
  // A reference into board, which stays alive until the function returns.
  const MemoryDefaults& memory = board->memory_defaults;
  Json out = Json::object();
  out["chip"] = board->mcu.chip;
  // The key is written even without a value, as null.
  out["ram_size"] = board->mcu.ram_size ? Json(*board->mcu.ram_size) : Json(nullptr);
  Json counts = Json::object();
  counts["p_count"] = memory.p_count;
  counts["m_count"] = memory.m_count;
  counts["t_count"] = memory.t_count;
  counts["c_count"] = memory.c_count;
  counts["d_count"] = memory.d_count;
  counts["r_count"] = memory.r_count;
  out["memory_defaults"] = std::move(counts);
  out["fqbn"] = board->arduino_cli.fqbn;
  // Starts as an array so that a board without channels gives [] and not null.
  Json channels = Json::array();
  for (const SerialChannel& channel : board->communication.serial_channels) {
    Json entry = Json::object();
    entry["id"] = channel.id;
    entry["name"] = channel.name;
    channels.push_back(std::move(entry));
  }
  out["serial_channels"] = std::move(channels);
  out["serial_rx_menus"] = serial_rx_menus_json(board->arduino_cli.serial_rx_menus);
  return out;
}

}  // namespace velkac
