// Master-control sections and jumps: recognising their rungs, checking a
// ladder's structure, and the statements they become.
#include <algorithm>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <support/text.hpp>
#include <velkac/codegen/ladder.hpp>
#include <velkac/parser/boxfn.hpp>

#include "internal.hpp"
#include "mcs.hpp"

namespace velkac {

using namespace cg;

namespace {

// The result points into the row and is null when the row has no Func cell.
const LadderCell* first_func(const RungRow& row) {
  for (const LadderCell& c : row.cells)
    if (c.type == CellKind::Func) return &c;
  return nullptr;
}

// Func is kept out, because classify_mcs_rung counts Func cells separately.
bool is_coil(CellKind k) { return k == CellKind::OutCoil || k == CellKind::SetCoil || k == CellKind::ResetCoil; }

}  // namespace

CgResult<McsRung> classify_mcs_rung(const RungGroup& group) {
  // Returned as it is, this default value says that the group is no MCS rung. Errors arise only
  // after the first word has shown that one was meant.
  McsRung none;
  if (group.rows.size() != 1) return none;
  const RungRow& row = group.rows.front();
  const LadderCell* func = first_func(row);
  if (!func) return none;
  const std::string_view code = func->code ? std::string_view(*func->code) : std::string_view();
  const std::string_view first = first_word(code);
  if (first != "MCS" && first != "MCSCLR") return none;
  const auto words = code_words(code);
  const std::string word(words.front());
  const Pos pos = pos_of(*func);
  // words includes the name itself, hence the minus one: "MCS" alone reports 0 arguments, "MCS 1
  // 2" reports 2.
  if (words.size() != 2) return std::unexpected(arg_count(pos, word, 1, words.size() - 1));
  auto level = support::parse_u8(words[1]);
  if (!level)
    return std::unexpected(func_error(pos, fmt::format("{} level `{}` is not an integer in 0..={}", word, words[1], 15)));
  // A value can fit eight bits and still be no level: "15" passes, "16" parses and is refused
  // here.
  if (*level >= 16)
    return std::unexpected(func_error(pos, fmt::format("{} level {} out of range (must be 0..={})", word, *level, 15)));
  // The count includes the MCS cell itself, so a second Func cell is the one that fails.
  int funcs = 0;
  for (const LadderCell& c : row.cells) {
    if (c.type == CellKind::Func) ++funcs;
    if (is_coil(c.type) || funcs > 1)
      return std::unexpected(func_error(pos, word + " cannot share a rung with a coil or another Func cell"));
  }
  McsRung out;
  out.kind = word == "MCS" ? McsRung::Kind::Mcs : McsRung::Kind::McsClr;
  out.level = *level;
  out.cell = *func;
  return out;
}

// An empty optional means no jump; an error means a JMP or JMPN box that does not parse, located
// at its cell.
CgResult<std::optional<JumpAt>> find_jump_box(const RungGroup& group) {
  if (group.rows.size() != 1) return std::optional<JumpAt>();
  const LadderCell* func = first_func(group.rows.front());
  if (!func || !func->code) return std::optional<JumpAt>();
  const std::string_view word = first_word(*func->code);
  if (word != "JMP" && word != "JMPN") return std::optional<JumpAt>();
  auto jump = parse_jump_box(*func->code);
  if (!jump) return std::unexpected(locate_box_error(jump.error(), pos_of(*func)));
  return std::optional<JumpAt>(JumpAt{*jump, *func});
}

CgResult<std::vector<JumpAt>> collect_rung_jumps(const RungGroup& group) {
  std::vector<JumpAt> out;
  if (group.rows.size() == 1) {
    auto jump = find_jump_box(group);
    if (!jump) return std::unexpected(jump.error());
    if (*jump) out.push_back(**jump);
    return out;
  }
  for (const RungRow& row : group.rows)
    for (const LadderCell& c : row.cells) {
      // In a group of several rows each Func cell is looked at, so one group can yield several
      // jumps. The first box that fails to parse ends the search with its error.
      if (c.type != CellKind::Func || !c.code) continue;
      const std::string_view word = first_word(*c.code);
      if (word != "JMP" && word != "JMPN") continue;
      auto jump = parse_jump_box(*c.code);
      if (!jump) return std::unexpected(locate_box_error(jump.error(), pos_of(c)));
      out.push_back(JumpAt{*jump, c});
    }
  return out;
}

std::optional<std::pair<std::string, LadderCell>> match_label_rung(const RungGroup& group,
                                                                  const std::set<std::string>* labels) {
  if (!labels || group.rows.size() != 1) return std::nullopt;
  const LadderCell* func = first_func(group.rows.front());
  if (!func) return std::nullopt;
  // value_or returns a temporary string, so the trimmed text is copied into label before that
  // temporary ends.
  const std::string label(support::trim(func->code.value_or(std::string())));
  if (!is_label_identifier(label) || !labels->contains(label)) return std::nullopt;
  return std::make_pair(label, *func);
}

std::string format_jump_statement(const JumpBox& jump, std::string_view condition,
                                  const std::optional<std::string>& gate) {
  // The gate stays outside the negation, so a closed gate stops a JMPN as well. Gate g and
  // condition "a || b" give "(g) && !(a || b)"; the inner parentheses keep the || from regrouping.
  std::string guard;
  if (!jump.negated) guard = gate ? "(" + *gate + ") && (" + std::string(condition) + ")" : std::string(condition);
  else guard = gate ? "(" + *gate + ") && !(" + std::string(condition) + ")" : "!(" + std::string(condition) + ")";
  return "if (" + guard + ") { goto " + jump.label + "; }";
}

CgResult<std::string> series_condition_left_of(const std::vector<LadderCell>& cells, std::uint32_t col,
                                               const ContactContext& ctx) {
  int reverses = 0;
  for (const LadderCell& c : cells)
    if (c.type == CellKind::Reverse && ++reverses == 2)
      return std::unexpected(expr_error("multiple Reverse cells in one rung are ambiguous", pos_of(c)));
  std::vector<LadderCell> contacts;
  for (const LadderCell& c : cells)
    if ((c.type == CellKind::ContactA || c.type == CellKind::ContactB || c.type == CellKind::RisingEdge ||
         c.type == CellKind::FallingEdge) &&
        c.col < col)
      contacts.push_back(c);
  // Without contacts to the left the condition is constant: true, or false when a Reverse cell
  // inverts it. The check for open columns is skipped then.
  if (contacts.empty()) return std::string(reverses ? "false" : "true");
  // The row is taken from the first contact, so cells must all belong to one row.
  if (auto closed = check_row_closed(cells, Pos{contacts.front().row, col}); !closed)
    return std::unexpected(closed.error());
  auto joined = join_series_contacts(contacts, ctx);
  if (!joined) return std::unexpected(joined.error());
  // A Reverse cell inverts the whole joined series, wherever in the row it stands.
  return reverses ? invert_condition(joined->text) : joined->text;
}

CgResult<McsPlan> validate_ladder_control(const std::vector<RungGroup>& groups) {
  McsPlan plan;
  // The levels of the sections open at this point, innermost last. MCSCLR n drops levels from the
  // end while they are at least n: with 1, 3, 5 open, MCSCLR 3 leaves 1.
  std::vector<std::uint8_t> open;
  std::vector<std::size_t> open_count(groups.size(), 0);
  std::vector<McsRung::Kind> kinds(groups.size(), McsRung::Kind::NotMcs);
  std::vector<std::pair<JumpAt, std::size_t>> jumps;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Taken before the group's own MCS or MCSCLR acts, so an MCS rung counts as outside the
    // section it opens and an MCSCLR rung as inside the one it closes.
    open_count[g] = open.size();
    auto found = collect_rung_jumps(groups[g]);
    if (!found) return std::unexpected(found.error());
    for (JumpAt& j : *found) {
      // The label is copied before the next statement moves the jump away.
      plan.labels.insert(j.jump.label);
      jumps.emplace_back(std::move(j), g);
    }
    auto mcs = classify_mcs_rung(groups[g]);
    if (!mcs) return std::unexpected(mcs.error());
    kinds[g] = mcs->kind;
    if (mcs->kind == McsRung::Kind::Mcs) {
      open.push_back(mcs->level);
      ++plan.mcs_rungs;
    } else if (mcs->kind == McsRung::Kind::McsClr) {
      while (!open.empty() && open.back() >= mcs->level) open.pop_back();
    }
  }
  // Without jumps there are no labels to resolve, and hoisting is left at its default.
  if (jumps.empty()) return plan;
  std::map<std::string, std::size_t> label_group;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto label = match_label_rung(groups[g], &plan.labels);
    if (!label) continue;
    if (label_group.contains(label->first))
      return std::unexpected(expr_error(
          fmt::format("duplicate jump label `{}` (defined more than once)", label->first), pos_of(label->second)));
    label_group[label->first] = g;
  }
  for (const auto& [jump, s] : jumps) {
    auto it = label_group.find(jump.jump.label);
    if (it == label_group.end())
      return std::unexpected(expr_error(
          fmt::format("JMP/JMPN to undefined label `{}` (no matching label cell)", jump.jump.label), pos_of(jump.cell)));
    const std::size_t d = it->second, lo = std::min(s, d), hi = std::max(s, d);
    // Equal depth alone is not enough: a jump over a complete MCS 1 to MCSCLR 1 section starts and
    // ends at depth 0. Hence the loop also rejects any control rung between the two ends.
    bool reject = open_count[s] != open_count[d];
    for (std::size_t k = lo; k < hi && !reject; ++k)
      if (k != s && kinds[k] != McsRung::Kind::NotMcs) reject = true;
    // The loop stops short of hi, so the target of a forward jump is tested here. In a backward
    // jump hi is the jump's own group.
    if (kinds[hi] != McsRung::Kind::NotMcs && s < d) reject = true;
    if (reject)
      return std::unexpected(expr_error(
          fmt::format("JMP/JMPN to `{}` crosses an MCS master-control section boundary (unverified interaction — "
                      "conservative reject)",
                      jump.jump.label),
          pos_of(jump.cell)));
  }
  // Reached only when the ladder has jumps and each one has passed the checks.
  plan.hoisting = true;
  return plan;
}

}  // namespace velkac
