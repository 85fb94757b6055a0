// The instruction-list listing (ladder.il): every ladder in the contact,
// block, stack and output instructions that show how the compiler reads
// each rung. Built from the same rung groups, trees and plans as the
// generated code; nothing compiles it.
#pragma once

#include <set>
#include <string>

#include <velkac/project/project.hpp>
#include <velkac/rung/ladder_rungs.hpp>

namespace velkac {

// Appends the listing of one ladder: "; Ladder: <name>", then the lines of
// every rung group, or "; (empty)" for a ladder without one. Never fails.
void render_ladder_il(const Ladder& ladder, std::string& out);
// The same from the ladder's groups and analyses (LadderRungs of its cells).
void render_ladder_il(const Ladder& ladder, LadderRungs& rungs, std::string& out);
std::string render_ladder_il(const Ladder& ladder);

// The output line of one output cell. Func cells list the boxes the code
// generator lowers: "MCS n" as "MCS n", "MCSCLR n" as "MCR n" (one operand,
// as the generator takes them), timer,
// counter, SET/RST and jump boxes as "FUNC <code>", a cell naming one of
// `labels` (the ladder's jump targets) as "LBL <label>"; everything else as
// emit_il_coil writes it.
void emit_listing_output(const LadderCell& cell, std::string& out,
                         const std::set<std::string>* labels = nullptr);

}  // namespace velkac
