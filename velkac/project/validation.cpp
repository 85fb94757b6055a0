// Whole-project validation: the ladders, code tabs, libraries, symbols and
// settings checked in a fixed order, first error first.
#include "velkac/project/validation.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include <support/enum_text.hpp>
#include <support/text.hpp>
#include <velkac/project/code_tab_name.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/project/timer_tick.hpp>

namespace velkac {

namespace {

using V = ValidationError;

// Plain range tests do not depend on the locale and, unlike std::isalpha, are defined for the
// negative char values that UTF-8 bytes have where char is signed.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Changes only A to Z. Bytes of multi-byte UTF-8 characters pass through, so names that differ in
// the case of a non-ASCII letter stay different.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Either text is enough on its own. One that is set but blank counts as missing.
bool has_operand(const LadderCell& cell) {
  return (cell.code && !support::is_blank(*cell.code)) ||
         (cell.pending && !support::is_blank(*cell.pending));
}

std::expected<void, ValidationError> fail(ValidationError error) {
  return std::unexpected(std::move(error));
}

// Reports the front of the list, so the order in which ladder_rule_failures appends decides which
// error the user sees.
std::expected<void, ValidationError> validate_ladders(const std::vector<Ladder>& ladders) {
  auto failures = ladder_rule_failures(ladders);
  if (!failures.empty()) return fail(std::move(failures.front()));
  return {};
}

// Reduces the full list to its first entry in the same way as validate_ladders.
std::expected<void, ValidationError> validate_code_tabs(const std::vector<Code>& tabs) {
  auto failures = code_tab_rule_failures(tabs);
  if (!failures.empty()) return fail(std::move(failures.front()));
  return {};
}

// The name must be a single path component. A leading dot passes, as in ".lib"; only the two
// directory names "." and ".." are refused outright.
bool is_valid_library_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return false;
  }
  // Windows drops trailing spaces and dots from file names, so "Lib." and "Lib" would be the same
  // directory there.
  return !name.ends_with(' ') && !name.ends_with('.');
}

// A relative path of plain names separated by '/'. Empty and "."
// components after the first are ignored; a drive prefix (C:), a root,
// a leading "." or any ".." makes it invalid.
bool is_valid_library_file_path(std::string_view path) {
  if (path.empty()) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.starts_with('/')) return false;
  // Catches "C:x" as well as "C:/x". A longer word before the colon, as in "ab:c", is no drive and
  // passes this test.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return false;
  bool first = true;
  std::size_t start = 0;
  // After a trailing slash start equals the size: "a/" gives "a", then an empty component at 2,
  // which is accepted, and the break ends the loop.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view component = path.substr(start, end - start);
    // Compares whole components, so "src/../x" fails at its second component while "src/..x"
    // passes.
    if (component == "..") return false;
    if (first && component == ".") return false;
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Stops at the first failure. Each library's name is checked before its files, and its files
// before the next library.
std::expected<void, ValidationError> validate_libraries(
    const std::vector<EmbeddedLibrary>& libraries) {
  std::unordered_set<std::string> names;
  for (const auto& library : libraries) {
    if (!is_valid_library_name(library.name)) return fail(V::InvalidLibraryName{library.name});
    if (has_control_character(library.name)) {
      return fail(V::ControlCharacterInName{FileNameKind::Library, library.name});
    }
    // The lowered copy is the key, so "Servo" after "servo" fails. The error still carries the
    // name as the project spells it.
    if (!names.insert(ascii_lower(library.name)).second) {
      return fail(V::DuplicateLibraryName{library.name});
    }
    for (const auto& file : library.files) {
      if (!is_valid_library_file_path(file.path)) return fail(V::InvalidLibraryFilePath{file.path});
      if (has_control_character(file.path)) {
        return fail(V::ControlCharacterInName{FileNameKind::LibraryFile, file.path});
      }
      // Equal answers mean both forms or neither are present, and either case fails. An empty
      // string still counts as present, so an empty file is valid.
      if (file.content.has_value() == file.content_base64.has_value()) {
        return fail(V::LibraryFileContentForm{file.path});
      }
    }
  }
  return {};
}

// Adapts the validators that return a list to the single-error result validate_project needs. The
// list is taken by value so that its front can be moved out.
std::expected<void, ValidationError> first_of(std::vector<ValidationError> errors) {
  if (errors.empty()) return {};
  return fail(std::move(errors.front()));
}

