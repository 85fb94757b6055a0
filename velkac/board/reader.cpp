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
using rec::Result;
using support::toml::Kind;
using support::toml::Value;

namespace {

// Ties the message to the value's place in the text, so that load_board_text can show where the
// error lies.
std::unexpected<rec::TomlReadError> fail(std::string message, const Value& value) {
  return std::unexpected(rec::error_at(std::move(message), value.span));
}

// ---- Value rules of their own ----------------------------------------------

Result<std::uint64_t> read_u64(Value& value) {
  // The bound is the whole range of the type, so this adds no limit of its own; the name "u64"
  // goes along for the error text.
  return rec::read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint16_t> read_u16(Value& value) {
  // The bound of 65535 is enforced here, which is why the cast below cannot lose bits.
  auto r = rec::read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::uint16_t>(*r);
}

// The kind is tested first, because the integer member has meaning only for an integer value. A
// wrong kind and a number out of range give different errors: "5" as a text is an invalid type,
// 2147483648 an invalid value.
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
    // The parser's own text is used as the message, placed at the value in the board file.
    if (!address) return fail(fmt_ld_identifier_error(address.error()), value);
    return std::optional<LdAddress>(*address);
  }
  if (value.kind == Kind::Integer) {
    // The range must be tested before the cast: -1 would otherwise wrap to 4294967295 and pass as
    // an index.
    if (value.integer < 0 || value.integer > std::numeric_limits<std::uint32_t>::max()) {
      return fail("out of range integral type conversion attempted", value);
    }
    // The number 12 and the text "P12" give the same address. The other areas can be named only by
    // text.
    return std::optional<LdAddress>(
        LdAddress{static_cast<std::uint32_t>(value.integer), LdArea::P});
  }
  return fail(rec::invalid_type(value, "LD identifier string like \"P0\" or legacy integer literal"),
              value);
}

// A text kept as written, or the older form: an integer as its decimal text.
Result<std::string> read_arduino_pin(Value& value) {
  // The text is moved out of the document, so a value can be read only once.
  if (value.kind == Kind::String) return std::move(value.string);
  // 24 and "24" end up as the same text, so later code handles one form only.
  if (value.kind == Kind::Integer) return fmt::format("{}", value.integer);
  return fail(rec::invalid_type(
                  value, "arduino_pin: string like \"24\" or \"A0\", or legacy integer literal"),
              value);
}

// Accepted texts, each value's texts together and sorted by byte value;
// the error lists them in this order.
constexpr std::array<std::string_view, 10> kDirectionTexts = {
    "IN", "INPUT", "Input", "in", "input", "OUT", "OUTPUT", "Output", "out", "output"};
// The index of "OUT": entries 0 to 4 mean IN and 5 to 9 mean OUT. Adding an input text to the
// table requires raising this number too.
constexpr std::size_t kFirstOutText = 5;

// The groups are digital with relay (0 to 5), analog (6 to 8), temperature (9 to 11), and pulse
// with counter and PWM (12 to 20). kind_of_text goes by these positions, so a new text must go
// inside its group and the bounds there must move with it.
constexpr std::array<std::string_view, 21> kKindTexts = {
    "DIGITAL",     "Digital",     "RELAY",       "Relay",   "digital", "relay",   "ANALOG",
    "Analog",      "analog",      "TEMPERATURE", "Temperature", "temperature", "COUNTER", "Counter",
    "PULSE",       "PWM",         "Pulse",       "Pwm",     "counter", "pulse",   "pwm"};

// "Relay" is at index 3 and becomes DIGITAL; "COUNTER" at 12 and "pwm" at 20 both become PULSE.
// The original wording is not kept, so a relay cannot be told from a digital pin afterwards.
constexpr PinKind kind_of_text(std::size_t index) {
  if (index < 6) return PinKind::DIGITAL;
  if (index < 9) return PinKind::ANALOG;
  if (index < 12) return PinKind::TEMPERATURE;
  return PinKind::PULSE;
}

Result<PinDirection> read_direction(Value& value) {
  auto index = rec::read_enum_index(value, kDirectionTexts);
  if (!index) return std::unexpected(std::move(index.error()));
  // Position alone decides the direction, which is why the table keeps all IN texts ahead of the
  // OUT ones.
  return *index < kFirstOutText ? PinDirection::IN : PinDirection::OUT;
}

// Indexes from this table are the only ones kind_of_text is made for; anything from 12 up counts
// as PULSE there.
Result<PinKind> read_kind(Value& value) {
  auto index = rec::read_enum_index(value, kKindTexts);
  if (!index) return std::unexpected(std::move(index.error()));
  return kind_of_text(*index);
}

