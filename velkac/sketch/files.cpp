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

namespace {

// The lines of a set-up or loop text, each indented by four spaces (a
// carriage return before a line feed dropped, no line after the last one).
std::string indented_lines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "    ";
    out += line;
    out += "\n";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::string emit_fallback_sketch(std::string_view project_name, const Board& board,
                                 const std::vector<Ladder>& ladders, std::string_view setup_text,
                                 std::string_view loop_text) {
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
  // The serial channels are served as in a main tab: their set-up before
  // the ladder's, their polls before the scans.
  out += "void setup() {\n";
  out += indented_lines(setup_text);
  if (!ladders.empty()) out += "    " + ladders.front().name + "Setup();\n";
  out += "}\n\nvoid loop() {\n";
  out += indented_lines(loop_text);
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
