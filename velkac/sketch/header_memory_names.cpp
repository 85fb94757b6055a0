// The PLC memory names that a header declares (the header memory-name scan).
#include <velkac/sketch/files.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include <support/fs.hpp>
#include <velkac/sketch/tabs.hpp>

#include "directive_scan.hpp"

namespace velkac::sketch {

// Finds the PLC memory names that a header declares as macros, as names at namespace scope or as
// values of unscoped enums. is_memory_name sets the form: one of six letters and a decimal number
// without leading zeros, so D0 and D10 pass while D and D01 do not. scan_header_memory_names walks
// the text once through walk_directives, whose callbacks share a stack of open blocks and a few
// flags that tell a declared name from a used one.
bool is_memory_name(std::string_view name) {
  if (name.size() < 2 || std::string_view("PMDCTR").find(name[0]) == std::string_view::npos) return false;
  if (name[1] == '0' && name.size() > 2) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> scan_header_memory_names(std::string_view text) {
  std::vector<std::string> out;
  // Filters by form and drops repeats, so the callers can pass any word; the result keeps the
  // order of first appearance.
  auto add = [&](std::string_view name) {
    if (is_memory_name(name) && std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  };
  // The blocks that enclose the position: a block of namespace scope (an
  // extern "C" block), the list of an unscoped enum, or any other block
  // (a namespace, a class, a function body, an initialiser).
  enum class Block : std::uint8_t { Linkage, Enumerators, Other };
  std::vector<Block> blocks;
  auto at_namespace_scope = [&] {
    // True with no open block as well, since all_of over an empty stack holds.
    return std::all_of(blocks.begin(), blocks.end(), [](Block b) { return b == Block::Linkage; });
  };
  std::size_t parens = 0;    // ( and [ at the current block
  std::size_t angles = 0;    // < of a template head or template arguments
  bool in_initialiser = false;  // after = of a declaration, up to , or ;
  bool after_enum = false, enum_scoped = false, after_linkage = false;
  bool enumerator_expected = false;
  bool template_declaration = false;  // the names after a template head are its own
  std::string_view last_word;
  auto on_lexeme = [&](std::size_t start) {
    after_linkage = text[start] == '"' && last_word == "extern";
  };
  auto on_directive = [&](std::string_view name, std::string_view, std::string_view rest) {
    if (name != "define") return;
    std::size_t k = 0;
    while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t')) ++k;
    const std::size_t macro = k;
    while (k < rest.size() && is_ident_char(rest[k])) ++k;
    // The name ends at the first character that is no identifier character, so a macro with
    // parameters is found too. The open blocks do not matter, as macros ignore scope.
    add(rest.substr(macro, k - macro));
  };
  walk_directives(text, on_lexeme, on_directive, [&](std::size_t i) -> std::size_t {
    const char c = text[i];
    if (is_ident_char(c)) {
      std::size_t k = i;
      while (k < text.size() && is_ident_char(text[k])) ++k;
      const std::string_view word = text.substr(i, k - i);
      const bool number = c >= '0' && c <= '9';
      if (!number) {
        if (!blocks.empty() && blocks.back() == Block::Enumerators && parens == 0) {
          // Only the first word after the brace or a comma is the enumerator: { D1 = M2, D3 }
          // gives D1 and D3 but not M2.
          if (enumerator_expected) add(word);
          enumerator_expected = false;
        } else if (at_namespace_scope() && parens == 0 && angles == 0 && !in_initialiser &&
                   !template_declaration) {
          add(word);
        }
        // Set after the word itself was handled; the names that follow are skipped until a brace
        // or semicolon.
        if (word == "template" && at_namespace_scope()) template_declaration = true;
        if (word == "enum" && parens == 0) {
          after_enum = true;
          enum_scoped = false;
        } else if (after_enum && (word == "class" || word == "struct") && last_word == "enum") {
          enum_scoped = true;
        }
        last_word = word;
      } else {
        last_word = {};
      }
      return k;
    }
    switch (c) {
      case '{':
        // Decided before the flags are cleared below, because it depends on what stood in front of
        // the brace.
        blocks.push_back(after_linkage ? Block::Linkage
                         : after_enum && !enum_scoped && parens == 0 && !in_initialiser && at_namespace_scope()
                             ? Block::Enumerators
                                                                                          : Block::Other);
        enumerator_expected = blocks.back() == Block::Enumerators;
        after_enum = false;
        after_linkage = false;
        in_initialiser = false;
        template_declaration = false;
        parens = 0;
        angles = 0;
        break;
      case '}':
        // A closing brace without an open block is ignored. Names after it count again, so struct
        // S { int x; } D7; gives D7.
        if (!blocks.empty()) blocks.pop_back();
        parens = 0;
        angles = 0;
        in_initialiser = false;
        break;
      case '(':
      case '[':
        ++parens;
        break;
      case ')':
      case ']':
        if (parens > 0) --parens;
        break;
      case '<':
        // Counts as an opening bracket only right after a word, so a comparison with a number on
        // its left does not hide later names.
        if (parens == 0 && !last_word.empty()) ++angles;
        break;
      case '>':
        if (angles > 0) --angles;
        break;
      case '=':
        if (parens == 0 && angles == 0 && i + 1 < text.size() && text[i + 1] != '=') {
          if (!blocks.empty() && blocks.back() == Block::Enumerators) {
            enumerator_expected = false;
          } else {
            in_initialiser = true;
          }
        }
        break;
      case ',':
        if (parens == 0 && angles == 0) {
          // The next declarator starts here: int D1 = M5, D2; gives D1 and D2, while M5 falls
          // inside the initialiser.
          in_initialiser = false;
          if (!blocks.empty() && blocks.back() == Block::Enumerators) enumerator_expected = true;
        }
        break;
      case ';':
        parens = 0;
        angles = 0;
        in_initialiser = false;
        after_enum = false;
        template_declaration = false;
        break;
      default:
        break;
    }
    // Blanks keep both states, so extern "C" { and enum class are recognised with spaces between
    // their parts.
    if (c != ' ' && c != '\t' && c != '\r') {
      after_linkage = false;
      last_word = {};
    }
    return i + 1;
  });
  return out;
}

}  // namespace velkac::sketch
