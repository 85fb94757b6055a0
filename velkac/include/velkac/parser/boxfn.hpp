// Box-function cells: a mnemonic and its operands separated by white
// space (ADD D0 1 D0). Arithmetic and move boxes lower to Func assignment
// texts; jump, timer and counter boxes have their own readers here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <velkac/hal/device_address.hpp>
#include <velkac/names/names.hpp>

namespace velkac {

// The error of every box-function reader.
struct BoxFnError {
  enum class Kind : std::uint8_t { ArgCount, Invalid };
  Kind kind = Kind::Invalid;
  std::string name;  // the mnemonic as written; "?" for a text without words
  std::string message;
  std::size_t expected = 0;  // operand counts; both 0 for Invalid
  std::size_t got = 0;
  friend bool operator==(const BoxFnError&, const BoxFnError&) = default;
};

// "box function `{name}` expects {expected} args (TARGET PRESET), got {got}".
BoxFnError arg_count_error(std::string_view name, std::size_t expected, std::size_t got);

// An Invalid error with the given message.
BoxFnError box_invalid_error(std::string_view name, std::string message);

// The Func assignment text that an arithmetic or move box stands for.
std::expected<std::string, BoxFnError> parse_box_function(std::string_view text,
                                                          const SymbolAliasMap& aliases);

struct JumpBox {
  std::string label;
  bool negated = false;  // JMPN
  friend bool operator==(const JumpBox&, const JumpBox&) = default;
};

// The white-space-separated words of a cell code (Unicode white space), as
// support::split_white_space gives them, and the first of them (empty when
// there is none).
std::vector<std::string_view> code_words(std::string_view text);
std::string_view first_code_word(std::string_view text);

// True when the first word is JMP or JMPN.
bool is_jump_box_code(std::string_view text);

std::expected<JumpBox, BoxFnError> parse_jump_box(std::string_view text);

// A non-empty ASCII identifier.
bool is_label_identifier(std::string_view text);

// ---- Timers and counters -------------------------------------------------

enum class TimerKind : std::uint8_t { TON, TOFF, TPL, TMON, TMR };

// Which tick a timer counts: t_tick_ms (T) or ta_tick_ms (TA).
enum class TickBase : std::uint8_t { T, TA };

// TON .. TAMR (upper case only) -> kind and time base.
std::optional<std::pair<TimerKind, TickBase>> timer_kind_from_mnemonic(std::string_view mnemonic);

// A timer or counter target: T<n>/C<n> (16-bit) or DT<n>/DC<n> (wide).
struct BoxTarget {
  std::uint32_t target_index = 0;
  bool wide = false;
  friend bool operator==(const BoxTarget&, const BoxTarget&) = default;
};

std::expected<BoxTarget, BoxFnError> parse_timer_target(std::string_view name,
                                                        std::string_view text);
std::expected<BoxTarget, BoxFnError> parse_counter_target(std::string_view name,
                                                          std::string_view text);

// A decimal preset within 0..65535, or 0..4294967295 for a wide target.
std::expected<std::uint64_t, BoxFnError> check_preset_range(std::string_view name,
                                                            std::string_view text, bool wide);

// A preset memory: an address or a symbol of a word or double word.
std::expected<DeviceAddress, BoxFnError> check_preset_memory(std::string_view name,
                                                             std::string_view text,
                                                             const SymbolAliasMap& aliases,
                                                             bool is_counter);

struct Preset {
  struct Constant {
    std::uint64_t value;
    friend bool operator==(const Constant&, const Constant&) = default;
  };
  struct Memory {
    DeviceAddress address;  // word or double word, no bit
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  std::variant<Constant, Memory> value;
  friend bool operator==(const Preset&, const Preset&) = default;
};

// A counter preset: all digits (a constant) or a preset memory.
std::expected<Preset, BoxFnError> parse_preset_operand(std::string_view name,
                                                       std::string_view text, bool wide,
                                                       const SymbolAliasMap& aliases);

// A time such as 1m10s or 250ms, in milliseconds.
std::expected<std::uint64_t, BoxFnError> parse_time_literal(std::string_view name,
                                                            std::string_view text);

enum class CounterKind : std::uint8_t { CTU, CTD, CTUD };

struct CounterBox {
  std::string mnemonic;
  CounterKind kind = CounterKind::CTU;
  std::uint32_t target_index = 0;
  bool wide = false;
  std::optional<std::string> up_contact;  // CTUD only
  std::optional<std::string> down_contact;
  Preset preset;
  friend bool operator==(const CounterBox&, const CounterBox&) = default;
};

// True when the first word is CTU, CTD or CTUD.
bool is_counter_box_code(std::string_view text);

std::expected<CounterBox, BoxFnError> parse_counter_box(std::string_view text,
                                                        const SymbolAliasMap& aliases);

// The numbers in decimal joined by ", ".
std::string format_number_list(const std::vector<std::uint32_t>& numbers);

}  // namespace velkac
