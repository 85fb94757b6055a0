// The one error type of the ladder compiler: every pass that refuses a
// project returns a CompileError. Each variant has a fixed kebab-case code
// and a message rendered on demand in Korean, English or Japanese.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <support/message_variant.hpp>
#include <velkac/names/names.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project/ld_address.hpp>
#include <velkac/rung/analysis.hpp>

namespace velkac {

// Message languages: 0 Korean, 1 English, 2 Japanese.
inline constexpr int kLangKo = support::kLangKo;
inline constexpr int kLangEn = support::kLangEn;
inline constexpr int kLangJa = support::kLangJa;

// What is wrong with the retention layout of a project.
struct RetainLayoutProblem {
  struct StartAfterEnd {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const StartAfterEnd&, const StartAfterEnd&) = default;
  };
  struct EepromOverlap {
    std::size_t first = 0;  // entry indices
    std::size_t second = 0;
    friend bool operator==(const EepromOverlap&, const EepromOverlap&) = default;
  };
  struct EepromCapacity {
    std::uint32_t used = 0;
    std::uint32_t available = 0;
    friend bool operator==(const EepromCapacity&, const EepromCapacity&) = default;
  };
  struct MemoryRange {
    std::size_t entry = 0;
    char area = 'M';  // area letter
    std::uint32_t end = 0;
    std::uint32_t size = 0;
    friend bool operator==(const MemoryRange&, const MemoryRange&) = default;
  };
  // Power-fail detection (option 2) without a power-sense pin would watch
  // pin 0, the receive line of Serial.
  struct PowerPinMissing {
    friend bool operator==(const PowerPinMissing&, const PowerPinMissing&) = default;
  };
  // The tag is the alternative's index.
  std::variant<StartAfterEnd, EepromOverlap, EepromCapacity, MemoryRange, PowerPinMissing> value;
  friend bool operator==(const RetainLayoutProblem&, const RetainLayoutProblem&) = default;
};

// The memory class a variable is treated as, named in contact and coil
// messages: bit, byte, word, double word, floating point, unsupported.
using TypeClass = GlobalClass;

// Why an Arduino global variable cannot stand where a cell names it.
struct ArduinoVarProblem {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Unusable {
    SkipReason reason = SkipReason::Unparsed;
    friend bool operator==(const Unusable&, const Unusable&) = default;
  };
  struct UnsupportedType {
    std::string ctype;  // as declared
    friend bool operator==(const UnsupportedType&, const UnsupportedType&) = default;
  };
  struct NotAContact {
    TypeClass cls = TypeClass::Unsupported;
    friend bool operator==(const NotAContact&, const NotAContact&) = default;
  };
  struct NotACoil {
    TypeClass cls = TypeClass::Unsupported;
    friend bool operator==(const NotACoil&, const NotACoil&) = default;
  };
  struct BoolBitIndex {
    friend bool operator==(const BoolBitIndex&, const BoolBitIndex&) = default;
  };
  struct FloatBitIndex {
    friend bool operator==(const FloatBitIndex&, const FloatBitIndex&) = default;
  };
  struct BitOutOfRange {
    std::uint32_t width = 0;  // bits of the variable
    friend bool operator==(const BitOutOfRange&, const BitOutOfRange&) = default;
  };
  struct ReadOnly {
    friend bool operator==(const ReadOnly&, const ReadOnly&) = default;
  };
  struct LadderMemoryOnly {
    std::string instruction;  // the box-function mnemonic
    friend bool operator==(const LadderMemoryOnly&, const LadderMemoryOnly&) = default;
  };
  // The tag is the alternative's index.
  std::variant<NotFound, Unusable, UnsupportedType, NotAContact, NotACoil, BoolBitIndex,
               FloatBitIndex, BitOutOfRange, ReadOnly, LadderMemoryOnly>
      value;
  friend bool operator==(const ArduinoVarProblem&, const ArduinoVarProblem&) = default;
};

