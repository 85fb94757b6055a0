// The user-tab stage: setup()/loop() search, indentation, the calls put in,
// the memory-use and runtime-start tests, literal and comment skipping.
#include <gtest/gtest.h>

#include <velkac/runtime/comm.hpp>
#include <velkac/sketch/tabs.hpp>

#include "fixture.hpp"

namespace velkac::sketch {
namespace {

// The definitions the set-up and loop functions are found by, however C++
// lets them be written, and what looks like one but is none.
TEST(SketchTabs, FindVoidFunctionBraces) {
  struct Case {
    std::string text;
    std::vector<std::size_t> braces;
  };
  const std::vector<Case> cases = {
      // written as a definition
      {"void setup() {}", {13}},
      {"void setup(void) {}", {17}},
      {"void setup( void ) {}", {19}},
      {"void  setup ( ) \n{", {17}},
      {"void\nsetup\n(\nvoid\n)\n{\n}", {20}},
      {"void\r\nsetup(void)\r\n{}", {19}},
      {"void /* c */ setup /* c */ ( /* none */ ) // c\n{}", {47}},
      {"void setup(/* void */ void // none\n) {}", {37}},
      {"void setup()\\\n{}", {14}},
      {"void setup(void)\f{}", {17}},
      {"extern \"C++\" void setup() {}", {26}},
      {"void setup() {}\nvoid setup(void) {}", {13, 33}},
      // the name elsewhere: in a comment, a literal or a directive
      {"void setup() {}\n/* void setup() {} */", {13}},
      {"// void setup() {\\\nvoid setup() {}\nvoid setup(void) {}", {52}},
      {"const char* s = \"void setup() {\";\nvoid setup() {}", {47}},
      {"char q = '\"'; void setup() {}", {27}},
      {"const char* s = R\"x(\")\" void setup() {)x\";\nvoid setup() {}", {56}},
      {"const char* s = u8\"\\\" void setup() {\";\nvoid setup() {}", {52}},
      {"#define BODY void setup() {}\nvoid setup() {}", {42}},
      {"#define BODY \\\n  void setup() {}\nvoid setup() {}", {46}},
      {"#define C /* spans\n void setup() {} */\nvoid setup() {}", {52}},
      {"#error don't\nvoid setup() {}", {26}},
      // declarations, calls and look-alikes
      {"void setup();", {}},
      {"void setup(void);", {}},
      {"void setup(int) {}", {}},
      {"void setup(int pin) {}", {}},
      {"void setup(void void) {}", {}},
      {"int setup() {}", {}},
      {"voidsetup() {}", {}},
      {"void setupx() {}", {}},
      {"xvoid setup() {}", {}},
      {"void setup()", {}},
      {"void setup(", {}},
      {"void Motor::setup() {}", {}},
      {"int main() { setup(); }", {}},
      {"/* void setup() {} */", {}},
      {"\"void setup() {}\"", {}},
      {"", {}},
      // inside braces: a method, a namespace's function, a local prototype
      {"struct Motor { void setup() {} };", {}},
      {"namespace x { void setup() {} }", {}},
      {"void loop() { void setup(); }", {}},
      {"struct M { void setup() {} };\nvoid setup(void) {}", {47}},
      {"const char* s = \"}\"; char b = '{';\nvoid setup() {}", {48}},
      // a tab saved with a byte-order mark
      {"\xEF\xBB\xBFvoid setup(void) {}", {20}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_void_function_braces(c.text, "setup"), c.braces) << c.text;
    for (std::size_t brace : c.braces) EXPECT_EQ(c.text[brace], '{') << c.text;
  }
  EXPECT_EQ(find_void_function_braces("void setup() {}\nvoid loop(void) {}", "loop"),
            std::vector<std::size_t>{32});
}

TEST(SketchTabs, ByteOrderMarkAtTheStartIsReadAsNothing) {
  EXPECT_EQ(without_byte_order_mark("\xEF\xBB\xBFint a;\n"), "int a;\n");
  EXPECT_EQ(without_byte_order_mark("\xEF\xBB\xBF"), "");
  // only at the start, and only the whole mark
  EXPECT_EQ(without_byte_order_mark("int a; \xEF\xBB\xBF"), "int a; \xEF\xBB\xBF");
  EXPECT_EQ(without_byte_order_mark("\xEF\xBBint"), "\xEF\xBBint");
  EXPECT_EQ(without_byte_order_mark(""), "");
}

TEST(SketchTabs, InjectSetupCalls) {
  std::vector<Ladder> ladders = {{"main", {}}, {"aux", test::cells({"A:P0"})}, {"idle", {}}};
  auto out = inject_setup_calls("void setup() {\n  foo();\n}\n", ladders, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "void setup() {\n  mainSetup();\n  auxSetup();\n#line 1\n\n  foo();\n}\n");

  std::vector<Ladder> one = {{"main", test::cells({"A:P0"})}};
  // The rest of the brace's line stands after blanks as wide as the text
  // before it, so its columns stay too.
  const std::string pad(14, ' ');
  EXPECT_EQ(inject_setup_calls("void setup() {}", one, false).value(),
            "void setup() {\n    mainSetup();\n#line 1\n" + pad + "}");
  EXPECT_EQ(inject_setup_calls("void setup() {\tx();\n}", one, false).value(),
            "void setup() {\n\tmainSetup();\n#line 1\n" + pad + "\tx();\n}");
  EXPECT_EQ(inject_setup_calls("\tvoid setup()\t{ int a = nope1;\n}", one, false).value(),
            "\tvoid setup()\t{\n mainSetup();\n#line 1\n\t            \t  int a = nope1;\n}");
  // No ladder but memory in use: the runtime is started by hand.
  EXPECT_EQ(inject_setup_calls("void setup() {\r\n  a();\r\n}", {}, true).value(),
            "void setup() {\n  void velka_runtime_begin(); // 래더가 없어도 M/D/R 을 쓰는 코드가 "
            "있어 런타임을 연다\n  velka_runtime_begin();\n#line 1\n\r\n  a();\r\n}");
  // Nothing to insert: no search at all.
  EXPECT_EQ(inject_setup_calls("int x;", {{"main", {}}}, false).value(), "int x;");

  auto missing = inject_setup_calls("void loop() {}", one, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SetupInjectionError::Kind::NotFound);
  auto twice = inject_setup_calls("void setup() {}\n#if 0\nvoid setup(void) {}\n#endif\n", one, false);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), (SetupInjectionError{SetupInjectionError::Kind::Ambiguous, 2}));
  // C's spelling of an empty parameter list, and a commented-out copy
  // that is no second definition.
  EXPECT_EQ(inject_setup_calls("// void setup() {}\nvoid setup( void )\n{\n  a();\n}\n", one, false).value(),
            "// void setup() {}\nvoid setup( void )\n{\n  mainSetup();\n#line 3\n\n  a();\n}\n");
}