// A pair of i32, low first; elements past the second are not read.
Result<std::optional<std::pair<std::int32_t, std::int32_t>>> read_range_celsius(Value& value) {
  constexpr std::string_view expected = "an array of length 2";
  if (!value.is_array_like()) return fail(rec::invalid_type(value, expected), value);
  // The length is tested before the elements are touched, as items[0] and items[1] are read
  // without another check.
  if (value.items.size() < 2) {
    return fail(fmt::format("invalid length {}, expected {}", value.items.size(), expected), value);
  }
  auto low = read_i32(value.items[0]);
  // An element's error is given that element's span, so the message points at the bad number and
  // not at the whole array.
  if (!low) return std::unexpected(rec::at(std::move(low.error()), value.items[0].span));
  auto high = read_i32(value.items[1]);
  if (!high) return std::unexpected(rec::at(std::move(high.error()), value.items[1].span));
  return std::optional<std::pair<std::int32_t, std::int32_t>>(std::pair{*low, *high});
}

}  // namespace

}  // namespace velkac::board_reader

// ---- Records ---------------------------------------------------------------

// The records of a board definition, described as the project's are
// (support/record_schema.hpp); none takes the array form, and the fields
// with forms of their own are read by the functions above.
namespace support::schema {

namespace board_reader = velkac::board_reader;

// Only name, arduino_pin, direction and kind must be given. A pin without ldindex is valid and has
// no address, so it adds nothing to the area needs. The Via fields accept more than one spelling
// or form and store a single one, so the rest of the program never sees the older forms.
template <>
struct Description<velkac::Pin> {
  using R = velkac::Pin;
  static constexpr std::string_view name = "Pin";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::ldindex, Via<&board_reader::read_ldindex>>("ldindex"),
      field<&R::name, Text>("name", Presence::Required),
      field<&R::arduino_pin, Via<&board_reader::read_arduino_pin>>("arduino_pin", Presence::Required),
      field<&R::direction, Via<&board_reader::read_direction>>("direction", Presence::Required),
      field<&R::kind, Via<&board_reader::read_kind>>("kind", Presence::Required),
      field<&R::description, Text>("description"),
      field<&R::description_en, Text>("description_en"),
      field<&R::description_ja, Text>("description_ja"),
      field<&R::scale_max, U32>("scale_max"),
      field<&R::sensor, Text>("sensor"),
      field<&R::range_celsius, Via<&board_reader::read_range_celsius>>("range_celsius"),
      field<&R::pwm_max_freq, U32>("pwm_max_freq"),
      field<&R::usepin, Flag>("usepin"),
  };
};

// The id in the file is the one list_boards shows and matches against the order file, while
// load_board_file and the queries build a file name from the id they are given. The two have to
// agree for a listed board to be opened by its id.
template <>
struct Description<velkac::BoardMeta> {
  using R = velkac::BoardMeta;
  static constexpr std::string_view name = "BoardMeta";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::id, Text>("id", Presence::Required),
      field<&R::display_name, Text>("display_name", Presence::Required),
      field<&R::vendor, Text>("vendor", Presence::Required),
      field<&R::category, Enum<velkac::BoardCategory>>("category"),
      field<&R::description, Text>("description"),
      field<&R::description_en, Text>("description_en"),
      field<&R::description_ja, Text>("description_ja"),
  };
};

// f_cpu has its own 64-bit reader, while the sizes are 32-bit and optional. An absent ram_size is
// shown as null by get_board_meta.
template <>
struct Description<velkac::McuInfo> {
  using R = velkac::McuInfo;
  static constexpr std::string_view name = "McuInfo";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::chip, Text>("chip", Presence::Required),
      field<&R::f_cpu, Via<&board_reader::read_u64>>("f_cpu", Presence::Required),
      field<&R::adc_bits, U8>("adc_bits", Presence::Required),
      field<&R::flash_size, U32>("flash_size"),
      field<&R::ram_size, U32>("ram_size"),
  };
};

// Both fields are required, and Board requires the table itself, so a definition without upload
// settings does not load.
template <>
struct Description<velkac::UploadInfo> {
  using R = velkac::UploadInfo;
  static constexpr std::string_view name = "UploadInfo";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::protocol, Text>("protocol", Presence::Required),
      field<&R::speed, U32>("speed", Presence::Required),
  };
};

// Each count is optional. effective_area_sizes uses these values for whatever the project leaves
// unset, so a change here alters the area sizes of such projects.
template <>
struct Description<velkac::MemoryDefaults> {
  using R = velkac::MemoryDefaults;
  static constexpr std::string_view name = "MemoryDefaults";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::p_count, U32>("p_count"), field<&R::m_count, U32>("m_count"),
      field<&R::t_count, U32>("t_count"), field<&R::c_count, U32>("c_count"),
      field<&R::d_count, U32>("d_count"), field<&R::r_count, U32>("r_count"),
  };
};

