// The value readers of JSON records (texts, flags, bounded numbers) with
// the messages every JSON record reader shares.
#include <velka/project_io/json_kit.hpp>

#include <fmt/format.h>

#include <support/json.hpp>
#include <support/numbers.hpp>
#include <support/text.hpp>
#include <velka/shell/commands.hpp>

namespace velka::project_io {

namespace msg = support::json;

// Turns JSON values into plain C++ values, or into an error text when the kind or range is wrong.
// Each reader tests the kind before it takes the value, so a mismatch comes back as the unexpected
// side of JsonResult and not as an exception from the JSON library. The texts are put together by
// support::json from a description of what was found and a phrase for what was expected; the
// detail functions word record errors through the same helpers.
std::string describe(const Json& value) { return velka::shell::describe_json(value); }

std::string invalid_type(const Json& found, std::string_view expected) {
  return msg::invalid_type(describe(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return msg::invalid_value(describe(found), expected);
}

JsonResult<std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

JsonResult<bool> read_flag(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// The kind is checked apart from the range: with max 255, 256 is an invalid value, while 3.0 and
// "3" are invalid types, since a float is refused even when whole. Both errors use `name` as the
// expected text.
JsonResult<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view name) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return std::unexpected(invalid_value(value, name));
    return n;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // The sign is tested before the cast, because -1 would turn into 2^64-1 and pass when max is
    // that large.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::unexpected(invalid_value(value, name));
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type(value, name));
}

JsonResult<std::uint8_t> read_u8(const Json& value) {
  auto n = read_unsigned(value, 0xFF, "u8");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint8_t>(*n);
}

JsonResult<std::uint32_t> read_u32(const Json& value) {
  auto n = read_unsigned(value, 0xFFFFFFFFu, "u32");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint32_t>(*n);
}

JsonResult<float> read_f32(const Json& value) {
  // Integers are cast straight to float and so rounded once: 16777217 gives 16777216. Even 2^64-1
  // lies within float's range; a double may not, and a plain cast of such a double is undefined.
  if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
  if (value.is_number_float()) return support::saturate_to_f32(value.get<double>());
  return std::unexpected(invalid_type(value, "f32"));
}

// With texts {"a", "b"}, both "b" and {"b": null} give 1. The name is looked up before the payload
// is judged, so {"x": 3} is reported as an unknown variant.
JsonResult<std::size_t> read_enum_index(const Json& value, std::span<const std::string_view> texts) {
  const std::string* text = nullptr;
  const Json* payload = nullptr;
  if (value.is_string()) {
    text = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(msg::invalid_value("map", "map with a single key"));
    const auto only = value.begin();
    text = &only.key();
    payload = &only.value();
  } else {
    return std::unexpected(invalid_type(value, "string or map"));
  }
  std::size_t index = texts.size();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == *text) {
      index = i;
      break;
    }
  }
  if (index == texts.size()) return std::unexpected(msg::unknown_variant(*text, texts));
  if (payload != nullptr && !payload->is_null()) return std::unexpected(invalid_type(*payload, "unit"));
  return index;
}

namespace detail {

std::string record_type_error(const Json& value, std::string_view type_name) {
  return invalid_type(value, fmt::format("struct {}", type_name));
}

std::string short_array(std::size_t given, std::string_view type_name, std::size_t fields) {
  return msg::invalid_length(given, msg::struct_with_elements(fmt::format("struct {}", type_name), fields));
}

std::string long_array(std::size_t given) { return msg::invalid_length(given, "fewer elements in array"); }

std::string unknown_key(std::string_view key, std::span<const std::string_view> fields) {
  return msg::unknown_field(key, fields);
}

std::string missing_key(std::string_view field) { return msg::missing_field(field); }

}  // namespace detail

}  // namespace velka::project_io
