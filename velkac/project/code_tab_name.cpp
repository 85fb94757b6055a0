// The code-tab name rule, read from the embedded table.
#include "velkac/project/code_tab_name.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <support/text.hpp>

namespace velkac {
namespace detail {
// Supplies the JSON text that read_rule turns into a Rule. code_tab_name_fault tests a name
// against that Rule, and code_tab_name_fault_word turns a fault into a short word. The text must
// hold the five keys that read_rule asks for.
std::string_view code_tab_names_table();  // generated from velkac/config/code_tab_names.json
}  // namespace detail

namespace {

// The lists hold strings, not single chars, so an entry may be a character of several UTF-8 bytes.
// The control ranges are pairs of code points, low then high.
struct Rule {
  std::vector<std::string> path_characters;
  std::vector<std::string> path_substrings;
  std::vector<std::string> path_prefixes;
  std::vector<std::pair<char32_t, char32_t>> control_ranges;
  std::vector<std::string> file_characters;
};

// Fetches each key with at(), so a missing key or a value of the wrong type throws instead of
// leaving a list empty and its check silently off.
Rule read_rule() {
  const auto table = nlohmann::json::parse(detail::code_tab_names_table());
  Rule rule;
  rule.path_characters = table.at("path_characters").get<std::vector<std::string>>();
  rule.path_substrings = table.at("path_substrings").get<std::vector<std::string>>();
  rule.path_prefixes = table.at("path_prefixes").get<std::vector<std::string>>();
  for (const auto& range : table.at("control_ranges")) {
    rule.control_ranges.emplace_back(range.at(0).get<char32_t>(), range.at(1).get<char32_t>());
  }
  rule.file_characters = table.at("file_characters").get<std::vector<std::string>>();
  return rule;
}

// The table is part of the program: read once, never changed.
const Rule& rule() {
  // Initialised on the first call, even when several threads arrive together. If read_rule throws,
  // r stays unset and the next call tries again.
  static const Rule r = read_rule();
  return r;
}

// An empty part is found in any name, so an empty entry in the path lists would reject every name.
bool contains(std::string_view name, const std::string& part) { return name.find(part) != std::string_view::npos; }

}  // namespace

// The checks run in a fixed order and the first hit decides: empty, path, control character, file
// character. A name that breaks both the path and the file rule is therefore reported as
// PathTraversal. Only FileCharacter carries the offending text; nullopt means no check hit.
std::optional<CodeTabNameVerdict> code_tab_name_fault(std::string_view name) {
  using F = CodeTabNameFault;
  if (name.empty()) return CodeTabNameVerdict{F::Empty, {}};
  const Rule& r = rule();
  for (const auto& c : r.path_characters) {
    if (contains(name, c)) return CodeTabNameVerdict{F::PathTraversal, {}};
  }
  for (const auto& s : r.path_substrings) {
    if (contains(name, s)) return CodeTabNameVerdict{F::PathTraversal, {}};
  }
  for (const auto& p : r.path_prefixes) {
    if (name.starts_with(p)) return CodeTabNameVerdict{F::PathTraversal, {}};
  }
  // pos counts bytes while the ranges hold code points, so the name is decoded one code point at a
  // time.
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t length = 0;
    const char32_t cp = support::decode_utf8(name, pos, length);
    for (const auto& [low, high] : r.control_ranges) {
      // Both ends of a range belong to it.
      if (cp >= low && cp <= high) return CodeTabNameVerdict{F::ControlCharacter, {}};
    }
    // A decoded length of 0 still moves on by one byte; otherwise the loop would never end.
    pos += length == 0 ? 1 : length;
  }
  // The first character of the name that the file characters hold.
  std::size_t first = std::string_view::npos;
  std::string which;
  // The position in the name decides, not the order of the table: with entries "a" and "b", the
  // name "xbya" gives "b", found at 1 before "a" at 3. npos is larger than any position, so an
  // absent entry can't win.
  for (const auto& c : r.file_characters) {
    const std::size_t at = name.find(c);
    if (at < first) {
      first = at;
      which = c;
    }
  }
  if (first != std::string_view::npos) return CodeTabNameVerdict{F::FileCharacter, which};
  return std::nullopt;
}

std::string_view code_tab_name_fault_word(CodeTabNameFault fault) {
  switch (fault) {
    case CodeTabNameFault::Empty: return "empty";
    case CodeTabNameFault::PathTraversal: return "path";
    case CodeTabNameFault::ControlCharacter: return "control";
    case CodeTabNameFault::FileCharacter: return "file";
  }
  // Reached only by a value outside the four enumerators. With no default in the switch, compilers
  // can warn when a new enumerator has no case.
  return "empty";
}

}  // namespace velkac