// The alternatives in code-table order; `value.index()` is the variant's
// number. Texts carried inside (parser messages, the PWM set-up error,
// declared types) stay in the language their raiser wrote them in.
struct CompileErrorAlternatives {
  struct Model {
    std::string message;
    friend bool operator==(const Model&, const Model&) = default;
  };
  struct UnknownPin {
    std::string address;               // letter and index
    std::vector<LdAddress> available;  // as the raiser sorted them
    friend bool operator==(const UnknownPin&, const UnknownPin&) = default;
  };
  struct DisabledPin {
    std::string address;
    std::string pin_name;
    friend bool operator==(const DisabledPin&, const DisabledPin&) = default;
  };
  struct UnsupportedChip {
    std::string mcu;
    friend bool operator==(const UnsupportedChip&, const UnsupportedChip&) = default;
  };
  struct BoardPinOverlay {
    ModelError error;
    friend bool operator==(const BoardPinOverlay&, const BoardPinOverlay&) = default;
  };
  struct PwmTimerSetup {
    std::string error;  // English
    friend bool operator==(const PwmTimerSetup&, const PwmTimerSetup&) = default;
  };
  struct UnmappedPinCombination {
    std::string pin;
    std::string chip;
    std::string prefix;
    std::string kind;
    std::string direction;
    std::string template_name;  // which template is missing: setup, read or write
    friend bool operator==(const UnmappedPinCombination&, const UnmappedPinCombination&) = default;
  };
  struct FuncExpr {
    std::string location;  // "row={row},col={col}"
    std::string message;
    friend bool operator==(const FuncExpr&, const FuncExpr&) = default;
  };
  struct McsNest {
    std::string location;
    std::uint8_t level = 0;
    std::uint8_t outer_level = 0;
    friend bool operator==(const McsNest&, const McsNest&) = default;
  };
  struct FuncArgCount {
    std::string location;
    std::string function;
    std::size_t expected = 0;
    std::size_t got = 0;
    friend bool operator==(const FuncArgCount&, const FuncArgCount&) = default;
  };
  struct Expression {
    std::string message;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    friend bool operator==(const Expression&, const Expression&) = default;
  };
  struct UnresolvedSymbol {
    std::string symbol;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    friend bool operator==(const UnresolvedSymbol&, const UnresolvedSymbol&) = default;
  };
  struct DuplicateOutputFile {
    std::string file;
    friend bool operator==(const DuplicateOutputFile&, const DuplicateOutputFile&) = default;
  };
  struct SetupNotFound {
    std::string tab;  // without extension
    friend bool operator==(const SetupNotFound&, const SetupNotFound&) = default;
  };
  struct MultipleSetup {
    std::string tab;
    std::size_t count = 0;
    friend bool operator==(const MultipleSetup&, const MultipleSetup&) = default;
  };
  struct LoopNotFound {
    std::string tab;
    friend bool operator==(const LoopNotFound&, const LoopNotFound&) = default;
  };
  struct DuplicateCoil {
    std::string address;
    friend bool operator==(const DuplicateCoil&, const DuplicateCoil&) = default;
  };
  struct DanglingLine {
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    friend bool operator==(const DanglingLine&, const DanglingLine&) = default;
  };
  struct EmptyNode {
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    friend bool operator==(const EmptyNode&, const EmptyNode&) = default;
  };
  struct RetainLayout {
    RetainLayoutProblem problem;
    friend bool operator==(const RetainLayout&, const RetainLayout&) = default;
  };
  struct Validation {
    ProjectFileError error;
    friend bool operator==(const Validation&, const Validation&) = default;
  };
  struct ArduinoVar {
    std::string name;
    ArduinoVarProblem problem;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    friend bool operator==(const ArduinoVar&, const ArduinoVar&) = default;
  };
  // A rung the analysis refuses: beyond the grid bounds, too many contact
  // paths, or contradictory cells. Its code follows the kind.
  struct Rung {
    RungError error;
    friend bool operator==(const Rung&, const Rung&) = default;
  };

  using Variant = std::variant<Model, UnknownPin, DisabledPin, UnsupportedChip, BoardPinOverlay,
                               PwmTimerSetup, UnmappedPinCombination, FuncExpr, McsNest,
                               FuncArgCount, Expression, UnresolvedSymbol, DuplicateOutputFile,
                               SetupNotFound, MultipleSetup, LoopNotFound, DuplicateCoil,
                               DanglingLine, EmptyNode, RetainLayout, Validation, ArduinoVar, Rung>;
};

struct CompileError : support::MessageVariant<CompileErrorAlternatives> {
  using MessageVariant::MessageVariant;
};

inline constexpr std::size_t kCompileErrorVariants = std::variant_size_v<CompileError::Variant>;

// The code of the error's variant ("unknown-pin", ...).
std::string_view compile_error_code(const CompileError& error);

// The code of variant number `index` (0 to 22; the rung variant gives
// "rung-too-large", its first code); "" past the end.
std::string_view compile_error_code_at(std::size_t index);

// The diagnostic code of a symbol named like a C name of the user's code;
// it belongs to no CompileError variant.
inline constexpr std::string_view kSymbolNameConflictCode = "symbol-name-conflict";

// The message in the language. Never fails and leaves the error as it is.
std::string localize_compile_error(const CompileError& error, support::Language language);
// A message index: 0 Korean, 1 English, any other value Japanese.
inline std::string localize_compile_error(const CompileError& error, int language) {
  return localize_compile_error(error, support::message_language(language));
}

// The English message.
std::string to_string(const CompileError& error);

// The word of a type class: "비트"/"bit"/"ビット" ...
std::string_view type_class_word(TypeClass cls, support::Language language);
inline std::string_view type_class_word(TypeClass cls, int language) {
  return type_class_word(cls, support::message_language(language));
}

// The problem text of an ArduinoVar error, without the position.
std::string arduino_var_problem_text(std::string_view name, const ArduinoVarProblem& problem,
                                     support::Language language);
inline std::string arduino_var_problem_text(std::string_view name, const ArduinoVarProblem& problem, int language) {
  return arduino_var_problem_text(name, problem, support::message_language(language));
}

// The {available} list of an unknown-pin message: runs of consecutive
// indices of one area as "P0~P7", single units as "P3", joined by ", ";
// "(없음)", "(none)" or "(なし)" for an empty list.
std::string format_available_units(const std::vector<LdAddress>& units, support::Language language);
inline std::string format_available_units(const std::vector<LdAddress>& units, int language) {
  return format_available_units(units, support::message_language(language));
}

}  // namespace velkac
