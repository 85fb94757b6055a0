// The board definition record: one board definition file in memory, and
// the loader that reads and checks it.
//
// The record types are plain values and header-only, so the board hardware
// layer can take a Board without linking the loader.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <support/enum_text.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project/pin.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// The board family; only DOLMIR boards take option modules.
enum class BoardCategory : std::uint8_t { VELKA, DOLMIR };

struct BoardMeta {
  std::string id;
  std::string display_name;
  std::string vendor;
  BoardCategory category = BoardCategory::VELKA;
  std::optional<std::string> description;  // Korean
  std::optional<std::string> description_en;
  std::optional<std::string> description_ja;
  friend bool operator==(const BoardMeta&, const BoardMeta&) = default;
};

struct McuInfo {
  std::string chip;  // "atmega128", "atmega2560", "atmega2560s" compile
  std::uint64_t f_cpu = 0;
  std::uint8_t adc_bits = 0;
  std::optional<std::uint32_t> flash_size;
  std::optional<std::uint32_t> ram_size;  // bytes of SRAM
  friend bool operator==(const McuInfo&, const McuInfo&) = default;
};

struct UploadInfo {
  std::string protocol;
  std::uint32_t speed = 0;  // baud, also the monitoring speed
  friend bool operator==(const UploadInfo&, const UploadInfo&) = default;
};

// Default sizes of the PLC memory areas, in the order the board meta reply
// writes them.
struct MemoryDefaults {
  std::uint32_t p_count = 64;
  std::uint32_t m_count = 1024;
  std::uint32_t t_count = 128;
  std::uint32_t c_count = 100;
  std::uint32_t d_count = 200;
  std::uint32_t r_count = 50;
  friend bool operator==(const MemoryDefaults&, const MemoryDefaults&) = default;
};

// The project's area counts where set, else the board's defaults.
AreaSizes effective_area_sizes(const MemoryConfig& memory, const MemoryDefaults& defaults);

enum class ModuleKind : std::uint8_t { X, Y, F, K };

// The board menu that selects how many option modules of one kind are fitted.
struct ModuleMenu {
  ModuleKind module = ModuleKind::X;
  std::string menu;
  std::string prefix;  // option values: "none", prefix, prefix + count
  friend bool operator==(const ModuleMenu&, const ModuleMenu&) = default;
};

// The board menu that selects the receive-buffer size of one serial channel.
struct SerialRxMenu {
  std::uint8_t channel = 0;  // 1, 2 or 3
  std::string menu;
  std::vector<std::uint32_t> sizes;  // the first is the default
  friend bool operator==(const SerialRxMenu&, const SerialRxMenu&) = default;
};

struct ArduinoCliInfo {
  std::string fqbn;
  std::optional<std::string> extra_flags;
  std::optional<std::string> hardware_package_url;
  std::vector<ModuleMenu> module_menus;
  std::vector<SerialRxMenu> serial_rx_menus;
  friend bool operator==(const ArduinoCliInfo&, const ArduinoCliInfo&) = default;
};

struct SerialChannel {
  std::string id;  // "serial1" .. "serial3" name Serial1 .. Serial3
  std::string name;
  friend bool operator==(const SerialChannel&, const SerialChannel&) = default;
};

struct CommunicationDefaults {
  std::vector<SerialChannel> serial_channels;
  friend bool operator==(const CommunicationDefaults&, const CommunicationDefaults&) = default;
};

// A 16-bit timer dedicated to PWM outputs (Fast PWM, TOP in ICRn).
struct PwmTimer {
  std::uint8_t timer = 0;
  std::uint16_t top = 0;
  std::uint16_t prescaler = 0;
  std::vector<std::string> pins;  // arduino_pin texts of [[pins]] entries
  friend bool operator==(const PwmTimer&, const PwmTimer&) = default;
};

struct Board {
  BoardMeta board;
  McuInfo mcu;
  ArduinoCliInfo arduino_cli;
  UploadInfo upload;
  std::vector<Pin> pins;  // file order
  MemoryDefaults memory_defaults;
  CommunicationDefaults communication;
  std::vector<PwmTimer> pwm_timers;
  friend bool operator==(const Board&, const Board&) = default;
};

// Independent copies; a Board owns everything it holds.
inline Board clone_board(const Board& board) { return board; }

// ---- Loading ---------------------------------------------------------------

// Board files larger than this are refused unread.
inline constexpr std::uintmax_t kMaxBoardFileBytes = 1024 * 1024;

// A board id is non-empty and made of ASCII letters, digits, '-' and '_'.
// Error: "유효하지 않은 board_id: " and the id debug-quoted. Touches no file.
std::expected<void, std::string> validate_board_id(std::string_view id);

// The board file `<id>.toml` of the folder, after the id check (a failed
// check is a Validation error and opens nothing).
std::expected<Board, ModelError> load_board_file(const std::filesystem::path& boards_dir,
                                                 std::string_view id);

// Reads, parses, reads the record from and checks one board file. Io for
// a file that cannot be read, is no regular file, is too large or is not
// UTF-8; TomlParse (rendered with line and column) for a syntax or record
// error; Validation for a failed board check.
std::expected<Board, ModelError> load_board(const std::filesystem::path& path);

// The same steps over a text already read (the tests' and the loader's
// common path). `skip_bom` as the loader does.
std::expected<Board, ModelError> load_board_text(std::string text);

// The default boards folder: `boards` beside the running executable, or
// `./boards` when the executable's folder cannot be found. Never fails and
// does not check that the folder exists.
std::filesystem::path boards_dir();

}  // namespace velkac

template <>
struct support::EnumTexts<velkac::BoardCategory> {
  static constexpr std::string_view type_name = "BoardCategory";
  static constexpr std::array<std::string_view, 2> texts = {"VELKA", "DOLMIR"};
};
template <>
struct support::EnumTexts<velkac::ModuleKind> {
  static constexpr std::string_view type_name = "ModuleKind";
  static constexpr std::array<std::string_view, 4> texts = {"X", "Y", "F", "K"};
};
