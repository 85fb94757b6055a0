// The shadow sketch the language server reads: the code tabs and generated
// headers written to a per-process folder, with ladder stubs.
#include <velka/lsp/sketch.hpp>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <support/fs.hpp>
#include <support/text.hpp>
#include <velka/startup/cleanup.hpp>
#include <velkac/board/overlay.hpp>
#include <velkac/diag/warning.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project/code_tab_name.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project/validation.hpp>
#include <velkac/sketch/driver.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/sketch/files.hpp>
#include <velkac/sketch/tabs.hpp>

namespace velka::lsp {

namespace fs = std::filesystem;

namespace {

// Written beside and renamed into place: the language server, which may
// read the file at any moment, reads the old text or the new one, never a
// part (a header cut short reads as an unterminated #if). A file that
// already holds the text is left as it is: each replacement frees the old
// file's inode, which the next file written may take, and clangd, which
// tells files apart by inode, then takes a header it reads in the middle
// of a build for a file it read before under that inode (the tab it builds:
// "main file cannot be included recursively", and none of the header's
// declarations). The system's text on failure.
std::expected<void, std::string> write_text(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == text.size() && !ec) {
    if (auto held = support::read_file(path); held && *held == text) return {};
  }
  const auto before = fs::last_write_time(path, ec);
  const bool existed = !ec;
  if (auto written = support::write_file_atomic(path, text); !written) {
    return std::unexpected(written.error().message());
  }
  // clangd keeps a tab's preamble (its includes, where the tabs before it
  // are read) while every file in it has its size and the second of its
  // time: a changed text of the same length written within the second of
  // the one before would leave the later tabs reading the old one. Each
  // new text takes a later second.
  if (existed) {
    using namespace std::chrono_literals;
    const auto now = fs::file_time_type::clock::now();
    if (before + 1s > now) fs::last_write_time(path, before + 1s, ec);
  }
  return {};
}

// The functions the ladder header defines for the ladders whose names a
// build accepts: <name>Setup and <name>, in ladder order.
std::vector<std::string> ladder_function_names(const std::vector<velkac::Ladder>& ladders) {
  std::vector<std::string> names;
  for (const velkac::Ladder& ladder : ladders) {
    if (!velkac::is_c_identifier(ladder.name) || velkac::is_reserved_ladder_name(ladder.name)) continue;
    names.push_back(ladder.name + "Setup");
    names.push_back(ladder.name);
  }
  return names;
}

// The stub with one declaration per ladder function.
std::string ladder_stub(const std::vector<velkac::Ladder>& ladders) {
  std::string text(kLadderStub);
  for (const std::string& name : ladder_function_names(ladders)) text += "void " + name + "();\n";
  return text;
}

// Whether a kept ladder header defines or declares every ladder function.
bool declares_ladder_functions(std::string_view header, const std::vector<velkac::Ladder>& ladders) {
  for (const std::string& name : ladder_function_names(ladders)) {
    if (header.find("void " + name + "(") == std::string_view::npos) return false;
  }
  return true;
}

// The files of the project's h, cpp and c tabs in the shadow folder: not a
// generated header's name, and a name that stays in the folder.
std::vector<std::pair<std::string, const velkac::Code*>> tab_files(const velkac::Project& project) {
  std::vector<std::pair<std::string, const velkac::Code*>> out;
  for (const velkac::Code& tab : project.code) {
    if (tab.language == velkac::CodeLanguage::Ino || !validate_sketch_name(tab.name)) continue;
    std::string file = tab.name + "." + std::string(velkac::sketch::tab_extension(tab.language));
    if (std::find(std::begin(kHeaderFiles), std::end(kHeaderFiles), file) != std::end(kHeaderFiles)) continue;
    out.emplace_back(std::move(file), &tab);
  }
  return out;
}

// The files a prune may remove when no tab holds them any more.
bool is_tab_file(std::string_view file) {
  for (std::string_view extension : {".ino", ".h", ".cpp", ".c"}) {
    if (file.size() >= extension.size() && file.ends_with(extension)) return true;
  }
  return false;
}

// A text that a regular expression matches exactly.
std::string regex_literal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view(".[]{}()\\*+?|^$").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A YAML scalar in single quotes.
std::string yaml_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::vector<std::string> build_verdict_flags() {
  return {
      // The build's warning level: the Arduino tool runs without --warnings,
      // at "none", which the board platform makes gcc's -w. The editor
      // warns of nothing the build does not.
      "-w",
      // What clang makes an error by default and gcc only warns of (then
      // silenced as above): `return;` in a non-void function (gcc's
      // -fpermissive), narrowing in a braced initialiser (the platform's
      // -Wno-error=narrowing), the address of a temporary (-fpermissive).
      "-Wno-error=return-type",
      "-Wno-error=c++11-narrowing",
      "-Wno-error=address-of-temporary",
  };
}

bool tabs_include_generated_names(const std::vector<velkac::Code>& tabs) {
  for (const velkac::Code& tab : tabs) {
    if (tab.language != velkac::CodeLanguage::Ino) continue;
    for (const std::string& header : velkac::sketch::collect_included_headers(tab.content)) {
      for (std::string_view generated : {"velka_runtime.h", "ladder_generated.h", "ino_shared.h", "symbols_generated.h"}) {
        if (header == "\"" + std::string(generated) + "\"") return true;
      }
    }
  }
  return false;
}

std::string shadow_build_config(const fs::path& folder, const std::vector<velkac::Code>& tabs) {
  std::string flags;
  for (const std::string& flag : build_verdict_flags()) flags += (flags.empty() ? "" : ", ") + yaml_quoted(flag);
  // Nothing beside them: no clang-tidy check and no unused-include hint,
  // which the build never gives.
  std::string out = "# The build's verdicts, for every file of the sketch.\n---\nCompileFlags:\n  Add: [" + flags +
                    "]\nDiagnostics:\n  ClangTidy:\n    Remove: ['*']\n  UnusedIncludes: None\n";
  // The shared declarations header for every ino tab's file, as if the tab
  // included it first (a tab that does include it reads it once: it has
  // an include guard); without the ladder's and the runtime's names when
  // no tab includes those.
  out += fmt::format("---\nIf:\n  PathMatch: {}\nCompileFlags:\n  Add: ['-include', {}]\n",
                     yaml_quoted(".*" + regex_literal(".ino")),
                     yaml_quoted(support::utf8_lossy(
                         (folder / (tabs_include_generated_names(tabs) ? kHeaderFiles[3] : kSharedWithoutLadder)).native())));
  return out;
}

std::string shadow_place_config(const std::vector<velkac::Code>& tabs, std::string_view main_name) {
  std::string out = "# Each ino tab's place in the order the build joins the tabs (ino_shared.h).\n";
  const std::vector<const velkac::Code*> ino = velkac::sketch::ino_build_order(tabs);
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < ino.size(); ++i) {
    // The main tab's file is named by the sketch, as lsp_prepare_sketch writes it.
    auto file = i == 0 ? std::optional<std::string>(strip_ino_suffix(main_name) + ".ino")
                       : velkac::sketch::ino_file_name(*ino[i]);
    if (!file || std::find(seen.begin(), seen.end(), *file) != seen.end()) continue;
    seen.push_back(*file);
    out += fmt::format("---\nIf:\n  PathMatch: {}\nCompileFlags:\n  Add: [{}]\n", yaml_quoted(regex_literal(*file)),
                       yaml_quoted(fmt::format("-D{}={}", velkac::sketch::kInoPlaceMacro, i)));
  }
  return out;
}

