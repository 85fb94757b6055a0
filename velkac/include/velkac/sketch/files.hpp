// Small generated files of the sketch folder: the fallback sketch.ino, the
// symbol-alias header and the cross-tab declarations header; the scans of
// the code tabs' directives and of the headers they include. The language
// server's view of the ino tabs is ino_shared.hpp.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project/project.hpp>
#include <velkac/sketch/ino_shared.hpp>

namespace velkac::sketch {

// sketch.ino of a project without an `ino` tab: the generated headers,
// the serial channels' set-up lines and the first ladder's set-up in
// setup(), the channels' poll lines and every scan in loop().
std::string emit_fallback_sketch(std::string_view project_name, const Board& board,
                                 const std::vector<Ladder>& ladders, std::string_view setup_text = {},
                                 std::string_view loop_text = {});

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

// The ino tabs in the order the build joins them into one unit: the main
// tab (the first ino tab), then the others by file name, equal names in
// project order.
std::vector<const Code*> ino_build_order(const std::vector<Code>& tabs);

// The sketch file of an ino tab (name and ".ino"), or nothing for a name
// that the code-tab name rule refuses (no include line can carry it).
std::optional<std::string> ino_file_name(const Code& tab);


// The top-level #define directives of the text (continued lines included).
std::vector<std::string> collect_define_blocks(std::string_view text);

// The top-level #define, #undef and #include directives of the text that
// are live code (outside comments and literals, spliced lines read as one,
// outside braces), in text order, under the #if conditions around them;
// the conditionals are balanced, the includes of the generated headers
// left out and every other include put under a test that its header
// exists. Empty when the text has none of them.
std::vector<std::string> collect_shared_directives(std::string_view text);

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

// The headers of the text's live top-level includes, with their delimiters,
// each with the byte offset of its directive's name in the text.
std::vector<std::pair<std::string, std::size_t>> collect_included_headers_at(std::string_view text);

// Where a build resolves the headers a sketch includes: folders searched
// directly, in order (the core's and the variant's), then the library
// folders, the one the build prefers first (each holds one folder per
// library). `more`, when given, is asked once, when a header is found in
// none of them, for further folders to search after them (those that cost
// a run of the Arduino tool to learn).
struct LibrarySearch {
  std::vector<std::filesystem::path> include_folders;
  std::vector<std::filesystem::path> library_folders;
  std::function<LibrarySearch()> more;
};

// A memory-shaped name that a library header takes for itself: the header
// as its includer names it, the name, and the code tab (index) and 1-based
// line of the tab's include that leads to the header.
struct LibraryMemoryName {
  std::string header;
  std::string name;
  std::size_t tab = 0;
  std::size_t line = 0;
  friend bool operator==(const LibraryMemoryName&, const LibraryMemoryName&) = default;
};

// The memory-shaped names the headers the code tabs include take for
// themselves, those headers' own includes followed. Every live include of
// a tab that names no tab of the project is looked up as the Arduino build
// finds it: in the include folders, then in each library (folders in
// order, libraries by folder name) at <library>/src/<header>, then
// <library>/<header>; the first found is read (none over 4 MiB). A header
// a tab names by an absolute path or with ".." is not looked up. Inside a
// header found, a quoted include is looked for beside it first (within
// its library), then as above; each header is read once, up to 16 includes
// deep and 512 headers in all. In the order found. The build and the editor's shadow sketch leave
// the same names out of velka_runtime.h.
std::vector<LibraryMemoryName> library_memory_names(const std::vector<Code>& tabs, const LibrarySearch& search);

// The (header, name) pairs of the findings, for the compiler entry.
std::vector<std::pair<std::string, std::string>> library_name_pairs(const std::vector<LibraryMemoryName>& found);

}  // namespace velkac::sketch
