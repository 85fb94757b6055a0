// Memory references, typed C expressions, stores and Arduino variables.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <support/text.hpp>
#include <velkac/codegen/ladder.hpp>
#include <velkac/parser/operand.hpp>

#include "internal.hpp"

namespace velkac {

using namespace cg;

namespace cg {

// Clamps at the largest uint32_t instead of wrapping. An enormous index from the source must stay
// enormous, because check_memory_range accepts a value only when it is below the area's count, and
// the maximum is below no uint32_t count.
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint32_t>::max() : r;
}
// Saturates for the same reason as sat_add: doubling the double word index 2147483648 would
// otherwise wrap to 0 and pass the range check as a valid element.
std::uint32_t sat_mul(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint32_t>::max() : r;
}

// Carries row and column as numbers. func_error below builds a different error kind and carries
// the position as the text made by cell_location, so the two are not interchangeable for whoever
// prints them.
CompileError expr_error(std::string message, Pos cell) {
  return CompileError{CompileError::Expression{std::move(message), cell.row, cell.col}};
}
CompileError func_error(Pos cell, std::string message) {
  return CompileError{CompileError::FuncExpr{cell_location(cell.row, cell.col), std::move(message)}};
}
CompileError arg_count(Pos cell, std::string_view name, std::size_t expected, std::size_t got) {
  return CompileError{CompileError::FuncArgCount{cell_location(cell.row, cell.col),
                                                 std::string(name), expected, got}};
}
CompileError var_error(std::string_view name, ArduinoVarProblem problem, Pos cell) {
  return CompileError{
      CompileError::ArduinoVar{std::string(name), std::move(problem), cell.row, cell.col}};
}
// A BoxFnError has no position of its own; this attaches the cell. An argument-count error keeps
// its two numbers, and every other kind is reduced to its message.
CompileError locate_box_error(const BoxFnError& error, Pos cell) {
  if (error.kind == BoxFnError::Kind::ArgCount)
    return arg_count(cell, error.name, error.expected, error.got);
  return func_error(cell, error.message);
}

// Bits that can be addressed with a .bit suffix. The other classes give 0, so a test of the form
// bit >= width rejects every bit for them; callers still test Bit and Float first to report a more
// exact problem.
std::uint32_t var_width(GlobalClass cls) {
  switch (cls) {
    case GlobalClass::Byte: return 8;
    case GlobalClass::Word: return 16;
    case GlobalClass::Dword: return 32;
    default: return 0;
  }
}
// The unsigned type that bit operations on the variable go through. The default also answers for
// classes without addressable bits, so callers must have rejected those before asking.
std::string_view var_utype(GlobalClass cls) {
  switch (cls) {
    case GlobalClass::Byte: return "uint8_t";
    case GlobalClass::Word: return "uint16_t";
    default: return "uint32_t";
  }
}

// Makes a declared type usable in a cast: "volatile  unsigned long" becomes "unsigned long". Only
// whole words are dropped, and runs of white space collapse to one space.
std::string strip_cv_qualifiers(std::string_view ctype) {
  std::string out;
  for (std::string_view word : support::split_white_space(ctype)) {
    if (word == "volatile" || word == "const") continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Bit 3 of a byte variable x reads as (((uint8_t)x >> 3) & 1). The outer parentheses let the text
// stand inside a larger expression as it is.
std::string cvar_bit_read(const ArduinoGlobal& var, std::uint32_t bit) {
  return fmt::format("((({}){} >> {}) & 1)", var_utype(var.cls), var.name, bit);
}

// Has three outcomes: an error for a name that cannot be used, a variable with is_var set and bit
// filled in, or a null pointer with is_var false when the text is no variable at all. A success
// may therefore hold null, so callers must look at is_var before they dereference. The bit
// argument is written only in the variable case.
CgResult<const ArduinoGlobal*> resolve_var(std::string_view text, Pos cell, EmitNames& names,
                                           std::optional<std::uint32_t>& bit, bool& is_var) {
  is_var = false;
  VariableRef ref = resolve_arduino_variable(names.context, text);
  if (auto* unusable = std::get_if<VariableRef::Unusable>(&ref.ref)) {
    // A stored reason means the name is known but unusable; without one it is reported as not
    // found.
    if (unusable->reason)
      return std::unexpected(var_error(unusable->name,
                                       ArduinoVarProblem{ArduinoVarProblem::Unusable{*unusable->reason}},
                                       cell));
    return std::unexpected(
        var_error(unusable->name, ArduinoVarProblem{ArduinoVarProblem::NotFound{}}, cell));
  }
  if (auto* var = std::get_if<VariableRef::Variable>(&ref.ref)) {
    is_var = true;
    bit = var->bit;
    return var->global;
  }
  return nullptr;
}

// Reduces a decimal of any length modulo 65536 while reading it, so long input cannot overflow.
// "70000" gives "4464", and "-40000" gives "25536" because the sign is applied as a 16-bit
// negation at the end. Characters that are not digits are skipped, which is how the minus sign
// passes through the loop.
std::string decimal_to_u16_pattern(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::uint16_t value = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return std::to_string(value);
}

}  // namespace cg

std::uint32_t area_size(const AreaSizes& sizes, MemoryArea area) {
  switch (area) {
    case MemoryArea::P: return sizes.p;
    case MemoryArea::M: return sizes.m;
    case MemoryArea::D: return sizes.d;
    case MemoryArea::C: return sizes.c;
    case MemoryArea::T: return sizes.t;
    case MemoryArea::R: return sizes.r;
  }
  // A value outside the enumerators counts as an empty area, so every index into it is out of
  // range.
  return 0;
}

std::string cell_location(std::uint32_t row, std::uint32_t col) {
  return fmt::format("row={},col={}", row, col);
}

// The argument highest is the last array element the access touches, not the number written in the
// source; address_highest_index computes it. Checking that one element covers the whole access,
// since the others lie below it. An area of size 0 rejects everything.
CgResult<void> check_memory_range(MemoryArea area, std::uint32_t highest, const AreaSizes& sizes,
                                  std::string_view text, Pos cell) {
  const std::uint32_t count = area_size(sizes, area);
  if (highest < count) return {};
  const char upper = memory_area_letter(area);
  const char lower = static_cast<char>(upper - 'A' + 'a');
  return std::unexpected(func_error(
      cell, fmt::format("memory reference `{}` out of range: accesses {}[{}] but {}_count = {} "
                        "(valid {} element index < {})",
                        text, upper, highest, lower, count, upper, count)));
}

// Turns an address into its last C array element. P and M hold one bit per element, so word 2
// covers elements 32 to 47 and gives 47, while bit 3 of that word gives exactly 35. A double word
// in the word areas takes two elements, so index 5 gives 11. There a .bit changes nothing, because
// it selects inside an element.
std::uint32_t address_highest_index(const DeviceAddress& a) {
  if (a.area == MemoryArea::P || a.area == MemoryArea::M) {
    std::uint32_t unit = 1;
    switch (a.width) {
      case AddressWidth::Byte: unit = 8; break;
      case AddressWidth::Word: unit = 16; break;
      case AddressWidth::Dword: unit = 32; break;
      default: unit = 1; break;
    }
    const std::uint32_t v = sat_mul(unit, a.index);
    // With a .bit the access touches a single element, so the result is that element itself.
    // render_address relies on this when it uses the value as the index.
    return a.bit ? sat_add(v, *a.bit) : sat_add(v, unit - 1);
  }
  if (a.width == AddressWidth::Dword && a.area != MemoryArea::R)
    return sat_add(sat_mul(2, a.index), 1);
  return a.index;
}

// Double word n lives in elements 2n (low half) and 2n+1 (high half), so n = 5 joins elements 10
// and 11. The inner uint16_t cast stops sign extension: an element holding -1 must add 0xFFFF, not
// 0xFFFFFFFF. The uint32_t cast comes before the shift because int may have only 16 bits on the
// target.
std::string render_dword_pair(char letter, std::uint32_t n) {
  const std::uint32_t lo = sat_mul(2, n);
  return fmt::format("((uint32_t)(uint16_t){}[{}] | ((uint32_t)(uint16_t){}[{}] << 16))", letter,
                     lo, letter, sat_add(lo, 1));
}

// Packs consecutive bit elements into one value, the first element becoming bit 0. For M, first 8
// and count 2 it yields ((uint8_t)M[8] | ((uint8_t)M[9] << 1)). The cast to ctype sits on each
// term, ahead of its shift, so that a uint32_t gather can shift up to 31 places.
std::string render_bit_gather(std::string_view ctype, char letter, std::uint32_t first,
                              std::uint32_t count) {
  std::string out = "(";
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) out += " | ";
    std::string term = fmt::format("({}){}[{}]", ctype, letter, sat_add(first, i));
    if (i > 0) term = fmt::format("({} << {})", term, i);
    out += term;
  }
  out += ")";
  return out;
}