namespace {

// The lines of a text, each without its line feed and a carriage return
// before it.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// `#line N "path"`: N and the path's last component.
std::optional<std::pair<std::size_t, std::string>> line_directive(std::string_view line) {
  if (!line.starts_with("#line ")) return std::nullopt;
  line.remove_prefix(6);
  std::size_t n = 0;
  std::size_t k = 0;
  while (k < line.size() && line[k] >= '0' && line[k] <= '9' && n < 100000000) n = n * 10 + (line[k++] - '0');
  if (k == 0 || k + 2 > line.size() || line[k] != ' ' || line[k + 1] != '"' || !line.ends_with('"')) {
    return std::nullopt;
  }
  const std::string_view path = line.substr(k + 2, line.size() - k - 3);
  const std::size_t slash = path.find_last_of("/\\");
  return std::pair{n, std::string(slash == std::string_view::npos ? path : path.substr(slash + 1))};
}

// The file each ino tab has in the shadow folder, by place in the build's
// order (the main tab's named by the sketch); none for a name no file takes.
std::vector<std::optional<std::string>> ino_files(const std::vector<const velkac::Code*>& ino,
                                                  std::string_view main_name) {
  std::vector<std::optional<std::string>> out;
  for (std::size_t i = 0; i < ino.size(); ++i) {
    out.push_back(i == 0 ? std::optional<std::string>(strip_ino_suffix(main_name) + ".ino")
                         : velkac::sketch::ino_file_name(*ino[i]));
  }
  return out;
}

}  // namespace

