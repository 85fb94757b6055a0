// ladder_generated.h: file head, pre-passes, set-up and scan functions.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <support/text.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/codegen/ladder.hpp>
#include <velkac/codegen/retention.hpp>
#include <velkac/emit/runtime_names.hpp>
#include <velkac/hal/pin_code.hpp>
#include <velkac/hal/pin_templates.hpp>
#include <velkac/project/ld_address.hpp>
#include <velkac/project/validation_error.hpp>

#include "internal.hpp"
#include "mcs.hpp"
#include "modules.hpp"

namespace velkac {

using namespace cg;

// Builds the table of counters by target index. A box that does not parse is skipped without an
// error, and the first declaration of an index keeps its cell in the table. Two boxes on index 5
// may coexist if kind, preset and width agree, such as two CTU boxes with the same preset; a CTU
// and a CTD there end the pass with an error at the later cell.
CgResult<CounterTable> collect_box_functions(const std::vector<Ladder>& ladders,
                                             const SymbolAliasMap& aliases) {
  CounterTable table;
  for (const Ladder& ladder : ladders)
    for (const LadderCell& cell : ladder.cells) {
      if (cell.type != CellKind::Func || !cell.code) continue;
      const std::string_view word = first_word(*cell.code);
      if (word != "CTU" && word != "CTD" && word != "CTUD") continue;
      auto box = parse_counter_box(support::trim(*cell.code), aliases);
      if (!box) continue;
      CounterBoxEntry entry{cell, box->preset, box->wide, box->kind};
      // emplace leaves an existing entry untouched, so the comparison below sets the new box
      // against the first one found in stored order.
      auto [it, inserted] = table.emplace(box->target_index, entry);
      if (inserted) continue;
      const CounterBoxEntry& old = it->second;
      if (old.kind == entry.kind && old.preset == entry.preset && old.is_dc == entry.is_dc) continue;
      return std::unexpected(func_error(
          pos_of(cell), fmt::format("counter target index {} declared more than once with conflicting "
                                    "kind/preset (ambiguous reset semantics)",
                                    box->target_index)));
    }
  return table;
}

namespace {

// A pin that takes part in set-up and scanning, with its origin. The pointer refers to an element
// of the caller's pin vector, so that vector must neither be resized nor destroyed while the list
// is in use.
struct UsedPin {
  const Pin* pin;
  bool module;
};

// Sort rank of an area: its position in the enum, so reordering LdArea reorders the generated pin
// code.
int ld_order(LdArea area) { return static_cast<int>(area); }

// Gathers the enabled pins that have an address outside area M, sorted by area and then index. The
// sort is stable and board pins are pushed first, so a board pin precedes a module pin with the
// same address.
std::vector<UsedPin> collect_setup_pins(const std::vector<Pin>& board_pins,
                                        const std::vector<Pin>& module_pins) {
  std::vector<UsedPin> out;
  // Testing ldindex here is what lets the sort below and the emitters dereference pin->ldindex
  // without a check of their own.
  for (const Pin& p : board_pins)
    if (p.usepin && p.ldindex && p.ldindex->area != LdArea::M) out.push_back({&p, false});
  for (const Pin& p : module_pins)
    if (p.usepin && p.ldindex && p.ldindex->area != LdArea::M) out.push_back({&p, true});
  std::stable_sort(out.begin(), out.end(), [](const UsedPin& a, const UsedPin& b) {
    const LdAddress& x = *a.pin->ldindex;
    const LdAddress& y = *b.pin->ldindex;
    if (x.area != y.area) return ld_order(x.area) < ld_order(y.area);
    return x.index < y.index;
  });
  return out;
}

std::string ld_text(const LdAddress& ld) { return fmt::format("{}{}", ld_area_letter(ld.area), ld.index); }

std::string pin_comment(const Pin& pin) {
  return fmt::format("    // {} ({}, arduino_pin={})\n", ld_text(*pin.ldindex), pin.name, pin.arduino_pin);
}

// Checks one operand against the pin list. Text that is not a device address passes, and the first
// pin with the address decides: enabled passes, disabled gives DisabledPin. With no such pin, area
// M passes, and so does an area in which no pin is declared, since it is then plain memory.
CgResult<void> check_pin_reference(std::string_view text, const std::vector<Pin>& pins) {
  auto ld = parse_ld_identifier(text);
  if (!ld) return {};
  for (const Pin& pin : pins) {
    if (!pin.ldindex || !(*pin.ldindex == *ld)) continue;
    if (!pin.usepin) return std::unexpected(CompileError{CompileError::DisabledPin{ld_text(*ld), pin.name}});
    return {};
  }
  if (ld->area == LdArea::M) return {};
  std::vector<LdAddress> available;
  // Set by any pin with an address in the area, enabled or not. If pins exist at indexes 0 and 1
  // of an area, a reference to index 7 there fails with UnknownPin; if the area has no pins, the
  // same reference is accepted.
  bool area_has_pins = false;
  for (const Pin& pin : pins)
    if (pin.ldindex) {
      available.push_back(*pin.ldindex);
      if (pin.ldindex->area == ld->area) area_has_pins = true;
    }
  if (!area_has_pins) return {};
  // The list goes into the error, so it is put in address order and does not depend on the order
  // of the pin list.
  std::stable_sort(available.begin(), available.end(), [](const LdAddress& a, const LdAddress& b) {
    return a.area != b.area ? ld_order(a.area) < ld_order(b.area) : a.index < b.index;
  });
  return std::unexpected(CompileError{CompileError::UnknownPin{ld_text(*ld), std::move(available)}});
}

// The cells row by row, each row by column, in stored order where they
// tie: the order of group_cells_by_row, without copying the cells.
std::vector<const LadderCell*> cells_by_row_and_column(const std::vector<LadderCell>& cells) {
  // The result points into the argument, so it is valid just as long as that vector is alive and
  // unchanged.
  std::vector<const LadderCell*> out;
  out.reserve(cells.size());
  for (const LadderCell& c : cells) out.push_back(&c);
  std::stable_sort(out.begin(), out.end(), [](const LadderCell* a, const LadderCell* b) {
    return a->row != b->row ? a->row < b->row : a->col < b->col;
  });
  return out;
}

// Checks the pin operands of counter boxes, contacts, edges and coils, and returns the first error
// in row and column order. That order, not the stored order, fixes which error is reported when
// there are several.
CgResult<void> pin_reference_pass(const std::vector<Ladder>& ladders, const std::vector<Pin>& pins,
                                  const SymbolAliasMap& aliases) {
  // Ignores usepin on purpose of the callers below: a disabled pin still counts as a pin, so its
  // address goes on to check_pin_reference and yields DisabledPin.
  auto pin_has = [&](std::string_view code) {
    auto ld = parse_ld_identifier(code);
    if (!ld) return false;
    for (const Pin& p : pins)
      if (p.ldindex && *p.ldindex == *ld) return true;
    return false;
  };
  for (const Ladder& ladder : ladders)
    for (const LadderCell* in_order : cells_by_row_and_column(ladder.cells)) {
      const LadderCell& cell = *in_order;
      if (!cell.code) continue;
      const std::string& code = *cell.code;
      switch (cell.type) {
        case CellKind::Func: {
          const std::string_view word = first_word(code);
          if (word != "CTU" && word != "CTD" && word != "CTUD") break;
          // A box that does not parse is passed over here, as in collect_box_functions, and its
          // contacts are not checked.
          auto box = parse_counter_box(support::trim(code), aliases);
          if (!box) break;
          // Both contacts are optional; an absent one is skipped, and the up contact is checked
          // first.
          for (const auto* op : {&box->up_contact, &box->down_contact})
            if (*op)
              if (auto ok = check_pin_reference(**op, pins); !ok) return ok;
          break;
        }
        case CellKind::ContactA:
        case CellKind::ContactB:
        case CellKind::RisingEdge:
        case CellKind::FallingEdge: {
          auto ld = parse_ld_identifier(code);
          // A contact in area C with no pin behind it reads a counter. Without this exit, a single
          // pin declared anywhere in area C would make check_pin_reference reject such contacts as
          // unknown pins.
          if (ld && ld->area == LdArea::C && !pin_has(code)) break;
          if (auto ok = check_pin_reference(code, pins); !ok) return ok;
          break;
        }
        case CellKind::ResetCoil:
          // A reset coil aimed at a counter is let through in the same way, unless a pin has that
          // address; then it is checked like the other coils.
          if (parse_counter_target("ResetCoil", code) && !pin_has(code)) break;
          [[fallthrough]];
        case CellKind::OutCoil:
        case CellKind::SetCoil:
          if (auto ok = check_pin_reference(code, pins); !ok) return ok;
          break;
        default: break;
      }
    }
  return {};
}

// The register lines that put the 16-bit timers listed by the board into
// Fast PWM with TOP in ICRn, for the timers that drive a used pin.
CgResult<std::string> pwm_timer_lines(const Board& board, const std::vector<UsedPin>& used) {
  std::string out;
  auto pwm_error = [](std::string text) {
    return std::unexpected(CompileError{CompileError::PwmTimerSetup{std::move(text)}});
  };
  for (const PwmTimer& timer : board.pwm_timers) {
    // Used board pins named in this timer's list, in the list's order. Module pins are left out,
    // and a timer that drives none of the used pins produces no register lines.
    std::vector<const Pin*> driven;
    for (const std::string& text : timer.pins)
      for (const UsedPin& u : used)
        if (!u.module && u.pin->arduino_pin == text) {
          driven.push_back(u.pin);
          break;
        }
    if (driven.empty()) continue;
    const unsigned n = timer.timer;
    // Looks up the output-compare pins this timer has on the chip. A listed pin outside that set
    // is an error, because the timer could not drive it.
    auto compare = chip_pwm_timers(board.mcu.chip, timer.timer);
    if (!compare) return pwm_error(compare.error());
    for (const Pin* p : driven)
      if (std::find(compare->begin(), compare->end(), p->arduino_pin) == compare->end())
        return pwm_error(fmt::format("pin {} is not an output-compare pin of TIMER{}", p->arduino_pin, n));
    // Numbers of the clock-select bits to set for the prescaler. For TIMER1 with prescaler 64 the
    // bits are 1 and 0, which the loop below turns into _BV(CS11) | _BV(CS10).
    std::vector<int> bits;
    switch (timer.prescaler) {
      case 1: bits = {0}; break;
      case 8: bits = {1}; break;
      case 64: bits = {1, 0}; break;
      case 256: bits = {2}; break;
      case 1024: bits = {2, 0}; break;
      default: return pwm_error(fmt::format("TIMER{} has invalid prescaler {}", n, timer.prescaler));
    }
    // The counter runs from 0 to TOP, so a period lasts TOP + 1 ticks. With a 16 MHz clock, TOP
    // 39999 and prescaler 8 this gives 16000000 / (40000 * 8) = 50 Hz. The figure appears just in
    // the generated comment; no register depends on it.
    const double f = static_cast<double>(board.mcu.f_cpu) /
                     ((static_cast<double>(timer.top) + 1.0) * static_cast<double>(timer.prescaler));
    std::string pins;
    for (const Pin* p : driven) {
      if (!pins.empty()) pins += ", ";
      pins += fmt::format("{} ({}, arduino_pin={})", ld_text(*p->ldindex), p->name, p->arduino_pin);
    }
    std::string clock;
    for (int b : bits) clock += fmt::format("{}_BV(CS{}{})", clock.empty() ? "" : " | ", n, b);
    out += fmt::format("    // TIMER{} 16bit PWM — {}\n", n, pins);
    out += fmt::format("    // Fast PWM(WGM 14), TOP=ICR{}={}, 분주비={} → {:.2f}Hz (보드 파일 [[pwm_timers]])\n", n,
                       timer.top, timer.prescaler, f);
    out += "    // 코어 init()의 8비트 설정을 멈추고 모드와 TOP을 정한 뒤 타이머를 다시 시작한다.\n";
    out += "    // 비교 출력(COM) 비트는 핀마다 analogWrite()가 켠다.\n";
    // Waveform mode 14 is 8 + 4 + 2, so WGMn3, WGMn2 and WGMn1 are set and WGMn0 is cleared. The
    // bits are split over two registers: the low pair goes into TCCRnA here, keeping its other
    // bits, and the high pair goes into TCCRnB below.
    out += fmt::format("    TCCR{0}B = 0;\n    TCCR{0}A = (uint8_t)((TCCR{0}A & ~_BV(WGM{0}0)) | _BV(WGM{0}1));\n", n);
    out += fmt::format("    TCNT{0} = 0;\n    ICR{0} = {1}u;\n", n, timer.top);
    // Setting the clock bits is what starts the counter again, so this write has to stay last.
    out += fmt::format("    TCCR{0}B = (uint8_t)(_BV(WGM{0}3) | _BV(WGM{0}2) | {1});\n", n, clock);
  }
  return out;
}

// Formats the chip name for the file head: "atmega328p" becomes "ATmega328P", with digits kept as
// they are. A name without the lower-case "atmega" prefix is returned unchanged.
std::string display_mcu_name(std::string_view chip) {
  if (chip.substr(0, 6) == "atmega") {
    std::string out = "ATmega";
    for (char c : chip.substr(6)) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
  }
  return std::string(chip);
}

// Describes the rows and columns a group covers. The group needs at least one cell: with a single
// row, front() and back() are read without a check, and emit_group rejects empty groups before it
// calls this. Cells within a row are taken to be in column order.
std::string rung_comment(const RungGroup& group) {
  if (group.rows.size() == 1) {
    const RungRow& row = group.rows.front();
    return fmt::format("    // Rung {} (row={}, col={}..{})\n", row.row, row.row, row.cells.front().col,
                       row.cells.back().col);
  }
  // Start values that any real column replaces. Rows covering columns 0..5 and 2..8 give 0..8;
  // empty rows add nothing.
  std::uint32_t c1 = UINT32_MAX, c2 = 0;
  for (const RungRow& row : group.rows) {
    if (row.cells.empty()) continue;
    c1 = std::min(c1, row.cells.front().col);
    c2 = std::max(c2, row.cells.back().col);
  }
  return fmt::format("    // Rung {}..{} (rows={}..{}, col={}..{})\n", group.first_row, group.rows.back().row,
                     group.first_row, group.rows.back().row, c1, c2);
}

// Edge detection data of one ladder, filled by emit_edge_state before any function is written.
struct LadderEdges {
  // Slot in _e_prev by cell position, handed to the rung emitter through the contact context.
  EdgeSlotMap slots;
  // Slot number and source expression for the assignments that emit_edge_updates writes at the end
  // of the scan.
  std::vector<std::pair<std::uint32_t, std::string>> updates;
};

// An open master-control section of the scan: its level and the flag that
// gates the rungs inside it.
struct McsSection {
  std::uint8_t level;
  std::string flag;
};

// The master-control sections open at a rung of a scan function, and the
// number of the next flag.
struct McsState {
  // Used as a stack with the innermost section at the back. Levels rise strictly from front to
  // back, which emit_mcs enforces when it opens a section.
  std::vector<McsSection> sections;
  // Counts up and is not reduced when a section closes, so two sections in one scan function
  // cannot share a flag name.
  std::size_t next_flag = 0;
};

// Module pins must lie inside their areas.
CgResult<void> check_module_pins(const LadderHeaderInput& in) {
  for (const Pin& p : in.module_pins) {
    if (!p.usepin || !p.ldindex) continue;
    // The cast relies on LdArea and MemoryArea giving the same number to the same area.
    const std::uint32_t size = area_size(in.sizes, static_cast<MemoryArea>(p.ldindex->area));
    // Valid indexes run from 0 to size - 1: in an area of 16, index 15 passes and index 16 is an
    // error. Pins that are disabled or have no address were skipped above.
    if (p.ldindex->index < size) continue;
    ProjectFileError error{ProjectFileError::Validation{
        ValidationError{ValidationError::ModuleLdIndexOutOfRange{p.name, ld_text(*p.ldindex), size}}}};
    return std::unexpected(CompileError{CompileError::Validation{std::move(error)}});
  }
  return {};
}

// The restore flag is needed when a CTD counter with a memory preset keeps
// all its count words in EEPROM.
bool needs_restore_flag(const RetainConfig& retain, const CgResult<CounterTable>& counters) {
  // A failed counter table counts as no need for the flag. This runs in the constructor, before
  // emit has had the chance to report that failure.
  if (!counters) return false;
  for (const auto& [n, entry] : *counters)
    if (entry.kind == CounterKind::CTD && std::holds_alternative<Preset::Memory>(entry.preset.value) &&
        counter_words_retained(retain, n, entry.is_dc))
      return true;
  return false;
}

// The words of the analog and pulse outputs in use, unsigned 0..65535.
std::set<std::pair<MemoryArea, std::uint32_t>> unsigned_output_words(const std::vector<Pin>& pins) {
  std::set<std::pair<MemoryArea, std::uint32_t>> out;
  for (const Pin& pin : pins) {
    if (!pin.usepin || !pin.ldindex || pin.direction != PinDirection::OUT) continue;
    if (pin.kind != PinKind::ANALOG && pin.kind != PinKind::PULSE) continue;
    const LdArea area = pin.ldindex->area;
    // Pins in other areas are not entered in the set, even when they are analog or pulse outputs.
    if (area != LdArea::D && area != LdArea::C && area != LdArea::T) continue;
    out.emplace(static_cast<MemoryArea>(area), pin.ldindex->index);
  }
  return out;
}

// Copies the board and appends the module pins, so that address lookups see both kinds. Board pins
// come first, and check_pin_reference stops at the first match, so they win on a shared address.
Board effective_board(const LadderHeaderInput& in) {
  Board effective = *in.board;
  for (const Pin& p : in.module_pins) effective.pins.push_back(p);
  return effective;
}

// ladder_generated.h section by section, in file order: the file head,
// retention, the edge state, then the set-up and scan functions of every
// ladder. Each emitter appends to `out_`; the first error ends the file.
class HeaderEmitter {
 public:
  // Members are initialised in the order of their declaration, and several depend on earlier ones:
  // names_ reads effective_, counters_ reads ladders_, and retain_ reads counters_. Keep that
  // order when adding or moving a field. A failure in counters_ is stored here and reported by
  // emit.
  explicit HeaderEmitter(const LadderHeaderInput& in)
      : in_(in),
        base_(*in.board),
        ladders_(*in.ladders),
        effective_(effective_board(in)),
        chip_(base_.mcu.chip),
        names_{in.names, {}, unsigned_output_words(effective_.pins), integer_function_names(in.kept_declarations)},
        x_slots_(collect_module_slots(in.module_pins, PinKind::ANALOG)),
        f_slots_(collect_module_slots(in.module_pins, PinKind::TEMPERATURE)),
        counters_(collect_box_functions(ladders_, in.names.aliases)),
        used_(collect_setup_pins(base_.pins, in.module_pins)),
        retain_(emit_retain_section(in.retain, needs_restore_flag(in.retain, counters_))) {}

