// Names shared by the cell-code language and the ladder code generator:
// the Arduino globals found in the code tabs, the symbol aliases, and the
// names that symbols and variables may not take.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/hal/device_address.hpp>

namespace velkac {

// The memory class that the ladder treats a global variable as.
enum class GlobalClass : std::uint8_t { Bit, Byte, Word, Dword, Float, Unsupported };

// "bit", "byte", "word", "dword", "float", "unsupported".
std::string_view global_class_text(GlobalClass cls);

// Why a declaration in a code tab cannot be used from the ladder.
enum class SkipReason : std::uint8_t {
  Static,
  MultiDeclarator,
  Array,
  Aggregate,
  ReservedName,
  AddressShaped,
  Unparsed,
};

// "static", "multiDeclarator", "array", "aggregate", "reservedName",
// "addressShaped", "unparsed".
std::string_view skip_reason_text(SkipReason reason);

// A usable global variable of a code tab.
struct ArduinoGlobal {
  std::string name;
  std::string ctype;  // the type words as written, joined by one blank
  GlobalClass cls = GlobalClass::Unsupported;
  bool is_const = false;
  bool is_volatile = false;
  std::string tab;
  std::uint32_t line = 0;   // 1-based
  std::string extern_decl;  // "extern {ctype} {name};"
  friend bool operator==(const ArduinoGlobal&, const ArduinoGlobal&) = default;
};

// A declaration that the ladder cannot use.
struct SkippedGlobal {
  std::string tab;
  std::optional<std::string> name;
  std::uint32_t line = 0;
  SkipReason reason = SkipReason::Unparsed;
  friend bool operator==(const SkippedGlobal&, const SkippedGlobal&) = default;
};

// What the globals scan of the code tabs found, each list in the order of
// the declarations.
struct ArduinoGlobalsReport {
  std::vector<ArduinoGlobal> vars;
  std::vector<SkippedGlobal> skipped;
  std::vector<std::string> function_names;  // each once, in order first found
  friend bool operator==(const ArduinoGlobalsReport&, const ArduinoGlobalsReport&) = default;
};

// Accepted symbol aliases: ASCII-lowercased symbol name -> the symbol's
// address, or none when its address text does not parse. Keys in byte
// order.
using SymbolAliasMap = std::map<std::string, std::optional<DeviceAddress>, std::less<>>;

// The name context of one compile.
struct NameContext {
  SymbolAliasMap aliases;
  // Absent when the context was built without scanning the code tabs.
  std::optional<ArduinoGlobalsReport> globals;
};

// True for the names that symbols and Arduino variables may not take: PLC
// addresses, the memory array letters, the cast functions, the Arduino core
// names the generated code relies on, the ladder mnemonics and the velka_
// prefix. Case-sensitive.
bool is_reserved_arduino_name(std::string_view name);

// ASCII letters folded to lower case; every other byte kept.
std::string ascii_lowercase(std::string_view text);

}  // namespace velkac
