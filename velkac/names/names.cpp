// Texts of the global classes and skip reasons, and the Arduino names that
// symbols and variables may not take.
#include <velkac/names/names.hpp>

#include <algorithm>
#include <iterator>

namespace velkac {
namespace {

// Memory array letters and cast functions, the Arduino core and generated
// names, and the ladder words.
constexpr std::string_view kReservedNames[] = {
    "C", "D", "M", "P", "R", "T", "DW", "WD", "UD", "UW",
    "setup", "loop", "ladderLoop", "ladderLoopSetup", "pinMode", "digitalRead", "digitalWrite",
    "analogRead", "analogWrite", "delay", "delayMicroseconds", "millis", "micros", "Serial",
    "HIGH", "LOW", "INPUT", "OUTPUT", "INPUT_PULLUP", "map", "min", "max", "abs", "constrain",
    "REAL", "TRUE", "FALSE", "TON", "TOFF", "TPL", "TMON", "TMR", "TAON", "TAOFF", "TAPL",
    "TAMON", "TAMR", "CTU", "CTD", "CTUD", "SET", "RST", "JMP", "JMPN", "MCS", "MCSCLR", "ADD",
    "SUB", "MUL", "DIV", "MOD", "INC", "DEC", "MOV", "GMOV", "FMOV", "WAND", "WOR", "WXOR",
    "WNOT", "SHL", "SHR", "ROL", "ROR", "INV", "NEG", "H2D", "D2H", "SCALE", "FLOOR", "SQRT",
};

}  // namespace

// The switch has no default label, so a compiler with switch warnings can point at an enumerator
// that has no text yet. A value outside the listed ones drops to the last return and reads as
// unsupported.
std::string_view global_class_text(GlobalClass cls) {
  switch (cls) {
    case GlobalClass::Bit: return "bit";
    case GlobalClass::Byte: return "byte";
    case GlobalClass::Word: return "word";
    case GlobalClass::Dword: return "dword";
    case GlobalClass::Float: return "float";
    case GlobalClass::Unsupported: return "unsupported";
  }
  return "unsupported";
}

// These literals also become the reason field of the JSON report, so changing a spelling changes
// that output.
std::string_view skip_reason_text(SkipReason reason) {
  switch (reason) {
    case SkipReason::Static: return "static";
    case SkipReason::MultiDeclarator: return "multiDeclarator";
    case SkipReason::Array: return "array";
    case SkipReason::Aggregate: return "aggregate";
    case SkipReason::ReservedName: return "reservedName";
    case SkipReason::AddressShaped: return "addressShaped";
    case SkipReason::Unparsed: return "unparsed";
  }
  return "unparsed";
}

// Any one of three tests is enough: the name parses as a device address, equals a table entry, or
// carries a runtime prefix. The table and prefix tests compare case exactly, so TON matches the
// table and ton does not.
bool is_reserved_arduino_name(std::string_view name) {
  if (parse_device_address(name)) return true;
  if (std::find(std::begin(kReservedNames), std::end(kReservedNames), name) != std::end(kReservedNames))
    return true;
  return name.starts_with("velka_") || name.starts_with("VELKA_");
}

// Folds only A to Z and leaves other bytes alone, so UTF-8 text keeps its multi-byte characters
// and the result does not depend on the locale.
std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace velkac