bool is_hex_color(std::string_view value) {
  // The size test comes first, which makes value[0] valid to read. "#1aF09c" passes, while "#fff"
  // fails with size 4.
  if (value.size() != 7 || value[0] != '#') return false;
  return std::all_of(value.begin() + 1, value.end(), [](char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

// Gathers failures in ladder order, a ladder's name failure before those of its cells. A bad name
// does not stop the cell checks.
std::vector<ValidationError> ladder_rule_failures(const std::vector<Ladder>& ladders) {
  std::vector<ValidationError> out;
  // The views point into the ladders argument, which stays unchanged while this set is in use.
  std::unordered_set<std::string_view> names;
  for (const auto& ladder : ladders) {
    const std::string& name = ladder.name;
    // A name gives at most one failure, and only one that passes the earlier tests enters the set.
    // Two ladders named "1a" therefore give InvalidLadderName twice and no duplicate.
    if (name.empty()) {
      out.push_back(V::EmptyLadderName{});
    } else if (!is_c_identifier(name)) {
      out.push_back(V::InvalidLadderName{name});
    } else if (is_reserved_ladder_name(name)) {
      out.push_back(V::ReservedLadderName{name});
    } else if (!names.insert(name).second) {
      out.push_back(V::DuplicateLadderName{name});
    }
    // A new set for each ladder, so two ladders may use the same position. Three cells at one
    // position give two DuplicateCell failures.
    std::set<std::pair<std::uint32_t, std::uint32_t>> positions;
    for (const auto& cell : ladder.cells) {
      if (!positions.emplace(cell.row, cell.col).second) {
        out.push_back(V::DuplicateCell{name, cell.row, cell.col});
      }
      // Independent of the position test: one cell can add both failures.
      if (needs_operand(cell.type) && !has_operand(cell)) {
        out.push_back(V::EmptyCellOperand{name, cell.row, cell.col, cell.type});
      }
    }
  }
  return out;
}

std::vector<ValidationError> code_tab_rule_failures(const std::vector<Code>& tabs) {
  std::vector<ValidationError> out;
  // Holds strings, not views, because the lowered names are temporaries.
  std::unordered_set<std::string> names;
  for (const auto& tab : tabs) {
    // A name that only a file cannot take (a:b) is no fault of the project:
    // such a project still opens, and the interface says what to rename.
    const auto verdict = code_tab_name_fault(tab.name);
    // FileCharacter here only fills in for an absent fault. The branches below test verdict as
    // well, so a clean name and one with a FileCharacter fault both go on to the duplicate test.
    const auto fault = verdict ? verdict->fault : CodeTabNameFault::FileCharacter;
    if (verdict && fault == CodeTabNameFault::Empty) {
      out.push_back(V::EmptyCodeTabName{});
    } else if (verdict && fault == CodeTabNameFault::PathTraversal) {
      out.push_back(V::CodeTabPathTraversal{tab.name});
    } else if (verdict && fault == CodeTabNameFault::ControlCharacter) {
      out.push_back(V::ControlCharacterInName{FileNameKind::CodeTab, tab.name});
    } else if (!names.insert(ascii_lower(tab.name)).second) {
      out.push_back(V::DuplicateCodeTabName{tab.name});
    }
  }
  return out;
}

// Checks the form alone, in ASCII: "int" passes here, and reserved words are left to
// is_reserved_ladder_name.
bool is_c_identifier(std::string_view text) {
  if (text.empty()) return false;
  if (!is_ascii_letter(text[0]) && text[0] != '_') return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

// One capital letter from the set, then at least one digit: "D100" passes, "D", "d100" and "D1.0"
// do not. The digits are not converted, so no range is checked here.
bool is_memory_address_text(std::string_view text) {
  if (text.size() < 2) return false;
  if (std::string_view("CDMPRT").find(text[0]) == std::string_view::npos) return false;
  return std::all_of(text.begin() + 1, text.end(), is_ascii_digit);
}

bool is_reserved_ladder_name(std::string_view name) {
  // Reserves the whole prefix, so such a name needs no list entry. The comparison is
  // case-sensitive, here and in the lists.
  if (name.starts_with("velka_")) return true;
  const auto matches = [name](std::string_view word) { return word == name; };
  return std::any_of(reserved_ladder_names.begin(), reserved_ladder_names.end(), matches) ||
         std::any_of(arduino_core_hook_names.begin(), arduino_core_hook_names.end(), matches);
}

// Works on code points, not bytes. The letter U+00C0 is stored as C3 80, and a byte test would
// take its 80 for a control character.
bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    const char32_t cp = support::decode_utf8(text, pos, length);
    // Covers the C0 controls, DEL and the C1 controls, so tabs and line breaks count too.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
    // The loop relies on decode_utf8 setting length to at least 1 for a position inside the text.
    pos += length;
  }
  return false;
}

// Each ladder claims two names, its own and that name with "Setup" added. Ladders "Main" and
// "MainSetup" collide on "MainSetup" in either order, because both names are tested before they
// are added. The result is the colliding name, or nullopt.
std::optional<std::string> check_ladder_function_names(const std::vector<Ladder>& ladders) {
  std::unordered_set<std::string_view> seen_names;
  std::unordered_set<std::string> defined;
  for (const auto& ladder : ladders) {
    if (ladder.name.empty()) continue;
    // A repeated name would collide with itself. ladder_rule_failures reports repeats and empty
    // names, so both are passed over here.
    if (!seen_names.insert(ladder.name).second) continue;
    std::string setup = ladder.name + "Setup";
    if (defined.contains(ladder.name)) return ladder.name;
    if (defined.contains(setup)) return setup;
    defined.insert(ladder.name);
    defined.insert(std::move(setup));
  }
  return std::nullopt;
}

// Goes through the channels in fixed order and keeps going after a failure, so one channel can add
// two errors. A channel that is not set is skipped.
std::vector<ValidationError> validate_comm_channels(const CommConfig& comm) {
  std::vector<ValidationError> errors;
  // The text is the key that the messages show; the pointer avoids copying the channel.
  const std::pair<const char*, const std::optional<CommChannel>*> channels[] = {
      {"serial1", &comm.serial1}, {"serial2", &comm.serial2}, {"serial3", &comm.serial3}};
  for (const auto& [key, channel] : channels) {
    if (!channel->has_value()) continue;
    const CommChannel& c = **channel;
    if (c.data_bits < 5 || c.data_bits > 8) {
      errors.emplace_back(V::InvalidDataBits{key, c.data_bits});
    }
    if (c.stop_bits < 1 || c.stop_bits > 2) {
      errors.emplace_back(V::InvalidStopBits{key, c.stop_bits});
    }
  }
  return errors;
}

// Goes row by row and stops at the first failure. Within a row the address form comes first, then
// the name's form, and the two duplicate tests last.
std::expected<void, ValidationError> validate_symbols(const std::vector<Symbol>& symbols) {
  // The names compare without ASCII case: a name with capitals is compared
  // by a lowered copy, every other one where it is (an imported table of
  // millions of rows would otherwise hold a copy of every name).
  std::unordered_set<std::string_view> addresses;
  // Views into symbols or into lowered, so both must outlive this set.
  std::unordered_set<std::string_view> names;
  // A deque leaves its elements in place when it grows at the end. A vector would move the strings
  // and leave the views in names dangling.
  std::deque<std::string> lowered;
  addresses.reserve(symbols.size());
  names.reserve(symbols.size());
  for (const auto& symbol : symbols) {
    const std::string& name = symbol.name;
    if (!is_memory_address_text(symbol.address)) {
      return fail(V::InvalidSymbolAddress{symbol.address});
    }
    if (name.empty()) return fail(V::EmptySymbolName{});
    // The start test below would refuse '@' too; testing it first gives it its own message.
    if (name.starts_with('@')) return fail(V::SymbolNameStartsWithAt{name});
    std::size_t length = 0;
    const char32_t first = support::decode_utf8(name, 0, length);
    // Accepts an ASCII letter, an underscore, or an alphabetic character from U+00AA up. "9V"
    // fails, and U+0080 to U+00A9 fail without asking is_alphabetic. The cast to char is valid
    // because of the test for < 0x80 before it.
    const bool good_start = (first < 0x80 && (is_ascii_letter(static_cast<char>(first)) ||
                                              first == U'_')) ||
                            (first >= 0xAA && support::is_alphabetic(first));
    if (!good_start) return fail(V::InvalidSymbolNameStart{name});
    // Such a name could not be told from an address. Only the exact form is refused: "M10" fails,
    // "m10" and "M10a" pass.
    if (is_memory_address_text(name)) return fail(V::SymbolNameIsAddress{name});
    if (!addresses.insert(symbol.address).second) {
      return fail(V::DuplicateSymbolAddress{symbol.address});
    }
    std::string_view key = name;
    // "Lamp" and "LAMP" both get the key "lamp", so the second fails, as it would after a plain
    // "lamp".
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      key = lowered.emplace_back(ascii_lower(name));
    }
    if (!names.insert(key).second) return fail(V::DuplicateSymbolName{name});
  }
  return {};
}

// Stops at the first bad entry. Addresses are compared as written.
std::expected<void, ValidationError> validate_memory_write_entries(
    const std::vector<MemoryWrite>& entries) {
  std::unordered_set<std::string_view> addresses;
  for (const auto& entry : entries) {
    if (!is_memory_address_text(entry.address)) {
      return fail(V::InvalidMemoryWriteAddress{entry.address});
    }
    if (!addresses.insert(entry.address).second) {
      return fail(V::DuplicateMemoryWriteAddress{entry.address});
    }
  }
  return {};
}

// Returns a finished message instead of a ValidationError. It names the first bad colour in the
// order of the table below.
std::expected<void, std::string> validate_color_set(const LadderDesignColorSet& set,
                                                    std::string_view set_name) {
  const std::pair<const char*, const std::optional<std::string>*> colors[] = {
      {"grid", &set.grid},     {"cell_selected", &set.cell_selected},
      {"diagram", &set.diagram}, {"text", &set.text},
      {"symbol", &set.symbol}, {"monitor", &set.monitor}};
  for (const auto& [key, value] : colors) {
    // A colour that is not set is valid; a set one must have the full seven characters.
    if (!value->has_value() || is_hex_color(**value)) continue;
    return std::unexpected(
        fmt::format("ladder_design.colors.{}.{}: invalid hex {} (expected #RRGGBB)", set_name, key,
                    support::debug_quote(**value)));
  }
  return {};
}

// Dark is checked before light, and an absent set is skipped. validate_project does not call this.
std::expected<void, std::string> validate_design_colors(
    const std::optional<LadderDesignColors>& colors) {
  if (!colors) return {};
  if (colors->dark) {
    if (auto result = validate_color_set(*colors->dark, "dark"); !result) return result;
  }
  if (colors->light) {
    if (auto result = validate_color_set(*colors->light, "light"); !result) return result;
  }
  return {};
}

// Returns the first failure, so the order of the steps decides which one is reported when a
// project has several. Optional sections are checked only when present.
std::expected<void, ValidationError> validate_project(const Project& project) {
  if (auto result = validate_ladders(project.ladders); !result) return result;
  // Runs after validate_ladders has ruled out empty and repeated names, so a hit here is a clash
  // between two different ladder names.
  if (auto collision = check_ladder_function_names(project.ladders)) {
    return fail(V::LadderSymbolCollision{std::move(*collision)});
  }
  if (auto result = validate_code_tabs(project.code); !result) return result;
  if (project.symbols) {
    if (auto result = validate_symbols(*project.symbols); !result) return result;
  }
  if (project.memory_writes) {
    if (auto result = validate_memory_write_entries(*project.memory_writes); !result) {
      return result;
    }
  }
  if (project.libraries) {
    if (auto result = validate_libraries(*project.libraries); !result) return result;
  }
  // Timer and comm settings are no optional sections, so these checks run for each project that
  // gets this far.
  if (auto result = first_of(validate_timer_config(project.timer.t_tick_ms,
                                                   project.timer.ta_tick_ms));
      !result) {
    return result;
  }
  if (auto result = first_of(validate_comm_channels(project.comm)); !result) return result;
  if (project.modules) return check_project_modules(*project.modules);
  return {};
}

// Runs the whole of validate_project, not only the name checks, and wraps its error as a
// ProjectFileError.
std::expected<void, ProjectFileError> check_ladder_names(const Project& project) {
  auto result = validate_project(project);
  if (result) return {};
  return std::unexpected(ProjectFileError{ProjectFileError::Validation{std::move(result.error())}});
}

}  // namespace velkac