std::optional<velkac::sketch::PrototypeBlock> build_prototype_block(std::string_view preprocessed,
                                                                    const std::vector<velkac::Code>& tabs,
                                                                    std::string_view main_name) {
  const std::vector<const velkac::Code*> ino = velkac::sketch::ino_build_order(tabs);
  const std::vector<std::optional<std::string>> files = ino_files(ino, main_name);
  std::vector<std::vector<std::string_view>> lines;
  for (const velkac::Code* tab : ino) lines.push_back(text_lines(velkac::sketch::without_byte_order_mark(tab->content)));
  const auto place_of = [&](std::string_view file) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i] == file) return i;
    }
    return std::nullopt;
  };
  std::optional<std::size_t> current;  // the place of the file the last #line named
  std::string current_file;
  std::vector<std::pair<std::string, std::size_t>> origins;
  std::size_t line = 0;
  bool named = false;  // some #line seen
  bool after_directive = false;
  std::string prototypes;
  std::optional<std::pair<std::size_t, std::size_t>> at;  // place, 1-based line
  // The next line of the tabs as they follow each other: the tool names a
  // wrong line before the text it puts the prototypes in front of, when
  // that text is not the first definition's (a main tab without one).
  std::optional<std::pair<std::size_t, std::size_t>> expected;
  const auto matches = [&](std::size_t place, std::size_t n, std::string_view text) {
    return n >= 1 && n <= lines[place].size() && lines[place][n - 1] == text;
  };
  for (const std::string_view out : text_lines(preprocessed)) {
    if (auto directive = line_directive(out)) {
      current = place_of(directive->second);
      current_file = directive->second;
      line = directive->first;
      if (!expected && current) expected = {*current, line};
      named = after_directive = true;
      continue;
    }
    const bool directed = after_directive;
    after_directive = false;
    std::optional<std::pair<std::size_t, std::size_t>> here;
    if (current && matches(*current, line, out)) {
      here = {*current, line};
    } else if (expected && !support::is_blank(out) && matches(expected->first, expected->second, out)) {
      here = expected;
    }
    if (here) {
      if (!prototypes.empty()) {
        at = here;
        break;
      }
      current = here->first;
      line = here->second + 1;
      expected = {here->first, line};
      continue;
    }
    // The tool's own include before the sketch, a line it puts between
    // two tabs; every other line it adds is one prototype after its #line.
    if (!named || support::is_blank(out)) continue;
    // A declaration after its #line, or no joining of the tabs.
    if (!directed || !support::trim_end(out).ends_with(';')) return std::nullopt;
    prototypes += std::string(out) + "\n";
    origins.emplace_back(current_file, line);
  }
  if (!at) return std::nullopt;
  const std::string_view text = velkac::sketch::without_byte_order_mark(ino[at->first]->content);
  std::size_t offset = 0;
  for (std::size_t n = 1; n < at->second && offset < text.size(); ++n) {
    const std::size_t end = text.find('\n', offset);
    offset = end == std::string_view::npos ? text.size() : end + 1;
  }
  return velkac::sketch::PrototypeBlock{{at->first, offset}, std::move(prototypes), std::move(origins)};
}

std::string prototypes_file_text(const std::vector<velkac::Code>& tabs, std::string_view main_name,
                                 const std::optional<velkac::sketch::PrototypeBlock>& block) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const std::vector<const velkac::Code*> ino = velkac::sketch::ino_build_order(tabs);
  if (!block || block->at.place >= ino.size()) return out.dump() + "\n";
  const auto file = ino_files(ino, main_name)[block->at.place];
  if (!file) return out.dump() + "\n";
  const std::string_view text = velkac::sketch::without_byte_order_mark(ino[block->at.place]->content);
  const std::size_t offset = std::min(block->at.offset, text.size());
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
  std::string_view anchor = text.substr(offset, std::min(text.find('\n', offset), text.size()) - offset);
  if (anchor.ends_with('\r')) anchor.remove_suffix(1);
  out["file"] = *file;
  out["line"] = line;
  out["anchor"] = support::utf8_lossy(anchor);
  nlohmann::ordered_json prototypes = nlohmann::ordered_json::array();
  const std::vector<std::string_view> lines = text_lines(block->text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    nlohmann::ordered_json entry = {{"text", support::utf8_lossy(lines[i])}};
    if (i < block->origins.size()) {
      entry["file"] = support::utf8_lossy(block->origins[i].first);
      entry["line"] = block->origins[i].second;
    }
    prototypes.push_back(std::move(entry));
  }
  out["prototypes"] = std::move(prototypes);
  return out.dump() + "\n";
}

