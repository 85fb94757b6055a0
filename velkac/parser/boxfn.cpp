// Box-function cells: operands read against the symbols, arithmetic and
// move boxes lowered to assignments, and the jump, timer and counter boxes.
#include <velkac/parser/boxfn.hpp>

#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <support/numbers.hpp>
#include <support/text.hpp>

namespace velkac {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool is_ascii_white_space(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

std::vector<std::string_view> words_of(std::string_view text) { return code_words(text); }

// The address an operand stands for: an address written directly, else the
// address of the symbol it names (letter case ignored), else none.
std::optional<DeviceAddress> address_or_symbol(std::string_view operand,
                                               const SymbolAliasMap& aliases) {
  // A direct address wins, so a symbol spelled like an address cannot redirect it.
  if (auto address = parse_device_address(operand)) return *address;
  // Map keys must be lowercase for this lookup to hit. The stored value is itself optional, so a
  // known symbol without an address also gives none.
  if (auto it = aliases.find(ascii_lowercase(operand)); it != aliases.end()) return it->second;
  return std::nullopt;
}

// True only for a whole 16-bit D word: `D10` qualifies, but a double word, a single bit of a D
// word or another area does not.
bool is_plain_d_word(const std::optional<DeviceAddress>& address) {
  return address && address->area == MemoryArea::D && address->width == AddressWidth::Word &&
         !address->bit;
}

// Optional sign, digits, an optional fraction of one or more digits and an
// optional exponent. "1." and ".5" are refused, as the lexer refuses them.
bool is_decimal_float(std::string_view text) {
  std::size_t pos = 0;
  // Moves pos past a run of digits and tells whether there was at least one; each number part
  // below relies on that.
  auto digits = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return pos > start;
  };
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  if (!digits()) return false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (!digits()) return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (!digits()) return false;
  }
  // Anything left over refuses the text: `1.5e-3` is consumed to the end, while `1.5x` stops at
  // the x.
  return pos == text.size();
}

// Tells whether an operand is floating point: an R address, a symbol bound to one, or a literal
// written as a float. A direct address settles the answer at once, so the later tests see only
// other text.
bool is_real_operand(std::string_view operand, const SymbolAliasMap& aliases) {
  if (auto address = parse_device_address(operand)) return address->area == MemoryArea::R;
  if (auto it = aliases.find(ascii_lowercase(operand)); it != aliases.end() && it->second)
    return it->second->area == MemoryArea::R;
  // The search for a point or exponent is needed because is_decimal_float also accepts plain
  // integers: `10` stays an integer, `1e3` is real. A name such as `LEVEL` contains an E but then
  // fails the number test.
  return operand.find_first_of(".eE") != std::string_view::npos && is_decimal_float(operand);
}

// One row per box. The operand count leaves out the mnemonic, and a non-empty op selects the
// shared form with two sources and a destination.
struct LoweredBox {
  std::string_view mnemonic;
  std::size_t operands;
  std::string_view op;  // the C operator of the two-source boxes
};

// Mnemonics are compared exactly, so lowercase spellings are not found. A row with an empty op
// also needs its own branch in parse_box_function, or it falls through to the SCALE code, which
// reads six operands.
constexpr LoweredBox kLoweredBoxes[] = {
    {"ADD", 3, "+"},  {"SUB", 3, "-"},  {"MUL", 3, "*"},  {"DIV", 3, "/"},
    {"MOD", 3, "%"},  {"WAND", 3, "&"}, {"WOR", 3, "|"},  {"WXOR", 3, "^"},
    {"SHL", 3, "<<"}, {"SHR", 3, ">>"}, {"INC", 1, ""},   {"DEC", 1, ""},
    {"MOV", 2, ""},   {"NEG", 2, ""},   {"WNOT", 2, ""},  {"INV", 2, ""},
    {"SQRT", 2, ""},  {"FLOOR", 2, ""}, {"SCALE", 6, ""},
};

const std::string kTimerNotAPreset =
    "(expected an integer, a time like `1m10s`, or a word/dword memory such as `D10`, `WM0`, "
    "`DD0` or its symbol; Arduino variables and expressions are not allowed)";
const std::string kCounterNotAPreset =
    "(expected an integer or a word/dword memory such as `D10`, `WM0`, `DD0` or its symbol; "
    "time notation, Arduino variables and expressions are not allowed)";

