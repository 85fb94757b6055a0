// Fallback sketch, symbol-alias header and the cross-tab declarations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include <velkac/sketch/files.hpp>
#include <velkac/sketch/tabs.hpp>

#include "fixture.hpp"

namespace velkac::sketch {
namespace {

TEST(SketchFiles, FallbackSketch) {
  Board board = test::shipped_board("dolmir2560s");
  const std::string head =
      "// VELKA Studio 2 \xE2\x80\x94 generated sketch (fallback)\n// Project: Line 1\n"
      "// Board:   dolmir2560s (ATmega2560s)\n//\n";
  const std::string text = emit_fallback_sketch("Line 1", board, {{"main", {}}, {"aux", {}}});
  EXPECT_TRUE(text.starts_with(head)) << text;
  EXPECT_TRUE(text.ends_with(
      "\n\n#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n"
      "#include \"ino_shared.h\"\n#include \"symbols_generated.h\"\n\n"
      "void setup() {\n    mainSetup();\n}\n\nvoid loop() {\n    main();\n    aux();\n}\n"))
      << text;
  EXPECT_TRUE(emit_fallback_sketch("", board, {}).ends_with(
      "void setup() {\n}\n\nvoid loop() {\n}\n"));
  // The serial channels are started and polled as in a main tab.
  EXPECT_TRUE(emit_fallback_sketch("", board, {{"main", {}}}, "Serial1.begin(9600UL, SERIAL_8N1);\r\nx();\n",
                                   "_mb1_poll();\n")
                  .ends_with("void setup() {\n    Serial1.begin(9600UL, SERIAL_8N1);\n    x();\n    mainSetup();\n}\n\n"
                             "void loop() {\n    _mb1_poll();\n    main();\n}\n"));
}

TEST(SketchFiles, SymbolsHeader) {
  EXPECT_EQ(emit_symbols_header({}, {}),
            "#ifndef VELKA_SYMBOLS_GENERATED_H\n#define VELKA_SYMBOLS_GENERATED_H\n"
            "// Auto-generated symbol aliases. Do not edit.\n#endif\n");
  EXPECT_EQ(emit_symbols_header({{"speed", "D[5]"}}, {{"온도", "why"}}),
            "#ifndef VELKA_SYMBOLS_GENERATED_H\n#define VELKA_SYMBOLS_GENERATED_H\n"
            "// Auto-generated symbol aliases. Do not edit.\n#define speed D[5]\n"
            "// (제외) 온도: why\n#endif\n");
}

TEST(SketchFiles, InoSharedPlaceholder) {
  EXPECT_EQ(kInoSharedPlaceholder.size(), 180u);
  EXPECT_EQ(kInoSharedPlaceholder.find('\n'), 179u);
}

TEST(SketchFiles, FunctionDeclarations) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"static inline int bar(int a, int b = 3) {}", {"static inline int bar(int a, int b);"}},
      {"const char *name() { return \"}\"; }", {"const char* name();"}},
      {"void  foo ( void ) {}", {"void foo(void);"}},
      {"template <class T> T id(T x) { return x; }", {}},
      {"void Klass::m() {}\nbool operator==(A a, A b) {}\n", {}},
      {"int\nsplit(int a) {}", {}},
      {"ISR(TIMER1_COMPA_vect) {}", {}},
      {"void f();\nvoid g() const {}", {}},
      {"void h() /* c */ {}\nvoid i()\n// ***\n{}", {"void h();", "void i();"}},
      {"namespace n { void in() {} }\nvoid out() {}", {"void out();"}},
      {"extern \"C\" { int c_side(void) { return 0; } }", {}},
      {"void setup() { int x = f(1); }\nvoid loop() {}\nvoid after(char c = '(') {}",
       {"void after(char c);"}},
      {"unsigned long baz(std::map<int, int> m, int a[2] = {1, 2}) {}",
       {"unsigned long baz(std::map<int, int> m, int a[2]);"}},
      {"int util(int x) { return x; }\nint util(int x) { return x; }",
       {"int util(int x);", "int util(int x);"}},
      {"void *p() {}\nint& r() {}", {"void* p();", "int& r();"}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_function_declarations(c.text), c.expected) << c.text;
}

