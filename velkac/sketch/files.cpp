// The fallback sketch.ino, the symbol-alias header and the header of
// declarations shared across the code tabs.
#include <velkac/sketch/files.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include <support/fs.hpp>
#include <velkac/project/code_tab_name.hpp>
#include <velkac/sketch/tabs.hpp>

namespace velkac::sketch {

std::string emit_fallback_sketch(std::string_view project_name, const Board& board,
                                 const std::vector<Ladder>& ladders) {
  std::string out;
  out += "// VELKA Studio 2 \xE2\x80\x94 generated sketch (fallback)\n";
  out += "// Project: " + std::string(project_name) + "\n";
  out += "// Board:   " + board.board.id + " (" + display_mcu_name(board.mcu.chip) + ")\n";
  out += "//\n";
  out += "// 이 파일은 velkac 트랜스파일러가 생성했습니다.\n";
  out += "// [[code]] 섹션에 사용자 .ino 를 작성하면 그 파일이 진입점이 되고,\n";
  out += "// 이 fallback 은 더 이상 생성되지 않습니다.\n";
  out += "\n";
  out += "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n";
  out += "#include \"ino_shared.h\"\n#include \"symbols_generated.h\"\n\n";
  out += "void setup() {\n";
  if (!ladders.empty()) out += "    " + ladders.front().name + "Setup();\n";
  out += "}\n\nvoid loop() {\n";
  for (const auto& ladder : ladders) out += "    " + ladder.name + "();\n";
  out += "}\n";
  return out;
}

std::string emit_symbols_header(
    const std::vector<std::pair<std::string, std::string>>& aliases,
    const std::vector<std::pair<std::string, std::string>>& excluded) {
  std::string out =
      "#ifndef VELKA_SYMBOLS_GENERATED_H\n#define VELKA_SYMBOLS_GENERATED_H\n"
      "// Auto-generated symbol aliases. Do not edit.\n";
  for (const auto& [name, expansion] : aliases) out += "#define " + name + " " + expansion + "\n";
  for (const auto& [name, reason] : excluded) out += "// (제외) " + name + ": " + reason + "\n";
  out += "#endif\n";
  return out;
}

namespace {

// Walks the text as the preprocessor reads it: spliced lines joined, every
// literal and comment handed to on_lexeme(start), every directive that
// is live code (a # with nothing before it on its logical line but blanks
// and comments, each comment being one blank) to on_directive(name, block,
// rest) and every other byte but a line break to on_code(i), which returns
// the position to go on from. A line ends at LF, CR LF or a lone CR. The
// block is the directive's whole text, from its line's start (the line a
// comment before the # began on), spliced lines and the comments it holds
// included; rest is its text after the name.
template <class Lexeme, class Directive, class Code>
void walk_directives(std::string_view text, Lexeme&& on_lexeme, Directive&& on_directive, Code&& on_code) {
  std::size_t line_start = 0;
  bool line_clean = true;  // only blanks and comments so far on this line
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto next = after_splice(text, i)) {
      i = *next;  // the same logical line goes on
      continue;
    }
    if (auto end = line_break_end(text, i)) {
      line_start = *end;
      line_clean = true;
      i = *end;
      continue;
    }
    if (auto next = skip_lexeme(text, i)) {
      if (text[i] != '/') line_clean = false;  // a literal is a token
      on_lexeme(i);
      i = *next;
      continue;
    }
    const char c = text[i];
    if (c == '#' && line_clean) {
      std::size_t k = i + 1;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
      const std::size_t name_start = k;
      while (k < text.size() && is_ident_char(text[k])) ++k;
      // The directive ends at the first line break outside a comment that no
      // splice continues.
      std::size_t end = k;
      while (end < text.size() && !line_break_end(text, end)) {
        end = after_splice(text, end).or_else([&] { return skip_lexeme(text, end); }).value_or(end + 1);
      }
      on_directive(text.substr(name_start, k - name_start), text.substr(line_start, end - line_start),
                   text.substr(k, end - k));
      i = end;
      line_clean = false;
      continue;
    }
    if (!(c == ' ' || c == '\t' || c == '\f' || c == '\v')) line_clean = false;
    i = on_code(i);
  }
}

// One live directive: its name, its whole text (see walk_directives), its
// text after the name, and the brace depth it stands at.
struct DirectiveLine {
  std::string_view name;
  std::string_view block;
  std::string_view rest;
  std::size_t depth;
};

