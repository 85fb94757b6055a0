// Runs generated ladder code on the host: the header is compiled with the
// host C++ compiler together with the generated runtime (velka_runtime.h
// and velka_runtime.cpp: memory areas, timers, counters), a stub board core
// (a millis() the script sets, pins as an array) and a driver that reads a
// script from standard input:
//   I            run the set-up function
//   R            run one scan
//   T <ms>       set the clock
//   S <a> <i> <v> set element i of area a (P M D C T R, or Y for a pin level)
//   G <a> <i>    print the element (done bytes: t and c)
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <velkac/runtime/runtime.hpp>

namespace velkac::test {

inline constexpr const char* kHostDriver = R"(
#include <stdio.h>
static double velka_get(char a, unsigned i) {
  switch (a) { case 'P': return P[i]; case 'M': return M[i]; case 'D': return D[i]; case 'C': return C[i];
    case 'T': return T[i]; case 'R': return R[i]; case 't': return _t_done[i]; case 'c': return _c_done[i];
    case 'Y': return pin_level[i]; }
  return -1;
}
static void velka_set(char a, unsigned i, double v) {
  switch (a) { case 'P': P[i] = (uint8_t)v; break; case 'M': M[i] = v != 0; break; case 'D': D[i] = (int16_t)v; break;
    case 'C': C[i] = (int16_t)v; break; case 'T': T[i] = (int16_t)v; break; case 'R': R[i] = (float)v; break;
    case 'Y': pin_level[i] = (int)v; break; }
}
int main() {
  char op;
  while (scanf(" %c", &op) == 1) {
    char a; unsigned i; double v; unsigned long ms;
    if (op == 'I') VELKA_SETUP();
    else if (op == 'R') VELKA_SCAN();
    else if (op == 'X') VELKA_EXTRA();
    else if (op == 'T' && scanf("%lu", &ms) == 1) velka_now = ms;
    else if (op == 'S' && scanf(" %c %u %lf", &a, &i, &v) == 3) velka_set(a, i, v);
    else if (op == 'G' && scanf(" %c %u", &a, &i) == 2) printf("%.9g\n", velka_get(a, i));
  }
  return 0;
}
)";

// A board core as small as the generated runtime and ladder header need
// on the host: the clock and the pins are variables of the driver, M, D and
// R are the pointers the runtime allocates, and the serial ports swallow
// what they are given.
inline constexpr const char* kStubArduino = R"(#pragma once
#include <stdint.h>
#include <stddef.h>
#include <math.h>
#define HIGH 1
#define LOW 0
#define INPUT 0
#define OUTPUT 1
#define INPUT_PULLUP 2
extern unsigned long velka_now;
extern int pin_level[256];
extern uint8_t SREG;
extern bool* M;
extern int16_t* D;
extern float* R;
unsigned long millis();
unsigned long micros();
void pinMode(int pin, int mode);
int digitalRead(int pin);
void digitalWrite(int pin, int level);
int analogRead(int pin);
void analogWrite(int pin, int value);
void cli();
void sei();
void noInterrupts();
void interrupts();
struct VelkaSerialStub {
  void begin(unsigned long) {}
  int available() { return 0; }
  int read() { return -1; }
  size_t write(uint8_t) { return 1; }
  size_t write(const uint8_t*, size_t n) { return n; }
  void flush() {}
};
extern VelkaSerialStub Serial, Serial1, Serial2, Serial3;
)";

inline constexpr const char* kStubArduinoDefinitions = R"(
unsigned long velka_now = 0;
int pin_level[256];
uint8_t SREG = 0x80;
VelkaSerialStub Serial, Serial1, Serial2, Serial3;
unsigned long millis() { return velka_now; }
unsigned long micros() { return velka_now * 1000UL; }
void pinMode(int, int) {}
int digitalRead(int p) { return pin_level[p & 255]; }
void digitalWrite(int p, int v) { pin_level[p & 255] = v; }
int analogRead(int p) { return pin_level[p & 255]; }
void analogWrite(int p, int v) { pin_level[p & 255] = v; }
void cli() { SREG &= 0x7F; }
void sei() { SREG |= 0x80; }
void noInterrupts() { cli(); }
void interrupts() { sei(); }
)";

// The generated runtime of the host programs: the memory sizes of
// test_sizes(), ticks of 10 ms (t) and 100 ms (ta), the one-shot relays.
inline std::pair<std::string, std::string> host_runtime_texts() {
  runtime::HeaderOptions h;
  h.counts = AreaSizes{.p = 64, .m = 1024, .d = 200, .c = 100, .t = 128, .r = 50};
  h.scan_pulse = true;
  runtime::SourceOptions src;
  src.counts = h.counts;
  src.scan_pulse = true;
  std::string cpp = runtime::emit_runtime_source(src);
  h.counter_memory_preset = true;
  cpp += runtime::emit_counter_memory_preset_helpers();
  return {runtime::emit_runtime_header(h), cpp};
}

// Compiles the header (and optional extra statements, run by 'X') with the
// generated runtime and the stub core, in one compiler run, in a folder of
// its own, and answers the program's path, or "" with `log` set.
inline std::string build_host_program(const std::string& name, const std::string& header,
                                      const std::string& ladder, const std::string& extra, std::string& log) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VELKA_BINARY_DIR) / "codegen_host" / name;
  fs::create_directories(dir);
  auto write = [&](const char* file, const std::string& text) { std::ofstream(dir / file) << text; };
  const auto [runtime_h, runtime_cpp] = host_runtime_texts();
  write("Arduino.h", kStubArduino);
  write("velka_runtime.h", runtime_h);
  write("velka_runtime.cpp", runtime_cpp);
  write("board_pins.h", "#pragma once\n");
  write("symbols_generated.h", "#pragma once\n");
  write("ladder_generated.h", header);
  std::string main = "#include \"ladder_generated.h\"\n";
  main += kStubArduinoDefinitions;
  main += "static void velka_extra() {\n" + extra + "\n}\n";
  main += "#define VELKA_SETUP " + ladder + "Setup\n#define VELKA_SCAN " + ladder + "\n#define VELKA_EXTRA velka_extra\n";
  main += kHostDriver;
  write("main.cpp", main);
  const std::string exe = (dir / "prog").string();
  const std::string cmd = std::string(VELKA_HOST_CXX) + " -std=gnu++11 -O0 -w -I" + dir.string() + " " +
                          (dir / "main.cpp").string() + " " + (dir / "velka_runtime.cpp").string() + " -o " + exe +
                          " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return {};
  std::array<char, 4096> buf{};
  while (fgets(buf.data(), buf.size(), pipe)) log += buf.data();
  return pclose(pipe) == 0 ? exe : std::string();
}

// Runs the program on the script; one answer per G line.
inline std::vector<double> run_host_program(const std::string& exe, const std::string& script) {
  namespace fs = std::filesystem;
  const fs::path in = fs::path(exe).parent_path() / "script.txt";
  std::ofstream(in) << script;
  std::vector<double> out;
  FILE* pipe = popen((exe + " < " + in.string()).c_str(), "r");
  if (!pipe) return out;
  double v = 0;
  while (fscanf(pipe, "%lf", &v) == 1) out.push_back(v);
  pclose(pipe);
  return out;
}

}  // namespace velkac::test
