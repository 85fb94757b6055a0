// The pin-template table: how generated code sets up, reads and writes a
// used pin, by processor, PLC area, pin kind and direction. The table is
// velkac/config/prefix_mapping.toml, embedded at build time and parsed
// once per process on first use.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <velkac/project/ld_address.hpp>
#include <velkac/project/pin.hpp>

namespace velkac {

// One combination's templates; an empty text means nothing to emit.
struct MappingEntry {
  std::string setup;
  std::string read;
  std::string write;
  friend bool operator==(const MappingEntry&, const MappingEntry&) = default;
};

// chip -> area letter -> kind -> direction -> entry; exact comparison.
using PrefixMapping = std::map<
    std::string,
    std::map<std::string,
             std::map<std::string, std::map<std::string, MappingEntry, std::less<>>, std::less<>>,
             std::less<>>,
    std::less<>>;

// Reads a table text of the prefix_mapping.toml layout; the TOML reader's
// rendered error when it does not parse. Values that are not tables at the
// four levels, and keys other than setup/read/write, are ignored.
std::expected<PrefixMapping, std::string> parse_prefix_mapping(std::string_view text);

// The embedded table, parsed on the first call (thread-safe) and shared
// read-only afterwards. An embedded text that does not parse is a defect of
// the build and stops the program.
const PrefixMapping& load_prefix_mapping();

// The entry of the embedded table, or nullptr when any level is missing.
const MappingEntry* lookup_pin_template(std::string_view chip, LdArea area, PinKind kind,
                                        PinDirection direction);
// The same over a given table.
const MappingEntry* lookup_pin_template(const PrefixMapping& table, std::string_view chip,
                                        LdArea area, PinKind kind, PinDirection direction);

// A placeholder substitution: name and value.
using TemplateVariable = std::pair<std::string_view, std::string_view>;

// Replaces every "{name}" whose name is a given variable; everything else,
// unknown or unclosed braces included, is copied as written. Replaced values
// are not scanned again.
std::string render_pin_template(std::string_view text, std::span<const TemplateVariable> variables);

// Orders used pins by LD identifier: area P, M, D, C, T, R, then index
// (stable; pins without LD identifier last).
void sort_pins_by_ld(std::vector<const Pin*>& pins);

}  // namespace velkac