TEST(SketchFiles, DefineBlocks) {
  const std::string text =
      "#define A 1\n  #  define B(x) \\\n   (x + 1)\nvoid f() {\n#define INNER 2\n}\n"
      "/* c */ #define AFTER 3\n#ifdef A\n#define IN_IF 4\n#endif\n#define LAST";
  const std::vector<std::string> expected = {"#define A 1", "  #  define B(x) \\\n   (x + 1)",
                                             "/* c */ #define AFTER 3", "#define IN_IF 4", "#define LAST"};
  EXPECT_EQ(collect_define_blocks(text), expected);
}

}  // namespace
}  // namespace velkac::sketch

namespace velkac::sketch {
namespace {

// An include as ino_shared.h copies it: under a test that its header exists.
std::vector<std::string> guarded(const std::string& header, const std::string& block) {
  return {"#if __has_include(" + header + ")", block, "#endif"};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The file of the tab at `place` in the build's order, read by the tabs after it.
std::string before(int place, const std::string& file) {
  return "#if defined(VELKA_INO_PLACE) && VELKA_INO_PLACE > " + std::to_string(place) + "\n#include \"" + file +
         "\"\n#endif\n";
}

// A tab's directives (at `place` in the build's order), for the tabs after it.
std::string carried(int place, const std::string& lines) {
  return "#if !defined(VELKA_INO_PLACE) || VELKA_INO_PLACE > " + std::to_string(place) + "\n" + lines + "#endif\n";
}

TEST(SketchFiles, InoSharedFullVariant) {
  const std::string frame =
      "#ifndef VELKA_INO_SHARED_H\n#define VELKA_INO_SHARED_H\n#include <Arduino.h>\n"
      "#include \"ladder_generated.h\"\n"
      "// Auto-generated cross-.ino declarations (LSP visibility only).\n";
  EXPECT_EQ(generate_ino_shared({{"util", CodeLanguage::Cpp, "int f() {}"}}), frame + "#endif\n");
  // The build's order: the first ino tab, then the others by file name
  // (a-b.ino before a.ino), equal names in project order; every define once.
  const std::vector<Code> tabs = {
      {"b", CodeLanguage::Ino, "#define B 2\nint b_count = 0;\nvoid fb() {}\n"},
      {"a", CodeLanguage::Ino, "#define A1 1\nchar buf[32];\nvoid fa1(int x = 2) {}\n"},
      {"h", CodeLanguage::H, "#define H 1\nint h;\n"},
      {"a", CodeLanguage::Ino, "#define A2 1\nvoid setup() {}\nvoid loop() {}\nlong fa2() {}\n"},
      {"a-b", CodeLanguage::Ino, "#define AB 1\n"},
  };
  // The main tab holds the first definition: the tabs after it read the
  // prototypes between its two parts; the main tab gets them inside its
  // own text (from the language server), a file of no ino tab at the end.
  const std::string prototypes = "void fb();\nvoid fa1(int x);\nlong fa2();\n";
  EXPECT_EQ(generate_ino_shared(tabs),
            frame + carried(0, "#define B 2\n") + carried(1, "#define AB 1\n") + carried(2, "#define A1 1\n") +
                carried(3, "#define A2 1\n") +
                "#if defined(VELKA_INO_PLACE) && VELKA_INO_PLACE > 0\n#include \".ino_first_definition_head.inc\"\n" +
                prototypes + "#include \".ino_first_definition_rest.inc\"\n#endif\n" + before(1, "a-b.ino") +
                before(2, "a.ino") + "#if !defined(VELKA_INO_PLACE)\n" + prototypes +
                "#endif\n#endif\n");
  EXPECT_EQ(ino_part_files(tabs),
            (std::vector<std::pair<std::string, std::string>>{
                {".ino_first_definition_head.inc", "#define B 2\nint b_count = 0;\n"},
                {".ino_first_definition_rest.inc", "#line 3 \"b.ino\"\nvoid fb() {}\n"}}));
  EXPECT_EQ(ino_build_order(tabs), (std::vector<const Code*>{&tabs[0], &tabs[4], &tabs[1], &tabs[3]}));
  // A name that no include line can carry is read by no later tab.
  for (const char* name : {"q\"x", "q\\x", "q\nx", "", "q/x", "..q"}) {
    EXPECT_EQ(ino_file_name({name, CodeLanguage::Ino, ""}), std::nullopt) << name;
  }
  EXPECT_EQ(ino_file_name({"탱크 1", CodeLanguage::Ino, ""}), "탱크 1.ino");
}

// The prototypes go where the build puts them: before the joined unit's
// first top-level function definition (setup and loop count), or before
// the outermost conditional around it; a declaration, a comment, a string,
// a struct, a lambda or a namespace is no definition. The tab's text is
// cut there into two parts, the rest naming its line and file.
TEST(SketchFiles, PrototypesGoBeforeTheFirstFunctionDefinition) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> inos;  // name, text (the first is the main tab)
    std::optional<PrototypePlace> at;
    std::string rest_line;  // the rest part's #line
  };
  const std::string main_tab =
      "#include \"velka_runtime.h\"\n#include \"ino_shared.h\"\n\nint speed = 0;\n\n"
      "void setup() {}\n\nvoid loop() {\n  report();\n}\n";
  const std::string no_definitions =
      "/* void a() {} */ // void b() {}\nconst char* s = \"void c() {\";\nvoid d();\nstruct S { void m() {} };\n"
      "auto f = []() { return 1; };\nnamespace n { void g() {} }\nextern \"C\" { void h() {} }\n"
      "int t[] = {1, 2};\n";
  const std::string report_tab = "#include \"ino_shared.h\"\nvoid report() { Serial.println(speed); }\n";
  const std::vector<Case> cases = {
      // main's loop() calls report() of a later tab: the later tab's
      // document reads main cut before setup(), the prototypes between
      {{{"main", main_tab}, {"report", report_tab}}, PrototypePlace{0, main_tab.find("void setup")}, "#line 6 \"main.ino\""},
      // the main tab defines none: the first later tab in file order that does
      {{{"main", "int a;\n"}, {"z", "void z() {}\n"}, {"b", "int b;\n"}, {"c", "// c\nvoid c() {}\n"}},
       PrototypePlace{2, 5},
       "#line 2 \"c.ino\""},
      // none of these is a definition
      {{{"main", no_definitions + "static int e(int x) { return x; }\n"}},
       PrototypePlace{0, no_definitions.size()},
       "#line 9 \"main.ino\""},
      // under a conditional: before its outermost #if
      {{{"main", "int a;\n#ifdef X\n#if 1\nvoid f() {}\n#endif\n#endif\n"}}, PrototypePlace{0, 7}, "#line 2 \"main.ino\""},
      // a template head on the line before; CR LF and a byte order mark
      {{{"main", "\xEF\xBB\xBFint a;\r\ntemplate <class T>\r\nT twice(T x) { return x + x; }\r\n"}},
       PrototypePlace{0, 8},
       "#line 2 \"main.ino\""},
      // a comment or a line splice between the parameters and the body
      {{{"main", "int a;\nvoid f() // c\n{}\n"}}, PrototypePlace{0, 7}, "#line 2 \"main.ino\""},
      {{{"main", "int a;\nvoid f() \\\n{}\n"}}, PrototypePlace{0, 7}, "#line 2 \"main.ino\""},
      // no definition, or unbalanced braces: nowhere (after everything)
      {{{"main", "int a;\nvoid f();\n"}, {"b", "struct B {\n"}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::vector<Code> tabs;
    for (const auto& [name, text] : c.inos) tabs.push_back({name, CodeLanguage::Ino, text});
    tabs.push_back({"h", CodeLanguage::H, "void in_a_header() {}\n"});
    const std::string label = c.inos.front().second;
    EXPECT_EQ(ino_prototype_place(tabs), c.at) << label;
    const auto parts = ino_part_files(tabs);
    if (!c.at) {
      EXPECT_TRUE(parts.empty()) << label;
      continue;
    }
    ASSERT_EQ(parts.size(), 2u) << label;
    // The two parts hold the tab's text whole, its bytes unchanged.
    const std::string text(without_byte_order_mark(ino_build_order(tabs)[c.at->place]->content));
    EXPECT_EQ(parts[0].second, text.substr(0, c.at->offset)) << label;
    EXPECT_EQ(parts[1].second, c.rest_line + "\n" + text.substr(c.at->offset)) << label;
  }
}

// The directives the ino tabs hold at the top level are copied where they
// are live code, in their order and under their conditions, each once, an
// #undef too; an include in a comment, inside braces or after a spliced
// line comment is not.
TEST(SketchFiles, InoSharedCopiesTheLiveDirectivesOnceEach) {
  struct Case {
    std::string text;
    std::vector<std::string> setup;
  };
  const std::vector<Case> cases = {
      // a library and a project header, the generated ones left out
      {"#include \"velka_runtime.h\"\n#include \"ino_shared.h\"\n#include <ModbusMaster.h>\n#include \"cfg.h\"\n",
       joined({guarded("<ModbusMaster.h>", "#include <ModbusMaster.h>"), guarded("\"cfg.h\"", "#include \"cfg.h\"")})},
      // the define that configures it comes first, a later one after it
      {"#define MSGPACK_OPTION 1\n#include <MsgPack.h>\n#define AFTER 2\nint x;\n",
       joined({{"#define MSGPACK_OPTION 1"}, guarded("<MsgPack.h>", "#include <MsgPack.h>"), {"#define AFTER 2"}})},
      // an #undef is kept where it stands
      {"#define LED 13\n#include <Led.h>\n#undef LED\n#define LED 12\n",
       joined({{"#define LED 13"}, guarded("<Led.h>", "#include <Led.h>"), {"#undef LED", "#define LED 12"}})},
      // a comment that the include line opens is closed on the next line
      {"#include <Wire.h>  /* I2C bus: SDA 20,\n   SCL 21 */\nvoid setup() {}\n",
       guarded("<Wire.h>", "#include <Wire.h>  /* I2C bus: SDA 20,\n   SCL 21 */")},
      // in a block comment, or after a line comment continued by a splice
      {"/* #include <NotInstalled.h>\n#include <Gone.h> */\n// old \\\n#include <Spliced.h>\nint y;\n", {}},
      // a comment before the # is a blank, also one begun on the line before
      {"/* the bus */ #include <Wire.h>\n/* a\n   b */ #define B 1\n#include <B.h>\n",
       joined({guarded("<Wire.h>", "/* the bus */ #include <Wire.h>"), {"/* a\n   b */ #define B 1"},
               guarded("<B.h>", "#include <B.h>")})},
      // a directive continued on the next line is one line
      {"#define A \\\n  1\n#include <Lib.h>\r\n", joined({{"#define A \\\n  1"}, guarded("<Lib.h>", "#include <Lib.h>")})},
      // under its condition; an unclosed one is closed, a stray #endif dropped
      {"#endif\n#ifdef USE_LCD\n#include <LCD.h>\n#else\n#include <Serial7.h>\n#endif\n#if 1\n#include <X.h>\n",
       joined({{"#ifdef USE_LCD"}, guarded("<LCD.h>", "#include <LCD.h>"), {"#else"},
               guarded("<Serial7.h>", "#include <Serial7.h>"), {"#endif", "#if 1"}, guarded("<X.h>", "#include <X.h>"),
               {"#endif"}})},
      // inside braces or in a string: only the define at the top level
      {"void f() {\n#include <Inside.h>\n#define IN 1\n}\nconst char* s = \"\\n#include <Str.h>\";\n#define ONLY 1\n",
       {"#define ONLY 1"}},
      // conditionals alone are nothing to copy
      {"#if 1\n#endif\nint z;\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_shared_directives(c.text), c.setup) << c.text;

  const std::vector<Code> tabs = {
      {"main", CodeLanguage::Ino, "\xEF\xBB\xBF#include \"ino_shared.h\"\n#include \"lib/Drive.h\"\nDrive drive;\n"},
      {"aux", CodeLanguage::Ino, "#define NO_BUS\n#include <Wire.h>\n#undef NO_BUS\n"},
      {"h", CodeLanguage::H, "#include <NotAnIno.h>\n"},
  };
  EXPECT_EQ(generate_ino_shared(tabs),
            "#ifndef VELKA_INO_SHARED_H\n#define VELKA_INO_SHARED_H\n#include <Arduino.h>\n"
            "#include \"ladder_generated.h\"\n"
            "// Auto-generated cross-.ino declarations (LSP visibility only).\n"
            "#if !defined(VELKA_INO_PLACE) || VELKA_INO_PLACE > 0\n"
            "#if __has_include(\"lib/Drive.h\")\n#include \"lib/Drive.h\"\n#endif\n#endif\n"
            "#if !defined(VELKA_INO_PLACE) || VELKA_INO_PLACE > 1\n"
            "#define NO_BUS\n#if __has_include(<Wire.h>)\n#include <Wire.h>\n#endif\n#undef NO_BUS\n#endif\n" +
                before(0, "main.ino") + before(1, "aux.ino") + "#endif\n");
}

// The memory-shaped names a library header takes for itself where the
// including tab sees them; what stays in its own scope is not taken.
TEST(SketchFiles, LibraryHeaderMemoryNames) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      // macros, globals, functions, unscoped enumerators, extern "C"
      {"#define P0 0\n#  define P7 7\n#define PX 9\nint D0;\nvoid M3();\nenum Pins : unsigned char { C1, T2 = 4, R5 };\n"
       "extern \"C\" {\nint D4;\n}\nstruct M9 { int x; };\n",
       {"P0", "P7", "D0", "M3", "C1", "T2", "R5", "D4", "M9"}},
      // template parameters, parameters, members, scoped enumerators,
      // namespaces, initialisers and bodies keep theirs
      {"template <typename T1, int P2> struct Pair { T1 D1; };\ntemplate <class T3> T3 pick(T3 v);\n"
       "inline int sum(int M0, int R1) { int C9 = M0; return C9 + R1; }\nenum class Mode { D5, D6 };\n"
       "namespace lib { int D7; }\nint value = C4 + T4;\nint table[R8];\nstruct S { enum { M5 }; int P3; };\n",
       {}},
      // comments, strings, spliced lines and shapes that are not cells
      {"// #define P1 1\n/* int D2; */\nconst char* s = \"D3\";\n#define LONG \\\n  D8\nint D01; int Dx; int d0;\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_header_memory_names(c.text), c.names) << c.text;
  EXPECT_TRUE(is_memory_name("R49"));
  EXPECT_FALSE(is_memory_name("R"));
  EXPECT_FALSE(is_memory_name("X1"));
  EXPECT_EQ(collect_included_headers("#include <Wire.h>\n// #include <No.h>\n# include \"cfg.h\"\nvoid f() {\n#include <In.h>\n}\n"
                                     "/* #include <No.h> */ #include /* c */ <After.h>\n// x\r#include <Cr.h>\n"),
            (std::vector<std::string>{"<Wire.h>", "\"cfg.h\"", "<After.h>", "<Cr.h>"}));
}

// Texts cut anywhere and made of the lexer's hard pieces (splices,
// unterminated comments and literals, directives at the end, unbalanced
// braces) end every scan with a result, and a scan never reports a name
// that the text does not hold.
TEST(SketchFiles, ScansOfHostileTextsEnd) {
  const std::vector<std::string> pieces = {"#", "#define ", "#include ", "#if 0\n", "#endif\n", "\\", "\\\n", "\r", "\n",
                                           "/*", "*/", "//", "\"", "'", "{", "}", "(", ")", "<", ">", "=", ",", ";",
                                           "enum ", "extern \"C\" ", "template ", "D0", "P7 ", "<Lib.h>", "\"cfg.h\"",
                                           "class ", " ", "\t", "\xEF\xBB\xBF", "\0"};
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(next() % 40);
    for (int k = 0; k < count; ++k) text += pieces[next() % pieces.size()];
    for (const std::string& name : scan_header_memory_names(text)) {
      EXPECT_NE(text.find(name), std::string::npos) << text;
    }
    for (const std::string& line : collect_shared_directives(text)) EXPECT_FALSE(line.empty()) << text;
    (void)collect_included_headers(text);
    (void)collect_define_blocks(text);
  }
}

// The names a library takes for itself, from the headers the tabs include
// as the Arduino build finds them, and from the headers those include.
TEST(SketchFiles, LibraryMemoryNamesFromTheHeadersTheTabsInclude) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("library-names-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto put = [&](const fs::path& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file, std::ios::binary) << text;
  };
  put("user/Expander/src/Expander.h", "#define P7 7\nclass Expander { int P0; };\n#include \"pins/Pins.h\"\n");
  put("user/Expander/src/pins/Pins.h", "#include \"../Expander.h\"\n#include <Bus.h>\nenum { D8 };\n");  // a cycle
  put("user/Expander/src/Outside.h", "int C1;\n");
  put("user/Flat/Flat.h", "int D0;\n#include \"../../x.h\"\n#include </etc/hostname>\n");
  put("user/Flat/cfg.h", "int D1;\n");        // the project's own cfg.h tab is meant
  put("user/Unused/Unused.h", "int D3;\n");
  put("board/Bus/src/Bus.h", "#define M4 4\n");  // a library of another folder
  put("board/Flat/Flat.h", "int D2;\n");      // the first folder's library serves
  put("core/Core.h", "int T5;\n#include \"Variant.h\"\n");
  put("variant/Variant.h", "int T6;\n");
  put("x.h", "int D4;\n");
  const std::vector<Code> tabs = {
      {"main", CodeLanguage::Ino,
       "\xEF\xBB\xBF#include <Expander.h>\n#include \"Flat.h\"\n#include \"cfg.h\"\n// #include <Unused.h>\n"
       "#include <../x.h>\n#include </etc/x.h>\n#include <Missing.h>\n"},
      {"cfg", CodeLanguage::H, "#include <Expander.h>\n\n/* a */ #include <Core.h>\n"},
  };
  const LibrarySearch search{{root / "core", root / "variant"}, {root / "user" / "Expander" / "..", root / "board"}};
  EXPECT_EQ(library_memory_names(tabs, search),
            (std::vector<LibraryMemoryName>{{"Expander.h", "P7", 0, 1},
                                            {"pins/Pins.h", "D8", 0, 1},
                                            {"Bus.h", "M4", 0, 1},
                                            {"Flat.h", "D0", 0, 2},
                                            {"Core.h", "T5", 1, 3},
                                            {"Variant.h", "T6", 1, 3}}));
  EXPECT_EQ(library_name_pairs(library_memory_names(tabs, {{}, {root / "board"}})),
            (std::vector<std::pair<std::string, std::string>>{{"Flat.h", "D2"}}));
  EXPECT_TRUE(library_memory_names(tabs, {}).empty());
  EXPECT_TRUE(library_memory_names(tabs, {{}, {root / "none"}}).empty());
  fs::remove_all(root);
}

// Includes that go deeper than the cap end the walk there.
TEST(SketchFiles, LibraryMemoryNamesStopSixteenIncludesDeep) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("library-depth-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "Deep");
  for (int k = 0; k < 20; ++k) {
    std::ofstream(root / "Deep" / ("h" + std::to_string(k) + ".h"))
        << "int D" << k << ";\n#include \"h" << (k + 1) << ".h\"\n";
  }
  const auto found = library_memory_names({{"main", CodeLanguage::Ino, "#include <h0.h>\n"}}, {{}, {root}});
  ASSERT_EQ(found.size(), 17u);
  EXPECT_EQ(found.back().name, "D16");
  fs::remove_all(root);
}

}  // namespace
}  // namespace velkac::sketch
