// The user's code tabs in the sketch: set-up calls and serial lines put
// into the main tab, and the text searches the generators share.
#include <velkac/sketch/tabs.hpp>

#include <algorithm>
#include <optional>
#include <variant>

#include <support/text.hpp>
#include <velkac/project/project.hpp>

namespace velkac::sketch {

bool contains_identifier(std::string_view text, std::string_view name) {
  bool found = false;
  for_each_identifier(text, [&](std::string_view id) { return found = id == name; });
  return found;
}

std::optional<std::size_t> line_break_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return std::nullopt;
  if (text[i] == '\n') return i + 1;
  if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
  return std::nullopt;
}

std::optional<std::size_t> after_splice(std::string_view text, std::size_t i) {
  if (i >= text.size() || text[i] != '\\') return std::nullopt;
  // Blanks between the backslash and the line break are passed over, as the
  // compiler does (with a warning).
  std::size_t k = i + 1;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\f' || text[k] == '\v')) ++k;
  return line_break_end(text, k);
}

std::optional<std::size_t> skip_lexeme(std::string_view text, std::size_t i) {
  if (text.substr(i, 2) == "//") {
    std::size_t k = i + 2;
    while (k < text.size() && !line_break_end(text, k)) k = after_splice(text, k).value_or(k + 1);
    return k;
  }
  return skip_c_literal_or_comment(text, i);
}

std::string display_mcu_name(std::string_view chip) {
  if (chip.size() >= 6 && chip.starts_with("atmega")) {
    return "ATmega" + std::string(chip.substr(6));
  }
  return std::string(chip);
}

std::string_view tab_extension(CodeLanguage language) {
  switch (language) {
    case CodeLanguage::Ino: return "ino";
    case CodeLanguage::H: return "h";
    case CodeLanguage::Cpp: return "cpp";
    case CodeLanguage::C: return "c";
  }
  return "ino";
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::size_t skip_ws(std::string_view text, std::size_t i) {
  while (i < text.size() && is_ws(text[i])) ++i;
  return i;
}

}  // namespace

std::vector<std::size_t> find_void_function_braces(std::string_view text, std::string_view name) {
  std::vector<std::size_t> out;
  std::size_t i = 0;
  while (true) {
    i = text.find("void", i);
    if (i == std::string_view::npos) break;
    auto mismatch = [&] { ++i; };
    if ((i > 0 && is_ident_char(text[i - 1])) || i + 4 >= text.size() ||
        is_ident_char(text[i + 4])) {
      mismatch();
      continue;
    }
    std::size_t p = skip_ws(text, i + 4);
    if (text.substr(p, name.size()) != name || p + name.size() >= text.size() ||
        is_ident_char(text[p + name.size()])) {
      mismatch();
      continue;
    }
    p = skip_ws(text, p + name.size());
    if (p >= text.size() || text[p] != '(') {
      mismatch();
      continue;
    }
    p = skip_ws(text, p + 1);
    if (p >= text.size() || text[p] != ')') {
      mismatch();
      continue;
    }
    p = skip_ws(text, p + 1);
    if (p >= text.size() || text[p] != '{') {
      mismatch();
      continue;
    }
    out.push_back(p);
    i = p + 1;
  }
  return out;
}

