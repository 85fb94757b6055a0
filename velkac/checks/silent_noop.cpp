// Ladders never called, address-shaped Arduino globals, operand collection.
#include <velkac/checks/silent_noop.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include <support/text.hpp>
#include <velkac/checks/c_scan.hpp>
#include <velkac/parser/boxfn.hpp>

namespace velkac {

namespace {

// The dot belongs to a token, so `D10.3` comes out in one piece and a caller can cut it at the dot
// itself. Bytes outside ASCII are separators, just as operators and blanks are.
bool is_token_char(char c) {
  return c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

}  // namespace

// The views point into `text` and are valid only as long as it is. Numbers are returned too, since
// a token may start with a digit or a dot: `.5*3` gives `.5` and `3`. An unterminated quote takes
// the rest of the text with it.
std::vector<std::string_view> split_cell_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      ++i;
      while (i < text.size() && text[i] != c) {
        // An escaped character is passed together with its backslash, so an escaped quote does not
        // end the literal. A backslash at the very end moves `i` to one past `size()`, which is
        // why the tests after this compare with `<` and not `!=`.
        if (text[i] == '\\') ++i;
        ++i;
      }
      if (i < text.size()) ++i;  // the closing quote
      continue;
    }
    if (is_token_char(c)) {
      const std::size_t start = i;
      while (i < text.size() && is_token_char(text[i])) ++i;
      tokens.push_back(text.substr(start, i - start));
      continue;
    }
    ++i;
  }
  return tokens;
}

// First gathers the address-shaped names, then looks for them in the cells. Names are compared
// exactly, case included: a global `M3` is not found in a cell that says `m3`.
SilentNoopFindings check_silent_noops(const std::vector<Ladder>& ladders,
                                      const std::vector<SkippedGlobal>& skipped) {
  SilentNoopFindings out;
  std::set<std::string, std::less<>> names;
  for (const SkippedGlobal& s : skipped) {
    // `name` is optional, and this test is what allows the two dereferences below.
    if (s.reason != SkipReason::AddressShaped || !s.name) continue;
    out.address_shaped.push_back(Warning::ArduinoVarAddressShaped{*s.name, s.tab, s.line});
    names.insert(*s.name);
  }
  if (names.empty()) return out;
  for (std::size_t li = 0; li < ladders.size(); ++li) {
    std::vector<const LadderCell*> cells;
    for (const LadderCell& cell : ladders[li].cells) cells.push_back(&cell);
    // Only pointers are sorted: the ladder keeps its own order while the warnings come out row by
    // row and left to right. Cells at the same position stay in stored order.
    std::stable_sort(cells.begin(), cells.end(), [](const LadderCell* a, const LadderCell* b) {
      return a->row != b->row ? a->row < b->row : a->col < b->col;
    });
    for (const LadderCell* cell : cells) {
      if (!cell->code) continue;
      // Fresh for each cell, so `D10.3 = D10.3 + M3` warns once for D10 and once for M3, while the
      // next cell may warn for D10 again.
      std::set<std::string_view> reported;
      for (const std::string_view token : split_cell_tokens(*cell->code)) {
        // Drops a bit suffix: `D10.3` becomes `D10`. Without a dot `find` gives `npos`, and
        // `substr` then keeps the whole token.
        const std::string_view key = token.substr(0, token.find('.'));
        if (names.contains(key) && reported.insert(key).second) {
          out.address_shadows.push_back(CellWarning{
              Warning::AddressShadowsArduinoVar{std::string(key)}, li, cell->row, cell->col});
        }
      }
    }
  }
  return out;
}

namespace {

// Whether the identifier reads as a call: not after `.`, `->` or `void`,
// and `(` next.
bool is_call(std::string_view text, const CIdentifier& ident) {
  // A member of some object may share the ladder's name without being the ladder, so it does not
  // count as a call.
  if (ident.prev == CPrevToken::MemberAccess) return false;
  if (ident.prev == CPrevToken::Identifier && ident.prev_identifier == "void") return false;
  const std::size_t next = skip_c_blanks(text, ident.end);
  return next < text.size() && text[next] == '(';
}

}  // namespace

bool code_calls_function(std::string_view text, std::string_view name) {
  if (text.empty() || name.empty()) return false;
  bool found = false;
  // `found` is overwritten at each identifier. Returning it ends the scan at the first call,
  // before a later identifier could set it back to false.
  scan_c_identifiers(text, [&](const CIdentifier& ident) {
    found = ident.text == name && is_call(text, ident);
    return found;
  });
  return found;
}

