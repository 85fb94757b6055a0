// The memory arrays of a generated runtime laid out between guard bytes:
// the sketch's array definitions in velka_runtime.cpp are replaced by one
// assembler block that places each array between 16 bytes of 0xA5, so that
// a test can tell after some scans that no byte outside the arrays changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "firmware_bench/bench.hpp"

namespace velka::firmware_test {

inline constexpr std::size_t kGuard = 16;

struct GuardedArray {
  std::string name;
  std::size_t bytes = 0;
};

// Replaces every file-scope array definition of velka_runtime.cpp by a
// declaration and defines the arrays in one data block, each between two
// guards (_velka_guard_<i>, 16 bytes of 0xA5). Returns the arrays in order.
inline std::vector<GuardedArray> guard_runtime_arrays(std::string& source) {
  static const std::regex kDefinition(R"(^(uint8_t|int16_t|bool|float|unsigned long) (\w+)\[(\d+)\];$)");
  std::vector<GuardedArray> arrays;
  std::string out;
  std::size_t start = 0;
  while (start < source.size()) {
    std::size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    const std::string line = source.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(line, m, kDefinition)) {
      const std::string type = m[1];
      const std::size_t element = type == "int16_t" ? 2 : (type == "float" || type == "unsigned long") ? 4 : 1;
      arrays.push_back({m[2], element * std::stoul(m[3])});
      out += "extern " + line + "\n";
    } else {
      out += line + "\n";
    }
    start = end + 1;
  }
  std::string block = "asm(\".section .data.velka_guarded,\\\"aw\\\",@progbits\\n\"\n";
  auto guard = [&](std::size_t i) {
    block += fmt::format(
        "    \".global _velka_guard_{0}\\n.type _velka_guard_{0},@object\\n.size _velka_guard_{0},{1}\\n"
        "_velka_guard_{0}: .fill {1},1,0xa5\\n\"\n",
        i, kGuard);
  };
  guard(0);
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    block += fmt::format("    \".global {0}\\n.type {0},@object\\n.size {0},{1}\\n{0}: .fill {1},1,0\\n\"\n",
                         arrays[i].name, arrays[i].bytes);
    guard(i + 1);
  }
  block += "    \".previous\\n\");\n";
  source = out + "\n// The arrays between guard bytes (memory-bounds test).\n" + block;
  return arrays;
}

// The guards that changed, each named by the arrays beside it; empty when
// every guard holds its 0xA5 bytes.
inline std::vector<std::string> changed_guards(velka::firmware_bench::Simulator& sim,
                                               const std::vector<GuardedArray>& arrays) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i <= arrays.size(); ++i) {
    auto bytes = sim.peek(fmt::format("_velka_guard_{}", i), 0, kGuard);
    const std::string around = arrays.empty()         ? "the only guard"
                               : i == 0               ? "before " + arrays[0].name
                               : i == arrays.size()   ? "after " + arrays.back().name
                                                      : "between " + arrays[i - 1].name + " and " + arrays[i].name;
    if (!bytes || *bytes != std::vector<std::uint8_t>(kGuard, 0xA5)) out.push_back(around);
  }
  return out;
}

}  // namespace velka::firmware_test
