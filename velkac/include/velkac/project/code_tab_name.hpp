// What a code tab may be named. The name becomes a file of the sketch
// (name.ino, name.h, ...) that the build and the language server write,
// and a name that the cross-tab header includes in double quotes, so one
// rule serves the project checks, the sketch writers and the interface.
// The rule is the table velkac/config/code_tab_names.json, which the
// interface reads too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkac {

enum class CodeTabNameFault : std::uint8_t {
  Empty,             // no name at all
  PathTraversal,     // a path separator, "..", or a leading dot
  ControlCharacter,  // a control character (C0, DEL or C1)
  FileCharacter,     // a character a file name or a quoted include cannot hold
};

struct CodeTabNameVerdict {
  CodeTabNameFault fault = CodeTabNameFault::Empty;
  // The character that fails a FileCharacter verdict, as written.
  std::string character;
};

// The first fault of the name, the checks in the table's order (empty,
// path, control, file characters); none when the name can be taken.
std::optional<CodeTabNameVerdict> code_tab_name_fault(std::string_view name);

// "empty", "path", "control", "file": the verdict's word in the shared
// table of test cases.
std::string_view code_tab_name_fault_word(CodeTabNameFault fault);

}  // namespace velkac