namespace {

CgResult<std::string> render_address(const DeviceAddress& a, std::string_view text, Pos cell,
                                     const AreaSizes& sizes) {
  // The range check comes first, so the code below can build indexes without testing them again.
  // The text argument serves only the messages, which quote what the user wrote, be it an address
  // or a symbol.
  if (auto ok = check_memory_range(a.area, address_highest_index(a), sizes, text, cell); !ok)
    return std::unexpected(ok.error());
  const char letter = memory_area_letter(a.area);
  const bool bit_area = a.area == MemoryArea::P || a.area == MemoryArea::M;
  // Marks combinations of area, width and bit that have no C form here. They are reported as
  // internal errors because the parser is expected not to produce them.
  auto shape_error = [&](bool with_bit) {
    return std::unexpected(func_error(
        cell, fmt::format("internal: unexpected address shape ({}/{}) {} `{}`", letter,
                          address_width_name(a.width), with_bit ? "with .bit for" : "for", text)));
  };
  if (!a.bit) {
    if (bit_area) {
      switch (a.width) {
        case AddressWidth::Bit: return fmt::format("{}[{}]", letter, a.index);
        case AddressWidth::Byte: return render_bit_gather("uint8_t", letter, sat_mul(8, a.index), 8);
        case AddressWidth::Word:
          return render_bit_gather("uint16_t", letter, sat_mul(16, a.index), 16);
        case AddressWidth::Dword:
          return render_bit_gather("uint32_t", letter, sat_mul(32, a.index), 32);
        default: return shape_error(false);
      }
    }
    // R elements are whole floats, so neither a word nor a double word view of them is rendered.
    if (a.area == MemoryArea::R) {
      if (a.width == AddressWidth::Real) return fmt::format("R[{}]", a.index);
      return shape_error(false);
    }
    // D, C and T remain at this point. A word is one element and needs no cast or parentheses.
    if (a.width == AddressWidth::Word) return fmt::format("{}[{}]", letter, a.index);
    if (a.width == AddressWidth::Dword) return render_dword_pair(letter, a.index);
    return shape_error(false);
  }
  const std::uint32_t b = *a.bit;
  // A bit of a P or M byte, word or double word is itself one array element, so no shift is
  // needed: word 2 bit 3 of M is simply M[35].
  if (bit_area && a.width != AddressWidth::Bit && a.width != AddressWidth::Real)
    return fmt::format("{}[{}]", letter, address_highest_index(a));
  if (a.area == MemoryArea::D || a.area == MemoryArea::C) {
    if (a.width == AddressWidth::Word) return fmt::format("(({}[{}] >> {}) & 1)", letter, a.index, b);
    // The shift applies to the joined 32-bit value, so bits 16 to 31 reach the high element
    // without choosing it by hand. T with a .bit matches neither case and falls to the shape
    // error.
    if (a.width == AddressWidth::Dword)
      return fmt::format("(({} >> {}) & 1)", render_dword_pair(letter, a.index), b);
  }
  return shape_error(true);
}

}  // namespace

// The names go into error messages. Note that Real is spelled "Float" there.
std::string_view address_width_name(AddressWidth width) {
  switch (width) {
    case AddressWidth::Bit: return "Bit";
    case AddressWidth::Byte: return "Byte";
    case AddressWidth::Word: return "Word";
    case AddressWidth::Dword: return "Dword";
    case AddressWidth::Real: return "Float";
  }
  return "Bit";
}

// Tries three readings in a fixed order: a device address, then an Arduino variable, then a
// symbol. The order decides clashes, so a variable whose name parses as a device address is not
// reachable through this function.
CgResult<std::string> render_memory_ref(std::string_view text, Pos cell, const AreaSizes& sizes,
                                        EmitNames& names) {
  auto parsed = parse_device_address(text);
  if (parsed) return render_address(*parsed, text, cell, sizes);

  std::optional<std::uint32_t> bit;
  bool is_var = false;
  auto var = resolve_var(text, cell, names, bit, is_var);
  if (!var) return std::unexpected(var.error());
  if (is_var) {
    const ArduinoGlobal& g = **var;
    // An unsupported type is refused even for a plain read, before any C text is built.
    if (g.cls == GlobalClass::Unsupported)
      return std::unexpected(
          var_error(g.name, ArduinoVarProblem{ArduinoVarProblem::UnsupportedType{g.ctype}}, cell));
    std::string out;
    if (!bit) {
      out = g.name;
    } else if (g.cls == GlobalClass::Bit) {
      // Bit and Float must be tested ahead of the width comparison: their var_width is 0, so they
      // would otherwise be reported as a bit out of range.
      return std::unexpected(var_error(g.name, ArduinoVarProblem{ArduinoVarProblem::BoolBitIndex{}}, cell));
    } else if (g.cls == GlobalClass::Float) {
      return std::unexpected(var_error(g.name, ArduinoVarProblem{ArduinoVarProblem::FloatBitIndex{}}, cell));
    } else if (*bit >= var_width(g.cls)) {
      return std::unexpected(var_error(
          g.name, ArduinoVarProblem{ArduinoVarProblem::BitOutOfRange{var_width(g.cls)}}, cell));
    } else {
      out = cvar_bit_read(g, *bit);
    }
    // The name is recorded after all checks have passed, so a rejected reference leaves no trace
    // in names.used.
    names.used.insert(g.name);
    return out;
  }
  // A symbol: render the address it stands for, so that a symbol written
  // in another letter case than its definition still compiles.
  if (auto it = names.context.aliases.find(ascii_lowercase(text));
      it != names.context.aliases.end()) {
    // The symbol's address goes through the same range check as a written one, with the symbol's
    // own text in the message. An alias without an address passes through unchanged as C text.
    if (it->second) return render_address(*it->second, text, cell, sizes);
    return std::string(text);
  }
  // Reports why the first attempt, the device address, failed, since the two later lookups have no
  // reason to give.
  return std::unexpected(func_error(cell, fmt::format("`{}` is not a valid memory reference ({})", text,
                                                      fmt_device_address_error(parsed.error()))));
}

