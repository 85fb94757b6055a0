// Ladder code generation: every ladder of a project becomes a set-up
// function and a scan function of ladder_generated.h. The operations below
// are the layers of that emitter, from memory references up to the whole
// header; each is a pure function of its arguments apart from the set of
// used Arduino variables in EmitNames.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/diag/compile_error.hpp>
#include <velkac/hal/device_address.hpp>
#include <velkac/names/names.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/parser/expr.hpp>
#include <velkac/project/project.hpp>
#include <velkac/rung/bintree.hpp>
#include <velkac/rung/grouping.hpp>
#include <velkac/rung/ladder_rungs.hpp>

namespace velkac {

template <class T>
using CgResult = std::expected<T, CompileError>;

std::uint32_t area_size(const AreaSizes& sizes, MemoryArea area);

// The name context of one header and the Arduino variables its cells used.
struct EmitNames {
  NameContext context;
  std::set<std::string> used;
  // The words of the analog and pulse outputs in use (board and module
  // pins), unsigned 0..65535: a REAL stored into one saturates to that range.
  std::set<std::pair<MemoryArea, std::uint32_t>> unsigned_words;
  // The functions of the code tabs declared with an integer return type:
  // their value is never REAL.
  std::set<std::string, std::less<>> integer_functions;
};

// The names of the declarations (as the code tabs' forward declarations
// give them) whose return type is an integer type.
std::set<std::string, std::less<>> integer_function_names(const std::vector<std::string>& declarations);

// A condition text; without is_bool it is a value tested against zero.
struct CondText {
  std::string text;
  bool is_bool = false;
  friend bool operator==(const CondText&, const CondText&) = default;
};

// "row={row},col={col}".
std::string cell_location(std::uint32_t row, std::uint32_t col);

// ---- Memory references and expressions -------------------------------------

// The C rvalue of an operand: an address, a symbol alias or an Arduino
// variable (recorded as used). A symbol in any letter case renders the
// address it stands for.
CgResult<std::string> render_memory_ref(std::string_view text, Pos cell, const AreaSizes& sizes,
                                        EmitNames& names);
// The same without symbols and variables.
CgResult<std::string> render_plain_address(std::string_view text, Pos cell,
                                           const AreaSizes& sizes);
CgResult<void> check_memory_range(MemoryArea area, std::uint32_t highest, const AreaSizes& sizes,
                                  std::string_view text, Pos cell);
// Highest element index an address touches (saturating).
std::uint32_t address_highest_index(const DeviceAddress& address);
std::string render_dword_pair(char letter, std::uint32_t n);
std::string render_bit_gather(std::string_view ctype, char letter, std::uint32_t first,
                              std::uint32_t count);

CgResult<std::string> render_c_expr(const Expr& expr, Pos cell, std::uint8_t min_prec,
                                    const AreaSizes& sizes, EmitNames& names);
bool is_comparison_op(std::string_view op);
// The value that replaces an out-of-range decimal constant stored into a
// 16-bit word (D0 = 40000 -> -25536), or none.
std::optional<std::string> rewrite_word_constant(const FuncStmt::Assign& assign,
                                                 const EmitNames& names);

// Stores of the shapes that are no plain C lvalue (views, word bits,
// double words).
CgResult<std::string> render_lvalue_store(const DeviceAddress& address, std::string_view text,
                                          std::string_view value, Pos cell);

// ---- Coil targets ----------------------------------------------------------

struct CoilTarget {
  enum class Kind : std::uint8_t { MemoryCell, WordBit, ArduinoVar };
  Kind kind = Kind::MemoryCell;
  std::string text;          // MemoryCell: the cell, e.g. M[4]
  char letter = 'D';         // WordBit
  std::uint32_t index = 0;   // WordBit
  std::uint32_t bit = 0;     // WordBit, ArduinoVar with a bit
  ArduinoGlobal var;         // ArduinoVar
  bool has_bit = false;      // ArduinoVar
};

CgResult<CoilTarget> lower_output_write(std::string_view text, const Board& board, Pos cell,
                                        const AreaSizes& sizes, EmitNames& names);
std::string render_set_reset_write(const CoilTarget& target, bool set);
std::string render_cvar_bit_store(const ArduinoGlobal& var, std::uint32_t bit,
                                  std::string_view value);

// ---- Contacts and conditions ----------------------------------------------

using EdgeSlotMap = std::map<Pos, std::uint32_t>;

struct ContactContext {
  const Board* board = nullptr;  // the effective board (its pins)
  AreaSizes sizes;
  const EdgeSlotMap* edges = nullptr;
  EmitNames* names = nullptr;
};

CgResult<CondText> lower_contact_cell(const LadderCell& cell, const ContactContext& context);
// The bit an edge cell watches.
CgResult<std::string> edge_source_expr(const LadderCell& cell, const Board& board,
                                       const AreaSizes& sizes, EmitNames& names);
CgResult<CondText> bintree_to_condition(const BinTree& tree, const ContactContext& context);
CgResult<CondText> join_series_contacts(const std::vector<LadderCell>& contacts,
                                        const ContactContext& context);
std::string invert_condition(std::string_view text);
std::string gate_condition(std::string_view condition, const std::optional<std::string>& gate);

// ---- Counter table ---------------------------------------------------------

struct CounterBoxEntry {
  LadderCell cell;
  Preset preset;
  bool is_dc = false;
  CounterKind kind = CounterKind::CTU;
};
using CounterTable = std::map<std::uint32_t, CounterBoxEntry>;

CgResult<CounterTable> collect_box_functions(const std::vector<Ladder>& ladders,
                                             const SymbolAliasMap& aliases);
CgResult<std::string> render_counter_preset_load(bool is_dc, std::uint32_t n,
                                                 const DeviceAddress& preset, Pos cell,
                                                 const AreaSizes& sizes);

// ---- Rung statements -------------------------------------------------------

struct RungEmitContext {
  ContactContext contact;
  const CounterTable* counters = nullptr;
  std::optional<std::string> mcs_gate;
  std::uint32_t t_tick_ms = 10;
  std::uint32_t ta_tick_ms = 100;
  // The ladder of the rungs, named in the rung analysis's errors.
  std::string_view ladder;
  std::optional<std::size_t> ladder_index;  // in the project's ladder list
  // The ladder's groups with their analyses, when the caller keeps them:
  // the group is rungs->groups()[group_index].
  LadderRungs* rungs = nullptr;
  std::size_t group_index = 0;
};

CgResult<std::string> lower_func_cell(std::string_view code, Pos cell, const AreaSizes& sizes,
                                      EmitNames& names);
CgResult<std::string> lower_coil(const LadderCell& cell, const CondText& condition,
                                 const std::optional<std::string>& gate,
                                 const RungEmitContext& context);
bool is_timer_or_counter_box_code(std::string_view code);

// The statements of one rung group joined by "\n    ".
CgResult<std::string> emit_rung_group(const RungGroup& group, const RungEmitContext& context);

// ---- The whole header ------------------------------------------------------

struct LadderHeaderInput {
  std::string project_name;
  const Board* board = nullptr;
  const std::vector<Ladder>* ladders = nullptr;
  AreaSizes sizes;
  bool monitoring = false;
  std::vector<std::string> kept_declarations;
  NameContext names;
  std::vector<Pin> module_pins;
  RetainConfig retain;  // EEPROM retention settings (nothing kept by default)
  std::uint32_t t_tick_ms = 10;
  std::uint32_t ta_tick_ms = 100;
  // The groups and analyses of *ladders, one per ladder, when the caller
  // keeps them for later passes (the listing); else made here.
  std::vector<LadderRungs>* rungs = nullptr;
};

CgResult<std::string> emit_ladder_header(const LadderHeaderInput& input);

}  // namespace velkac
