// Symbol aliases against the real AVR compiler: the symbols header is
// included after the core headers, so an alias named like a core register,
// core function or type, or a name of the generated code turns that name
// into a memory cell for everything after it. Each name of the table is
// defined as an alias in front of code shaped like the generated ladder
// header and a user tab; the alias check must refuse exactly the names
// whose definition breaks the build or changes the code the compiler makes.
#include <velkac/names/symbol_aliases.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace velkac {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCore = "/usr/share/arduino/hardware/arduino/avr";

// Code of the shapes the generated ladder header and a user tab hold,
// compiled after the alias line.
constexpr const char* kBody = R"(
extern int16_t D[];
extern bool M[];
volatile uint16_t flag;
static uint8_t _e_prev[2];
static unsigned long _t_last_ms;
bool scan_pulse(unsigned long);
void velka_runtime_begin();
void ladder_ton(uint32_t, bool, uint32_t);
void scan1Setup() {
    TCCR4A = _BV(COM4A1) | _BV(WGM41);
    TCCR4B = _BV(WGM43) | _BV(WGM42) | _BV(CS41);
    ICR4 = 1999;
    TCNT4 = 0;
    OCR4A = 0;
    velka_runtime_begin();
}
void scan1() {
    uint32_t velka_pst = micros();
    { uint8_t velka_sreg = SREG; cli(); flag = (uint16_t)((flag & ~(1u << 3)) | (((D[0]) != 0) << 3)); SREG = velka_sreg; }
    { uint16_t _aw = (D[1]); M[16] = _aw & 1; M[17] = (_aw >> 1) & 1; }
    if (scan_pulse(100)) { _e_prev[0] = 1; }
    ladder_ton(0, D[4] != 0, 10);
    analogWrite(9, (unsigned int)(uint16_t)D[2]);
    D[5] = (int16_t)(velka_pst - _t_last_ms);
    EEPROM.update(0, (uint8_t)D[6]);
    wdt_reset();
}
void userTab() {
    Serial.begin(9600);
    Serial.println(analogRead(A0));
    PORTB |= 1;
    D[7] = (int16_t)millis();
    String s = String(D[3]);
    Serial.print(s.length());
}
)";

struct Build {
  bool ok = false;
  std::string assembly;
};

Build compile(const fs::path& dir, const std::string& alias) {
  const fs::path src = dir / "sketch.cpp";
  const fs::path out = dir / "sketch.s";
  {
    std::ofstream f(src);
    f << "#include <Arduino.h>\n#include <EEPROM.h>\n#include <avr/wdt.h>\n";
    // one line either way, so that line marks in the assembly stay put
    f << (alias.empty() ? std::string("// no alias") : "#define " + alias + " D[3]") << "\n";
    f << kBody;
  }
  std::error_code ec;
  fs::remove(out, ec);
  const std::string cmd = std::string("avr-g++ -S -Os -w -std=gnu++11 -fpermissive -fno-exceptions -mmcu=atmega2560 ") +
                          "-DF_CPU=16000000L -DARDUINO=10819 -DDECIMAL_DIG=__DECIMAL_DIG__ -I" + kCore +
                          "/cores/arduino -I" + kCore + "/variants/mega -I" + kCore + "/libraries/EEPROM/src " +
                          src.string() + " -o " + out.string() + " 2>/dev/null";
  Build b;
  b.ok = std::system(cmd.c_str()) == 0;
  if (b.ok) {
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    b.assembly = ss.str();
  }
  return b;
}