// Works on a default EmitNames that is dropped on return, so the caller's names.used is not
// touched. Both callers below pass text that is already known to be a device address.
CgResult<std::string> render_plain_address(std::string_view text, Pos cell,
                                           const AreaSizes& sizes) {
  EmitNames fresh;
  return render_memory_ref(text, cell, sizes, fresh);
}

// ---- Typed C expressions ---------------------------------------------------

namespace {

// The parser's precedence of a binary operator; -1 for any other text.
int c_binary_prec(std::string_view op) {
  // Levels of 10 and above are accepted only for the three multiplicative operators. Any other
  // text that binary_prec places there becomes -1, which render_c_expr turns into an error.
  const int prec = binary_prec(op);
  return prec < 10 || op == "*" || op == "/" || op == "%" ? prec : -1;
}

// Decides which call names are conversions; every other name is treated as a user function. The
// match is exact, including letter case. A name added here also needs a store rule in the Call
// case of render_c_expr, and a look at may_be_real, if its result is an integer.
std::optional<std::string_view> cast_type(std::string_view name) {
  if (name == "DW") return "int32_t";
  if (name == "WD") return "int16_t";
  if (name == "UD") return "uint32_t";
  if (name == "UW") return "uint16_t";
  if (name == "REAL") return "float";
  return std::nullopt;
}

// Whether the expression calls something other than a type conversion.
bool calls_user_function(const Expr& expr) {
  // Walks with its own stack instead of recursion. The order of the visit does not matter, because
  // one match settles the answer.
  std::vector<const Expr*> stack{&expr};
  while (!stack.empty()) {
    const Expr* node = stack.back();
    stack.pop_back();
    switch (node->kind()) {
      case ExprKind::Unary: stack.push_back(&node->operand()); break;
      case ExprKind::Binary:
        stack.push_back(&node->lhs());
        stack.push_back(&node->rhs());
        break;
      case ExprKind::Call:
        // A conversion has no side effects of its own, so evaluating it twice is harmless, but its
        // arguments may still hold a user call and are searched too.
        if (!cast_type(node->name())) return true;
        for (const Expr& arg : node->args()) stack.push_back(&arg);
        break;
      default: break;
    }
  }
  return false;
}

bool is_decimal_literal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // A leading zero is refused because C reads such a literal as octal: 010 is 8. A lone 0 is
  // accepted, while hexadecimal digits and suffixes have already failed the digit loop.
  return !(text.size() > 1 && text.front() == '0');
}

// The value of a count made of decimal literals joined by + - * (and
// signs), or none for anything else or a value past 128 bits.
std::optional<__int128> constant_count(const Expr& count) {
  switch (count.kind()) {
    case ExprKind::IntLit:
      if (!is_decimal_literal(count.text())) return std::nullopt;
      if (auto v = support::parse_i128(count.text())) return *v;
      return std::nullopt;
    case ExprKind::Unary: {
      if (count.op() != "-" && count.op() != "+") return std::nullopt;
      auto v = constant_count(count.operand());
      if (!v || count.op() == "+") return v;
      __int128 r = 0;
      // Negation can overflow too: the lowest 128-bit value has no positive counterpart.
      if (__builtin_sub_overflow(__int128{0}, *v, &r)) return std::nullopt;
      return r;
    }
    case ExprKind::Binary: {
      if (count.op() != "+" && count.op() != "-" && count.op() != "*") return std::nullopt;
      auto a = constant_count(count.lhs());
      if (!a) return std::nullopt;
      auto b = constant_count(count.rhs());
      if (!b) return std::nullopt;
      __int128 r = 0;
      const bool overflow = count.op() == "+"   ? __builtin_add_overflow(*a, *b, &r)
                            : count.op() == "-" ? __builtin_sub_overflow(*a, *b, &r)
                                                : __builtin_mul_overflow(*a, *b, &r);
      if (overflow) return std::nullopt;
      return r;
    }
    default: return std::nullopt;
  }
}

}  // namespace

namespace cg {

// Counts from 0 to 15 lie inside the width of a promoted int even where int has 16 bits, so the C
// operator is defined and can be written directly. The count 4 * 2 + 1 is 9 and qualifies; 16 goes
// through the helper even if the value turns out to have 32 bits.
bool is_plain_shift_count(const Expr& count) {
  auto v = constant_count(count);
  return v && *v >= 0 && *v <= 15;
}

// Both operands become function arguments separated by a comma, so they need no parentheses
// whatever their operators are.
std::string shift_call(std::string_view op, std::string_view value, std::string_view count) {
  return fmt::format("{}({}, {})", op == "<<" ? kShiftLeftHelper : kShiftRightHelper, value, count);
}

// The width is that of the promoted value's type, a power of two, so a
// count lies inside it when no bit above the width's low bits is set, a
// test that takes a negative count as past the width in the count's own
// type, without comparing an unsigned count against zero.
std::string shift_helpers_text() {
  // Doubled braces are the formatter's escape for single ones. The right shift past the width
  // takes two steps, since one shift by the full width is undefined in C++: with 16 bits, -5
  // becomes -1 after 15 places and stays -1 after one more, while unsigned 40000 becomes 1 and
  // then 0.
  return fmt::format(
      "// 시프트 도우미 (SHL, SHR 박스와 셀 식의 <<, >>): 자리 수가 값의 폭 이상이거나 음수여도\n"
      "// 결과가 정해진다. 한 자리씩 자리 수만큼 민 값이므로, 폭을 넘으면 왼쪽 시프트와\n"
      "// 부호 없는 값의 오른쪽 시프트는 0, 음수인 부호 있는 값의 오른쪽 시프트는 -1이다.\n"
      "template <typename T, typename N>\n"
      "inline auto {0}(T x, N n) -> decltype(x << n) {{\n"
      "    typedef decltype(x << n) R;\n"
      "    typedef decltype(+n) C;\n"
      "    return (n & ~(C)(sizeof(R) * 8 - 1)) == 0 ? (R)(x << n) : (R)0;\n"
      "}}\n"
      "template <typename T, typename N>\n"
      "inline auto {1}(T x, N n) -> decltype(x >> n) {{\n"
      "    typedef decltype(x >> n) R;\n"
      "    typedef decltype(+n) C;\n"
      "    return (n & ~(C)(sizeof(R) * 8 - 1)) == 0 ? (R)(x >> n) : (R)((R)(x >> (sizeof(R) * 8 - 1)) >> 1);\n"
      "}}\n\n",
      kShiftLeftHelper, kShiftRightHelper);
}

}  // namespace cg

bool is_comparison_op(std::string_view op) {
  return op == "<" || op == ">" || op == "==" || op == "!=" || op == "<=" || op == ">=";
}

