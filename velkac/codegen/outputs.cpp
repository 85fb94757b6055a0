// Output statements: coils, resets, SET/RST, timer and counter boxes and
// Func cells.
#include <optional>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <support/text.hpp>
#include <velkac/codegen/ladder.hpp>
#include <velkac/emit/runtime_names.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/parser/operand.hpp>

#include "internal.hpp"
#include "outputs.hpp"

namespace velkac {

using namespace cg;

namespace {

// A value that is a whole word or float element (D[20], R[3]): stored into
// a bit cell it must become its truth, not its low byte.
bool is_word_element(std::string_view text) {
  // The shortest match is D[0], four characters, and testing the length first keeps text[1] in
  // bounds. Since only digits may stand between the brackets, an expression such as D[0]+D[1] is
  // not taken for a single element.
  if (text.size() < 4 || text[1] != '[' || text.back() != ']') return false;
  if (text[0] != 'D' && text[0] != 'C' && text[0] != 'T' && text[0] != 'R') return false;
  for (std::size_t i = 2; i + 1 < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return text.size() > 3;
}

std::string cell_code(const LadderCell& cell) { return cell.code ? *cell.code : std::string(); }

}  // namespace

// Lowers one coil cell to a statement. An OUT coil writes on every pass, storing low when the
// condition or gate is false; SET and RST coils write only while both hold, so their target keeps
// its state otherwise. The gate, when there is one, is joined to the condition with &&.
CgResult<std::string> lower_coil(const LadderCell& cell, const CondText& condition,
                                 const std::optional<std::string>& gate,
                                 const RungEmitContext& ctx) {
  const Pos pos = pos_of(cell);
  const std::string code = cell_code(cell);
  // A cell with no code but with pending text holds a symbol that was not resolved. It is reported
  // under that text, ahead of the type check and of any attempt to parse an empty target.
  if (support::trim(code).empty() && cell.pending && !support::trim(*cell.pending).empty())
    return std::unexpected(CompileError{CompileError::UnresolvedSymbol{
        std::string(support::trim(*cell.pending)), cell.row, cell.col}});
  if (cell.type != CellKind::OutCoil && cell.type != CellKind::SetCoil &&
      cell.type != CellKind::ResetCoil) {
    // The table is indexed by the enumerator's integer value, so its order and length must follow
    // CellKind.
    constexpr std::string_view names[] = {"None",    "LineH",   "LineV",       "ContactA",
                                          "ContactB", "RisingEdge", "FallingEdge", "OutCoil",
                                          "SetCoil", "ResetCoil", "Reverse",     "Func"};
    return std::unexpected(expr_error(
        fmt::format("internal: unexpected coil-like item type {}", names[static_cast<int>(cell.type)]), pos));
  }
  // An empty local EmitNames stands in when the context carries none, so the reference below has
  // an object to bind to. Whatever is recorded in it ends with this call.
  EmitNames fallback;
  EmitNames& names = ctx.contact.names ? *ctx.contact.names : fallback;
  auto target = lower_output_write(code, *ctx.contact.board, pos, ctx.contact.sizes, names);
  if (!target) return std::unexpected(target.error());
  if (cell.type == CellKind::OutCoil) {
    // A memory cell needs a HIGH or LOW value rather than a raw word. With D[20] holding 256,
    // copying the low byte would store 0, while D[20] != 0 gives HIGH. A condition that is neither
    // boolean nor a word element is stored as it stands.
    std::string value;
    if (condition.is_bool) value = condition.text + " ? HIGH : LOW";
    else if (is_word_element(condition.text)) value = condition.text + " != 0 ? HIGH : LOW";
    else value = condition.text;
    // Both sides are put in parentheses so that an || or ?: inside either keeps its own grouping
    // next to the &&.
    std::string gated_value = gate ? "(" + *gate + ") && (" + value + ")" : value;
    // The bit stores take a bare condition without HIGH and LOW, hence a second gated text beside
    // the one for memory cells.
    std::string gated_cond = gate ? "(" + *gate + ") && (" + condition.text + ")" : condition.text;
    switch (target->kind) {
      case CoilTarget::Kind::MemoryCell: return target->text + " = " + gated_value + ";";
      case CoilTarget::Kind::WordBit:
        return render_word_bit_store(target->letter, target->index, target->bit, gated_cond);
      case CoilTarget::Kind::ArduinoVar:
        return render_cvar_bit_store(target->var, target->bit, gated_cond);
    }
  }
  const std::string s = render_set_reset_write(*target, cell.type == CellKind::SetCoil);
  return "if (" + gate_condition(condition.text, gate) + ") { " + s + " }";
}

// There are three outcomes: an error for a timer that is out of range, an empty optional when the
// code is no timer target at all, and otherwise the finished statement. The empty optional is a
// success value, so a caller must test it separately from the error.
CgResult<std::optional<std::string>> lower_timer_reset(std::string_view code,
                                                       std::string_view gated,
                                                       const AreaSizes& sizes, Pos pos) {
  auto target = parse_timer_target("ResetCoil", code);
  if (!target) return std::optional<std::string>();
  const std::uint32_t n = target->target_index;
  // A wide timer occupies T[n] and T[n + 1], so its index must stop one earlier. With t = 10, DT8
  // uses words 8 and 9 and passes, while DT9 is refused. The test for zero keeps the unsigned
  // subtraction from wrapping to a huge limit.
  const std::uint32_t limit = target->wide ? (sizes.t == 0 ? 0 : sizes.t - 1) : sizes.t;
  const char* prefix = target->wide ? "DT" : "T";
  if (n >= limit)
    return std::unexpected(expr_error(
        fmt::format("timer target out of range: {}{} but t_count = {} (valid {} index < {})", prefix,
                    n, sizes.t, prefix, limit),
        pos));
  // The value, the done flag and the time base are reset together. Setting _t_last_ms to the
  // present moment keeps time that passed before the reset from being counted afterwards. A wide
  // timer clears both of its words but has one flag and one time stamp, at the lower index.
  std::string s = target->wide
                      ? fmt::format("T[{}] = 0; T[{}] = 0; _t_done[{}] = 0; _t_last_ms[{}] = millis();",
                                    n, sat_add(n, 1), n, n)
                      : fmt::format("T[{}] = 0; _t_done[{}] = 0; _t_last_ms[{}] = millis();", n, n, n);
  return std::optional<std::string>("if (" + std::string(gated) + ") { " + s + " }");
}

namespace {

// Builds the load of a counter value together with the clearing of its done flag. The reset below
// uses it both for a constant CTD preset and, with v = 0, for clearing a counter that starts from
// zero.
std::string ctd_constant_load(std::uint32_t n, bool wide, std::uint64_t v) {
  if (!wide) return fmt::format("C[{}] = {}; _c_done[{}] = 0;", n, v, n);
  // A wide value is split into two words, low word first. For 70000, which is 0x11170, C[n] gets
  // 4464 and C[n + 1] gets 1. The casts through uint16_t keep the bit pattern of a half above
  // 32767 when it goes into a signed word.
  const auto v32 = static_cast<std::uint32_t>(v);
  return fmt::format("C[{}] = (int16_t)(uint16_t){}u; C[{}] = (int16_t)(uint16_t){}u; _c_done[{}] = 0;",
                     n, v32 & 0xFFFFu, sat_add(n, 1), (v32 >> 16) & 0xFFFFu, n);
}

}  // namespace

// What a reset stores depends on the counter's box: a CTD counts from its preset, so the preset is
// loaded again, while other counters, and those with no entry in the table, go back to zero. As
// with timers, an empty optional means that the code names no counter.
CgResult<std::optional<std::string>> lower_counter_reset(std::string_view code,
                                                         std::string_view gated,
                                                         const AreaSizes& sizes,
                                                         const CounterTable* counters, Pos pos) {
  auto target = parse_counter_target("ResetCoil", code);
  if (!target) return std::optional<std::string>();
  const std::uint32_t n = target->target_index;
  // Counters are the C words with a counter's state (the configured count).
  const std::uint32_t c = sizes.counter_count();
  // The same rule as for wide timers: a DC counter needs words n and n + 1, so the last index is
  // given up, and a count of zero allows none.
  const std::uint32_t limit = target->wide ? (c == 0 ? 0 : c - 1) : c;
  const char* prefix = target->wide ? "DC" : "C";
  if (n >= limit)
    return std::unexpected(expr_error(
        fmt::format("counter target out of range: {}{} but c_count = {} (valid {} index < {})",
                    prefix, n, c, prefix, limit),
        pos));
  std::string s;
  // The entry stays null when there is no table or no box uses this index. Both cases end in the
  // clear to zero below.
  const CounterBoxEntry* entry = nullptr;
  if (counters)
    if (auto it = counters->find(n); it != counters->end()) entry = &it->second;
  if (entry && entry->kind == CounterKind::CTD) {
    if (auto* c = std::get_if<Preset::Constant>(&entry->preset.value)) {
      s = ctd_constant_load(n, target->wide, c->value);
    } else {
      // With a memory preset the width comes from the counter box (is_dc), not from how the reset
      // coil spells its target. The constant case above uses the width of the reset target
      // instead.
      auto load = render_counter_preset_load(entry->is_dc, n,
                                             std::get<Preset::Memory>(entry->preset.value).address,
                                             pos, sizes);
      if (!load) return std::unexpected(load.error());
      s = *load;
    }
  } else {
    bool wide = target->wide;
    // For a counter that is not a CTD, a memory preset again lets the box decide the width, so a
    // reset written as C5 clears both words if the box there is a DC counter. Otherwise the width
    // written on the reset applies.
    if (entry && std::holds_alternative<Preset::Memory>(entry->preset.value)) wide = entry->is_dc;
    s = ctd_constant_load(n, wide, 0);
  }
  return std::optional<std::string>("if (" + std::string(gated) + ") { " + s + " }");
}

// Compares the whole first word, so the match is exact: TON matches, but a longer word that merely
// starts with TON does not. The operands are not looked at, and a true result does not mean that
// the box is well formed.
bool is_timer_or_counter_box_code(std::string_view code) {
  static constexpr std::string_view words[] = {"TON",  "TPL",  "TMR",  "CTU",   "CTD",  "TOFF", "TMON",
                                               "TAON", "TAPL", "TAMR", "CTUD", "TAOFF", "TAMON"};
  const std::string_view first = first_word(code);
  for (std::string_view w : words)
    if (w == first) return true;
  return false;
}

// ---- Timer and counter boxes -------------------------------------------------

namespace {

// A preset as C text. The clamp flag marks a 32-bit value headed for a 16-bit parameter, which
// clamped_call must limit before narrowing it.
struct RenderedPreset {
  std::string text;
  bool clamp = false;
};

// Renders a preset as an unsigned argument of the box's width. A constant is printed as it is,
// since its range was checked when the box was parsed; a memory preset is rendered from its
// address and cast here.
CgResult<RenderedPreset> render_operand_value(const Preset& preset, bool wide, Pos pos,
                                              const AreaSizes& sizes) {
  if (auto* c = std::get_if<Preset::Constant>(&preset.value)) return RenderedPreset{std::to_string(c->value), false};
  const DeviceAddress& a = std::get<Preset::Memory>(preset.value).address;
  auto x = render_plain_address(fmt_device_address(a), pos, sizes);
  if (!x) return std::unexpected(x.error());
  // The cast to uint16_t makes a word with its top bit set count as a positive number. Without it,
  // widening would extend the sign, and a word holding -1 would become 4294967295 instead of
  // 65535.
  const std::string cast = wide ? "(uint32_t)(uint16_t)" : "(uint16_t)";
  if (a.bit) return RenderedPreset{cast + *x, false};
  // A double word read for a wide box already fits. For a 16-bit box it may be too large, so it is
  // handed on uncast with the clamp flag set.
  if (a.width == AddressWidth::Dword) return RenderedPreset{*x, !wide};
  return RenderedPreset{cast + *x, false};
}

// Writes the call, limiting the preset where asked. A double word holding 70000 is passed as
// 65535, whereas a bare cast would pass 4464. The value is read once into velka_pst, so the
// comparison and the argument see the same number, and the braces let the name be reused by the
// next statement. args_before must already end with its comma.
std::string clamped_call(std::string_view name, std::string_view args_before,
                         const RenderedPreset& preset) {
  if (!preset.clamp) return fmt::format("{}({}{});", name, args_before, preset.text);
  return fmt::format("{{ uint32_t velka_pst = {}; {}({}(uint16_t)((velka_pst > 65535UL) ? 65535UL : velka_pst)); }}",
                     preset.text, name, args_before);
}

}  // namespace

// Turns a box of the form mnemonic, target, preset into a runtime call. The preset may be a plain
// number of ticks, a time literal or a memory address, and its first character and digits decide
// which. The first two end as a constant count of ticks; the third is read when the program runs.
CgResult<std::string> lower_timer_call(std::string_view code, Pos pos, std::string_view input,
                                       const RungEmitContext& ctx) {
  const auto words = code_words(code);
  if (words.empty()) return std::unexpected(func_error(pos, "empty box function code"));
  const std::string mnemonic(words.front());
  auto kind = timer_kind_from_mnemonic(mnemonic);
  if (!kind) return std::unexpected(func_error(pos, fmt::format("`{}` is not a known timer box function", mnemonic)));
  // The word count is checked before words[1] and words[2] are read. The reported number of
  // arguments leaves out the mnemonic.
  if (words.size() != 3) return std::unexpected(arg_count(pos, mnemonic, 2, words.size() - 1));
  auto target = parse_timer_target(mnemonic, words[1]);
  if (!target) return std::unexpected(locate_box_error(target.error(), pos));
  const std::uint32_t tick = kind->second == TickBase::TA ? ctx.ta_tick_ms : ctx.t_tick_ms;
  const std::string_view text = words[2];
  Preset preset;
  const bool digit_first = text.front() >= '0' && text.front() <= '9';
  bool all_digits = true;
  for (char c : text) all_digits = all_digits && c >= '0' && c <= '9';
  // A text made up of digits alone is already a tick count, so no time conversion takes place.
  if (digit_first && all_digits) {
    auto v = check_preset_range(mnemonic, text, target->wide);
    if (!v) return std::unexpected(locate_box_error(v.error(), pos));
    preset.value = Preset::Constant{*v};
  } else if (digit_first) {
    auto ms = parse_time_literal(mnemonic, text);
    if (!ms) return std::unexpected(locate_box_error(ms.error(), pos));
    // The zero test must come before the remainder and the division that use tick. With a 100 ms
    // tick, 1500 ms becomes 15 ticks, while 1550 ms is refused rather than rounded.
    if (tick == 0) return std::unexpected(func_error(pos, "timer tick is 0 ms"));
    if (*ms % tick != 0)
      return std::unexpected(func_error(
          pos, fmt::format("time `{}` ({}ms) is not a multiple of the {}ms tick", text, *ms, tick)));
    // The range applies to the tick count and not to the milliseconds, so the quotient is turned
    // back into text and put through the same check as a plain number.
    auto v = check_preset_range(mnemonic, std::to_string(*ms / tick), target->wide);
    if (!v) return std::unexpected(locate_box_error(v.error(), pos));
    preset.value = Preset::Constant{*v};
  } else {
    // Without a name record there are no aliases, and the empty map lets the address check run all
    // the same.
    const SymbolAliasMap empty;
    const SymbolAliasMap& aliases = ctx.contact.names ? ctx.contact.names->context.aliases : empty;
    auto memory = check_preset_memory(mnemonic, text, aliases, false);
    if (!memory) return std::unexpected(locate_box_error(memory.error(), pos));
    preset.value = Preset::Memory{*memory};
  }
  const std::uint32_t n = target->target_index;
  const std::uint32_t t = ctx.contact.sizes.t;
  // The same limit as in lower_timer_reset, so a box and a reset coil accept the same timer
  // indices.
  const std::uint32_t limit = target->wide ? (t == 0 ? 0 : t - 1) : t;
  const char* prefix = target->wide ? "DT" : "T";
  if (n >= limit)
    return std::unexpected(func_error(
        pos, fmt::format("timer target out of range: {}{} but t_count = {} (valid {} index < {})",
                         prefix, n, t, prefix, limit)));
  auto rendered = render_operand_value(preset, target->wide, pos, ctx.contact.sizes);
  if (!rendered) return std::unexpected(rendered.error());
  return clamped_call(emit::timer_function_name(mnemonic, target->wide),
                      fmt::format("{}, {}, ", n, input), *rendered);
}

// Turns a counter box into a runtime call whose arguments depend on the kind: the index and input
// come first, a CTUD adds its up and down contacts, and the preset comes last where one is passed.
CgResult<std::string> lower_counter_call(std::string_view code, Pos pos, std::string_view input,
                                         const RungEmitContext& ctx) {
  const SymbolAliasMap empty;
  const SymbolAliasMap& aliases = ctx.contact.names ? ctx.contact.names->context.aliases : empty;
  auto box = parse_counter_box(support::trim(code), aliases);
  if (!box) return std::unexpected(locate_box_error(box.error(), pos));
  const std::uint32_t n = box->target_index;
  const std::uint32_t c = ctx.contact.sizes.counter_count();
  const std::uint32_t limit = box->wide ? (c == 0 ? 0 : c - 1) : c;
  const char* prefix = box->wide ? "DC" : "C";
  if (n >= limit)
    return std::unexpected(func_error(
        pos, fmt::format("counter target out of range: {}{} but c_count = {} (valid {} index < {})",
                         prefix, n, c, prefix, limit)));
  const bool memory = std::holds_alternative<Preset::Memory>(box->preset.value);
  const std::string name = emit::counter_function_name(box->mnemonic, box->wide, memory);
  // A CTD with a memory preset gets no preset argument; the memory flag has gone into the choice
  // of function name instead. A constant is passed directly and needs no clamp.
  if (box->kind == CounterKind::CTD) {
    if (memory) return fmt::format("{}({}, {});", name, n, input);
    return fmt::format("{}({}, {}, {});", name, n, input, std::get<Preset::Constant>(box->preset.value).value);
  }
  auto rendered = render_operand_value(box->preset, box->wide, pos, ctx.contact.sizes);
  if (!rendered) return std::unexpected(rendered.error());
  if (box->kind == CounterKind::CTU) return clamped_call(name, fmt::format("{}, {}, ", n, input), *rendered);
  // The up and down operands of a CTUD are lowered as ordinary normally-open contacts, through a
  // temporary cell at the box's own position, so that errors point to the box. Only the board and
  // the area sizes are copied into the context for them.
  ContactContext operand_ctx;
  operand_ctx.board = ctx.contact.board;
  operand_ctx.sizes = ctx.contact.sizes;
  std::string ud[2];
  const std::optional<std::string>* ops[2] = {&box->up_contact, &box->down_contact};
  for (int i = 0; i < 2; ++i) {
    LadderCell cell;
    cell.row = pos.row;
    cell.col = pos.col;
    cell.type = CellKind::ContactA;
    // A contact that is absent from the box becomes empty code, and lower_contact_cell decides
    // what that means.
    cell.code = ops[i]->value_or(std::string());
    auto lowered = lower_contact_cell(cell, operand_ctx);
    if (!lowered) return std::unexpected(lowered.error());
    ud[i] = lowered->text;
  }
  return clamped_call(name, fmt::format("{}, {}, {}, {}, ", n, input, ud[0], ud[1]), *rendered);
}

// Resolves the operand of a set or reset box to a write target and stops there. Neither the
// condition nor the choice between set and reset enters here; render_set_reset_write combines a
// CoilTarget with that choice for coils.
CgResult<CoilTarget> lower_set_reset_box(std::string_view code, Pos pos,
                                         const RungEmitContext& ctx) {
  const auto words = code_words(code);
  const std::string_view mnemonic = words.empty() ? std::string_view() : words.front();
  // The conditional keeps the argument count at 0 for empty code, where size() - 1 would wrap.
  if (words.size() != 2) return std::unexpected(arg_count(pos, mnemonic, 1, words.empty() ? 0 : words.size() - 1));
  EmitNames fallback;
  EmitNames& names = ctx.contact.names ? *ctx.contact.names : fallback;
  return lower_output_write(words[1], *ctx.contact.board, pos, ctx.contact.sizes, names);
}

// ---- Func cells --------------------------------------------------------------

namespace {

// A source operand as C text. The address is filled in for memory operands only and keeps its
// default for a constant, so test native before using it.
struct WordOperand {
  std::string text;
  bool native = false;  // a D, C or T word
  DeviceAddress address;
};

// Leaves value untouched on failure, so a caller that reads it regardless must set it beforehand.
bool is_unsigned_decimal(std::string_view text, std::uint32_t& value) {
  auto v = support::parse_u32(text);
  if (!v) return false;
  value = *v;
  return true;
}

// These words can be addressed as one array element in the generated code, such as D[5]. WM and WP
// are views over bit cells and need the rendering helpers for reads and stores.
bool is_native_word(const DeviceAddress& a) {
  return !a.bit && a.width == AddressWidth::Word &&
         (a.area == MemoryArea::D || a.area == MemoryArea::C || a.area == MemoryArea::T);
}

CgResult<DeviceAddress> check_word_operand(std::string_view text, std::string_view mnemonic,
                                           std::string_view role, std::string_view expected,
                                           Pos pos, const AreaSizes& sizes) {
  auto a = parse_device_address(text);
  if (!a)
    return std::unexpected(func_error(pos, fmt::format("`{}` is not a valid memory reference ({})", text,
                                                       fmt_device_address_error(a.error()))));
  if (a->area == MemoryArea::R || a->width != AddressWidth::Word || a->bit)
    return std::unexpected(func_error(
        pos, fmt::format("{} {} `{}` must be {}, not a bit/byte/dword/float or .bit reference", mnemonic,
                         role, text, expected)));
  const bool view = a->area == MemoryArea::P || a->area == MemoryArea::M;
  // A word view covers sixteen bit cells, and the range check must look at the last one. WM3
  // covers M48 to M63, so 16 * 3 + 15 = 63 is checked.
  const std::uint32_t highest = view ? sat_add(sat_mul(16, a->index), 15) : a->index;
  if (auto ok = check_memory_range(a->area, highest, sizes, text, pos); !ok) return std::unexpected(ok.error());
  return *a;
}

constexpr std::string_view kWordExpect = "a 16-bit word address (D/C/T/WM/WP)";
constexpr std::string_view kSourceExpect = "an integer constant or a 16-bit word address (D/C/T/WM/WP)";

// Accepts a decimal constant, with an optional minus sign, or a word address. Constants and D, C
// and T words come back cast to uint16_t, so later shifts work on an unsigned value; a WM or WP
// view is returned as the read expression of render_plain_address.
CgResult<WordOperand> render_word_or_constant_operand(std::string_view mnemonic, std::string_view text,
                                                      Pos pos, const AreaSizes& sizes) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  bool constant = !digits.empty();
  for (char c : digits) constant = constant && c >= '0' && c <= '9';
  if (constant) {
    if (!support::parse_i128(text)) return WordOperand{"(uint16_t)" + std::string(text), false, {}};
    // Leading zeros would read as octal in C: the reader refuses them, so
    // they keep their written form only when the reader does.
    return WordOperand{"(uint16_t)" + decimal_to_u16_pattern(text), false, {}};
  }
  auto a = check_word_operand(text, mnemonic, "source", kSourceExpect, pos, sizes);
  if (!a) return std::unexpected(a.error());
  if (is_native_word(*a))
    return WordOperand{fmt::format("(uint16_t){}[{}]", memory_area_letter(a->area), a->index), true, *a};
  auto read = render_plain_address(text, pos, sizes);
  if (!read) return std::unexpected(read.error());
  return WordOperand{*read, false, *a};
}

// Block moves index the arrays directly with a running offset, which a bit view does not allow, so
// only D, C and T words pass. Only the first word is checked here; lower_block_move takes care of
// the rest of the range.
CgResult<DeviceAddress> check_block_move_operand(std::string_view text, Pos pos,
                                                 const AreaSizes& sizes) {
  auto a = parse_device_address(text);
  if (!a)
    return std::unexpected(func_error(pos, fmt::format("`{}` is not a valid memory reference ({})", text,
                                                       fmt_device_address_error(a.error()))));
  if (!is_native_word(*a))
    return std::unexpected(func_error(
        pos, fmt::format("block-move operand `{}` must be a word address (D/C/T native), not a "
                         "bit/byte/dword/float or .bit reference",
                         text)));
  if (auto ok = check_memory_range(a->area, a->index, sizes, text, pos); !ok) return std::unexpected(ok.error());
  return *a;
}

// The store of a 16-bit value into a D/C/T word or a WM/WP view.
CgResult<std::string> word_store(const DeviceAddress& d, std::string_view text, std::string_view value,
                                 Pos pos) {
  if (is_native_word(d)) return fmt::format("{}[{}] = {};", memory_area_letter(d.area), d.index, value);
  return render_lvalue_store(d, text, value, pos);
}

// Lowers ROL and ROR with the operands source, count and destination. The count may be a plain
// number, a signed number or an address, tried in that order.
CgResult<std::string> lower_rotation(const std::vector<std::string_view>& words, Pos pos,
                                     const AreaSizes& sizes) {
  const std::string_view m = words.front();
  if (words.size() != 4) return std::unexpected(arg_count(pos, m, 3, words.size() - 1));
  auto s = render_word_or_constant_operand(m, words[1], pos, sizes);
  if (!s) return std::unexpected(s.error());
  auto d = check_word_operand(words[3], m, "destination", kWordExpect, pos, sizes);
  if (!d) return std::unexpected(d.error());
  std::string n;
  std::uint32_t count = 0;
  if (is_unsigned_decimal(words[2], count)) {
    n = std::to_string(count);  // the checked value: 010 is ten, not octal eight
  } else if (words[2].size() > 1 && (words[2][0] == '-' || words[2][0] == '+') &&
             words[2].find_first_not_of("0123456789", 1) == std::string_view::npos) {
    // A signed number is no address: the count's own words.
    if (words[2][0] == '-' && words[2].find_first_not_of('0', 1) != std::string_view::npos)
      return std::unexpected(func_error(
          pos, fmt::format("{} count `{}` must be 0 or more (a number or a word address such as D10)", m, words[2])));
    // The sign is cut off before parsing, so +3 is emitted as 3.
    auto plus = support::parse_u32(words[2].substr(1));
    if (!plus)
      return std::unexpected(func_error(
          pos, fmt::format("{} count `{}` is too large (at most 4294967295, or a word address such as D10)", m,
                           words[2])));
    n = std::to_string(*plus);
  } else {
    auto read = render_plain_address(words[2], pos, sizes);
    if (!read) return std::unexpected(read.error());
    n = *read;
  }
  // The count is taken modulo 16, so 17 rotates by 1. The second mask matters for a count of 0: 16
  // - 0 would shift by the full width, but & 15 turns it into 0 and the OR of the two equal halves
  // gives x back. ROL of 0x8001 by 1 gives 0x0003, the final cast dropping the bit shifted beyond
  // the word.
  auto value = [&](std::string_view x) {
    const bool left = m == "ROL";
    return fmt::format("(uint16_t)(({0} {2} (({1}) & 15)) | ({0} {3} ((16 - (({1}) & 15)) & 15)))", x, n,
                       left ? "<<" : ">>", left ? ">>" : "<<");
  };
  // The formula names its operand twice. A native word can simply be repeated; for a view or a
  // constant the value goes into _wv first, so that a view is assembled from its bits once.
  if (s->native && is_native_word(*d))
    return fmt::format("{}[{}] = {};", memory_area_letter(d->area), d->index, value(s->text));
  auto store = word_store(*d, words[3], value("_wv"), pos);
  if (!store) return store;
  return fmt::format("{{ uint16_t _wv = {}; {} }}", s->text, *store);
}

CgResult<std::string> lower_bcd(const std::vector<std::string_view>& words, Pos pos,
                                const AreaSizes& sizes) {
  const std::string_view m = words.front();
  if (words.size() != 3) return std::unexpected(arg_count(pos, m, 2, words.size() - 1));
  auto s = render_word_or_constant_operand(m, words[1], pos, sizes);
  if (!s) return std::unexpected(s.error());
  auto d = check_word_operand(words[2], m, "destination", kWordExpect, pos, sizes);
  if (!d) return std::unexpected(d.error());
  // H2D reads each hex digit as a decimal one, so 0x1234 gives 1234. Digits above 9 are not
  // refused: 0x001F gives 10 + 15 = 25. The other branch packs four decimal digits into nibbles,
  // and its % 10 on the thousands drops anything higher, so 12345 gives 0x2345.
  auto value = [&](std::string_view x) {
    if (m == "H2D")
      return fmt::format("(({0} >> 12) & 0xF) * 1000 + (({0} >> 8) & 0xF) * 100 + (({0} >> 4) & 0xF) * 10 + ({0} & 0xF)", x);
    return fmt::format(
        "(uint16_t)(((({0} / 1000) % 10) << 12) | ((({0} / 100) % 10) << 8) | ((({0} / 10) % 10) << 4) | ({0} % 10))", x);
  };
  if (s->native && is_native_word(*d))
    return fmt::format("{}[{}] = {};", memory_area_letter(d->area), d->index,
                       value(fmt::format("{}[{}]", memory_area_letter(s->address.area), s->address.index)));
  auto store = word_store(*d, words[2], value("_wv"), pos);
  if (!store) return store;
  return fmt::format("{{ uint16_t _wv = {}; {} }}", s->text, *store);
}

// Lowers GMOV, which copies a run of words, and FMOV, which fills one, to a loop. With a constant
// count both ends of the range are checked here. With a count read from memory the loop itself is
// bounded by the room left in the areas.
CgResult<std::string> lower_block_move(const std::vector<std::string_view>& words, Pos pos,
                                       const AreaSizes& sizes, EmitNames& names) {
  const std::string_view m = words.front();
  if (words.size() != 4) return std::unexpected(arg_count(pos, m, 3, words.size() - 1));
  const std::string_view s_text = words[1], d_text = words[2], n_text = words[3];
  auto d = check_block_move_operand(d_text, pos, sizes);
  if (!d) return std::unexpected(d.error());
  // The row and column make the loop variable's name specific to the cell, as in _bm_r3c5.
  const std::string v = fmt::format("_bm_r{}c{}", pos.row, pos.col);
  const char dl = memory_area_letter(d->area);
  std::uint32_t n = 0;
  const bool constant = is_unsigned_decimal(n_text, n);
  // The last word touched is index + n - 1, so D10 with a count of 5 checks D14. A count of 0 has
  // no last word, and n - 1 would wrap; it emits a loop that makes no pass.
  if (constant && n >= 1)
    if (auto ok = check_memory_range(d->area, sat_add(d->index, n - 1), sizes, d_text, pos); !ok)
      return std::unexpected(ok.error());
  std::string body, prefix;
  std::optional<DeviceAddress> source;
  if (m == "GMOV") {
    auto s = check_block_move_operand(s_text, pos, sizes);
    if (!s) return std::unexpected(s.error());
    if (constant && n >= 1)
      if (auto ok = check_memory_range(s->area, sat_add(s->index, n - 1), sizes, s_text, pos); !ok)
        return std::unexpected(ok.error());
    source = *s;
    body = fmt::format("{}[{} + {}] = {}[{} + {}];", dl, d->index, v, memory_area_letter(s->area), s->index, v);
  } else {
    std::string_view digits = s_text;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    bool literal = !digits.empty();
    for (char c : digits) literal = literal && c >= '0' && c <= '9';
    if (literal) {
      // The constant is parsed as if the cell held an assignment such as D10 = 5, so a fill
      // constant follows the same rendering and word-constant rules as a plain store.
      auto assign = parse_assignment_statement(fmt::format("{} = {}", d_text, s_text));
      if (!assign) return std::unexpected(func_error(pos, assign.error()));
      auto value = render_c_expr(assign->value, pos, 0, sizes, names);
      if (!value) return value;
      std::string text = *value;
      if (auto rewritten = rewrite_word_constant(*assign, names)) text = *rewritten;
      body = fmt::format("{}[{} + {}] = {};", dl, d->index, v, text);
    } else {
      auto s = check_word_operand(s_text, "FMOV", "fill value", kSourceExpect, pos, sizes);
      if (!s) return std::unexpected(s.error());
      if (is_native_word(*s)) {
        // The source word is read again on each pass. If it lies inside the filled range it is
        // stored onto itself, so the words after it still get the same value.
        body = fmt::format("{}[{} + {}] = {}[{}];", dl, d->index, v, memory_area_letter(s->area), s->index);
      } else {
        auto read = render_plain_address(s_text, pos, sizes);
        if (!read) return read;
        // A view is read once before the loop, which saves assembling it from its bits on every
        // pass.
        prefix = "uint16_t _wv = " + *read + "; ";
        body = fmt::format("{}[{} + {}] = _wv;", dl, d->index, v);
      }
    }
  }
  // A copy whose destination lies above an overlapping source runs from the
  // last word down, as memmove does, so no source word is overwritten before
  // it is read.
  const bool may_overlap_upwards = source && source->area == d->area && d->index > source->index;
  if (constant) {
    // A constant count shows whether the ranges really overlap. Copying D0 to D2 with a count of 5
    // overlaps, as 2 < 5, and runs downwards; with a count of 2 it runs upwards. The subtraction
    // cannot wrap, because may_overlap_upwards already requires the higher destination.
    const bool backwards = may_overlap_upwards && n >= 1 && d->index - source->index < n;
    std::string loop = backwards
                           ? fmt::format("for (int {0} = ({1}) - 1; {0} >= 0; {0}--) {{ {2} }}", v, n, body)
                           : fmt::format("for (int {0} = 0; {0} < ({1}); {0}++) {{ {2} }}", v, n, body);
    if (!prefix.empty()) return "{ " + prefix + loop + " }";
    return loop;
  }
  auto read = render_plain_address(n_text, pos, sizes);
  if (!read) return read;
  // The count's address is parsed again to choose a type that holds its value as read. A native
  // word goes into int32_t so that a negative count stays negative and the loop makes no pass,
  // instead of turning into a large unsigned count.
  auto na = parse_device_address(n_text);
  std::string ctype;
  if (na->bit) ctype = "uint16_t";
  else if (is_native_word(*na)) ctype = "int32_t";
  else if ((na->area == MemoryArea::P || na->area == MemoryArea::M) && na->width != AddressWidth::Dword)
    ctype = "uint16_t";
  else if (na->width == AddressWidth::Dword) ctype = "uint32_t";
  else if (na->area == MemoryArea::R) ctype = "float";
  else
    return std::unexpected(func_error(pos, fmt::format("internal: unexpected address shape ({}/{}) for `{}`",
                                                       memory_area_letter(na->area),
                                                       address_width_name(na->width), n_text)));
  // Caps the passes at the words left from the start index to the end of the area, for the source
  // as well in a copy. With 100 D words and a destination of D90, at most 10 are written whatever
  // the count says. The start indices were range-checked above, so the differences do not wrap.
  std::uint64_t limit = area_size(sizes, d->area) - d->index;
  if (source) limit = std::min<std::uint64_t>(limit, area_size(sizes, source->area) - source->index);
  // The loop variable is a uint16_t, and a larger bound could never be reached before it wrapped
  // to 0.
  limit = std::min<std::uint64_t>(limit, 65535);
  // With a REAL count the comparison is made in float, so a fraction adds one more pass: a count
  // of 2.5 runs for 0, 1 and 2.
  const std::string compare = ctype == "float" ? "(float)" + v : v;
  // Here the overlap is not known until the program runs, so a possible one is treated as real.
  // The first while counts up to the allowed number of passes, and the second uses that number to
  // go down: 3 passes handle offsets 2, 1 and 0. No prefix is needed, since this form arises only
  // for GMOV.
  if (may_overlap_upwards)
    return fmt::format(
        "{{ {0} _bmn = {1}; uint16_t {2} = 0; while ({2} < {3}u && {4} < _bmn) {2}++; while ({2}-- > 0) {{ {5} }} }}",
        ctype, *read, v, limit, compare, body);
  return fmt::format("{{ {} _bmn = {}; {}for (uint16_t {} = 0; {} < {}u && {} < _bmn; {}++) {{ {} }} }}", ctype,
                     *read, prefix, v, v, limit, compare, v, body);
}

// Picks the targets that do not go through a plain C assignment: byte, word and double-word views
// of P and M, single bits of D and C words or double words, and double words outside R.
// lower_func_cell sends these to render_lvalue_store.
bool is_wide_or_partial_store(const DeviceAddress& a) {
  const bool bit_area = a.area == MemoryArea::P || a.area == MemoryArea::M;
  if (bit_area) return !a.bit && (a.width == AddressWidth::Byte || a.width == AddressWidth::Word ||
                                  a.width == AddressWidth::Dword);
  if (a.bit) return (a.area == MemoryArea::D || a.area == MemoryArea::C) &&
                    (a.width == AddressWidth::Word || a.width == AddressWidth::Dword);
  return a.width == AddressWidth::Dword && a.area != MemoryArea::R;
}

}  // namespace

// Lowers a Func cell in stages. Block moves, rotations and BCD conversions have their own
// lowering; other box functions are rewritten into statement text and then take the same path as a
// written statement. That path parses, collects divisor guards, and picks a store according to the
// target.
CgResult<std::string> lower_func_cell(std::string_view code, Pos pos, const AreaSizes& sizes,
                                      EmitNames& names) {
  const auto words = code_words(code);
  const std::string_view m = words.empty() ? std::string_view() : words.front();
  static constexpr std::string_view memory_only[] = {"SHL", "SHR",  "ROL",  "ROR",  "INV", "H2D",  "D2H",
                                                     "WNOT", "GMOV", "FMOV", "SQRT", "SCALE", "FLOOR"};
  // These functions work on ladder memory only, so an operand that resolves to an Arduino variable
  // is refused here by name. The check has to precede the dispatch below, whose address parsers
  // would report it merely as an invalid reference.
  for (std::string_view mo : memory_only) {
    if (mo != m) continue;
    for (std::size_t i = 1; i < words.size(); ++i) {
      VariableRef ref = resolve_arduino_variable(names.context, words[i]);
      if (auto* var = std::get_if<VariableRef::Variable>(&ref.ref))
        return std::unexpected(var_error(var->global->name,
                                         ArduinoVarProblem{ArduinoVarProblem::LadderMemoryOnly{std::string(m)}}, pos));
    }
  }
  if (m == "GMOV" || m == "FMOV") return lower_block_move(words, pos, sizes, names);
  if (m == "ROL" || m == "ROR") return lower_rotation(words, pos, sizes);
  if (m == "H2D" || m == "D2H") return lower_bcd(words, pos, sizes);
  static constexpr std::string_view boxes[] = {"ADD", "SUB", "MUL", "DIV", "MOD",  "INC", "DEC",
                                               "MOV", "WOR", "SHL", "SHR", "INV",  "NEG", "WAND",
                                               "WXOR", "WNOT", "SQRT", "SCALE", "FLOOR"};
  // A cell whose first word is no box function keeps its own text and is parsed directly as a
  // statement.
  std::string statement(code);
  for (std::string_view b : boxes) {
    if (b != m) continue;
    auto rewritten = parse_box_function(code, names.context.aliases);
    if (!rewritten) return std::unexpected(locate_box_error(rewritten.error(), pos));
    statement = *rewritten;
  }
  auto parsed = parse_func_statement(statement);
  if (!parsed) return std::unexpected(func_error(pos, parsed.error()));
  // A division or remainder by a zero word leaves the statement undone, as
  // a PLC leaves the destination of a failed division unchanged.
  std::vector<std::string> guards;
  auto* call = std::get_if<FuncStmt::Call>(&parsed->stmt);
  auto* assign_ptr = std::get_if<FuncStmt::Assign>(&parsed->stmt);
  // A compound shift by a count that C's own shift may not take becomes the
  // assignment of the shifted value, which goes through the shift helper.
  if (assign_ptr && (assign_ptr->op == "<<=" || assign_ptr->op == ">>=") &&
      !is_plain_shift_count(assign_ptr->value)) {
    // The operator loses its final =, so D0 <<= D1 becomes D0 = D0 << D1. The value is built
    // before op is overwritten, because it is taken from the old operator. This precedes the guard
    // collection, which then sees the rewritten expression.
    assign_ptr->value = Expr::binary(assign_ptr->op.substr(0, 2), assign_ptr->target, std::move(assign_ptr->value));
    assign_ptr->op = "=";
  }
  if (auto ok = collect_divisor_guards(call ? call->call : assign_ptr->value, pos, sizes, names, false, guards); !ok)
    return std::unexpected(ok.error());
  // In D0 /= D1 the divisor is the whole right-hand side and no division appears inside the value,
  // so the walk above does not find it. It gets its own guard here, and an empty guard text adds
  // no condition.
  if (assign_ptr && (assign_ptr->op == "/=" || assign_ptr->op == "%=")) {
    auto guard = divisor_guard(assign_ptr->value, pos, sizes, names, false);
    if (!guard) return guard;
    if (!guard->empty()) guards.push_back(*guard);
  }
  // Wraps a finished statement in one if over all the guards, and passes errors and unguarded text
  // through unchanged. The text must already carry its semicolon, as it is placed directly between
  // the braces.
  auto guarded = [&](CgResult<std::string> text) -> CgResult<std::string> {
    if (!text || guards.empty()) return text;
    return "if (" + join_guards(guards) + ") { " + *text + " }";
  };
  if (call) {
    auto text = render_c_expr(call->call, pos, 0, sizes, names);
    if (!text) return text;
    return guarded(*text + ";");
  }
  const auto& assign = *assign_ptr;
  if (assign.target.kind() == ExprKind::Call)
    return std::unexpected(func_error(pos, "cast function cannot be an assignment target (not an lvalue)"));
  // The order of the target cases matters. Wide and partial memory stores come first, then Arduino
  // variables, and what remains is rendered as an ordinary C assignment.
  if (assign.target.kind() == ExprKind::Ident) {
    const std::string& target = assign.target.text();
    if (auto a = parse_device_address(target); a && is_wide_or_partial_store(*a)) {
      // A wide target reaches beyond its first cell, so the range check uses the highest index it
      // touches.
      if (auto ok = check_memory_range(a->area, address_highest_index(*a), sizes, target, pos); !ok)
        return std::unexpected(ok.error());
      auto value = render_c_expr(assign.value, pos, 0, sizes, names);
      if (!value) return value;
      std::string v = *value;
      // The rule is for the stored value: for a compound assignment the
      // result of the operation, whatever its operands.
      std::optional<Expr> result;
      if (assign.op != "=") {
        if (assign.op.back() != '=')
          return std::unexpected(func_error(pos, "compound assignment op always ends with '='"));
        auto current = render_memory_ref(target, pos, sizes, names);
        if (!current) return current;
        // There is no single C lvalue to apply the compound operator to, so the operation is
        // spelled out as current value, operator, operand, and its result is stored. Both sides
        // are bracketed: DD0 *= D2 + D4 must multiply by the whole sum.
        const std::string op = assign.op.substr(0, assign.op.size() - 1);
        result = Expr::binary(op, assign.target, assign.value);
        // A REAL result into a double word: the current value counts as
        // signed, as the store is (DD2 += 0.5 at -5 gives -4).
        std::string now = *current;
        if (real_store_of(*a, names) == RealStore::I32 && may_be_real(*result, names)) now = "(int32_t)" + now;
        v = "(" + now + ") " + op + " (" + v + ")";
      }
      // For a compound assignment the combined expression is passed instead of the right-hand
      // side, since a REAL on either side affects what is stored.
      v = real_store_value(real_store_of(*a, names), result ? *result : assign.value, std::move(v), names);
      return guarded(render_lvalue_store(*a, target, v, pos));
    }
    std::optional<std::uint32_t> bit;
    bool is_var = false;
    auto var = resolve_var(target, pos, names, bit, is_var);
    if (var && is_var) {
      auto value = render_c_expr(assign.value, pos, 0, sizes, names);
      if (!value) return value;
      // The operator is passed on unexpanded, along with the optional bit, so render_cvar_store
      // handles both plain and compound stores to a variable.
      return guarded(render_cvar_store(**var, bit, assign.op, *value, pos, names));
    }
  }
  auto target = render_c_expr(assign.target, pos, 0, sizes, names);
  if (!target) return target;
  auto value = render_c_expr(assign.value, pos, 0, sizes, names);
  if (!value) return value;
  std::string v = *value;
  // The rewritten form replaces the rendered value only when the word-constant rule applies to
  // this assignment.
  if (auto rewritten = rewrite_word_constant(assign, names)) v = *rewritten;
  // A REAL into an integer cell: "=" stores through the rule's helper, and
  // so does an arithmetic compound assignment, as the store of its result.
  if (assign.target.kind() == ExprKind::Ident && may_be_real(assign.value, names)) {
    if (auto a = operand_device_address(assign.target.text(), names.context)) {
      const RealStore store = real_store_of(*a, names);
      // Other compound operators, such as the remainder and the bitwise ones, are not routed
      // through the helper and reach the plain assignment at the end.
      const bool arithmetic = assign.op == "+=" || assign.op == "-=" || assign.op == "*=" || assign.op == "/=";
      if (store != RealStore::None && assign.op == "=") {
        v = real_store_value(store, assign.value, std::move(v), names);
      } else if (store != RealStore::None && arithmetic) {
        // The operation is done first and the helper is applied to its result. For D0 *= 0.5,
        // converting the operand alone to an integer would lose the fraction before the
        // multiplication.
        return guarded(fmt::format("{0} = {1}({0} {2} ({3}));", *target, real_store_helper(store),
                                   assign.op.substr(0, 1), v));
      }
    }
  }
  return guarded(*target + " " + assign.op + " " + v + ";");
}

}  // namespace velkac