std::string detect_body_indent(std::string_view text, std::size_t brace) {
  std::string_view rest = text.substr(std::min(brace + 1, text.size()));
  while (true) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t k = 0;
    while (k < line.size() && is_ws(line[k])) ++k;
    if (k < line.size()) {
      if (line[k] == '}') return "    ";
      return std::string(line.substr(0, k));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return "    ";
}

namespace {

bool has_slave_channel(const CommConfig& comm) {
  for (const auto* channel : {&comm.serial1, &comm.serial2, &comm.serial3}) {
    if (*channel && ((*channel)->protocol == CommProtocol::ModbusRtuSlave ||
                     (*channel)->protocol == CommProtocol::CnetSlave)) {
      return true;
    }
  }
  return false;
}

bool is_memory_token(std::string_view id) {
  if (id.empty() || (id[0] != 'D' && id[0] != 'M' && id[0] != 'R')) return false;
  for (std::size_t i = 1; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
  }
  return true;
}

// The number N of a `#line N` directive whose `#` stands at i, or none.
std::optional<std::size_t> line_directive_number(std::string_view text, std::size_t i) {
  auto blank = [&](std::size_t k) { return k < text.size() && (text[k] == ' ' || text[k] == '\t'); };
  std::size_t k = i + 1;
  while (blank(k)) ++k;
  if (text.substr(k, 4) != "line" || !blank(k + 4)) return std::nullopt;
  k += 4;
  while (blank(k)) ++k;
  std::size_t n = 0;
  const std::size_t digits = k;
  while (k < text.size() && text[k] >= '0' && text[k] <= '9' && n < 100000000) n = n * 10 + (text[k++] - '0');
  if (k == digits) return std::nullopt;
  return n;
}

// The line number the compiler gives the byte at pos: lines counted from the
// start of the text and restarted by every `#line N` outside comments and
// literals, so an earlier insertion and its directive do not move it.
std::size_t presumed_line_at(std::string_view text, std::size_t pos) {
  std::size_t line = 1;
  std::optional<std::size_t> restart;  // the number the line after the directive gets
  bool line_start = true;              // nothing but blanks since the line began
  // A line end after a backslash splices the lines: the line count goes on,
  // but the line (and a directive on it) goes on too. Unlike the directive
  // walk of the generated headers, a lone CR ends a line here, and a block
  // comment before the # counts as a blank.
  auto new_line = [&](std::size_t at) {
    std::size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t' || text[before - 1] == '\f' ||
                          text[before - 1] == '\v')) {
      --before;
    }
    const bool splice = before > 0 && text[before - 1] == '\\';
    line = restart && !splice ? *restart : line + 1;
    if (!splice) restart.reset();
    return splice;
  };
  std::size_t i = 0;
  while (i < pos && i < text.size()) {
    if (auto end = line_break_end(text, i)) {
      if (!new_line(i)) line_start = true;
      i = *end;
      continue;
    }
    if (auto next = skip_lexeme(text, i)) {
      // A block comment counts as a blank; a literal ends the line start.
      if (text[i] != '/') line_start = false;
      for (std::size_t k = i; k < std::min(*next, pos);) {
        auto end = line_break_end(text, k);
        if (end) new_line(k);
        k = end ? *end : k + 1;
      }
      i = *next;
      continue;
    }
    if (text[i] == '#' && line_start) restart = line_directive_number(text, i);
    if (text[i] != ' ' && text[i] != '\t') line_start = false;
    ++i;
  }
  return line;
}

// Blanks as wide as the brace's line up to and including the brace: a tab
// stays a tab and every other byte becomes a space, so text after them
// stands at the column it had after the brace, whether the compiler counts
// bytes or expands tabs.
std::string brace_line_pad(std::string_view content, std::size_t brace) {
  std::size_t start = brace;
  while (start > 0 && content[start - 1] != '\n' && content[start - 1] != '\r') --start;
  std::string pad;
  for (std::size_t k = start; k <= brace; ++k) pad += content[k] == '\t' ? '\t' : ' ';
  return pad;
}

