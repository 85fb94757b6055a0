// Symbol aliases and symbol-name conflicts.
#include <velkac/names/symbol_aliases.hpp>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include <support/message_variant.hpp>

namespace velkac {
namespace {

// The entries must stay sorted by string_view order, which compares bytes and puts upper case
// before lower case. The lookup is a binary search, and an entry out of order could be missed
// without any error.
constexpr std::string_view kCoreNames[] = {
#include "core_names.inc"
};

// Tests ASCII ranges by hand instead of calling isalnum, so the bytes of Korean or Japanese
// letters are refused whatever the locale.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An empty name is refused before front() is called, which would be undefined on an empty view.
// For example, 2nd fails on its first character and _2nd passes.
bool is_c_identifier(std::string_view s) {
  return !s.empty() && !(s.front() >= '0' && s.front() <= '9') && std::all_of(s.begin(), s.end(), is_word_char);
}

// The array size has to match the list. Too many words fail to compile, while too few leave empty
// views at the end, which compare equal to an empty name.
constexpr std::array<std::string_view, 52> kKeywords = {
    "auto",     "break",    "case",     "char",    "const",     "continue", "default",  "do",
    "double",   "else",     "enum",     "extern",  "float",     "for",      "goto",     "if",
    "inline",   "int",      "long",     "register", "restrict", "return",   "short",    "signed",
    "sizeof",   "static",   "struct",   "switch",  "typedef",   "union",    "unsigned", "void",
    "volatile", "while",    "bool",     "true",    "false",     "class",    "new",      "delete",
    "this",     "namespace", "template", "typename", "public",  "private",  "protected", "virtual",
    "operator", "friend",   "using",    "nullptr"};

constexpr std::array<std::string_view, 24> kBuiltins = {
    "loop",   "setup", "ladderLoop", "ladderLoopSetup", "pinMode", "digitalRead", "digitalWrite",
    "analogRead", "analogWrite", "delay", "delayMicroseconds", "millis", "micros", "Serial",
    "HIGH",   "LOW",   "INPUT",      "OUTPUT",          "INPUT_PULLUP", "constrain", "map",
    "min",    "max",   "abs"};

// Locals, tables and helpers of the generated ladder code and runtime.
constexpr std::array<std::string_view, 9> kGeneratedNames = {
    "_aw", "_bmn", "_c_done", "_e_prev", "_t_done", "_t_last_ms", "_wv", "freq_pulse", "scan_pulse"};

// The length is deduced, so one linear search serves tables of different sizes. These lists need
// no sorting, unlike kCoreNames.
template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Indexed by the numeric value of AliasRefusal, so the rows must follow the order of the
// enumerators. A new enumerator needs a row at the same position, or alias_refusal_text reads the
// wrong text or runs past the end.
constexpr support::Texts kRefusals[] = {
    {"C 식별자 아님(한글/특수문자)", "not a C identifier (Korean letters or special characters)",
     "C 識別子ではありません(ハングル・特殊文字)"},
    {"C/C++ 예약어", "C/C++ reserved word", "C/C++ 予約語"},
    {"메모리 배열명과 충돌", "clashes with a memory array name", "メモリ配列名と衝突"},
    {"생성·내장 식별자와 충돌", "clashes with a generated or built-in identifier",
     "生成・組み込み識別子と衝突"},
    {"아두이노 코드의 같은 이름과 충돌", "clashes with the same name in the Arduino code",
     "Arduino コードの同じ名前と衝突"},
    {"주소 표기 불가", "the address cannot be written", "アドレス表記不可"},
};

// Builds C source that packs count one-bit array elements into a number, lowest bit first. With
// uint8_t, P, 8 and 8 it starts as ((uint8_t)P[8] | ((uint8_t)P[9] << 1) and ends with P[15]
// shifted by 7. The cast comes before the shift because int has 16 bits on AVR boards and the
// 32-bit form shifts by up to 31.
std::string bit_gather(const char* ctype, char letter, std::uint64_t first, unsigned count) {
  std::string out = "(";
  for (unsigned i = 0; i < count; ++i) {
    if (i > 0) out += " | ";
    const std::string term = fmt::format("({}){}[{}]", ctype, letter, first + i);
    out += i == 0 ? term : fmt::format("({} << {})", term, i);
  }
  out += ")";
  return out;
}

}  // namespace

std::string_view alias_refusal_text(AliasRefusal refusal, support::Language language) {
  return kRefusals[static_cast<std::size_t>(refusal)].in(language);
}

// The format string depends on the language and is known only at run time, hence fmt::runtime. The
// compiler therefore does not check the placeholders, and each translation must take the name
// first and the reason second.
std::string alias_refusal_message(const AliasConflict& conflict, support::Language language) {
  const std::string_view reason = alias_refusal_text(conflict.refusal, language);
  constexpr support::Texts kRefused{"심볼 `{}` 은(는) C 별칭으로 쓸 수 없습니다: {}",
                                    "symbol `{}` cannot be used as a C alias: {}",
                                    "シンボル `{}` は C エイリアスとして使えません: {}"};
  return fmt::format(fmt::runtime(kRefused.in(language)), conflict.name, reason);
}

std::string_view conflict_severity_text(ConflictSeverity severity) {
  return severity == ConflictSeverity::Error ? "error" : "warning";
}

// Returns the C expression that reads the address, or nullopt when there is no form for it. The
// caller turns nullopt into an Address refusal.
std::optional<std::string> symbol_alias_expression(const DeviceAddress& a) {
  if (a.bit) return std::nullopt;
  const char letter = memory_area_letter(a.area);
  // P and M are stored with one array element per bit, so wider widths must be gathered from
  // several elements. The areas handled further down are indexed by whole elements.
  const bool bit_area = a.area == MemoryArea::P || a.area == MemoryArea::M;
  const std::uint64_t n = a.index;
  if (bit_area) {
    switch (a.width) {
      case AddressWidth::Bit: return fmt::format("{}[{}]", letter, n);
      // The index counts units of the given width, so it is scaled to the first bit: byte 2 covers
      // elements 16 to 23, and word 2 covers 32 to 47. The index was widened to 64 bits above, so
      // the product is formed in 64 bits.
      case AddressWidth::Byte: return bit_gather("uint8_t", letter, 8 * n, 8);
      case AddressWidth::Word: return bit_gather("uint16_t", letter, 16 * n, 16);
      case AddressWidth::Dword: return bit_gather("uint32_t", letter, 32 * n, 32);
      case AddressWidth::Real: return std::nullopt;
    }
    return std::nullopt;
  }
  // R is readable only with the Real width, and Real is refused for the other areas.
  if (a.area == MemoryArea::R) {
    if (a.width != AddressWidth::Real) return std::nullopt;
    return fmt::format("R[{}]", n);
  }
  if (a.width == AddressWidth::Word) return fmt::format("{}[{}]", letter, n);
  // A double word n takes words 2n and 2n+1, low word first, so n = 3 reads elements 6 and 7. The
  // inner uint16_t cast stops sign extension: a signed low word of -1 would otherwise fill the
  // upper 16 bits with ones before the OR.
  if (a.width == AddressWidth::Dword)
    return fmt::format("((uint32_t)(uint16_t){0}[{1}] | ((uint32_t)(uint16_t){0}[{2}] << 16))", letter, 2 * n,
                       2 * n + 1);
  return std::nullopt;
}

bool is_core_or_generated_name(std::string_view name, std::span<const Ladder> ladders) {
  if (one_of(name, kBuiltins) || one_of(name, kGeneratedNames)) return true;
  // C++ reserves names that begin with two underscores, or with one underscore and a capital
  // letter, for the implementation, so a toolchain header may already define them.
  if (name.starts_with("__") || (name.size() >= 2 && name[0] == '_' && name[1] >= 'A' && name[1] <= 'Z'))
    return true;
  if (name.starts_with("velka_") || name.starts_with("VELKA_") || name.starts_with("ladder_")) return true;
  if (std::binary_search(std::begin(kCoreNames), std::end(kCoreNames), name)) return true;
  return std::any_of(ladders.begin(), ladders.end(), [&](const Ladder& l) {
    if (name == l.name) return true;
    // The 5 is the length of Setup. With the length fixed, the prefix and suffix tests together
    // mean exact equality: a ladder called pump blocks pump and pumpSetup but not pump2Setup.
    return name.size() == l.name.size() + 5 && name.starts_with(l.name) && name.ends_with("Setup");
  });
}

// Reports an Error when a symbol is spelled exactly like a name in the code, and a Warning when it
// differs from a supported variable only in letter case. One symbol can produce several entries.
std::vector<SymbolConflict> find_symbol_conflicts(std::span<const Symbol> symbols,
                                                  const ArduinoGlobalsReport& globals) {
  // Variables, named skipped globals and functions all count for the exact match, because a name
  // the scan could not use still exists in the sketch.
  std::set<std::string, std::less<>> code_names;
  for (const ArduinoGlobal& v : globals.vars) code_names.insert(v.name);
  for (const SkippedGlobal& s : globals.skipped)
    if (s.name) code_names.insert(*s.name);
  for (const std::string& f : globals.function_names) code_names.insert(f);
  // Supported variables by folded name.
  std::multimap<std::string, const ArduinoGlobal*, std::less<>> folded;
  // A multimap is needed because Speed and SPEED fold to the same key and both must be reported.
  // The stored pointers refer into globals.vars, which stays unchanged while they are used.
  for (const ArduinoGlobal& v : globals.vars)
    if (v.cls != GlobalClass::Unsupported) folded.emplace(ascii_lowercase(v.name), &v);

  std::vector<SymbolConflict> out;
  for (const Symbol& s : symbols) {
    if (code_names.contains(s.name)) out.push_back(SymbolConflict{s.name, s.name, ConflictSeverity::Error});
    const auto [b, e] = folded.equal_range(ascii_lowercase(s.name));
    // The exact spelling is left out here because it was already reported as an Error. For symbol
    // speed and variables speed and Speed, the result is one Error and one Warning.
    for (auto it = b; it != e; ++it)
      if (it->second->name != s.name)
        out.push_back(SymbolConflict{s.name, it->second->name, ConflictSeverity::Warning});
  }
  // Ties references to the fields, which is fine because the tuple is used up within the
  // comparison. Sorting on all three fields makes the output independent of input order and brings
  // repeated entries together, as std::unique removes only neighbours.
  const auto key = [](const SymbolConflict& c) { return std::tie(c.symbol, c.c_name, c.severity); };
  std::sort(out.begin(), out.end(), [&](const SymbolConflict& a, const SymbolConflict& b) { return key(a) < key(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<SymbolConflict> check_symbol_conflicts(const std::optional<std::vector<Symbol>>& symbols,
                                                   const ArduinoGlobalsReport& globals) {
  if (!symbols) return {};
  return find_symbol_conflicts(*symbols, globals);
}

// Puts each symbol into exactly one list, aliases or conflicts, in name order. The tests run as a
// chain and the first that fails gives the refusal, so their order decides which reason the user
// sees.
SymbolAliasTable check_symbol_aliases(std::span<const Symbol> symbols, std::span<const Ladder> ladders,
                                      const ArduinoGlobalsReport& globals) {
  std::set<std::string, std::less<>> in_code;
  // Only exact clashes block an alias. A name that differs in case alone is a distinct C
  // identifier, so its Warning is ignored here.
  for (const SymbolConflict& c : find_symbol_conflicts(symbols, globals))
    if (c.severity == ConflictSeverity::Error) in_code.insert(c.symbol);

  std::vector<const Symbol*> sorted;
  sorted.reserve(symbols.size());
  for (const Symbol& s : symbols) sorted.push_back(&s);
  // Sorts pointers to avoid copying symbols. The stable sort keeps symbols of equal name in input
  // order, and each of them still gets its own entry.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Symbol* a, const Symbol* b) { return a->name < b->name; });

  SymbolAliasTable table;
  for (const Symbol* s : sorted) {
    const std::string_view name = s->name;
    std::optional<AliasRefusal> refusal;
    std::optional<DeviceAddress> address;
    std::optional<std::string> expression;
    if (!is_c_identifier(name)) {
      refusal = AliasRefusal::NotIdentifier;
    } else if (one_of(name, kKeywords)) {
      refusal = AliasRefusal::Keyword;
    } else if (name.size() == 1 && std::string_view("CDMPRT").find(name[0]) != std::string_view::npos) {
      refusal = AliasRefusal::MemoryArray;
    } else if (is_core_or_generated_name(name, ladders)) {
      refusal = AliasRefusal::GeneratedOrBuiltin;
    } else if (in_code.contains(name)) {
      refusal = AliasRefusal::ArduinoCode;
    } else {
      auto parsed = parse_device_address(s->address);
      if (parsed) expression = symbol_alias_expression(*parsed);
      // An address that does not parse and one without a C form both leave the expression empty
      // and share this refusal. The address is set only along with an expression, so both are
      // present when the alias is stored below.
      if (!expression) refusal = AliasRefusal::Address;
      else address = *parsed;
    }
    if (refusal) {
      // The stored reason is the text for language 0. A message in another language is built from
      // the refusal code by alias_refusal_message.
      table.conflicts.push_back(
          AliasConflict{s->name, std::string(alias_refusal_text(*refusal, 0)), *refusal});
    } else {
      table.aliases.push_back(SymbolAlias{s->name, std::move(*expression), *address});
    }
  }
  return table;
}

// A vector converts equally well to a span and to an optional vector, so a call with a plain
// vector would be ambiguous without this overload. The explicit span in the body keeps it from
// calling itself.
SymbolAliasTable check_symbol_aliases(const std::vector<Symbol>& symbols, std::span<const Ladder> ladders,
                                      const ArduinoGlobalsReport& globals) {
  return check_symbol_aliases(std::span<const Symbol>(symbols), ladders, globals);
}

SymbolAliasTable check_symbol_aliases(const std::optional<std::vector<Symbol>>& symbols,
                                      std::span<const Ladder> ladders, const ArduinoGlobalsReport& globals) {
  // An absent symbol list gives an empty table, the same result as a list with no symbols.
  if (!symbols) return {};
  return check_symbol_aliases(std::span<const Symbol>(*symbols), ladders, globals);
}

// Keys are folded to lower case, so a lookup must fold its name with ascii_lowercase too.
SymbolAliasMap symbol_alias_map(const SymbolAliasTable& table) {
  SymbolAliasMap map;
  for (const SymbolAlias& a : table.aliases) map.emplace(ascii_lowercase(a.name), a.address);
  return map;
}

nlohmann::ordered_json symbol_conflict_json(const SymbolConflict& c) {
  nlohmann::ordered_json j;
  j["symbol"] = c.symbol;
  j["cName"] = c.c_name;
  j["severity"] = conflict_severity_text(c.severity);
  return j;
}

// The conflicts come from the caller and are not recomputed, so they should belong to the same
// report. The ordered JSON type keeps keys in the order they are assigned, which makes that order
// part of the output.
nlohmann::ordered_json arduino_globals_report_json(const ArduinoGlobalsReport& report,
                                                   std::span<const SymbolConflict> conflicts) {
  nlohmann::ordered_json vars = nlohmann::ordered_json::array();
  for (const ArduinoGlobal& g : report.vars) {
    nlohmann::ordered_json j;
    j["name"] = g.name;
    j["ctype"] = g.ctype;
    j["class"] = global_class_text(g.cls);
    j["isConst"] = g.is_const;
    j["isVolatile"] = g.is_volatile;
    j["tab"] = g.tab;
    j["line"] = g.line;
    j["externDecl"] = g.extern_decl;
    vars.push_back(std::move(j));
  }
  nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
  for (const SkippedGlobal& s : report.skipped) {
    nlohmann::ordered_json j;
    // A skipped declaration without a readable name is written as null, not left out. Both
    // branches are wrapped in the JSON type because the conditional operator needs a common type.
    j["name"] = s.name ? nlohmann::ordered_json(*s.name) : nlohmann::ordered_json(nullptr);
    j["tab"] = s.tab;
    j["line"] = s.line;
    j["reason"] = skip_reason_text(s.reason);
    skipped.push_back(std::move(j));
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SymbolConflict& c : conflicts) list.push_back(symbol_conflict_json(c));
  nlohmann::ordered_json out;
  out["vars"] = std::move(vars);
  out["skipped"] = std::move(skipped);
  out["functionNames"] = report.function_names;
  out["symbolConflicts"] = std::move(list);
  return out;
}

}  // namespace velkac
