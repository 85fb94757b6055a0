// Instruction-list lines of rung trees (LD, AND, OR with their negated and
// edge forms, and the blocks between them) and of output cells.
#include <velkac/rung/il.hpp>

#include <array>

#include <support/text.hpp>

#include <velkac/hal/device_address.hpp>
#include <velkac/rung/topology.hpp>

namespace velkac {

// Writes instruction-list text for contact trees and output cells, appending to a string the
// caller owns. emit_il_block decides how a tree starts and hands it to emit_il_node, which walks
// left operands first and opens a nested LD block where a right operand cannot simply be chained
// on. Contacts and plain coils reach the text through write_il_line, which normalises their
// operand, while emit_il_coil copies the text of function cells trimmed but otherwise unchanged.
std::string il_operand(std::string_view trimmed_code) {
  // Device addresses in their canonical form, anything else as typed.
  if (auto address = parse_device_address(trimmed_code)) return fmt_device_address(*address);
  return std::string(trimmed_code);
}

// A missing or blank code gives the bare mnemonic, with no trailing space.
void write_il_line(std::string& out, std::string_view mnemonic, const std::optional<std::string>& code) {
  out += mnemonic;
  if (code) {
    const std::string_view t = support::trim(*code);
    if (!t.empty()) {
      out += ' ';
      out += il_operand(t);
    }
  }
  out += '\n';
}

// Compares the whole first word, case-sensitively: `MOV A B` matches, while `mov A B` and `MOV(A)`
// do not.
bool starts_with_box_mnemonic(std::string_view text) {
  static constexpr std::array<std::string_view, 25> names = {
      "ADD", "SUB", "MUL", "DIV", "MOD",  "INC",  "DEC",  "MOV",  "WOR",  "SHL",   "SHR",   "ROL", "ROR",
      "INV", "NEG", "H2D", "D2H", "GMOV", "FMOV", "WAND", "WXOR", "WNOT", "SQRT", "SCALE", "FLOOR"};
  const std::vector<std::string_view> words = support::split_white_space(text);
  if (words.empty()) return false;
  for (std::string_view n : names)
    if (words.front() == n) return true;
  return false;
}

namespace {

std::string_view contact_mnemonic(CellKind kind, IlMode mode) {
  static constexpr std::array<std::array<std::string_view, 3>, 4> table = {{
      {"LD", "OR", "AND"},
      {"LDN", "ORN", "ANDN"},
      {"LDP", "ORP", "ANDP"},
      {"LDF", "ORF", "ANDF"},
  }};
  std::size_t row = 0;
  switch (kind) {
    case CellKind::ContactA: row = 0; break;
    case CellKind::ContactB: row = 1; break;
    case CellKind::RisingEdge: row = 2; break;
    case CellKind::FallingEdge: row = 3; break;
    // The empty mnemonic tells emit_il_node to write no line for this cell.
    default: return {};
  }
  // The mode's numeric value picks the column, so the table columns have to stay in the order of
  // the IlMode enumerators.
  return table[row][static_cast<std::size_t>(mode)];
}

// True when the chain of left children through nodes of `through` reaches a
// node of `target` before an Item.
bool left_chain_reaches(const BinTree& t, NodeType through, NodeType target) {
  const BinTree* n = &t;
  while (n && n->node_type == through) n = n->lchild.get();
  return n && n->node_type == target;
}

}  // namespace

void emit_il_node(const BinTree& tree, IlMode mode, std::string& out) {
  if (tree.node_type == NodeType::Item) {
    if (!tree.cell) return;
    const std::string_view m = contact_mnemonic(tree.cell->type, mode);
    if (!m.empty()) write_il_line(out, m, tree.cell->code);
    return;
  }
  if (!tree.lchild || !tree.rchild) return;
  // The left operand inherits the mode, so only the first contact reached uses it: a AND b in Load
  // mode gives `LD a`, `AND b`.
  emit_il_node(*tree.lchild, mode, out);
  const BinTree& r = *tree.rchild;
  if (tree.node_type == NodeType::And) {
    // A right operand whose left chain starts with an Or needs its own block: a AND (b OR c) gives
    // `LD a`, `LD b`, `OR c`, `AND LD`. Chained without it, `OR c` would apply to everything
    // before it.
    if (r.node_type == NodeType::Or || (r.node_type == NodeType::And && left_chain_reaches(r, NodeType::And, NodeType::Or))) {
      emit_il_node(r, IlMode::Load, out);
      out += "AND LD\n";
    } else {
      emit_il_node(r, IlMode::And, out);
    }
  } else {
    // The mirrored case: a OR (b AND c) gives `LD a`, `LD b`, `AND c`, `OR LD`, since a plain `AND
    // c` after `OR b` would also restrict a.
    if (r.node_type == NodeType::And || (r.node_type == NodeType::Or && left_chain_reaches(r, NodeType::Or, NodeType::And))) {
      emit_il_node(r, IlMode::Load, out);
      out += "OR LD\n";
    } else {
      emit_il_node(r, IlMode::Or, out);
    }
  }
}

void emit_il_block(const BinTree& tree, bool continues, std::string& out) {
  const std::vector<BinTree> elems = flatten_and(tree);
  const bool rest_items = std::all_of(elems.begin() + 1, elems.end(),
                                      [](const BinTree& e) { return e.node_type == NodeType::Item; });
  // A leading block followed only by contacts is joined first, so the contacts follow as plain
  // ANDs: (a OR b) AND c gives `LD a`, `OR b`, `AND LD`, `AND c`.
  if (elems.size() >= 2 && elems.front().node_type != NodeType::Item && rest_items) {
    emit_il_node(elems.front(), IlMode::Load, out);
    out += "AND LD\n";
    for (std::size_t i = 1; i < elems.size(); ++i) emit_il_node(elems[i], IlMode::And, out);
    return;
  }
  const bool all_items = std::all_of(elems.begin(), elems.end(),
                                     [](const BinTree& e) { return e.node_type == NodeType::Item; });
  // A pure series of contacts extends the current result directly and needs no block.
  if (continues && all_items) {
    for (const BinTree& e : elems) emit_il_node(e, IlMode::And, out);
    return;
  }
  emit_il_node(tree, IlMode::Load, out);
}

void emit_il_coil(const LadderCell& cell, std::string& out) {
  switch (cell.type) {
    case CellKind::OutCoil: write_il_line(out, "OUT", cell.code); return;
    case CellKind::SetCoil: write_il_line(out, "S", cell.code); return;
    case CellKind::ResetCoil: write_il_line(out, "R", cell.code); return;
    case CellKind::Func: break;
    default: return;
  }
  const std::string_view text = cell.code ? support::trim(*cell.code) : std::string_view{};
  std::string line;
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  // The exact names come first, because their parentheses would otherwise send them to the CAL
  // case. For the same reason `x=F(1)` becomes FUNC, as the test for '=' precedes the one for '('.
  if (text == "MCSCLR()") line = "MCR";
  else if (text == "MCS()") line = "MCS";
  else if (starts_with_box_mnemonic(text) || text.find('=') != std::string_view::npos) line = "FUNC " + std::string(text);
  else if (text.empty() || !is_letter(text.front())) line = ";TODO Func " + std::string(text);
  else if (text.find('(') != std::string_view::npos) line = "CAL " + std::string(text);
  else line = ";TODO Func " + std::string(text);
  out += line;
  out += '\n';
}

}  // namespace velkac