std::string strip_ino_suffix(std::string_view name) {
  while (name.ends_with(".ino")) name.remove_suffix(4);
  return std::string(name);
}

std::expected<void, std::string> validate_sketch_name(std::string_view name) {
  const auto verdict = velkac::code_tab_name_fault(name);
  if (!verdict) return {};
  switch (verdict->fault) {
    case velkac::CodeTabNameFault::Empty: return std::unexpected(std::string("스케치 name 이 비어있음"));
    case velkac::CodeTabNameFault::PathTraversal:
      if (name.find("..") != std::string_view::npos) {
        return std::unexpected(fmt::format("스케치 name 에 '..' traversal 불가: {}", name));
      }
      if (name.find_first_of("/\\") != std::string_view::npos) {
        return std::unexpected(fmt::format("스케치 name 에 경로구분자 불가: {}", name));
      }
      return std::unexpected(fmt::format("스케치 name 은 '.' 으로 시작할 수 없음: {}", name));
    case velkac::CodeTabNameFault::ControlCharacter:
      // A NUL cannot be part of a file name.
      if (name.find('\0') != std::string_view::npos) return std::unexpected(fmt::format("스케치 name 에 NUL 불가: {}", name));
      return std::unexpected(fmt::format("스케치 name 에 제어 문자 불가: {}", name));
    case velkac::CodeTabNameFault::FileCharacter:
      return std::unexpected(fmt::format("스케치 name 에 '{}' 불가: {}", verdict->character, name));
  }
  return {};
}

fs::path lsp_sketch_dir(const fs::path& data_dir, std::string_view name, std::uint32_t pid) {
  return data_dir / kManagedRoot / std::to_string(pid) / strip_ino_suffix(name);
}

fs::path lsp_sketch_dir(const fs::path& data_dir, std::string_view name) {
  return lsp_sketch_dir(data_dir, name, startup::current_pid());
}

std::string path_to_file_uri(const fs::path& path) {
  const std::string text = support::utf8_lossy(path.native());
  return (text.starts_with('/') ? "file://" : "file:///") + text;
}

std::expected<std::vector<std::string>, std::string> write_secondary_inos(const fs::path& folder,
                                                                          std::string_view name,
                                                                          const std::vector<velkac::Code>& tabs) {
  const std::string stem = strip_ino_suffix(name);
  std::vector<std::string> written;
  for (const velkac::Code& tab : tabs) {
    if (tab.language != velkac::CodeLanguage::Ino || tab.name == stem) continue;
    if (auto checked = validate_sketch_name(tab.name); !checked) {
      // A name only a file cannot take (a:b) leaves out that tab alone: the
      // interface tells the user to rename it, and the other tabs keep
      // their code assistance.
      if (velkac::code_tab_name_fault(tab.name)->fault == velkac::CodeTabNameFault::FileCharacter) continue;
      return std::unexpected("secondary .ino: " + checked.error());
    }
    const std::string file = tab.name + ".ino";
    if (auto ok = write_text(folder / file, tab.content); !ok) {
      return std::unexpected(ok.error());
    }
    written.push_back(file);
  }
  std::stable_sort(written.begin(), written.end());
  return written;
}

