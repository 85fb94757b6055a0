// The language server's view of the ino tabs: ino_shared.h, which gives
// each tab the tabs before it, the place of the prototypes and the two
// part files of the tab that holds it.
#include <velkac/sketch/ino_shared.hpp>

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

namespace {

// The ino tabs that the tabs after them include, with their files: a
// valid name, each file once, in the build's order (place = index in the
// order).
std::vector<std::pair<std::size_t, std::string>> included_ino_tabs(const std::vector<const Code*>& ino) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (std::size_t i = 0; i < ino.size(); ++i) {
    auto file = ino_file_name(*ino[i]);
    if (!file || std::any_of(out.begin(), out.end(), [&](const auto& seen) { return seen.second == *file; })) {
      continue;
    }
    out.emplace_back(i, std::move(*file));
  }
  return out;
}

// The offset moved to the start of the outermost top-level conditional
// that is open there: a part file must hold whole conditionals.
std::size_t outside_conditionals(std::string_view text, std::size_t offset) {
  std::vector<std::size_t> open;  // the starts of the open #if blocks
  for_each_directive(text, [&](const DirectiveLine& d) {
    const auto start = static_cast<std::size_t>(d.block.data() - text.data());
    if (d.depth != 0 || start >= offset) return;
    if (d.name == "if" || d.name == "ifdef" || d.name == "ifndef") {
      open.push_back(start);
    } else if (d.name == "endif" && !open.empty()) {
      open.pop_back();
    }
  });
  return open.empty() ? offset : std::min(offset, open.front());
}

}  // namespace

std::optional<PrototypePlace> ino_prototype_place(const std::vector<Code>& tabs) {
  const std::vector<const Code*> ino = ino_build_order(tabs);
  for (const auto& [place, file] : included_ino_tabs(ino)) {
    const std::string_view text = without_byte_order_mark(ino[place]->content);
    if (auto offset = first_function_definition(text)) {
      return PrototypePlace{place, outside_conditionals(text, *offset)};
    }
  }
  return std::nullopt;
}

std::optional<PrototypeBlock> scanned_prototype_block(const std::vector<Code>& tabs) {
  const auto at = ino_prototype_place(tabs);
  if (!at) return std::nullopt;
  PrototypeBlock block{*at, {}};
  for (const Code* tab : ino_build_order(tabs)) {
    for (const auto& prototype : collect_function_declarations(without_byte_order_mark(tab->content))) {
      block.text += prototype + "\n";
    }
  }
  return block;
}

std::vector<std::pair<std::string, std::string>> ino_part_files(const std::vector<Code>& tabs) {
  return ino_part_files(tabs, scanned_prototype_block(tabs));
}

std::vector<std::pair<std::string, std::string>> ino_part_files(const std::vector<Code>& tabs,
                                                                const std::optional<PrototypeBlock>& block) {
  const std::vector<const Code*> ino = ino_build_order(tabs);
  if (!block || block->at.place >= ino.size() || !ino_file_name(*ino[block->at.place])) return {};
  const Code& tab = *ino[block->at.place];
  const std::string_view text = without_byte_order_mark(tab.content);
  const PrototypePlace split{block->at.place, outside_conditionals(text, std::min(block->at.offset, text.size()))};
  const PrototypePlace* at = &split;
  std::size_t line = 1;
  for (std::size_t k = 0; k < at->offset;) {
    if (auto end = line_break_end(text, k)) {
      ++line;
      k = *end;
    } else {
      ++k;
    }
  }
  std::string rest = "#line " + std::to_string(line) + " \"" + *ino_file_name(tab) + "\"\n";
  rest += text.substr(at->offset);
  return {{std::string(kInoHeadPart), std::string(text.substr(0, at->offset))},
          {std::string(kInoRestPart), std::move(rest)}};
}

namespace {

// The directives of each ino tab (in the build's order) for the documents
// of the tabs after it, and for a file that is no ino tab's.
std::string carried_directives(const std::vector<const Code*>& ino) {
  const std::string place(kInoPlaceMacro);
  std::string out;
  for (std::size_t i = 0; i < ino.size(); ++i) {
    const auto lines = collect_shared_directives(without_byte_order_mark(ino[i]->content));
    if (lines.empty()) continue;
    out += "#if !defined(" + place + ") || " + place + " > " + std::to_string(i) + "\n";
    for (const auto& line : lines) out += line + "\n";
    out += "#endif\n";
  }
  return out;
}

}  // namespace

std::string generate_ino_shared(const std::vector<Code>& tabs) {
  return generate_ino_shared(tabs, scanned_prototype_block(tabs));
}

std::string generate_ino_shared(const std::vector<Code>& tabs, const std::optional<PrototypeBlock>& block) {
  const std::vector<const Code*> ino = ino_build_order(tabs);
  std::string out =
      "#ifndef VELKA_INO_SHARED_H\n#define VELKA_INO_SHARED_H\n#include <Arduino.h>\n"
      "#include \"ladder_generated.h\"\n"
      "// Auto-generated cross-.ino declarations (LSP visibility only).\n";
  // The tabs' top-level defines, undefs and includes, under their
  // conditions, so that the prototypes below can name their types: each
  // tab's only for the tabs after it, as the build joins them (a later
  // tab's macro or header never reaches an earlier tab's text).
  out += carried_directives(ino);
  const std::string prototypes = block ? block->text : std::string();
  // The tabs before the including one, read whole where the build joins
  // them: their types and globals with everything that declares them (an
  // initialiser, a namespace, a lambda) and nothing of a later tab. Each
  // tab's own inclusion of this header is passed over by its guard. The
  // tab with the first function definition is read in its two parts, the
  // prototypes between them, as the build declares the functions there.
  const std::string place(kInoPlaceMacro);
  const auto after = [&](std::size_t i) {
    return "defined(" + place + ") && " + place + " > " + std::to_string(i);
  };
  // The place of the tab read in two parts (none without a block).
  const std::size_t parted = block ? block->at.place : ino.size();
  for (const auto& [i, file] : included_ino_tabs(ino)) {
    out += "#if " + after(i) + "\n";
    if (i == parted) {
      out += "#include \"" + std::string(kInoHeadPart) + "\"\n" + prototypes + "#include \"" +
             std::string(kInoRestPart) + "\"\n";
    } else {
      out += "#include \"" + file + "\"\n";
    }
    out += "#endif\n";
  }
  // A tab before that place sees none of them, as in the build; the tab
  // at it gets them inside its own text, from the language server. A file
  // that is no ino tab's (no place) sees them all.
  if (!prototypes.empty()) out += "#if !defined(" + place + ")\n" + prototypes + "#endif\n";
  out += "#endif\n";
  return out;
}

}  // namespace velkac::sketch
