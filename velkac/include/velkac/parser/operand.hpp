// What an operand name written in a cell stands for: a PLC address, a
// symbol, an Arduino global variable of the code tabs, or nothing usable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <velkac/hal/device_address.hpp>
#include <velkac/names/names.hpp>

namespace velkac {

struct VariableRef {
  // An address, a symbol, a reserved name never declared, or no name.
  struct NotVariable {
    friend bool operator==(const NotVariable&, const NotVariable&) = default;
  };
  // A global of the context's `globals.vars`, with an optional '.bit'.
  struct Variable {
    const ArduinoGlobal* global = nullptr;  // points into the NameContext
    std::optional<std::uint32_t> bit;
    friend bool operator==(const Variable&, const Variable&) = default;
  };
  // A C name the ladder cannot use: the reason of its skipped declaration,
  // or none when it was never declared.
  struct Unusable {
    std::optional<SkipReason> reason;
    std::string name;  // the name part as written
    friend bool operator==(const Unusable&, const Unusable&) = default;
  };
  std::variant<NotVariable, Variable, Unusable> ref;
  friend bool operator==(const VariableRef&, const VariableRef&) = default;
};

// Whether the operand names an Arduino global variable (possibly with a
// '.bit' suffix), a C name the ladder cannot use, or neither.
VariableRef resolve_arduino_variable(const NameContext& context, std::string_view text);

// The memory address an operand stands for, if any.
std::optional<DeviceAddress> operand_device_address(std::string_view text,
                                                    const NameContext& context);

// One bit of P or M, one word of D, C or T, or one register of R.
struct MemoryUnit {
  std::uint32_t index = 0;
  MemoryArea area = MemoryArea::P;
  friend bool operator==(const MemoryUnit&, const MemoryUnit&) = default;
};

// The memory units an address occupies, ascending; index arithmetic
// saturates at 4294967295.
std::vector<MemoryUnit> address_memory_units(const DeviceAddress& address);

// The reason of the first skipped declaration of exactly this name; none
// when the context has no such declaration (or no globals at all).
std::optional<SkipReason> skipped_global_reason(const NameContext& context,
                                                std::string_view name);

}  // namespace velkac