// Shared refusal for text that is neither a constant nor a usable memory. The counter variant
// differs because time notation is not allowed there.
BoxFnError not_a_preset(std::string_view name, std::string_view text, bool is_counter) {
  return box_invalid_error(name, fmt::format("invalid preset `{}` {}", text,
                                             is_counter ? kCounterNotAPreset : kTimerNotAPreset));
}

// T<n>/DT<n> and C<n>/DC<n> share one reader.
std::expected<BoxTarget, BoxFnError> parse_target(std::string_view name, std::string_view text,
                                                  std::string_view narrow,
                                                  std::string_view wide_prefix,
                                                  std::string_view what) {
  std::string_view prefix;
  bool wide = false;
  if (text.starts_with(wide_prefix)) {
    prefix = wide_prefix;
    wide = true;
  } else if (text.starts_with(narrow)) {
    prefix = narrow;
  } else {
    return std::unexpected(box_invalid_error(
        name, fmt::format("{} target `{}` must be {}<n> (16-bit) or {}<n> (32-bit), not other "
                          "prefix",
                          what, text, narrow, wide_prefix)));
  }
  // All text after the prefix must be the number: `DT12` gives index 12 and wide, `C3` gives index
  // 3 and narrow.
  const auto index = support::parse_u32(text.substr(prefix.size()));
  if (!index)
    return std::unexpected(box_invalid_error(
        name, fmt::format("invalid {} target index in `{}` (expected {}<n>, n a number)", prefix,
                          text, prefix)));
  return BoxTarget{*index, wide};
}

}  // namespace

// Both counts leave out the mnemonic, so callers pass the word count minus one. They are stored in
// the error as well as written into its message.
BoxFnError arg_count_error(std::string_view name, std::size_t expected, std::size_t got) {
  return BoxFnError{BoxFnError::Kind::ArgCount, std::string(name),
                    fmt::format("box function `{}` expects {} args (TARGET PRESET), got {}", name,
                                expected, got),
                    expected, got};
}

// The two count fields mean nothing for this kind and are set to 0.
BoxFnError box_invalid_error(std::string_view name, std::string message) {
  return BoxFnError{BoxFnError::Kind::Invalid, std::string(name), std::move(message), 0, 0};
}

// Splits the text into words, finds the row for the first word, checks the operand count and
// writes a C assignment without a semicolon. Operands are copied as text; the symbols are
// consulted only to choose the SHR and SCALE forms, so names stay as the user wrote them.
std::expected<std::string, BoxFnError> parse_box_function(std::string_view text,
                                                          const SymbolAliasMap& aliases) {
  const std::vector<std::string_view> words = words_of(text);
  // Blank text has no mnemonic, so the errors show `?` in its place.
  const std::string_view name = words.empty() ? std::string_view("?") : words.front();
  const LoweredBox* box = nullptr;
  if (!words.empty())
    for (const LoweredBox& candidate : kLoweredBoxes)
      if (candidate.mnemonic == name) box = &candidate;
  if (!box)
    return std::unexpected(box_invalid_error(
        name, fmt::format("`{}` is not a supported arithmetic/move box function", name)));
  // Cannot wrap below zero: a row is found only when there is at least one word.
  const std::size_t got = words.size() - 1;
  if (got != box->operands) return std::unexpected(arg_count_error(name, box->operands, got));

  const auto operand = [&](std::size_t i) { return words[i + 1]; };
  if (!box->op.empty()) {
    std::string source(operand(0));
    // A plain D word, named directly or through a symbol, is shifted through UW: `SHR D1 4 D2`
    // becomes `D2 = UW(D1) >> 4`. The symbol lookup matters, as otherwise `D1` and its symbol
    // would be lowered differently.
    if (name == "SHR" && is_plain_d_word(address_or_symbol(source, aliases)))
      source = fmt::format("UW({})", source);
    // The destination is the last operand, so `SUB D1 D2 D3` becomes `D3 = D1 - D2`.
    return fmt::format("{} = {} {} {}", operand(2), source, box->op, operand(1));
  }
  if (name == "INC") return fmt::format("{0} = {0} + 1", operand(0));
  if (name == "DEC") return fmt::format("{0} = {0} - 1", operand(0));
  if (name == "MOV") return fmt::format("{} = {}", operand(1), operand(0));
  if (name == "NEG") return fmt::format("{} = -{}", operand(1), operand(0));
  if (name == "WNOT" || name == "INV") return fmt::format("{} = ~{}", operand(1), operand(0));
  if (name == "SQRT") return fmt::format("{} = sqrt({})", operand(1), operand(0));
  if (name == "FLOOR") return fmt::format("{} = floor({})", operand(1), operand(0));
  // SCALE IN IN_MIN IN_MAX OUT OUT_MIN OUT_MAX
  bool real = false;
  // One real operand among the six, limits and output included, selects the floating-point helper.
  // The scan stops at the first one found.
  for (std::size_t i = 0; i < 6 && !real; ++i) real = is_real_operand(operand(i), aliases);
  // Operand 3 is the output and is left out of the call: `SCALE D0 0 1023 R1 0 100` becomes `R1 =
  // Kscalef(D0, 0, 1023, 0, 100)`.
  return fmt::format("{} = {}({}, {}, {}, {}, {})", operand(3), real ? "Kscalef" : "Kscale",
                     operand(0), operand(1), operand(2), operand(4), operand(5));
}

