// The directive scanner that the code tabs' scans share: the text walked
// as the preprocessor reads it, its live directives, the header an
// #include names. Private to velkac/sketch.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkac::sketch {

// Walks the text as the preprocessor reads it: spliced lines joined, every
// literal and comment handed to on_lexeme(start), every directive that
// is live code (a # with nothing before it on its logical line but blanks
// and comments, each comment being one blank) to on_directive(name, block,
// rest) and every other byte but a line break to on_code(i), which returns
// the position to go on from. A line ends at LF, CR LF or a lone CR. The
// block is the directive's whole text, from its line's start (the line a
// comment before the # began on), spliced lines and the comments it holds
// included; rest is its text after the name.
template <class Lexeme, class Directive, class Code>
void walk_directives(std::string_view text, Lexeme&& on_lexeme, Directive&& on_directive, Code&& on_code) {
  std::size_t line_start = 0;
  bool line_clean = true;  // only blanks and comments so far on this line
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto next = after_splice(text, i)) {
      i = *next;  // the same logical line goes on
      continue;
    }
    if (auto end = line_break_end(text, i)) {
      line_start = *end;
      line_clean = true;
      i = *end;
      continue;
    }
    if (auto next = skip_lexeme(text, i)) {
      if (text[i] != '/') line_clean = false;  // a literal is a token
      on_lexeme(i);
      i = *next;
      continue;
    }
    const char c = text[i];
    if (c == '#' && line_clean) {
      std::size_t k = i + 1;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
      const std::size_t name_start = k;
      while (k < text.size() && is_ident_char(text[k])) ++k;
      // The directive ends at the first line break outside a comment that no
      // splice continues.
      std::size_t end = k;
      while (end < text.size() && !line_break_end(text, end)) {
        end = after_splice(text, end).or_else([&] { return skip_lexeme(text, end); }).value_or(end + 1);
      }
      on_directive(text.substr(name_start, k - name_start), text.substr(line_start, end - line_start),
                   text.substr(k, end - k));
      i = end;
      line_clean = false;
      continue;
    }
    if (!(c == ' ' || c == '\t' || c == '\f' || c == '\v')) line_clean = false;
    i = on_code(i);
  }
}

// One live directive: its name, its whole text (see walk_directives), its
// text after the name, and the brace depth it stands at.
struct DirectiveLine {
  std::string_view name;
  std::string_view block;
  std::string_view rest;
  std::size_t depth;
};

// Calls `visit` with every live directive (see walk_directives).
template <class Visit>
void for_each_directive(std::string_view text, Visit&& visit) {
  std::size_t depth = 0;
  walk_directives(
      text, [](std::size_t) {},
      [&](std::string_view name, std::string_view block, std::string_view rest) {
        visit(DirectiveLine{name, block, rest, depth});
      },
      [&](std::size_t i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && depth > 0) --depth;
        return i + 1;
      });
}

// The header an #include names ("cfg.h" or <Wire.h>), with its delimiters,
// from the directive's text after its name; blanks and comments before it
// are passed over.
inline std::string_view included_header(std::string_view rest) {
  std::size_t k = 0;
  while (k < rest.size()) {
    if (rest[k] == ' ' || rest[k] == '\t') {
      ++k;
    } else if (auto next = after_splice(rest, k)) {
      k = *next;
    } else if (rest.substr(k, 2) == "/*" || rest.substr(k, 2) == "//") {
      k = *skip_lexeme(rest, k);
    } else {
      break;
    }
  }
  rest.remove_prefix(k);
  if (rest.empty()) return {};
  const char close = rest.front() == '<' ? '>' : rest.front() == '"' ? '"' : '\0';
  if (close == '\0') return {};
  const auto end = rest.find(close, 1);
  return end == std::string_view::npos ? std::string_view{} : rest.substr(0, end + 1);
}

}  // namespace velkac::sketch
