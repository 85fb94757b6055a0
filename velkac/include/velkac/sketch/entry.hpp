// The compiler entry: a project and its board become the complete Arduino
// sketch, an ordered map of file name to text, or the first CompileError in
// the entry's fixed order of checks.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/diag/compile_error.hpp>
#include <velkac/diag/warning.hpp>
#include <velkac/names/names.hpp>
#include <velkac/project/project.hpp>
#include <velkac/rung/ladder_rungs.hpp>

namespace velkac::sketch {

struct SketchOutput {
  // The generated runtime allocates M, D and R on the heap at start-up:
  // never, since they are static arrays of the runtime; the SRAM budget
  // finds them among the program's static data.
  bool runtime_allocates_memory = false;
  std::uint32_t m_count = 0;
  std::uint32_t d_count = 0;
  std::uint32_t r_count = 0;
  std::map<std::string, std::string> files;  // byte-wise by file name
  // What the build should tell the user although the sketch is complete:
  // generated slaves whose receive buffers are too small (the editor's
  // validator makes the same check itself).
  std::vector<Warning> warnings;
  friend bool operator==(const SketchOutput&, const SketchOutput&) = default;
};

struct BuildOptions {
  bool check_duplicate_coils = true;
  bool ladder_enabled = true;
  // Only the outcome: the same checks in the same order and the same first
  // error, but the texts that cannot fail (velka_runtime.h and .cpp,
  // board_pins.h, symbols_generated.h, the fallback sketch and ladder.il)
  // are left empty. For callers that read no file, such as the validator.
  bool outcome_only = false;
  // The rung groups and analyses of the project's ladders (ladder_rungs_of)
  // when the caller keeps them for checks of its own; else made here.
  std::vector<LadderRungs>* rungs = nullptr;
  // Memory-shaped names that the library headers the tabs include declare
  // as their own (header as included, name), as the build found them: the
  // runtime header leaves the names of existing cells out, so that the tabs
  // get the library's meaning, and each gives a warning.
  std::vector<std::pair<std::string, std::string>> library_names;
};

// The library names (header, name) that name a cell of the project (an
// index below its area's size): the names to leave out of the runtime
// header, and one library-name-hides-memory warning for each pair, in
// order.
struct LibraryNameOutcome {
  std::vector<std::string> left_out;
  std::vector<Warning> warnings;
};
LibraryNameOutcome library_name_outcome(const std::vector<std::pair<std::string, std::string>>& names,
                                        const AreaSizes& memory);

std::expected<SketchOutput, CompileError> generate_project_sketch(
    const Project& project, const Board& board, const BuildOptions& options,
    const ArduinoGlobalsReport& globals);

// 1 KmodbusRTU, 2 KCnet, 3 the MC objects, else 0; plain substring search.
std::uint8_t detect_protocol_calls(const std::vector<Code>& tabs);

// Some cell's code is "@" followed by one or more ASCII digits.
bool uses_scan_pulse_relay(const std::vector<Ladder>& ladders);

// Some Func cell is a timer whose preset is a memory address.
bool uses_memory_preset_timer(const std::vector<Ladder>& ladders, const NameContext& context);

// serial1..3 holds a modbus_rtu_slave or cnet_slave channel.
bool uses_generated_slaves(const CommConfig& comm);

// ladder.il: the listing of every ladder in order, one line feed between
// two; no ladders give an empty text.
std::string render_ladder_il_file(const std::vector<Ladder>& ladders);
// The same from the ladders' groups and analyses (ladder_rungs_of).
std::string render_ladder_il_file(const std::vector<Ladder>& ladders, std::vector<LadderRungs>& rungs);

// The ladder-disabled path: the tabs alone, generated includes stripped
// from the top of every ino tab.
std::expected<SketchOutput, CompileError> scan_generated_includes(const std::vector<Code>& tabs);

// Symbol aliases the sketch accepts: name and C expansion, and the
// excluded symbols with their reason.
struct SymbolAliases {
  std::vector<std::pair<std::string, std::string>> accepted;
  std::vector<std::pair<std::string, std::string>> excluded;
  SymbolAliasMap map;  // lower-case name -> address
  std::vector<std::string> memory_names;  // accepted aliases of M, D or R
};
SymbolAliases build_symbol_aliases(const Project& project, const ArduinoGlobalsReport& globals);

// The symbol context of name lookups in cell code: the code tabs scanned
// afresh, the accepted aliases by lower-case name.
NameContext build_symbol_context(const Project& project);

}  // namespace velkac::sketch