// Calls `visit` with every live directive (see walk_directives).
template <class Visit>
void for_each_directive(std::string_view text, Visit&& visit) {
  std::size_t depth = 0;
  walk_directives(
      text, [](std::size_t) {},
      [&](std::string_view name, std::string_view block, std::string_view rest) {
        visit(DirectiveLine{name, block, rest, depth});
      },
      [&](std::size_t i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && depth > 0) --depth;
        return i + 1;
      });
}

// The header an #include names ("cfg.h" or <Wire.h>), with its delimiters,
// from the directive's text after its name; blanks and comments before it
// are passed over.
std::string_view included_header(std::string_view rest) {
  std::size_t k = 0;
  while (k < rest.size()) {
    if (rest[k] == ' ' || rest[k] == '\t') {
      ++k;
    } else if (auto next = after_splice(rest, k)) {
      k = *next;
    } else if (rest.substr(k, 2) == "/*" || rest.substr(k, 2) == "//") {
      k = *skip_lexeme(rest, k);
    } else {
      break;
    }
  }
  rest.remove_prefix(k);
  if (rest.empty()) return {};
  const char close = rest.front() == '<' ? '>' : rest.front() == '"' ? '"' : '\0';
  if (close == '\0') return {};
  const auto end = rest.find(close, 1);
  return end == std::string_view::npos ? std::string_view{} : rest.substr(0, end + 1);
}

}  // namespace

std::vector<std::string> collect_define_blocks(std::string_view text) {
  std::vector<std::string> out;
  for_each_directive(text, [&](const DirectiveLine& d) {
    if (d.name == "define" && d.depth == 0) out.emplace_back(d.block);
  });
  return out;
}

std::vector<std::string> collect_shared_directives(std::string_view text) {
  // Every top-level #define, #undef and #include (but of the generated
  // headers) with the conditionals around them, kept balanced; an include
  // stands under a test that the header exists, so that a header missing
  // is told where the tab includes it and nowhere else.
  std::vector<std::string> out;
  std::size_t open = 0;  // #if lines not yet closed
  bool any = false;
  for_each_directive(text, [&](const DirectiveLine& d) {
    if (d.depth != 0) return;
    const std::string_view name = d.name;
    if (name == "if" || name == "ifdef" || name == "ifndef") {
      ++open;
      out.emplace_back(d.block);
    } else if (name == "elif" || name == "else") {
      if (open > 0) out.emplace_back(d.block);
    } else if (name == "endif") {
      if (open == 0) return;
      --open;
      out.emplace_back(d.block);
    } else if (name == "define" || name == "undef") {
      any = true;
      out.emplace_back(d.block);
    } else if (name == "include") {
      const std::string_view header = included_header(d.rest);
      if (header.empty()) return;
      const std::string_view inner = header.substr(1, header.size() - 2);
      if (header.front() == '"' && (inner == "ino_shared.h" || inner == "velka_runtime.h" ||
                                    inner == "ladder_generated.h" || inner == "symbols_generated.h")) {
        return;
      }
      any = true;
      out.emplace_back("#if __has_include(" + std::string(header) + ")");
      out.emplace_back(d.block);
      out.emplace_back("#endif");
    }
  });
  if (!any) return {};
  for (; open > 0; --open) out.emplace_back("#endif");
  return out;
}

bool is_memory_name(std::string_view name) {
  if (name.size() < 2 || std::string_view("PMDCTR").find(name[0]) == std::string_view::npos) return false;
  if (name[1] == '0' && name.size() > 2) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::pair<std::string, std::size_t>> collect_included_headers_at(std::string_view text) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for_each_directive(text, [&](const DirectiveLine& d) {
    if (d.name != "include" || d.depth != 0) return;
    const std::string_view header = included_header(d.rest);
    if (header.empty()) return;
    // The line of the directive's #: its name stands on that logical line.
    const auto hash = static_cast<std::size_t>(d.name.data() - text.data());
    out.emplace_back(header, hash);
  });
  return out;
}

std::vector<std::string> collect_included_headers(std::string_view text) {
  std::vector<std::string> out;
  for (auto& [header, offset] : collect_included_headers_at(text)) out.push_back(std::move(header));
  return out;
}

std::vector<std::string> scan_header_memory_names(std::string_view text) {
  std::vector<std::string> out;
  auto add = [&](std::string_view name) {
    if (is_memory_name(name) && std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  };
  // The blocks that enclose the position: a block of namespace scope (an
  // extern "C" block), the list of an unscoped enum, or any other block
  // (a namespace, a class, a function body, an initialiser).
  enum class Block : std::uint8_t { Linkage, Enumerators, Other };
  std::vector<Block> blocks;
  auto at_namespace_scope = [&] {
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
          if (enumerator_expected) add(word);
          enumerator_expected = false;
        } else if (at_namespace_scope() && parens == 0 && angles == 0 && !in_initialiser &&
                   !template_declaration) {
          add(word);
        }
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
    if (c != ' ' && c != '\t' && c != '\r') {
      after_linkage = false;
      last_word = {};
    }
    return i + 1;
  });
  return out;
}