// Renders the tree recursively and stops at the first error. The argument min_prec is the weakest
// binary level that may stand bare in the surrounding text; a weaker operator comes back in
// parentheses. Callers pass 0 where commas or parentheses already delimit the result. Names of the
// Arduino variables it meets are added to names.used on the way.
CgResult<std::string> render_c_expr(const Expr& expr, Pos cell, std::uint8_t min_prec,
                                    const AreaSizes& sizes, EmitNames& names) {
  switch (expr.kind()) {
    case ExprKind::IntLit:
    case ExprKind::FloatLit: return expr.text();
    case ExprKind::Ident: return render_memory_ref(expr.text(), cell, sizes, names);
    case ExprKind::Unary: {
      // The high minimum forces parentheses around an operand such as a + b, giving -(a + b)
      // instead of -a + b.
      auto operand = render_c_expr(expr.operand(), cell, 21, sizes, names);
      if (!operand) return operand;
      // Without these parentheses two minus signs would join into the decrement operator: -(-x)
      // must not be written --x.
      if (expr.operand().kind() == ExprKind::Unary) return expr.op() + "(" + *operand + ")";
      return expr.op() + *operand;
    }
    case ExprKind::Binary: {
      const int p = c_binary_prec(expr.op());
      if (p < 0)
        return std::unexpected(func_error(
            cell, "internal error: entered unreachable code: c_binary_prec called with non-binary op " +
                      expr.op()));
      // A shift by a count that is not a constant from 0 to 15 is handed to the emitted helper,
      // which defines the result for negative and oversized counts.
      if ((expr.op() == "<<" || expr.op() == ">>") && !is_plain_shift_count(expr.rhs())) {
        auto value = render_c_expr(expr.lhs(), cell, 0, sizes, names);
        if (!value) return value;
        auto count = render_c_expr(expr.rhs(), cell, 0, sizes, names);
        if (!count) return count;
        return shift_call(expr.op(), *value, *count);
      }
      // The left side keeps level p and the right side gets p + 1, which preserves left
      // associativity: (a - b) - c prints as a - b - c, but a - (b - c) keeps its parentheses.
      auto lhs = render_c_expr(expr.lhs(), cell, static_cast<std::uint8_t>(p), sizes, names);
      if (!lhs) return lhs;
      auto rhs = render_c_expr(expr.rhs(), cell, static_cast<std::uint8_t>(p + 1), sizes, names);
      if (!rhs) return rhs;
      std::string text = *lhs + " " + expr.op() + " " + *rhs;
      if (p < min_prec) return "(" + text + ")";
      return text;
    }
    case ExprKind::Call: {
      if (auto type = cast_type(expr.name())) {
        if (expr.args().size() != 1)
          return std::unexpected(arg_count(cell, expr.name(), 1, expr.args().size()));
        auto arg = render_c_expr(expr.args().front(), cell, 0, sizes, names);
        if (!arg) return arg;
        // A conversion to an integer type follows the REAL store rule.
        const cg::RealStore store = expr.name() == "DW"   ? cg::RealStore::I32
                                    : expr.name() == "WD" ? cg::RealStore::I16
                                    : expr.name() == "UD" ? cg::RealStore::U32
                                    : expr.name() == "UW" ? cg::RealStore::U16
                                                          : cg::RealStore::None;
        // REAL maps to None and ends in the plain cast. The other conversions use a saturating
        // helper when the argument may be a float: DW of the cell R[3] becomes velka_to_i32(R[3]),
        // while DW of the integer cell D[3] stays (int32_t)(D[3]).
        if (store != cg::RealStore::None) {
          std::string value = cg::real_store_value(store, expr.args().front(), *arg, names);
          // Changed text is the sign that real_store_value wrapped the argument. The helper
          // already returns the target type, so no cast is added around it.
          if (value != *arg) return value;
        }
        return fmt::format("({})({})", *type, *arg);
      }
      // A user function is emitted under its own name with its arguments in order; neither its
      // existence nor its argument count is checked here.
      std::string text = expr.name() + "(";
      for (std::size_t i = 0; i < expr.args().size(); ++i) {
        auto arg = render_c_expr(expr.args()[i], cell, 0, sizes, names);
        if (!arg) return arg;
        if (i > 0) text += ", ";
        text += *arg;
      }
      return text + ")";
    }
  }
  return std::string();
}

