// The one error of a project that breaks a rule, with its messages in
// Korean, English and Japanese.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <support/message_variant.hpp>
#include <velkac/project/ld_address.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// Which kind of user-given name a control-character error is about. These
// names become file or folder names of the generated sketch.
enum class FileNameKind : std::uint8_t { CodeTab, Library, LibraryFile };

// A ValidationError carries copies of what it reports; it refers to
// nothing in the project. The alternatives are listed in declaration
// order; `value.index()` is the variant's number.
struct ValidationErrorAlternatives {
  // As the first type in Variant this one has index 0, and a default-constructed Variant holds it.
  // A type placed before it would change both.
  struct EmptyLadderName {
    // With no members to compare, the defaulted == is true for two values of this type.
    friend bool operator==(const EmptyLadderName&, const EmptyLadderName&) = default;
  };
  struct InvalidLadderName {
    std::string name;
    // The defaulted == compares the members in declaration order, and C++20 derives != from it.
    // std::variant can compare two values only if its alternatives have ==, so a new alternative
    // needs this line too.
    friend bool operator==(const InvalidLadderName&, const InvalidLadderName&) = default;
  };
  // Two ladders with the same name are reported here and not as a LadderSymbolCollision, because
  // check_ladder_function_names skips repeated names.
  struct DuplicateLadderName {
    std::string name;
    friend bool operator==(const DuplicateLadderName&, const DuplicateLadderName&) = default;
  };
  // The name can be a well-formed C identifier and still end up here: "loop" passes
  // is_c_identifier but is listed in reserved_ladder_names.
  struct ReservedLadderName {
    std::string name;
    friend bool operator==(const ReservedLadderName&, const ReservedLadderName&) = default;
  };
  struct LadderSymbolCollision {
    // This need not be the name of both ladders. Ladders Pump and PumpSetup define Pump, PumpSetup
    // and PumpSetup, PumpSetupSetup, so the shared name stored here is PumpSetup.
    std::string name;  // the colliding function name
    friend bool operator==(const LadderSymbolCollision&, const LadderSymbolCollision&) = default;
  };
  struct DuplicateCell {
    // Cells are checked even when the ladder's name has failed, so this text can be empty or
    // belong to more than one ladder. Do not rely on it as a unique key back into the project.
    std::string ladder;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    friend bool operator==(const DuplicateCell&, const DuplicateCell&) = default;
  };
  struct EmptyCellOperand {
    std::string ladder;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    // The kind is copied along with the position, so a message can say what sort of cell lacks its
    // operand without looking the cell up in the project.
    CellKind kind = CellKind::None;
    friend bool operator==(const EmptyCellOperand&, const EmptyCellOperand&) = default;
  };
  // One call can yield two of these, told apart by key: validate_timer_config(5, 50) reports
  // t_tick_ms with value 5 first, then ta_tick_ms with value 50.
  struct TimerValueNotAllowed {
    std::string key;      // t_tick_ms or ta_tick_ms
    std::uint32_t value = 0;
    std::string allowed;  // the allowed values joined with ", "
    friend bool operator==(const TimerValueNotAllowed&, const TimerValueNotAllowed&) = default;
  };
  // Reported only when both values are allowed on their own. Of the allowed pairs only 10 and 10
  // breaks the rule, since 10 is not greater than 10; with t_tick_ms at 1, each allowed ta_tick_ms
  // passes.
  struct TimerTickOrder {
    // The fields stand in the opposite order to the parameters of validate_timer_config. Both have
    // the same type, so a positional initializer with the values swapped still compiles and gives
    // a wrong message.
    std::uint32_t ta_tick_ms = 0;
    std::uint32_t t_tick_ms = 0;
    friend bool operator==(const TimerTickOrder&, const TimerTickOrder&) = default;
  };
  struct EmptyCodeTabName {
    friend bool operator==(const EmptyCodeTabName&, const EmptyCodeTabName&) = default;
  };
  struct CodeTabPathTraversal {
    std::string name;
    friend bool operator==(const CodeTabPathTraversal&, const CodeTabPathTraversal&) = default;
  };
  struct DuplicateCodeTabName {
    std::string name;
    friend bool operator==(const DuplicateCodeTabName&, const DuplicateCodeTabName&) = default;
  };
  struct InvalidLibraryName {
    std::string name;
    friend bool operator==(const InvalidLibraryName&, const InvalidLibraryName&) = default;
  };
  struct DuplicateLibraryName {
    std::string name;
    friend bool operator==(const DuplicateLibraryName&, const DuplicateLibraryName&) = default;
  };
  struct InvalidLibraryFilePath {
    std::string path;
    friend bool operator==(const InvalidLibraryFilePath&, const InvalidLibraryFilePath&) = default;
  };
  struct LibraryFileContentForm {
    std::string path;
    friend bool operator==(const LibraryFileContentForm&, const LibraryFileContentForm&) = default;
  };
  struct InvalidSymbolAddress {
    std::string address;
    friend bool operator==(const InvalidSymbolAddress&, const InvalidSymbolAddress&) = default;
  };
  struct EmptySymbolName {
    friend bool operator==(const EmptySymbolName&, const EmptySymbolName&) = default;
  };
  struct InvalidSymbolNameStart {
    std::string name;
    friend bool operator==(const InvalidSymbolNameStart&, const InvalidSymbolNameStart&) = default;
  };
  struct SymbolNameIsAddress {
    std::string name;
    friend bool operator==(const SymbolNameIsAddress&, const SymbolNameIsAddress&) = default;
  };
  struct SymbolNameStartsWithAt {
    std::string name;
    friend bool operator==(const SymbolNameStartsWithAt&, const SymbolNameStartsWithAt&) = default;
  };
  struct DuplicateSymbolAddress {
    std::string address;
    friend bool operator==(const DuplicateSymbolAddress&, const DuplicateSymbolAddress&) = default;
  };
  struct DuplicateSymbolName {
    std::string name;
    friend bool operator==(const DuplicateSymbolName&, const DuplicateSymbolName&) = default;
  };
  struct SymbolShadowsArduinoName {
    std::string name;
    friend bool operator==(const SymbolShadowsArduinoName&,
                           const SymbolShadowsArduinoName&) = default;
  };
  // The payload matches InvalidSymbolAddress, a single address text. Only the type tells whether
  // the symbol list or the memory-write list holds the bad entry, so keep the two apart.
  struct InvalidMemoryWriteAddress {
    std::string address;
    friend bool operator==(const InvalidMemoryWriteAddress&,
                           const InvalidMemoryWriteAddress&) = default;
  };
  struct DuplicateMemoryWriteAddress {
    std::string address;
    friend bool operator==(const DuplicateMemoryWriteAddress&,
                           const DuplicateMemoryWriteAddress&) = default;
  };
  struct InvalidDataBits {
    std::string channel;  // serial1, serial2 or serial3
    // The rejected value itself, such as 4 or 9 where 5 to 8 is allowed. A std::uint8_t written to
    // a stream comes out as a character, so widen it to int before streaming it.
    std::uint8_t data_bits = 0;
    friend bool operator==(const InvalidDataBits&, const InvalidDataBits&) = default;
  };
  struct InvalidStopBits {
    // Names the channel because validate_comm_channels returns a list, in which several channels,
    // or both framing rules of one channel, can appear.
    std::string channel;
    std::uint8_t stop_bits = 0;
    friend bool operator==(const InvalidStopBits&, const InvalidStopBits&) = default;
  };
  struct InvalidSlaveId {
    std::string channel;
    std::uint8_t slave_id = 0;
    friend bool operator==(const InvalidSlaveId&, const InvalidSlaveId&) = default;
  };
  struct ModuleCountExceeded {
    char module = 'X';  // X, Y, F or K
    std::uint8_t count = 0;
    // The limit travels with the error, so the message can be built from this value alone, without
    // asking again which limit applied.
    std::uint8_t limit = 0;
    friend bool operator==(const ModuleCountExceeded&, const ModuleCountExceeded&) = default;
  };
  struct AnalogInputBudget {
    std::uint8_t x = 0;
    std::uint8_t f = 0;
    friend bool operator==(const AnalogInputBudget&, const AnalogInputBudget&) = default;
  };
  struct OutputTimerBudget {
    std::uint8_t y = 0;
    std::uint8_t k = 0;
    friend bool operator==(const OutputTimerBudget&, const OutputTimerBudget&) = default;
  };
  // Has the same fields as OutputTimerBudget and PulseKWithAnalogOutputs. The type alone says
  // which rule was broken, so code that visits the variant must not merge them by their fields.
  struct PulseK2WithAnalogOutput {
    std::uint8_t y = 0;
    std::uint8_t k = 0;
    friend bool operator==(const PulseK2WithAnalogOutput&,
                           const PulseK2WithAnalogOutput&) = default;
  };
  struct PulseKWithAnalogOutputs {
    std::uint8_t y = 0;
    std::uint8_t k = 0;
    friend bool operator==(const PulseKWithAnalogOutputs&,
                           const PulseKWithAnalogOutputs&) = default;
  };
  struct UnknownModulePin {
    // This is the user's spelling, while DuplicateModulePinOverride stores the stable key. The two
    // texts can differ for one pin, so do not match them against each other.
    std::string pin;  // the override's `pin` as written
    friend bool operator==(const UnknownModulePin&, const UnknownModulePin&) = default;
  };
  struct DuplicateModulePinOverride {
    std::string pin;  // the module pin's stable key (AI3)
    friend bool operator==(const DuplicateModulePinOverride&,
                           const DuplicateModulePinOverride&) = default;
  };
  struct InvalidModuleLdIndex {
    std::string pin;
    // Kept as text, unlike the LdAddress in DuplicateModuleLdIndex, so the message can quote what
    // was entered even when it does not form an address.
    std::string ldindex;
    friend bool operator==(const InvalidModuleLdIndex&, const InvalidModuleLdIndex&) = default;
  };
  struct ModuleLdIndexClearedInUse {
    std::string pin;
    friend bool operator==(const ModuleLdIndexClearedInUse&,
                           const ModuleLdIndexClearedInUse&) = default;
  };
  struct ModuleLdIndexPrefix {
    std::string pin;
    std::string ldindex;
    friend bool operator==(const ModuleLdIndexPrefix&, const ModuleLdIndexPrefix&) = default;
  };
  struct DuplicateModuleLdIndex {
    LdAddress address;
    // The defaulted == needs LdAddress to have == as well; without it this operator would be
    // deleted and comparing would not compile.
    friend bool operator==(const DuplicateModuleLdIndex&, const DuplicateModuleLdIndex&) = default;
  };
  struct BoardWithoutModules {
    std::string board;
    friend bool operator==(const BoardWithoutModules&, const BoardWithoutModules&) = default;
  };
  struct ModuleLdIndexOnBoardPin {
    LdAddress address;
    friend bool operator==(const ModuleLdIndexOnBoardPin&,
                           const ModuleLdIndexOnBoardPin&) = default;
  };
  struct NoSerialBufferOption {
    std::string board;
    // A number here, whereas InvalidDataBits and InvalidStopBits name the channel by text such as
    // serial1. The default 0 matches no channel, so set it whenever the error is built.
    std::uint32_t channel = 0;  // 1, 2 or 3
    friend bool operator==(const NoSerialBufferOption&, const NoSerialBufferOption&) = default;
  };
  struct SerialBufferSizeNotOffered {
    std::uint32_t channel = 0;
    std::uint32_t size = 0;
    std::string board;
    // Ready-made text that also takes part in ==, so two errors with the same sizes in another
    // order or with other separators compare unequal.
    std::string offered;  // the offered sizes as the message shows them
    friend bool operator==(const SerialBufferSizeNotOffered&,
                           const SerialBufferSizeNotOffered&) = default;
  };
  struct MonitoringPortUnavailable {
    std::string port;
    std::string board;
    friend bool operator==(const MonitoringPortUnavailable&,
                           const MonitoringPortUnavailable&) = default;
  };
  struct ModuleLdIndexOutOfRange {
    std::string pin;
    std::string ldindex;
    // The bound is inclusive: with max_index 7, index 7 is accepted and 8 is the first one
    // refused.
    std::uint32_t max_index = 0;  // the largest allowed index
    friend bool operator==(const ModuleLdIndexOutOfRange&,
                           const ModuleLdIndexOutOfRange&) = default;
  };
  // A name that becomes a file or folder name holds a control character
  // (U+0000 to U+001F, U+007F to U+009F). A NUL would cut the name short
  // on the way to the file system.
  struct ControlCharacterInName {
    FileNameKind kind = FileNameKind::CodeTab;
    // Holds the name with its control character still inside. A std::string keeps a NUL, so a,
    // NUL, b has size 3, but c_str() read as a C string ends after a. Pass the string object on,
    // not a bare pointer.
    std::string name;
    friend bool operator==(const ControlCharacterInName&, const ControlCharacterInName&) = default;
  };

