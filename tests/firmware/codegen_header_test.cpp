// Generated ladder headers compile with avr-g++ and the real core for the
// shipped boards. Several headers go into one sketch, each in a
// translation unit of its own, so that one compile checks them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/codegen/ladder.hpp>
#include <velkac/project/module_pins.hpp>

#include "firmware_bench/bench.hpp"
#include "../../velkac/codegen/tests/fixture.hpp"

namespace bench = velka::firmware_bench;

namespace velkac {
namespace {

// The runtime names the headers call, declared as the generated runtime
// declares them, with empty bodies in velka_runtime.cpp.
std::string runtime_header() {
  // P, C and T are declared here, but M, D and R come in through Arduino.h. These prototypes have
  // to match the calls in the generated headers, or the sketch does not compile.
  std::string h = R"(#pragma once
#include <Arduino.h>
// M, D and R are the board core's pointers (see the overlay's Arduino.h).
extern uint8_t* P; extern int16_t* C; extern int16_t* T;
extern uint8_t _t_done[]; extern uint8_t _c_done[]; extern unsigned long _t_last_ms[];
void velka_runtime_begin(); void velka_scan_begin(); void velka_scan_end();
void velka_write_recv(); void velka_monitoring_emit();
bool scan_pulse(unsigned long period); bool freq_pulse(unsigned long period);
)";
  // Ten timer names with two suffixes each give 20 prototypes, from ladder_ton to ladder_tamr_dt,
  // all with the same parameters.
  for (const char* t : {"ton", "toff", "tpl", "tmon", "tmr", "taon", "taoff", "tapl", "tamon", "tamr"})
    for (const char* w : {"", "_dt"}) h += std::string("void ladder_") + t + w + "(uint32_t n, bool in, uint32_t preset);\n";
  // The counters are written out singly because their parameters differ: ctud takes an enable and
  // two count inputs, and the _mem form of ctd has no preset.
  for (const char* w : {"", "_dc"}) {
    h += std::string("void ladder_ctu") + w + "(uint32_t n, bool in, uint32_t preset);\n";
    h += std::string("void ladder_ctu") + w + "_mem(uint32_t n, bool in, uint32_t preset);\n";
    h += std::string("void ladder_ctd") + w + "(uint32_t n, bool in, uint32_t preset);\n";
    h += std::string("void ladder_ctd") + w + "_mem(uint32_t n, bool in);\n";
    h += std::string("void ladder_ctud") + w + "(uint32_t n, bool en, bool up, bool down, uint32_t preset);\n";
    h += std::string("void ladder_ctud") + w + "_mem(uint32_t n, bool en, bool up, bool down, uint32_t preset);\n";
  }
  return h;
}

// The arrays are static and the area pointers are set to them in velka_runtime_begin(), so the
// pointers are null until that has run.
std::string runtime_source() {
  std::string s = R"(#include "velka_runtime.h"
static uint8_t p_mem[64]; static bool m_mem[1024]; static int16_t d_mem[200], c_mem[100], t_mem[128]; static float r_mem[50];
uint8_t* P; bool* M; int16_t* D; int16_t* C; int16_t* T; float* R;
uint8_t _t_done[128]; uint8_t _c_done[100]; unsigned long _t_last_ms[128];
void velka_runtime_begin() { P = p_mem; M = m_mem; D = d_mem; C = c_mem; T = t_mem; R = r_mem; } void velka_scan_begin() {} void velka_scan_end() {}
void velka_write_recv() {} void velka_monitoring_emit() {}
bool scan_pulse(unsigned long p) { return p && (millis() / p) & 1; }
bool freq_pulse(unsigned long p) { return p && (millis() / p) % 2 == 0; }
)";
  // The bodies are made from the prototypes in runtime_header(), so a new ladder_ function needs
  // no second entry here. "void ladder_ton(uint32_t n, bool in, uint32_t preset);" loses its
  // semicolon and gains " { (void)n; }", which requires each of these functions to have a
  // parameter named n.
  const std::string h = runtime_header();
  std::size_t pos = 0;
  while ((pos = h.find("void ladder_", pos)) != std::string::npos) {
    const std::size_t end = h.find(";\n", pos);
    s += h.substr(pos, end - pos) + " { (void)n; }\n";
    // The next search starts at the semicolon just handled, so every prototype is found once and
    // the loop ends after the last.
    pos = end;
  }
  return s;
}

