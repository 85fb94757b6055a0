// The ladder header driver: a project, its board and the Arduino-globals
// scan of its code tabs become the four generated headers of a sketch
// (velka_runtime.h, board_pins.h, ladder_generated.h, symbols_generated.h).
// The facts several headers share (effective memory sizes, module pins, the
// FQBN, the tab functions that Func cells call, the alias map, the usage
// flags) are gathered once. Only the ladder header can fail; its error is
// handed back beside the three other texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/diag/compile_error.hpp>
#include <velkac/names/names.hpp>
#include <velkac/project/project.hpp>
#include <velkac/rung/ladder_rungs.hpp>

namespace velkac::sketch {

struct GeneratedHeaders {
  std::string runtime_header;     // velka_runtime.h
  std::string board_pins_header;  // board_pins.h
  std::string symbols_header;     // symbols_generated.h
  std::expected<std::string, CompileError> ladder_header;  // ladder_generated.h
};

// Pure; never fails as such. The caller chooses the file names. `rungs`,
// when given, are the groups and analyses of the project's ladders
// (ladder_rungs_of), kept by the caller for the listing. The memory names in
// `left_out` are not declared in velka_runtime.h (libraries own them).
GeneratedHeaders emit_ladder_generated_h(const Project& project, const Board& board,
                                         const ArduinoGlobalsReport& globals,
                                         std::vector<LadderRungs>* rungs = nullptr,
                                         const std::vector<std::string>& left_out = {});

// The ladder header alone, the same as emit_ladder_generated_h gives it.
std::expected<std::string, CompileError> emit_ladder_header_only(
    const Project& project, const Board& board, const ArduinoGlobalsReport& globals,
    std::vector<LadderRungs>* rungs = nullptr);

// The function declarations of the project's ino tabs whose function some
// Func cell calls, sorted byte-wise, each once. Func codes that do not
// parse are skipped.
std::vector<std::string> kept_function_declarations(const Project& project);

// The name in front of the declaration's first "(": white space skipped
// backwards, then the longest run of ASCII letters, digits and "_" ending
// there. Empty when there is none.
std::string_view declaration_name(std::string_view declaration);

}  // namespace velkac::sketch
