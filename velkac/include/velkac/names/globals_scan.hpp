// The Arduino globals scan: a light, fault-tolerant reading of the `ino`
// code tabs that finds their top-level variable declarations, the
// declarations the ladder cannot use (with the reason) and the names of the
// functions they define. No preprocessor, no full parser; the scan never
// fails and reads every tab in a few linear passes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <velkac/names/names.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// The globals of the `ino` tabs (tabs of other languages are not read),
// tabs taken in bytewise name order (stable for equal names).
ArduinoGlobalsReport scan_arduino_globals(std::span<const Code> tabs);

// The text with every comment byte replaced by a blank, newlines kept;
// string and character literals copied unchanged. Same length in bytes.
std::string blank_c_comments(std::string_view text);

// At a quote: the position just behind the literal that starts there (a
// backslash skips the next byte; an unterminated literal runs to the end).
// At "/*": behind the next "*/", or the end. At "//": the next newline, or
// the end. Anywhere else: nothing.
std::optional<std::size_t> skip_c_literal_or_comment(std::string_view text, std::size_t pos);

// One top-level statement of a comment-blanked text: [start, end) with the
// leading white space skipped. A block statement ended at a top-level "{"
// and holds the header in front of it.
struct TopLevelStatement {
  std::size_t start = 0;
  std::size_t end = 0;
  bool is_block = false;
  bool in_conditional = false;  // inside #if / #ifdef / #ifndef
  friend bool operator==(const TopLevelStatement&, const TopLevelStatement&) = default;
};
std::vector<TopLevelStatement> split_top_level_statements(std::string_view blanked);

// A single-variable declaration: the type words as written ("*" and "&"
// kept on the word they follow, const and volatile included), the name and
// the array suffix ("[32]", "" when none).
struct GlobalVariableDecl {
  std::vector<std::string> type_words;
  std::string name;
  std::string array_suffix;
  friend bool operator==(const GlobalVariableDecl&, const GlobalVariableDecl&) = default;
};
// A declaration the ladder cannot use, with the names it declares (none
// when no name could be read).
struct GlobalSkipDecl {
  std::vector<std::string> names;
  SkipReason reason = SkipReason::Unparsed;
  friend bool operator==(const GlobalSkipDecl&, const GlobalSkipDecl&) = default;
};
// std::monostate: the statement is no variable declaration.
using GlobalDeclaration = std::variant<std::monostate, GlobalVariableDecl, GlobalSkipDecl>;

// Reads one (non-block) statement text.
GlobalDeclaration parse_global_declaration(std::string_view statement);

// The memory class of a variable from its type words as written.
GlobalClass classify_global_type(std::span<const std::string> type_words);

// The forward declarations of the text's top-level function definitions,
// one per definition in text order: head words, "(", the parameters without
// default arguments, ");". Definitions of `setup` and `loop` are left out.
std::vector<std::string> collect_function_declarations(std::string_view text);

// As above with `setup` and `loop` kept: every top-level definition.
std::vector<std::string> collect_function_definitions(std::string_view text);

// The offset of the first top-level function definition's statement (its
// first token, `template` or `static` included), `setup` and `loop` counted;
// nothing when the text defines no function at the top level.
std::optional<std::size_t> first_function_definition(std::string_view text);

}  // namespace velkac
