// Whole-project validation and the name checks it is built from.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/project/errors.hpp>
#include <velkac/project/project.hpp>
#include <velkac/project/validation_error.hpp>

namespace velkac {

// Runs the checks in a fixed order and returns the first violation:
// ladders, ladder function names, code tabs, symbols, memory writes,
// embedded libraries, timer, channels, option modules. Changes nothing.
std::expected<void, ValidationError> validate_project(const Project& project);

// validate_project with its error as the Validation kind of a file error,
// for the callers that report file errors (saving, problem reports).
std::expected<void, ProjectFileError> check_ladder_names(const Project& project);

// Every failure of the ladder rules (name, then each cell: duplicate
// position, empty operand; a failing name still has its cells checked) and
// of the code-tab name rules, in project order. validate_project reports
// the first of each.
std::vector<ValidationError> ladder_rule_failures(const std::vector<Ladder>& ladders);
std::vector<ValidationError> code_tab_rule_failures(const std::vector<Code>& tabs);

// The first failing symbol (address syntax, name rules, duplicates).
std::expected<void, ValidationError> validate_symbols(const std::vector<Symbol>& symbols);

// The first failing memory-write entry (address syntax, duplicates).
std::expected<void, ValidationError> validate_memory_write_entries(
    const std::vector<MemoryWrite>& entries);

// Colours of the ladder design settings: "#" and six hexadecimal digits.
// The error is the English text
//   ladder_design.colors.<set>.<key>: invalid hex "<value>" (expected #RRGGBB)
std::expected<void, std::string> validate_design_colors(
    const std::optional<LadderDesignColors>& colors);
std::expected<void, std::string> validate_color_set(const LadderDesignColorSet& set,
                                                    std::string_view set_name);

// An ASCII letter or '_', then ASCII letters, digits or '_'.
bool is_c_identifier(std::string_view text);

// An upper-case C, D, M, P, R or T followed by one or more ASCII digits.
bool is_memory_address_text(std::string_view text);

// The first function name that two ladders would both define (a ladder
// defines `<name>` and `<name>Setup`); empty and repeated names are
// skipped.
std::optional<std::string> check_ladder_function_names(const std::vector<Ladder>& ladders);

// Framing errors of the present channels, serial1 to serial3: data bits
// outside 5..8, stop bits outside 1..2.
std::vector<ValidationError> validate_comm_channels(const CommConfig& comm);

// The 106 words that a ladder name may not be: the C keywords, the C11
// keywords beginning with an underscore, the C++ keywords, and loop, main
// and setup (the sketch's entry points).
inline constexpr std::array<std::string_view, 106> reserved_ladder_names = {
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else",
    "enum", "extern", "float", "for", "goto", "if", "inline", "int", "long", "register",
    "restrict", "return", "short", "signed", "sizeof", "static", "struct", "switch", "typedef",
    "union", "unsigned", "void", "volatile", "while", "_Alignas", "_Alignof", "_Atomic", "_Bool",
    "_Complex", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local",
    "alignas", "alignof", "and", "and_eq", "asm", "bitand", "bitor", "bool", "catch", "char16_t",
    "char32_t", "char8_t", "class", "compl", "concept", "const_cast", "consteval", "constexpr",
    "constinit", "co_await", "co_return", "co_yield", "decltype", "delete", "dynamic_cast",
    "explicit", "export", "false", "friend", "mutable", "namespace", "new", "noexcept", "not",
    "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
    "reinterpret_cast", "requires", "static_assert", "static_cast", "template", "this",
    "thread_local", "throw", "true", "try", "typeid", "typename", "using", "virtual", "wchar_t",
    "xor", "xor_eq", "loop", "main", "setup"};

// Functions of the Arduino AVR core that a ladder of the same name would
// stand in for. A ladder's scan function is `inline void <name>()` in a
// header that includes Arduino.h, and the linker resolves it against the
// core (checked by building sketches for the Mega 2560 with the official
// core and reading the linked image):
// - yield, initVariant, serialEventRun: the ladder takes the place of the
//   core's weak hook, so its rungs also run inside every delay(), once
//   before setup(), or once more after every loop();
// - serialEvent, serialEvent1 .. serialEvent3: the ladder becomes the
//   serial event handler and runs whenever that port has received data;
// - init, Serial0_available .. Serial3_available: the core's own function
//   wins, so the sketch's call of the scan runs the core's function and
//   the rungs never run (or, with the port unused, serialEventRun calls
//   the rungs as its availability test).
inline constexpr std::array<std::string_view, 12> arduino_core_hook_names = {
    "yield",        "initVariant",  "serialEventRun",    "serialEvent",
    "serialEvent1", "serialEvent2", "serialEvent3",      "init",
    "Serial0_available", "Serial1_available", "Serial2_available", "Serial3_available"};

// True when a ladder may not be called `name`: it begins with "velka_",
// is one of reserved_ladder_names or one of arduino_core_hook_names.
bool is_reserved_ladder_name(std::string_view name);

// True when the text holds a control character (U+0000..U+001F,
// U+007F..U+009F).
bool has_control_character(std::string_view text);

}  // namespace velkac