// Accepts ASCII letters, digits and underscores only, so the bytes of any other script are
// refused, as is an empty label.
bool is_label_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    // A digit is fine anywhere but first: `L1` passes, `1L` does not.
    if (!letter && (i == 0 || !is_digit(c))) return false;
  }
  return true;
}

// The returned words are views into the given text, which must outlive them. Blank text gives an
// empty list.
std::vector<std::string_view> code_words(std::string_view text) {
  // An ASCII text has no other white space than these bytes; any other
  // text is split by the shared rule.
  for (const char c : text) {
    // The cast is needed because plain char may be signed, and then no byte would ever compare as
    // 0x80 or more. A single such byte sends the whole text to the shared splitter, so both kinds
    // of white space are handled there.
    if (static_cast<unsigned char>(c) >= 0x80) return support::split_white_space(text);
  }
  std::vector<std::string_view> words;
  words.reserve(4);
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_ascii_white_space(static_cast<unsigned char>(text[pos]))) ++pos;
    // Trailing white space ends here; without this check an empty word would be added at the end.
    if (pos == text.size()) break;
    const std::size_t start = pos;
    while (pos < text.size() && !is_ascii_white_space(static_cast<unsigned char>(text[pos]))) ++pos;
    words.push_back(text.substr(start, pos - start));
  }
  return words;
}

// Gives a view of the first word, or an empty view for blank text. It has to agree with code_words
// on where a word ends, since the box tests use this function and the box parsers use the full
// split.
std::string_view first_code_word(std::string_view text) {
  // Without the list of all words: ASCII bytes are told apart here, other
  // characters decoded.
  const std::string_view rest = support::trim_start(text);
  std::size_t end = 0;
  while (end < rest.size()) {
    const auto byte = static_cast<unsigned char>(rest[end]);
    if (byte < 0x80) {
      if (is_ascii_white_space(byte)) break;
      ++end;
      continue;
    }
    std::size_t length = 0;
    // White space outside ASCII ends the word too. Other characters are stepped over by their
    // decoded length, so the view is not cut inside one.
    if (support::is_white_space(support::decode_utf8(rest, end, length))) break;
    end += length;
  }
  return rest.substr(0, end);
}

// Looks at the first word only, so a bare `JMP` counts as a jump box and is then refused by
// parse_jump_box for its missing label.
bool is_jump_box_code(std::string_view text) {
  const std::string_view word = first_code_word(text);
  return word == "JMP" || word == "JMPN";
}

// Expects the mnemonic and exactly one label: `JMPN L1` gives label `L1` with the flag set, `JMP
// L1` the same label with it clear. The label is copied, so the result does not depend on the text
// staying alive.
std::expected<JumpBox, BoxFnError> parse_jump_box(std::string_view text) {
  const auto words = words_of(text);
  const std::string_view name = words.empty() ? std::string_view("?") : words.front();
  if (name != "JMP" && name != "JMPN")
    return std::unexpected(
        box_invalid_error(name, fmt::format("`{}` is not a jump box function (JMP/JMPN)", name)));
  if (words.size() != 2) return std::unexpected(arg_count_error(name, 1, words.size() - 1));
  if (!is_label_identifier(words[1]))
    return std::unexpected(box_invalid_error(
        name, fmt::format("jump label `{}` must be an alphanumeric identifier", words[1])));
  return JumpBox{std::string(words[1]), name == "JMPN"};
}

// ---- Timers and counters -------------------------------------------------

