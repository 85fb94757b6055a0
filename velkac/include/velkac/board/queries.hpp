// The board catalogue's answers to the user interface: the board list and
// the pin and meta queries of one board. Each call reads the files anew.
//
// The functions take the boards folder already resolved (`boards_folder`
// turns the optional `boardsDir` argument into it) and return the JSON
// reply or the text that rejects the request. Warnings meant for the
// application log go to the sink.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <velkac/board/board.hpp>
#include <velkac/project/project.hpp>

namespace velkac {


using BoardWarningSink = std::function<void(const std::string&)>;

// `boardsDir` when given, else the default boards folder.
std::filesystem::path boards_folder(const std::optional<std::string>& boards_dir_argument);

// One board pin as the interface sees it.
struct BoardPin {
  std::string ldindex;  // "P0", empty without an LD identifier
  std::string name;
  std::string arduino_pin;
  std::optional<std::string> stable_key;
  PinDirection direction = PinDirection::IN;
  PinKind kind = PinKind::DIGITAL;
  std::optional<std::string> description;
  std::optional<std::string> description_en;
  std::optional<std::string> description_ja;
  bool usepin = false;
  std::optional<std::uint32_t> scale_max;
  std::optional<std::string> sensor;
  std::optional<std::pair<std::int32_t, std::int32_t>> range_celsius;
  std::optional<std::uint32_t> pwm_max_freq;
  friend bool operator==(const BoardPin&, const BoardPin&) = default;
};

// The row of a board pin or an option-module channel (both carry these
// fields under the same names); the Arduino pin text and the stable key
// differ between the two and are given.
template <class PinLike>
BoardPin board_pin_row(const PinLike& pin, std::string arduino_pin, std::optional<std::string> stable_key) {
  BoardPin row;
  row.ldindex = pin.ldindex ? fmt_ld_address(*pin.ldindex) : std::string();
  row.name = pin.name;
  row.arduino_pin = std::move(arduino_pin);
  row.stable_key = std::move(stable_key);
  row.direction = pin.direction;
  row.kind = pin.kind;
  row.description = pin.description;
  row.description_en = pin.description_en;
  row.description_ja = pin.description_ja;
  row.usepin = pin.usepin;
  row.scale_max = pin.scale_max;
  row.sensor = pin.sensor;
  row.range_celsius = pin.range_celsius;
  row.pwm_max_freq = pin.pwm_max_freq;
  return row;
}

// The rows of a board's pins in board order, stable keys counted over them.
std::vector<BoardPin> board_pins_of(const std::vector<Pin>& pins);

// The array of rows: absent optionals are left out, except `description`,
// which is written as null.
nlohmann::ordered_json board_pins_json(const std::vector<BoardPin>& pins);

nlohmann::ordered_json serial_rx_menus_json(const std::vector<SerialRxMenu>& menus);

// list_boards: every loadable board file of the folder, in the order of
// the folder's order.toml, then by display name (bytewise).
std::expected<nlohmann::ordered_json, std::string> list_boards(const std::filesystem::path& folder,
                                             const BoardWarningSink& warn = {});

// get_board_pins: the board's pins with the overrides laid over them
// (absent and empty lists alike leave the board as loaded).
std::expected<std::vector<BoardPin>, std::string> get_board_pins(
    const std::filesystem::path& folder, std::string_view board_id,
    const std::optional<std::vector<ModulePinOverride>>& pin_overrides);

// get_board_pins_default: the factory table in the folder's `defaults`.
std::expected<std::vector<BoardPin>, std::string> get_board_pins_default(
    const std::filesystem::path& folder, std::string_view board_id);

// get_board_meta: chip, ram_size, memory_defaults, fqbn, serial_channels,
// serial_rx_menus.
std::expected<nlohmann::ordered_json, std::string> get_board_meta(const std::filesystem::path& folder,
                                                std::string_view board_id);

}  // namespace velkac