// One ladder and the settings its header is generated with. The ladder's name becomes part of file
// and function names, so it must be a valid C++ identifier and unique in the list.
struct HeaderCase {
  std::string ladder;
  std::vector<std::string> rows;
  bool monitoring = false;
  bool variables = false;  // the sketch defines ready, flags and vcount
};

// The declaration is put together from ctype alone; is_volatile adds nothing to it. A volatile
// variable therefore needs the word in ctype too, as vcount does to get "extern volatile uint16_t
// vcount;".
ArduinoGlobal global(std::string name, std::string ctype, GlobalClass cls, bool is_volatile = false) {
  ArduinoGlobal g;
  g.name = name;
  g.ctype = ctype;
  g.cls = cls;
  g.is_volatile = is_volatile;
  g.extern_decl = "extern " + ctype + " " + name + ";";
  return g;
}

// Each case gathers one family of instructions: contacts, timers and counters, then box
// operations, then master control and jumps, then operands that are sketch variables. Io alone
// turns monitoring on, and Vars alone needs the globals.
std::vector<HeaderCase> header_cases() {
  return {
      {"Io",
       {"A:P0 A:P1 O:P32", "B:P2 S:M5", "A:P3 X:M5", "U:P3 F:CTU_C0_5", "A:C0 O:P33", "A:M0 F:TON_T0_1s",
        "A:T0 O:P34", "D:@100 F:D0_+=_1", "A:M1| O:M10", "A:M2 O:M11", "A:@F500 R O:P35", "A:TRUE X:T0",
        "A:M3 X:C0", "A:M4 F:CTD_C1_D5", "A:M6 X:C1", "A:M7 F:TOFF_DT4_DD1", "A:M8 F:TAPL_T9_D7",
        "F:CTUD_DC10_P4_P5_DD2", "A:C80_>_100 O:P36", "A:D3.4 O:D4.5", "U:D3.7 S:D6.1", "A:M9 F:SET_P37"},
       true},
      {"Boxes",
       {"F:ADD_D0_D1_D2", "F:SUB_D0_1_D3", "F:MUL_D0_D1_DD5", "F:DIV_D0_3_D4", "F:MOV_WM2_D6",
        "F:ROL_D0_3_D7", "F:ROR_5_D1_WM3", "F:H2D_D0_D8", "F:D2H_WM1_D9", "A:M0 F:GMOV_D10_D12_5",
        "A:M1 F:GMOV_D20_D30_D2", "A:M2 F:FMOV_-3_D40_4", "A:M3 F:FMOV_WM0_D50_D1", "F:R0_=_REAL(D0)_*_1.5",
        "F:D60_=_WD(R0)", "F:DD20_+=_UD(D0)", "F:WM5_=_D0_^_D1", "F:D61.3_=_M1", "F:D62_=_40000",
        "F:BM2.3_=_!M4", "F:INC_D63", "F:SQRT_R1_R2", "F:SHL_D0_D1_D64", "F:SHR_DD0_D1_DD33",
        "A:D0_>>_D1_>_2 O:M12", "F:WM6_<<=_D1"}},
      {"Control",
       {"A:P0 F:MCS_0", "A:P1 O:P32", "A:M3 F:JMPN_L2", "A:M1 O:M10", "F:L2", "F:MCSCLR_0", "A:M4 F:MCS_1",
        "A:M5 F:MCS_2", "A:M6 F:TON_T5_20", "F:MCSCLR_1", "F:L3", "A:M7 F:JMP_L3"}},
      {"Vars", {"A:ready S:flags.3", "A:flags.2 O:vcount.1", "F:vcount_+=_D0", "A:M0 X:vcount.4", "U:ready O:M20",
                "F:flags_>>=_D1"},
       false, true},
  };
}

