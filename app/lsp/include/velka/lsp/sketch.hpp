// The shadow sketch: per process and sketch name, a folder below
// <data>/lsp-sketch/<pid>/ that holds the main code tab, the project's
// other ino tabs and the five generated headers, so that the language
// server sees the declarations of a build, and the server's configuration
// that gives each ino tab its place in the build's order (a tab's document
// reads the tabs before it through ino_shared.h, as the build joins them).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/project/project.hpp>
#include <velkac/sketch/files.hpp>
#include <velkac/sketch/ino_shared.hpp>

namespace velka::lsp {

inline constexpr std::string_view kManagedRoot = "lsp-sketch";

// The generated headers of the shadow sketch.
inline constexpr std::string_view kRuntimeHeader = "velka_runtime.h";
inline constexpr std::string_view kBoardPinsHeader = "board_pins.h";
inline constexpr std::string_view kLadderHeader = "ladder_generated.h";
inline constexpr std::string_view kInoSharedHeader = "ino_shared.h";
inline constexpr std::string_view kSymbolsHeader = "symbols_generated.h";

// The same, in the order of writing and of every list.
inline constexpr std::string_view kHeaderFiles[] = {kRuntimeHeader, kBoardPinsHeader, kLadderHeader, kInoSharedHeader,
                                                    kSymbolsHeader};

// The language server's configuration in the shadow folder: it gives each
// ino tab's file its place in the build's order (ino_shared.h shows a tab
// the files of the tabs before it).
inline constexpr std::string_view kPlaceConfig = ".clangd";

// The text of that configuration for the tabs, the main tab's file named
// after `main_name` as lsp_prepare_sketch names it.
std::string shadow_place_config(const std::vector<velkac::Code>& tabs, std::string_view main_name);

// The flags that bring clangd's verdicts to the build's, for every file of
// the shadow folder: the build compiles with gcc's Arduino flags
// (-fpermissive, -Wno-error=narrowing) at the Arduino tool's warning level
// "none" (gcc's -w), where clang would call errors what gcc accepts.
std::vector<std::string> build_verdict_flags();

// The shared declarations without the ladder's and the runtime's names,
// beside the shared header in the shadow folder: what a tab reads first
// when no tab includes the generated headers (the ladder setting off), as
// the build then has none of those names.
inline constexpr std::string_view kSharedWithoutLadder = ".ino_shared_without_ladder.inc";
inline constexpr std::string_view kSharedWithoutLadderText =
    "// The shared declarations, without the ladder's and the runtime's names: no tab includes them.\n"
    "#define VELKA_LADDER_GENERATED_H\n#define VELKA_RUNTIME_H\n#include \"ino_shared.h\"\n";

// Whether an ino tab includes one of the generated headers that the
// ladder setting adds to every tab (and takes away from every tab).
bool tabs_include_generated_names(const std::vector<velkac::Code>& tabs);

// The configuration that gives every file of the shadow folder (`folder`)
// the build's verdicts, and every ino tab's file the shared declarations
// (the tabs before it, the prototypes) first, whatever the tab includes
// itself: the include that the ladder setting adds to a tab, or takes
// away, changes nothing of what the tab sees of the other tabs.
std::string shadow_build_config(const std::filesystem::path& folder, const std::vector<velkac::Code>& tabs);

// The sketch folder as the Arduino tool preprocesses it for a build: the
// ino tabs joined, with the prototypes that the build generates where it
// puts them (the tool's `compile --preprocess`); nothing when the tool
// cannot tell (no tool, a sketch it cannot preprocess).
using SketchPreprocessor = std::function<std::optional<std::string>(const std::filesystem::path& folder)>;

// The build's prototypes and their place, read from that text: the lines
// the tool put before a line of an ino tab (each after its #line), and the
// tab and the start of that line. `main_name` names the main tab's file as
// lsp_prepare_sketch does. Nothing when the text is no joining of the tabs
// or declares nothing.
std::optional<velkac::sketch::PrototypeBlock> build_prototype_block(std::string_view preprocessed,
                                                                    const std::vector<velkac::Code>& tabs,
                                                                    std::string_view main_name);

// For the language-server stand-in, beside the tabs: the file of the tab
// whose text gets the prototypes (only there does the build declare them
// inside a tab's own text), the 1-based line they go before, that line's
// text (to find it again in a text edited since), and the prototype lines,
// each with the file and line of its function when known:
// {"file", "line", "anchor", "prototypes": [{"text", "file", "line"}]}. An
// empty object when there is no block.
inline constexpr std::string_view kPrototypesFile = ".ino_prototypes.json";
std::string prototypes_file_text(const std::vector<velkac::Code>& tabs, std::string_view main_name,
                                 const std::optional<velkac::sketch::PrototypeBlock>& block);

// Stands in for ladder_generated.h when the ladder does not compile and no
// earlier file exists (107 bytes), followed by the declarations of the
// project's ladder functions.
inline constexpr std::string_view kLadderStub =
    "#pragma once\n#include \"velka_runtime.h\"\n#include \"board_pins.h\"\nvoid ladderLoopSetup();\nvoid ladderLoop();\n";

// Every trailing ".ino" removed (exact case).
std::string strip_ino_suffix(std::string_view name);

// A name that the code-tab name rule refuses, with its Korean message.
std::expected<void, std::string> validate_sketch_name(std::string_view name);

// <data>/lsp-sketch/<pid>/<stem>; checks and creates nothing.
std::filesystem::path lsp_sketch_dir(const std::filesystem::path& data_dir, std::string_view name);
std::filesystem::path lsp_sketch_dir(const std::filesystem::path& data_dir, std::string_view name, std::uint32_t pid);

// "file://" and the path as UTF-8 (invalid bytes as U+FFFD), unescaped.
std::string path_to_file_uri(const std::filesystem::path& path);

// Writes every ino tab other than the main one into the (existing) folder;
// the file names written, sorted byte-wise. Errors: "secondary .ino: " and
// the name check's message, or the system's text of a failed write.
std::expected<std::vector<std::string>, std::string> write_secondary_inos(const std::filesystem::path& folder,
                                                                          std::string_view name,
                                                                          const std::vector<velkac::Code>& tabs);

// Removes the tab files (.ino, .h, .cpp, .c) of the folder that are not in
// `keep`; other files and every folder stay. The folder must lie inside the
// managed root.
std::expected<void, std::string> prune_shadow_folder(const std::filesystem::path& folder,
                                                     const std::filesystem::path& managed_root,
                                                     const std::vector<std::string>& keep);

// The project's board file (after the board id check) with the project's
// pin overrides laid over it. Error: "load board <id>: " and the loader's
// text.
std::expected<velkac::Board, std::string> load_board_for_lsp(const std::filesystem::path& boards_folder,
                                                            const velkac::Project& project);

// Writes the five headers (creating the folder) and the project's h, cpp and
// c tabs; the URIs of the headers. velka_runtime.h leaves out the memory
// names that the headers the tabs include, found where a build finds them,
// declare for themselves, as a build does (none without folders); those
// findings go to `found` when it is given.
// The cross-tab prototypes are the build's, as `preprocess` tells them,
// else those of the tabs' own scan.
std::expected<std::vector<std::string>, std::string> write_shadow_sketch(
    const std::filesystem::path& folder, const velkac::Project& project, const velkac::Board& board,
    const velkac::sketch::LibrarySearch& libraries = {},
    std::vector<velkac::sketch::LibraryMemoryName>* found = nullptr, const SketchPreprocessor& preprocess = {});

// A library's memory name that hides a cell of the project, as the build
// warns of it: the code tab and 1-based line of the include that leads to
// the header, and the build's warning text in the language (0 Korean, 1
// English, 2 Japanese). One for each header and name, at the first include.
struct LibraryWarning {
  std::string tab;
  std::size_t line = 0;
  std::string message;
  friend bool operator==(const LibraryWarning&, const LibraryWarning&) = default;
};
std::vector<LibraryWarning> library_warnings(const velkac::Project& project, const velkac::Board& board,
                                             const std::vector<velkac::sketch::LibraryMemoryName>& found,
                                             int language);

struct HeaderPayload {
  std::string uri;
  std::string content;
};

// The five headers, then the extra files, read back whole as UTF-8.
std::expected<std::vector<HeaderPayload>, std::string> collect_header_payloads(
    const std::filesystem::path& folder, const std::vector<std::string>& extra);

// The answer of lsp_prepare_sketch, as JSON with root_uri, doc_uri, inos
// and warnings.
struct PreparedSketch {
  std::string root_uri;
  std::string doc_uri;
  std::vector<std::pair<std::string, std::string>> inos;  // name, doc_uri
  std::vector<LibraryWarning> warnings;
};

// lsp_prepare_sketch's work below the data folder: every failure text as
// the command answers it.
std::expected<PreparedSketch, std::string> prepare_sketch(const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& boards_folder,
                                                          std::string_view name, std::string_view content,
                                                          const velkac::Project& project,
                                                          const velkac::sketch::LibrarySearch& libraries = {},
                                                          int language = 0, const SketchPreprocessor& preprocess = {});

// lsp_header_payloads's and lsp_resync_headers's work.
std::expected<std::vector<HeaderPayload>, std::string> header_payloads(
    const std::filesystem::path& data_dir, const std::filesystem::path& boards_folder, std::string_view name,
    const velkac::Project& project, const velkac::sketch::LibrarySearch& libraries = {},
    const SketchPreprocessor& preprocess = {});
std::expected<std::vector<std::string>, std::string> resync_headers(
    const std::filesystem::path& data_dir, const std::filesystem::path& boards_folder, std::string_view name,
    const velkac::Project& project, const velkac::sketch::LibrarySearch& libraries = {},
    const SketchPreprocessor& preprocess = {});

}  // namespace velka::lsp
