// Exact generated texts: memory references, expressions, Func cells,
// contacts, conditions, coils, boxes and rung groups.
#include <gtest/gtest.h>

#include <velkac/codegen/ladder.hpp>

#include "fixture.hpp"

namespace velkac {
namespace {

using test::cell;
using test::test_board;
using test::test_sizes;

// Errors as their code, location and message text.
std::string error_text(const CompileError& e) {
  std::string body;
  // get_if gives null for another kind, so the first match builds the text and to_string() serves
  // the kinds not listed. An argument count error reads `row=2,col=4: DW expects 1, got 2`.
  if (auto* x = e.get_if<CompileError::Expression>())
    body = "row " + std::to_string(x->row) + ", col " + std::to_string(x->col) + ": " + x->message;
  else if (auto* f = e.get_if<CompileError::FuncExpr>())
    body = f->location + ": " + f->message;
  else if (auto* a = e.get_if<CompileError::FuncArgCount>())
    body = a->location + ": " + a->function + " expects " + std::to_string(a->expected) + ", got " +
           std::to_string(a->got);
  else
    body = to_string(e);
  // The code in front lets the tables check the kind of an error as well as its wording.
  return "ERR " + std::string(compile_error_code(e)) + ": " + body;
}

// Puts results and errors into one string, so a table needs a single expected column for both.
std::string show(const CgResult<std::string>& r) { return r ? *r : error_text(r.error()); }

// One alias and a set of globals that the lowering has to treat differently: a bit, bytes with and
// without volatile, a volatile word, a float, a constant and a type the ladder cannot use. The
// tables rely on them: `motor` stands for M[5], `flags.8` is refused because the variable is 8
// bits wide, and a bit write to `vflags` gets an interrupt guard.
NameContext names_with_globals() {
  NameContext ctx;
  ctx.aliases["motor"] = DeviceAddress{MemoryArea::M, 5, AddressWidth::Bit, std::nullopt};
  ArduinoGlobalsReport report;
  // The qualifiers appear twice, in the text of ctype and in the two flags, so a new variable
  // needs both to agree, as `volatile uint8_t` does with is_volatile.
  auto var = [](std::string name, std::string ctype, GlobalClass cls, bool is_const = false,
                bool is_volatile = false) {
    ArduinoGlobal g;
    g.name = name;
    g.ctype = ctype;
    g.cls = cls;
    g.is_const = is_const;
    g.is_volatile = is_volatile;
    g.extern_decl = "extern " + ctype + " " + name + ";";
    return g;
  };
  report.vars = {var("ready", "bool", GlobalClass::Bit),
                 var("flags", "uint8_t", GlobalClass::Byte),
                 var("vflags", "volatile uint8_t", GlobalClass::Byte, false, true),
                 var("count", "volatile unsigned int", GlobalClass::Word, false, true),
                 var("temp", "float", GlobalClass::Float),
                 var("limit", "const int", GlobalClass::Word, true),
                 var("blob", "Foo", GlobalClass::Unsupported)};
  ctx.globals = report;
  return ctx;
}

struct RefCase {
  std::string text;
  // Part of the case, since the same reference passes or fails with the length of its area.
  AreaSizes sizes;
  std::string expected;
};

TEST(CodegenMemoryRef, Table) {
  AreaSizes s = test_sizes();
  // Sizes on both sides of a limit. M10 needs eleven elements, so 11 passes and 10 fails; DD3
  // reaches D[7], so 8 passes and 7 fails. For DD40 with 64 elements the message names D[81], the
  // higher of its two elements.
  AreaSizes m10 = s, m11 = s, d7 = s, d8 = s, d64 = s;
  m10.m = 10;
  m11.m = 11;
  d7.d = 7;
  d8.d = 8;
  d64.d = 64;
  // In the rows for names, an alias is found in another letter case but takes no bit number. A
  // global takes one below its width: `count.3` shifts the word by 3, while `flags.8` lies one
  // past the last bit and `ready.0` is refused because a bool has no bits to choose from.
  const RefCase cases[] = {
      {"M10", m11, "M[10]"},
      {"M10", m10,
       "ERR func-expr: row=1,col=2: memory reference `M10` out of range: accesses M[10] but m_count = 10 (valid M element index < 10)"},
      {"BM1.3", s, "M[11]"},
      {"DD3", d8, "((uint32_t)(uint16_t)D[6] | ((uint32_t)(uint16_t)D[7] << 16))"},
      {"DD3", d7,
       "ERR func-expr: row=1,col=2: memory reference `DD3` out of range: accesses D[7] but d_count = 7 (valid D element index < 7)"},
      {"DD40", d64,
       "ERR func-expr: row=1,col=2: memory reference `DD40` out of range: accesses D[81] but d_count = 64 (valid D element index < 64)"},
      {"D5.3", s, "((D[5] >> 3) & 1)"},
      {"DC1.20", s, "((((uint32_t)(uint16_t)C[2] | ((uint32_t)(uint16_t)C[3] << 16)) >> 20) & 1)"},
      {"R0", s, "R[0]"},
      {"BM0", s,
       "((uint8_t)M[0] | ((uint8_t)M[1] << 1) | ((uint8_t)M[2] << 2) | ((uint8_t)M[3] << 3) | ((uint8_t)M[4] << 4) | "
       "((uint8_t)M[5] << 5) | ((uint8_t)M[6] << 6) | ((uint8_t)M[7] << 7))"},
      // A symbol in another letter case renders the address it stands for.
      {"MOTOR", s, "M[5]"},
      {"Motor", s, "M[5]"},
      {"Motor.3", s, "ERR func-expr: row=1,col=2: `Motor.3` is not a valid memory reference (invalid index in Motor.3)"},
      {"ready", s, "ready"},
      {"count.3", s, "(((uint16_t)count >> 3) & 1)"},
      {"flags.8", s, "ERR arduino-var: row 1, col 2: `flags` is 8 bits wide, so the bit number must be 0~7"},
      {"ready.0", s, "ERR arduino-var: row 1, col 2: a `bool` variable cannot take a bit number — use `ready` as is"},
      {"nothing", s, "ERR arduino-var: row 1, col 2: `nothing` was not found — it is not a ladder address, a symbol, or an Arduino global variable"},
  };
  for (const RefCase& c : cases) {
    // Built anew for each case, so that no case can depend on one before it.
    EmitNames names{names_with_globals(), {}};
    EXPECT_EQ(show(render_memory_ref(c.text, Pos{1, 2}, c.sizes, names)), c.expected) << c.text;
  }
  // No aliases and no globals here. The first 38 characters fix the kind, the position and the
  // quoted name and leave the explanation open.
  EmitNames plain;
  EXPECT_EQ(show(render_memory_ref("3x", Pos{0, 0}, s, plain)).substr(0, 38),
            "ERR func-expr: row=0,col=0: `3x` is no");
  // A word view of M takes sixteen elements from 16 * 1, so M[16] to M[31]. The two ends of the
  // text are enough to show the first element unshifted and the last one shifted by 15.
  const std::string wm1 = *render_plain_address("WM1", Pos{}, s);
  EXPECT_EQ(wm1.substr(0, 45), "((uint16_t)M[16] | ((uint16_t)M[17] << 1) | (");
  EXPECT_EQ(wm1.substr(wm1.size() - 24), "((uint16_t)M[31] << 15))");
}

struct FuncCase {
  std::string code;
  std::string expected;
};

// A divisor that may be zero puts a test before the store. In `D2 = D0 / (D1 - D3) + D4 % (D5 /
// D6)` the test of D[6] stands before the one of D[5] / D[6], because that quotient itself divides
// by D[6]; the order of the && terms has to be kept. A shift count is judged by its value: `20 -
// 8` is 12 and stays a C shift, while 16, -1 and D1 go through the helper.
TEST(CodegenFuncCell, Table) {
  // Constants wrap to the 16 bits of their destination: 40000 - 65536 is -25536, and 100000
  // becomes 34464 and then -31072. A bit of a double word is written in the element that holds it:
  // DD1 starts at D[2], and bit 20 is one word and 4 bits further, so bit 4 of D[3] changes. Whole
  // double words pass through `_aw`, so the value is complete before either half is stored.
  AreaSizes s = test_sizes();
  // Moving 5 elements from D10 to D12 reads D[10] to D[14] and writes D[12] to D[16]. Running
  // upwards would overwrite D[12] before it is read, so that loop runs down. With the count in D7
  // the loop is bounded by 180, the 200 elements less the higher start, 20. The rotate count `010`
  // is emitted as 10, since C would read 010 as octal 8. The loop name `_bm_r2c4` carries the row
  // and column of the cell.
  const FuncCase cases[] = {
      {"D1 = D0 + 1", "D[1] = D[0] + 1;"},
      {"D0 += 5", "D[0] += 5;"},
      {"D2 = (D0 + D1) * D3", "D[2] = (D[0] + D[1]) * D[3];"},
      {"D2 = D0 + D1 * D3", "D[2] = D[0] + D[1] * D[3];"},
      {"D2 = D0 - (D1 - D3)", "D[2] = D[0] - (D[1] - D[3]);"},
      {"D2 = (D0 - D1) - D3", "D[2] = D[0] - D[1] - D[3];"},
      {"D2 = D0 << 1 + 2", "D[2] = D[0] << 1 + 2;"},
      // A shift by a count that may lie past the width goes through the
      // helper; a constant count from 0 to 15 stays C's own shift.
      {"SHL D0 2 D1", "D[1] = D[0] << 2;"},
      {"SHL D0 15 D1", "D[1] = D[0] << 15;"},
      {"SHL D0 D1 D2", "D[2] = velka_shl(D[0], D[1]);"},
      {"SHR D0 D1 D2", "D[2] = velka_shr((uint16_t)(D[0]), D[1]);"},
      {"SHR C0 D1 D2", "D[2] = velka_shr(C[0], D[1]);"},
      {"SHL D0 16 D1", "D[1] = velka_shl(D[0], 16);"},
      {"SHL D0 -1 D1", "D[1] = velka_shl(D[0], -1);"},
      {"SHL DD0 D10 DD1",
       "{ uint32_t _aw = (velka_shl(((uint32_t)(uint16_t)D[0] | ((uint32_t)(uint16_t)D[1] << 16)), D[10])); "
       "D[2] = (uint16_t)_aw; D[3] = (uint16_t)(_aw >> 16); }"},
      {"SHR DD0 3 DD1",
       "{ uint32_t _aw = (((uint32_t)(uint16_t)D[0] | ((uint32_t)(uint16_t)D[1] << 16)) >> 3); "
       "D[2] = (uint16_t)_aw; D[3] = (uint16_t)(_aw >> 16); }"},
      {"D2 = (D0 << D1) + 1", "D[2] = velka_shl(D[0], D[1]) + 1;"},
      {"D2 = D0 >> D1 + 2 * 3", "D[2] = velka_shr(D[0], D[1] + 2 * 3);"},
      {"D2 = D0 << 20 - 8", "D[2] = D[0] << 20 - 8;"},
      {"D0 <<= 3", "D[0] <<= 3;"},
      {"D0 <<= D1", "D[0] = velka_shl(D[0], D[1]);"},
      {"D0 >>= 1 + D1", "D[0] = velka_shr(D[0], 1 + D[1]);"},
      {"DD1 <<= D0", "{ uint32_t _aw = (velka_shl(((uint32_t)(uint16_t)D[2] | ((uint32_t)(uint16_t)D[3] << 16)), D[0])); "
                     "D[2] = (uint16_t)_aw; D[3] = (uint16_t)(_aw >> 16); }"},
      {"M2 = !(M0 && M1)", "M[2] = !(M[0] && M[1]);"},
      {"D1 = - -D0", "D[1] = -(-D[0]);"},
      {"R1 = REAL(D3)", "R[1] = (float)(D[3]);"},
      {"DD1 = DW(D0 * 10)", "{ uint32_t _aw = ((int32_t)(D[0] * 10)); D[2] = (uint16_t)_aw; D[3] = (uint16_t)(_aw >> 16); }"},
      {"D1 = DW(D0, D1)", "ERR func-arg-count: row=2,col=4: DW expects 1, got 2"},
      {"DW(D0) = 1", "ERR func-expr: row=2,col=4: cast function cannot be an assignment target (not an lvalue)"},
      {"D0 = 40000", "D[0] = -25536;"},
      {"D0 = 65535", "D[0] = -1;"},
      {"D0 = 100000", "D[0] = -31072;"},
      {"D0 = 32767", "D[0] = 32767;"},
      {"D0 = 32768", "D[0] = -32768;"},
      {"D0 = -32769", "D[0] = 32767;"},
      {"D5.3 = 2", "D[5] = (uint16_t)((D[5] & ~(1u << 3)) | (((2) != 0) << 3));"},
      {"DD1.20 = M0", "D[3] = (uint16_t)((D[3] & ~(1u << 4)) | (((M[0]) != 0) << 4));"},
      {"BM1.3 = M0", "M[11] = M[0];"},
      {"DT0 = D1", "{ uint32_t _aw = (D[1]); T[0] = (uint16_t)_aw; T[1] = (uint16_t)(_aw >> 16); }"},
      {"ADD D0 1 D1", "D[1] = D[0] + 1;"},
      // A zero divisor leaves the destination unchanged; a constant zero is refused.
      {"DIV D0 D1 D2", "if (D[1] != 0) { D[2] = D[0] / D[1]; }"},
      {"MOD D0 D1 D2", "if (D[1] != 0) { D[2] = D[0] % D[1]; }"},
      {"DIV D0 7 D2", "D[2] = D[0] / 7;"},
      {"DIV D0 0 D2", "ERR func-expr: row=2,col=4: division by zero: the divisor `0` is the constant 0"},
      {"D2 = D0 / -0", "ERR func-expr: row=2,col=4: division by zero: the divisor `0` is the constant 0"},
      {"R2 = R0 / 0.0", "ERR func-expr: row=2,col=4: division by zero: the divisor `0.0` is the constant 0"},
      {"D2 = D0 / (D1 - D3) + D4 % (D5 / D6)",
       "if (D[1] - D[3] != 0 && D[6] != 0 && D[5] / D[6] != 0) { D[2] = D[0] / (D[1] - D[3]) + D[4] % (D[5] / D[6]); }"},
      {"D0 /= D1", "if (D[1] != 0) { D[0] /= D[1]; }"},
      {"D0 %= D1 + 1", "if (D[1] + 1 != 0) { D[0] %= D[1] + 1; }"},
      {"DD1 /= D0", "if (D[0] != 0) { { uint32_t _aw = ((((uint32_t)(uint16_t)D[2] | ((uint32_t)(uint16_t)D[3] << 16))) / (D[0])); D[2] = (uint16_t)_aw; D[3] = (uint16_t)(_aw >> 16); } }"},
      {"R1 = R0 / REAL(D3)", "if ((float)(D[3]) != 0) { R[1] = R[0] / (float)(D[3]); }"},
      // A divisor that calls a function is not evaluated a second time.
      // (A function of no declared integer type may give a REAL: the store
      // takes the rule's helper, a plain cast for an integer.)
      {"D2 = D0 / nextBatch(D1)", "D[2] = velka_to_i16(D[0] / nextBatch(D[1]));"},
      // A REAL into an integer destination goes through the helper of the
      // destination's type, a float literal inside the range too; integer
      // values, comparisons and float destinations do not.
      {"D0 = R0", "D[0] = velka_to_i16(R[0]);"},
      {"MOV R0 D0", "D[0] = velka_to_i16(R[0]);"},
      {"D0 = R0 > 1.5", "D[0] = R[0] > 1.5;"},
      {"D0 = 1.5", "D[0] = velka_to_i16(1.5);"},
      {"D0 = -32768.9", "D[0] = velka_to_i16(-32768.9);"},
      {"D0 = 32768.0", "D[0] = velka_to_i16(32768.0);"},
      {"D0 += R1", "D[0] = velka_to_i16(D[0] + (R[1]));"},
      // The rule is for the result of a compound store, not its operand.
      {"DD2 += 0.5", "{ uint32_t _aw = (velka_to_i32(((int32_t)((uint32_t)(uint16_t)D[4] | ((uint32_t)(uint16_t)D[5] << 16))) + (0.5))); D[4] = (uint16_t)_aw; D[5] = (uint16_t)(_aw >> 16); }"},
      {"DD2 -= R0", "{ uint32_t _aw = (velka_to_i32(((int32_t)((uint32_t)(uint16_t)D[4] | ((uint32_t)(uint16_t)D[5] << 16))) - (R[0]))); D[4] = (uint16_t)_aw; D[5] = (uint16_t)(_aw >> 16); }"},
      {"DD2 += 1", "{ uint32_t _aw = ((((uint32_t)(uint16_t)D[4] | ((uint32_t)(uint16_t)D[5] << 16))) + (1)); D[4] = (uint16_t)_aw; D[5] = (uint16_t)(_aw >> 16); }"},
      {"BM0 += 1.5", "{ uint8_t _aw = (velka_to_u8((((uint8_t)M[0] | ((uint8_t)M[1] << 1) | ((uint8_t)M[2] << 2) | ((uint8_t)M[3] << 3) | ((uint8_t)M[4] << 4) | ((uint8_t)M[5] << 5) | ((uint8_t)M[6] << 6) | ((uint8_t)M[7] << 7))) + (1.5))); M[0] = _aw & 1; M[1] = (_aw >> 1) & 1; M[2] = (_aw >> 2) & 1; M[3] = (_aw >> 3) & 1; M[4] = (_aw >> 4) & 1; M[5] = (_aw >> 5) & 1; M[6] = (_aw >> 6) & 1; M[7] = (_aw >> 7) & 1; }"},
      {"R0 = D0", "R[0] = D[0];"},
      {"C3 = R0 * 2", "C[3] = velka_to_i16(R[0] * 2);"},
      {"P2 = R0", "P[2] = velka_to_u8(R[0]);"},
      {"M2 = R0", "M[2] = R[0];"},
      {"DD1 = R0", "{ uint32_t _aw = (velka_to_i32(R[0])); D[2] = (uint16_t)_aw; D[3] = (uint16_t)(_aw >> 16); }"},
      {"DD1 = DW(R0)", "{ uint32_t _aw = (velka_to_i32(R[0])); D[2] = (uint16_t)_aw; D[3] = (uint16_t)(_aw >> 16); }"},
      {"D1 = WD(R0) + UW(R1)", "D[1] = velka_to_i16(R[0]) + velka_to_u16(R[1]);"},
      {"D1 = UD(R0) / 2", "D[1] = velka_to_u32(R[0]) / 2;"},
      {"WM1 = R0", "{ uint16_t _aw = (velka_to_u16(R[0])); M[16] = _aw & 1; M[17] = (_aw >> 1) & 1; M[18] = (_aw >> 2) & 1; "
                   "M[19] = (_aw >> 3) & 1; M[20] = (_aw >> 4) & 1; M[21] = (_aw >> 5) & 1; M[22] = (_aw >> 6) & 1; "
                   "M[23] = (_aw >> 7) & 1; M[24] = (_aw >> 8) & 1; M[25] = (_aw >> 9) & 1; M[26] = (_aw >> 10) & 1; "
                   "M[27] = (_aw >> 11) & 1; M[28] = (_aw >> 12) & 1; M[29] = (_aw >> 13) & 1; M[30] = (_aw >> 14) & 1; "
                   "M[31] = (_aw >> 15) & 1; }"},
      {"D5.3 = R0", "D[5] = (uint16_t)((D[5] & ~(1u << 3)) | (((R[0]) != 0) << 3));"},
      {"FLOOR R0 D1", "D[1] = velka_to_i16(floor(R[0]));"},
      {"D1 = DW(D0) + 1", "D[1] = (int32_t)(D[0]) + 1;"},
      {"ROL D0 -1 D1", "ERR func-expr: row=2,col=4: ROL count `-1` must be 0 or more (a number or a word address such as D10)"},
      {"ROR D0 +3 D1",
       "D[1] = (uint16_t)(((uint16_t)D[0] >> ((3) & 15)) | ((uint16_t)D[0] << ((16 - ((3) & 15)) & 15)));"},
      {"ROL D0 2 D1",
       "D[1] = (uint16_t)(((uint16_t)D[0] << ((2) & 15)) | ((uint16_t)D[0] >> ((16 - ((2) & 15)) & 15)));"},
      {"ROL 5 2 D1",
       "{ uint16_t _wv = (uint16_t)5; D[1] = (uint16_t)((_wv << ((2) & 15)) | (_wv >> ((16 - ((2) & 15)) & 15))); }"},
      {"ROR -2 1 D1",
       "{ uint16_t _wv = (uint16_t)65534; D[1] = (uint16_t)((_wv >> ((1) & 15)) | (_wv << ((16 - ((1) & 15)) & 15))); }"},
      // The count is range-checked as decimal and emitted as its value.
      {"ROL D0 010 D1",
       "D[1] = (uint16_t)(((uint16_t)D[0] << ((10) & 15)) | ((uint16_t)D[0] >> ((16 - ((10) & 15)) & 15)));"},
      {"ROL D0 D3 D1",
       "D[1] = (uint16_t)(((uint16_t)D[0] << ((D[3]) & 15)) | ((uint16_t)D[0] >> ((16 - ((D[3]) & 15)) & 15)));"},
      {"ROL D0 2", "ERR func-arg-count: row=2,col=4: ROL expects 3, got 2"},
      {"ROL D0 2 DD0",
       "ERR func-expr: row=2,col=4: ROL destination `DD0` must be a 16-bit word address (D/C/T/WM/WP), not a bit/byte/dword/float or .bit reference"},
      {"H2D D0 D1",
       "D[1] = ((D[0] >> 12) & 0xF) * 1000 + ((D[0] >> 8) & 0xF) * 100 + ((D[0] >> 4) & 0xF) * 10 + (D[0] & 0xF);"},
      {"GMOV D10 D20 5",
       "for (int _bm_r2c4 = 0; _bm_r2c4 < (5); _bm_r2c4++) { D[20 + _bm_r2c4] = D[10 + _bm_r2c4]; }"},
      {"GMOV D10 D20 0",
       "for (int _bm_r2c4 = 0; _bm_r2c4 < (0); _bm_r2c4++) { D[20 + _bm_r2c4] = D[10 + _bm_r2c4]; }"},
      {"GMOV D10 D20 05",
       "for (int _bm_r2c4 = 0; _bm_r2c4 < (5); _bm_r2c4++) { D[20 + _bm_r2c4] = D[10 + _bm_r2c4]; }"},
      // An overlapping copy upwards runs from the top down.
      {"GMOV D10 D12 5",
       "for (int _bm_r2c4 = (5) - 1; _bm_r2c4 >= 0; _bm_r2c4--) { D[12 + _bm_r2c4] = D[10 + _bm_r2c4]; }"},
      {"GMOV D20 D10 5",
       "for (int _bm_r2c4 = 0; _bm_r2c4 < (5); _bm_r2c4++) { D[10 + _bm_r2c4] = D[20 + _bm_r2c4]; }"},
      {"GMOV D20 D10 D7",
       "{ int32_t _bmn = D[7]; for (uint16_t _bm_r2c4 = 0; _bm_r2c4 < 180u && _bm_r2c4 < _bmn; _bm_r2c4++) { D[10 + _bm_r2c4] = D[20 + _bm_r2c4]; } }"},
      {"GMOV D10 D20 D7",
       "{ int32_t _bmn = D[7]; uint16_t _bm_r2c4 = 0; while (_bm_r2c4 < 180u && _bm_r2c4 < _bmn) _bm_r2c4++; "
       "while (_bm_r2c4-- > 0) { D[20 + _bm_r2c4] = D[10 + _bm_r2c4]; } }"},
      {"FMOV 40000 D0 4", "for (int _bm_r2c4 = 0; _bm_r2c4 < (4); _bm_r2c4++) { D[0 + _bm_r2c4] = -25536; }"},
      {"FMOV D3 D0 4", "for (int _bm_r2c4 = 0; _bm_r2c4 < (4); _bm_r2c4++) { D[0 + _bm_r2c4] = D[3]; }"},
      {"FMOV D3 WM0 4",
       "ERR func-expr: row=2,col=4: block-move operand `WM0` must be a word address (D/C/T native), not a bit/byte/dword/float or .bit reference"},
      {"count += D5", "count += D[5];"},
      {"flags <<= D5", "flags = velka_shl(flags, D[5]);"},
      {"flags.3 |= M0",
       "flags = (uint8_t)((flags & ~((uint8_t)1 << 3)) | ((uint8_t)((((((uint8_t)flags >> 3) & 1)) | (M[0])) ? 1 : 0) << 3));"},
      {"vflags.3 = M0",
       "{ uint8_t velka_bit = (M[0]) ? 1 : 0; uint8_t velka_sreg = SREG; cli(); vflags = (uint8_t)((vflags & ~((uint8_t)1 << 3)) | ((uint8_t)velka_bit << 3)); SREG = velka_sreg; }"},
      {"limit = 5", "ERR arduino-var: row 2, col 4: `limit` is a read-only (`const`) variable — it cannot be written"},
      {"blob = 5", "ERR arduino-var: row 2, col 4: `blob` has type `Foo`, which cannot be used in the ladder"},
      {"SHL flags 1 D0", "ERR arduino-var: row 2, col 4: the `SHL` instruction only takes ladder memory — write the Arduino variable `flags` as a box-function expression (like `flags = flags >> 1`)"},
      {"ADD flags 1 D0", "D[0] = flags + 1;"},
      {"myfn(D0, 2)", "myfn(D[0], 2);"},
  };
  // The row for `vflags.3` computes the new bit before cli() and puts SREG back at the end.
  // Interrupts are thus held off just for the read and write of the variable, and afterwards they
  // are on or off as they were before.
  for (const FuncCase& c : cases) {
    EmitNames names{names_with_globals(), {}};
    EXPECT_EQ(show(lower_func_cell(c.code, Pos{2, 4}, s, names)), c.expected) << c.code;
  }
  AreaSizes d22 = s;
  // The end of a block counts, not its start: five elements from D20 reach D[24], past a limit of
  // 22, although D[20] itself would fit.
  d22.d = 22;
  EmitNames names;
  EXPECT_EQ(show(lower_func_cell("GMOV D10 D20 5", Pos{2, 4}, d22, names)),
            "ERR func-expr: row=2,col=4: memory reference `D20` out of range: accesses D[24] but d_count = 22 (valid D element index < 22)");
  AreaSizes d100 = s;
  // The bound follows the area: 100 elements less the start at 20 leave 80, where 200 elements
  // gave 180 in the table.
  d100.d = 100;
  EXPECT_EQ(show(lower_func_cell("GMOV D20 D10 D7", Pos{2, 4}, d100, names)),
            "{ int32_t _bmn = D[7]; for (uint16_t _bm_r2c4 = 0; _bm_r2c4 < 80u && _bm_r2c4 < _bmn; _bm_r2c4++) { D[10 + _bm_r2c4] = D[20 + _bm_r2c4]; } }");
  // A write to a word view spreads the value over M[16] to M[31], one bit each, and `_aw` holds it
  // so that the source is evaluated once.
  const std::string scatter = *lower_func_cell("WM1 = D0", Pos{}, s, names);
  EXPECT_EQ(scatter.substr(0, 54), "{ uint16_t _aw = (D[0]); M[16] = _aw & 1; M[17] = (_aw");
  EXPECT_EQ(scatter.substr(scatter.size() - 26), "M[31] = (_aw >> 15) & 1; }");
}

struct ContactCase {
  CellKind kind;
  std::string code;
  std::string expected;  // "V:" value, "B:" boolean, "ERR ..." error
};

// The cell sits at row 1, column 2, which the edge map ties to slot 3, hence `_e_prev[3]` in the
// edge rows. A rising edge wants the bit set now and clear before; a falling edge wants the
// opposite.
TEST(CodegenContact, Table) {
  const Board board = test_board();
  AreaSizes s = test_sizes();
  // Eight timers, so T7 is the last valid one and T8 lies just past the end.
  s.t = 8;
  // ContactB negates outside the divisor test: `D0 % D1 == 0` gives `!(D[1] != 0 && D[0] % D[1] ==
  // 0)`, so with D1 at 0 the contact is true, while ContactA with a division is then false. A word
  // needs a bit number or a comparison to be a contact, as in D10.3 or `D0 > 5`. D20 passes where
  // D10 does not, because the test board has an analog pin at D20.
  const ContactCase cases[] = {
      {CellKind::ContactA, "TRUE", "V:true"},
      {CellKind::ContactB, "@off", "B:!false"},
      {CellKind::RisingEdge, "TRUE", "ERR expression: unsupported source expression: TRUE"},
      {CellKind::ContactA, "@F0", "B:freq_pulse(0)"},
      {CellKind::ContactA, "@0", "B:scan_pulse(0)"},
      {CellKind::ContactA, "@F+250", "B:freq_pulse(250)"},
      {CellKind::ContactA, "@F-5", "ERR expression: invalid period in @F-5: expected @F<ms>"},
      {CellKind::ContactA, "@F", "ERR expression: invalid period in @F: expected @F<ms>"},
      {CellKind::ContactA, "@007", "B:scan_pulse(7)"},
      {CellKind::ContactB, "@100", "B:!scan_pulse(100)"},
      {CellKind::FallingEdge, "@100", "B:!scan_pulse(100) && _e_prev[3]"},
      {CellKind::RisingEdge, "M5", "B:M[5] && !_e_prev[3]"},
      {CellKind::ContactB, "T3", "B:!_t_done[3]"},
      {CellKind::ContactA, "T8", "ERR expression: timer target out of range: T8 but t_count = 8 (valid T index < 8)"},
      {CellKind::ContactA, "t3", "V:_t_done[3]"},
      {CellKind::ContactA, "C4", "V:_c_done[4]"},
      {CellKind::ContactA, "DT3",
       "ERR expression: word/dword reference `DT3` cannot appear in contact/edge slot (bit-valued reference required)"},
      {CellKind::ContactA, "M5", "V:M[5]"},
      {CellKind::ContactA, "P2", "V:P[2]"},
      {CellKind::ContactA, "P40", "ERR expression: unsupported source expression: P40"},
      {CellKind::ContactA, "D10",
       "ERR expression: word/dword reference `D10` cannot appear in contact/edge slot (bit-valued reference required)"},
      {CellKind::ContactA, "D20", "V:D[20]"},
      {CellKind::ContactA, "D10.3", "V:((D[10] >> 3) & 1)"},
      {CellKind::ContactA, "D0 > 5", "B:(D[0] > 5)"},
      {CellKind::ContactB, "D0 > 5", "B:!(D[0] > 5)"},
      {CellKind::ContactA, "D0 / D1 > 5", "B:(D[1] != 0 && D[0] / D[1] > 5)"},
      {CellKind::ContactA, "D0 << D1 > 5", "B:(velka_shl(D[0], D[1]) > 5)"},
      {CellKind::ContactB, "D0 % D1 == 0", "B:!(D[1] != 0 && D[0] % D[1] == 0)"},
      {CellKind::ContactA, "D0 / 0 > 5", "ERR expression: division by zero: the divisor `0` is the constant 0"},
      {CellKind::ContactA, "D0 > 5 && M1",
       "ERR expression: 접점 조건은 단일 비교식이어야 합니다 (논리 결합 &&/|| 는 접점을 직렬/병렬로 배치): D0 > 5 && M1"},
      {CellKind::ContactA, "D0 + 1", "ERR expression: unsupported source expression: D0 + 1"},
  };
  for (const ContactCase& c : cases) {
    EmitNames names;
    // The key must equal the position of the cell made below, or the edge contacts would not find
    // their slot.
    EdgeSlotMap edges{{Pos{1, 2}, 3}};
    ContactContext ctx{&board, s, &edges, &names};
    auto r = lower_contact_cell(cell(1, 2, c.kind, c.code), ctx);
    std::string got;
    // The prefix checks is_bool along with the text. For an error, std::get throws if the kind is
    // not Expression, so another kind cannot slip through with a matching message.
    if (r) got = (r->is_bool ? "B:" : "V:") + r->text;
    else got = "ERR " + std::string(compile_error_code(r.error())) + ": " +
               std::get<CompileError::Expression>(r.error().value).message;
    EXPECT_EQ(got, c.expected) << c.code;
  }
}

// In C && binds tighter than ||, so in these trees brackets are needed just round an OR below an
// AND. `M1 && (M2 || M3)` keeps them; `M1 && M2 || M3` and a chain of ORs go without.
TEST(CodegenCondition, TreesAndInversion) {
  const Board board = test_board();
  EmitNames names;
  // The trees hold plain ContactA cells, so no edge map is needed.
  ContactContext ctx{&board, test_sizes(), nullptr, &names};
  auto item = [](const char* code) { return make_item(cell(0, 0, CellKind::ContactA, std::string(code))); };
  auto text = [&](const BinTree& t) { return bintree_to_condition(t, ctx)->text; };
  EXPECT_EQ(text(make_and_node(item("M1"), make_or_node(item("M2"), item("M3")))),
            "M[1] != 0 && (M[2] != 0 || M[3] != 0)");
  EXPECT_EQ(text(make_or_node(make_and_node(item("M1"), item("M2")), item("M3"))),
            "M[1] != 0 && M[2] != 0 || M[3] != 0");
  EXPECT_EQ(text(make_and_node(make_or_node(item("M1"), item("M2")), make_or_node(item("M3"), item("M4")))),
            "(M[1] != 0 || M[2] != 0) && (M[3] != 0 || M[4] != 0)");
  EXPECT_EQ(text(make_or_node(make_or_node(item("M1"), item("M2")), item("M3"))),
            "M[1] != 0 || M[2] != 0 || M[3] != 0");
  // A tree of one contact stays a bare value; emit_rung_group adds the `!= 0` in that case.
  EXPECT_FALSE(bintree_to_condition(item("M1"), ctx)->is_bool);
  // Brackets come in where `!` would otherwise bind to the first term alone. A single operand, or
  // a text already in brackets, gets no more of them.
  EXPECT_EQ(invert_condition("M[1] != 0 && M[2] != 0"), "!(M[1] != 0 && M[2] != 0)");
  EXPECT_EQ(invert_condition("M[3]"), "!M[3]");
  EXPECT_EQ(invert_condition("(D[1] > 5)"), "!(D[1] > 5)");
  // Both sides are bracketed, so that an || in the condition cannot get past the gate: `g && a ||
  // b` would be true with b alone. With no gate the text comes back unchanged.
  EXPECT_EQ(gate_condition("true", std::string("__mcs_2")), "(__mcs_2) && (true)");
  EXPECT_EQ(gate_condition("M[3]", std::nullopt), "M[3]");
}

struct RungCase {
  // One string per row, in the notation of test::row_cells(). A row without a trailing `|` on one
  // of its words is not linked to the row below.
  std::vector<std::string> rows;
  std::string expected;
};

// Runs the steps from text to statements: cells, counter table, grouping, then emit_rung_group for
// each group. Groups are parted by a bare newline, statements inside a group by a newline and four
// spaces, so an expected text also shows which rows were taken together.
std::string emit_rows(const std::vector<std::string>& rows, std::optional<std::string> gate = std::nullopt,
                      AreaSizes sizes = test_sizes()) {
  // Built once and kept, since the context holds no more than a pointer to it.
  static const Board board = test_board();
  const auto cells = test::ladder_cells(rows);
  std::vector<Ladder> ladders{{"Main", cells}};
  // Collected from the whole ladder before a rung is lowered, because a reset coil may need a
  // preset declared further down: `X:C5` loads 100 into C[5] when the row after it holds `CTD C5
  // 100`.
  auto counters = collect_box_functions(ladders, {});
  EmitNames names{names_with_globals(), {}};
  RungEmitContext ctx;
  ctx.contact = ContactContext{&board, sizes, nullptr, &names};
  // The context keeps just the address, so `counters` has to live until the last group is emitted.
  ctx.counters = &*counters;
  ctx.mcs_gate = std::move(gate);
  std::string out;
  for (const RungGroup& g : group_rung_cells(cells)) {
    auto r = emit_rung_group(g, ctx);
    if (!out.empty()) out += "\n";
    out += show(r);
  }
  return out;
}

// Some numbers behind the rows: `1m10s` is 70 s, or 7000 ticks of 10 ms, while TAON takes `2s` as
// 20 ticks of 100 ms. The preset 70000 is 1 * 65536 + 4464, hence 4464 in C[4] and 1 in C[5]. As a
// timer or counter target, DT2 or DC4 starts at the element of its own number, T[2] or C[4]; in a
// memory reference the number is doubled, so there DC1 starts at C[2].
TEST(CodegenRung, SingleRows) {
  // A Reverse cell counts wherever it stands in the row, so `A:M1 R O:M3` and `A:M1 O:M3 R` give
  // the same text. In the Func rows without contacts, SET and the CTUD box get the constant
  // `true`, whereas a plain statement is written without an `if`. In the CTD rows the reset loads
  // the preset and not 0, since such a counter starts from it.
  const RungCase cases[] = {
      {{"A:M0 A:M1 O:P8"}, "P[8] = M[0] != 0 && M[1] != 0 ? HIGH : LOW;"},
      {{"A:M1 O:P8"}, "P[8] = M[1];"},
      {{"A:M1 B:M2 O:M3"}, "M[3] = M[1] != 0 && !M[2] ? HIGH : LOW;"},
      {{"A:M1 R O:M3"}, "M[3] = !M[1] ? HIGH : LOW;"},
      {{"A:M1 O:M3 R"}, "M[3] = !M[1] ? HIGH : LOW;"},
      {{"A:M1 O:M3 A:M4 O:M5"}, "M[3] = M[1];"},
      // A word or float condition stored into a bit cell keeps its truth.
      {{"A:D20 O:P8"}, "P[8] = D[20] != 0 ? HIGH : LOW;"},
      {{"A:M1 O:D5.3"}, "D[5] = (uint16_t)((D[5] & ~(1u << 3)) | (((M[1]) != 0) << 3));"},
      {{"A:M1 S:M4"}, "if (M[1]) { M[4] = HIGH; }"},
      {{"A:M1 S:D5.3"}, "if (M[1]) { D[5] |= (uint16_t)(1u << 3); }"},
      {{"A:M1 X:D5.3"}, "if (M[1]) { D[5] &= (uint16_t)~(1u << 3); }"},
      {{"A:M1 S:C2.15"}, "if (M[1]) { C[2] |= (uint16_t)(1u << 15); }"},
      {{"A:M0 X:M12"}, "if (M[0]) { M[12] = LOW; }"},
      {{"A:M0 X:T3"}, "if (M[0]) { T[3] = 0; _t_done[3] = 0; _t_last_ms[3] = millis(); }"},
      {{"A:M0 X:DT2"}, "if (M[0]) { T[2] = 0; T[3] = 0; _t_done[2] = 0; _t_last_ms[2] = millis(); }"},
      {{"A:M0 X:C7"}, "if (M[0]) { C[7] = 0; _c_done[7] = 0; }"},
      {{"A:M0 X:C5", "A:M1 F:CTD_C5_100"}, "if (M[0]) { C[5] = 100; _c_done[5] = 0; }\nladder_ctd(5, M[1], 100);"},
      {{"A:M0 X:DC4", "A:M1 F:CTD_DC4_70000"},
       "if (M[0]) { C[4] = (int16_t)(uint16_t)4464u; C[5] = (int16_t)(uint16_t)1u; _c_done[4] = 0; }\nladder_ctd_dc(4, M[1], 70000);"},
      {{"A:M0 X:C6", "A:M1 F:CTD_C6_D7"},
       "if (M[0]) { C[6] = (int16_t)(uint16_t)D[7]; _c_done[6] = 0; }\nladder_ctd_mem(6, M[1]);"},
      {{"A:M1 S:ready"}, "if (M[1]) { ready = HIGH; }"},
      {{"A:M1 S:flags.3"}, "if (M[1]) { flags |= (uint8_t)1 << 3; }"},
      {{"A:M1 S:vflags.3"}, "if (M[1]) { { uint8_t velka_sreg = SREG; cli(); vflags |= (uint8_t)1 << 3; SREG = velka_sreg; } }"},
      {{"A:M1 X:count.2"},
       "if (M[1]) { { uint8_t velka_sreg = SREG; cli(); count &= (unsigned int)~((uint16_t)1 << 2); SREG = velka_sreg; } }"},
      {{"A:M1 O:D5"}, "ERR expression: row 0, col 1: word/dword reference `D5` cannot appear in coil slot (bit-valued reference required)"},
      {{"A:M1 O:P40"}, "ERR expression: row 0, col 1: pin reference P40 not found in board"},
      {{"- - O:M3"}, "ERR expression: row 0, col 2: coil has no source contact"},
      {{"A:M1 A:M2"}, "ERR expression: row 0, col 0: rung has no OutCoil"},
      {{"A:M1 R R O:M3"}, "ERR expression: row 0, col 2: multiple Reverse cells in one rung are ambiguous"},
      {{"F:D1_=_D0_+_1"}, "D[1] = D[0] + 1;"},
      {{"A:M0 F:D1_=_D0_+_1"}, "if (M[0]) { D[1] = D[0] + 1; }"},
      {{"R F:D1_=_D0_+_1"}, "if (false) { D[1] = D[0] + 1; }"},
      {{"F:SET_M4"}, "if (true) { M[4] = HIGH; }"},
      {{"R F:SET_M4"}, "if (false) { M[4] = HIGH; }"},
      {{"A:M1 F:RST_D5.3"}, "if (M[1]) { D[5] &= (uint16_t)~(1u << 3); }"},
      {{"A:M1 F:SET_M0_M1"}, "ERR func-arg-count: row=0,col=1: SET expects 1, got 2"},
      {{"A:M1 F:TON_T0_100"}, "ladder_ton(0, M[1], 100);"},
      {{"A:M1 F:TON_T0_1m10s"}, "ladder_ton(0, M[1], 7000);"},
      {{"A:M1 F:TON_T0_1500ms"}, "ladder_ton(0, M[1], 150);"},
      {{"A:M1 F:TAON_T0_2s"}, "ladder_taon(0, M[1], 20);"},
      {{"A:M1 F:TON_T0_15ms"}, "ERR func-expr: row=0,col=1: time `15ms` (15ms) is not a multiple of the 10ms tick"},
      {{"A:M1 F:TON_T0_70000"}, "ERR func-expr: row=0,col=1: " },
      {{"A:M1 F:TON_DT4_D5"}, "ladder_ton_dt(4, M[1], (uint32_t)(uint16_t)D[5]);"},
      {{"A:M1 F:TON_DT4_DD0"}, "ladder_ton_dt(4, M[1], ((uint32_t)(uint16_t)D[0] | ((uint32_t)(uint16_t)D[1] << 16)));"},
      {{"A:M1 F:TON_T4_DD0"},
       "{ uint32_t velka_pst = ((uint32_t)(uint16_t)D[0] | ((uint32_t)(uint16_t)D[1] << 16)); ladder_ton(4, M[1], (uint16_t)((velka_pst > 65535UL) ? 65535UL : velka_pst)); }"},
      {{"A:M1 F:TOFF_T1_D5"}, "ladder_toff(1, M[1], (uint16_t)D[5]);"},
      {{"A:M1 F:CTU_C3_100"}, "ladder_ctu(3, M[1], 100);"},
      {{"A:M1 F:CTU_DC2_5"}, "ladder_ctu_dc(2, M[1], 5);"},
      {{"A:M1 F:CTU_C3_DD2"},
       "{ uint32_t velka_pst = ((uint32_t)(uint16_t)D[4] | ((uint32_t)(uint16_t)D[5] << 16)); ladder_ctu_mem(3, M[1], (uint16_t)((velka_pst > 65535UL) ? 65535UL : velka_pst)); }"},
      {{"F:CTUD_C2_P0_@100_10"}, "ladder_ctud(2, true, P[0], scan_pulse(100), 10);"},
      {{"A:M1 O:M2 F:D0_=_1"},
       "ERR func-expr: row=0,col=2: coil and Func in the same branch is not supported in phase 1 (assignments only)"},
      {{"A:M1 F:D0_=_1 F:D1_=_1"}, "ERR func-expr: row=0,col=2: multiple Func cells in one branch are not supported in phase 1"},
  };
  for (const RungCase& c : cases) {
    const std::string got = emit_rows(c.rows);
    // An expected text that ends in a colon and a blank is compared as a prefix. The row with the
    // preset 70000 for T0 uses this to fix the kind and place of the error but not its wording.
    if (c.expected.ends_with(": ")) EXPECT_TRUE(got.starts_with(c.expected)) << got;
    else EXPECT_EQ(got, c.expected) << c.rows.front();
  }
  EXPECT_EQ(emit_rows({"A:M1 O:P8"}, "__mcs_1"), "P[8] = (__mcs_1) && (M[1]);");
  // A Func without contacts has no condition to join the gate to, so the gate alone becomes its
  // `if`.
  EXPECT_EQ(emit_rows({"F:D1_=_D0_+_1"}, "__mcs_1"), "if (__mcs_1) { D[1] = D[0] + 1; }");
  // For a bit of a word the gate goes inside the truth test, so a false gate writes 0 to bit 3 and
  // leaves the other bits of D[5] as they are.
  EXPECT_EQ(emit_rows({"A:M1 O:D5.3"}, "__mcs_1"),
            "D[5] = (uint16_t)((D[5] & ~(1u << 3)) | ((((__mcs_1) && (M[1])) != 0) << 3));");
  // A DT timer takes two elements from its number on. DT4 needs T[4] and T[5], so with five
  // elements DT3 is the last valid one, while plain T4 still passes.
  AreaSizes t5 = test_sizes();
  t5.t = 5;
  EXPECT_EQ(emit_rows({"A:M1 F:TON_DT4_100"}, std::nullopt, t5),
            "ERR func-expr: row=0,col=1: timer target out of range: DT4 but t_count = 5 (valid DT index < 4)");
  EXPECT_EQ(emit_rows({"A:M1 F:TON_T4_100"}, std::nullopt, t5), "ladder_ton(4, M[1], 100);");
  // The same rule on the reset path: DT3 would reach T[4], and four elements end at T[3].
  t5.t = 4;
  EXPECT_EQ(emit_rows({"A:M1 X:DT3"}, std::nullopt, t5),
            "ERR expression: row 0, col 1: timer target out of range: DT3 but t_count = 4 (valid DT index < 3)");
}

// In the first case the link leads down from behind M0 to column 1 of the next row, where M1
// follows in series, so the second coil depends on both contacts and the first on M0 alone. In the
// case with Reverse the lower coil reads `!M[0] != 0`, the inverse of M0, and the upper one keeps
// M0 as it is.
TEST(CodegenRung, Groups) {
  // Two linked rows with a coil each: upper first.
  EXPECT_EQ(emit_rows({"A:M0| O:M10", ". A:M1 O:M11"}), "M[10] = M[0] != 0 ? HIGH : LOW;\n    M[11] = M[0] != 0 && M[1] != 0 ? HIGH : LOW;");
  // A link joins the right sides: both coils see M0 || M1.
  EXPECT_EQ(emit_rows({"A:M0| O:M10", "A:M1 O:M11"}),
            "M[10] = M[0] != 0 || M[1] != 0 ? HIGH : LOW;\n    M[11] = M[0] != 0 || M[1] != 0 ? HIGH : LOW;");
  // A linked row without an output adds its contact as a parallel path and gives no statement of
  // its own.
  EXPECT_EQ(emit_rows({"A:M0| O:M10", "A:M1"}), "M[10] = M[0] != 0 || M[1] != 0 ? HIGH : LOW;");
  // Same-condition Func outputs share one block; a coil between splits it.
  EXPECT_EQ(emit_rows({"A:M1| F:D0_=_1", ". -| F:D1_=_2", ". - F:D2_=_3"}),
            "if (M[1] != 0) { D[0] = 1; D[1] = 2; D[2] = 3; }");
  // A Reverse cell inverts only its own row's outputs.
  EXPECT_EQ(emit_rows({"A:M0| O:M10", ". R O:M11"}), "M[10] = M[0] != 0 ? HIGH : LOW;\n    M[11] = !M[0] != 0 ? HIGH : LOW;");
  // The first 40 characters hold the position of the MCS cell and the start of the message. The
  // error replaces the text of the whole group, so nothing is emitted for the coil on the second
  // row either.
  EXPECT_EQ(emit_rows({"A:M0| F:MCS_1", "A:M1 O:M2"}).substr(0, 40), "ERR func-expr: row=0,col=1: `MCS` must s");
}

// A counter may be declared more than once if kind, width and preset agree. Otherwise a reset
// coil, which names just the counter, could not tell which preset to load.
TEST(CodegenCounterTable, Conflicts) {
  // Each code goes into a ladder of its own at row i, so conflicts are found across ladders, and
  // an error at row 1 points to the second declaration. On success the text gives the number of
  // entries in the table.
  auto collect = [](std::vector<std::string> codes) {
    std::vector<Ladder> ladders;
    for (std::size_t i = 0; i < codes.size(); ++i)
      ladders.push_back(Ladder{"L" + std::to_string(i), {cell(static_cast<std::uint32_t>(i), 1, CellKind::Func, codes[i])}});
    auto r = collect_box_functions(ladders, {});
    return r ? std::string("ok ") + std::to_string(r->size()) : error_text(r.error());
  };
  EXPECT_EQ(collect({"CTU C5 5", "CTU C5 5"}), "ok 1");
  EXPECT_EQ(collect({"CTU C5 5", "CTD C5 5"}),
            "ERR func-expr: row=1,col=1: counter target index 5 declared more than once with conflicting kind/preset (ambiguous reset semantics)");
  // Presets in memory are compared by address, D10 against D11; the same address twice, as in the
  // next check, gives one entry.
  EXPECT_EQ(collect({"CTD C5 D10", "CTD C5 D11"}).substr(0, 27), "ERR func-expr: row=1,col=1:");
  EXPECT_EQ(collect({"CTD C5 D10", "CTD C5 D10"}), "ok 1");
  // C5 and DC5 share the index 5 but differ in width, which is a conflict although kind and preset
  // agree.
  EXPECT_EQ(collect({"CTU C5 5", "CTU DC5 5"}).substr(0, 27), "ERR func-expr: row=1,col=1:");
  // Of these four codes one makes an entry. TON declares no counter, and a code that does not
  // qualify is passed over here without an error.
  EXPECT_EQ(collect({"  CTU C5 5", "ctu C6 5", "TON T1 100", "CTU C7 X?"}), "ok 1");
}

TEST(CodegenPresetLoad, Forms) {
  const AreaSizes s = test_sizes();
  // As a memory reference DD4 is the pair D[8] and D[9], which is what the expected text joins.
  auto dd4 = *parse_device_address("DD4");
  auto d4 = *parse_device_address("D4");
  // A 16-bit counter with a 32-bit preset: the value is limited to 65535 before the store, because
  // the cast alone would keep the low 16 bits and turn 70000 into 4464.
  EXPECT_EQ(*render_counter_preset_load(false, 7, dd4, Pos{}, s),
            "{ uint32_t velka_pst = ((uint32_t)(uint16_t)D[8] | ((uint32_t)(uint16_t)D[9] << 16)); C[7] = "
            "(int16_t)(uint16_t)((velka_pst > 65535UL) ? 65535UL : velka_pst); _c_done[7] = 0; }");
  // The 32-bit form fills C[7] and C[8] but has the single done flag 7. A 16-bit preset leaves the
  // high half at 0, so a D[4] of -25536 loads as 40000.
  EXPECT_EQ(*render_counter_preset_load(true, 7, d4, Pos{}, s),
            "C[7] = (int16_t)(uint16_t)D[4]; C[8] = 0; _c_done[7] = 0;");
}

}  // namespace
}  // namespace velkac