TEST(SketchTabs, SetupLoopHooks) {
  CommConfig comm;
  comm.serial3 = CommChannel{CommProtocol::CnetSlave, 1, 9600};
  comm.serial1 = CommChannel{CommProtocol::ModbusRtuSlave, 1, 19200, 8, 1, Parity::Even};
  comm.serial2 = CommChannel{CommProtocol::Modbus};
  const auto hooks = runtime::emit_comm_channels(comm, {64, 1024, 200, 100, 128, 50}).value();
  EXPECT_EQ(hooks.setup,
            "Serial1.begin(19200UL, SERIAL_8E1);\nSerial1.setTimeout(10);\n"
            "Serial3.begin(9600UL, SERIAL_8N1);\nSerial3.setTimeout(30);\n");
  EXPECT_EQ(hooks.loop, "_mb1_poll();\n_cnet3_poll();\n");
  EXPECT_EQ(hooks.prototypes, "void _mb1_poll(void);\nvoid _cnet3_poll(void);\n");

  auto out = inject_setup_loop_hooks("void setup() {\n  mainSetup();\n}\nvoid loop() {\n\tmain();\n}\n",
                                     hooks.setup, hooks.loop);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "void setup() {\n  Serial1.begin(19200UL, SERIAL_8E1);\n  Serial1.setTimeout(10);\n"
            "  Serial3.begin(9600UL, SERIAL_8N1);\n  Serial3.setTimeout(30);\n#line 1\n\n  mainSetup();\n}\n"
            "void loop() {\n\t_mb1_poll();\n\t_cnet3_poll();\n#line 4\n\n\tmain();\n}\n");
  // Without setup() the set-up lines are dropped; loop() is required.
  EXPECT_EQ(inject_setup_loop_hooks("void loop() {}", "a();\n", "b();\n").value(),
            "void loop() {\n    b();\n#line 1\n             }");
  EXPECT_FALSE(inject_setup_loop_hooks("void setup() {}", "a();\n", "b();\n"));
  EXPECT_FALSE(inject_setup_loop_hooks("void loop() {}\nvoid loop() {}", "", "b();\n"));
  EXPECT_EQ(inject_setup_loop_hooks("x", "", "").value(), "x");
  // C's spelling of the empty parameter list in both.
  EXPECT_EQ(inject_setup_loop_hooks("void setup(void) {}\nvoid loop( void ) {}", "a();\n", "b();\n").value(),
            "void setup(void) {\n    a();\n#line 1\n" + std::string(18, ' ') + "}\nvoid loop( void ) {\n    b();\n#line 2\n" +
                std::string(19, ' ') + "}");
  // A prototype of loop() is no definition of it.
  EXPECT_FALSE(inject_setup_loop_hooks("void loop(void);\nvoid setup() {}", "", "b();\n"));
}

