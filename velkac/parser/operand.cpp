// What an operand name stands for: a PLC address, a symbol, or an Arduino
// global of the code tabs, and the memory units an address covers.
#include <velkac/parser/operand.hpp>

#include <limits>

#include <velkac/parser/boxfn.hpp>

namespace velkac {
namespace {

// Arithmetic on addresses clamps here instead of wrapping, so an oversized index cannot turn into
// a small one that names other memory.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  std::uint32_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kMax : sum;
}

std::uint32_t sat_mul(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}

// All ASCII digits, at least one; the value saturates at kMax.
std::optional<std::uint32_t> saturating_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = sat_add(sat_mul(value, 10), static_cast<std::uint32_t>(c - '0'));
  }
  return value;
}

}  // namespace

// An empty result means that no entry matched or that there are no globals; entries without a name
// are passed over.
std::optional<SkipReason> skipped_global_reason(const NameContext& context,
                                                std::string_view name) {
  if (!context.globals) return std::nullopt;
  for (const SkippedGlobal& skipped : context.globals->skipped)
    if (skipped.name && *skipped.name == name) return skipped.reason;
  return std::nullopt;
}

// The order of tests decides: an address wins over a global, and a global, matched with its case,
// wins over an alias, looked up in lowercase.
VariableRef resolve_arduino_variable(const NameContext& context, std::string_view text) {
  const VariableRef not_variable{VariableRef::NotVariable{}};
  if (!context.globals) return not_variable;
  if (parse_device_address(text)) return not_variable;

  std::string_view name = text;
  std::optional<std::uint32_t> bit;
  if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
    // `flags.3` splits into the name flags and bit 3; a non-digit suffix such as `flags.x` is no
    // variable.
    bit = saturating_digits(text.substr(dot + 1));
    if (!bit) return not_variable;
    name = text.substr(0, dot);
  }
  if (!is_label_identifier(name)) return not_variable;
  // Checked again without the suffix, since the whole text may fail to parse as an address while
  // the part before the dot is one.
  if (parse_device_address(name)) return not_variable;

  if (is_reserved_arduino_name(name)) {
    if (const auto reason = skipped_global_reason(context, name))
      return VariableRef{VariableRef::Unusable{reason, std::string(name)}};
    return not_variable;
  }
  // The result points into context.globals, so it must not outlive them.
  for (const ArduinoGlobal& global : context.globals->vars)
    if (global.name == name) return VariableRef{VariableRef::Variable{&global, bit}};
  if (context.aliases.contains(ascii_lowercase(name))) return not_variable;
  return VariableRef{
      VariableRef::Unusable{skipped_global_reason(context, name), std::string(name)}};
}

std::optional<DeviceAddress> operand_device_address(std::string_view text,
                                                    const NameContext& context) {
  if (std::holds_alternative<VariableRef::Variable>(resolve_arduino_variable(context, text).ref))
    return std::nullopt;
  if (auto address = parse_device_address(text)) return *address;
  // An alias may be known yet hold no address; its empty value is then returned as it is.
  if (auto it = context.aliases.find(ascii_lowercase(text)); it != context.aliases.end())
    return it->second;
  return std::nullopt;
}

std::vector<MemoryUnit> address_memory_units(const DeviceAddress& address) {
  const std::uint32_t n = address.index;
  std::vector<MemoryUnit> units;
  const auto add = [&](std::uint32_t index) { units.push_back({index, address.area}); };
  switch (address.area) {
    case MemoryArea::D:
    case MemoryArea::C:
    case MemoryArea::T:
      // Dword index n covers the units 2n and 2n + 1: index 3 gives 6 and 7, and with bit 20 only
      // 7, as 20 / 16 is 1. For other widths a bit changes nothing, because the unit is the whole
      // element.
      if (address.width != AddressWidth::Dword) {
        add(n);
      } else if (address.bit) {
        add(sat_add(sat_mul(n, 2), *address.bit / 16));
      } else {
        add(sat_mul(n, 2));
        add(sat_add(sat_mul(n, 2), 1));
      }
      break;
    case MemoryArea::P:
    case MemoryArea::M: {
      std::uint32_t w = 1;
      if (address.width == AddressWidth::Byte) w = 8;
      if (address.width == AddressWidth::Word) w = 16;
      if (address.width == AddressWidth::Dword) w = 32;
      // Units here are single positions, counted from index times width: Word index 1 with bit 3
      // gives 19, while Byte index 2 without a bit gives 16 to 23.
      const std::uint32_t base = sat_mul(n, w);
      if (address.bit) {
        add(sat_add(base, *address.bit));
      } else {
        for (std::uint32_t k = 0; k < w; ++k) add(sat_add(base, k));
      }
      break;
    }
    case MemoryArea::R: add(n); break;
  }
  return units;
}

}  // namespace velkac
