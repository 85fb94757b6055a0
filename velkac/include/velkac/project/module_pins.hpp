// Option-module pins: the channels of the X, F, Y and K modules of a
// ModuleConfig, their numbering, default addresses and descriptions, and
// the project's overrides of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <velkac/project/ld_address.hpp>
#include <velkac/project/pin.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// One channel of an option module.
struct ModulePin {
  std::string key;            // module letter, module number, '.', channel: X1.1
  std::string alternate_key;  // AI or AO and the channel number n: AI0, AO6
  std::string name;           // Ain_n, Pt100_n, Aout_n, PWMout_n
  std::optional<LdAddress> ldindex;
  std::string description;  // Korean
  std::optional<std::string> description_en;
  std::optional<std::string> description_ja;
  std::optional<std::string> sensor;
  std::optional<std::uint32_t> scale_max;
  std::optional<std::uint32_t> pwm_max_freq;
  std::optional<std::pair<std::int32_t, std::int32_t>> range_celsius;
  std::uint32_t number = 0;  // the channel's number in the board-pin form
  PinDirection direction = PinDirection::IN;
  bool usepin = false;
  PinKind kind = PinKind::ANALOG;
  friend bool operator==(const ModulePin&, const ModulePin&) = default;
};

// Module channels per module, the most pulse channels there are, and the
// board pins that the pulse channels drive (indexed by n).
inline constexpr std::uint32_t kAnalogInputChannels = 4;
inline constexpr std::uint32_t kTemperatureChannels = 4;
inline constexpr std::uint32_t kAnalogOutputChannels = 3;
inline constexpr std::uint32_t kPulseChannels = 6;
inline constexpr std::uint32_t kPulseOutputPins = 12;

// The module pins of a configuration: all X channels, then F, then Y, then
// K (a K channel whose n would be 12 or more is not listed), with the
// configuration's pin_overrides applied in list order. An overriding
// ldindex is taken whatever the area sizes: an index past an area's count
// raises the area when its pin is in use (project_area_sizes), so the
// generated code uses the address the override gives.
std::vector<ModulePin> resolve_module_pins(const ModuleConfig& modules,
                                           const std::optional<AreaSizes>& sizes = std::nullopt);

// The board-pin form of every module pin, in list order.
std::vector<Pin> module_pins_to_board_pins(const std::vector<ModulePin>& pins);

}  // namespace velkac
