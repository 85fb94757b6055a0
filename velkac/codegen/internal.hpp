// Helpers shared by the code generator's source files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/codegen/ladder.hpp>

namespace velkac {

// "Bit", "Byte", "Word", "Dword", "Float": the width names of messages.
std::string_view address_width_name(AddressWidth width);

CgResult<std::string> render_cvar_store(const ArduinoGlobal& var, std::optional<std::uint32_t> bit,
                                        std::string_view op, std::string_view value, Pos cell,
                                        EmitNames& names);

namespace cg {

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b);
std::uint32_t sat_mul(std::uint32_t a, std::uint32_t b);

CompileError expr_error(std::string message, Pos cell);
CompileError func_error(Pos cell, std::string message);
CompileError arg_count(Pos cell, std::string_view name, std::size_t expected, std::size_t got);
CompileError var_error(std::string_view name, ArduinoVarProblem problem, Pos cell);
CompileError locate_box_error(const BoxFnError& error, Pos cell);

std::uint32_t var_width(GlobalClass cls);
std::string_view var_utype(GlobalClass cls);
std::string strip_cv_qualifiers(std::string_view ctype);
std::string cvar_bit_read(const ArduinoGlobal& var, std::uint32_t bit);
// The variable an operand names (is_var set), none for no variable, or the
// arduino-var error of a name the ladder cannot use.
CgResult<const ArduinoGlobal*> resolve_var(std::string_view text, Pos cell, EmitNames& names,
                                           std::optional<std::uint32_t>& bit, bool& is_var);
// Decimal digits of `text` accumulated modulo 65536, negated for a leading
// '-', as an unsigned decimal.
std::string decimal_to_u16_pattern(std::string_view text);
std::string render_word_bit_store(char letter, std::uint32_t w, std::uint32_t b,
                                  std::string_view value);

const Pin* find_pin_by_ld(const Board& board, std::string_view text);
std::string format_ld_element(const LdAddress& ld);
CgResult<void> check_pin_writable(const Board& board, const Pin& pin, Pos cell);

inline Pos pos_of(const LadderCell& cell) { return Pos{cell.row, cell.col}; }

std::string_view first_word(std::string_view code);

// Integer division by zero is undefined in C: every "/" and "%" of a cell
// expression runs only while its divisor is not zero. The guards of
// `expr`, inner divisors first, each "<divisor> != 0"; a divisor that is
// the constant 0 is refused (an expression error in contacts, a func-expr
// error elsewhere). Non-zero constant divisors need no guard.
CgResult<void> collect_divisor_guards(const Expr& expr, Pos cell, const AreaSizes& sizes, EmitNames& names,
                                      bool in_contact, std::vector<std::string>& guards);
// The guard of one divisor, empty for a non-zero constant.
CgResult<std::string> divisor_guard(const Expr& divisor, Pos cell, const AreaSizes& sizes, EmitNames& names,
                                    bool in_contact);
// The guards joined by " && ".
std::string join_guards(const std::vector<std::string>& guards);

// C leaves a shift by a count at or past the width of the shifted type, or
// by a negative count, undefined, and the board's shift takes only the
// count's low byte. A cell's shift runs through helpers of
// ladder_generated.h whose result is defined for every count: the value
// as if shifted one place at a time, count times (a negative count counts
// as past the width), so that a left shift and the right shift of an
// unsigned value give 0 past the width, and the right shift of a negative
// signed value gives -1 there, as it does at the width less one. A
// constant count from 0 to 15 is inside the width of every type that a
// shift works in on the board (int has 16 bits), so such a shift stays
// C's own.
inline constexpr std::string_view kShiftLeftHelper = "velka_shl";
inline constexpr std::string_view kShiftRightHelper = "velka_shr";
bool is_plain_shift_count(const Expr& count);
// "velka_shl(value, count)" for "<<", "velka_shr(value, count)" for ">>".
std::string shift_call(std::string_view op, std::string_view value, std::string_view count);
// The helpers' definitions, for the head of a header that calls them.
std::string shift_helpers_text();

// A REAL stored into an integer destination follows one rule, whatever
// the destination: inside its range the value is truncated toward zero
// (-1.5 gives -1), outside it saturates to the destination's limits, and
// NaN gives the destination's lowest value (-32768 for a signed word,
// -2147483648 for a double word, 0 for an unsigned one). C's own
// conversion is undefined outside the range. The store goes through one of
// the helpers of ladder_generated.h below, named for the destination's
// type; each takes an integer value unchanged (a plain cast, no code), so a
// value that might be REAL is wrapped and one that cannot be is not.
enum class RealStore : std::uint8_t { None, I16, U16, I32, U32, U8 };
inline constexpr std::string_view kRealStorePrefix = "velka_to_";
// "velka_to_i16" and so on; empty for None.
std::string_view real_store_helper(RealStore store);
// Whether the value of the expression may be REAL: a float literal, an R
// operand (or a symbol or Arduino variable of that type), a call (other
// than DW, WD, UD, UW) whose type C decides; not for comparisons, logic
// and integer operands.
bool may_be_real(const Expr& expr, const EmitNames& names);
// The value text for the destination: wrapped in the helper when the
// value may be REAL (a float literal inside the range too), unchanged when
// it cannot be. `value` is the expression whose result is stored: for a
// compound assignment, the operation on the destination's current value.
std::string real_store_value(RealStore store, const Expr& value, std::string text, const EmitNames& names);
// The helper of a memory destination: D/C/T words I16 (U16 for the word of
// an analog or pulse output in use), DD/DC/DT I32, a P bit cell U8, the
// byte, word and double-word views of P and M U8, U16, U32; None for R,
// M bits and word bits (a bit takes any non-zero value as 1).
RealStore real_store_of(const DeviceAddress& address, const EmitNames& names);
// The helpers' definitions, for the head of a header that calls them.
std::string real_store_helpers_text();

// A row of one rung conducts from the left rail to `output` when every
// column in front of it holds a contact, a wire (LineH, LineV) or a Reverse
// cell. The error names the first open column, at the output.
CgResult<void> check_row_closed(const std::vector<LadderCell>& cells, Pos output);

}  // namespace cg
}  // namespace velkac
