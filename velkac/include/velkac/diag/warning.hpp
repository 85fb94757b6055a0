// Compiler warnings: findings that do not stop a build but mean that
// something the user wrote will silently not do what it seems to do. Each
// variant has a kebab-case code and a message in Korean, English and
// Japanese. Also the two integer-literal readers the warnings, the
// word-constant checks and the code generator share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <support/message_variant.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// What happened when a constant beyond 16 bits met a 16-bit word.
struct WordConstantKind {
  // Stored directly into the word.
  struct ConstantToWord {
    bool unsigned_target = false;  // every target word is an unsigned output word
    friend bool operator==(const ConstantToWord&, const ConstantToWord&) = default;
  };
  // Part of a calculation stored into the word.
  struct Calculation {
    bool bitwise = false;  // only the constant's low 16 bits matter
    friend bool operator==(const Calculation&, const Calculation&) = default;
  };
  struct Comparison {
    std::string op;  // < > == != <= >=
    bool constant_on_right = true;
    friend bool operator==(const Comparison&, const Comparison&) = default;
  };
  struct Division {
    std::string op;                          // / or %
    std::optional<std::string> destination;  // of a DIV or MOD box
    friend bool operator==(const Division&, const Division&) = default;
  };
  std::variant<ConstantToWord, Calculation, Comparison, Division> value;
  friend bool operator==(const WordConstantKind&, const WordConstantKind&) = default;
};

// The alternatives in code order; `value.index()` is the variant's number.
// A warning carries no position: whoever finds one in a cell returns it
// with the ladder index and the cell's row and column.
struct WarningAlternatives {
  struct WidthDisabledPins {
    std::string operand;  // as written
    std::string first;    // first and last address of the range covered
    std::string last;
    friend bool operator==(const WidthDisabledPins&, const WidthDisabledPins&) = default;
  };
  struct DisabledPinRef {
    std::string operand;
    std::string address;
    friend bool operator==(const DisabledPinRef&, const DisabledPinRef&) = default;
  };
  struct DisabledModuleChannel {
    std::string operand;
    std::string address;
    friend bool operator==(const DisabledModuleChannel&, const DisabledModuleChannel&) = default;
  };
  struct LadderNotCalled {
    std::string ladder;
    friend bool operator==(const LadderNotCalled&, const LadderNotCalled&) = default;
  };
  struct WordConstant {
    std::string word;      // as written
    std::string constant;  // as written
    WordConstantKind kind;
    friend bool operator==(const WordConstant&, const WordConstant&) = default;
  };
  struct SymbolShadowsArduinoVar {
    std::string symbol;
    std::string variable;
    friend bool operator==(const SymbolShadowsArduinoVar&,
                           const SymbolShadowsArduinoVar&) = default;
  };
  struct ArduinoVarAddressShaped {
    std::string name;
    std::string tab;  // without extension
    std::uint32_t line = 0;
    friend bool operator==(const ArduinoVarAddressShaped&,
                           const ArduinoVarAddressShaped&) = default;
  };
  struct AddressShadowsArduinoVar {
    std::string name;
    friend bool operator==(const AddressShadowsArduinoVar&,
                           const AddressShadowsArduinoVar&) = default;
  };
  struct PwmTimerSharedWithCode {
    std::vector<std::string> pins;  // the ladder's PWM pins on the timer
    std::string file;               // tab name with extension
    std::string usage;              // what the code wrote
    std::uint32_t line = 0;
    std::uint8_t timer = 0;
    friend bool operator==(const PwmTimerSharedWithCode&, const PwmTimerSharedWithCode&) = default;
  };
  // A generated slave whose receive buffer cannot hold the longest request
  // it accepts, on a board where another slave channel shares loop(): while
  // that one holds loop(), a longer request overflows the buffer.
  struct SlaveRxBufferTooSmall {
    std::uint8_t channel = 0;                           // n of Serial<n>
    CommProtocol slave = CommProtocol::ModbusRtuSlave;  // or CnetSlave
    std::uint32_t buffer = 0;                           // bytes, as the build sizes it
    std::uint32_t request = 0;  // bytes of the longest request the slave accepts
    // The board menu that offers a buffer large enough and the smallest
    // such size in it; "" and 0 when the board has none.
    std::string menu;
    std::uint32_t suggested = 0;
    friend bool operator==(const SlaveRxBufferTooSmall&, const SlaveRxBufferTooSmall&) = default;
  };

  // A library header that a code tab includes declares a name of a memory
  // cell as its own (a macro, or a variable, function, type or enumerator
  // at namespace scope): the code tabs get the library's meaning, as in a
  // plain sketch, and the cell stays reachable as <area>[<index>].
  struct LibraryNameHidesMemory {
    std::string header;  // as included, without its delimiters
    std::string name;    // such as P7
    friend bool operator==(const LibraryNameHidesMemory&, const LibraryNameHidesMemory&) = default;
  };

  using Variant =
      std::variant<WidthDisabledPins, DisabledPinRef, DisabledModuleChannel, LadderNotCalled,
                   WordConstant, SymbolShadowsArduinoVar, ArduinoVarAddressShaped,
                   AddressShadowsArduinoVar, PwmTimerSharedWithCode, SlaveRxBufferTooSmall,
                   LibraryNameHidesMemory>;
};

struct Warning : support::MessageVariant<WarningAlternatives> {
  using MessageVariant::MessageVariant;
};

// The warning's code; the word-constant variant has three, by its kind:
// dword-constant-to-word, word-compare-constant, word-divide-constant.
std::string_view warning_code(const Warning& warning);

// The message in the language. Never fails.
std::string localize_warning(const Warning& warning, support::Language language);
// A message index: 0 Korean, 1 English, any other value Japanese.
inline std::string localize_warning(const Warning& warning, int language) {
  return localize_warning(warning, support::message_language(language));
}

// The English message.
std::string to_string(const Warning& warning);

// The library-name warnings of one header as one message that names all
// the names, those of the memory's shape by area and index, a run of three
// or more consecutive cells of one area as its first and last joined by an
// en dash (P0–P7); for one name the message of that name's warning.
std::string localize_library_names(std::string_view header, const std::vector<std::string>& names,
                                   support::Language language);
inline std::string localize_library_names(std::string_view header, const std::vector<std::string>& names,
                                          int language) {
  return localize_library_names(header, names, support::message_language(language));
}

// ---- Integer literals --------------------------------------------------

// Nothing for a text of two or more characters that begins with "0".
// Otherwise the text as an optionally signed ("+" or "-") decimal integer,
// or the largest 128-bit value when it is empty, a lone sign, holds a
// non-digit or overflows.
std::optional<__int128> parse_decimal_i128(std::string_view text);

struct IntConstant {
  __int128 value = 0;
  std::string text;  // the whole operand as written
  friend bool operator==(const IntConstant&, const IntConstant&) = default;
};

// A box-function operand that is an integer constant: an optional "-"
// and one or more ASCII digits that parse_decimal_i128 accepts ("0" and
// "-0" are constants, "007", "-05" and "+5" are not). An overflowing
// magnitude reads as the largest 128-bit value before the negation.
std::optional<IntConstant> parse_int_constant(std::string_view text);

// The low 16 bits of a constant text: decimal digits accumulated modulo
// 65536 (other characters skipped), negated modulo 65536 after a leading
// "-".
std::uint16_t constant_low_word(std::string_view text);

// Decimal text of a 128-bit value.
std::string format_i128(__int128 value);

}  // namespace velkac
