// The pins of the option modules: channel numbering, default addresses and
// descriptions per module kind, and the project's overrides applied.
#include "velkac/project/module_pins.hpp"

#include <array>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

namespace velkac {

namespace {

// Board pins driven by the pulse channels, by channel number n.
constexpr std::array<std::string_view, kPulseOutputPins> kPulsePhysicalPins = {
    "D11", "D12", "D13", "D46", "D45", "D44", "D5", "D2", "D3", "D6", "D7", "D8"};

// Default LD index of the output channels: C (n + 20).
constexpr std::uint32_t kOutputAddressBase = 20;
// Board-pin number of the pulse channels: j + 20.
constexpr std::uint32_t kPulseNumberBase = 20;

// module and channel count from 1 and n from 0. analog_input(1, 1, 0) gives the key X1.1, the
// alternate key AI0 and index 0 in area C.
ModulePin analog_input(std::uint32_t module, std::uint32_t channel, std::uint32_t n) {
  ModulePin pin;
  pin.key = fmt::format("X{}.{}", module, channel);
  pin.alternate_key = fmt::format("AI{}", n);
  pin.name = fmt::format("Ain_{}", n);
  pin.ldindex = LdAddress{n, LdArea::C};
  pin.description = fmt::format("아날로그 입력 모듈 {} 채널 {} (ADS1118)", module, channel);
  pin.description_en = fmt::format("Analog input module {} channel {} (ADS1118)", module, channel);
  pin.description_ja =
      fmt::format("アナログ入力モジュール {} チャンネル {} (ADS1118)", module, channel);
  // The largest signed 16-bit value.
  pin.scale_max = 32767;
  pin.number = n;
  pin.direction = PinDirection::IN;
  pin.kind = PinKind::ANALOG;
  return pin;
}

// Uses the same AI keys and C indexes as analog_input, so n has to carry on after the X channels;
// restarting at 0 would give two pins the same alternate key and address.
ModulePin temperature(std::uint32_t module, std::uint32_t channel, std::uint32_t n) {
  ModulePin pin;
  pin.key = fmt::format("F{}.{}", module, channel);
  pin.alternate_key = fmt::format("AI{}", n);
  pin.name = fmt::format("Pt100_{}", n);
  pin.ldindex = LdAddress{n, LdArea::C};
  pin.description = fmt::format("PT100 온도 모듈 {} 채널 {} (ADS1118)", module, channel);
  pin.description_en =
      fmt::format("PT100 temperature module {} channel {} (ADS1118)", module, channel);
  pin.description_ja = fmt::format("PT100 温度モジュール {} チャンネル {} (ADS1118)", module, channel);
  pin.sensor = "PT100";
  // A temperature pin carries a sensor and a range in degrees Celsius where an analog pin carries
  // scale_max.
  pin.range_celsius = std::pair<std::int32_t, std::int32_t>{-200, 800};
  pin.number = n;
  pin.direction = PinDirection::IN;
  pin.kind = PinKind::TEMPERATURE;
  return pin;
}

// The index is n + 20, so n = 3 lands on index 23 of area C. That keeps outputs clear of the
// default input addresses as long as the input numbers stay below 20.
ModulePin analog_output(std::uint32_t module, std::uint32_t channel, std::uint32_t n) {
  ModulePin pin;
  pin.key = fmt::format("Y{}.{}", module, channel);
  pin.alternate_key = fmt::format("AO{}", n);
  pin.name = fmt::format("Aout_{}", n);
  pin.ldindex = LdAddress{n + kOutputAddressBase, LdArea::C};
  pin.description = fmt::format("아날로그 출력 모듈 {} 채널 {} (PWM 평활)", module, channel);
  pin.description_en =
      fmt::format("Analog output module {} channel {} (PWM smoothing)", module, channel);
  pin.description_ja =
      fmt::format("アナログ出力モジュール {} チャンネル {} (PWM 平滑)", module, channel);
  pin.scale_max = 65535;
  pin.number = n;
  pin.direction = PinDirection::OUT;
  pin.kind = PinKind::ANALOG;
  return pin;
}

// j counts the pulse channels alone, while n also includes the offset behind the analog outputs.
// The board pin, alternate key, name and address follow n, but pin.number follows j: j = 0 and n =
// 6 give D5, AO6, index 26 and number 20.
ModulePin pulse_output(std::uint32_t module, std::uint32_t channel, std::uint32_t j,
                       std::uint32_t n) {
  // The array access is unchecked, so n must be below kPulseOutputPins; resolve_module_pins skips
  // larger values before calling.
  const std::string_view physical = kPulsePhysicalPins[n];
  ModulePin pin;
  pin.key = fmt::format("K{}.{}", module, channel);
  pin.alternate_key = fmt::format("AO{}", n);
  pin.name = fmt::format("PWMout_{}", n);
  pin.ldindex = LdAddress{n + kOutputAddressBase, LdArea::C};
  pin.description =
      fmt::format("고속펄스 출력 모듈 {} 채널 {} — 실핀 {}", module, channel, physical);
  pin.description_en = fmt::format(
      "High-speed pulse output module {} channel {} — physical pin {}", module, channel, physical);
  pin.description_ja =
      fmt::format("高速パルス出力モジュール {} チャンネル {} — 実ピン {}", module, channel, physical);
  pin.pwm_max_freq = 1000000;
  pin.number = j + kPulseNumberBase;
  pin.direction = PinDirection::OUT;
  pin.kind = PinKind::PULSE;
  return pin;
}

// Finds the module pin an override names: by key first, then by the
// alternate (AI/AO) key.
class PinLookup {
 public:
  // Stores positions in the vector, so the pins must all be in place and keep their order while
  // the lookup is in use. emplace keeps the first pin if a key occurs twice.
  explicit PinLookup(std::vector<ModulePin>& pins) : pins_(pins) {
    for (std::size_t i = 0; i < pins.size(); ++i) {
      by_key_.emplace(pins[i].key, i);
      by_alternate_key_.emplace(pins[i].alternate_key, i);
    }
  }
  // Returns a pointer into the caller's vector, through which apply_override edits the pin; null
  // if neither table knows the key.
  ModulePin* find(const std::string& key) const {
    if (auto it = by_key_.find(key); it != by_key_.end()) return &pins_[it->second];
    if (auto it = by_alternate_key_.find(key); it != by_alternate_key_.end()) {
      return &pins_[it->second];
    }
    return nullptr;
  }

