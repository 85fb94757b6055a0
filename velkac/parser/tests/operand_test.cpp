/*
 * Resolves operand text against device addresses, symbol aliases and the globals of an Arduino
 * sketch, then checks which memory units an address covers. Most naming tests use
 * context_with_globals, whose entries overlap on purpose so that precedence can be seen. A name
 * resolves to a variable, to an unusable name with an optional reason, or to no variable at all,
 * and operand_device_address gives no address for text that a global has claimed. Expected
 * variables point into the context, so it must outlive them.
 */
#include <velkac/parser/operand.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkac {
namespace {

using A = MemoryArea;
using W = AddressWidth;
using Ref = VariableRef;

// Each entry serves a case: level is both a symbol and a global, motor is a symbol only, and
// hidden is skipped twice for different reasons. A fresh context is returned on every call, so
// tests cannot affect each other.
NameContext context_with_globals() {
  NameContext context;
  // Alias keys are in lower case, while the tests look them up in other spellings such as LEVEL
  // and Motor.
  context.aliases["level"] = DeviceAddress{A::D, 10, W::Word, {}};
  context.aliases["motor"] = DeviceAddress{A::P, 8, W::Bit, {}};
  // A symbol can be known and still have no address. Its name is then not reported as an unknown
  // variable, but it yields no device address either.
  context.aliases["lost"] = std::nullopt;
  ArduinoGlobalsReport report;
  report.vars.push_back({"speed", "int", GlobalClass::Word, false, false, "main", 3,
                         "extern int speed;"});
  report.vars.push_back({"level", "int", GlobalClass::Word, false, false, "main", 4,
                         "extern int level;"});
  report.skipped.push_back({"main", "table", 5, SkipReason::Array});
  report.skipped.push_back({"main", "hidden", 6, SkipReason::Static});
  report.skipped.push_back({"main", "hidden", 7, SkipReason::Unparsed});
  report.skipped.push_back({"main", "HIGH", 8, SkipReason::ReservedName});
  // A skipped entry may have no name. Looking up an empty name must not match it, which is checked
  // further down.
  report.skipped.push_back({"main", std::nullopt, 9, SkipReason::Unparsed});
  context.globals = std::move(report);
  return context;
}

TEST(ParserOperand, WithoutGlobalsNothingIsAVariable) {
  // Globals are left unset here, so even foo, which counts as unusable once globals are present,
  // is simply not a variable.
  NameContext context;
  context.aliases["level"] = DeviceAddress{A::D, 10, W::Word, {}};
  for (const std::string text : {"speed", "foo", "D10", "level", "speed.3", ""})
    EXPECT_EQ(resolve_arduino_variable(context, text), Ref{Ref::NotVariable{}}) << text;
  EXPECT_EQ(skipped_global_reason(context, "table"), std::nullopt);
}

TEST(ParserOperand, ResolveArduinoVariable) {
  const NameContext context = context_with_globals();
  // These pointers refer to elements of the context's own vector. They stay valid because the
  // context is const and lives until the test ends.
  const ArduinoGlobal* speed = &context.globals->vars[0];
  const ArduinoGlobal* level = &context.globals->vars[1];
  // An empty reason means the name looks like a variable but is not among the skipped globals, as
  // with foo.
  const auto unusable = [](std::optional<SkipReason> reason, std::string name) {
    return Ref{Ref::Unusable{reason, std::move(name)}};
  };
  // Global names are case-sensitive and symbol names are not: Speed is unusable, while Level
  // misses the global but still matches the symbol. A bit number too large for 32 bits is clamped
  // to 4294967295 instead of being refused. For a skipped global the suffix is dropped, so table.2
  // reports table.
  const std::vector<std::pair<std::string, Ref>> cases = {
      {"speed", Ref{Ref::Variable{speed, std::nullopt}}},
      {"speed.3", Ref{Ref::Variable{speed, 3u}}},
      {"speed.99999999999", Ref{Ref::Variable{speed, 4294967295u}}},
      {"speed.x", Ref{Ref::NotVariable{}}},
      {"speed.", Ref{Ref::NotVariable{}}},
      {"speed.3.1", Ref{Ref::NotVariable{}}},
      {"Speed", unusable(std::nullopt, "Speed")},
      {"D10", Ref{Ref::NotVariable{}}},
      {"M0", Ref{Ref::NotVariable{}}},
      {"D0.3", Ref{Ref::NotVariable{}}},
      {"M10.3", Ref{Ref::NotVariable{}}},  // not an address, but its name part is
      {"motor", Ref{Ref::NotVariable{}}},
      {"MOTOR", Ref{Ref::NotVariable{}}},
      {"Lost", Ref{Ref::NotVariable{}}},
      // a global wins over a symbol of the same name
      {"level", Ref{Ref::Variable{level, std::nullopt}}},
      {"Level", Ref{Ref::NotVariable{}}},
      {"table", unusable(SkipReason::Array, "table")},
      {"table.2", unusable(SkipReason::Array, "table")},
      {"hidden", unusable(SkipReason::Static, "hidden")},
      {"foo", unusable(std::nullopt, "foo")},
      {"HIGH", unusable(SkipReason::ReservedName, "HIGH")},
      {"LOW", Ref{Ref::NotVariable{}}},
      {"velka_x", Ref{Ref::NotVariable{}}},
      {"", Ref{Ref::NotVariable{}}},
      {".3", Ref{Ref::NotVariable{}}},
      {"1abc", Ref{Ref::NotVariable{}}},
      {"a-b", Ref{Ref::NotVariable{}}},
      {"f(x)", Ref{Ref::NotVariable{}}},
      {"caf\xC3\xA9", Ref{Ref::NotVariable{}}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(resolve_arduino_variable(context, text), expected) << text;
}

TEST(ParserOperand, SkippedGlobalReasonTakesTheFirst) {
  const NameContext context = context_with_globals();
  // The list holds Static first and Unparsed second for this name, so the order of the skipped
  // entries is significant.
  EXPECT_EQ(skipped_global_reason(context, "hidden"), SkipReason::Static);
  EXPECT_EQ(skipped_global_reason(context, "Hidden"), std::nullopt);
  EXPECT_EQ(skipped_global_reason(context, ""), std::nullopt);
}

TEST(ParserOperand, OperandDeviceAddress) {
  const NameContext context = context_with_globals();
  // The spelling decides between two meanings: level is the global and has no address, whereas
  // LEVEL misses the global and falls through to the symbol at D10. Addresses themselves may be in
  // lower case, and dd2.5 keeps its bit 5.
  const std::vector<std::pair<std::string, std::optional<DeviceAddress>>> cases = {
      {"speed", std::nullopt},
      {"speed.1", std::nullopt},
      {"D10", DeviceAddress{A::D, 10, W::Word, {}}},
      {"dd2.5", DeviceAddress{A::D, 2, W::Dword, 5u}},
      {"Motor", DeviceAddress{A::P, 8, W::Bit, {}}},
      {"MOTOR", DeviceAddress{A::P, 8, W::Bit, {}}},
      {"lost", std::nullopt},
      {"foo", std::nullopt},
      {"level", std::nullopt},  // the Arduino global, not the symbol
      {"LEVEL", DeviceAddress{A::D, 10, W::Word, {}}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(operand_device_address(text, context), expected) << text;
}

TEST(ParserOperand, HostileOperands) {
  const NameContext context = context_with_globals();
  const ArduinoGlobal* speed = &context.globals->vars[0];
  // The clamp must hold for any number of digits, not just for values that are slightly too big.
  EXPECT_EQ(resolve_arduino_variable(context, "speed." + std::string(100000, '9')),
            (Ref{Ref::Variable{speed, 4294967295u}}));
  const std::string long_name(100000, 'z');
  EXPECT_EQ(resolve_arduino_variable(context, long_name),
            (Ref{Ref::Unusable{std::nullopt, long_name}}));
  // The length 6 is needed to keep the zero byte and what follows it; without it the string would
  // end after spe.
  for (const std::string& text : {std::string(100000, '\xFF'), std::string("spe\0ed", 6),
                                  std::string(100000, '.')})
    EXPECT_EQ(resolve_arduino_variable(context, text), Ref{Ref::NotVariable{}});
  EXPECT_EQ(operand_device_address(std::string(100000, '\xFF'), context), std::nullopt);
}

// Units are printed in the order returned and duplicates are kept, so the expected strings also
// pin order and count.
std::string show(const std::vector<MemoryUnit>& units) {
  std::string out;
  for (const MemoryUnit& unit : units) {
    if (!out.empty()) out += ' ';
    out += memory_area_letter(unit.area) + std::to_string(unit.index);
  }
  return out;
}

// Both ends are included, so range('M', 16, 18) gives "M16 M17 M18", and from greater than to
// gives an empty string. Keep to below 4294967295, since the counter would otherwise wrap to 0 and
// never pass it.
std::string range(char area, std::uint32_t from, std::uint32_t to) {
  std::string out;
  for (std::uint32_t i = from; i <= to; ++i) {
    if (!out.empty()) out += ' ';
    out += area + std::to_string(i);
  }
  return out;
}

TEST(ParserOperand, MemoryUnits) {
  // A D dword covers two units starting at twice its index, so index 5 gives D10 and D11; bit 17
  // falls in the second one because 17 / 16 is 1. M and P count in bits: word 1 starts at 1 * 16
  // and runs to 31, and bit 4 of it is unit 20. Indexes that would pass 32 bits stop at
  // 4294967295, which is why the largest D dword lists the same unit twice.
  const std::vector<std::pair<DeviceAddress, std::string>> cases = {
      {{A::D, 5, W::Word, {}}, "D5"},
      {{A::D, 5, W::Word, 3u}, "D5"},
      {{A::D, 5, W::Dword, {}}, "D10 D11"},
      {{A::D, 5, W::Dword, 17u}, "D11"},
      {{A::D, 5, W::Dword, 15u}, "D10"},
      {{A::C, 2, W::Dword, {}}, "C4 C5"},
      {{A::T, 3, W::Dword, {}}, "T6 T7"},
      {{A::T, 3, W::Word, {}}, "T3"},
      {{A::M, 3, W::Bit, {}}, "M3"},
      {{A::M, 1, W::Word, {}}, range('M', 16, 31)},
      {{A::M, 2, W::Byte, {}}, range('M', 16, 23)},
      {{A::M, 1, W::Dword, {}}, range('M', 32, 63)},
      {{A::P, 1, W::Word, 4u}, "P20"},
      {{A::P, 0, W::Byte, 7u}, "P7"},
      {{A::R, 4, W::Real, {}}, "R4"},
      {{A::D, 4294967295u, W::Dword, {}}, "D4294967295 D4294967295"},
      {{A::D, 2147483647u, W::Dword, {}}, "D4294967294 D4294967295"},
      {{A::M, 4294967295u, W::Byte, 7u}, "M4294967295"},
  };
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(show(address_memory_units(address)), expected) << fmt_device_address(address);
  // This is the last dword index that fits without clamping: 134217727 * 32 is 4294967264, and its
  // last bit, 31 further on, is 4294967295.
  EXPECT_EQ(address_memory_units({A::M, 134217727u, W::Dword, {}}).back().index, 4294967295u);
}

}  // namespace
}  // namespace velkac
