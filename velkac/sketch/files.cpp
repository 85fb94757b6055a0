// The fallback sketch.ino, the symbol-alias header and the header of
// declarations shared across the code tabs.
#include <velkac/sketch/files.hpp>

#include <algorithm>
#include <variant>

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

namespace {

// Calls `visit` with the name and the whole text (from its line's start,
// continued lines included) of every preprocessor directive outside braces.
template <class Visit>
void for_each_top_level_directive(std::string_view text, Visit&& visit) {
  std::size_t depth = 0;
  std::size_t line_start = 0;
  bool line_clean = true;  // only spaces, tabs or CRs so far on this line
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto next = skip_c_literal_or_comment(text, i)) {
      // A literal or comment may span lines; track the last line start.
      for (std::size_t k = i; k < *next; ++k) {
        if (text[k] == '\n') line_start = k + 1;
      }
      line_clean = false;
      i = *next;
      continue;
    }
    const char c = text[i];
    if (c == '\n') {
      line_start = i + 1;
      line_clean = true;
      ++i;
      continue;
    }
    if (c == '#' && line_clean) {
      std::size_t p = i + 1;
      while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
      std::size_t q = p;
      while (q < text.size() && is_ident_char(text[q])) ++q;
      const std::string_view directive = text.substr(p, q - p);
      // The directive ends at the first line feed not continued by a backslash.
      std::size_t end = q;
      while (true) {
        end = text.find('\n', end);
        if (end == std::string_view::npos) {
          end = text.size();
          break;
        }
        std::size_t back = end;
        if (back > 0 && text[back - 1] == '\r') --back;
        if (back > 0 && text[back - 1] == '\\') {
          ++end;
          continue;
        }
        break;
      }
      if (depth == 0) visit(directive, text.substr(line_start, end - line_start));
      i = end;
      line_clean = false;
      continue;
    }
    if (c == '{') ++depth;
    else if (c == '}' && depth > 0) --depth;
    if (!(c == ' ' || c == '\t' || c == '\r')) line_clean = false;
    ++i;
  }
}

// `#include <...>`: a header of a library (or of the core).
bool is_library_include(std::string_view directive_text) {
  auto rest = directive_text.substr(directive_text.find('#') + 1);
  rest = rest.substr(rest.find("include") + 7);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return rest.starts_with('<');
}

}  // namespace

std::vector<std::string> collect_define_blocks(std::string_view text) {
  std::vector<std::string> out;
  for_each_top_level_directive(text, [&](std::string_view name, std::string_view block) {
    if (name == "define") out.emplace_back(block);
  });
  return out;
}

std::vector<std::string> collect_library_includes(std::string_view text) {
  std::vector<std::string> out;
  for_each_top_level_directive(text, [&](std::string_view name, std::string_view block) {
    if (name != "include" || !is_library_include(block)) return;
    while (!block.empty() && (block.front() == ' ' || block.front() == '\t')) block.remove_prefix(1);
    while (!block.empty() && (block.back() == ' ' || block.back() == '\t' || block.back() == '\r')) {
      block.remove_suffix(1);
    }
    out.emplace_back(block);
  });
  return out;
}

std::string generate_ino_shared(const std::vector<Code>& tabs) {
  std::vector<const Code*> ino;
  for (const auto& tab : tabs) {
    if (tab.language == CodeLanguage::Ino) ino.push_back(&tab);
  }
  std::stable_sort(ino.begin(), ino.end(),
                   [](const Code* a, const Code* b) { return a->name < b->name; });
  std::string out = "#ifndef VELKA_INO_SHARED_H\n#define VELKA_INO_SHARED_H\n#include <Arduino.h>\n";
  // The tabs' libraries come before the generated headers, as in the tabs
  // themselves: the memory macros stay out of library headers, and the
  // declarations below can name the libraries' types.
  std::vector<std::string> libraries = {"#include <Arduino.h>"};
  for (const Code* tab : ino) {
    for (auto& line : collect_library_includes(tab->content)) {
      if (std::find(libraries.begin(), libraries.end(), line) != libraries.end()) continue;
      out += line + "\n";
      libraries.push_back(std::move(line));
    }
  }
  out +=
      "#include \"ladder_generated.h\"\n"
      "// Auto-generated cross-.ino declarations (LSP visibility only).\n";
  for (const Code* tab : ino) {
    for (const auto& block : collect_define_blocks(tab->content)) out += block + "\n";
  }
  for (const Code* tab : ino) {
    const std::string blanked = blank_c_comments(tab->content);
    for (const auto& statement : split_top_level_statements(blanked)) {
      if (statement.is_block) continue;
      const auto declaration = parse_global_declaration(
          std::string_view(blanked).substr(statement.start, statement.end - statement.start));
      const auto* variable = std::get_if<GlobalVariableDecl>(&declaration);
      if (!variable) continue;
      out += "extern";
      for (const auto& word : variable->type_words) out += " " + word;
      out += " " + variable->name + variable->array_suffix + ";\n";
    }
  }
  for (const Code* tab : ino) {
    for (const auto& prototype : collect_function_declarations(tab->content)) {
      out += prototype + "\n";
    }
  }
  out += "#endif\n";
  return out;
}

}  // namespace velkac::sketch
