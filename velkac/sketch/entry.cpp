// The compiler entry: checks in their fixed order, the generated headers,
// the user's tabs with their generated includes, and the IL listing file.
#include <velkac/sketch/entry.hpp>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <support/text.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/board/overlay.hpp>
#include <velkac/codegen/listing.hpp>
#include <velkac/hal/device_address.hpp>
#include <velkac/hal/timer_plan.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/names/symbol_aliases.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/project/validation.hpp>
#include <velkac/runtime/runtime.hpp>
#include <velkac/runtime/comm.hpp>
#include <velkac/sketch/checks.hpp>
#include <velkac/sketch/driver.hpp>
#include <velkac/sketch/files.hpp>
#include <velkac/sketch/tabs.hpp>

namespace velkac::sketch {

namespace {

using Result = std::expected<SketchOutput, CompileError>;

// Turns a project and its board into a map of output file names to texts, or into the first error
// met. generate_project_sketch runs its checks in a fixed order and returns at the first failure,
// then fills one SketchOutput with headers, runtime source, tabs and listing. With the ladder
// switched off it stops early and hands the tabs to scan_generated_includes. The small scans of
// tabs, cells and channels before it supply the flags and area sizes that the emitters take. Two
// views of the tabs' globals are in play: the report passed in, and a fresh scan that
// build_symbol_context makes on demand.
CompileError validation_error(ValidationError error) {
  return CompileError{
      CompileError::Validation{ProjectFileError{ProjectFileError::Validation{std::move(error)}}}};
}

std::string tab_file_name(const Code& tab) {
  return tab.name + "." + std::string(tab_extension(tab.language));
}

bool is_unicode_blank(std::string_view line) { return support::is_blank(line); }

// Drops the leading run of generated includes and at most one blank line after it. The lines are
// only counted here; the result is cut from the original text, so the remaining bytes and line
// endings stay as they were. Two includes, a blank line and then code give n = 3, and the result
// starts after the third line break.
std::string strip_generated_includes(std::string_view content) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto nl = content.find('\n', start);
    lines.push_back(content.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::size_t n = 0;
  while (n < lines.size() && is_generated_include(lines[n])) ++n;
  // A blank line goes only when an include went before it, so a tab that merely starts with a
  // blank line comes back whole.
  if (n > 0 && n < lines.size() && is_unicode_blank(lines[n])) ++n;
  if (n == 0) return std::string(content);
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n; ++k) {
    pos = content.find('\n', pos);
    // Fewer line breaks than lines to drop means nothing follows them: a lone include without a
    // line break has n = 1 and leaves an empty text.
    if (pos == std::string_view::npos) return {};
    ++pos;
  }
  return std::string(content.substr(pos));
}

}  // namespace

// Searches the raw text of the tabs of every language for the names as plain substrings. The
// groups are tried in order and the first hit decides: tabs that hold both KmodbusRTU and KCnet
// give 1. No hit gives 0.
std::uint8_t detect_protocol_calls(const std::vector<Code>& tabs) {
  auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(tabs.begin(), tabs.end(), [&](const Code& tab) {
      return std::any_of(words.begin(), words.end(), [&](std::string_view w) {
        return tab.content.find(w) != std::string::npos;
      });
    });
  };
  if (any({"KmodbusRTU"})) return 1;
  if (any({"KCnet"})) return 2;
  if (any({"KMcInit", "KMcMem", "KMcAdr", "KMcProtocol"})) return 3;
  return 0;
}

