// The fallback sketch.ino and the symbol-alias header.
#include <velkac/sketch/files.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include <support/fs.hpp>
#include <velkac/sketch/tabs.hpp>

namespace velkac::sketch {

std::string emit_fallback_sketch(std::string_view project_name, const Board& board,
                                 const std::vector<Ladder>& ladders) {
  std::string out;
  out += "// VELKA Studio 2 \xE2\x80\x94 generated sketch (fallback)\n";
  out += "// Project: " + std::string(project_name) + "\n";
  out += "// Board:   " + board.board.id + " (" + display_mcu_name(board.mcu.chip) + ")\n";
  out += "//\n";
  out += "// 이 파일은 velkac 트랜스파일러가 생성했습니다.\n";
  out += "// [[code]] 섹션에 사용자 .ino 를 작성하면 그 파일이 진입점이 되고,\n";
  out += "// 이 fallback 은 더 이상 생성되지 않습니다.\n";
  out += "\n";
  out += "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n";
  out += "#include \"ino_shared.h\"\n#include \"symbols_generated.h\"\n\n";
  out += "void setup() {\n";
  if (!ladders.empty()) out += "    " + ladders.front().name + "Setup();\n";
  out += "}\n\nvoid loop() {\n";
  for (const auto& ladder : ladders) out += "    " + ladder.name + "();\n";
  out += "}\n";
  return out;
}

std::string emit_symbols_header(
    const std::vector<std::pair<std::string, std::string>>& aliases,
    const std::vector<std::pair<std::string, std::string>>& excluded) {
  std::string out =
      "#ifndef VELKA_SYMBOLS_GENERATED_H\n#define VELKA_SYMBOLS_GENERATED_H\n"
      "// Auto-generated symbol aliases. Do not edit.\n";
  for (const auto& [name, expansion] : aliases) out += "#define " + name + " " + expansion + "\n";
  for (const auto& [name, reason] : excluded) out += "// (제외) " + name + ": " + reason + "\n";
  out += "#endif\n";
  return out;
}

}  // namespace velkac::sketch