namespace cg {

namespace {

// A literal whose digits (before any exponent) are all zero.
bool is_zero_literal(std::string_view text) {
  for (char c : text) {
    // Digits of the exponent say nothing about zero: 0.0e5 is zero, and 0.5e0 is already settled
    // by its 5.
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

// Looks through signs, so -0 and +(-3) count as literals. Computed constants such as 2 - 2 do not,
// and their divisor is tested at run time.
const Expr* literal_of(const Expr& e) {
  if (e.kind() == ExprKind::IntLit || e.kind() == ExprKind::FloatLit) return &e;
  if (e.kind() == ExprKind::Unary && (e.op() == "-" || e.op() == "+")) return literal_of(e.operand());
  return nullptr;
}

}  // namespace

CgResult<void> collect_divisor_guards(const Expr& expr, Pos cell, const AreaSizes& sizes, EmitNames& names,
                                      bool in_contact, std::vector<std::string>& guards) {
  // Post-order without recursion: a divisor inside another divisor is
  // tested first, so the joined guard never divides by zero itself.
  std::vector<std::pair<const Expr*, bool>> stack{{&expr, false}};
  while (!stack.empty()) {
    auto [node, children_done] = stack.back();
    stack.pop_back();
    if (!children_done) {
      // The node goes back with its flag set and its children are stacked above it, so it is
      // handled once the whole subtree is done.
      stack.emplace_back(node, true);
      if (node->kind() == ExprKind::Unary) stack.emplace_back(&node->operand(), false);
      else if (node->kind() == ExprKind::Binary) {
        // The right side is pushed first so that the left side is popped first, which yields
        // guards in source order. Call arguments are pushed in reverse for the same reason.
        stack.emplace_back(&node->rhs(), false);
        stack.emplace_back(&node->lhs(), false);
      } else if (node->kind() == ExprKind::Call) {
        for (auto it = node->args().rbegin(); it != node->args().rend(); ++it) stack.emplace_back(&*it, false);
      }
      continue;
    }
    if (node->kind() != ExprKind::Binary || (node->op() != "/" && node->op() != "%")) continue;
    // For a / (b / c) the guard on c is added first and the guard on b / c after it. New guards
    // are appended, so one list can collect from several expressions.
    auto guard = divisor_guard(node->rhs(), cell, sizes, names, in_contact);
    if (!guard) return std::unexpected(guard.error());
    if (!guard->empty()) guards.push_back(*guard);
  }
  return {};
}

// Has three results: an error when the divisor is a literal zero, an empty string when no test is
// to be emitted, or the text of a test. The in_contact flag changes only the kind of error, not
// the rule.
CgResult<std::string> divisor_guard(const Expr& divisor, Pos cell, const AreaSizes& sizes, EmitNames& names,
                                    bool in_contact) {
  if (const Expr* lit = literal_of(divisor)) {
    if (!is_zero_literal(lit->text())) return std::string();
    const std::string message = fmt::format("division by zero: the divisor `{}` is the constant 0", lit->text());
    return std::unexpected(in_contact ? expr_error(message, cell) : func_error(cell, message));
  }
  // A divisor that calls a user function would call it twice, in the test
  // and in the division; such a division stays as written.
  if (calls_user_function(divisor)) return std::string();
  // Operands of "!=" bind tighter than it, so the renderer adds the
  // parentheses a compound divisor needs.
  auto text = render_c_expr(divisor, cell, 7, sizes, names);
  if (!text) return text;
  return *text + " != 0";
}

// Keeps the order of the list. Since && stops at the first false operand, a later guard that
// itself divides is evaluated only after the guard on its divisor has held. An empty list gives an
// empty string, not a true condition.
std::string join_guards(const std::vector<std::string>& guards) {
  std::string out;
  for (const std::string& g : guards) out += (out.empty() ? "" : " && ") + g;
  return out;
}

}  // namespace cg

// Gives the signed literal to write instead of a word constant outside the int16_t range, or
// nothing when the assignment should stay as it is. Storing 40000 in a D word becomes -25536,
// which has the same 16 bits.
std::optional<std::string> rewrite_word_constant(const FuncStmt::Assign& assign,
                                                 const EmitNames& names) {
  // Compound assignments are left alone, because their constant is an operand of arithmetic and
  // not the pattern to be stored.
  if (assign.op != "=" || assign.target.kind() != ExprKind::Ident) return std::nullopt;
  std::string text;
  if (assign.value.kind() == ExprKind::IntLit && is_decimal_literal(assign.value.text())) {
    text = assign.value.text();
  } else if (assign.value.kind() == ExprKind::Unary && assign.value.op() == "-" &&
             assign.value.operand().kind() == ExprKind::IntLit &&
             is_decimal_literal(assign.value.operand().text())) {
    text = "-" + assign.value.operand().text();
  } else {
    return std::nullopt;
  }
  // An Arduino variable has its own declared type, so the 16-bit rule for device words does not
  // apply to it.
  if (std::holds_alternative<VariableRef::Variable>(
          resolve_arduino_variable(names.context, assign.target.text()).ref))
    return std::nullopt;
  auto address = operand_device_address(assign.target.text(), names.context);
  if (!address || address->bit || address->width != AddressWidth::Word ||
      (address->area != MemoryArea::D && address->area != MemoryArea::C &&
       address->area != MemoryArea::T))
    return std::nullopt;
  auto value = support::parse_i128(text);
  // A constant already in range needs no rewriting. One too long for 128 bits fails to parse and
  // goes on to be rewritten, which works because the pattern is computed digit by digit.
  if (value && *value >= -32768 && *value <= 32767) return std::nullopt;
  std::string pattern = cg::decimal_to_u16_pattern(text);
  // The pattern is between 0 and 65535, so stoul has digits to read and the narrowing loses
  // nothing. The step to int16_t then gives the signed reading: 70000 has the pattern 4464 and
  // stays positive.
  const auto u = static_cast<std::uint16_t>(std::stoul(pattern));
  return std::to_string(static_cast<std::int16_t>(u));
}

// ---- Stores ------------------------------------------------------------------

namespace {

// Clears the bit and then puts in the new one, leaving the other 15 as they were. Comparing the
// value with 0 first reduces it to 0 or 1: storing 6 into bit 3 contributes 8, whereas shifting
// the 6 itself would disturb other bits.
std::string word_bit_store(char letter, std::uint32_t w, std::uint32_t b, std::string_view value) {
  return fmt::format("{0}[{1}] = (uint16_t)(({0}[{1}] & ~(1u << {2})) | ((({3}) != 0) << {2}));",
                     letter, w, b, value);
}

}  // namespace

namespace cg {
std::string render_word_bit_store(char letter, std::uint32_t w, std::uint32_t b,
                                  std::string_view value) {
  return word_bit_store(letter, w, b, value);
}
}  // namespace cg

// Builds the statement for destinations that need more than one plain assignment: groups of P or M
// bits, single bits of D or C, and double words. A destination that is one array element, such as
// a D word or a bit of an M word, ends in the error at the bottom, so callers handle those
// themselves. No range is checked here; that has to happen before.
CgResult<std::string> render_lvalue_store(const DeviceAddress& a, std::string_view text,
                                          std::string_view value, Pos cell) {
  const char letter = memory_area_letter(a.area);
  const bool bit_area = a.area == MemoryArea::P || a.area == MemoryArea::M;
  if (bit_area && !a.bit) {
    std::string_view ctype;
    std::uint32_t width = 0;
    switch (a.width) {
      case AddressWidth::Byte: ctype = "uint8_t"; width = 8; break;
      case AddressWidth::Word: ctype = "uint16_t"; width = 16; break;
      case AddressWidth::Dword: ctype = "uint32_t"; width = 32; break;
      default:
        return std::unexpected(func_error(
            cell, fmt::format("internal: unexpected P/M scatter width ({}) for `{}`",
                              address_width_name(a.width), text)));
    }
    // The value is computed once into _aw before any element changes, so a value that reads the
    // same bits still sees their old state. Byte 1 of M starts at element 8 and then writes M[8]
    // to M[15]. The braces keep _aw local, so several such stores can follow each other.
    const std::uint32_t f = sat_mul(width, a.index);
    std::string out = fmt::format("{{ {} _aw = ({}); {}[{}] = _aw & 1;", ctype, value, letter, f);
    for (std::uint32_t i = 1; i < width; ++i)
      out += fmt::format(" {}[{}] = (_aw >> {}) & 1;", letter, sat_add(f, i), i);
    return out + " }";
  }
  if (a.bit && (a.area == MemoryArea::D || a.area == MemoryArea::C)) {
    if (a.width == AddressWidth::Word) return word_bit_store(letter, a.index, *a.bit, value);
    if (a.width == AddressWidth::Dword) {
      // Picks the half that holds the bit: bit 20 of double word 5 is bit 4 of element 11, and bit
      // 3 is bit 3 of element 10.
      const std::uint32_t w = sat_add(sat_mul(2, a.index), *a.bit >= 16 ? 1 : 0);
      return word_bit_store(letter, w, *a.bit % 16, value);
    }
  }
  if (!a.bit && a.width == AddressWidth::Dword &&
      (a.area == MemoryArea::D || a.area == MemoryArea::C || a.area == MemoryArea::T)) {
    // The temporary matters when the value reads its own destination: writing the low half first
    // would otherwise change what the high half is computed from.
    const std::uint32_t lo = sat_mul(2, a.index);
    return fmt::format("{{ uint32_t _aw = ({}); {}[{}] = (uint16_t)_aw; {}[{}] = (uint16_t)(_aw >> 16); }}",
                       value, letter, lo, letter, sat_add(lo, 1));
  }
  return std::unexpected(func_error(
      cell, fmt::format("internal: unexpected lvalue shape ({}/{}) with .bit for `{}`", letter,
                        address_width_name(a.width), text)));
}

std::string render_cvar_bit_store(const ArduinoGlobal& var, std::uint32_t bit,
                                  std::string_view value) {
  // The declared type without volatile or const is used for the cast back, while the bit
  // arithmetic runs in the unsigned type of the same width.
  const std::string t = strip_cv_qualifiers(var.ctype);
  const std::string_view u = var_utype(var.cls);
  if (!var.is_volatile)
    return fmt::format("{0} = ({1})(({0} & ~(({2})1 << {3})) | (({2})(({4}) ? 1 : 0) << {3}));",
                       var.name, t, u, bit, value);
  // A volatile variable may be shared with an interrupt handler, so the read and the write back
  // happen with interrupts off. The value is computed before cli() to keep that stretch short.
  // Restoring SREG, instead of switching interrupts on, leaves them off if they were off before.
  return fmt::format(
      "{{ uint8_t velka_bit = ({4}) ? 1 : 0; uint8_t velka_sreg = SREG; cli(); {0} = ({1})(({0} & "
      "~(({2})1 << {3})) | (({2})velka_bit << {3})); SREG = velka_sreg; }}",
      var.name, t, u, bit, value);
}

// Needs no value expression, because the new state is fixed by the set flag. That allows a single
// |= or &= where render_cvar_bit_store has to clear and then insert.
std::string render_set_reset_write(const CoilTarget& target, bool set) {
  switch (target.kind) {
    case CoilTarget::Kind::MemoryCell: return target.text + (set ? " = HIGH;" : " = LOW;");
    case CoilTarget::Kind::WordBit:
      if (set) return fmt::format("{}[{}] |= (uint16_t)(1u << {});", target.letter, target.index, target.bit);
      return fmt::format("{}[{}] &= (uint16_t)~(1u << {});", target.letter, target.index, target.bit);
    case CoilTarget::Kind::ArduinoVar: {
      const ArduinoGlobal& v = target.var;
      if (!target.has_bit) return v.name + (set ? " = HIGH;" : " = LOW;");
      const std::string_view u = var_utype(v.cls);
      // The 1 is cast to the variable's unsigned type before it is shifted, since a plain int of
      // 16 bits cannot reach bit 16 and above of a double word variable.
      std::string s = set ? fmt::format("{} |= ({})1 << {};", v.name, u, target.bit)
                          : fmt::format("{} &= ({})~(({})1 << {});", v.name,
                                        strip_cv_qualifiers(v.ctype), u, target.bit);
      // Even |= on a volatile variable is a read followed by a write, so it gets the same SREG
      // bracket as the bit store.
      if (v.is_volatile) s = "{ uint8_t velka_sreg = SREG; cli(); " + s + " SREG = velka_sreg; }";
      return s;
    }
  }
  return std::string();
}

CgResult<std::string> render_cvar_store(const ArduinoGlobal& g, std::optional<std::uint32_t> bit,
                                        std::string_view op, std::string_view value, Pos cell,
                                        EmitNames& names) {
  if (g.cls == GlobalClass::Unsupported)
    return std::unexpected(
        var_error(g.name, ArduinoVarProblem{ArduinoVarProblem::UnsupportedType{g.ctype}}, cell));
  // Refused for whole and bit stores alike, and ahead of the bit checks, so a const variable is
  // reported as read-only even when the bit is wrong as well.
  if (g.is_const) return std::unexpected(var_error(g.name, ArduinoVarProblem{ArduinoVarProblem::ReadOnly{}}, cell));
  if (bit) {
    if (g.cls == GlobalClass::Bit)
      return std::unexpected(var_error(g.name, ArduinoVarProblem{ArduinoVarProblem::BoolBitIndex{}}, cell));
    if (g.cls == GlobalClass::Float)
      return std::unexpected(var_error(g.name, ArduinoVarProblem{ArduinoVarProblem::FloatBitIndex{}}, cell));
    if (*bit >= var_width(g.cls))
      return std::unexpected(var_error(
          g.name, ArduinoVarProblem{ArduinoVarProblem::BitOutOfRange{var_width(g.cls)}}, cell));
  }
  names.used.insert(g.name);
  // A whole variable takes the operator as written, so x += 2 stays a compound assignment.
  if (!bit) return fmt::format("{} {} {};", g.name, op, value);
  std::string v(value);
  // A single bit has no compound form in C, so the operator is unfolded: |= on bit 3 becomes the
  // old bit, then | and the new value. The length test keeps plain = out, which would leave an
  // empty operator.
  if (op.size() >= 2 && op.back() == '=')
    v = fmt::format("({}) {} ({})", cvar_bit_read(g, *bit), op.substr(0, op.size() - 1), value);
  return render_cvar_bit_store(g, *bit, v);
}

// ---- Coil targets ----------------------------------------------------------

namespace cg {

// Compares parsed identifiers, not spellings. Null means either that the text is no such
// identifier or that no pin of the board has it.
const Pin* find_pin_by_ld(const Board& board, std::string_view text) {
  auto ld = parse_ld_identifier(text);
  if (!ld) return nullptr;
  for (const Pin& pin : board.pins)
    if (pin.ldindex && *pin.ldindex == *ld) return &pin;
  return nullptr;
}

std::string format_ld_element(const LdAddress& ld) {
  return fmt::format("{}[{}]", ld_area_letter(ld.area), ld.index);
}

CgResult<void> check_pin_writable(const Board& board, const Pin& pin, Pos cell);

}  // namespace cg

// Decides what a coil writes to, trying in order a board pin, an M relay, a bit of a larger device
// address and an Arduino variable. Whatever is accepted is a single bit, described so that
// render_set_reset_write can set or clear it.
CgResult<CoilTarget> lower_output_write(std::string_view text, const Board& board, Pos cell,
                                        const AreaSizes& sizes, EmitNames& names) {
  auto pin_target = [&](const Pin& pin) -> CgResult<CoilTarget> {
    if (!pin.ldindex) return std::unexpected(expr_error("used pin has ldindex (usepin invariant)", cell));
    if (pin.direction == PinDirection::OUT)
      if (auto ok = check_pin_writable(board, pin, cell); !ok) return std::unexpected(ok.error());
    CoilTarget t;
    t.text = format_ld_element(*pin.ldindex);
    return t;
  };
  auto ld = parse_ld_identifier(text);
  if (ld) {
    // A matching pin is taken before the M range check below, so a pin is not measured against
    // m_count. An identifier of another area without a pin goes on to the later lookups.
    if (const Pin* pin = find_pin_by_ld(board, text)) return pin_target(*pin);
    if (ld->area == LdArea::M) {
      if (ld->index >= sizes.m)
        return std::unexpected(expr_error(
            fmt::format("internal relay out of range: M{} but m_count = {} (valid M index < {})",
                        ld->index, sizes.m, sizes.m),
            cell));
      CoilTarget t;
      t.text = fmt::format("M[{}]", ld->index);
      return t;
    }
  }
  auto parsed = parse_device_address(text);
  // A plain bit address is let through to the lookups below; addresses with a .bit and those wider
  // than a bit are settled inside this block, either as a target or as an error.
  if (parsed && (parsed->bit || parsed->width != AddressWidth::Bit)) {
    const DeviceAddress& a = *parsed;
    const bool bit_area = a.area == MemoryArea::P || a.area == MemoryArea::M;
    if (a.bit && bit_area) {
      // Checks the range and gives the one element behind the bit, for example M[35] for bit 3 of
      // word 2, which is then written like any other cell.
      auto rendered = render_plain_address(text, cell, sizes);
      if (!rendered) return std::unexpected(rendered.error());
      CoilTarget t;
      t.text = *rendered;
      return t;
    }
    if (a.bit && (a.area == MemoryArea::D || a.area == MemoryArea::C) &&
        (a.width == AddressWidth::Word || a.width == AddressWidth::Dword)) {
      // Needed here because this branch builds element and bit by hand and does not pass through
      // render_address.
      if (auto ok = check_memory_range(a.area, address_highest_index(a), sizes, text, cell); !ok)
        return std::unexpected(ok.error());
      CoilTarget t;
      t.kind = CoilTarget::Kind::WordBit;
      t.letter = memory_area_letter(a.area);
      if (a.width == AddressWidth::Word) {
        t.index = a.index;
        t.bit = *a.bit;
      } else {
        // Uses the same split as the double word case of render_lvalue_store: bit 20 of double
        // word 5 becomes bit 4 of element 11. The two must stay in step, or set and reset would
        // hit another bit than a normal store.
        t.index = sat_add(sat_mul(2, a.index), *a.bit >= 16 ? 1 : 0);
        t.bit = *a.bit % 16;
      }
      return t;
    }
    return std::unexpected(expr_error(
        fmt::format("word/dword reference `{}` cannot appear in coil slot (bit-valued reference required)",
                    text),
        cell));
  }
  std::optional<std::uint32_t> bit;
  bool is_var = false;
  auto var = resolve_var(text, cell, names, bit, is_var);
  if (!var) return std::unexpected(var.error());
  if (!is_var) {
    if (const Pin* pin = find_pin_by_ld(board, text)) return pin_target(*pin);
    return std::unexpected(expr_error(fmt::format("pin reference {} not found in board", text), cell));
  }
  const ArduinoGlobal& g = **var;
  auto problem = [&](ArduinoVarProblem p) { return std::unexpected(var_error(g.name, std::move(p), cell)); };
  if (g.cls == GlobalClass::Unsupported) return problem({ArduinoVarProblem::UnsupportedType{g.ctype}});
  if (g.is_const) return problem({ArduinoVarProblem::ReadOnly{}});
  if (g.cls == GlobalClass::Bit && bit) return problem({ArduinoVarProblem::BoolBitIndex{}});
  // A float cannot be a coil in either form; the two problems only tell the user whether the bit
  // suffix or the variable itself is at fault.
  if (g.cls == GlobalClass::Float)
    return bit ? problem({ArduinoVarProblem::FloatBitIndex{}}) : problem({ArduinoVarProblem::NotACoil{g.cls}});
  // An integer variable is a coil only through one of its bits. The range test protects the shifts
  // built later from target.bit, which do not test it again.
  if (g.cls != GlobalClass::Bit) {
    if (!bit) return problem({ArduinoVarProblem::NotACoil{g.cls}});
    if (*bit >= var_width(g.cls)) return problem({ArduinoVarProblem::BitOutOfRange{var_width(g.cls)}});
  }
  names.used.insert(g.name);
  CoilTarget t;
  if (g.cls == GlobalClass::Bit) {
    t.text = g.name;  // a bool variable is written like a bit cell
    return t;
  }
  t.kind = CoilTarget::Kind::ArduinoVar;
  t.var = g;
  t.has_bit = true;
  t.bit = *bit;
  return t;
}

// ---- Counter presets ---------------------------------------------------------

CgResult<std::string> render_counter_preset_load(bool is_dc, std::uint32_t n,
                                                 const DeviceAddress& preset, Pos cell,
                                                 const AreaSizes& sizes) {
  // Writes the address back to text and renders that, which also checks the preset's range. The
  // counter elements n and n + 1 are not checked here.
  auto x = render_plain_address(fmt_device_address(preset), cell, sizes);
  if (!x) return x;
  // Only a whole double word needs the 32-bit handling; a single bit of one reads as 0 or 1 and
  // fits the short forms.
  const bool wide_source = preset.width == AddressWidth::Dword && !preset.bit;
  const std::uint32_t n1 = sat_add(n, 1);
  // A counter with is_dc set spans two elements, low half first: a preset of 70000 stores 4464 in
  // C[n] and 1 in C[n+1]. The temporary makes both halves come from one reading of the preset.
  if (is_dc && wide_source)
    return fmt::format(
        "{{ uint32_t velka_pst = {}; C[{}] = (int16_t)(uint16_t)(velka_pst & 0xFFFFUL); C[{}] = "
        "(int16_t)(uint16_t)(velka_pst >> 16); _c_done[{}] = 0; }}",
        *x, n, n1, n);
  // A preset no wider than a word fills the low half, so the high half must be cleared or the
  // previous count would remain in it.
  if (is_dc) return fmt::format("C[{}] = (int16_t)(uint16_t){}; C[{}] = 0; _c_done[{}] = 0;", n, *x, n1, n);
  // One element cannot hold more than 16 bits, so a larger preset is limited to 65535 and not cut:
  // 70000 loads 65535 instead of 4464. The element keeps that as its 16-bit pattern, which reads
  // as -1 when signed.
  if (wide_source)
    return fmt::format(
        "{{ uint32_t velka_pst = {}; C[{}] = (int16_t)(uint16_t)((velka_pst > 65535UL) ? 65535UL : "
        "velka_pst); _c_done[{}] = 0; }}",
        *x, n, n);
  return fmt::format("C[{}] = (int16_t)(uint16_t){}; _c_done[{}] = 0;", n, *x, n);
}

// ---- REAL into integer destinations ------------------------------------------

namespace cg {

namespace {

struct RealRange {
  std::string_view c_type;
  double low;   // the lowest value
  double high;  // the highest value
};

RealRange range_of(RealStore store) {
  switch (store) {
    case RealStore::I16: return {"int16_t", -32768.0, 32767.0};
    case RealStore::U16: return {"uint16_t", 0.0, 65535.0};
    case RealStore::I32: return {"int32_t", -2147483648.0, 2147483647.0};
    case RealStore::U32: return {"uint32_t", 0.0, 4294967295.0};
    case RealStore::U8: return {"uint8_t", 0.0, 255.0};
    case RealStore::None: break;
  }
  return {"", 0.0, 0.0};
}

}  // namespace

}  // namespace cg

// Collects the functions whose declared result is an integer, so that may_be_real can leave their
// calls alone. It reads only the text before the first parenthesis: the last identifier is the
// name and the words before it form the type.
std::set<std::string, std::less<>> integer_function_names(const std::vector<std::string>& declarations) {
  static constexpr std::string_view kIntegerWords[] = {
      "int",      "long",    "short",    "char",     "unsigned", "signed",  "bool",     "boolean",
      "byte",     "word",    "size_t",   "const",    "volatile", "static",  "inline",   "extern",
      "int8_t",   "int16_t", "int32_t",  "int64_t",  "uint8_t",  "uint16_t", "uint32_t", "uint64_t"};
  std::set<std::string, std::less<>> out;
  for (const std::string& d : declarations) {
    const std::size_t paren = d.find('(');
    if (paren == std::string::npos) continue;
    std::string_view head = support::trim_end(std::string_view(d).substr(0, paren));
    std::size_t start = head.size();
    const auto name_byte = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    while (start > 0 && name_byte(head[start - 1])) --start;
    const std::string_view name = head.substr(start);
    if (name.empty()) continue;
    bool integer = true, any = false;
    for (std::string_view word : support::split_white_space(head.substr(0, start))) {
      any = true;
      // One unknown word is enough to leave the function out. That covers float, pointers such as
      // int* and names of typedefs; the price for an integer typedef is a helper call that passes
      // the value through.
      if (std::find(std::begin(kIntegerWords), std::end(kIntegerWords), word) == std::end(kIntegerWords)) integer = false;
    }
    // A name with no type words before it is not taken, so a bare call or constructor does not
    // count as an integer function.
    if (integer && any) out.emplace(name);
  }
  return out;
}

namespace cg {

// Both the calls and the emitted definitions take their names from here, which keeps them matched.
// None has no helper and must be filtered out first, as real_store_value does.
std::string_view real_store_helper(RealStore store) {
  switch (store) {
    case RealStore::I16: return "velka_to_i16";
    case RealStore::U16: return "velka_to_u16";
    case RealStore::I32: return "velka_to_i32";
    case RealStore::U32: return "velka_to_u32";
    case RealStore::U8: return "velka_to_u8";
    case RealStore::None: break;
  }
  return {};
}

// Errs toward true. A wrongly wrapped integer goes through the helper's template unchanged, but a
// float taken for an integer would lose the saturation on store.
bool may_be_real(const Expr& expr, const EmitNames& names) {
  switch (expr.kind()) {
    case ExprKind::IntLit: return false;
    case ExprKind::FloatLit: return true;
    case ExprKind::Ident: {
      // Variables are looked up before device addresses. A bit of a variable reads as 0 or 1 and
      // is therefore not a float.
      const VariableRef ref = resolve_arduino_variable(names.context, expr.text());
      if (const auto* var = std::get_if<VariableRef::Variable>(&ref.ref))
        return !var->bit && var->global->cls == GlobalClass::Float;
      const auto address = operand_device_address(expr.text(), names.context);
      return address && address->area == MemoryArea::R && !address->bit;
    }
    case ExprKind::Unary: return expr.op() != "!" && may_be_real(expr.operand(), names);
    case ExprKind::Binary: {
      const std::string& op = expr.op();
      // Comparisons and logical operators give 0 or 1 even when their operands are floats, so the
      // operands need not be looked at.
      if (is_comparison_op(op) || op == "&&" || op == "||") return false;
      return may_be_real(expr.lhs(), names) || may_be_real(expr.rhs(), names);
    }
    case ExprKind::Call: {
      const std::string& name = expr.name();
      if (name == "DW" || name == "WD" || name == "UD" || name == "UW") return false;
      // Any function not known to return an integer counts as possibly float. REAL takes this path
      // as well, which suits its float result.
      return !names.integer_functions.contains(name);
    }
  }
  return true;
}

std::string real_store_value(RealStore store, const Expr& value, std::string text, const EmitNames& names) {
  if (store == RealStore::None || !may_be_real(value, names)) return text;
  return fmt::format("{}({})", real_store_helper(store), text);
}

// Chooses the saturation range from the shape of the destination. None means that the value is
// stored without a helper.
RealStore real_store_of(const DeviceAddress& a, const EmitNames& names) {
  const bool bit_area = a.area == MemoryArea::P || a.area == MemoryArea::M;
  if (bit_area) {
    if (a.bit) return RealStore::None;
    switch (a.width) {
      case AddressWidth::Bit: return a.area == MemoryArea::P ? RealStore::U8 : RealStore::None;
      case AddressWidth::Byte: return RealStore::U8;
      case AddressWidth::Word: return RealStore::U16;
      case AddressWidth::Dword: return RealStore::U32;
      default: return RealStore::None;
    }
  }
  // R cells take the float as it is, and a single bit is stored by testing its value against 0, so
  // neither needs a range.
  if (a.area == MemoryArea::R || a.bit) return RealStore::None;
  if (a.width == AddressWidth::Dword) return RealStore::I32;
  // The same word area can hold signed and unsigned words, and names.unsigned_words tells which.
  // It matters at both ends: 60000.0 is stored as 60000 in an unsigned word but as 32767 in a
  // signed one, and -5.0 becomes 0 or stays -5.
  if (a.width == AddressWidth::Word)
    return names.unsigned_words.contains({a.area, a.index}) ? RealStore::U16 : RealStore::I16;
  return RealStore::None;
}

std::string real_store_helpers_text() {
  std::string out =
      "// REAL 을 정수 칸에 저장하는 규칙 (워드, 더블 워드, 비트 묶음, DW() 등 모든 정수 대상에 같다):\n"
      "// 대상 범위 안은 0 쪽으로 버리고 (-1.5 는 -1), 범위 밖은 대상의 한계로 포화하며 (D 워드에 1e10 은\n"
      "// 32767), NaN 은 대상의 가장 작은 값이다 (워드 -32768, 더블 워드 -2147483648, 부호 없는 대상 0).\n"
      "// 정수 값은 C 의 변환 그대로 지나간다 (코드 없음). float 는 지수 비트로 범위를 가린다.\n"
      "static inline uint32_t velka_real_bits(float v) {\n"
      "    uint32_t b;\n"
      "    __builtin_memcpy(&b, &v, sizeof b);\n"
      "    return b;\n"
      "}\n";
  struct Row {
    RealStore store;
    int bits;  // magnitude bits: |v| >= 2^bits lies outside
    bool is_signed;
    // The first two are the limits as C text. The wide pair lies one step outside the range and is
    // compared exclusively, since truncation brings values between the two back inside: -32768.5
    // becomes -32768.
    std::string_view low, high, wide_low, wide_high;
  };
  // The lowest int32_t is written as a subtraction because C has no negative literals, and
  // 2147483648 alone does not fit a 32-bit long.
  static constexpr Row kRows[] = {
      {RealStore::I16, 15, true, "(int16_t)-32768", "(int16_t)32767", "-32769.0", "32768.0"},
      {RealStore::U16, 16, false, "(uint16_t)0", "(uint16_t)65535u", "-1.0", "65536.0"},
      {RealStore::I32, 31, true, "(int32_t)(-2147483647L - 1)", "(int32_t)2147483647L", "-2147483649.0",
       "2147483648.0"},
      {RealStore::U32, 32, false, "(uint32_t)0", "(uint32_t)4294967295UL", "-1.0", "4294967296.0"},
      {RealStore::U8, 8, false, "(uint8_t)0", "(uint8_t)255", "-1.0", "256.0"},
  };
  for (const Row& r : kRows) {
    const std::string_view name = real_store_helper(r.store);
    const std::string_view type = range_of(r.store).c_type;
    // The template catches integer arguments and is a plain conversion. For float and double
    // arguments overload resolution prefers the two ordinary functions emitted after it.
    out += fmt::format("template <typename V> inline {0} {1}(V v) {{ return ({0})v; }}\n", type, name);
    out += fmt::format("inline {0} {1}(float v) {{\n    const uint32_t b = velka_real_bits(v);\n", type, name);
    if (r.is_signed) {
      // A float whose exponent field is at least 127 + bits has a magnitude of 2^bits or more; for
      // int16_t that is 142, meaning 32768 and up. The uint8_t cast drops the sign bit. Shifting
      // left by one also removes the sign, and a result above 0xFF000000 is NaN, which goes to the
      // low limit. Infinity gives exactly 0xFF000000 and follows its sign.
      out += fmt::format(
          "    if ((uint8_t)(b >> 23) >= {0}) {{ return ((b & 0x80000000UL) || (b << 1) > 0xFF000000UL) ? {1} : {2}; }}\n",
          127 + r.bits, r.low, r.high);
    } else {
      // For unsigned targets the sign is tested before the size, so -0.5 and -1e10 both give 0 and
      // the exponent test below sees only positive values.
      out += fmt::format("    if ((b & 0x80000000UL) || (b << 1) > 0xFF000000UL) {{ return {}; }}\n", r.low);
      out += fmt::format("    if ((uint8_t)(b >> 23) >= {}) {{ return {}; }}\n", 127 + r.bits, r.high);
    }
    out += fmt::format("    return ({})v;\n}}\n", type);
    // Where double is as small as float, the call is passed on to the float version. Otherwise
    // plain comparisons are used, and the first is written as a negated greater-than because NaN
    // fails every comparison and so returns the low limit.
    out += fmt::format(
        "inline {0} {1}(double v) {{\n"
        "    if (sizeof(double) == sizeof(float)) {{ return {1}((float)v); }}\n"
        "    if (!(v > {2})) {{ return {3}; }}\n"
        "    if (v >= {4}) {{ return {5}; }}\n"
        "    return ({0})v;\n}}\n",
        type, name, r.wide_low, r.low, r.wide_high, r.high);
  }
  return out + "\n";
}

}  // namespace cg

}  // namespace velkac
