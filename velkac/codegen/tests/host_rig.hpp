// Runs generated ladder code on the host: the header is compiled with the
// host C++ compiler against a small test runtime (memory areas, a millis()
// the script sets, timers and counters) and a driver that reads a script
// from standard input:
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
#include <vector>

namespace velkac::test {

inline constexpr const char* kHostArduino = R"(#pragma once
#include <stdint.h>
#include <math.h>
#define HIGH 1
#define LOW 0
#define INPUT 0
#define OUTPUT 1
static unsigned long velka_now = 0;
static inline unsigned long millis() { return velka_now; }
static uint8_t SREG = 0x80;
static inline void cli() { SREG &= 0x7F; }
static int pin_level[256];
static inline void pinMode(int, int) {}
static inline int digitalRead(int p) { return pin_level[p & 255]; }
static inline void digitalWrite(int p, int v) { pin_level[p & 255] = v; }
static inline int analogRead(int p) { return pin_level[p & 255]; }
static inline void analogWrite(int p, int v) { pin_level[p & 255] = v; }
)";

// Timers count ticks of 10 ms (t) or 100 ms (ta); counters count rising
// edges of their input and saturate at 0 and 65535.
inline constexpr const char* kHostRuntime = R"(#pragma once
#include <Arduino.h>
uint8_t P[64]; bool M[1024]; int16_t D[200]; int16_t C[100]; int16_t T[128]; float R[50];
uint8_t _t_done[128]; uint8_t _c_done[100];
unsigned long _t_last_ms[128];
static bool velka_t_prev[128]; static bool velka_c_prev[100]; static bool velka_c_prev2[100];
static unsigned long velka_scan_prev = 0, velka_scan_now = 0;
static inline void velka_runtime_begin() {}
static inline void velka_scan_begin() { velka_scan_prev = velka_scan_now; velka_scan_now = millis(); }
static inline void velka_scan_end() {}
static inline void velka_write_recv() {}
static inline void velka_monitoring_emit() {}
static inline bool scan_pulse(unsigned long p) { return p && velka_scan_now / p != velka_scan_prev / p; }
static inline bool freq_pulse(unsigned long p) { return p && (millis() / p) % 2 == 0; }
static uint32_t velka_ticks(uint32_t n, unsigned long tick) {
  unsigned long now = millis(); uint32_t k = (now - _t_last_ms[n]) / tick; _t_last_ms[n] += k * tick; return k;
}
static void velka_ton(uint32_t n, bool in, uint32_t pre, unsigned long tick) {
  if (!in) { T[n] = 0; _t_done[n] = 0; _t_last_ms[n] = millis(); return; }
  uint32_t v = (uint16_t)T[n] + velka_ticks(n, tick); if (v >= pre) v = pre;
  T[n] = (int16_t)v; _t_done[n] = v >= pre;
}
static void velka_toff(uint32_t n, bool in, uint32_t pre, unsigned long tick) {
  if (in) { T[n] = 0; _t_done[n] = 1; _t_last_ms[n] = millis(); return; }
  if (!_t_done[n]) { _t_last_ms[n] = millis(); return; }
  uint32_t v = (uint16_t)T[n] + velka_ticks(n, tick); if (v >= pre) { v = pre; _t_done[n] = 0; }
  T[n] = (int16_t)v;
}
static void velka_tpl(uint32_t n, bool in, uint32_t pre, unsigned long tick) {
  bool rise = in && !velka_t_prev[n]; velka_t_prev[n] = in;
  if (rise && !_t_done[n]) { _t_done[n] = 1; T[n] = 0; _t_last_ms[n] = millis(); return; }
  if (!_t_done[n]) return;
  uint32_t v = (uint16_t)T[n] + velka_ticks(n, tick); if (v >= pre) { v = pre; _t_done[n] = 0; }
  T[n] = (int16_t)v;
}
static void velka_tmr(uint32_t n, bool in, uint32_t pre, unsigned long tick) {
  if (!in) { _t_last_ms[n] = millis(); return; }
  uint32_t v = (uint16_t)T[n] + velka_ticks(n, tick); if (v >= pre) v = pre;
  T[n] = (int16_t)v; _t_done[n] = v >= pre;
}
static void ladder_ton(uint32_t n, bool in, uint32_t pre) { velka_ton(n, in, pre, 10); }
static void ladder_taon(uint32_t n, bool in, uint32_t pre) { velka_ton(n, in, pre, 100); }
static void ladder_toff(uint32_t n, bool in, uint32_t pre) { velka_toff(n, in, pre, 10); }
static void ladder_tpl(uint32_t n, bool in, uint32_t pre) { velka_tpl(n, in, pre, 10); }
static void ladder_tmr(uint32_t n, bool in, uint32_t pre) { velka_tmr(n, in, pre, 10); }
static uint16_t velka_inc(uint16_t v) { return v == 65535 ? v : v + 1; }
static uint16_t velka_dec(uint16_t v) { return v == 0 ? v : v - 1; }
static void ladder_ctu(uint32_t n, bool in, uint32_t pre) {
  if (in && !velka_c_prev[n]) C[n] = (int16_t)velka_inc((uint16_t)C[n]);
  velka_c_prev[n] = in; _c_done[n] = (uint16_t)C[n] >= pre;
}
static void ladder_ctu_mem(uint32_t n, bool in, uint32_t pre) { ladder_ctu(n, in, pre); }
static void ladder_ctd(uint32_t n, bool in, uint32_t) {
  if (in && !velka_c_prev[n]) C[n] = (int16_t)velka_dec((uint16_t)C[n]);
  velka_c_prev[n] = in; _c_done[n] = C[n] == 0;
}
static void ladder_ctd_mem(uint32_t n, bool in) { ladder_ctd(n, in, 0); }
static void ladder_ctud(uint32_t n, bool en, bool up, bool down, uint32_t pre) {
  if (en && up && !velka_c_prev[n]) C[n] = (int16_t)velka_inc((uint16_t)C[n]);
  if (en && down && !velka_c_prev2[n]) C[n] = (int16_t)velka_dec((uint16_t)C[n]);
  velka_c_prev[n] = up; velka_c_prev2[n] = down; _c_done[n] = (uint16_t)C[n] >= pre;
}
)";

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

// Compiles the header (and optional extra statements, run by 'X') in a
// folder of its own and answers the program's path, or "" with `log` set.
inline std::string build_host_program(const std::string& name, const std::string& header,
                                      const std::string& ladder, const std::string& extra,
                                      std::string& log) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VELKA_BINARY_DIR) / "codegen_host" / name;
  fs::create_directories(dir);
  auto write = [&](const char* file, const std::string& text) { std::ofstream(dir / file) << text; };
  write("Arduino.h", kHostArduino);
  write("velka_runtime.h", kHostRuntime);
  write("board_pins.h", "#pragma once\n");
  write("symbols_generated.h", "#pragma once\n");
  write("ladder_generated.h", header);
  std::string main = "#include \"ladder_generated.h\"\n";
  main += "static void velka_extra() {\n" + extra + "\n}\n";
  main += "#define VELKA_SETUP " + ladder + "Setup\n#define VELKA_SCAN " + ladder + "\n#define VELKA_EXTRA velka_extra\n";
  main += kHostDriver;
  write("main.cpp", main);
  const std::string exe = (dir / "prog").string();
  const std::string cmd = std::string(VELKA_HOST_CXX) + " -std=gnu++11 -O0 -w -I" + dir.string() + " " +
                          (dir / "main.cpp").string() + " -o " + exe + " 2>&1";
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
