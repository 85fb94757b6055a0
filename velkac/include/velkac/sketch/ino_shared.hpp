// The language server's view of the ino tabs: the full ino_shared.h of the
// shadow sketch, the place of the prototypes and the two part files of the
// tab that holds it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <velkac/project/project.hpp>

namespace velkac::sketch {

// The macro that tells the language server's document of an ino tab the
// tab's place in that order (0 for the main tab); the shadow sketch sets it
// for each tab's file.
inline constexpr std::string_view kInoPlaceMacro = "VELKA_INO_PLACE";

// Where the build puts the prototypes of the ino tabs' functions: in the
// tab (place in the build's order) whose text holds the joined unit's first
// top-level function definition, at the offset in its text (the byte order
// mark left out) where that definition's statement begins, or where the
// outermost top-level conditional around it begins. Nothing when no ino
// tab that the other tabs can include defines a function.
struct PrototypePlace {
  std::size_t place = 0;
  std::size_t offset = 0;
  friend bool operator==(const PrototypePlace&, const PrototypePlace&) = default;
};
std::optional<PrototypePlace> ino_prototype_place(const std::vector<Code>& tabs);

// The files of the language-server sketch that hold that tab's text in two
// parts, beside the tab files (a tab's quoted includes resolve there); no
// tab's file or generated header takes such a name.
inline constexpr std::string_view kInoHeadPart = ".ino_first_definition_head.inc";
inline constexpr std::string_view kInoRestPart = ".ino_first_definition_rest.inc";

// The prototypes of the language server's sketch and their place: the
// lines (each ended by a line feed) that the build declares before the
// joined unit's first function definition.
struct PrototypeBlock {
  PrototypePlace at;
  std::string text;
  // For each line of the text, when known, the ino tab's file and 1-based
  // line of the function it declares (where the build tells an error of
  // the prototype).
  std::vector<std::pair<std::string, std::size_t>> origins;
  friend bool operator==(const PrototypeBlock&, const PrototypeBlock&) = default;
};

// The block as the tabs' own scan finds it (collect_function_declarations
// of every ino tab, at ino_prototype_place): what the editor has when the
// Arduino tool cannot tell the build's. None without a place.
std::optional<PrototypeBlock> scanned_prototype_block(const std::vector<Code>& tabs);

// Those two files (name, text): the tab's text before the offset (moved to
// the start of the outermost top-level conditional open there, so that each
// part holds whole conditionals), and a #line directive giving the tab's
// file and the line the rest begins on, then the text from the offset.
// None without a place.
std::vector<std::pair<std::string, std::string>> ino_part_files(const std::vector<Code>& tabs,
                                                                const std::optional<PrototypeBlock>& block);
std::vector<std::pair<std::string, std::string>> ino_part_files(const std::vector<Code>& tabs);

// The full ino_shared.h of the language-server sketch: the top-level
// defines, undefs and includes of the ino tabs (with their conditions),
// then, as the build joins the tabs, the files of the tabs before the
// including tab's place (a tab sees every type and global that precedes
// it in the joined unit, and none of a later tab), with the prototypes of
// the functions of every ino tab where the build puts them: for a tab
// after the one that holds the first definition, between that tab's two
// parts. A tab before that one has none, as in the build; the tab that
// holds it gets them inside its own text, where the language server puts
// them (not from this header). The tabs in the build's order.
std::string generate_ino_shared(const std::vector<Code>& tabs, const std::optional<PrototypeBlock>& block);
std::string generate_ino_shared(const std::vector<Code>& tabs);

}  // namespace velkac::sketch