// After each insertion a #line gives the rest of the brace's line the
// brace's number again, so every user line keeps its number (and the rest
// of the brace's line its columns): both bodies in
// either order, CR LF and lone CR ends, a #line of the user's (also one
// spliced over two lines), and a #line inside a comment (also a line
// comment continued by a splice), a literal or a spliced line that the
// compiler does not read as one.
TEST(SketchTabs, InsertedLinesKeepTheUsersLineNumbers) {
  const std::vector<Ladder> one = {{"main", test::cells({"A:P0"})}};
  struct Case {
    std::string text;
    std::string expected;
  };
  // The rest of a brace's line stands after blanks as wide as the text
  // before the brace.
  const std::string p13(13, ' '), p14(14, ' '), p17(17, ' ');
  const std::vector<Case> cases = {
      {"void loop() {\n  a();\n}\nvoid setup() {\n  b();\n}\n",
       "void loop() {\n  p();\n#line 1\n\n  a();\n}\n"
       "void setup() {\n  s();\n#line 4\n\n  mainSetup();\n#line 4\n\n  b();\n}\n"},
      {"void setup() {\r\n  b();\r\n}\r\nvoid loop() {  a();\r\n}\r\n",
       "void setup() {\n  s();\n#line 1\n\n  mainSetup();\n#line 1\n\r\n  b();\r\n}\r\n"
       "void loop() {\n  p();\n#line 4\n" + p13 + "  a();\r\n}\r\n"},
      {"int x;\rvoid setup() {}\rvoid loop() {}",
       "int x;\rvoid setup() {\n    s();\n#line 2\n\n    mainSetup();\n#line 2\n" + p14 + "}\r"
       "void loop() {\n    p();\n#line 3\n" + p13 + "}"},
      {"#line 20\nvoid setup() {}\n /* c */ # line 40\nvoid loop() {}",
       "#line 20\nvoid setup() {\n    s();\n#line 20\n\n    mainSetup();\n#line 20\n" + p14 + "}\n"
       " /* c */ # line 40\nvoid loop() {\n    p();\n#line 40\n" + p13 + "}"},
      {"/*\n#line 50\n*/ void setup() {}\nchar c = '#'; // #line 9\nvoid loop() {}",
       "/*\n#line 50\n*/ void setup() {\n    s();\n#line 3\n\n    mainSetup();\n#line 3\n" + p17 + "}\n"
       "char c = '#'; // #line 9\nvoid loop() {\n    p();\n#line 5\n" + p13 + "}"},
      {"#line 30 \\\n  \nint a = 1; \\\n#line 70\nvoid setup() {}\nvoid loop() {}",
       "#line 30 \\\n  \nint a = 1; \\\n#line 70\nvoid setup() {\n    s();\n#line 32\n\n    mainSetup();\n#line 32\n" + p14 +
           "}\nvoid loop() {\n    p();\n#line 33\n" + p13 + "}"},
      {"// old \\\n#line 70\nvoid setup() {}\nvoid loop() {}",
       "// old \\\n#line 70\nvoid setup() {\n    s();\n#line 3\n\n    mainSetup();\n#line 3\n" + p14 +
           "}\nvoid loop() {\n    p();\n#line 4\n" + p13 + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto calls = inject_setup_calls(c.text, one, false);
    ASSERT_TRUE(calls);
    auto hooked = inject_setup_loop_hooks(*calls, "s();\n", "p();\n");
    ASSERT_TRUE(hooked);
    EXPECT_EQ(*hooked, c.expected);
  }
}

TEST(SketchTabs, PlcMemoryUse) {
  Project project = default_project("plc2560");
  project.ladders.clear();
  project.code = {{"main", CodeLanguage::Ino, "void setup() {}\nvoid loop() {}\n"}};
  EXPECT_FALSE(project_uses_plc_memory(project, 0, {}));
  const std::vector<std::pair<std::string, bool>> tokens = {
      {"D10 = 5;", true},       {"x = M12;", true},         {"R = 1;", true},
      {"\"D10\";", false},      {"// D10\n", false},         {"/* M1 */", false},
      {"1D0;", false},          {"D10x = 1;", false},        {"tank = 1;", true},
      {"P0 = 1; C1; T2;", false}, {"'D';", false},
      // A member named like a cell is no use of the memory; the cell
      // after a leading or the memory's own scope is.
      {"conf.pid[i].D8 = 2;", false},     {"p->M1 = true;", false},
      {"Menu::D8 x;", false},             {"std::vector<int>::D3;", false},
      {"conf . /* c */ D8 = 2;", false},  {"conf.\\\nD8 = 2;", false},
      {"p-> tank = 1;", false},           {"::D8 = 1;", true},
      {"velka_memory::D8 = 1;", true},    {"conf.D8 = D9;", true},
      {"x = .5 + D1;", true},             {"\".\" D1;", true},
      // The members a class body declares; an initialiser there, a
      // member function's body and an unscoped enumeration are read.
      {"struct Pid { int16_t D8; bool M1 : 1; };", false},
      {"class Menu : public Base<int> { public: float R2, R3; };", false},
      {"union U { int16_t D1; float R1; } u;", false},
      {"enum class Item { M101, M102 };", false},
      {"struct Pid { int16_t D8 = D9; };", true},
      {"struct Pid { Pid() : D8(D9) {} int16_t D8; };", true},
      {"struct Pid { void f() { D9 = 1; } };", true},
      {"enum Item { M101, M102 };", true},
      {"struct Pid p = {D1};", true},
      {"void f(struct Pid p) { D1 = 1; }", true},
      // Inside a member function's body (and a brace initialiser) a name
      // the class, or a class around it, declares is the member; a leading
      // or the memory's own scope names the cell, so does any other name.
      {"struct Pid { int16_t D8; void reset() { D8 = 0; } };", false},
      {"struct Pid { void reset() { if (on) { D8 = 0; } } int16_t D8; bool on; };", false},
      {"struct Pid { int16_t D8; void reset() { /* D8 */ D8 \\\n= 0; } };", false},
      {"struct Pid { int16_t D8; void reset() { ::D8 = 0; } };", true},
      {"struct Pid { int16_t D8; void reset() { velka_memory::D8 = 0; } };", true},
      {"struct Pid { int16_t D8; void reset() { D9 = 0; } };", true},
      {"struct Pid { int16_t D8; }; void reset() { D8 = 0; }", true},
      {"struct Out { int16_t D8; struct In { void f() { D8 = 1; } }; };", false},
      {"struct Out { struct In { int16_t D8; }; void f() { D8 = 1; } };", true},
      {"struct Pid { int16_t D8; int16_t a[1]{D8}; };", false},
      {"struct Pid { int16_t a[D8]; int16_t D8; };", true},
      {"struct Pid { friend void D8(Pid&); void f() { D8(*this); } };", true},
      // A parameter or local variable named like a cell is that variable
      // in its block; the cell is used outside it, and by a name that
      // only looks like a declaration (a product, a dereference).
      {"void f(int16_t D8) { D8 = 1; }", false},
      {"void f(float R) { R = 1; }", false},
      {"void f() { float R = 2; R += 1; }", false},
      {"float f(float M, int D) { return M + D; }", false},
      {"void f() { float R; } void g() { R = 1; }", true},
      {"void f() { { float R; } R = 1; }", true},
      {"void f() { for (int D = 0; D < 3; D++) { x += D; } }", false},
      {"void f() { for (int D = 0; D < 3; D++) x += D; D = 1; }", true},
      {"void f(Seg *R) { R->a = 1; }", false},
      {"void f() { Seg *R = 0; const Seg &D = s; }", false},
      {"void f() { float k = 2; float v = k * R[2]; }", true},
      {"void f() { x = *R; }", true},
      {"int f() { return R; }", true},
      {"auto g = [](float D) { return D; };", false},
      {"void f(float R);\nvoid g() { R[0] = 1; }", true},
      {"struct S { S(float R) : r(R) {} float r; };", false},
      {"void f() { std::array<float, 2> R = {}; R[0] = 1; }", false},
      {"void f() { if (a > R) {} }", true},
      {"float R = 1.0;", true},
      // A member function defined outside its class, at namespace scope.
      {"struct Pid { int16_t D8; void reset(); };\nvoid Pid::reset() { D8 = 0; }", false},
      {"struct Pid { int16_t D8; void set(int16_t v); };\nvoid Pid::set(int16_t v = D8) { D8 = v; }", false},
      {"struct Pid { int16_t D8; void reset(); };\nvoid Pid::\\\nreset() const { D8 = 0; }", false},
      {"struct Pid { Pid(); int16_t D8; };\nPid::Pid() : D8(0) { D8 = 1; }", false},
      {"struct Pid { Pid(); int16_t D8, x; };\nPid::Pid() : x{1} { D8 = 1; }", false},
      {"namespace rig { struct Pid { int16_t D8; void reset(); }; }\nvoid rig::Pid::reset() { D8 = 0; }", false},
      {"struct Pid { int16_t D8; void reset(); };\nvoid Pid::reset() { D9 = 0; }", true},
      {"struct Pid { int16_t D8; void reset(); };\nvoid Pid::reset() {}\nvoid g() { D8 = 0; }", true},
      {"struct Pid { int16_t D8; static int f(); };\nint x = Pid::f() + D8;", true},
      {"namespace util { void reset(); }\nvoid util::reset() { D8 = 0; }", true},
      {"struct Pid { int16_t D8; };\nvoid f() { if (Pid::ok()) { D8 = 0; } }", true},
      {"namespace a { struct Pid { int16_t D8; void f(); }; }\nnamespace b { struct Pid { void f(); }; }\n"
       "void b::Pid::f() { D8 = 0; }", true},
  };
  for (const auto& [code, uses] : tokens) {
    Project p = project;
    p.code.push_back({"util", CodeLanguage::Cpp, code});
    EXPECT_EQ(project_uses_plc_memory(p, 0, {"tank"}), uses) << code;
    EXPECT_FALSE(project_uses_plc_memory(p, 1, {"tank"})) << code;
  }
  // A class of a header tab and its member functions defined in another tab.
  Project split = project;
  split.code.push_back({"Pid", CodeLanguage::H, "struct Pid { int16_t D8; void reset(); };\n"});
  split.code.push_back({"Pid", CodeLanguage::Cpp, "#include \"Pid.h\"\nvoid Pid::reset() { D8 = 0; }\n"});
  EXPECT_FALSE(project_uses_plc_memory(split, 0, {}));
  split.code.back().content += "void clear() { D8 = 0; }\n";
  EXPECT_TRUE(project_uses_plc_memory(split, 0, {}));
  Project slaves = project;
  slaves.comm.serial2 = CommChannel{CommProtocol::CnetSlave};
  EXPECT_TRUE(project_uses_plc_memory(slaves, 2, {}));
  Project monitored = project;
  monitored.monitoring.enabled = true;
  EXPECT_FALSE(project_uses_plc_memory(monitored, 0, {}));  // no ladder
  monitored.ladders.push_back({"main", {}});
  EXPECT_TRUE(project_uses_plc_memory(monitored, 1, {}));
}

TEST(SketchTabs, RuntimeStartAndNames) {
  Project project = default_project("plc2560");
  project.ladders.clear();
  project.code = {{"a", CodeLanguage::H, "// velka_runtime_begin();"},
                  {"b", CodeLanguage::Cpp, "void f() { mainSetup(); }"}};
  EXPECT_FALSE(user_code_starts_runtime(project));
  project.ladders.push_back({"main", {}});
  EXPECT_TRUE(user_code_starts_runtime(project));
  project.ladders.front().name = "other";
  EXPECT_FALSE(user_code_starts_runtime(project));

  EXPECT_EQ(display_mcu_name("atmega2560"), "ATmega2560");
  EXPECT_EQ(display_mcu_name("atmega2560s"), "ATmega2560s");
  EXPECT_EQ(display_mcu_name("atmega128"), "ATmega128");
  EXPECT_EQ(display_mcu_name("atmeg"), "atmeg");
  EXPECT_EQ(display_mcu_name("avr"), "avr");
  EXPECT_EQ(display_mcu_name(""), "");

  EXPECT_EQ(skip_c_literal_or_comment("\"a\\\"b\" x", 0), 6u);
  EXPECT_EQ(skip_c_literal_or_comment("'a", 0), 2u);
  EXPECT_EQ(skip_c_literal_or_comment("/**/x", 0), 4u);
  EXPECT_EQ(skip_c_literal_or_comment("/*/", 0), 3u);
  EXPECT_EQ(skip_c_literal_or_comment("// c\nx", 0), 4u);
  EXPECT_EQ(skip_c_literal_or_comment("x", 0), std::nullopt);
  EXPECT_EQ(skip_c_literal_or_comment("", 5), std::nullopt);
  EXPECT_TRUE(contains_identifier("a + foo_1;", "foo_1"));
  EXPECT_FALSE(contains_identifier("a + foo_12; 3foo_1", "foo_1"));
}

}  // namespace
}  // namespace velkac::sketch