template <>
struct Description<velkac::ModuleMenu> {
  using R = velkac::ModuleMenu;
  static constexpr std::string_view name = "ModuleMenu";
  // Unknown keys are refused here, unlike in the table around it, so a misspelt key is an error
  // and not a silently missing setting.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::module, Enum<velkac::ModuleKind>>("module", Presence::Required),
      field<&R::menu, Text>("menu", Presence::Required),
      field<&R::prefix, Text>("prefix", Presence::Required),
  };
};

// Unknown keys are refused, as for ModuleMenu, and all three fields are required.
// serial_rx_menus_json writes them out again under the same names.
template <>
struct Description<velkac::SerialRxMenu> {
  using R = velkac::SerialRxMenu;
  static constexpr std::string_view name = "SerialRxMenu";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::channel, U8>("channel", Presence::Required),
      field<&R::menu, Text>("menu", Presence::Required),
      field<&R::sizes, List<U32>>("sizes", Presence::Required),
  };
};

// Only fqbn is required; a board without menus is valid. Ignoring unknown keys holds for this
// table alone: the entries of module_menus and serial_rx_menus follow their own stricter
// descriptions.
template <>
struct Description<velkac::ArduinoCliInfo> {
  using R = velkac::ArduinoCliInfo;
  static constexpr std::string_view name = "ArduinoCliInfo";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::fqbn, Text>("fqbn", Presence::Required),
      field<&R::extra_flags, Text>("extra_flags"),
      field<&R::hardware_package_url, Text>("hardware_package_url"),
      field<&R::module_menus, List<Record<velkac::ModuleMenu>>>("module_menus"),
      field<&R::serial_rx_menus, List<Record<velkac::SerialRxMenu>>>("serial_rx_menus"),
  };
};

// An entry needs both fields. get_board_meta passes the channels on in the order they are held.
template <>
struct Description<velkac::SerialChannel> {
  using R = velkac::SerialChannel;
  static constexpr std::string_view name = "SerialChannel";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::id, Text>("id", Presence::Required),
      field<&R::name, Text>("name", Presence::Required),
  };
};

// The list may be left out, and so may the whole table in Board; get_board_meta then reports an
// empty channel list.
template <>
struct Description<velkac::CommunicationDefaults> {
  using R = velkac::CommunicationDefaults;
  static constexpr std::string_view name = "CommunicationDefaults";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::serial_channels, List<Record<velkac::SerialChannel>>>("serial_channels"),
  };
};

// Unknown keys are refused and all four fields are required. top and prescaler go through
// read_u16, so 65535 is the largest value accepted and 65536 is an error.
template <>
struct Description<velkac::PwmTimer> {
  using R = velkac::PwmTimer;
  static constexpr std::string_view name = "PwmTimer";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::timer, U8>("timer", Presence::Required),
      field<&R::top, Via<&board_reader::read_u16>>("top", Presence::Required),
      field<&R::prescaler, Via<&board_reader::read_u16>>("prescaler", Presence::Required),
      field<&R::pins, List<Text>>("pins", Presence::Required),
  };
};

// The root of the document. board, mcu, arduino_cli and upload must be present; the other tables
// and lists are optional, so a board without pins still loads. Each record type used here is
// described further up, because C++ requires an explicit specialization to be declared before a
// use that would instantiate it.
template <>
struct Description<velkac::Board> {
  using R = velkac::Board;
  static constexpr std::string_view name = "Board";
  // Unknown top-level keys are ignored, so a definition with extra tables still loads.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::board, Record<velkac::BoardMeta>>("board", Presence::Required),
      field<&R::mcu, Record<velkac::McuInfo>>("mcu", Presence::Required),
      field<&R::arduino_cli, Record<velkac::ArduinoCliInfo>>("arduino_cli", Presence::Required),
      field<&R::upload, Record<velkac::UploadInfo>>("upload", Presence::Required),
      field<&R::pins, List<Record<velkac::Pin>>>("pins"),
      field<&R::memory_defaults, Record<velkac::MemoryDefaults>>("memory_defaults"),
      field<&R::communication, Record<velkac::CommunicationDefaults>>("communication"),
      field<&R::pwm_timers, List<Record<velkac::PwmTimer>>>("pwm_timers"),
  };
};

}  // namespace support::schema

namespace velkac::board_reader {

// Takes the document by value because reading moves texts out of it. This step checks form only:
// presence, types and ranges. load_board_text runs the checks on menus and timers afterwards, so a
// board taken straight from here has not passed them.
Result<Board> read_board(support::toml::Document document) {
  return rec::read_document(std::move(document), rec::kDescribedSpec<Board>);
}

}  // namespace velkac::board_reader
