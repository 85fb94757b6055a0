// Word-constant checks.
#include <velkac/checks/word_constants.hpp>

#include <velkac/checks/unsigned_words.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <support/text.hpp>
#include <velkac/names/symbol_aliases.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/parser/operand.hpp>
#include <velkac/project/module_pins.hpp>
#include <velkac/rung/il.hpp>

namespace velkac {

namespace {

// Looks for integer constants that do not fit a 16-bit word operand in ladder cells and turns them
// into warnings. check_word_literals builds one context of aliases, Arduino globals and unsigned
// output words, then passes the cells in order to word_constant_findings. That picks a path by
// cell kind and first code word: comparisons are scanned as expression trees, bitwise and fill
// boxes are checked on their operand texts, and other boxes are lowered to a statement first. The
// paths append to one shared vector, which is cleared of repeats per cell. Which range applies
// depends on how the constant meets the word.
constexpr __int128 kSignedLow = -32768;
constexpr __int128 kSignedHigh = 32767;
// Values from 32768 to 65535 are the middle ground: they fit the 16 bits but not a signed reading,
// so they pass only for unsigned targets or where bits alone matter.
constexpr __int128 kUnsignedHigh = 65535;

// Both ends are inclusive, so 32767 lies in the signed range and 32768 does not.
bool in_range(__int128 v, __int128 low, __int128 high) { return v >= low && v <= high; }

// The symbols that can serve as C aliases of their addresses, indexed by
// lower-cased name: the names library's accepted aliases, the same ones the
// symbols header defines.
SymbolAliasMap accepted_aliases(const Project& project, const ArduinoGlobalsReport& globals) {
  return symbol_alias_map(check_symbol_aliases(project.symbols, project.ladders, globals));
}

// The unsigned output words of the board and the option modules, as texts.
std::set<std::string> unsigned_output_words(const Project& project, const Board& board) {
  // Board pins and module pins are gathered into one list first, so that the same filter and
  // duplicate removal cover both.
  std::vector<Pin> outputs;
  for (const Pin& pin : board.pins) {
    if (pin.direction == PinDirection::OUT) outputs.push_back(pin);
  }
  if (project.modules) {
    // Module pins are resolved against the effective area sizes, which combine the project's
    // memory settings with the board's defaults.
    const AreaSizes sizes = effective_area_sizes(project.memory, board.memory_defaults);
    for (Pin& pin : module_pins_to_board_pins(resolve_module_pins(*project.modules, sizes))) {
      if (pin.direction == PinDirection::OUT) outputs.push_back(std::move(pin));
    }
  }
  std::set<std::string> out;
  for (const MemoryUnit& unit : collect_unsigned_word_addresses(outputs)) {
    out.insert(fmt::format("{}{}", memory_area_letter(unit.area), unit.index));
  }
  return out;
}

// Must spell a word exactly as unsigned_output_words does, because the result is looked up in that
// set as text. An alias therefore has to be resolved to its address before the lookup.
std::string canonical_word(const DeviceAddress& address) {
  return fmt::format("{}{}", memory_area_letter(address.area), address.index);
}

bool is_comparison(std::string_view op) {
  return op == "<" || op == ">" || op == "==" || op == "!=" || op == "<=" || op == ">=";
}

// Compares the whole first word, so a longer name that merely begins with TON does not match.
bool starts_with_timer_counter_mnemonic(std::string_view text) {
  static constexpr std::array<std::string_view, 13> kMnemonics = {
      "TON",  "TPL",  "TMR",  "CTU",  "CTD",   "TOFF", "TMON",
      "TAON", "TAPL", "TAMR", "CTUD", "TAOFF", "TAMON"};
  const auto words = code_words(text);
  return !words.empty() &&
         std::find(kMnemonics.begin(), kMnemonics.end(), words.front()) != kMnemonics.end();
}

// An identifier that is a word operand, as the Expr node or nothing.
std::optional<DeviceAddress> ident_word(const Expr& e, const NameContext& names) {
  if (e.kind() != ExprKind::Ident) return std::nullopt;
  return word_operand_address(e.text(), names);
}

// Returns a constant only when it is outside the signed range: 40000 comes back, while -32768 and
// a non-constant expression both give nothing.
std::optional<ExprConstant> wide_constant(const Expr& e) {
  auto c = const_eval_expression(e);
  if (c && !in_range(c->value, kSignedLow, kSignedHigh)) return c;
  return std::nullopt;
}

// Reads the box as a mnemonic, its operands and, as the last word, the destination. The operands
// are checked as texts without building a statement, and a finding names the destination rather
// than the operand's neighbour.
void bitwise_box(const std::vector<std::string_view>& words, const NameContext& names,
                 std::vector<WordConstantFinding>& out) {
  if (words.size() < 2) return;
  const std::string_view mnemonic = words.front();
  const std::string_view dest = words.back();
  bool accepted = false;
  // These four mnemonics may also write to whole P or M words, which word_operand_address refuses.
  // Without this case such a box would leave at the check below with its constants unexamined.
  if (mnemonic == "ROL" || mnemonic == "ROR" || mnemonic == "H2D" || mnemonic == "D2H") {
    const auto a = parse_device_address(dest);
    accepted = a && (a->area == MemoryArea::P || a->area == MemoryArea::M) &&
               a->width == AddressWidth::Word && !a->bit;
  }
  if (!accepted && !word_operand_address(dest, names)) return;
  const bool first_only =
      mnemonic == "SHL" || mnemonic == "SHR" || mnemonic == "ROL" || mnemonic == "ROR";
  // For shifts and rotates just the first operand is checked. The minimum keeps the destination
  // out of the loop when the box is short: with two words, size - 1 is 1 and nothing is checked.
  const std::size_t end =
      first_only ? std::min<std::size_t>(2, words.size() - 1) : words.size() - 1;
  for (std::size_t i = 1; i < end; ++i) {
    const auto c = parse_int_constant(words[i]);
    // The accepted range runs from -32768 to 65535 because bit patterns are at stake: 40000
    // passes, 70000 is reported.
    if (c && !in_range(c->value, kSignedLow, kUnsignedHigh)) {
      out.push_back({std::string(dest), std::string(words[i]),
                     WordConstantKind{WordConstantKind::Calculation{true}}});
    }
  }
}

void fill_box(std::string_view code, const WordConstantContext& ctx,
              std::vector<WordConstantFinding>& out) {
  const auto move = parse_block_move_box(code);
  if (!move) return;
  const auto source = parse_int_constant(move->source);
  const auto dest = word_operand_address(move->destination, ctx.names);
  if (!source || !dest) return;
  // A count that does not parse as a number leaves n at 1, so just the first destination word
  // decides. A parsed count is clamped to 1..65535, which also bounds the loop below.
  std::uint32_t n = 1;
  if (const auto count = support::parse_u32(move->count)) {
    n = std::clamp<std::uint32_t>(*count, 1, 65535);
  }
  bool unsigned_target = true;
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The unsigned range is granted only if the whole filled run is unsigned; the loop stops at the
  // first word that is not. Filling 40000 into three words from D10 is reported when D10 and D11
  // are unsigned but D12 is not.
  for (std::uint32_t k = 0; k < n && unsigned_target; ++k) {
    DeviceAddress word = *dest;
    // Saturates instead of wrapping, so a run near the top of the index range cannot come round to
    // low addresses that happen to be in the set.
    word.index = dest->index > kMax - k ? kMax : dest->index + k;
    unsigned_target = ctx.unsigned_words.contains(canonical_word(word));
  }
  if (!in_range(source->value, kSignedLow, kSignedHigh) &&
      !(unsigned_target && in_range(source->value, 0, kUnsignedHigh))) {
    out.push_back({move->destination, move->source,
                   WordConstantKind{WordConstantKind::ConstantToWord{unsigned_target}}});
  }
}

// Handles a statement whose target is a word. A lone constant is judged against the target itself;
// a larger expression is judged by the class of its operations, and the final scan picks up
// divisions and comparisons inside the value.
void assignment(const FuncStmt::Assign& a, const DeviceAddress& word,
                const WordConstantContext& ctx, std::vector<WordConstantFinding>& out) {
  const std::string& w = a.target.text();
  const bool is_unsigned = ctx.unsigned_words.contains(canonical_word(word));
  if (a.op == "=") {
    if (const auto c = const_eval_expression(a.value)) {
      if (!in_range(c->value, kSignedLow, kSignedHigh) &&
          !(is_unsigned && in_range(c->value, 0, kUnsignedHigh))) {
        out.push_back(
            {w, c->text, WordConstantKind{WordConstantKind::ConstantToWord{is_unsigned}}});
      }
      // A lone constant is settled here whether it fits or not. Going on would classify it as
      // Plain and could report it a second time.
      return;
    }
  }
  std::optional<std::pair<__int128, bool>> bound;  // upper bound, bitwise
  if (a.op == "=" || a.op == "&=" || a.op == "|=" || a.op == "^=") {
    // For example, D0 = D1 & 40000 is Plain and passes under the 65535 bound, while D0 = D1 +
    // 40000 is Arithmetic and is reported against 32767. An Unknown value sets no bound, so its
    // constants are left to the scan.
    switch (classify_word_expression(a.value, ctx.names)) {
      case ExpressionClass::Plain: bound = {{kUnsignedHigh, true}}; break;
      case ExpressionClass::Arithmetic: bound = {{kSignedHigh, false}}; break;
      case ExpressionClass::Unknown: break;
    }
  } else if (a.op == "+=" || a.op == "-=" || a.op == "*=") {
    if (classify_word_expression(a.value, ctx.names) != ExpressionClass::Unknown) {
      bound = {{kSignedHigh, false}};
    }
  } else if (a.op == "/=" || a.op == "%=") {
    // In a compound division the target is the dividend, so no binary node exists for the scan to
    // find. The finding is made here, with the operator cut from its first character: "/=" gives
    // "/".
    if (const auto c = wide_constant(a.value)) {
      out.push_back({w, c->text,
                     WordConstantKind{WordConstantKind::Division{
                         std::string(static_op(a.op.substr(0, 1))), std::nullopt}}});
    }
  }
  if (bound) {
    std::vector<ExprConstant> wide;
    collect_wide_constants(a.value, kSignedLow, bound->first, wide);
    for (const ExprConstant& c : wide) {
      out.push_back({w, c.text, WordConstantKind{WordConstantKind::Calculation{bound->second}}});
    }
  }
  // Does not repeat the findings above: a value holding a division or comparison classifies as
  // Unknown, so the bound path has skipped it.
  scan_word_operations(a.value, ctx.names, out);
}

void statement(std::string_view code, const WordConstantContext& ctx,
               std::vector<WordConstantFinding>& out) {
  const auto words = code_words(code);
  const std::string_view first = words.empty() ? std::string_view{} : words.front();
  // These instructions leave before parsing and yield no findings on this path.
  if (starts_with_timer_counter_mnemonic(code) || first == "SET" || first == "RST" ||
      first == "GMOV" || first == "FMOV") {
    return;
  }
  std::string text(code);
  bool box = false;
  if (starts_with_box_mnemonic(code)) {
    // Boxes become statement text so that they share the checks for handwritten statements. A box
    // that cannot be lowered gives no findings.
    auto lowered = parse_box_function(code, ctx.names.aliases);
    if (!lowered) return;
    text = std::move(*lowered);
    box = true;
  }
  const auto stmt = parse_func_statement(text);
  if (!stmt) return;
  // Marks where this statement's findings begin, since the vector may already hold others that the
  // destination step must not touch.
  const std::size_t before = out.size();
  if (const auto* call = std::get_if<FuncStmt::Call>(&stmt->stmt)) {
    scan_word_operations(call->call, ctx.names, out);
  } else {
    const auto& a = std::get<FuncStmt::Assign>(stmt->stmt);
    const auto word = ident_word(a.target, ctx.names);
    if (word)
      assignment(a, *word, ctx, out);
    else
      scan_word_operations(a.value, ctx.names, out);
  }
  if (!box) return;
  // A DIV or MOD box names its destination in the warning.
  for (std::size_t i = before; i < out.size(); ++i) {
    auto* division = std::get_if<WordConstantKind::Division>(&out[i].kind.value);
    if (!division || division->destination) continue;
    // Fills the destination only when the box's own operands match the finding. DIV D0 40000 D1
    // with a finding for D0 and 40000 gets D1 as its destination.
    if (words.size() == 4 && words[0] == (division->op == "/" ? "DIV" : "MOD") &&
        words[1] == out[i].word && words[2] == out[i].constant) {
      division->destination = std::string(words[3]);
    }
  }
}

}  // namespace

// Keeps used analog and pulse pins mapped to a D, C or T address. The direction is not tested
// here, so unsigned_output_words has to pass in outputs only. The result is ordered by area, then
// index, without duplicates.
std::vector<MemoryUnit> collect_unsigned_word_addresses(const std::vector<Pin>& pins) {
  std::vector<MemoryUnit> out;
  for (const Pin& pin : pins) {
    if (!pin.usepin || !pin.ldindex) continue;
    if (pin.kind != PinKind::ANALOG && pin.kind != PinKind::PULSE) continue;
    const LdArea area = pin.ldindex->area;
    if (area != LdArea::D && area != LdArea::C && area != LdArea::T) continue;
    // The cast below needs both enums to number their areas alike; the assertion stops the build
    // if T or D drifts apart.
    static_assert(static_cast<int>(LdArea::T) == static_cast<int>(MemoryArea::T) &&
                  static_cast<int>(LdArea::D) == static_cast<int>(MemoryArea::D));
    out.push_back(MemoryUnit{pin.ldindex->index, static_cast<MemoryArea>(area)});
  }
  const auto key = [](const MemoryUnit& u) { return std::make_pair(u.area, u.index); };
  // Sorting has to come first because std::unique drops only neighbouring equals.
  std::sort(out.begin(), out.end(),
            [&](const MemoryUnit& a, const MemoryUnit& b) { return key(a) < key(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Maps an operator to an equal string literal, so the returned view stays valid after the
// expression that owned the argument is gone. An operator outside the table gives an empty view.
std::string_view static_op(std::string_view op) {
  static constexpr std::array<std::string_view, 8> kOps = {"/",  "%",  "<",  ">",
                                                           "==", "!=", "<=", ">="};
  for (const std::string_view known : kOps)
    if (known == op) return known;
  return {};
}

// An Arduino variable of the same name wins over both an address and an alias, and then the text
// is no word operand. Aliases are looked up in lower case, matching how their map is indexed. Bit
// references, other widths and areas besides D, C and T are refused.
std::optional<DeviceAddress> word_operand_address(std::string_view text, const NameContext& names) {
  if (std::holds_alternative<VariableRef::Variable>(resolve_arduino_variable(names, text).ref)) {
    return std::nullopt;
  }
  std::optional<DeviceAddress> address;
  if (auto parsed = parse_device_address(text)) {
    address = *parsed;
  } else if (auto it = names.aliases.find(ascii_lowercase(text)); it != names.aliases.end()) {
    address = it->second;
  }
  if (!address || address->bit || address->width != AddressWidth::Word) return std::nullopt;
  if (address->area != MemoryArea::D && address->area != MemoryArea::C &&
      address->area != MemoryArea::T) {
    return std::nullopt;
  }
  return address;
}

// Recognises a literal or a minus sign directly before one, and does no arithmetic: 2 + 3 and
// -(-1) are not constants here. The sign is kept in the text so that a warning can show -40000.
std::optional<ExprConstant> const_eval_expression(const Expr& expr) {
  if (expr.kind() == ExprKind::IntLit) {
    if (const auto v = parse_decimal_i128(expr.text())) return ExprConstant{*v, expr.text()};
    return std::nullopt;
  }
  if (expr.kind() == ExprKind::Unary && expr.op() == "-" &&
      expr.operand().kind() == ExprKind::IntLit) {
    if (const auto v = parse_decimal_i128(expr.operand().text())) {
      return ExprConstant{-*v, "-" + expr.operand().text()};
    }
  }
  return std::nullopt;
}

// The walks below keep their own stacks: a long chain such as
// 'D0 + 1 + 1 + ...' nests as deep as it is long.
void scan_word_operations(const Expr& expr, const NameContext& names,
                          std::vector<WordConstantFinding>& findings) {
  // A parent is examined before its operands, and operands are pushed in reverse so that they are
  // visited left to right. This keeps the findings in reading order.
  std::vector<const Expr*> stack{&expr};
  while (!stack.empty()) {
    const Expr& e = *stack.back();
    stack.pop_back();
    switch (e.kind()) {
      case ExprKind::Unary: stack.push_back(&e.operand()); break;
      case ExprKind::Call:
        for (auto it = e.args().rbegin(); it != e.args().rend(); ++it) stack.push_back(&*it);
        break;
      case ExprKind::Binary: {
        const std::string& op = e.op();
        if (op == "/" || op == "%") {
          // Only a constant divisor counts: D0 / 40000 is reported and 40000 / D0 is not.
          const auto c = wide_constant(e.rhs());
          if (c && ident_word(e.lhs(), names)) {
            findings.push_back({e.lhs().text(), c->text,
                                WordConstantKind{WordConstantKind::Division{
                                    std::string(static_op(op)), std::nullopt}}});
          }
        } else if (is_comparison(op)) {
          // The flag records the constant's side: D0 > 40000 gives true, 40000 < D0 gives false.
          if (const auto c = wide_constant(e.rhs()); c && ident_word(e.lhs(), names)) {
            findings.push_back(
                {e.lhs().text(), c->text,
                 WordConstantKind{WordConstantKind::Comparison{std::string(static_op(op)), true}}});
          }
          if (const auto c = wide_constant(e.lhs()); c && ident_word(e.rhs(), names)) {
            findings.push_back({e.rhs().text(), c->text,
                                WordConstantKind{WordConstantKind::Comparison{
                                    std::string(static_op(op)), false}}});
          }
        }
        stack.push_back(&e.rhs());
        stack.push_back(&e.lhs());
        break;
      }
      default: break;
    }
  }
}

// Plain means words and constants joined by bit operations alone, Arithmetic means that +, - or *
// takes part, and Unknown means anything else was met. Unknown spreads upwards, so one division or
// call makes the whole expression Unknown.
ExpressionClass classify_word_expression(const Expr& expr, const NameContext& names) {
  using C = ExpressionClass;
  // Post-order: a node is finished once its operands are.
  struct Frame {
    const Expr* e;
    bool expanded;
  };
  std::vector<Frame> stack{{&expr, false}};
  std::vector<C> results;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Expr& e = *f.e;
    const bool constant = const_eval_expression(e).has_value();
    const bool unary_walk =
        !constant && e.kind() == ExprKind::Unary && (e.op() == "~" || e.op() == "-");
    const bool binary_walk =
        e.kind() == ExprKind::Binary && (e.op() == "+" || e.op() == "-" || e.op() == "*" ||
                                         e.op() == "&" || e.op() == "^" || e.op() == "|");
    if (!f.expanded && (unary_walk || binary_walk)) {
      // Set before the pushes, because growing the vector may move the frames and leave f
      // dangling. The reference e stays good, as it refers to the tree and not to the stack.
      f.expanded = true;
      if (binary_walk) {
        stack.push_back({&e.rhs(), false});
        stack.push_back({&e.lhs(), false});
      } else {
        stack.push_back({&e.operand(), false});
      }
      continue;
    }
    // Each finished node removes its operands' results and leaves exactly one of its own, so the
    // last value standing belongs to the root.
    stack.pop_back();
    C result = C::Unknown;
    if (constant) {
      result = C::Plain;
    } else if (e.kind() == ExprKind::Ident) {
      result = word_operand_address(e.text(), names) ? C::Plain : C::Unknown;
    } else if (unary_walk) {
      const C operand = results.back();
      results.pop_back();
      result = e.op() == "~" ? operand : operand == C::Unknown ? C::Unknown : C::Arithmetic;
    } else if (binary_walk) {
      // The left operand is finished first, so the right one's result is on top and must be popped
      // first.
      const C rhs = results.back();
      results.pop_back();
      const C lhs = results.back();
      results.pop_back();
      if (lhs == C::Unknown || rhs == C::Unknown)
        result = C::Unknown;
      else if (e.op() == "&" || e.op() == "^" || e.op() == "|")
        result = lhs == C::Plain && rhs == C::Plain ? C::Plain : C::Arithmetic;
      else
        result = C::Arithmetic;
    }
    results.push_back(result);
  }
  return results.empty() ? C::Unknown : results.back();
}

// Descends through unary and binary nodes only; constants among call arguments are not collected.
void collect_wide_constants(const Expr& expr, __int128 low, __int128 high,
                            std::vector<ExprConstant>& out) {
  std::vector<const Expr*> stack{&expr};
  while (!stack.empty()) {
    const Expr& e = *stack.back();
    stack.pop_back();
    if (auto c = const_eval_expression(e)) {
      if (!in_range(c->value, low, high)) out.push_back(std::move(*c));
      // Stops at a constant so that -40000 is judged once with its sign and its inner literal
      // 40000 is not judged again.
      continue;
    }
    if (e.kind() == ExprKind::Unary) {
      stack.push_back(&e.operand());
    } else if (e.kind() == ExprKind::Binary) {
      stack.push_back(&e.rhs());
      stack.push_back(&e.lhs());
    }
  }
}

std::vector<WordConstantFinding> word_constant_findings(const LadderCell& cell,
                                                        const WordConstantContext& ctx) {
  std::vector<WordConstantFinding> found;
  if (!cell.code) return found;
  const std::string& code = *cell.code;
  if (cell.type == CellKind::ContactA || cell.type == CellKind::ContactB) {
    const auto tree = parse_expression(code);
    // Only a contact whose outermost operator is a comparison is scanned; other contact codes give
    // no findings.
    if (tree && tree->kind() == ExprKind::Binary && is_comparison(tree->op())) {
      scan_word_operations(*tree, ctx.names, found);
    }
  } else if (cell.type == CellKind::Func) {
    const auto words = code_words(code);
    const std::string_view first = words.empty() ? std::string_view{} : words.front();
    static constexpr std::array<std::string_view, 11> kBitwise = {
        "WAND", "WOR", "WXOR", "WNOT", "INV", "SHL", "SHR", "ROL", "ROR", "H2D", "D2H"};
    if (std::find(kBitwise.begin(), kBitwise.end(), first) != kBitwise.end()) {
      bitwise_box(words, ctx.names, found);
    } else if (first == "FMOV") {
      fill_box(code, ctx, found);
    } else {
      statement(code, ctx, found);
    }
  }
  // The first of equal findings is kept in place, so D0 = D1 + 40000 + 40000 warns once. Equality
  // covers the whole finding, and repeats in different cells remain separate.
  std::vector<WordConstantFinding> unique;
  for (auto& f : found) {
    if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(std::move(f));
  }
  return unique;
}

std::vector<CellWarning> check_word_literals(const Project& project, const Board& board,
                                             const ArduinoGlobalsReport& globals) {
  WordConstantContext ctx;
  ctx.names.aliases = accepted_aliases(project, globals);
  ctx.names.globals = globals;
  ctx.unsigned_words = unsigned_output_words(project, board);
  std::vector<CellWarning> out;
  for (std::size_t li = 0; li < project.ladders.size(); ++li) {
    // Sorts pointers, which leaves the project's own cell order untouched. Warnings then come out
    // by ladder, row and column however the cells are stored.
    std::vector<const LadderCell*> cells;
    for (const LadderCell& c : project.ladders[li].cells) cells.push_back(&c);
    std::stable_sort(cells.begin(), cells.end(), [](const LadderCell* a, const LadderCell* b) {
      return a->row != b->row ? a->row < b->row : a->col < b->col;
    });
    for (const LadderCell* cell : cells) {
      for (auto& f : word_constant_findings(*cell, ctx)) {
        out.push_back(CellWarning{
            Warning::WordConstant{std::move(f.word), std::move(f.constant), std::move(f.kind)}, li,
            cell->row, cell->col});
      }
    }
  }
  return out;
}

}  // namespace velkac