std::optional<std::pair<TimerKind, TickBase>> timer_kind_from_mnemonic(std::string_view mnemonic) {
  struct Row {
    std::string_view mnemonic;
    TimerKind kind;
    TickBase base;
  };
  // The TA mnemonics reuse the kinds of the plain ones and differ only in tick base: `TAON` gives
  // kind TON with base TA.
  static constexpr Row kTimers[] = {
      {"TON", TimerKind::TON, TickBase::T},    {"TOFF", TimerKind::TOFF, TickBase::T},
      {"TPL", TimerKind::TPL, TickBase::T},    {"TMON", TimerKind::TMON, TickBase::T},
      {"TMR", TimerKind::TMR, TickBase::T},    {"TAON", TimerKind::TON, TickBase::TA},
      {"TAOFF", TimerKind::TOFF, TickBase::TA}, {"TAPL", TimerKind::TPL, TickBase::TA},
      {"TAMON", TimerKind::TMON, TickBase::TA}, {"TAMR", TimerKind::TMR, TickBase::TA},
  };
  for (const Row& row : kTimers)
    if (row.mnemonic == mnemonic) return std::pair(row.kind, row.base);
  return std::nullopt;
}

std::expected<BoxTarget, BoxFnError> parse_timer_target(std::string_view name,
                                                        std::string_view text) {
  return parse_target(name, text, "T", "DT", "timer");
}

std::expected<BoxTarget, BoxFnError> parse_counter_target(std::string_view name,
                                                          std::string_view text) {
  return parse_target(name, text, "C", "DC", "counter");
}

// Reads a constant and holds it to the width of the target: at most 65535 when narrow, 4294967295
// when wide.
std::expected<std::uint64_t, BoxFnError> check_preset_range(std::string_view name,
                                                            std::string_view text, bool wide) {
  // Read as 64 bits so that a value such as 70000 for a narrow target is reported as out of range,
  // not as malformed.
  const auto value = support::parse_u64(text);
  if (!value)
    return std::unexpected(box_invalid_error(
        name, fmt::format("invalid preset `{}` (expected a non-negative integer literal)", text)));
  const std::uint64_t max = wide ? std::numeric_limits<std::uint32_t>::max()
                                 : std::numeric_limits<std::uint16_t>::max();
  if (*value > max)
    return std::unexpected(box_invalid_error(
        name, fmt::format("preset {} out of range for {} target (max {})", *value,
                          wide ? "32-bit DT" : "16-bit T", max)));
  return *value;
}

// Resolves the operand to an address and accepts only word and dword widths. Text that names no
// address, or a symbol without one, gets the general preset refusal; an address of the wrong width
// gets a message naming that width.
std::expected<DeviceAddress, BoxFnError> check_preset_memory(std::string_view name,
                                                             std::string_view text,
                                                             const SymbolAliasMap& aliases,
                                                             bool is_counter) {
  const std::optional<DeviceAddress> address = address_or_symbol(text, aliases);
  if (!address) return std::unexpected(not_a_preset(name, text, is_counter));
  std::string_view what;
  // The bit test comes first because a bit inside a word still has a containing register; it must
  // be refused as a bit and not judged by width alone.
  if (address->bit || address->width == AddressWidth::Bit)
    what = "a bit";
  else if (address->width == AddressWidth::Byte)
    what = "an 8-bit view";
  else if (address->width == AddressWidth::Real)
    what = "a real (float) register";
  if (!what.empty())
    return std::unexpected(box_invalid_error(
        name, fmt::format("{} preset `{}` is {} (`{}`); a preset memory must be a word or a "
                          "dword (D, C, T, WP, WM, DD, DC, DT, DP, DM)",
                          is_counter ? "counter" : "timer", text, what,
                          fmt_device_address(*address))));
  return *address;
}

// The first character decides the path: a digit means a constant, anything else an address or
// symbol. The refusals are worded for counters, so this reader is not suited to timer presets as
// it stands.
std::expected<Preset, BoxFnError> parse_preset_operand(std::string_view name,
                                                       std::string_view text, bool wide,
                                                       const SymbolAliasMap& aliases) {
  if (!text.empty() && is_digit(text.front())) {
    // Once a digit leads, all characters must be digits, so `10s` is refused as time notation
    // rather than being looked up as a symbol.
    for (char c : text)
      if (!is_digit(c)) return std::unexpected(not_a_preset(name, text, true));
    auto value = check_preset_range(name, text, wide);
    if (!value) return std::unexpected(std::move(value.error()));
    return Preset{Preset::Constant{*value}};
  }
  auto address = check_preset_memory(name, text, aliases, true);
  if (!address) return std::unexpected(std::move(address.error()));
  return Preset{Preset::Memory{*address}};
}