std::vector<const Code*> ino_build_order(const std::vector<Code>& tabs) {
  std::vector<const Code*> ino;
  for (const auto& tab : tabs) {
    if (tab.language == CodeLanguage::Ino) ino.push_back(&tab);
  }
  if (!ino.empty()) {
    std::stable_sort(ino.begin() + 1, ino.end(),
                     [](const Code* a, const Code* b) { return a->name + ".ino" < b->name + ".ino"; });
  }
  return ino;
}

std::optional<std::string> ino_file_name(const Code& tab) {
  if (code_tab_name_fault(tab.name)) return std::nullopt;
  return tab.name + ".ino";
}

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

std::vector<std::pair<std::string, std::string>> ino_part_files(const std::vector<Code>& tabs) {
  const auto at = ino_prototype_place(tabs);
  if (!at) return {};
  const Code& tab = *ino_build_order(tabs)[at->place];
  const std::string_view text = without_byte_order_mark(tab.content);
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
  const std::vector<const Code*> ino = ino_build_order(tabs);
  const auto text_of = [](const Code* tab) { return without_byte_order_mark(tab->content); };
  std::string out =
      "#ifndef VELKA_INO_SHARED_H\n#define VELKA_INO_SHARED_H\n#include <Arduino.h>\n"
      "#include \"ladder_generated.h\"\n"
      "// Auto-generated cross-.ino declarations (LSP visibility only).\n";
  // The tabs' top-level defines, undefs and includes, under their
  // conditions, so that the prototypes below can name their types: each
  // tab's only for the tabs after it, as the build joins them (a later
  // tab's macro or header never reaches an earlier tab's text).
  out += carried_directives(ino);
  std::string prototypes;
  for (const Code* tab : ino) {
    for (const auto& prototype : collect_function_declarations(text_of(tab))) prototypes += prototype + "\n";
  }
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
  const auto at = ino_prototype_place(tabs);
  for (const auto& [i, file] : included_ino_tabs(ino)) {
    out += "#if " + after(i) + "\n";
    if (at && at->place == i) {
      out += "#include \"" + std::string(kInoHeadPart) + "\"\n" + prototypes + "#include \"" +
             std::string(kInoRestPart) + "\"\n";
    } else {
      out += "#include \"" + file + "\"\n";
    }
    out += "#endif\n";
  }
  // A tab at or before that place sees them after everything else.
  if (at && !prototypes.empty()) {
    out += "#if !(" + after(at->place) + ")\n" + prototypes + "#endif\n";
  } else {
    out += prototypes;
  }
  out += "#endif\n";
  return out;
}

namespace {

namespace fs = std::filesystem;

// A header path that may be looked up: not absolute, and climbing out of
// no folder with "..".
bool is_plain_relative(const fs::path& relative) {
  return !relative.empty() && !relative.is_absolute() && !relative.has_root_name() &&
         std::none_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
}

// The text of a header file that exists at the path (none over 4 MiB).
std::optional<std::string> header_text(const fs::path& candidate) {
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec) || ec) return std::nullopt;
  const auto size = fs::file_size(candidate, ec);
  if (ec || size > (4u << 20)) return std::nullopt;
  auto read = support::read_file(candidate);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The headers a sketch's includes can resolve to, searched as the Arduino
// build searches them: the include folders in order, then every library
// of the library folders (folders in order, libraries by folder name) at
// <library>/src/<header>, then <library>/<header>.
class HeaderFinder {
 public:
  explicit HeaderFinder(const LibrarySearch& search) : more_(search.more) { add(search); }

  // The file and its folder of the search (the library's root, or the
  // include folder), or none.
  std::optional<std::pair<fs::path, fs::path>> find(const fs::path& relative) {
    if (auto found = find_known(relative)) return found;
    if (!more_) return std::nullopt;
    const auto more = std::exchange(more_, nullptr);
    add(more());
    return find_known(relative);
  }

  static bool exists(const fs::path& candidate) {
    std::error_code ec;
    return fs::is_regular_file(candidate, ec) && !ec;
  }

