#include <velkac/sketch/files.hpp>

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

bool is_word_char(char c) { return is_ident_char(c); }
bool is_head_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::optional<std::vector<std::string>> head_words(std::string_view head) {
  std::vector<std::string> words;
  bool in_word = false;
  for (char c : head) {
    if (is_word_char(c)) {
      if (!in_word) words.emplace_back();
      words.back() += c;
      in_word = true;
    } else if (is_head_ws(c)) {
      in_word = false;
    } else if (c == '*' || c == '&') {
      if (words.empty()) return std::nullopt;
      words.back() += c;
      in_word = false;
    } else {
      return std::nullopt;
    }
  }
  if (words.size() < 2) return std::nullopt;
  const char last = words.back().back();
  if (last == '*' || last == '&') return std::nullopt;
  return words;
}

std::string trim_c_ws(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_head_ws(s[a])) ++a;
  while (b > a && is_head_ws(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

std::string join_parameters(std::string_view params) {
  if (trim_c_ws(params).empty()) return {};
  std::vector<std::string> pieces;
  int depth = 0, angle = 0;
  std::size_t start = 0;
  std::optional<std::size_t> cut;
  auto finish = [&](std::size_t end) {
    const std::size_t stop = cut ? *cut : end;
    pieces.push_back(trim_c_ws(params.substr(start, stop - start)));
    cut.reset();
  };
  for (std::size_t i = 0; i < params.size(); ++i) {
    const char c = params[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    else if (c == '<') ++angle;
    else if (c == '>' && angle > 0) --angle;
    else if (depth == 0 && angle == 0 && c == '=' && !cut) cut = i;
    else if (depth == 0 && angle == 0 && c == ',') {
      finish(i);
      start = i + 1;
    }
  }
  finish(params.size());
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ", ";
    out += pieces[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> collect_function_declarations(std::string_view text) {
  std::vector<std::string> out;
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto next = skip_c_literal_or_comment(text, i)) {
      i = *next;
      continue;
    }
    const char c = text[i];
    if (depth > 0) {
      if (c == '{') ++depth;
      else if (c == '}') --depth;
      ++i;
      continue;
    }
    if (c == '{') {
      depth = 1;
      ++i;
      continue;
    }
    if (c != '(') {
      ++i;
      continue;
    }
    // A candidate: type words and a name before the parenthesis.
    std::size_t head_start = i;
    while (head_start > 0) {
      const char b = text[head_start - 1];
      if (b == '\n' || b == ')' || b == ';' || b == '=' || b == '{' || b == '}') break;
      --head_start;
    }
    auto words = head_words(text.substr(head_start, i - head_start));
    std::optional<std::size_t> close;
    if (words) {
      int nest = 0;
      std::size_t j = i + 1;
      while (j < text.size()) {
        if (auto next = skip_c_literal_or_comment(text, j)) {
          j = *next;
          continue;
        }
        if (text[j] == '(') ++nest;
        else if (text[j] == ')') {
          if (nest == 0) {
            close = j;
            break;
          }
          --nest;
        }
        ++j;
      }
    }
    std::optional<std::size_t> brace;
    if (close) {
      std::size_t k = *close + 1;
      while (k < text.size() &&
             (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r')) {
        ++k;
      }
      if (k < text.size() && text[k] == '{') brace = k;
    }
    if (!brace) {
      ++i;
      continue;
    }
    const std::string& name = words->back();
    if (name != "setup" && name != "loop") {
      std::string proto;
      for (std::size_t w = 0; w < words->size(); ++w) {
        if (w) proto += ' ';
        proto += (*words)[w];
      }
      proto += "(" + join_parameters(text.substr(i + 1, *close - i - 1)) + ");";
      out.push_back(std::move(proto));
    }
    depth = 1;
    i = *brace + 1;
  }
  return out;
}

std::vector<std::string> collect_define_blocks(std::string_view text) {
  std::vector<std::string> out;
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
      if (directive == "define" && depth == 0) {
        out.emplace_back(text.substr(line_start, end - line_start));
      }
      i = end;
      line_clean = false;
      continue;
    }
    if (c == '{') ++depth;
    else if (c == '}' && depth > 0) --depth;
    if (!(c == ' ' || c == '\t' || c == '\r')) line_clean = false;
    ++i;
  }
  return out;
}

}  // namespace velkac::sketch