// Adds up number and unit pairs and returns milliseconds: `1m10s` is 60000 + 10000 = 70000. Units
// may come in any order and letter case, each at most once. Empty text gives 0, and the sum is not
// compared with a 16-bit or 32-bit limit here.
std::expected<std::uint64_t, BoxFnError> parse_time_literal(std::string_view name,
                                                            std::string_view text) {
  const auto fail = [&](std::string_view reason) {
    return std::unexpected(
        box_invalid_error(name, fmt::format("invalid time `{}` ({})", text, reason)));
  };
  const auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  struct Unit {
    std::uint64_t factor;
    bool used;
  };
  Unit hours{3600000, false}, minutes{60000, false}, seconds{1000, false}, millis{1, false};
  std::uint64_t total = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == start) return fail("expected a number before unit");
    const auto number = support::parse_u64(text.substr(start, pos - start));
    if (!number) return fail("number too large or malformed");
    Unit* unit = nullptr;
    std::size_t length = 1;
    // The null character stands for text that ends after its digits, so a bare `10` fails for want
    // of a unit.
    const char first = pos < text.size() ? lower(text[pos]) : '\0';
    // Must be tested before the plain m: otherwise `5ms` would be read as five minutes, followed
    // by a stray s.
    if (first == 'm' && pos + 1 < text.size() && lower(text[pos + 1]) == 's') {
      unit = &millis;
      length = 2;
    } else if (first == 'h') {
      unit = &hours;
    } else if (first == 'm') {
      unit = &minutes;
    } else if (first == 's') {
      unit = &seconds;
    }
    if (!unit) return fail("unknown or missing unit (expected h/m/s/ms)");
    if (unit->used) return fail("duplicate unit");
    unit->used = true;
    std::uint64_t part = 0;
    // These compiler built-ins return true when the 64-bit result does not fit, so a wrapped total
    // is never returned.
    if (__builtin_mul_overflow(*number, unit->factor, &part) ||
        __builtin_add_overflow(total, part, &total))
      return fail("time overflow");
    pos += length;
  }
  return total;
}

bool is_counter_box_code(std::string_view text) {
  const std::string_view word = first_code_word(text);
  return word == "CTU" || word == "CTD" || word == "CTUD";
}

// Checks the operand count for the mnemonic, then the target, then the preset. `CTUD C1 M0 M1 100`
// gives index 1, the contacts `M0` and `M1`, and the constant 100. For CTU and CTD the contact
// fields are not assigned.
std::expected<CounterBox, BoxFnError> parse_counter_box(std::string_view text,
                                                        const SymbolAliasMap& aliases) {
  const auto words = words_of(text);
  if (words.empty())
    return std::unexpected(box_invalid_error("?", "empty counter box function code"));
  const std::string_view name = words.front();
  const std::size_t got = words.size() - 1;
  CounterBox box;
  box.mnemonic = std::string(name);
  std::string_view preset_text;
  if (name == "CTUD") {
    if (got != 4)
      return std::unexpected(BoxFnError{
          BoxFnError::Kind::ArgCount, std::string(name),
          fmt::format("box function `{}` expects 4 args (TARGET UP DOWN PRESET), got {}", name,
                      got),
          4, got});
    box.kind = CounterKind::CTUD;
    // The contacts are copied as written, with no check here that they name a bit.
    box.up_contact = std::string(words[2]);
    box.down_contact = std::string(words[3]);
    preset_text = words[4];
  } else if (name == "CTU" || name == "CTD") {
    if (got != 2) return std::unexpected(arg_count_error(name, 2, got));
    box.kind = name == "CTU" ? CounterKind::CTU : CounterKind::CTD;
    preset_text = words[2];
  } else {
    return std::unexpected(
        box_invalid_error(name, fmt::format("`{}` is not a known counter box function", name)));
  }
  const auto target = parse_counter_target(name, words[1]);
  if (!target) return std::unexpected(target.error());
  box.target_index = target->target_index;
  box.wide = target->wide;
  // Has to follow the target, whose width sets the limit: `CTU C1 70000` is refused, while `CTU
  // DC1 70000` is accepted.
  auto preset = parse_preset_operand(name, preset_text, box.wide, aliases);
  if (!preset) return std::unexpected(std::move(preset.error()));
  box.preset = std::move(*preset);
  return box;
}

// Joins with a comma and a space: 1, 2 and 3 give `1, 2, 3`, and an empty list gives an empty
// string.
std::string format_number_list(const std::vector<std::uint32_t>& numbers) {
  return fmt::format("{}", fmt::join(numbers, ", "));
}

}  // namespace velkac