std::expected<void, std::string> prune_shadow_folder(const fs::path& folder, const fs::path& managed_root,
                                                     const std::vector<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return std::unexpected(ec.message());
  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path canonical_root = fs::canonical(managed_root, ec);
  if (ec) return std::unexpected(ec.message());
  if (!support::lies_within(canonical_folder, canonical_root)) {
    return std::unexpected(fmt::format("prune 대상 dir 이 관리 루트 밖: {} \xE2\x8A\x84 {}", canonical_folder.string(),
                                       canonical_root.string()));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const fs::path& path = it->path();
    std::error_code status_error;
    const auto status = fs::status(path, status_error);  // links followed
    if (status_error || status.type() != fs::file_type::regular) continue;
    const std::string file = path.filename().native();
    if (!support::is_valid_utf8(file) || !is_tab_file(file)) continue;
    if (std::find(keep.begin(), keep.end(), file) != keep.end()) continue;
    std::error_code remove_error;
    fs::remove(path, remove_error);
    if (remove_error) return std::unexpected(remove_error.message());
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<velkac::Board, std::string> load_board_for_lsp(const fs::path& boards_folder,
                                                            const velkac::Project& project) {
  const std::string& id = project.board.target;
  // The loader checks the id before it opens anything: "../../x" names no
  // file outside the boards folder.
  auto board = velkac::load_board_file(boards_folder, id);
  if (!board) return std::unexpected(fmt::format("load board {}: {}", id, velkac::fmt_model_error(board.error())));
  const velkac::OverlaidBoard overlaid = velkac::overlay_board_for_project(project, *board);
  if (!overlaid.is_copy()) return velkac::clone_board(*board);
  return velkac::clone_board(*overlaid);
}

std::expected<std::vector<std::string>, std::string> write_shadow_sketch(const fs::path& folder,
                                                                         const velkac::Project& project,
                                                                         const velkac::Board& board,
                                                                         const velkac::sketch::LibrarySearch& libraries,
                                                                         std::vector<velkac::sketch::LibraryMemoryName>* found,
                                                                         const SketchPreprocessor& preprocess) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const velkac::ArduinoGlobalsReport globals = velkac::scan_arduino_globals(project.code);
  // The names a library declares for itself keep the library's meaning, as
  // in a build: clangd would otherwise find them ambiguous.
  std::vector<std::string> left_out;
  std::vector<velkac::sketch::LibraryMemoryName> names = velkac::sketch::library_memory_names(project.code, libraries);
  for (const auto& finding : names) {
    if (std::find(left_out.begin(), left_out.end(), finding.name) == left_out.end()) left_out.push_back(finding.name);
  }
  if (found) *found = std::move(names);
  const velkac::sketch::GeneratedHeaders headers =
      velkac::sketch::emit_ladder_generated_h(project, board, globals, nullptr, left_out);

  if (auto ok = write_text(folder / kRuntimeHeader, headers.runtime_header); !ok) return std::unexpected(ok.error());
  if (auto ok = write_text(folder / kBoardPinsHeader, headers.board_pins_header); !ok) {
    return std::unexpected(ok.error());
  }
  const fs::path ladder = folder / kLadderHeader;
  if (headers.ladder_header) {
    if (auto ok = write_text(ladder, *headers.ladder_header); !ok) return std::unexpected(ok.error());
  } else {
    // The editor keeps the declarations of the last ladder that compiled
    // while they name every ladder of the project; otherwise the stub
    // declares the project's ladder functions, so that the tabs calling a
    // refused ladder are not faulted for it.
    std::error_code status_error;
    const auto status = fs::status(ladder, status_error);
    bool keep = !status_error && status.type() != fs::file_type::not_found;
    if (keep) {
      const auto kept = support::read_file(ladder);
      keep = kept && declares_ladder_functions(*kept, project.ladders);
    }
    if (!keep) {
      if (auto ok = write_text(ladder, ladder_stub(project.ladders)); !ok) return std::unexpected(ok.error());
    }
  }
  // The tabs' own scan stands in until the tool has read the sketch (a tab
  // that includes the shared header is preprocessed with it).
  const std::optional<velkac::sketch::PrototypeBlock> scanned = velkac::sketch::scanned_prototype_block(project.code);
  if (std::error_code exists_error; !preprocess || !fs::exists(folder / kInoSharedHeader, exists_error)) {
    if (auto ok = write_text(folder / kInoSharedHeader, velkac::sketch::generate_ino_shared(project.code, scanned)); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto ok = write_text(folder / kSymbolsHeader, headers.symbols_header); !ok) return std::unexpected(ok.error());
  // The folder is named by the sketch, as its main file.
  const std::string main_name = folder.filename().string();
  if (auto ok = write_text(folder / kPlaceConfig,
                           shadow_place_config(project.code, main_name) + shadow_build_config(folder, project.code));
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = write_text(folder / kSharedWithoutLadder, kSharedWithoutLadderText); !ok) {
    return std::unexpected(ok.error());
  }
  // The project's own headers and sources, so that `#include "cfg.h"`
  // resolves as in a build. A tab whose file would be a generated header,
  // or whose name would leave the folder, is not written (a build refuses
  // the first; the second names no file of the sketch).
  for (const auto& [file, tab] : tab_files(project)) {
    if (auto ok = write_text(folder / file, tab->content); !ok) return std::unexpected(ok.error());
  }
  // The prototypes as the build generates them, where it puts them: the
  // Arduino tool's own preprocessing of the folder, now that every file of
  // the sketch is there.
  std::optional<velkac::sketch::PrototypeBlock> block;
  if (preprocess) {
    if (auto merged = preprocess(folder)) block = build_prototype_block(*merged, project.code, main_name);
  }
  if (!block) block = scanned;
  if (auto ok = write_text(folder / kInoSharedHeader, velkac::sketch::generate_ino_shared(project.code, block)); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = write_text(folder / kPrototypesFile, prototypes_file_text(project.code, main_name, block)); !ok) {
    return std::unexpected(ok.error());
  }
  // The two parts of the tab with the first function definition, which
  // ino_shared.h reads with the prototypes between them; none left over
  // when no tab defines a function.
  const auto parts = velkac::sketch::ino_part_files(project.code, block);
  for (const auto& [file, text] : parts) {
    if (auto ok = write_text(folder / file, text); !ok) return std::unexpected(ok.error());
  }
  if (parts.empty()) {
    for (std::string_view file : {velkac::sketch::kInoHeadPart, velkac::sketch::kInoRestPart}) {
      std::error_code remove_error;
      fs::remove(folder / file, remove_error);
    }
  }
  std::vector<std::string> uris;
  for (std::string_view file : kHeaderFiles) uris.push_back(path_to_file_uri(folder / file));
  return uris;
}

std::expected<std::vector<HeaderPayload>, std::string> collect_header_payloads(const fs::path& folder,
                                                                               const std::vector<std::string>& extra) {
  std::vector<std::string> names(std::begin(kHeaderFiles), std::end(kHeaderFiles));
  names.insert(names.end(), extra.begin(), extra.end());
  std::vector<HeaderPayload> payloads;
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    auto text = support::read_file(path);
    if (!text) return std::unexpected(text.error().message());
    if (!support::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    payloads.push_back({path_to_file_uri(path), std::move(*text)});
  }
  return payloads;
}

std::vector<LibraryWarning> library_warnings(const velkac::Project& project, const velkac::Board& board,
                                             const std::vector<velkac::sketch::LibraryMemoryName>& found,
                                             int language) {
  // The areas as the build allocates them: a library name of a cell that
  // exists only because the pins in use raised its area hides that cell too.
  const velkac::AreaSizes memory = velkac::project_area_sizes(project, board);
  // One warning for each include and header, naming all its names.
  struct Group {
    std::size_t tab;
    std::size_t line;
    std::string header;
    std::vector<std::string> names;
  };
  std::vector<Group> groups;
  std::vector<velkac::Warning> told;
  for (const auto& finding : found) {
    if (finding.tab >= project.code.size()) continue;
    const auto outcome = velkac::sketch::library_name_outcome({{finding.header, finding.name}}, memory);
    for (const velkac::Warning& warning : outcome.warnings) {
      if (std::find(told.begin(), told.end(), warning) != told.end()) continue;
      told.push_back(warning);
      auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
        return g.tab == finding.tab && g.line == finding.line && g.header == finding.header;
      });
      if (group == groups.end()) group = groups.insert(groups.end(), Group{finding.tab, finding.line, finding.header, {}});
      group->names.push_back(finding.name);
    }
  }
  std::vector<LibraryWarning> out;
  for (const Group& g : groups) {
    out.push_back({project.code[g.tab].name, g.line, velkac::localize_library_names(g.header, g.names, language)});
  }
  return out;
}