// Puts the lines after the brace, each on its own line with the body's
// indent, then a `#line` directive that gives the rest of the brace's line
// the brace's own number again, so the user's lines below keep the numbers
// they have in the tab. When the brace's line goes on after the brace, that
// rest starts after blanks as wide as the text before it, so its columns
// stay too. The directive names no file: the file stays the one the build
// names for the tab.
std::string insert_lines(std::string_view content, std::size_t brace,
                         const std::vector<std::string>& lines) {
  if (lines.empty()) return std::string(content);
  const std::string indent = detect_body_indent(content, brace);
  std::string insertion;
  for (const auto& line : lines) insertion += "\n" + indent + line;
  insertion += "\n#line " + std::to_string(presumed_line_at(content, brace)) + "\n";
  if (!line_break_end(content, brace + 1) && brace + 1 < content.size()) insertion += brace_line_pad(content, brace);
  std::string out(content.substr(0, brace + 1));
  out += insertion;
  out += content.substr(brace + 1);
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

bool project_uses_plc_memory(const Project& project, std::uint8_t protocol_kind,
                             const std::vector<std::string>& memory_aliases) {
  const auto& r = project.retain;
  bool uses = !project.ladders.empty() &&
              (project.monitoring.enabled || r.option1 || r.option2 || r.power_pin.has_value() ||
               r.detect_ms != 0 || !r.entries.empty());
  uses = uses || has_slave_channel(project.comm);
  if (protocol_kind >= 1 && protocol_kind <= 3) return uses;
  if (uses) return true;
  for (const auto& tab : project.code) {
    bool hit = false;
    for_each_identifier(tab.content, [&](std::string_view id) {
      if (is_memory_token(id)) return hit = true;
      for (const auto& alias : memory_aliases) {
        if (id == alias) return hit = true;
      }
      return false;
    });
    if (hit) return true;
  }
  return false;
}

std::expected<std::string, SetupInjectionError> inject_setup_calls(
    std::string_view content, const std::vector<Ladder>& ladders, bool uses_memory) {
  const bool any_cell =
      std::any_of(ladders.begin(), ladders.end(), [](const Ladder& l) { return !l.cells.empty(); });
  if (!uses_memory && !any_cell) return std::string(content);
  std::vector<std::string> lines;
  if (!ladders.empty()) {
    lines.push_back(ladders.front().name + "Setup();");
    for (std::size_t i = 1; i < ladders.size(); ++i) {
      if (!ladders[i].cells.empty()) lines.push_back(ladders[i].name + "Setup();");
    }
  } else {
    lines.emplace_back(
        "void velka_runtime_begin(); // 래더가 없어도 M/D/R 을 쓰는 코드가 있어 런타임을 연다");
    lines.emplace_back("velka_runtime_begin();");
  }
  auto braces = find_void_function_braces(content, "setup");
  if (braces.empty()) return std::unexpected(SetupInjectionError{SetupInjectionError::Kind::NotFound, 0});
  if (braces.size() > 1) {
    return std::unexpected(
        SetupInjectionError{SetupInjectionError::Kind::Ambiguous, braces.size()});
  }
  return insert_lines(content, braces.front(), lines);
}

std::expected<std::string, std::monostate> inject_setup_loop_hooks(std::string_view content,
                                                                   std::string_view setup_text,
                                                                   std::string_view loop_text) {
  std::string text(content);
  if (!setup_text.empty()) {
    auto braces = find_void_function_braces(text, "setup");
    if (braces.size() == 1) text = insert_lines(text, braces.front(), split_lines(setup_text));
  }
  if (!loop_text.empty()) {
    auto braces = find_void_function_braces(text, "loop");
    if (braces.size() != 1) return std::unexpected(std::monostate{});
    text = insert_lines(text, braces.front(), split_lines(loop_text));
  }
  return text;
}

bool user_code_starts_runtime(const Project& project) {
  const std::string setup =
      project.ladders.empty() ? std::string() : project.ladders.front().name + "Setup";
  for (const auto& tab : project.code) {
    if (contains_identifier(tab.content, "velka_runtime_begin")) return true;
    if (!setup.empty() && contains_identifier(tab.content, setup)) return true;
  }
  return false;
}

bool is_generated_include(std::string_view line) {
  auto rest = support::trim_start(line);
  if (!rest.starts_with('#')) return false;
  rest = support::trim_start(rest.substr(1));
  if (!rest.starts_with("include")) return false;
  rest = support::trim_start(rest.substr(7));
  if (!rest.starts_with('"')) return false;
  rest.remove_prefix(1);
  const auto close = rest.find('"');
  if (close == std::string_view::npos) return false;
  const auto name = rest.substr(0, close);
  if (!support::is_blank(rest.substr(close + 1))) return false;
  return name == "ino_shared.h" || name == "velka_runtime.h" || name == "ladder_generated.h" ||
         name == "symbols_generated.h";
}

std::string_view without_byte_order_mark(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  return content;
}

}  // namespace velkac::sketch