  using Variant =
      std::variant<EmptyLadderName, InvalidLadderName, DuplicateLadderName, ReservedLadderName,
                   LadderSymbolCollision, DuplicateCell, EmptyCellOperand, TimerValueNotAllowed,
                   TimerTickOrder, EmptyCodeTabName, CodeTabPathTraversal, DuplicateCodeTabName,
                   InvalidLibraryName, DuplicateLibraryName, InvalidLibraryFilePath,
                   LibraryFileContentForm, InvalidSymbolAddress, EmptySymbolName,
                   InvalidSymbolNameStart, SymbolNameIsAddress, SymbolNameStartsWithAt,
                   DuplicateSymbolAddress, DuplicateSymbolName, SymbolShadowsArduinoName,
                   InvalidMemoryWriteAddress, DuplicateMemoryWriteAddress, InvalidDataBits,
                   InvalidStopBits, InvalidSlaveId, ModuleCountExceeded, AnalogInputBudget,
                   OutputTimerBudget, PulseK2WithAnalogOutput, PulseKWithAnalogOutputs,
                   UnknownModulePin, DuplicateModulePinOverride, InvalidModuleLdIndex,
                   ModuleLdIndexClearedInUse, ModuleLdIndexPrefix, DuplicateModuleLdIndex,
                   BoardWithoutModules, ModuleLdIndexOnBoardPin, NoSerialBufferOption,
                   SerialBufferSizeNotOffered, MonitoringPortUnavailable, ModuleLdIndexOutOfRange,
                   ControlCharacterInName>;
};

// Any alternative converts: ValidationError e = ValidationError::EmptyLadderName{};
struct ValidationError : support::MessageVariant<ValidationErrorAlternatives> {
  using MessageVariant::MessageVariant;
};

// The message in one language. A message index reads 0 Korean, 1 English,
// any other value Japanese; callers map the language setting "en" to 1,
// "ja" to 2 and anything else to 0 (language_code below).
std::string localize_validation_error(const ValidationError& error, support::Language language);
// Defined in the header, so it must be inline, or each source file that includes it would add a
// second definition at link time.
inline std::string localize_validation_error(const ValidationError& error, int language) {
  // The converted value selects the support::Language overload, so this does not call itself.
  // Unknown inputs fall differently at each stage: the setting "fr" becomes 0 in language_code and
  // reads Korean, while an index of 7 passed here reads Japanese.
  return localize_validation_error(error, support::message_language(language));
}

// The plain text form: the English message.
std::string to_string(const ValidationError& error);

// The language code of a language setting: "en" 1, "ja" 2, anything else 0.
int language_code(std::string_view setting);

}  // namespace velkac