std::expected<PreparedSketch, std::string> prepare_sketch(const fs::path& data_dir, const fs::path& boards_folder,
                                                          std::string_view name, std::string_view content,
                                                          const velkac::Project& project,
                                                          const velkac::sketch::LibrarySearch& libraries,
                                                          int language, const SketchPreprocessor& preprocess) {
  if (auto checked = validate_sketch_name(name); !checked) return std::unexpected(checked.error());
  auto board = load_board_for_lsp(boards_folder, project);
  if (!board) return std::unexpected(board.error());
  const std::string stem = strip_ino_suffix(name);
  const fs::path folder = lsp_sketch_dir(data_dir, name);
  const std::string main_file = stem + ".ino";
  const std::string failed = "스케치 기록 실패: ";

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(failed + ec.message());
  if (auto ok = write_text(folder / main_file, content); !ok) {
    return std::unexpected(failed + ok.error());
  }

  PreparedSketch prepared;
  prepared.root_uri = path_to_file_uri(folder);
  prepared.doc_uri = path_to_file_uri(folder / main_file);
  prepared.inos.emplace_back(stem, prepared.doc_uri);

  auto others = write_secondary_inos(folder, name, project.code);
  if (!others) return std::unexpected(failed + others.error());
  std::vector<std::string> keep{main_file};
  keep.insert(keep.end(), others->begin(), others->end());
  keep.insert(keep.end(), std::begin(kHeaderFiles), std::end(kHeaderFiles));
  for (auto& [file, tab] : tab_files(project)) keep.push_back(std::move(file));
  if (auto pruned = prune_shadow_folder(folder, data_dir / kManagedRoot, keep); !pruned) {
    return std::unexpected(failed + pruned.error());
  }
  for (const std::string& file : *others) {
    prepared.inos.emplace_back(file.substr(0, file.size() - 4), path_to_file_uri(folder / file));
  }
  std::vector<velkac::sketch::LibraryMemoryName> found;
  if (auto written = write_shadow_sketch(folder, project, *board, libraries, &found, preprocess); !written) {
    return std::unexpected(failed + written.error());
  }
  prepared.warnings = library_warnings(project, *board, found, language);
  return prepared;
}

