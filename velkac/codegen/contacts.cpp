// Contacts, edge inputs and the conditions built from them.
#include <fmt/format.h>

#include <support/numbers.hpp>
#include <support/text.hpp>
#include <velkac/codegen/ladder.hpp>
#include <velkac/hal/pin_code.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/parser/operand.hpp>

#include "internal.hpp"

namespace velkac {

using namespace cg;

namespace cg {

// Turns contact and edge cells into C condition text and joins the pieces into the condition of a
// rung. A cell's code is tried against a fixed series of forms, from relays and device addresses
// to Arduino variables and comparisons, and the first match decides. Each piece carries a flag
// telling whether its text is already a truth value, which the joining functions use to add a test
// against zero. Edge cells also need a slot map made beforehand, keyed by cell position. Failures
// travel up as error results, and the first one ends the work.
std::string_view first_word(std::string_view code) { return first_code_word(code); }

// Renders the write only to learn whether it fails, and drops the text. The pin must have an LD
// index, since it is dereferenced unchecked.
CgResult<void> check_pin_writable(const Board& board, const Pin& pin, Pos) {
  auto written = render_pin_write_expr(board.mcu.chip, pin, format_ld_element(*pin.ldindex));
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace cg

namespace {

// Indexed by the enum's numeric value, so the table has to follow the order of CellKind and grow
// with it.
std::string_view kind_name(CellKind kind) {
  constexpr std::string_view names[] = {"None",       "LineH",       "LineV",   "ContactA",
                                        "ContactB",   "RisingEdge",  "FallingEdge", "OutCoil",
                                        "SetCoil",    "ResetCoil",   "Reverse", "Func"};
  return names[static_cast<std::size_t>(kind)];
}

bool is_edge(CellKind kind) { return kind == CellKind::RisingEdge || kind == CellKind::FallingEdge; }

// Fails only when the code is blank and a pending symbol text remains. A cell with neither passes,
// leaving the missing code to the caller's own message.
CgResult<void> check_cell_code_resolved(const LadderCell& cell) {
  const std::string_view code = cell.code ? support::trim(*cell.code) : std::string_view();
  if (!code.empty() || !cell.pending) return {};
  const std::string_view pending = support::trim(*cell.pending);
  if (pending.empty()) return {};
  return std::unexpected(CompileError{CompileError::UnresolvedSymbol{std::string(pending), cell.row, cell.col}});
}

// "@F<ms>" and "@<ms>" relays: the source text, none when the code is no
// relay, or the period error.
CgResult<std::optional<std::string>> relay_source(std::string_view code, Pos cell) {
  // Tested before the plain "@" form, which would otherwise take "@F500" for a non-relay because
  // of its letter. Here "@F500" becomes freq_pulse(500), and a malformed period is an error.
  if (code.size() >= 2 && code.substr(0, 2) == "@F") {
    std::string_view rest = code.substr(2);
    auto value = support::parse_u64(rest);
    bool digits = !rest.empty();
    for (std::size_t i = 0; i < rest.size(); ++i)
      if (!(rest[i] >= '0' && rest[i] <= '9') && !(i == 0 && rest[i] == '+')) digits = false;
    if (!digits || !value)
      return std::unexpected(expr_error(fmt::format("invalid period in {}: expected @F<ms>", code), cell));
    return std::optional<std::string>(fmt::format("freq_pulse({})", *value));
  }
  // Anything but digits after the "@" means no relay rather than an error, so the caller goes on
  // to other forms. "@100" becomes scan_pulse(100).
  if (code.size() >= 2 && code.front() == '@') {
    std::string_view rest = code.substr(1);
    for (char c : rest)
      if (c < '0' || c > '9') return std::optional<std::string>();
    auto value = support::parse_u64(rest);
    if (!value)
      return std::unexpected(expr_error(fmt::format("invalid period in {}: expected @<ms>", code), cell));
    return std::optional<std::string>(fmt::format("scan_pulse({})", *value));
  }
  return std::optional<std::string>();
}

std::string timer_range_message(std::uint32_t index, std::uint32_t count) {
  return fmt::format("timer target out of range: T{} but t_count = {} (valid T index < {})", index,
                     count, count);
}
std::string counter_range_message(std::uint32_t index, std::uint32_t count) {
  return fmt::format("counter target out of range: C{} but c_count = {} (valid C index < {})", index,
                     count, count);
}
std::string relay_range_message(std::uint32_t index, std::uint32_t count) {
  return fmt::format("internal relay out of range: M{} but m_count = {} (valid M index < {})", index,
                     count, count);
}

// With slot 3, a rising edge on M[5] reads "M[5] && !_e_prev[3]" and a falling one "!M[5] &&
// _e_prev[3]". The source is inserted without parentheses, so it must be a single operand; a
// compound text would have only its first part negated.
CgResult<CondText> wrap_edge_condition(const LadderCell& cell, std::string_view source,
                                       const EdgeSlotMap* edges) {
  const Pos pos = pos_of(cell);
  if (!edges) return std::unexpected(expr_error("internal: edge-detect cell missing pre-pass slot", pos));
  auto it = edges->find(pos);
  if (it == edges->end())
    return std::unexpected(expr_error("internal: edge-detect cell missing pre-pass slot", pos));
  if (cell.type == CellKind::RisingEdge) return CondText{fmt::format("{} && !_e_prev[{}]", source, it->second), true};
  if (cell.type == CellKind::FallingEdge) return CondText{fmt::format("!{} && _e_prev[{}]", source, it->second), true};
  return std::unexpected(expr_error(fmt::format("internal: edge_source_expr on non-edge cell {}", kind_name(cell.type)), pos));
}

// The contact forms of a bit text: A as value, B negated, edges wrapped.
CgResult<CondText> bit_contact(const LadderCell& cell, std::string text, const EdgeSlotMap* edges,
                               const std::string& unsupported) {
  // The plain form keeps its flag false, so a later join writes "M[5] != 0", while the negated
  // form already counts as a truth value.
  switch (cell.type) {
    case CellKind::ContactA: return CondText{std::move(text), false};
    case CellKind::ContactB: return CondText{"!" + text, true};
    case CellKind::RisingEdge:
    case CellKind::FallingEdge: return wrap_edge_condition(cell, text, edges);
    default: return std::unexpected(expr_error(unsupported, pos_of(cell)));
  }
}

// A contact or edge on an Arduino variable: the text, none, or the error.
CgResult<std::optional<std::string>> cvar_contact(std::string_view code, Pos cell, EmitNames& names) {
  std::optional<std::uint32_t> bit;
  bool is_var = false;
  auto var = resolve_var(code, cell, names, bit, is_var);
  if (!var) return std::unexpected(var.error());
  // No variable of that name is not an error: the empty result lets the caller try the next form
  // or word its own message.
  if (!is_var) return std::optional<std::string>();
  const ArduinoGlobal& g = **var;
  auto problem = [&](ArduinoVarProblem p) { return std::unexpected(var_error(g.name, std::move(p), cell)); };
  std::string text;
  switch (g.cls) {
    case GlobalClass::Unsupported: return problem({ArduinoVarProblem::UnsupportedType{g.ctype}});
    case GlobalClass::Bit:
      if (bit) return problem({ArduinoVarProblem::BoolBitIndex{}});
      text = g.name;
      break;
    case GlobalClass::Float:
      if (bit) return problem({ArduinoVarProblem::FloatBitIndex{}});
      return problem({ArduinoVarProblem::NotAContact{g.cls}});
    default:
      // An integer variable can act as a contact only through one of its bits, numbered from 0 to
      // its width minus one.
      if (!bit) return problem({ArduinoVarProblem::NotAContact{g.cls}});
      if (*bit >= var_width(g.cls)) return problem({ArduinoVarProblem::BitOutOfRange{var_width(g.cls)}});
      text = cvar_bit_read(g, *bit);
  }
  // Recorded only after the checks have passed, so a refused reference does not mark the variable
  // as used.
  names.used.insert(g.name);
  return std::optional<std::string>(std::move(text));
}

// Changes ASCII letters only, which leaves the bytes of other UTF-8 characters intact and does not
// depend on the locale.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// The order of the forms matters, as a code may fit several of them. Device addresses come before
// Arduino variables, and general expressions come last.
CgResult<CondText> lower_contact_cell(const LadderCell& cell, const ContactContext& ctx) {
  const Pos pos = pos_of(cell);
  if (auto ok = check_cell_code_resolved(cell); !ok) return std::unexpected(ok.error());
  if (!cell.code) return std::unexpected(expr_error("contact cell missing code", pos));
  const std::string& code = *cell.code;
  const AreaSizes& sizes = ctx.sizes;
  // Stands in when the caller passes no name record; variables noted in it are lost on return.
  EmitNames fallback;
  EmitNames& names = ctx.names ? *ctx.names : fallback;

  // Literals are accepted in any letter case, and on plain contacts only; an edge cell with the
  // same code moves on to the later forms.
  if ((cell.type == CellKind::ContactA || cell.type == CellKind::ContactB) && !code.empty()) {
    const std::string upper = ascii_upper(code);
    std::optional<std::string> literal;
    if (upper == "FALSE" || upper == "@OFF") literal = "false";
    if (upper == "TRUE" || upper == "@ON") literal = "true";
    if (literal) {
      if (cell.type == CellKind::ContactA) return CondText{*literal, false};
      return CondText{"!" + *literal, true};
    }
  }
  auto relay = relay_source(code, pos);
  if (!relay) return std::unexpected(relay.error());
  if (*relay) {
    // An edge on a relay is wrapped like other edges. Otherwise the pulse call already yields a
    // truth value, so both contact forms set the flag.
    if (is_edge(cell.type)) return wrap_edge_condition(cell, **relay, ctx.edges);
    if (cell.type == CellKind::ContactB) return CondText{"!" + **relay, true};
    return CondText{**relay, true};
  }
  if (auto ld = parse_ld_identifier(code)) {
    const std::string address = fmt::format("{}{}", ld_area_letter(ld->area), ld->index);
    if (ld->area == LdArea::T) {
      if (ld->index >= sizes.t) return std::unexpected(expr_error(timer_range_message(ld->index, sizes.t), pos));
      // A timer address in a contact slot means its done bit, so T5 reads _t_done[5]. Counters
      // follow the same pattern below with their own count.
      return bit_contact(cell, fmt::format("_t_done[{}]", ld->index), ctx.edges,
                         fmt::format("contact type {} for timer done-bit {} not yet supported",
                                     kind_name(cell.type), address));
    }
    if (ld->area == LdArea::C) {
      if (ld->index >= sizes.counter_count())
        return std::unexpected(expr_error(counter_range_message(ld->index, sizes.counter_count()), pos));
      return bit_contact(cell, fmt::format("_c_done[{}]", ld->index), ctx.edges,
                         fmt::format("contact type {} for counter done-bit {} not yet supported",
                                     kind_name(cell.type), address));
    }
    std::optional<std::string> element;
    // A pin mapped to the address takes precedence over the internal relay, so an M address with a
    // pin skips the relay range check. If neither applies, the code falls through to the forms
    // below.
    if (const Pin* pin = ctx.board ? find_pin_by_ld(*ctx.board, code) : nullptr) {
      element = format_ld_element(*pin->ldindex);
    } else if (ld->area == LdArea::M) {
      if (ld->index >= sizes.m) return std::unexpected(expr_error(relay_range_message(ld->index, sizes.m), pos));
      element = fmt::format("M[{}]", ld->index);
    }
    if (element)
      return bit_contact(cell, *element, ctx.edges,
                         fmt::format("contact type {} for {} not yet supported", kind_name(cell.type), address));
  }
  if (auto parsed = parse_device_address(code)) {
    const bool plain_bit = parsed->width == AddressWidth::Bit && !parsed->bit;
    // A plain bit address that matched nothing above goes on to the variable lookup. A whole word
    // is refused at once, since it has no single truth value, while a word with a bit index is
    // rendered and used.
    if (!plain_bit) {
      if (!parsed->bit)
        return std::unexpected(expr_error(
            fmt::format("word/dword reference `{}` cannot appear in contact/edge slot (bit-valued "
                        "reference required)",
                        code),
            pos));
      auto text = render_plain_address(code, pos, sizes);
      if (!text) return std::unexpected(text.error());
      return bit_contact(cell, *text, ctx.edges,
                         fmt::format("contact type {} for {} not yet supported", kind_name(cell.type), code));
    }
  }
  if (cell.type == CellKind::ContactA || cell.type == CellKind::ContactB || is_edge(cell.type)) {
    auto var = cvar_contact(code, pos, names);
    if (!var) return std::unexpected(var.error());
    // The unsupported message can be empty because the enclosing test admits only the four kinds
    // that bit_contact handles.
    if (*var) return bit_contact(cell, **var, ctx.edges, "");
  }
  if (cell.type == CellKind::ContactA || cell.type == CellKind::ContactB) {
    auto expr = parse_expression(code);
    if (expr && expr->kind() == ExprKind::Binary) {
      if (is_comparison_op(expr->op())) {
        // A comparison whose division meets a zero divisor is false.
        std::vector<std::string> guards;
        if (auto ok = collect_divisor_guards(*expr, pos, sizes, names, true, guards); !ok)
          return std::unexpected(ok.error());
        auto rendered = render_c_expr(*expr, pos, 0, sizes, names);
        if (!rendered) return std::unexpected(rendered.error());
        std::string text = *rendered;
        // Guards go in front so that && short-circuits before the division runs. The negated
        // contact wraps guards and comparison together, so a zero divisor makes it true.
        if (!guards.empty()) text = join_guards(guards) + " && " + text;
        if (cell.type == CellKind::ContactA) return CondText{"(" + text + ")", true};
        return CondText{"!(" + text + ")", true};
      }
      if (expr->op() == "&&" || expr->op() == "||")
        return std::unexpected(expr_error(
            "접점 조건은 단일 비교식이어야 합니다 (논리 결합 &&/|| 는 접점을 직렬/병렬로 배치): " + code, pos));
    }
  }
  return std::unexpected(expr_error("unsupported source expression: " + code, pos));
}

// Gives the bare source of an edge cell, without the previous-value test. The address forms are
// tried in the same order as in lower_contact_cell, so a cell gets the same source text from both;
// a change to one order affects the other. Literals and comparisons are not accepted as edge
// sources.
CgResult<std::string> edge_source_expr(const LadderCell& cell, const Board& board,
                                       const AreaSizes& sizes, EmitNames& names) {
  const Pos pos = pos_of(cell);
  if (auto ok = check_cell_code_resolved(cell); !ok) return std::unexpected(ok.error());
  if (!cell.code) return std::unexpected(expr_error("edge-detect contact cell missing code", pos));
  const std::string& code = *cell.code;
  auto relay = relay_source(code, pos);
  if (!relay) return std::unexpected(relay.error());
  if (*relay) return **relay;
  if (auto ld = parse_ld_identifier(code)) {
    if (ld->area == LdArea::T) {
      if (ld->index >= sizes.t) return std::unexpected(expr_error(timer_range_message(ld->index, sizes.t), pos));
      return fmt::format("_t_done[{}]", ld->index);
    }
    if (ld->area == LdArea::C) {
      if (ld->index >= sizes.counter_count())
        return std::unexpected(expr_error(counter_range_message(ld->index, sizes.counter_count()), pos));
      return fmt::format("_c_done[{}]", ld->index);
    }
    if (const Pin* pin = find_pin_by_ld(board, code)) return format_ld_element(*pin->ldindex);
    if (ld->area == LdArea::M) {
      if (ld->index >= sizes.m) return std::unexpected(expr_error(relay_range_message(ld->index, sizes.m), pos));
      return fmt::format("M[{}]", ld->index);
    }
  }
  if (auto parsed = parse_device_address(code)) {
    // A plain bit address passes both tests and goes on to the variable lookup, while a word
    // without a bit index stops with an error.
    if (parsed->bit) return render_plain_address(code, pos, sizes);
    if (parsed->width != AddressWidth::Bit)
      return std::unexpected(expr_error(
          fmt::format("word/dword reference `{}` cannot appear in edge-detect input (bit-valued "
                      "reference required)",
                      code),
          pos));
  }
  auto var = cvar_contact(code, pos, names);
  if (!var) return std::unexpected(var.error());
  if (*var) return **var;
  return std::unexpected(expr_error("unsupported edge-detect input expression: " + code, pos));
}

// ---- Conditions ------------------------------------------------------------

namespace {

// Turns "M[3]" into "M[3] != 0" and leaves texts already marked as truth values alone.
std::string as_bool(const CondText& c) { return c.is_bool ? c.text : c.text + " != 0"; }

}  // namespace

CgResult<CondText> bintree_to_condition(const BinTree& tree, const ContactContext& ctx) {
  // Placeholder position for errors in the tree's own structure, where no cell is at hand to name.
  const Pos origin{0, 0};
  if (tree.node_type == NodeType::Item) {
    if (!tree.cell) return std::unexpected(expr_error("internal: BinTree Item node missing cell", origin));
    return lower_contact_cell(*tree.cell, ctx);
  }
  const bool is_and = tree.node_type == NodeType::And;
  const char* name = is_and ? "And" : "Or";
  if (!tree.lchild) return std::unexpected(expr_error(fmt::format("internal: BinTree {} node missing lchild", name), origin));
  if (!tree.rchild) return std::unexpected(expr_error(fmt::format("internal: BinTree {} node missing rchild", name), origin));
  // The left side is lowered first, so when both sides fail the left error is the one returned.
  auto left = bintree_to_condition(*tree.lchild, ctx);
  if (!left) return left;
  auto right = bintree_to_condition(*tree.rchild, ctx);
  if (!right) return right;
  std::string l = as_bool(*left);
  std::string r = as_bool(*right);
  if (is_and) {
    // Only an Or beneath an And needs parentheses, giving "(a || b) && c". The reverse needs none,
    // as && binds tighter than || in C.
    if (tree.lchild->node_type == NodeType::Or) l = "(" + l + ")";
    if (tree.rchild->node_type == NodeType::Or) r = "(" + r + ")";
    return CondText{l + " && " + r, true};
  }
  return CondText{l + " || " + r, true};
}

CgResult<CondText> join_series_contacts(const std::vector<LadderCell>& contacts,
                                        const ContactContext& ctx) {
  // A single contact is passed through with its flag unchanged, so a bare "M[3]" gains no
  // comparison. An empty list ends in an empty text, which the caller has to expect.
  if (contacts.size() == 1) return lower_contact_cell(contacts.front(), ctx);
  std::string out;
  for (const LadderCell& cell : contacts) {
    auto c = lower_contact_cell(cell, ctx);
    if (!c) return c;
    if (!out.empty()) out += " && ";
    out += as_bool(*c);
  }
  return CondText{out, true};
}

// Finds compound conditions by the operators with a space on each side, so code that builds
// conditions must keep that spacing. A lone "M[3] != 0" becomes "!M[3] != 0", which is still its
// inverse because ! binds first.
std::string invert_condition(std::string_view text) {
  if (text.find(" && ") != std::string_view::npos || text.find(" || ") != std::string_view::npos)
    return "!(" + std::string(text) + ")";
  return "!" + std::string(text);
}

// Both sides get their own parentheses, so an || in either cannot regroup with the && between
// them. Without a gate the condition is returned unchanged.
std::string gate_condition(std::string_view condition, const std::optional<std::string>& gate) {
  if (!gate) return std::string(condition);
  return "(" + *gate + ") && (" + std::string(condition) + ")";
}

}  // namespace velkac
