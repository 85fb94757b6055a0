// velka-runtime-text helpers <t_tick_ms> <ta_tick_ms> <memory-preset 0|1> <out>
// Writes the timer, counter and memory-preset counter helpers to <out>.
#include <velkac/runtime/runtime.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 6 || std::string(argv[1]) != "helpers") {
    std::cerr << "usage: velka-runtime-text helpers <t_tick_ms> <ta_tick_ms> <memory-preset 0|1> <out>\n";
    return 2;
  }
  const auto t_tick = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto ta_tick = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const bool memory = std::string(argv[4]) == "1";
  std::ofstream out(argv[5], std::ios::binary);
  out << velkac::runtime::emit_timer_helpers(t_tick, ta_tick, memory) << velkac::runtime::emit_counter_helpers()
      << velkac::runtime::emit_counter_memory_preset_helpers();
  return out.good() ? 0 : 1;
}