 private:
  void add(const LibrarySearch& search) {
    for (const fs::path& folder : search.include_folders) {
      if (std::find(include_folders_.begin(), include_folders_.end(), folder) == include_folders_.end()) {
        include_folders_.push_back(folder);
      }
    }
    for (const fs::path& folder : search.library_folders) {
      if (std::find(library_folders_.begin(), library_folders_.end(), folder) != library_folders_.end()) continue;
      library_folders_.push_back(folder);
      std::vector<fs::path> found;
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_error;
        if (it->is_directory(kind_error) && !it->path().filename().string().starts_with('.')) found.push_back(it->path());
      }
      std::sort(found.begin(), found.end());
      libraries_.insert(libraries_.end(), found.begin(), found.end());
    }
  }

  std::optional<std::pair<fs::path, fs::path>> find_known(const fs::path& relative) const {
    for (const fs::path& folder : include_folders_) {
      if (exists(folder / relative)) return std::pair{folder / relative, folder};
    }
    for (const fs::path& library : libraries_) {
      for (const fs::path& root : {library / "src", library}) {
        if (exists(root / relative)) return std::pair{root / relative, library};
      }
    }
    return std::nullopt;
  }

  std::function<LibrarySearch()> more_;
  std::vector<fs::path> include_folders_;
  std::vector<fs::path> library_folders_;
  std::vector<fs::path> libraries_;
};

// Whether the path lies inside the folder, compared lexically part by part.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto [end, _] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return end == f.end() || (std::next(end) == f.end() && end->empty());
}

}  // namespace

std::vector<LibraryMemoryName> library_memory_names(const std::vector<Code>& tabs, const LibrarySearch& search) {
  std::vector<LibraryMemoryName> out;
  if (search.include_folders.empty() && search.library_folders.empty() && !search.more) return out;
  std::vector<std::string> own;  // the tabs' own file names
  for (const Code& tab : tabs) own.push_back(tab.name + "." + std::string(tab_extension(tab.language)));
  HeaderFinder finder(search);
  constexpr std::size_t kMaxDepth = 16;    // nested includes followed below a tab's include
  constexpr std::size_t kMaxHeaders = 512;  // headers read for one project
  std::vector<fs::path> visited;
  // Reads one header and, depth first, the headers it includes; every name
  // is told with the tab and line of the tab's include that led to it.
  auto scan = [&](auto&& self, const fs::path& file, const fs::path& root, const std::string& label,
                  std::size_t tab, std::size_t line, std::size_t depth) -> void {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(file, ec);
    if (ec) key = file.lexically_normal();
    if (std::find(visited.begin(), visited.end(), key) != visited.end() || visited.size() >= kMaxHeaders) return;
    visited.push_back(key);
    const auto text = header_text(file);
    if (!text) return;
    for (std::string& name : scan_header_memory_names(*text)) out.push_back({label, std::move(name), tab, line});
    if (depth >= kMaxDepth) return;
    for (const std::string& included : collect_included_headers(*text)) {
      const fs::path relative(included.substr(1, included.size() - 2));
      if (relative.empty() || relative.is_absolute() || relative.has_root_name()) continue;
      const std::string nested = relative.generic_string();
      if (included.front() == '"') {
        // Beside the including file first; "../" only within its own folder of the search.
        const fs::path beside = file.parent_path() / relative;
        if (HeaderFinder::exists(beside) && lies_inside(beside, root)) {
          self(self, beside, root, nested, tab, line, depth + 1);
          continue;
        }
      }
      if (!is_plain_relative(relative)) continue;
      if (auto found = finder.find(relative)) self(self, found->first, found->second, nested, tab, line, depth + 1);
    }
  };
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    const std::string_view text = without_byte_order_mark(tabs[t].content);
    for (const auto& [included, offset] : collect_included_headers_at(text)) {
      const std::string header = included.substr(1, included.size() - 2);
      if (header.empty() || std::find(own.begin(), own.end(), header) != own.end()) continue;
      const fs::path relative(header);
      if (!is_plain_relative(relative)) continue;  // the tab names no folder of its own choosing
      const auto found = finder.find(relative);
      if (!found) continue;
      std::size_t line = 1;
      for (std::size_t k = 0; k < offset;) {
        if (auto end = line_break_end(text, k)) {
          ++line;
          k = *end;
        } else {
          ++k;
        }
      }
      scan(scan, found->first, found->second, header, t, line, 0);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> library_name_pairs(const std::vector<LibraryMemoryName>& found) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const LibraryMemoryName& f : found) out.emplace_back(f.header, f.name);
  return out;
}

}  // namespace velkac::sketch
