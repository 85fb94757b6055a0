/*
 * Runs small source texts through the scan of Arduino globals and through the helpers for
 * comments, statements, declarations and function headers, and compares the results with exact
 * expectations. Most scan cases go through one helper that wraps the text in a single Ino tab, and
 * the declaration table flattens its report into strings so that a row fits on one line. The tests
 * share no state and can run in any order. Later tests check the lower-level helpers directly, so
 * a failure there helps to locate a failing table row.
 */
#include <velkac/names/globals_scan.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkac {
namespace {

// Wraps one text in a single Ino tab. Both strings are taken by value and moved, which lets the
// large generated sources pass through with one copy fewer.
ArduinoGlobalsReport scan(std::string content, std::string tab = "main") {
  const std::vector<Code> tabs = {Code{std::move(tab), CodeLanguage::Ino, std::move(content)}};
  return scan_arduino_globals(tabs);
}

// What one source gives, written compactly: variables as "name:ctype:class",
// skips as "name:reason" ("-" for no name).
struct Found {
  // Both lists keep the order of the report, so comparing them checks the order of the entries as
  // well as their content.
  std::vector<std::string> vars;
  std::vector<std::string> skipped;
};
// Joins the fields with colons. The type text is included as the scan normalised it, so char *msg
// is expected as msg:char*:unsupported.
Found found(const ArduinoGlobalsReport& r) {
  Found f;
  for (const auto& v : r.vars)
    f.vars.push_back(v.name + ":" + v.ctype + ":" + std::string(global_class_text(v.cls)));
  for (const auto& s : r.skipped)
    f.skipped.push_back(s.name.value_or("-") + ":" + std::string(skip_reason_text(s.reason)));
  return f;
}

TEST(GlobalsScan, DeclarationTable) {
  // Two empty lists mean that the scan must pass over the source silently, as for extern int e.
  // That is a different outcome from a skip, which leaves an entry with its reason.
  struct Case {
    std::string source;
    std::vector<std::string> vars;
    std::vector<std::string> skipped;
  };
  // Some rows fix which reason wins when several apply: static int a, b gives static for both
  // names, while int a, b = 2, c[3] gives multiDeclarator even for the array. A declaration inside
  // a preprocessor conditional is unparsed even under #if 1, since conditions are not evaluated.
  const std::vector<Case> cases = {
      {"int counter = 0;", {"counter:int:word"}, {}},
      {"volatile unsigned long t_start;", {"t_start:volatile unsigned long:dword"}, {}},
      {"volatile unsigned long t0;", {}, {"t0:addressShaped"}},  // t0 reads as T0 in a cell
      {"const byte LED = 13;", {"LED:const byte:byte"}, {}},
      {"char *msg;", {"msg:char*:unsupported"}, {}},
      {"char* msg;", {"msg:char*:unsupported"}, {}},
      {"char * const p = 0;", {"p:char* const:unsupported"}, {}},
      {"Servo s;", {"s:Servo:unsupported"}, {}},
      {"long long x;", {"x:long long:unsupported"}, {}},
      {"double d;", {"d:double:float"}, {}},
      {"boolean b;", {"b:boolean:bit"}, {}},
      {"bool f = true;", {"f:bool:bit"}, {}},
      {"unsigned char u;", {"u:unsigned char:byte"}, {}},
      {"signed short int s1;", {"s1:signed short int:word"}, {}},
      {"long unsigned int l;", {"l:long unsigned int:dword"}, {}},
      {"uint32_t z;", {"z:uint32_t:dword"}, {}},
      {"int16_t w = -1;", {"w:int16_t:word"}, {}},
      {"size_t n;", {"n:size_t:unsupported"}, {}},
      {"int x = (1, 2);", {"x:int:word"}, {}},
      {"int a, b = 2, c[3];", {}, {"a:multiDeclarator", "b:multiDeclarator", "c:multiDeclarator"}},
      {"int a = 1, b;", {}, {"a:multiDeclarator", "b:multiDeclarator"}},
      {"static int a, b;", {}, {"a:static", "b:static"}},
      {"static int x;", {}, {"x:static"}},
      {"int table[4];", {}, {"table:array"}},
      {"int table[] = {1, 2};", {}, {"table:array"}},
      {"Point p = {1, 2};", {}, {"p:aggregate"}},
      {"Point p{1, 2};", {}, {"p:aggregate"}},
      {"int v = f() {", {}, {"v:unparsed"}},
      {"int a, b[2] = {1, 2};", {}, {"a:multiDeclarator", "b:multiDeclarator"}},
      {"int M10;", {}, {"M10:addressShaped"}},
      {"int D;", {}, {"D:addressShaped"}},
      {"int TON;", {}, {"TON:reservedName"}},
      {"int velka_x;", {}, {"velka_x:reservedName"}},
      {"const char text[] PROGMEM = \"abc\";", {}, {"text:array"}},
      {"const int PROGMEM limit = 5;", {}, {"limit:unparsed"}},
      {"const int limit PROGMEM = 5;", {}, {"limit:unparsed"}},
      {"unsigned long;", {}, {}},
      {"std::string s;", {}, {"s:unparsed"}},
      {"constexpr int k = 3;", {}, {"k:unparsed"}},
      {"register int r;", {}, {"r:unparsed"}},
      {"MyType unsigned q;", {}, {"-:unparsed"}},
      {"const x;", {}, {"-:unparsed"}},
      {"extern int e;", {}, {}},
      {"typedef int T16;", {}, {}},
      {"using U = int;", {}, {}},
      {"void f(int);", {}, {}},
      {"void (*fp)(int);", {}, {}},
      {"Servo s(3);", {}, {}},
      {"struct Point { int x; int y; };", {}, {}},
      {"enum Mode { A, B };", {}, {}},
      {"template <typename T> T id(T v) { return v; }", {}, {}},
      {"namespace n { int hidden; }\nint seen;", {"seen:int:word"}, {}},
      {"extern \"C\" { int hidden; }", {}, {}},
      {"class K { public: int m; } k;", {}, {}},
      {"int x; // int y;\n/* int z; */ int w;", {"x:int:word", "w:int:word"}, {}},
      {"const char *s = \"a; int q;\";", {"s:const char*:unsupported"}, {}},
      {"char c = ';'; char o = '{';", {"c:char:byte", "o:char:byte"}, {}},
      {"#ifdef X\nint a;\n#endif\nint a;", {"a:int:word"}, {"a:unparsed"}},
      {"#if 1\n#if 2\n#endif\nint a;\n#endif\nint b;", {"b:int:word"}, {"a:unparsed"}},
      {"#define N 3 \\\n  int hidden;\nint shown;", {"shown:int:word"}, {}},
      {"int \xED\x95\x9C;", {}, {"-:unparsed"}},
  };
  for (const Case& c : cases) {
    const Found f = found(scan(c.source));
    // The source is streamed into the message because the line number is the same for each row and
    // would not tell which one failed.
    EXPECT_EQ(f.vars, c.vars) << c.source;
    EXPECT_EQ(f.skipped, c.skipped) << c.source;
  }
}

TEST(GlobalsScan, FieldsOfAVariable) {
  // Two empty lines come first and the declaration is split over two more, so this covers line
  // counting from 1 and the joining of type words across a line break.
  const auto r = scan("\n\n  volatile const int\n  level = 3;\n");
  // A fatal assertion, because the reference below would be invalid if the list were empty.
  ASSERT_EQ(r.vars.size(), 1u);
  const ArduinoGlobal& g = r.vars[0];
  EXPECT_EQ(g.ctype, "volatile const int");
  EXPECT_TRUE(g.is_const);
  EXPECT_TRUE(g.is_volatile);
  EXPECT_EQ(g.line, 3u);  // the first character of the declaration
  EXPECT_EQ(g.tab, "main");
  // The extern declaration repeats the type and name on one line without the initializer; with = 3
  // it would become a definition.
  EXPECT_EQ(g.extern_decl, "extern volatile const int level;");
  EXPECT_EQ(scan("int counter = 0;").vars.at(0).extern_decl, "extern int counter;");
}

TEST(GlobalsScan, TabsAndFunctions) {
  // The tabs are given out of order on purpose: b comes before a, but the results from a are
  // expected first. Tab c is Cpp, and neither its variable nor its function may appear.
  const std::vector<Code> tabs = {
      Code{"b", CodeLanguage::Ino, "int fromB;\nvoid loop() { int inner; }\nint util(int x) { return x; }"},
      Code{"a", CodeLanguage::Ino, "int fromA;\nint util(int x) { return x; }\nvoid setup() {}"},
      Code{"c", CodeLanguage::Cpp, "int fromCpp;\nvoid other() {}"},
  };
  const auto r = scan_arduino_globals(tabs);
  ASSERT_EQ(r.vars.size(), 2u);
  EXPECT_EQ(r.vars[0].name, "fromA");
  EXPECT_EQ(r.vars[0].tab, "a");
  EXPECT_EQ(r.vars[1].name, "fromB");
  // util is defined in both Ino tabs but is listed once, at its first place in tab order: util and
  // setup come from a, then loop from b. The local variable inner must not show up among the
  // variables.
  EXPECT_EQ(r.function_names, (std::vector<std::string>{"util", "setup", "loop"}));
}

TEST(GlobalsScan, FunctionDeclarations) {
  // An empty list means that no forward declaration may be produced, either because the form is
  // not supported, as with templates and member functions, or because the function is setup or
  // loop.
  struct Case {
    std::string source;
    std::vector<std::string> declarations;
  };
  // Default arguments must be dropped from the parameters, since C++ does not allow them to be
  // given again in a later declaration of the same scope. The last row checks that commas inside a
  // string or a nested call do not split a parameter.
  const std::vector<Case> cases = {
      {"static inline int bar(int a, int b = 3) { return a; }", {"static inline int bar(int a, int b);"}},
      {"const char *name() { return 0; }", {"const char* name();"}},
      {"void  foo ( void ) {}", {"void foo(void);"}},
      {"void setup() {}\nvoid loop() { f(); }", {}},
      {"template <class T> T f(T x) { return x; }", {}},
      {"void K::m() {}", {}},
      {"int\nsplit() {}", {}},
      {"ISR(TIMER1_vect) {}", {}},
      {"void f();", {}},
      {"namespace n { void g() {} }\nvoid h() {}", {"void h();"}},
      {"extern \"C\" { void g() {} }", {}},
      {"void s() { const char* t = \"}\"; char c = '('; }\nvoid u() {}", {"void s();", "void u();"}},
      {"int f(int a) const {}", {}},
      // Comments and line splices between the parameter list and the body
      // are white space to the compiler.
      {"void f() /* c */ {}", {"void f();"}},
      {"void f()\n// ***\n{}", {"void f();"}},
      {"void f() // c\n{}", {"void f();"}},
      {"void f() // c \\\n still the comment\n{}", {"void f();"}},
      {"void f()\r\n/* a */ // b\r\n\t{}", {"void f();"}},
      {"void f() \\\n{}", {"void f();"}},
      {"void f() /* open", {}},
      {"void f() // c {\n;", {}},
      {"void f(const char* s = \"a,b\", int n = g(1, 2)) {}", {"void f(const char* s, int n);"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(collect_function_declarations(c.source), c.declarations) << c.source;
}

TEST(GlobalsScan, BlankingKeepsPositions) {
  // Contains a comment that spans a line break, a line comment, and comment marks inside a string
  // and a character literal, which must survive.
  const std::string text = "a /* x\ny */ b // z\n\"/* s */\" '//'";
  const std::string blanked = blank_c_comments(text);
  // Each comment character becomes one space and line breaks stay, so offsets and line numbers in
  // the blanked text still fit the original. The first line, for instance, keeps its 6 characters.
  EXPECT_EQ(blanked, "a     \n     b     \n\"/* s */\" '//'");
  // An unclosed comment is blanked to the end of the text, with the line break kept.
  EXPECT_EQ(blank_c_comments("x /* open\n"), "x        \n");
  // The result is the offset just past the literal. The escaped quote at offset 3 does not end it,
  // so the closing quote at 5 gives 6.
  EXPECT_EQ(skip_c_literal_or_comment("\"a\\\"b\" c", 0), 6u);
  EXPECT_EQ(skip_c_literal_or_comment("'x", 0), 2u);
  // The star that opens the comment cannot also close it, so this comment is unterminated and runs
  // to the end at 3.
  EXPECT_EQ(skip_c_literal_or_comment("/*/", 0), 3u);
  // The line comment stops at offset 4, on the line break, which is not part of it.
  EXPECT_EQ(skip_c_literal_or_comment("// a\nb", 0), 4u);
  EXPECT_EQ(skip_c_literal_or_comment("x", 0), std::nullopt);
}

TEST(GlobalsScan, StatementCut) {
  const std::string text = "int a;\n  int b = {1};\nvoid f() { { } } ;\n#if X\nint c;\n#endif\nint d = {";
  const auto st = split_top_level_statements(text);
  // Five statements: the stray semicolon after the function body adds no empty one, and the
  // preprocessor lines are not statements themselves. The assertion is fatal because the indexes
  // below rely on the count.
  ASSERT_EQ(st.size(), 5u);
  EXPECT_EQ(text.substr(st[0].start, st[0].end - st[0].start), "int a");
  // For a block the range ends before the opening brace, so the initializer or body is not in the
  // text. For int b = {1} only the part up to the brace is left.
  EXPECT_EQ(text.substr(st[1].start, st[1].end - st[1].start), "int b = ");
  EXPECT_TRUE(st[1].is_block);
  EXPECT_EQ(text.substr(st[2].start, st[2].end - st[2].start), "void f() ");
  EXPECT_EQ(text.substr(st[3].start, st[3].end - st[3].start), "int c");
  EXPECT_TRUE(st[3].in_conditional);
  EXPECT_FALSE(st[2].in_conditional);
  EXPECT_EQ(text.substr(st[4].start, st[4].end - st[4].start), "int d = ");
  EXPECT_TRUE(st[4].is_block);  // the unmatched "{" swallows the rest
}

// Hostile tab sources end in bounded time and never crash.
TEST(GlobalsScan, HostileSources) {
  // The entries stress deep nesting, unclosed literals and comments, and sheer length. The one
  // with a NUL byte passes its length explicitly, because construction from a plain literal would
  // stop at that byte.
  const std::vector<std::string> sources = {
      std::string(200000, '('),
      std::string(200000, '{'),
      std::string(200000, '}'),
      std::string(100000, '"'),
      "/*" + std::string(100000, 'x'),
      "R\"(" + std::string(1000, ')') + "\"",
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "void f(";
        return s;
      }(),
      [] {
        std::string s;
        // Each round adds one variable and one function, so the 20000 rounds have an exact
        // expected count for both.
        for (int i = 0; i < 20000; ++i) s += "int x" + std::to_string(i) + ";\nvoid g" + std::to_string(i) + "() {}\n";
        return s;
      }(),
      std::string("int a\0b;\xff\xfe int c;", 18),
      std::string(50000, '#') + "\n" + std::string(50000, '\\'),
      "int a = b < c, d > e;",
  };
  for (const std::string& s : sources) {
    const auto r = scan(s);
    // For these inputs the loop checks only that the scan returns and that no variable comes
    // without a name.
    for (const auto& v : r.vars) EXPECT_FALSE(v.name.empty());
  }
  // Index 7 is the generated list of variables and functions, so adding an entry ahead of it means
  // changing this index. The exact counts show that a long source is scanned to its end and not
  // cut short.
  EXPECT_EQ(scan(sources[7]).vars.size(), 20000u);
  EXPECT_EQ(scan(sources[7]).function_names.size(), 20000u);
}

TEST(GlobalsScan, ParseGlobalDeclaration) {
  // The text is passed without its semicolon, and the surrounding blanks must not reach the type
  // words or the name.
  const auto d = parse_global_declaration("  char buf[32] ");
  const auto* v = std::get_if<GlobalVariableDecl>(&d);
  // get_if returns null when the variant holds another alternative, so this fatal check must
  // precede the dereferences. The pointer refers into d, which has to stay alive while it is used.
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type_words, (std::vector<std::string>{"char"}));
  EXPECT_EQ(v->name, "buf");
  EXPECT_EQ(v->array_suffix, "[32]");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_global_declaration("   ")));
}

}  // namespace
}  // namespace velkac