std::expected<std::vector<HeaderPayload>, std::string> header_payloads(const fs::path& data_dir,
                                                                       const fs::path& boards_folder,
                                                                       std::string_view name,
                                                                       const velkac::Project& project,
                                                                       const velkac::sketch::LibrarySearch& libraries,
                                                                       const SketchPreprocessor& preprocess) {
  if (auto checked = validate_sketch_name(name); !checked) return std::unexpected(checked.error());
  auto board = load_board_for_lsp(boards_folder, project);
  if (!board) return std::unexpected(board.error());
  const fs::path folder = lsp_sketch_dir(data_dir, name);
  auto others = write_secondary_inos(folder, name, project.code);
  if (!others) return std::unexpected("secondary .ino 기록 실패: " + others.error());
  // The later tabs' documents read the main tab's file as the build joins
  // it: its text as the project holds it now (which the tool reads too).
  const std::string stem = strip_ino_suffix(name);
  for (const velkac::Code& tab : project.code) {
    if (tab.language != velkac::CodeLanguage::Ino || tab.name != stem) continue;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (auto ok = write_text(folder / (stem + ".ino"), tab.content); !ok) {
      return std::unexpected("secondary .ino 기록 실패: " + ok.error());
    }
    break;
  }
  if (auto written = write_shadow_sketch(folder, project, *board, libraries, nullptr, preprocess); !written) {
    return std::unexpected("헤더 재생성 실패: " + written.error());
  }
  auto payloads = collect_header_payloads(folder, *others);
  if (!payloads) return std::unexpected("헤더 payload 수집 실패: " + payloads.error());
  return payloads;
}

std::expected<std::vector<std::string>, std::string> resync_headers(const fs::path& data_dir,
                                                                    const fs::path& boards_folder,
                                                                    std::string_view name,
                                                                    const velkac::Project& project,
                                                                    const velkac::sketch::LibrarySearch& libraries,
                                                                    const SketchPreprocessor& preprocess) {
  if (auto checked = validate_sketch_name(name); !checked) return std::unexpected(checked.error());
  auto board = load_board_for_lsp(boards_folder, project);
  if (!board) return std::unexpected(board.error());
  auto written = write_shadow_sketch(lsp_sketch_dir(data_dir, name), project, *board, libraries, nullptr, preprocess);
  if (!written) return std::unexpected("헤더 재생성 실패: " + written.error());
  return written;
}

}  // namespace velka::lsp