  CgResult<std::string> emit();

 private:
  void emit_file_head();
  CgResult<void> emit_retention();
  CgResult<std::string> outputs_off_function() const;
  void emit_kept_declarations();
  CgResult<void> emit_edge_state();
  CgResult<void> emit_ladder(std::size_t k);
  CgResult<void> emit_first_setup();
  CgResult<void> emit_pin_setup();
  void emit_ctd_constant_presets();
  CgResult<void> emit_ctd_memory_presets();
  CgResult<void> emit_scan_inputs();
  CgResult<void> emit_rungs(std::size_t k);
  CgResult<void> emit_group(const RungGroup& group, RungEmitContext& ctx, const McsPlan& plan, McsState& mcs);
  CgResult<bool> emit_jump_or_label(const RungGroup& group, const RungEmitContext& ctx, const McsPlan& plan);
  CgResult<void> emit_mcs(const McsRung& mcs, const RungGroup& group, const RungEmitContext& ctx,
                          const McsPlan& plan, McsState& state);
  void emit_edge_updates(std::size_t k);
  CgResult<void> emit_scan_outputs();
  std::string used_declarations(std::size_t from) const;

  // The input is held by reference, as are the board, the ladders and the chip name taken from it,
  // so it has to outlive the emitter.
  const LadderHeaderInput& in_;
  const Board& base_;
  const std::vector<Ladder>& ladders_;
  // Board with module pins included, for address lookups and expressions. Use base_ where module
  // pins must stay out.
  Board effective_;
  const std::string& chip_;
  // Besides the name lookup data, this holds the set of Arduino globals met while expressions are
  // rendered, which used_declarations reads at the end.
  EmitNames names_;
  const std::vector<std::uint8_t> x_slots_;
  const std::vector<std::uint8_t> f_slots_;
  // May hold an error. emit tests it before the first ladder is written, and the ladder emitters
  // dereference it without a further test.
  CgResult<CounterTable> counters_;
  // Points into the board's and the module's own pin vectors, not into the copies in effective_.
  const std::vector<UsedPin> used_;
  const RetainTexts retain_;
  std::vector<LadderEdges> edges_;
  std::string out_;
};

// Runs the sections in file order, with the checks between them. An edge cell's source error
// therefore comes before a pin reference error, and that one before a counter conflict. The result
// is moved out of out_, so an emitter can be used for one call.
CgResult<std::string> HeaderEmitter::emit() {
  out_.reserve(4096 + 128 * ladders_.size());
  emit_file_head();
  if (auto ok = emit_retention(); !ok) return std::unexpected(ok.error());
  emit_kept_declarations();
  // Remembers where late declarations belong. Which helpers and globals the functions need is
  // known after their text exists, yet the declarations must stand before the first use.
  const std::size_t insertion = out_.size();
  if (auto ok = emit_edge_state(); !ok) return std::unexpected(ok.error());
  if (!x_slots_.empty()) out_ += x_module_state();
  if (auto ok = pin_reference_pass(ladders_, effective_.pins, in_.names.aliases); !ok)
    return std::unexpected(ok.error());
  if (!counters_) return std::unexpected(counters_.error());
  for (std::size_t k = 0; k < ladders_.size(); ++k)
    if (auto ok = emit_ladder(k); !ok) return std::unexpected(ok.error());
  out_ += "#endif // VELKA_LADDER_GENERATED_H\n";
  // The argument is computed from the finished text before the insertion shifts it, so the offset
  // still marks the start of the edge state.
  out_.insert(insertion, used_declarations(insertion));
  return std::move(out_);
}

void HeaderEmitter::emit_file_head() {
  out_ += "// VELKA Studio 2 — generated ladder code\n";
  out_ += "// Project: " + in_.project_name + "\n";
  out_ += "// Board:   " + base_.board.id + " (" + display_mcu_name(chip_) + ")\n";
  out_ += "//\n";
  out_ += "// 이 파일은 자동으로 생성됩니다. 직접 수정하지 마십시오.\n\n";
  out_ += "#ifndef VELKA_LADDER_GENERATED_H\n#define VELKA_LADDER_GENERATED_H\n\n";
  out_ += "#include <Arduino.h>\n#include \"velka_runtime.h\"\n#include \"board_pins.h\"\n#include \"symbols_generated.h\"\n\n";
}

CgResult<void> HeaderEmitter::emit_retention() {
  if (retain_.section.empty() && retain_.load_call.empty()) return {};
  // The shutdown function is written ahead of the retention section, so it is already defined for
  // the code that follows.
  if (in_.retain.option2) {
    auto off = outputs_off_function();
    if (!off) return std::unexpected(off.error());
    out_ += *off;
  }
  out_ += retain_.section;
  return {};
}

// The power-fail shutdown of retention option 2: every output off.
CgResult<std::string> HeaderEmitter::outputs_off_function() const {
  // Clears the output image and then drives the pins directly, because no further scan can be
  // counted on to copy the image out.
  std::string out = "// 옵션2 정전 종료 시퀀스: 모든 출력 OFF (출력 핀 LOW, P 메모리 0).\n";
  out += "static void velka_retain_all_outputs_off() {\n";
  out += fmt::format("    for (uint16_t i = 0; i < {}; i++) P[i] = 0; // P 메모리(출력 이미지) 지우기\n", in_.sizes.p);
  for (const UsedPin& u : used_) {
    if (u.pin->direction != PinDirection::OUT) continue;
    const std::string note = fmt::format(" // {} ({}, arduino_pin={})\n", ld_text(*u.pin->ldindex), u.pin->name,
                                         u.pin->arduino_pin);
    // Module outputs have no pin template and are switched off through analogWrite, where LOW is
    // the value 0.
    if (u.module) {
      out += "    analogWrite(" + u.pin->arduino_pin + ", LOW);" + note;
      continue;
    }
    auto write = render_pin_write(chip_, *u.pin, "LOW");
    if (!write) return std::unexpected(write.error());
    // The result has two layers: an error ends the file, while an empty value means there is
    // nothing to write for this pin.
    if (!*write) continue;
    out += "    " + **write + ";" + note;
  }
  out += "}\n\n";
  return out;
}

void HeaderEmitter::emit_kept_declarations() {
  if (in_.kept_declarations.empty()) return;
  out_ += "// Auto-generated forward declarations for box-function calls.\n";
  for (const std::string& d : in_.kept_declarations) out_ += d + "\n";
  out_ += "\n";
}

// Edge pre-pass: one slot per edge cell, ladders and cells in stored order.
CgResult<void> HeaderEmitter::emit_edge_state() {
  // Gives every ladder an entry, even one without edge cells, because emit_rungs and
  // emit_edge_updates index by ladder number.
  edges_.resize(ladders_.size());
  // Numbering runs on across ladders, since they share one _e_prev array: if the first ladder has
  // two edge cells, it takes slots 0 and 1 and the next ladder starts at 2.
  std::uint32_t slot_count = 0;
  for (std::size_t k = 0; k < ladders_.size(); ++k)
    for (const LadderCell& cell : ladders_[k].cells) {
      if (cell.type != CellKind::RisingEdge && cell.type != CellKind::FallingEdge) continue;
      auto source = edge_source_expr(cell, effective_, in_.sizes, names_);
      if (!source) return std::unexpected(source.error());
      edges_[k].slots[pos_of(cell)] = slot_count;
      edges_[k].updates.emplace_back(slot_count, *source);
      ++slot_count;
    }
  // Without edge cells no array is declared; its length would be zero, which standard C++ does not
  // allow.
  if (slot_count == 0) return {};
  out_ += "// 엣지 검출 상태 (RisingEdge / FallingEdge 셀).\n";
  out_ += "// 엣지 셀마다 한 슬롯: 이전 스캔의 입력 값을 담는다.\n";
  out_ += "// 배열은 0으로 초기화되므로 시작 시 이전 상태는 OFF이며,\n";
  out_ += "// 시작할 때 이미 켜진 입력은 첫 스캔에서 상승 엣지를 한 번 낸다.\n";
  out_ += "// 이 헤더는 스케치의 메인 파일 하나만 포함하므로 static으로 둔다.\n";
  out_ += fmt::format("static uint8_t _e_prev[{}];\n\n", slot_count);
  return {};
}

// The set-up and scan functions of ladder k. The first ladder's functions
// also drive the pins, the runtime and retention.
CgResult<void> HeaderEmitter::emit_ladder(std::size_t k) {
  const Ladder& ladder = ladders_[k];
  out_ += "// === " + ladder.name + " ===\n";
  out_ += "inline void " + ladder.name + "Setup() {\n";
  if (k == 0) {
    if (auto ok = emit_first_setup(); !ok) return ok;
  } else {
    out_ += "    // `" + ladder.name + "` 추가 설정 훅: 핀과 런타임은 첫 래더의 설정 함수가 초기화한다.\n";
  }
  out_ += "}\n\n";
  out_ += "// 스캔 한 주기를 실행한다. 사용자 메인 스케치의 loop()에서 호출한다.\n";
  out_ += "inline void " + ladder.name + "() {\n";
  if (k == 0) {
    if (auto ok = emit_scan_inputs(); !ok) return ok;
  }
  if (auto ok = emit_rungs(k); !ok) return ok;
  // The update has to follow the rungs. Were it written first, the stored value would already
  // equal the current input and no rung could see a change.
  emit_edge_updates(k);
  if (k == 0) {
    if (auto ok = emit_scan_outputs(); !ok) return ok;
  }
  out_ += "}\n\n";
  return {};
}

// The order of the start-up code matters. Constant presets come before the retention load, so that
// restored counts replace them; memory presets come after it, because the preset word may itself
// have been restored.
CgResult<void> HeaderEmitter::emit_first_setup() {
  if (auto ok = emit_pin_setup(); !ok) return ok;
  auto pwm = pwm_timer_lines(effective_, used_);
  if (!pwm) return std::unexpected(pwm.error());
  out_ += *pwm;
  out_ += "\n    velka_runtime_begin();\n";
  if (!x_slots_.empty()) out_ += x_module_priming(x_slots_);
  emit_ctd_constant_presets();
  out_ += retain_.load_call;
  return emit_ctd_memory_presets();
}

CgResult<void> HeaderEmitter::emit_pin_setup() {
  out_ += "    // 사용 핀 초기화: usepin이 켜진 모든 핀 (셀 참조 여부와 무관).\n";
  for (const UsedPin& u : used_) {
    if (u.module) continue;
    const MappingEntry* entry = lookup_pin_template(chip_, u.pin->ldindex->area, u.pin->kind, u.pin->direction);
    // A pin kind the chip has no template for is an error, whereas an entry with an empty set-up
    // text is a pin that needs no preparation.
    if (!entry) return std::unexpected(unmapped_pin_error(*u.pin, chip_, "setup"));
    if (entry->setup.empty()) continue;
    const std::array<TemplateVariable, 1> vars = {TemplateVariable{"pin", u.pin->arduino_pin}};
    out_ += pin_comment(*u.pin);
    out_ += "    " + render_pin_template(entry->setup, vars) + ";\n";
  }
  return {};
}

void HeaderEmitter::emit_ctd_constant_presets() {
  std::string ctd;
  for (const auto& [n, entry] : *counters_) {
    // Down counters start from their preset, so they are the kind that needs loading at boot; the
    // other kinds are left alone.
    if (entry.kind != CounterKind::CTD) continue;
    auto* c = std::get_if<Preset::Constant>(&entry.preset.value);
    if (!c) continue;
    // Made unsigned so that the split into two words is plain division. A wide preset of 70000
    // stores 70000 % 65536 = 4464 in the word at n and 70000 / 65536 = 1 in the next one.
    const auto v = static_cast<std::uint32_t>(c->value);
    if (!entry.is_dc) ctd += fmt::format("    C[{}] = {}; _c_done[{}] = 0;\n", n, c->value, n);
    else
      ctd += fmt::format("    C[{}] = (int16_t)(uint16_t){}u; C[{}] = (int16_t)(uint16_t){}u; _c_done[{}] = 0;\n",
                         n, v % 65536, sat_add(n, 1), v / 65536, n);
  }
  if (!ctd.empty()) out_ += "    // CTD 부팅 초기화: 첫 스캔 전에 프리셋을 적재한다.\n" + ctd;
}

// Loads presets that live in memory, in two forms. A counter whose words are not retained gets a
// plain load; a retained one must not have its restored count overwritten, so its load depends on
// the restore flag.
CgResult<void> HeaderEmitter::emit_ctd_memory_presets() {
  std::string mem;
  bool retained_form = false;
  for (const auto& [n, entry] : *counters_) {
    if (entry.kind != CounterKind::CTD) continue;
    auto* m = std::get_if<Preset::Memory>(&entry.preset.value);
    if (!m) continue;
    auto load = render_counter_preset_load(entry.is_dc, n, m->address, pos_of(entry.cell), in_.sizes);
    if (!load) return std::unexpected(load.error());
    if (!counter_words_retained(in_.retain, n, entry.is_dc)) {
      mem += "    " + *load + "\n";
      continue;
    }
    auto preset = render_plain_address(fmt_device_address(m->address), pos_of(entry.cell), in_.sizes);
    if (!preset) return std::unexpected(preset.error());
    // Text of the test for a finished count. A wide counter is at zero when both of its words are.
    const std::string zero = entry.is_dc ? fmt::format("C[{}] == 0 && C[{}] == 0", n, sat_add(n, 1))
                                         : fmt::format("C[{}] == 0", n);
    // For a single-word counter with preset 10: if nothing was restored, the count is loaded with
    // 10; a restored count of 0 sets the done flag; a restored count of 4 takes neither branch and
    // counting goes on from 4. The doubled braces are literal braces for fmt.
    mem += fmt::format("    if (!velka_retain_loaded) {{ {} }} else if ({} && {} != 0) {{ _c_done[{}] = 1; }}\n",
                       *load, zero, *preset, n);
    retained_form = true;
  }
  if (mem.empty()) return {};
  out_ += "    // CTD 메모리 프리셋 부팅 적재: 첫 스캔 전, 보존 값 복원 뒤 (복원된 프리셋 값을 읽는다).\n";
  if (retained_form)
    out_ += "    // 복원에 성공했고 저장된 카운트가 0이며 프리셋이 0이 아니면 정전 전의 완료 상태를 되살린다.\n";
  out_ += mem;
  return {};
}

// The start of the first ladder's scan: runtime, retention and monitoring
// hooks, then the input pins and modules into memory.
CgResult<void> HeaderEmitter::emit_scan_inputs() {
  // The hooks run before the pins are read, so for a word tied to an input pin the pin's value is
  // the one the rungs see.
  out_ += "    velka_scan_begin();\n";
  out_ += retain_.powerfail_call;
  if (in_.monitoring) out_ += "    velka_write_recv();\n";
  std::string inputs;
  for (const UsedPin& u : used_) {
    if (u.module || u.pin->direction != PinDirection::IN) continue;
    const MappingEntry* entry = lookup_pin_template(chip_, u.pin->ldindex->area, u.pin->kind, PinDirection::IN);
    if (!entry) return std::unexpected(unmapped_pin_error(*u.pin, chip_, "read"));
    if (entry->read.empty()) continue;
    const std::array<TemplateVariable, 1> vars = {TemplateVariable{"pin", u.pin->arduino_pin}};
    inputs += pin_comment(*u.pin);
    inputs += "    " + format_ld_element(*u.pin->ldindex) + " = " + render_pin_template(entry->read, vars) + ";\n";
  }
  if (!inputs.empty()) out_ += "\n    // 입력 핀 -> 메모리 (스캔 시작 동기화, I/O 이미지 테이블).\n" + inputs;
  if (!x_slots_.empty()) out_ += x_round_robin(x_slots_, in_.module_pins);
  if (!f_slots_.empty()) out_ += pt100_scan(f_slots_, in_.module_pins);
  return {};
}

// The rung groups of ladder k, in order.
CgResult<void> HeaderEmitter::emit_rungs(std::size_t k) {
  const Ladder& ladder = ladders_[k];
  RungEmitContext ctx;
  ctx.contact.board = &effective_;
  ctx.contact.sizes = in_.sizes;
  ctx.contact.edges = &edges_[k].slots;
  ctx.contact.names = &names_;
  ctx.counters = &*counters_;
  ctx.t_tick_ms = in_.t_tick_ms;
  ctx.ta_tick_ms = in_.ta_tick_ms;
  ctx.ladder = ladder.name;
  ctx.ladder_index = k;
  std::optional<LadderRungs> own_rungs;
  // Uses the rungs the caller has already built for this ladder, or builds them here. own_rungs
  // sits at function level because ctx and groups refer into it until the last group is written.
  LadderRungs& rungs = in_.rungs ? (*in_.rungs)[k] : own_rungs.emplace(ladder.cells);
  ctx.rungs = &rungs;
  const std::vector<RungGroup>& groups = rungs.groups();
  // Checks the jumps, labels and master-control rungs of the ladder as a whole first, since a jump
  // may refer to a label further down.
  auto plan = validate_ladder_control(groups);
  if (!plan) return std::unexpected(plan.error());
  // C++ forbids a goto past an initialised declaration in the same scope. With two master-control
  // rungs, __mcs_0 and __mcs_1 are declared here and emit_mcs then writes plain assignments; the
  // count must match the numbers it hands out.
  if (plan->hoisting && plan->mcs_rungs > 0) {
    out_ += "\n    // 마스터 컨트롤 플래그 선언을 앞으로 올린다 (goto가 초기화를 건너뛰지 않도록).\n";
    for (std::size_t f = 0; f < plan->mcs_rungs; ++f) out_ += fmt::format("    bool __mcs_{};\n", f);
  }
  McsState mcs;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    ctx.group_index = g;
    if (auto ok = emit_group(groups[g], ctx, *plan, mcs); !ok) return ok;
  }
  return {};
}

// One rung group: a jump or label, the start or end of a master-control
// section, or the rung's statements.
CgResult<void> HeaderEmitter::emit_group(const RungGroup& group, RungEmitContext& ctx, const McsPlan& plan,
                                         McsState& state) {
  // An empty group is refused before rung_comment is called, which reads the first and last cell
  // of a single row.
  bool any = false;
  for (const RungRow& row : group.rows) any = any || !row.cells.empty();
  if (!any)
    return std::unexpected(
        expr_error(group.rows.size() == 1 ? "rung is empty" : "rung group is empty", Pos{group.first_row, 0}));
  out_ += '\n';
  out_ += rung_comment(group);
  // The innermost flag is enough as a gate, because emit_mcs has already combined it with the
  // flags of the sections around it.
  ctx.mcs_gate = state.sections.empty() ? std::nullopt : std::optional<std::string>(state.sections.back().flag);
  if (plan.hoisting) {
    // Jumps and labels are looked for just when the plan asks for hoisting. A rung handled there
    // is finished and must not reach the normal rung emitter.
    auto done = emit_jump_or_label(group, ctx, plan);
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
  auto mcs = classify_mcs_rung(group);
  if (!mcs) return std::unexpected(mcs.error());
  if (mcs->kind != McsRung::Kind::NotMcs) return emit_mcs(*mcs, group, ctx, plan, state);
  auto text = emit_rung_group(group, ctx);
  if (!text) return std::unexpected(text.error());
  out_ += "    ";
  out_ += *text;
  out_ += '\n';
  return {};
}

// A jump rung's goto or a label rung's label; false for any other rung.
CgResult<bool> HeaderEmitter::emit_jump_or_label(const RungGroup& group, const RungEmitContext& ctx,
                                                 const McsPlan& plan) {
  auto jump = find_jump_box(group);
  if (!jump) return std::unexpected(jump.error());
  if (*jump) {
    // The jump condition comes from the cells to the left of the box on the group's first row. The
    // gate is passed separately, so a jump inside a switched-off section is held back as well.
    auto condition = series_condition_left_of(group.rows.front().cells, (*jump)->cell.col, ctx.contact);
    if (!condition) return std::unexpected(condition.error());
    out_ += "    " + format_jump_statement((*jump)->jump, *condition, ctx.mcs_gate) + "\n";
    return true;
  }
  if (auto label = match_label_rung(group, &plan.labels)) {
    // The empty statement after the colon lets a label stand at the end of a block, where older
    // C++ standards require a statement to follow.
    out_ += "    " + label->first + ":;\n";
    return true;
  }
  return false;
}

// MCS opens a section nested in the open ones; MCSCLR closes every open
// section of its level or deeper.
CgResult<void> HeaderEmitter::emit_mcs(const McsRung& mcs, const RungGroup& group, const RungEmitContext& ctx,
                                       const McsPlan& plan, McsState& state) {
  std::vector<McsSection>& sections = state.sections;
  if (mcs.kind == McsRung::Kind::Mcs) {
    const Pos pos = pos_of(mcs.cell);
    // A nested section needs a higher level than the one around it: inside level 1, MCS 2 is
    // accepted and another MCS 1 is an error. This keeps the stack strictly rising, which the
    // closing loop below depends on.
    if (!sections.empty() && mcs.level <= sections.back().level)
      return std::unexpected(
          CompileError{CompileError::McsNest{cell_location(pos.row, pos.col), mcs.level, sections.back().level}});
    auto condition = series_condition_left_of(group.rows.front().cells, mcs.cell.col, ctx.contact);
    if (!condition) return std::unexpected(condition.error());
    std::string value = *condition;
    // The outer flag is folded into the new one, so a section inside a switched-off section is off
    // whatever its own condition says.
    if (!sections.empty()) value = "(" + sections.back().flag + ") && (" + value + ")";
    const std::string flag = fmt::format("__mcs_{}", state.next_flag++);
    out_ += (plan.hoisting ? "    " : "    bool ") + flag + " = " + value + ";\n";
    sections.push_back({mcs.level, flag});
    return {};
  }
  // With levels 0, 1 and 2 open, MCSCLR 1 closes 2 and 1 and leaves 0 open. If no open section has
  // the given level or a higher one, the rung is an error.
  const bool any_open =
      std::any_of(sections.begin(), sections.end(), [&](const McsSection& s) { return s.level >= mcs.level; });
  if (!any_open)
    return std::unexpected(func_error(pos_of(mcs.cell), fmt::format("MCSCLR {} without a matching MCS", mcs.level)));
  while (!sections.empty() && sections.back().level >= mcs.level) sections.pop_back();
  out_ += "    // MCSCLR: 마스터 스위치 구간 끝.\n";
  return {};
}

void HeaderEmitter::emit_edge_updates(std::size_t k) {
  // Writes the input state that the next scan compares against. An input going from 0 to 1 meets a
  // stored 0 and gives a rising edge; this line then stores 1, so the next scan with the input
  // still on gives none.
  if (edges_[k].updates.empty()) return;
  out_ += "\n    // 엣지 검출 상태 갱신 (매 스캔, 조건 없음).\n";
  for (const auto& [slot, text] : edges_[k].updates) out_ += fmt::format("    _e_prev[{}] = {} ? 1 : 0;\n", slot, text);
}

// The end of the first ladder's scan: memory to the output pins, then the
// runtime, monitoring and retention hooks.
CgResult<void> HeaderEmitter::emit_scan_outputs() {
  std::string outputs;
  for (const UsedPin& u : used_) {
    if (u.pin->direction != PinDirection::OUT) continue;
    const std::string element = format_ld_element(*u.pin->ldindex);
    // Module outputs are written through analogWrite as unsigned values. Outside area R the cast
    // to uint16_t comes first, so a word holding -1 is passed as 65535 and not as a sign-extended
    // number.
    if (u.module) {
      // An R register goes out by the REAL store rule into 0..65535.
      const std::string value = u.pin->ldindex->area == LdArea::R
                                    ? fmt::format("(unsigned int){}({})", real_store_helper(RealStore::U16), element)
                                    : "(unsigned int)(uint16_t)" + element;
      outputs += pin_comment(*u.pin);
      outputs += fmt::format("    analogWrite({}, {});\n", u.pin->arduino_pin, value);
      continue;
    }
    auto write = render_pin_write(chip_, *u.pin, element);
    if (!write) return std::unexpected(write.error());
    if (!*write) continue;
    outputs += pin_comment(*u.pin);
    outputs += "    " + **write + ";\n";
  }
  if (!outputs.empty()) out_ += "\n    // 메모리 -> 출력 핀 (스캔 끝 동기화, I/O 이미지 테이블).\n" + outputs;
  // The closing hooks follow the pin writes, so monitoring and the retention save see memory as
  // the completed scan left it.
  out_ += "\n    velka_scan_end();\n";
  if (in_.monitoring) out_ += "    velka_monitoring_emit();\n";
  out_ += retain_.save_call;
  return {};
}

// The declarations that the functions from `from` on turned out to need,
// placed before them: the shift helpers, the timers' reset base and the
// Arduino globals read.
std::string HeaderEmitter::used_declarations(std::size_t from) const {
  // Searches the finished text for uses, so it must run after the last function is written.
  // Starting at the given offset keeps the file head and the kept declarations from counting as a
  // use.
  std::string inserted;
  // The opening parenthesis is part of the search text, so a call is matched and not merely a
  // longer name with the same beginning.
  if (out_.find(std::string(kShiftLeftHelper) + "(", from) != std::string::npos ||
      out_.find(std::string(kShiftRightHelper) + "(", from) != std::string::npos)
    inserted += shift_helpers_text();
  if (out_.find(kRealStorePrefix, from) != std::string::npos) inserted += real_store_helpers_text();
  if (out_.find("_t_last_ms[", from) != std::string::npos)
    inserted += "// 타이머 리셋 코일이 옮기는 누적 기준점 (velka_runtime.cpp 소유).\nextern unsigned long _t_last_ms[];\n\n";
  // Without a table of globals nothing is declared. Otherwise each used name takes the first entry
  // that matches it, so a name listed twice is still declared once.
  if (names_.context.globals && !names_.used.empty()) {
    std::string block = "// Arduino global variables used by the ladder (defined in the .ino code).\n";
    for (const std::string& name : names_.used)
      for (const ArduinoGlobal& g : names_.context.globals->vars)
        if (g.name == name) {
          block += g.extern_decl + "\n";
          break;
        }
    inserted += block + "\n";
  }
  return inserted;
}

}  // namespace

// Module pin addresses are checked before the emitter is built, so the first out-of-range address
// is reported ahead of any error from the ladders.
CgResult<std::string> emit_ladder_header(const LadderHeaderInput& in) {
  if (auto ok = check_module_pins(in); !ok) return std::unexpected(ok.error());
  return HeaderEmitter(in).emit();
}

}  // namespace velkac