 private:
  std::vector<ModulePin>& pins_;
  // Keys are copied: applying an override may not move them, but keeping
  // the table independent of the pins is cheap and safe.
  std::unordered_map<std::string, std::size_t> by_key_;
  std::unordered_map<std::string, std::size_t> by_alternate_key_;
};

// Changes only the fields that the override sets; the others keep their defaults. An override for
// a pin that the current modules don't have is ignored here, while validate_io_modules reports it.
void apply_override(const PinLookup& lookup, const ModulePinOverride& entry) {
  ModulePin* pin = lookup.find(entry.pin);
  if (pin == nullptr) return;
  if (entry.name) pin->name = *entry.name;
  if (entry.ldindex) {
    // An empty string differs from an absent value: it removes the address. Text that doesn't
    // parse leaves the default address in place.
    if (entry.ldindex->empty()) {
      pin->ldindex.reset();
    } else if (const auto address = parse_ld_identifier(*entry.ldindex)) {
      // Whatever the area's count: the area is raised to cover a pin in use.
      pin->ldindex = *address;
    }
  }
  if (entry.usepin) pin->usepin = *entry.usepin;
  if (entry.description) {
    // The override has a single text, so the English and Japanese defaults are dropped; they would
    // otherwise still describe the pin in its old words.
    pin->description = *entry.description;
    pin->description_en.reset();
    pin->description_ja.reset();
  }
}

}  // namespace

// Builds the default pins in the order X, F, Y, K and then applies the overrides in list order, so
// a later override of the same field wins. The same counts give the same order, and PinIndex in
// modules.cpp relies on positions in it.
std::vector<ModulePin> resolve_module_pins(const ModuleConfig& modules,
                                           [[maybe_unused]] const std::optional<AreaSizes>& sizes) {
  std::vector<ModulePin> pins;
  const std::uint32_t x = modules.x;
  const std::uint32_t f = modules.f;
  const std::uint32_t y = modules.y;
  const std::uint32_t k = modules.k;

  // X and F channels share one numbering.
  const std::uint32_t x_channels = kAnalogInputChannels * x;
  const std::uint32_t input_channels = x_channels + kTemperatureChannels * f;
  for (std::uint32_t t = 0; t < input_channels; ++t) {
    if (t < x_channels) {
      // Division gives the module and the remainder the channel, each raised by 1 to count from 1.
      // At t = kAnalogInputChannels this starts module 2, channel 1.
      pins.push_back(analog_input(t / kAnalogInputChannels + 1, t % kAnalogInputChannels + 1, t));
    } else {
      // The X channels are subtracted before dividing, so F modules are numbered from 1 again,
      // while t itself is passed on as the shared channel number.
      pins.push_back(temperature((t - x_channels) / kTemperatureChannels + 1,
                                 t % kTemperatureChannels + 1, t));
    }
  }
  // Output numbers start again at 0; the AO prefix and the address base separate them from the
  // inputs.
  for (std::uint32_t t = 0; t < kAnalogOutputChannels * y; ++t) {
    pins.push_back(
        analog_output(t / kAnalogOutputChannels + 1, t % kAnalogOutputChannels + 1, t));
  }
  // Pulse channels follow the analog outputs' timer channels when there are
  // any; only the first twelve channel numbers have a board pin.
  const std::uint32_t offset = y != 0 ? kPulseChannels : 0;
  for (std::uint32_t j = 0; j < kPulseChannels * k; ++j) {
    const std::uint32_t n = j + offset;
    // Channels without a board pin get no ModulePin at all, so an override naming one finds
    // nothing.
    if (n >= kPulseOutputPins) continue;
    pins.push_back(pulse_output(j / kPulseChannels + 1, j % kPulseChannels + 1, j, n));
  }

  // The lookup is built only now, after the last push_back, so that its positions cover all pins.
  if (!pins.empty() && !modules.pin_overrides.empty()) {
    const PinLookup lookup(pins);
    for (const auto& entry : modules.pin_overrides) apply_override(lookup, entry);
  }
  return pins;
}

// Keeps the order and makes one board pin for each module pin. The two keys and the English and
// Japanese descriptions are not carried over, so overrides have to be applied before this step.
std::vector<Pin> module_pins_to_board_pins(const std::vector<ModulePin>& pins) {
  std::vector<Pin> out;
  out.reserve(pins.size());
  for (const auto& pin : pins) {
    Pin board_pin;
    board_pin.ldindex = pin.ldindex;
    board_pin.name = pin.name;
    // The number becomes decimal text: the first pulse channel, number 20, gives "20", not its D
    // name.
    board_pin.arduino_pin = fmt::format("{}", pin.number);
    board_pin.direction = pin.direction;
    board_pin.kind = pin.kind;
    board_pin.description = pin.description;
    board_pin.scale_max = pin.scale_max;
    board_pin.sensor = pin.sensor;
    board_pin.range_celsius = pin.range_celsius;
    board_pin.pwm_max_freq = pin.pwm_max_freq;
    board_pin.usepin = pin.usepin;
    out.push_back(std::move(board_pin));
  }
  return out;
}

}  // namespace velkac