TEST(NamesAliasCompile, RefusedExactlyWhereTheAliasChangesTheBuild) {
  if (std::system("avr-g++ --version >/dev/null 2>&1") != 0 || !fs::exists(kCore)) GTEST_SKIP() << "no AVR toolchain";
  const fs::path dir = fs::temp_directory_path() / ("velka-names-alias-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Build base = compile(dir, "");
  ASSERT_TRUE(base.ok);

  const std::vector<std::string> names = {
      // registers and their bits, core macros, functions, types and objects
      "SREG", "ICR4", "TCNT4", "TCCR4A", "OCR4A", "COM4A1", "WGM43", "CS41", "PORTB", "_BV", "cli",
      "micros", "millis", "analogWrite", "uint16_t", "uint32_t", "int16_t", "EEPROM", "wdt_reset", "A0",
      "Serial", "String", "length", "println",
      // names of the generated code
      "velka_pst", "velka_sreg", "velka_runtime_begin", "_aw", "_e_prev", "_t_last_ms", "scan_pulse",
      "ladder_ton", "scan1Setup", "scan1",
      // names nothing else uses
      "motor", "level", "pump_on", "Counter", "x1", "_motor", "scan1SetupX"};
  const std::vector<Ladder> ladders = {Ladder{"scan1", {}}};
  for (const std::string& name : names) {
    const Build b = compile(dir, name);
    const bool changes = !b.ok || b.assembly != base.assembly;
    const std::vector<Symbol> symbols = {Symbol{"D3", name, ""}};
    const SymbolAliasTable t = check_symbol_aliases(symbols, ladders, ArduinoGlobalsReport{});
    EXPECT_EQ(t.aliases.empty(), changes) << name << (b.ok ? " (code changes)" : " (build fails)");
  }
  fs::remove_all(dir);
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The names the installed core headers define, listed afresh by the tool
// that made the embedded table, are all refused.
TEST(NamesAliasCompile, EveryCoreNameOfTheInstalledToolchainIsRefused) {
  if (std::system("avr-g++ --version >/dev/null 2>&1") != 0 || !fs::exists(kCore)) GTEST_SKIP() << "no AVR toolchain";
  const std::string listing = run(std::string("python3 ") + VELKA_SOURCE_DIR + "/velkac/names/tools/core_names.py " +
                                  VELKA_SOURCE_DIR + "/hardware");
  std::istringstream in(listing);
  std::size_t count = 0;
  for (std::string name; std::getline(in, name);) {
    ++count;
    EXPECT_TRUE(is_core_or_generated_name(name, {})) << name;
  }
  EXPECT_GT(count, 3000u);
}

// The alias texts of wide addresses name the memory the ladder code reads:
// avr-g++ evaluates them over constant memory in gnu++11.
TEST(NamesAliasCompile, WideAliasesReadTheirWholeMemory) {
  if (std::system("avr-g++ --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no AVR toolchain";
  struct Case {
    std::string address;
    std::string value;  // expected value, C text
  };
  const std::vector<Case> cases = {
      {"DD5", "0x12345678UL"}, {"DC0", "0x00020001UL"}, {"DT1", "0x0004FFFDUL"}, {"D11", "0x1234"},
      {"WM1", "0xA5C3U"},      {"BM3", "0xA5U"},        {"DM0", "0xA5C35AFFUL"}, {"BP0", "0x03U"},
      {"M17", "1"},            {"R2", "2.5f"}};
  std::string src = "#include <stdint.h>\n"
                    "constexpr int16_t D[12] = {0,0,0,0,0,0,0,0,0,0,0x5678,0x1234};\n"
                    "constexpr int16_t C[2] = {1, 2};\n"
                    "constexpr int16_t T[4] = {0, 0, -3, 4};\n"
                    "constexpr float R[3] = {0, 0, 2.5f};\n"
                    "constexpr uint8_t P[8] = {1, 1};\n"
                    "constexpr bool M[32] = {1,1,1,1,1,1,1,1, 0,1,0,1,1,0,1,0, 1,1,0,0,0,0,1,1, 1,0,1,0,0,1,0,1};\n";
  const std::vector<Ladder> none;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::vector<Symbol> symbols = {Symbol{cases[i].address, "alias" + std::to_string(i), ""}};
    const SymbolAliasTable t = check_symbol_aliases(symbols, none, ArduinoGlobalsReport{});
    ASSERT_EQ(t.aliases.size(), 1u) << cases[i].address;
    src += "#define alias" + std::to_string(i) + " " + t.aliases[0].expression + "\n";
    src += "static_assert(alias" + std::to_string(i) + " == " + cases[i].value + ", \"" + cases[i].address + "\");\n";
  }
  const fs::path dir = fs::temp_directory_path() / ("velka-names-wide-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "wide.cpp");
    f << src;
  }
  const std::string log = run("avr-g++ -std=gnu++11 -mmcu=atmega2560 -fsyntax-only " + (dir / "wide.cpp").string() +
                              " 2>&1 && echo COMPILED");
  EXPECT_NE(log.find("COMPILED"), std::string::npos) << log << "\n" << src;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velkac