// Looks for a cell whose code is '@' followed by decimal digits only: "@12" counts, "@A1" does
// not. The size test excludes a lone '@', for which all_of over an empty range would be true.
bool uses_scan_pulse_relay(const std::vector<Ladder>& ladders) {
  for (const auto& ladder : ladders) {
    for (const auto& cell : ladder.cells) {
      if (!cell.code || cell.code->size() < 2 || (*cell.code)[0] != '@') continue;
      if (std::all_of(cell.code->begin() + 1, cell.code->end(),
                      [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
      }
    }
  }
  return false;
}

// Needs the name context because a preset may be written in names that only the aliases and the
// tabs' globals can classify. One Func cell of kind Memory is enough.
bool uses_memory_preset_timer(const std::vector<Ladder>& ladders, const NameContext& context) {
  for (const auto& ladder : ladders) {
    for (const auto& cell : ladder.cells) {
      if (cell.type != CellKind::Func || !cell.code) continue;
      if (classify_timer_preset(*cell.code, context).kind == TimerPresetClass::Kind::Memory) {
        return true;
      }
    }
  }
  return false;
}

// A channel that is not set counts as no slave. A true result makes generate_project_sketch reset
// the protocol kind to 0.
bool uses_generated_slaves(const CommConfig& comm) {
  for (const auto* channel : {&comm.serial1, &comm.serial2, &comm.serial3}) {
    if (*channel && ((*channel)->protocol == CommProtocol::ModbusRtuSlave ||
                     (*channel)->protocol == CommProtocol::CnetSlave)) {
      return true;
    }
  }
  return false;
}

std::string render_ladder_il_file(const std::vector<Ladder>& ladders) {
  std::vector<LadderRungs> rungs = ladder_rungs_of(ladders);
  return render_ladder_il_file(ladders, rungs);
}

// Entry i of rungs must belong to ladder i, so rungs needs at least as many entries as ladders.
// The extra line feed goes between two listings, not before the first or after the last.
std::string render_ladder_il_file(const std::vector<Ladder>& ladders, std::vector<LadderRungs>& rungs) {
  std::string out;
  for (std::size_t i = 0; i < ladders.size(); ++i) {
    if (i) out += '\n';
    render_ladder_il(ladders[i], rungs[i], out);
  }
  return out;
}

// The output when the ladder is off: only the tabs, with no generated file and no warnings or
// memory counts set. Ino tabs lose their leading generated includes, since those headers are not
// written here; tabs of other languages lose only a byte-order mark.
Result scan_generated_includes(const std::vector<Code>& tabs) {
  SketchOutput out;
  for (const auto& tab : tabs) {
    const auto name = tab_file_name(tab);
    // Checked before the insertion because emplace keeps an existing entry and would silently drop
    // the second tab.
    if (out.files.contains(name)) return std::unexpected(CompileError::DuplicateOutputFile{name});
    const std::string_view content = without_byte_order_mark(tab.content);
    out.files.emplace(name, tab.language == CodeLanguage::Ino ? strip_generated_includes(content)
                                                              : std::string(content));
  }
  return out;
}

SymbolAliases build_symbol_aliases(const Project& project, const ArduinoGlobalsReport& globals) {
  const SymbolAliasTable table = check_symbol_aliases(project.symbols, project.ladders, globals);
  SymbolAliases out;
  for (const auto& alias : table.aliases) {
    out.accepted.emplace_back(alias.name, alias.expression);
    // Names of M, D and R cells are kept apart because project_uses_plc_memory takes them to
    // decide whether the sketch uses PLC memory; aliases of other areas go only into the accepted
    // list and the map.
    const auto area = alias.address.area;
    if (area == MemoryArea::M || area == MemoryArea::D || area == MemoryArea::R) {
      out.memory_names.push_back(alias.name);
    }
  }
  for (const auto& conflict : table.conflicts) out.excluded.emplace_back(conflict.name, conflict.message);
  out.map = symbol_alias_map(table);
  return out;
}

NameContext build_symbol_context(const Project& project) {
  ArduinoGlobalsReport globals = scan_arduino_globals(project.code);
  SymbolAliasMap aliases = build_symbol_aliases(project, globals).map;
  // The globals are moved only now, after the alias check has read them by reference.
  return NameContext{std::move(aliases), std::move(globals)};
}

// Finds the library names that would hide a memory cell the project really has. Names that do not
// have the form of a memory name, or whose number does not parse as 32 bits, are passed over.
LibraryNameOutcome library_name_outcome(const std::vector<std::pair<std::string, std::string>>& names,
                                        const AreaSizes& memory) {
  LibraryNameOutcome out;
  for (const auto& [header, name] : names) {
    if (!is_memory_name(name)) continue;
    const auto parsed = support::parse_u32(std::string_view(name).substr(1));
    if (!parsed) continue;
    const std::uint32_t index = *parsed;
    // The last branch can only be R, because is_memory_name admits no other first letter than P,
    // M, D, C, T and R.
    const std::uint32_t count = name[0] == 'P'   ? memory.p
                                : name[0] == 'M' ? memory.m
                                : name[0] == 'D' ? memory.d
                                : name[0] == 'C' ? memory.c
                                : name[0] == 'T' ? memory.t
                                                 : memory.r;
    // Indices start at 0, so with 100 D cells D99 is taken and D100 hides nothing.
    if (index >= count) continue;
    const Warning warning = Warning::LibraryNameHidesMemory{header, name};
    if (std::find(out.warnings.begin(), out.warnings.end(), warning) == out.warnings.end()) {
      out.warnings.push_back(warning);
    }
    // The list holds each name once even when several headers declare it, while the warnings also
    // carry the header.
    if (std::find(out.left_out.begin(), out.left_out.end(), name) == out.left_out.end()) out.left_out.push_back(name);
  }
  return out;
}

Result generate_project_sketch(const Project& input, const Board& loaded_board,
                               const BuildOptions& options, const ArduinoGlobalsReport& globals) {
  // 1-2: the effective project and its validation.
  const EffectiveProject effective = with_effective_pin_overrides(input);
  // project refers into effective, as board later does into overlaid, so both holders must live
  // until the function returns. From here on the checks and emitters read the effective project,
  // not input.
  const Project& project = *effective;
  if (auto ok = validate_project(project); !ok) return std::unexpected(validation_error(ok.error()));

  // 3: the board overlay, checked again only when it changed something.
  const OverlaidBoard overlaid = overlay_board_for_project(project, loaded_board);
  if (overlaid.is_copy()) {
    if (auto ok = validate_board_menus_and_timers(*overlaid); !ok) {
      return std::unexpected(CompileError::BoardPinOverlay{
          ModelError{ModelError::Validation{ok.error()}}});
    }
  }
  const Board& board = *overlaid;

  // 4-8: modules, receive buffers, monitoring port, symbol names, stations.
  if (project.modules) {
    if (auto ok = check_project_modules(*project.modules); !ok) {
      return std::unexpected(validation_error(ok.error()));
    }
    if (auto ok = check_modules_against_board(*project.modules, board); !ok) {
      return std::unexpected(validation_error(ok.error()));
    }
  }
  if (auto ok = validate_serial_buffers(project.serial_buffers, board); !ok) {
    return std::unexpected(validation_error(ok.error()));
  }
  if (auto ok = check_board_serial_channel(project.monitoring.enabled, project.monitoring.port, board);
      !ok) {
    return std::unexpected(validation_error(ok.error()));
  }
  // Uses the globals report of the caller, not the fresh scan. Conflicts of a lesser severity do
  // not stop the build here.
  for (const auto& conflict : check_symbol_conflicts(project.symbols, globals)) {
    if (conflict.severity == ConflictSeverity::Error) {
      return std::unexpected(
          validation_error(ValidationError::SymbolShadowsArduinoName{conflict.symbol}));
    }
  }
  if (auto ids = validate_channel_station_ids(project.comm); !ids.empty()) {
    return std::unexpected(validation_error(ids.front()));
  }

  // The name context of the cell checks below: the tabs scanned afresh,
  // once, when the first check asks for it.
  std::optional<NameContext> fresh_context;
  auto symbol_context = [&]() -> const NameContext& {
    // Filled at most once and never reset, so the references handed out stay valid for the rest of
    // the function. When no check or emitter asks for it, the tabs are not scanned again.
    if (!fresh_context) fresh_context = build_symbol_context(project);
    return *fresh_context;
  };

  // 9-11: duplicate coils, the EEPROM layout, the processor.
  if (options.check_duplicate_coils) {
    if (auto ok = check_duplicate_coils(project, symbol_context().aliases); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto ok = check_retain_layout(project.retain.entries); !ok) {
    return std::unexpected(CompileError::RetainLayout{ok.error()});
  }
  if (auto ok = check_retain_power_pin(project.retain); !ok) {
    return std::unexpected(CompileError::RetainLayout{ok.error()});
  }
  const std::string& chip = board.mcu.chip;
  // Compared exactly, so the case of the letters matters. The test comes before the ladder switch
  // and therefore also applies to a build of the tabs alone.
  if (chip != "atmega2560s" && chip != "atmega2560" && chip != "atmega128") {
    return std::unexpected(CompileError::UnsupportedChip{chip});
  }

  // 12: without the ladder only the user's tabs are compiled.
  if (!options.ladder_enabled) return scan_generated_includes(project.code);

  // 13-17: memory, protocol kind, monitoring speed, relay flags.
  // The areas as allocated: the counts raised to cover the pins in use.
  const AreaSizes memory = project_area_sizes(project, board);
  // Separate from the layout check above because it needs the allocated area sizes, which are
  // computed only for a build with the ladder.
  if (auto ok = check_retain_ranges(project.retain.entries, memory); !ok) {
    return std::unexpected(CompileError::RetainLayout{ok.error()});
  }
  // A protocol set in the project wins; the tabs are searched only when it is None.
  std::uint8_t protocol_kind = project.comm.protocol != CommProtocol::None
                                   ? static_cast<std::uint8_t>(project.comm.protocol)
                                   : detect_protocol_calls(project.code);
  // Generated slaves override both sources: a tab that mentions KCnet gives 2, but a
  // ModbusRtuSlave on serial2 turns it back to 0.
  if (uses_generated_slaves(project.comm)) protocol_kind = 0;
  const std::uint32_t monitoring_baud = board.upload.speed;
  const bool scan_pulse = uses_scan_pulse_relay(project.ladders);
  const SymbolAliases aliases = build_symbol_aliases(project, globals);

  // 18: serial channels, with the area sizes limited to 16 bits.
  auto clamp = [](std::uint32_t n) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(n, 65535)); };
  // The slaves take 16-bit sizes, so an area of 70000 cells is passed as 65535. Only this copy is
  // limited; the runtime source and the reported counts use the full sizes.
  const runtime::SlaveAreaSizes slave_sizes{clamp(memory.p), clamp(memory.m), clamp(memory.d),
                                            clamp(memory.c), clamp(memory.t), clamp(memory.r),
                                            clamp(memory.counter_count())};
  auto comm_texts = runtime::emit_comm_channels(project.comm, slave_sizes);
  if (!comm_texts) return std::unexpected(CompileError::Model{comm_texts.error()});
  const runtime::CommChannelTexts& comm = *comm_texts;

  // 19: the four generated headers; a failing ladder header ends the build.
  // Only the ladder header can fail: for the outcome alone the others are
  // left empty.
  // The listing reads the rung groups and analyses of the ladder header.
  GeneratedHeaders headers;
  std::vector<LadderRungs> own_rungs;
  // The caller's groups are used as they are, so they must already match the project's ladders
  // entry by entry. Otherwise they are built here. The same vector goes to the ladder header and
  // later to the listing, which must therefore come second.
  std::vector<LadderRungs>& rungs = options.rungs ? *options.rungs : own_rungs;
  if (!options.rungs) own_rungs = ladder_rungs_of(project.ladders);
  // The memory names the tabs' libraries declare, among the cells that exist.
  LibraryNameOutcome library = library_name_outcome(options.library_names, memory);
  const std::vector<std::string>& left_out = library.left_out;
  const std::vector<Warning>& library_warnings = library.warnings;
  if (options.outcome_only) {
    headers.ladder_header = emit_ladder_header_only(project, board, globals, &rungs);
  } else {
    headers = emit_ladder_generated_h(project, board, globals, &rungs, left_out);
  }
  // Has to come before the header text is moved out below, which dereferences the result.
  if (!headers.ladder_header) return std::unexpected(std::move(headers.ladder_header.error()));
  std::string runtime_header = std::move(headers.runtime_header);

  // 20: the ladder header.
  SketchOutput out;
  auto& files = out.files;
  files.emplace("ladder_generated.h", std::move(*headers.ladder_header));

  // 21: the slave prototypes go before the header's closing #endif.
  if (!comm.prototypes.empty() && !options.outcome_only) {
    const std::string comment = "// === 통신 채널 핸들러 prototype (comm codegen) ===\n";
    // The offset splits the header in two, so the prototypes end up inside the include guard. When
    // no closing #endif is found they are appended at the end instead.
    if (auto p = runtime::find_runtime_header_endif(runtime_header)) {
      runtime_header = runtime_header.substr(0, *p) + comment + comm.prototypes + "\n" +
                       runtime_header.substr(*p);
    } else {
      runtime_header += "\n" + comment + comm.prototypes;
    }
  }
  // The text is moved away here, so every change to the runtime header must be made above.
  files.emplace("velka_runtime.h", std::move(runtime_header));

  // 22: the runtime source, the memory-preset counter helpers, the slaves.
  auto runtime_source = [&]() {
    runtime::SourceOptions source_options;
    source_options.counts = memory;
    source_options.protocol_kind = protocol_kind;
    source_options.monitoring = project.monitoring;
    source_options.monitoring_baud = monitoring_baud;
    source_options.scan_pulse = scan_pulse;
    source_options.t_tick_ms = project.timer.t_tick_ms;
    source_options.ta_tick_ms = project.timer.ta_tick_ms;
    // This and the counter test below go through the fresh name context. As the lambda is not
    // called for the outcome alone, that case spares the scan unless the duplicate-coil check
    // needed it.
    source_options.timer_memory_preset = uses_memory_preset_timer(project.ladders, symbol_context());
    std::string source = runtime::emit_runtime_source(source_options);
    if (runtime::uses_counter_memory_preset(project.ladders, symbol_context().aliases)) {
      source += runtime::emit_counter_memory_preset_helpers();
    }
    if (!comm.bodies.empty()) {
      source += "\n// === 통신 채널 핸들러 (comm codegen) ===\n" + comm.bodies;
    }
    return source;
  };
  // For the outcome alone the file is still entered, with an empty text, so that a tab of the same
  // name is refused exactly as in a full build.
  files.emplace("velka_runtime.cpp", options.outcome_only ? std::string() : runtime_source());

  // 23: board pins, symbols, the placeholder of the cross-tab header.
  files.emplace("board_pins.h", std::move(headers.board_pins_header));
  files.emplace("symbols_generated.h", std::move(headers.symbols_header));
  files.emplace("ino_shared.h", std::string(kInoSharedPlaceholder));

  // 24-25: the tabs; the first ino tab gets the calls.
  const bool uses_memory = project_uses_plc_memory(project, protocol_kind, aliases.memory_names);
  bool main_taken = false;
  for (const auto& tab : project.code) {
    const std::string name = tab_file_name(tab);
    // The map already holds the generated headers and the runtime source, so a tab that would be
    // written as board_pins.h is refused just like a second tab of the same name.
    if (files.contains(name)) return std::unexpected(CompileError::DuplicateOutputFile{name});
    // Every line stays the user's: only a byte-order mark at the start goes.
    std::string text(without_byte_order_mark(tab.content));
    if (tab.language == CodeLanguage::Ino && !main_taken) {
      main_taken = true;
      // Edits only the first ino tab in the project's order; later ones are stored unchanged. The
      // error tells a missing setup from several of them, and the number of matches is passed on
      // for the second case.
      auto injected = inject_setup_calls(text, project.ladders, uses_memory);
      if (!injected) {
        if (injected.error().kind == SetupInjectionError::Kind::NotFound) {
          return std::unexpected(CompileError::SetupNotFound{tab.name});
        }
        return std::unexpected(CompileError::MultipleSetup{tab.name, injected.error().matches});
      }
      // Works on the text that already has the set-up calls, so both edits end up in one tab. A
      // failure here is reported as a missing loop.
      auto hooked = inject_setup_loop_hooks(*injected, comm.setup, comm.loop);
      if (!hooked) return std::unexpected(CompileError::LoopNotFound{tab.name});
      text = std::move(*hooked);
    }
    files.emplace(name, std::move(text));
  }

  // 26: a project without an ino tab gets the fallback sketch.
  if (!main_taken) {
    if (files.contains("sketch.ino")) {
      return std::unexpected(CompileError::DuplicateOutputFile{"sketch.ino"});
    }
    files.emplace("sketch.ino",
                  options.outcome_only
                      ? std::string()
                      : emit_fallback_sketch(project.project.name, board, project.ladders, comm.setup,
                                             comm.loop));
  }

  // 27: M, D and R are static storage of the runtime, counted with the
  // program's static data: nothing is allocated at start-up.
  out.runtime_allocates_memory = false;

  // 28: the instruction-list listing of every ladder.
  files.emplace("ladder.il",
                options.outcome_only ? std::string() : render_ladder_il_file(project.ladders, rungs));

  // The generated slaves against their receive buffers.
  out.warnings = check_slave_rx_buffers(project.comm, project.serial_buffers, board);
  // Appended after the assignment above, which replaces the whole list; the slave warnings
  // therefore come first.
  out.warnings.insert(out.warnings.end(), library_warnings.begin(), library_warnings.end());

  out.m_count = memory.m;
  out.d_count = memory.d;
  out.r_count = memory.r;
  return out;
}

}  // namespace velkac::sketch
