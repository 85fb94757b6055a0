// The user's code tabs in the sketch: the main tab gets the ladder set-up
// calls and the serial-channel lines; the text services the generators of
// the sketch share (literal skipping, identifier search, processor names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <velkac/names/globals_scan.hpp>
#include <velkac/names/names.hpp>
#include <velkac/project/project.hpp>

namespace velkac::sketch {

// At `pos` a string or character literal or a comment starts: the position
// just after it (a line comment stops before its line feed; an unclosed
// one runs to the end). Otherwise none. Shared with the globals scan.
using velkac::skip_c_literal_or_comment;

// The end of the line break at i (LF, CR LF or a lone CR, as the compiler
// reads them), or none.
std::optional<std::size_t> line_break_end(std::string_view text, std::size_t i);

// The position after a line splice (a backslash, blanks the compiler passes
// over, and a line break) that starts at i, or none.
std::optional<std::size_t> after_splice(std::string_view text, std::size_t i);

// Skips the literal or comment at i as the compiler reads it: a line
// comment runs on over spliced lines and ends before the line break.
std::optional<std::size_t> skip_lexeme(std::string_view text, std::size_t i);

// Calls `visit` with every identifier token outside literals and comments
// until it returns true; numbers (1D2, 0x1F) never yield identifiers.
template <class Visit>
void for_each_identifier(std::string_view text, Visit&& visit);

// The classes, structures and unions the code tabs define by name, each
// with the names its body declares directly (its members, read as below);
// where several classes share a name, only the names all of them declare.
using ClassMembers = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;
ClassMembers collect_class_members(const std::vector<std::string_view>& texts);

// As for_each_identifier, but without the names of members: an identifier
// right after `.` or `->`, or after `::` that follows a name or a template's
// closing `>` (`conf.pid[i].D8`, `p->M1`, `Menu::D8`), comments and blanks
// allowed between, names a member of a class, structure or namespace; the
// names a class, structure or union body (or a scoped enumeration) declares
// directly are its members too (`struct Pid { int16_t D8; };`), though what
// stands after `=` or inside parentheses or brackets there is read (an
// initialiser `= D9`, a constructor's `D8(D9)`). Inside the braces that a
// class body holds (a member function's body, a brace initialiser) a name
// the class or an enclosing class declares is that member too, so is a
// name of `classes[C]` in the head after `C::f(` and in the body of a
// member function `C::f` defined outside its class at namespace scope. A
// name after a leading `::` or after `velka_memory::` is the global one,
// and is visited; so is every other name, a parameter or local variable
// included.
void for_each_unqualified_identifier(std::string_view text, const ClassMembers& classes,
                                     const std::function<bool(std::string_view)>& visit);

// An identifier token equal to `name` occurs outside literals and comments.
bool contains_identifier(std::string_view text, std::string_view name);

// "atmega..." -> "ATmega..."; anything else unchanged.
std::string display_mcu_name(std::string_view chip);

// "ino", "h", "cpp", "c".
std::string_view tab_extension(CodeLanguage language);

// Brace positions of every definition `void <name>()` or `void <name>(void)`
// outside any braces, read token by token: blanks, line breaks, splices and
// comments may stand between the tokens; a declaration, a call, a method
// inside a class or namespace, and the words inside comments, literals and
// preprocessing directives are no definition.
std::vector<std::size_t> find_void_function_braces(std::string_view text, std::string_view name);

// Indentation of the first statement after the brace; four spaces when the
// body is empty.
std::string detect_body_indent(std::string_view text, std::size_t brace);

// Whether the project's code or settings need the memory areas M, D and R
// at run time. `memory_aliases` are the accepted symbol aliases of M, D or R.
bool project_uses_plc_memory(const Project& project, std::uint8_t protocol_kind,
                             const std::vector<std::string>& memory_aliases);

struct SetupInjectionError {
  enum class Kind : std::uint8_t { NotFound, Ambiguous };
  Kind kind = Kind::NotFound;
  std::size_t matches = 0;
  friend bool operator==(const SetupInjectionError&, const SetupInjectionError&) = default;
};

// Ladder set-up calls (or the runtime start) after the brace of setup().
// Each insertion ends in a `#line` that gives the user's lines below their
// own numbers again.
std::expected<std::string, SetupInjectionError> inject_setup_calls(
    std::string_view content, const std::vector<Ladder>& ladders, bool uses_memory);

// Serial-channel set-up lines into setup() (dropped silently unless there
// is exactly one) and poll lines into loop(); fails unless loop() exists
// exactly once when there are poll lines.
std::expected<std::string, std::monostate> inject_setup_loop_hooks(std::string_view content,
                                                                   std::string_view setup_text,
                                                                   std::string_view loop_text);

// Some code tab calls velka_runtime_begin or the first ladder's set-up.
bool user_code_starts_runtime(const Project& project);

// `#include "<name>"` of one of the generated headers (velka_runtime.h,
// ladder_generated.h, ino_shared.h, symbols_generated.h), with Unicode
// whitespace allowed around the parts.
bool is_generated_include(std::string_view line);

// The text without a leading UTF-8 byte-order mark, which an editor may
// save at the start of a file: the compiler reads it as nothing.
std::string_view without_byte_order_mark(std::string_view content);

// ---- template body ----------------------------------------------------------

inline bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

template <class Visit>
void for_each_identifier(std::string_view text, Visit&& visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto next = skip_c_literal_or_comment(text, i)) {
      i = *next;
      continue;
    }
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      std::size_t j = i;
      while (j < text.size() && is_ident_char(text[j])) ++j;
      if (visit(text.substr(i, j - i))) return;
      i = j;
    } else if (c >= '0' && c <= '9') {
      while (i < text.size() && (is_ident_char(text[i]) || text[i] == '.')) ++i;
    } else {
      ++i;
    }
  }
}

}  // namespace velkac::sketch
