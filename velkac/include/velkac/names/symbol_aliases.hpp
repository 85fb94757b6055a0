// Symbol aliases: which project symbols become C aliases of the memory they
// name (the symbols header defines each as a macro), why the others cannot,
// and the clashes of symbol names with the names of the Arduino code tabs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <support/message_variant.hpp>
#include <velkac/hal/device_address.hpp>
#include <velkac/names/names.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// Why a symbol cannot become a C alias, in the order the rules are tried.
enum class AliasRefusal : std::uint8_t {
  NotIdentifier,
  Keyword,
  MemoryArray,
  GeneratedOrBuiltin,  // a name of the Arduino core, of avr-libc or of the generated code
  ArduinoCode,
  Address,
};

// The reason in the language; a message index reads Korean (0), English
// (1) or Japanese (any other value). The Korean texts are the ones the
// symbols header writes.
std::string_view alias_refusal_text(AliasRefusal refusal, support::Language language);
inline std::string_view alias_refusal_text(AliasRefusal refusal, int language) {
  return alias_refusal_text(refusal, support::message_language(language));
}

struct SymbolAlias {
  std::string name;
  std::string expression;  // the C text of the memory the symbol names
  DeviceAddress address;   // never a bit address
  friend bool operator==(const SymbolAlias&, const SymbolAlias&) = default;
};

struct AliasConflict {
  std::string name;
  std::string message;  // the Korean reason
  AliasRefusal refusal = AliasRefusal::NotIdentifier;
  friend bool operator==(const AliasConflict&, const AliasConflict&) = default;
};

// Both lists in the order of the symbols sorted by name (stable).
struct SymbolAliasTable {
  std::vector<SymbolAlias> aliases;
  std::vector<AliasConflict> conflicts;
  friend bool operator==(const SymbolAliasTable&, const SymbolAliasTable&) = default;
};

// The sentence for a refused symbol: "symbol `{name}` cannot be used as a C
// alias: {reason}" in the language.
std::string alias_refusal_message(const AliasConflict& conflict, support::Language language);
inline std::string alias_refusal_message(const AliasConflict& conflict, int language) {
  return alias_refusal_message(conflict, support::message_language(language));
}

enum class ConflictSeverity : std::uint8_t { Error, Warning };

// "error", "warning".
std::string_view conflict_severity_text(ConflictSeverity severity);

struct SymbolConflict {
  std::string symbol;
  std::string c_name;
  ConflictSeverity severity = ConflictSeverity::Error;
  friend bool operator==(const SymbolConflict&, const SymbolConflict&) = default;
};

// The C text of the memory an address names, as the ladder code reads it:
// P[8], D[10], R[5]; a double word DD5 is the pair D[10] (low) and D[11]
// (high), a multi-bit view WM1 the bits M[16] to M[31]. Bit addresses have
// no alias text.
std::optional<std::string> symbol_alias_expression(const DeviceAddress& address);

// True for names that the Arduino core, avr-libc or the board library
// define for the shipped processors (registers, their bits, functions,
// types, classes and their members), for the identifiers the language
// reserves to the implementation ("__x", "_X"), and for the names of the
// generated code: its locals and tables, the velka_/VELKA_ and ladder_
// prefixes, and every ladder's scan and set-up function.
bool is_core_or_generated_name(std::string_view name, std::span<const Ladder> ladders);

SymbolAliasTable check_symbol_aliases(std::span<const Symbol> symbols, std::span<const Ladder> ladders,
                                      const ArduinoGlobalsReport& globals);
SymbolAliasTable check_symbol_aliases(const std::vector<Symbol>& symbols, std::span<const Ladder> ladders,
                                      const ArduinoGlobalsReport& globals);
// An absent symbol table gives empty lists.
SymbolAliasTable check_symbol_aliases(const std::optional<std::vector<Symbol>>& symbols,
                                      std::span<const Ladder> ladders, const ArduinoGlobalsReport& globals);

// Symbol names against the names of the code tabs: an exact match is an
// error, a match of a supported variable only when ASCII letter case is
// ignored a warning. Each conflict once, sorted by symbol, C name, then
// severity (errors first).
std::vector<SymbolConflict> find_symbol_conflicts(std::span<const Symbol> symbols,
                                                  const ArduinoGlobalsReport& globals);
std::vector<SymbolConflict> check_symbol_conflicts(const std::optional<std::vector<Symbol>>& symbols,
                                                   const ArduinoGlobalsReport& globals);

// Accepted aliases keyed by ASCII-lowercased name (the first of two names
// that fold to the same key wins).
SymbolAliasMap symbol_alias_map(const SymbolAliasTable& table);

// JSON values; dump them with a replacing error handler, since names and
// tab names may hold invalid UTF-8.
// The JSON of a conflict: {"symbol", "cName", "severity"}.
nlohmann::ordered_json symbol_conflict_json(const SymbolConflict& conflict);

// The answer of `list_arduino_globals`: {"vars", "skipped", "functionNames",
// "symbolConflicts"}.
nlohmann::ordered_json arduino_globals_report_json(const ArduinoGlobalsReport& report,
                                                   std::span<const SymbolConflict> conflicts);

}  // namespace velkac
