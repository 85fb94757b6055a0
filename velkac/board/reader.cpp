// Reading a Board out of a parsed board definition document.
#include "reader.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace velkac::board_reader {

namespace rec = support::record;
using rec::Field;
using rec::Presence;
using rec::RecordSpec;
using rec::Result;
using rec::UnknownKeys;
using support::toml::Kind;
using support::toml::Value;

namespace {

std::unexpected<rec::TomlReadError> fail(std::string message, const Value& value) {
  return std::unexpected(rec::error_at(std::move(message), value.span));
}

// ---- Value rules of their own ----------------------------------------------

Result<std::optional<std::string>> read_opt_string(Value& value) {
  auto r = rec::read_string(value);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>(std::move(*r));
}

Result<std::optional<std::uint32_t>> read_opt_u32(Value& value) {
  auto r = rec::read_u32(value);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::uint32_t>(*r);
}

Result<std::uint64_t> read_u64(Value& value) {
  return rec::read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint16_t> read_u16(Value& value) {
  auto r = rec::read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::uint16_t>(*r);
}

Result<std::int32_t> read_i32(Value& value) {
  if (value.kind != Kind::Integer) return fail(rec::invalid_type(value, "i32"), value);
  if (value.integer < std::numeric_limits<std::int32_t>::min() ||
      value.integer > std::numeric_limits<std::int32_t>::max()) {
    return fail(rec::invalid_value(value, "i32"), value);
  }
  return static_cast<std::int32_t>(value.integer);
}

// An LD identifier text, or the older form: an integer n meaning P n.
Result<std::optional<LdAddress>> read_ldindex(Value& value) {
  if (value.kind == Kind::String) {
    auto address = parse_ld_identifier(value.string);
    if (!address) return fail(fmt_ld_identifier_error(address.error()), value);
    return std::optional<LdAddress>(*address);
  }
  if (value.kind == Kind::Integer) {
    if (value.integer < 0 || value.integer > std::numeric_limits<std::uint32_t>::max()) {
      return fail("out of range integral type conversion attempted", value);
    }
    return std::optional<LdAddress>(
        LdAddress{static_cast<std::uint32_t>(value.integer), LdArea::P});
  }
  return fail(rec::invalid_type(value, "LD identifier string like \"P0\" or legacy integer literal"),
              value);
}

// A text kept as written, or the older form: an integer as its decimal text.
Result<std::string> read_arduino_pin(Value& value) {
  if (value.kind == Kind::String) return std::move(value.string);
  if (value.kind == Kind::Integer) return fmt::format("{}", value.integer);
  return fail(rec::invalid_type(
                  value, "arduino_pin: string like \"24\" or \"A0\", or legacy integer literal"),
              value);
}

// Accepted texts, each value's texts together and sorted by byte value;
// the error lists them in this order.
constexpr std::array<std::string_view, 10> kDirectionTexts = {
    "IN", "INPUT", "Input", "in", "input", "OUT", "OUTPUT", "Output", "out", "output"};
constexpr std::size_t kFirstOutText = 5;

constexpr std::array<std::string_view, 21> kKindTexts = {
    "DIGITAL",     "Digital",     "RELAY",       "Relay",   "digital", "relay",   "ANALOG",
    "Analog",      "analog",      "TEMPERATURE", "Temperature", "temperature", "COUNTER", "Counter",
    "PULSE",       "PWM",         "Pulse",       "Pwm",     "counter", "pulse",   "pwm"};

constexpr PinKind kind_of_text(std::size_t index) {
  if (index < 6) return PinKind::DIGITAL;
  if (index < 9) return PinKind::ANALOG;
  if (index < 12) return PinKind::TEMPERATURE;
  return PinKind::PULSE;
}

Result<PinDirection> read_direction(Value& value) {
  auto index = rec::read_enum_index(value, kDirectionTexts);
  if (!index) return std::unexpected(std::move(index.error()));
  return *index < kFirstOutText ? PinDirection::IN : PinDirection::OUT;
}

Result<PinKind> read_kind(Value& value) {
  auto index = rec::read_enum_index(value, kKindTexts);
  if (!index) return std::unexpected(std::move(index.error()));
  return kind_of_text(*index);
}

// A pair of i32, low first; elements past the second are not read.
Result<std::optional<std::pair<std::int32_t, std::int32_t>>> read_range_celsius(Value& value) {
  constexpr std::string_view expected = "an array of length 2";
  if (!value.is_array_like()) return fail(rec::invalid_type(value, expected), value);
  if (value.items.size() < 2) {
    return fail(fmt::format("invalid length {}, expected {}", value.items.size(), expected), value);
  }
  auto low = read_i32(value.items[0]);
  if (!low) return std::unexpected(rec::at(std::move(low.error()), value.items[0].span));
  auto high = read_i32(value.items[1]);
  if (!high) return std::unexpected(rec::at(std::move(high.error()), value.items[1].span));
  return std::optional<std::pair<std::int32_t, std::int32_t>>(std::pair{*low, *high});
}

Result<std::string> read_text_element(Value& value) { return rec::read_string(value); }
Result<std::uint32_t> read_u32_element(Value& value) { return rec::read_u32(value); }

// ---- Records ---------------------------------------------------------------

using rec::field;

constexpr RecordSpec<Pin, 13> kPinSpec{
    "Pin",
    UnknownKeys::Ignore,
    {
        field<&Pin::ldindex, &read_ldindex>("ldindex"),
        field<&Pin::name, &rec::read_string>("name", Presence::Required),
        field<&Pin::arduino_pin, &read_arduino_pin>("arduino_pin", Presence::Required),
        field<&Pin::direction, &read_direction>("direction", Presence::Required),
        field<&Pin::kind, &read_kind>("kind", Presence::Required),
        field<&Pin::description, &read_opt_string>("description"),
        field<&Pin::description_en, &read_opt_string>("description_en"),
        field<&Pin::description_ja, &read_opt_string>("description_ja"),
        field<&Pin::scale_max, &read_opt_u32>("scale_max"),
        field<&Pin::sensor, &read_opt_string>("sensor"),
        field<&Pin::range_celsius, &read_range_celsius>("range_celsius"),
        field<&Pin::pwm_max_freq, &read_opt_u32>("pwm_max_freq"),
        field<&Pin::usepin, &rec::read_bool>("usepin"),
    },
    false};

constexpr RecordSpec<BoardMeta, 7> kBoardMetaSpec{
    "BoardMeta",
    UnknownKeys::Ignore,
    {
        field<&BoardMeta::id, &rec::read_string>("id", Presence::Required),
        field<&BoardMeta::display_name, &rec::read_string>("display_name", Presence::Required),
        field<&BoardMeta::vendor, &rec::read_string>("vendor", Presence::Required),
        field<&BoardMeta::category, &rec::read_enum<BoardCategory>>("category"),
        field<&BoardMeta::description, &read_opt_string>("description"),
        field<&BoardMeta::description_en, &read_opt_string>("description_en"),
        field<&BoardMeta::description_ja, &read_opt_string>("description_ja"),
    },
    false};

constexpr RecordSpec<McuInfo, 5> kMcuSpec{
    "McuInfo",
    UnknownKeys::Ignore,
    {
        field<&McuInfo::chip, &rec::read_string>("chip", Presence::Required),
        field<&McuInfo::f_cpu, &read_u64>("f_cpu", Presence::Required),
        field<&McuInfo::adc_bits, &rec::read_u8>("adc_bits", Presence::Required),
        field<&McuInfo::flash_size, &read_opt_u32>("flash_size"),
        field<&McuInfo::ram_size, &read_opt_u32>("ram_size"),
    },
    false};

constexpr RecordSpec<UploadInfo, 2> kUploadSpec{
    "UploadInfo",
    UnknownKeys::Ignore,
    {
        field<&UploadInfo::protocol, &rec::read_string>("protocol", Presence::Required),
        field<&UploadInfo::speed, &rec::read_u32>("speed", Presence::Required),
    },
    false};

constexpr RecordSpec<MemoryDefaults, 6> kMemorySpec{
    "MemoryDefaults",
    UnknownKeys::Ignore,
    {
        field<&MemoryDefaults::p_count, &rec::read_u32>("p_count"),
        field<&MemoryDefaults::m_count, &rec::read_u32>("m_count"),
        field<&MemoryDefaults::t_count, &rec::read_u32>("t_count"),
        field<&MemoryDefaults::c_count, &rec::read_u32>("c_count"),
        field<&MemoryDefaults::d_count, &rec::read_u32>("d_count"),
        field<&MemoryDefaults::r_count, &rec::read_u32>("r_count"),
    },
    false};

constexpr RecordSpec<ModuleMenu, 3> kModuleMenuSpec{
    "ModuleMenu",
    UnknownKeys::Refuse,
    {
        field<&ModuleMenu::module, &rec::read_enum<ModuleKind>>("module", Presence::Required),
        field<&ModuleMenu::menu, &rec::read_string>("menu", Presence::Required),
        field<&ModuleMenu::prefix, &rec::read_string>("prefix", Presence::Required),
    },
    false};

constexpr RecordSpec<SerialRxMenu, 3> kSerialRxMenuSpec{
    "SerialRxMenu",
    UnknownKeys::Refuse,
    {
        field<&SerialRxMenu::channel, &rec::read_u8>("channel", Presence::Required),
        field<&SerialRxMenu::menu, &rec::read_string>("menu", Presence::Required),
        field<&SerialRxMenu::sizes, &rec::list_of<&read_u32_element>>("sizes", Presence::Required),
    },
    false};

Result<ModuleMenu> read_module_menu(Value& value) { return rec::read_record(value, kModuleMenuSpec); }
Result<SerialRxMenu> read_serial_rx_menu(Value& value) {
  return rec::read_record(value, kSerialRxMenuSpec);
}

constexpr RecordSpec<ArduinoCliInfo, 5> kArduinoCliSpec{
    "ArduinoCliInfo",
    UnknownKeys::Ignore,
    {
        field<&ArduinoCliInfo::fqbn, &rec::read_string>("fqbn", Presence::Required),
        field<&ArduinoCliInfo::extra_flags, &read_opt_string>("extra_flags"),
        field<&ArduinoCliInfo::hardware_package_url, &read_opt_string>("hardware_package_url"),
        field<&ArduinoCliInfo::module_menus, &rec::list_of<&read_module_menu>>("module_menus"),
        field<&ArduinoCliInfo::serial_rx_menus, &rec::list_of<&read_serial_rx_menu>>(
            "serial_rx_menus"),
    },
    false};

constexpr RecordSpec<SerialChannel, 2> kSerialChannelSpec{
    "SerialChannel",
    UnknownKeys::Ignore,
    {
        field<&SerialChannel::id, &rec::read_string>("id", Presence::Required),
        field<&SerialChannel::name, &rec::read_string>("name", Presence::Required),
    },
    false};

Result<SerialChannel> read_serial_channel(Value& value) {
  return rec::read_record(value, kSerialChannelSpec);
}

constexpr RecordSpec<CommunicationDefaults, 1> kCommunicationSpec{
    "CommunicationDefaults",
    UnknownKeys::Ignore,
    {
        field<&CommunicationDefaults::serial_channels, &rec::list_of<&read_serial_channel>>(
            "serial_channels"),
    },
    false};

constexpr RecordSpec<PwmTimer, 4> kPwmTimerSpec{
    "PwmTimer",
    UnknownKeys::Refuse,
    {
        field<&PwmTimer::timer, &rec::read_u8>("timer", Presence::Required),
        field<&PwmTimer::top, &read_u16>("top", Presence::Required),
        field<&PwmTimer::prescaler, &read_u16>("prescaler", Presence::Required),
        field<&PwmTimer::pins, &rec::list_of<&read_text_element>>("pins", Presence::Required),
    },
    false};

Result<Pin> read_pin(Value& value) { return rec::read_record(value, kPinSpec); }
Result<PwmTimer> read_pwm_timer(Value& value) { return rec::read_record(value, kPwmTimerSpec); }

template <class R, std::size_t N, const RecordSpec<R, N>& Spec>
Result<R> record_of(Value& value) {
  return rec::read_record(value, Spec);
}

constexpr RecordSpec<Board, 8> kBoardSpec{
    "Board",
    UnknownKeys::Ignore,
    {
        field<&Board::board, &record_of<BoardMeta, 7, kBoardMetaSpec>>("board", Presence::Required),
        field<&Board::mcu, &record_of<McuInfo, 5, kMcuSpec>>("mcu", Presence::Required),
        field<&Board::arduino_cli, &record_of<ArduinoCliInfo, 5, kArduinoCliSpec>>(
            "arduino_cli", Presence::Required),
        field<&Board::upload, &record_of<UploadInfo, 2, kUploadSpec>>("upload", Presence::Required),
        field<&Board::pins, &rec::list_of<&read_pin>>("pins"),
        field<&Board::memory_defaults, &record_of<MemoryDefaults, 6, kMemorySpec>>(
            "memory_defaults"),
        field<&Board::communication, &record_of<CommunicationDefaults, 1, kCommunicationSpec>>(
            "communication"),
        field<&Board::pwm_timers, &rec::list_of<&read_pwm_timer>>("pwm_timers"),
    },
    false};

}  // namespace

Result<Board> read_board(support::toml::Document document) {
  return rec::read_document(std::move(document), kBoardSpec);
}

}  // namespace velkac::board_reader
