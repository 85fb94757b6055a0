// Master-control sections and jumps in the scan function.
#include <gtest/gtest.h>

#include <sstream>

#include <velkac/codegen/ladder.hpp>

#include "fixture.hpp"
#include "host_rig.hpp"

namespace velkac {
namespace {

// Feeds small ladders with master-control sections and jumps to the header generator and checks
// the result twice. The first test compares statement text or error text: header_for generates the
// header and scan_lines cuts out the part between the scan markers. The second compiles a header
// for the host and drives it through a script, so that the gating is seen in values as well as in
// text.
Board bare_board() {
  Board b;
  b.board.id = "bare";
  b.mcu.chip = "atmega2560";
  return b;
}

// The input holds pointers to the board and to the local ladder list, so both must outlive the
// emit call; the returned text is a string of its own.
CgResult<std::string> header_for(const std::vector<std::string>& rows) {
  static const Board board = bare_board();
  std::vector<Ladder> ladders{{"Main", test::ladder_cells(rows)}};
  LadderHeaderInput in;
  in.project_name = "mcs";
  in.board = &board;
  in.ladders = &ladders;
  in.sizes = test::test_sizes();
  return emit_ladder_header(in);
}

// The statement lines of the scan function between scan begin and end.
std::string scan_lines(const std::vector<std::string>& rows) {
  auto text = header_for(rows);
  if (!text) return "ERR " + std::string(compile_error_code(text.error())) + ": " + to_string(text.error());
  std::istringstream in(*text);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    // The markers are compared as whole lines, indentation included. If the generator spelled the
    // first one differently, nothing would be collected and the result would be empty.
    if (line == "    velka_scan_begin();") { inside = true; continue; }
    if (line == "    velka_scan_end();") break;
    if (!inside || line.empty() || line.starts_with("    //")) continue;
    // Dropping four characters removes the function body's indentation, so deeper nesting keeps
    // the remainder. A non-empty line shorter than that would make substr throw.
    out += line.substr(4) + "\n";
  }
  return out;
}

// The expected text is either the exact statements, an exact error with its location and message,
// or an error prefix ending in ": " where only the code matters.
struct McsCase {
  std::vector<std::string> rows;
  std::string expected;
};

TEST(CodegenMcs, SectionsAndJumps) {
  // Nested levels must rise, so 15 then 1 and 2 then 2 are both refused. A clear closes its own
  // level and those above: with 1, 3 and 5 open, MCSCLR 2 ends 3 and 5, and the next coil is gated
  // by __mcs_0 alone. Where a jump and sections meet, the flags are declared first and assigned
  // later, since C++ forbids a goto past an initialised declaration in the same scope.
  const McsCase cases[] = {
      {{"A:M0 F:MCS_0", "A:M1 O:M10", "F:MCSCLR_0", "A:M2 O:M11"},
       "bool __mcs_0 = M[0];\nM[10] = (__mcs_0) && (M[1]);\nM[11] = M[2];\n"},
      {{"A:M0 F:MCS_2", "A:M1 F:MCS_3", "A:M2 O:M10", "A:M3 S:M11"},
       "bool __mcs_0 = M[0];\nbool __mcs_1 = (__mcs_0) && (M[1]);\nM[10] = (__mcs_1) && (M[2]);\n"
       "if ((__mcs_1) && (M[3])) { M[11] = HIGH; }\n"},
      {{"F:MCS_+3", "A:M2 O:M10"}, "bool __mcs_0 = true;\nM[10] = (__mcs_0) && (M[2]);\n"},
      {{"F:MCS_15", "R F:MCS_1"}, "ERR mcs-nest: "},
      {{"F:MCS_2", "F:MCS_2"}, "ERR mcs-nest: "},
      {{"F:MCS_16"}, "ERR func-expr: row=0,col=0: MCS level 16 out of range (must be 0..=15)"},
      {{"F:MCS_x"}, "ERR func-expr: row=0,col=0: MCS level `x` is not an integer in 0..=15"},
      {{"F:MCS_300"}, "ERR func-expr: row=0,col=0: MCS level `300` is not an integer in 0..=15"},
      {{"F:MCS"}, "ERR func-arg-count: "},
      {{"A:M0 F:MCS_1 O:M3"}, "ERR func-expr: row=0,col=1: MCS cannot share a rung with a coil or another Func cell"},
      {{"F:MCS_1", "F:MCS_3", "F:MCS_5", "F:MCSCLR_3", "A:M1 O:M10", "F:MCSCLR_6"},
       "ERR func-expr: row=5,col=0: MCSCLR 6 without a matching MCS"},
      {{"F:MCS_1", "F:MCS_3", "F:MCS_5", "F:MCSCLR_2", "A:M1 O:M10"},
       "bool __mcs_0 = true;\nbool __mcs_1 = (__mcs_0) && (true);\nbool __mcs_2 = (__mcs_1) && (true);\n"
       "M[10] = (__mcs_0) && (M[1]);\n"},
      {{"A:M0 F:JMP_L1", "A:M1 O:M10", "F:L1", "A:M2 O:M11"},
       "if (M[0]) { goto L1; }\nM[10] = M[1];\nL1:;\nM[11] = M[2];\n"},
      {{"A:M0 F:MCS_0", "A:M3 F:JMPN_L2", "A:M1 O:M10", "F:L2", "F:MCSCLR_0", "A:M4 F:MCS_1", "A:M5 O:M12"},
       "bool __mcs_0;\nbool __mcs_1;\n__mcs_0 = M[0];\nif ((__mcs_0) && !(M[3])) { goto L2; }\n"
       "M[10] = (__mcs_0) && (M[1]);\nL2:;\n__mcs_1 = M[4];\nM[12] = (__mcs_1) && (M[5]);\n"},
      {{"F:L1", "A:M0 F:JMP_L1"}, "L1:;\nif (M[0]) { goto L1; }\n"},
      {{"A:M0 F:JMP_L1", "A:M1 F:MCS_0", "F:L1", "F:MCSCLR_0"},
       "ERR expression: row 0, col 1: JMP/JMPN to `L1` crosses an MCS master-control section boundary (unverified interaction — conservative reject)"},
      {{"A:M0 F:JMP_L9", "A:M1 O:M2"}, "ERR expression: row 0, col 1: JMP/JMPN to undefined label `L9` (no matching label cell)"},
      {{"A:M0 F:JMP_L1", "F:L1", "F:L1"}, "ERR expression: row 2, col 0: duplicate jump label `L1` (defined more than once)"},
      {{"A:M0 F:JMP"}, "ERR func-arg-count: "},
      // Section and jump rungs conduct only where drawn closed.
      {{"A:M0 . F:MCS_0", "A:M1 O:M10"},
       "ERR expression: row 0, col 2: rung is open at column 1: the output is not connected to the left rail"},
      {{"N A:M0 F:JMP_L1", "F:L1"},
       "ERR expression: row 0, col 2: rung is open at column 0: the output is not connected to the left rail"},
      {{"A:M0 - F:MCS_0", "A:M1 O:M10"}, "bool __mcs_0 = M[0];\nM[10] = (__mcs_0) && (M[1]);\n"},
      {{"A:M0| O:M1", "A:M2 F:JMP_L1", "F:L1"}, "M[1] = M[0] != 0 || M[2] != 0 ? HIGH : LOW;\nif (M[0] != 0 || M[2] != 0) { goto L1; }\nL1:;\n"},
  };
  for (const McsCase& c : cases) {
    std::string got = scan_lines(c.rows);
    if (got.starts_with("ERR")) {
      // The header is generated again to reach the error object, because scan_lines returns only
      // text. Expression and FuncExpr errors contribute location and message; other kinds leave
      // the body empty and so end in ": ".
      auto text = header_for(c.rows);
      const CompileError& e = text.error();
      std::string body;
      if (auto* x = e.get_if<CompileError::Expression>())
        body = "row " + std::to_string(x->row) + ", col " + std::to_string(x->col) + ": " + x->message;
      else if (auto* f = e.get_if<CompileError::FuncExpr>())
        body = f->location + ": " + f->message;
      got = "ERR " + std::string(compile_error_code(e)) + ": " + body;
    }
    if (c.expected.ends_with(": ")) EXPECT_TRUE(got.starts_with(c.expected)) << got;
    else EXPECT_EQ(got, c.expected) << c.rows.front();
  }
}

// The coil and the addition sit inside the section, the jump and its label after it, so the two
// mechanisms can be told apart in one program.
TEST(CodegenMcs, GatesAndJumpsRunOnTheHost) {
  auto header = header_for({"A:M0 F:MCS_0", "A:M1 O:M10", "A:M1 F:D0_+=_1", "F:MCSCLR_0", "A:M2 F:JMP_SKIP",
                            "A:M1 O:M11", "F:SKIP", "A:M1 O:M12"});
  ASSERT_TRUE(header.has_value()) << to_string(header.error());
  std::string log;
  const std::string exe = test::build_host_program("mcs", *header, "Main", "", log);
  ASSERT_FALSE(exe.empty()) << log;
  // Nine G lines give nine values. Scan one has M0 off: M10 and D0 stay 0 while M11 and M12 follow
  // M1 to 1. Scan two opens the section, giving M10 = 1 and D0 = 1. In scan three M1 is off and
  // the jump is taken, so M10 and M12 fall to 0 but the skipped M11 keeps its 1.
  const auto got = test::run_host_program(
      exe,
      "I\nS M 1 1\nR\nG M 10\nG D 0\nG M 11\nG M 12\n"    // section off: coil off, no add
      "S M 0 1\nR\nG M 10\nG D 0\n"                       // section on
      "S M 1 0\nS M 2 1\nR\nG M 10\nG M 11\nG M 12\n");   // jump skips the M11 rung
  EXPECT_EQ(got, (std::vector<double>{0, 0, 1, 1, 1, 1, 0, 1, 0}));
}

}  // namespace
}  // namespace velkac