TEST(CodegenFirmware, GeneratedHeadersCompileForShippedBoards) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  struct Target {
    std::string id;
    std::optional<ModuleConfig> modules;
  };
  // Used for dolmir2560s only; the other two targets have no module configuration.
  ModuleConfig modules;
  modules.x = 2;
  modules.f = 1;
  modules.y = 1;
  const Target targets[] = {{"plc2560", std::nullopt}, {"plc128", std::nullopt}, {"dolmir2560s", modules}};
  for (const Target& target : targets) {
    const std::string& id = target.id;
    auto board = load_board(root / "boards" / (id + ".toml"));
    ASSERT_TRUE(board.has_value()) << id;
    const std::filesystem::path dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / "codegen" / id;
    SCOPED_TRACE(id);
    // Files left by an earlier run would be compiled along with the new ones, for example the
    // source of a ladder that has since been renamed.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so each file is complete on disk
    // before the build starts.
    auto write = [&](const std::string& file, const std::string& text) { std::ofstream(dir / file) << text; };
    write("velka_runtime.h", runtime_header());
    write("velka_runtime.cpp", runtime_source());
    write("board_pins.h", "#pragma once\n");
    write("symbols_generated.h", "#pragma once\n");
    // These definitions must agree in type with the globals given to the Vars case below, since
    // its header refers to the same variables from another translation unit.
    std::string ino = "bool ready; uint8_t flags; volatile uint16_t vcount;\n";
    std::string calls;
    for (const HeaderCase& c : header_cases()) {
      // The module channels take C0.. on that board, which the Io ladder
      // uses as counters.
      if (target.modules && c.ladder == "Io") continue;
      // The input holds plain pointers to this vector and to the board, so both have to live until
      // emit_ladder_header() has returned.
      std::vector<Ladder> ladders{{c.ladder, test::ladder_cells(c.rows)}};
      LadderHeaderInput in;
      in.project_name = "firmware";
      in.board = &*board;
      in.ladders = &ladders;
      // The same sizes as the arrays in runtime_source(), in the order P, M, D, C, T, R: 64, 1024,
      // 200, 100, 128 and 50. Change both together, and the second copy used for the module pins.
      in.sizes = AreaSizes{64, 1024, 200, 100, 128, 50};
      in.monitoring = c.monitoring;
      if (target.modules)
        in.module_pins = module_pins_to_board_pins(resolve_module_pins(*target.modules, AreaSizes{64, 1024, 200, 100, 128, 50}));
      // Only the Vars rows name sketch variables; the other cases leave the names empty.
      if (c.variables)
        in.names.globals = ArduinoGlobalsReport{{global("ready", "bool", GlobalClass::Bit),
                                                 global("flags", "uint8_t", GlobalClass::Byte),
                                                 global("vcount", "volatile uint16_t", GlobalClass::Word, true)},
                                                {}, {}};
      auto header = emit_ladder_header(in);
      ASSERT_TRUE(header.has_value()) << c.ladder << ": " << to_string(header.error());
      write("ladder_" + c.ladder + ".h", *header);
      // Each header gets a source file of its own with one entry function. For Boxes that is
      // run_Boxes(bool), which calls BoxesSetup() or Boxes(), so the sketch never includes a
      // ladder header itself.
      write("ladder_" + c.ladder + ".cpp", "#include \"ladder_" + c.ladder + ".h\"\nvoid run_" + c.ladder +
                                               "(bool setup) { if (setup) " + c.ladder + "Setup(); else " +
                                               c.ladder + "(); }\n");
      // The prototypes go straight into the sketch while the calls are collected apart, because
      // run_all() can only be written once every prototype stands before it.
      ino += "void run_" + c.ladder + "(bool setup);\n";
      calls += "  run_" + c.ladder + "(setup);\n";
    }
    ino += "static void run_all(bool setup) {\n" + calls + "}\n";
    // Calling each ladder from setup() and loop() keeps its code referenced, so it takes part in
    // the link as well as the compile.
    ino += "void setup() { run_all(true); }\nvoid loop() { run_all(false); }\n";
    write("codegen.ino", ino);
    bench::BuildRequest request;
    request.sketch_dir = dir;
    // The module configuration goes into the board name too, so the core is built with the same
    // modules the headers were generated for.
    request.fqbn = build_board_fqbn(*board, target.modules ? &*target.modules : nullptr, SerialBufferConfig{});
    auto built = bench::build_sketch(request);
    ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
  }
}

}  // namespace
}  // namespace velkac