std::vector<LadderWarning> check_ladders_called(const Project& project) {
  std::vector<LadderWarning> out;
  const bool has_ino = std::any_of(project.code.begin(), project.code.end(), [](const Code& tab) {
    return tab.language == CodeLanguage::Ino;
  });
  if (!has_ino) return out;
  // The names of the ladders that must be called, looked for in one
  // reading of the tabs that stops once every name has been found.
  std::vector<bool> active(project.ladders.size(), false);
  // Ladders with the same name share one entry, so a single call clears them all. `active` is kept
  // apart by index because a ladder of wires alone may carry the name of one that needs a call.
  // The views point into `project.ladders`.
  std::unordered_set<std::string_view> uncalled;
  for (std::size_t li = 0; li < project.ladders.size(); ++li) {
    const Ladder& ladder = project.ladders[li];
    active[li] = std::any_of(ladder.cells.begin(), ladder.cells.end(),
                             [](const LadderCell& c) { return is_element_kind(c.type); });
    if (active[li]) uncalled.insert(ladder.name);
  }
  for (const Code& tab : project.code) {
    if (uncalled.empty()) break;
    const std::string_view text = tab.content;
    scan_c_identifiers(text, [&](const CIdentifier& ident) {
      const auto it = uncalled.find(ident.text);
      if (it == uncalled.end() || !is_call(text, ident)) return false;
      uncalled.erase(it);
      return uncalled.empty();
    });
  }
  // Going by index rather than through the set gives the warnings in ladder order, and one for
  // each ladder of a repeated name.
  for (std::size_t li = 0; li < project.ladders.size(); ++li) {
    const Ladder& ladder = project.ladders[li];
    if (active[li] && uncalled.contains(ladder.name)) {
      out.push_back(LadderWarning{Warning::LadderNotCalled{ladder.name}, li});
    }
  }
  return out;
}

// Tokens that do not resolve to an address are left out, while repeats are kept: `D0 = level + D0`
// gives three uses if `level` is an alias.
std::vector<AddressUse> collect_expr_addresses(std::string_view text, const NameContext& context) {
  std::vector<AddressUse> out;
  for (const std::string_view token : split_cell_tokens(text)) {
    if (const auto address = operand_device_address(token, context)) {
      out.push_back(AddressUse{std::string(token), address_memory_units(*address)});
    }
  }
  return out;
}

std::expected<BlockMove, BoxFnError> parse_block_move_box(std::string_view text) {
  const std::vector<std::string_view> words = code_words(text);
  if (words.empty()) {
    return std::unexpected(
        BoxFnError{BoxFnError::Kind::Invalid, "?", "empty block-move box function code", 0, 0});
  }
  // The name is checked before the number of words, so `MOV D0 D1` is refused as unknown and not
  // for its two operands. Lower case is refused as well.
  const std::string_view name = words.front();
  if (name != "GMOV" && name != "FMOV") {
    return std::unexpected(BoxFnError{
        BoxFnError::Kind::Invalid, std::string(name),
        fmt::format("`{}` is not a known block-move box function (GMOV/FMOV)", name), 0, 0});
  }
  // The name is one of the four words: `GMOV D0 D10` has three, hence `got` 2. The operands are
  // taken as text, with no check that they are addresses or numbers.
  if (words.size() != 4) {
    const std::size_t got = words.size() - 1;
    return std::unexpected(BoxFnError{
        BoxFnError::Kind::ArgCount, std::string(name),
        fmt::format("box function `{}` expects 3 args (S D N), got {}", name, got), 3, got});
  }
  return BlockMove{std::string(words[1]), std::string(words[2]), std::string(words[3]),
                   name == "FMOV"};
}

std::optional<AddressUse> collect_cell_addresses(std::string_view text, const NameContext& context,
                                                 std::optional<std::uint32_t> word_count) {
  const auto address = operand_device_address(text, context);
  if (!address) return std::nullopt;
  AddressUse use{std::string(text), {}};
  // Only a whole word in D, C or T stretches over `word_count` units. A bit, another width or
  // another area keeps the units of its own address, whatever the count.
  const bool plain_word = !address->bit && address->width == AddressWidth::Word &&
                          (address->area == MemoryArea::D || address->area == MemoryArea::C ||
                           address->area == MemoryArea::T);
  if (plain_word && word_count && *word_count > 0) {
    // Bounds the size of the list: a count of 100000 gives 65535 units.
    const std::uint32_t n = std::min<std::uint32_t>(*word_count, 65535);
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    for (std::uint32_t k = 0; k < n; ++k) {
      // Compares before adding, as the sum could wrap round to low indices. Past the top the index
      // sticks: D4294967295 with a count of 2 gives 4294967295 twice.
      const std::uint32_t index = address->index > kMax - k ? kMax : address->index + k;
      use.units.push_back(MemoryUnit{index, address->area});
    }
  } else {
    use.units = address_memory_units(*address);
  }
  return use;
}

}  // namespace velkac
