// velka-runtime-text helpers <t_tick_ms> <ta_tick_ms> <memory-preset 0|1> <out>
//   Writes the timer, counter and memory-preset counter helpers to <out>.
// velka-runtime-text header <p> <m> <d> <c> <t> <r> <out>
//   Writes velka_runtime.h for those area sizes to <out> (the header-cost
//   benchmark compiles it).
#include <velkac/runtime/runtime.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::uint32_t number(const char* text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 9 && std::string(argv[1]) == "header") {
    velkac::runtime::HeaderOptions options;
    options.counts = {.p = number(argv[2]), .m = number(argv[3]), .d = number(argv[4]),
                      .c = number(argv[5]), .t = number(argv[6]), .r = number(argv[7])};
    std::ofstream out(argv[8], std::ios::binary);
    out << velkac::runtime::emit_runtime_header(options);
    return out.good() ? 0 : 1;
  }
  if (argc != 6 || std::string(argv[1]) != "helpers") {
    std::cerr << "usage: velka-runtime-text helpers <t_tick_ms> <ta_tick_ms> <memory-preset 0|1> <out>\n"
                 "       velka-runtime-text header <p> <m> <d> <c> <t> <r> <out>\n";
    return 2;
  }
  const auto t_tick = number(argv[2]);
  const auto ta_tick = number(argv[3]);
  const bool memory = std::string(argv[4]) == "1";
  std::ofstream out(argv[5], std::ios::binary);
  out << velkac::runtime::emit_timer_helpers(t_tick, ta_tick, memory) << velkac::runtime::emit_counter_helpers()
      << velkac::runtime::emit_counter_memory_preset_helpers();
  return out.good() ? 0 : 1;
}
