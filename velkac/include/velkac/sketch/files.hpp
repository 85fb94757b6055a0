// Small generated files of the sketch folder: the fallback sketch.ino, the
// symbol-alias header and the cross-tab declarations header.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project/project.hpp>

namespace velkac::sketch {

// sketch.ino of a project without an `ino` tab: the generated headers,
// the first ladder's set-up in setup() and every scan in loop().
std::string emit_fallback_sketch(std::string_view project_name, const Board& board,
                                 const std::vector<Ladder>& ladders);

// symbols_generated.h from the accepted aliases (name, expansion) and the
// excluded symbols (name, reason), each in the order given.
std::string emit_symbols_header(
    const std::vector<std::pair<std::string, std::string>>& aliases,
    const std::vector<std::pair<std::string, std::string>>& excluded);

// ino_shared.h of a built sketch: a single comment line (180 bytes).
inline constexpr std::string_view kInoSharedPlaceholder =
    "// Auto-generated placeholder. Cross-.ino calls are resolved by arduino-cli concatenation "
    "at build time. (LSP visibility only \xE2\x80\x94 see ino_shared.h full variant in lsp-sketch "
    "dir.)\n";

// Prototypes of the top-level functions defined in the text, in order
// (setup and loop left out). Shared with the globals scan.
using velkac::collect_function_declarations;

// The full ino_shared.h of the language-server sketch: the headers the ino
// tabs include (with what configures them), then the top-level defines,
// extern declarations of the globals and prototypes of the functions of
// every ino tab (tabs by name, stable).
std::string generate_ino_shared(const std::vector<Code>& tabs);

// The top-level #define directives of the text (continued lines included).
std::vector<std::string> collect_define_blocks(std::string_view text);

// The includes of the text that are live code (outside comments and
// literals, spliced lines read as one, outside braces), each with the
// #define and #undef lines before it and under the #if conditions around
// it, in text order; the conditionals are balanced and the includes of the
// generated headers left out. Empty when the text includes nothing.
std::vector<std::string> collect_include_setup(std::string_view text);

// A name of a memory cell's shape: one of the letters P, M, D, C, T, R and
// a decimal index without leading zeros (P0, D12).
bool is_memory_name(std::string_view name);

// The headers of the text's live top-level includes, with their delimiters
// ("cfg.h", <Wire.h>), in text order.
std::vector<std::string> collect_included_headers(std::string_view text);

// The memory-shaped names a header declares where the code that includes
// it sees them: its macros, and at namespace scope (extern "C" blocks
// included, namespaces and classes not) the names of its variables,
// functions and types and the enumerators of its unscoped enums. Template
// parameters, parameters, members and names used in initialisers are not
// declarations of that kind. In text order, each once.
std::vector<std::string> scan_header_memory_names(std::string_view text);

// The memory-shaped names (header as included, name) that the library
// headers the code tabs include take for themselves: every live include
// that names no tab of the project is looked up in the user library folder
// as the Arduino tool finds it (<library>/src/<header>, then
// <library>/<header>, libraries by folder name), and the first header found
// is scanned (none over 4 MiB). A header name that is absolute or climbs out
// with ".." is not looked up. Nothing without a folder. The build and the
// editor's shadow sketch leave the same names out of velka_runtime.h.
std::vector<std::pair<std::string, std::string>> library_memory_names(
    const std::vector<Code>& tabs, const std::optional<std::filesystem::path>& libraries_dir);

}  // namespace velkac::sketch
