/*
 * Parses the parts of timer and counter boxes: the mnemonic, the target and the preset, which can
 * be a constant, a word or dword memory, or for timers a time literal. The helpers are tested one
 * by one first, and parse_counter_box is then checked on whole lines that combine them. Whether
 * the target is 16 or 32 bits wide is read from its prefix and sets the largest constant preset.
 * Errors are compared as complete objects, so the box name, the kind and the message must all
 * match.
 */
#include <velkac/parser/boxfn.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkac {
namespace {

using A = MemoryArea;
using W = AddressWidth;

// Errors of this kind leave both argument counts at 0; only the ArgCount kind fills them in.
BoxFnError invalid(std::string name, std::string message) {
  return {BoxFnError::Kind::Invalid, std::move(name), std::move(message), 0, 0};
}

// Symbols for the preset tests: two usable ones of different width, one bit that must be refused,
// and one name that exists without an address.
SymbolAliasMap aliases() {
  SymbolAliasMap map;
  map["preset"] = DeviceAddress{A::D, 10, W::Word, {}};
  map["wide_preset"] = DeviceAddress{A::D, 4, W::Dword, {}};
  map["lamp"] = DeviceAddress{A::P, 3, W::Bit, {}};
  map["nowhere"] = std::nullopt;
  return map;
}

// This tail follows the quoted preset in timer messages. It offers time notation as a choice,
// which the counter version below rules out.
const std::string kTimerNotAPreset =
    "(expected an integer, a time like `1m10s`, or a word/dword memory such as `D10`, `WM0`, "
    "`DD0` or its symbol; Arduino variables and expressions are not allowed)";
const std::string kCounterNotAPreset =
    "(expected an integer or a word/dword memory such as `D10`, `WM0`, `DD0` or its symbol; "
    "time notation, Arduino variables and expressions are not allowed)";

TEST(ParserTimer, Mnemonics) {
  using K = TimerKind;
  using B = TickBase;
  // An A after the leading T changes only the tick base: TON and TAON share a kind but differ in
  // base.
  const std::vector<std::tuple<std::string, K, B>> table = {
      {"TON", K::TON, B::T},    {"TOFF", K::TOFF, B::T},   {"TPL", K::TPL, B::T},
      {"TMON", K::TMON, B::T},  {"TMR", K::TMR, B::T},     {"TAON", K::TON, B::TA},
      {"TAOFF", K::TOFF, B::TA}, {"TAPL", K::TPL, B::TA},  {"TAMON", K::TMON, B::TA},
      {"TAMR", K::TMR, B::TA}};
  for (const auto& [mnemonic, kind, base] : table)
    EXPECT_EQ(timer_kind_from_mnemonic(mnemonic), std::pair(kind, base)) << mnemonic;
  // The match is exact, so lower case, extra letters and even a trailing blank are refused.
  for (const std::string other : {"ton", "TONX", "", "TA", "CTU", "TON "})
    EXPECT_EQ(timer_kind_from_mnemonic(other), std::nullopt) << other;
}

TEST(ParserTimer, Targets) {
  // The second field is true for the two-letter prefix, which marks a 32-bit target. The index may
  // carry a plus sign and may go up to 4294967295, the largest 32-bit value.
  EXPECT_EQ(parse_timer_target("TON", "T5"), (BoxTarget{5, false}));
  EXPECT_EQ(parse_timer_target("TON", "DT5"), (BoxTarget{5, true}));
  EXPECT_EQ(parse_timer_target("TON", "T+5"), (BoxTarget{5, false}));
  EXPECT_EQ(parse_timer_target("TON", "T4294967295"), (BoxTarget{4294967295u, false}));
  EXPECT_EQ(parse_counter_target("CTU", "C0"), (BoxTarget{0, false}));
  EXPECT_EQ(parse_counter_target("CTU", "DC2"), (BoxTarget{2, true}));

  // The prefix decides the message. Text starting with T or DT gets an index error naming that
  // prefix, and everything else, including the lower-case t5, gets the prefix error below.
  const auto t_index = [](std::string text) {
    return invalid("TON", "invalid T target index in `" + text + "` (expected T<n>, n a number)");
  };
  const auto dt_index = [](std::string text) {
    return invalid("TON",
                   "invalid DT target index in `" + text + "` (expected DT<n>, n a number)");
  };
  const auto t_prefix = [](std::string text) {
    return invalid("TON", "timer target `" + text +
                              "` must be T<n> (16-bit) or DT<n> (32-bit), not other prefix");
  };
  // DT and D5 both begin with D but fail differently: the first has a valid prefix and no number,
  // the second has no valid prefix. T4294967296 is one past the 32-bit range and so counts as a
  // bad index.
  const std::vector<std::pair<std::string, BoxFnError>> timers = {
      {"T", t_index("T")},           {"T-1", t_index("T-1")},
      {"Tx", t_index("Tx")},         {"T4294967296", t_index("T4294967296")},
      {"T 1", t_index("T 1")},       {"DT", dt_index("DT")},
      {"DTx", dt_index("DTx")},      {"D5", t_prefix("D5")},
      {"t5", t_prefix("t5")},        {"dt5", t_prefix("dt5")},
      {"", t_prefix("")},
  };
  for (const auto& [text, error] : timers) {
    const auto target = parse_timer_target("TON", text);
    ASSERT_FALSE(target.has_value()) << text;
    EXPECT_EQ(target.error(), error) << text;
  }
  // Counters follow the same rules with C and DC, and a timer target is a prefix error for them.
  const std::vector<std::pair<std::string, std::string>> counters = {
      {"C", "invalid C target index in `C` (expected C<n>, n a number)"},
      {"DC-1", "invalid DC target index in `DC-1` (expected DC<n>, n a number)"},
      {"T0", "counter target `T0` must be C<n> (16-bit) or DC<n> (32-bit), not other prefix"},
  };
  for (const auto& [text, message] : counters) {
    const auto target = parse_counter_target("CTU", text);
    ASSERT_FALSE(target.has_value()) << text;
    EXPECT_EQ(target.error(), invalid("CTU", message)) << text;
  }
}

TEST(ParserTimer, PresetRange) {
  // The last argument says whether the target is 32 bits wide. It raises the limit from 65535 to
  // 4294967295, and both limits are themselves allowed.
  EXPECT_EQ(check_preset_range("TON", "65535", false), 65535u);
  EXPECT_EQ(check_preset_range("TON", "0", false), 0u);
  EXPECT_EQ(check_preset_range("TON", "+100", false), 100u);
  EXPECT_EQ(check_preset_range("TON", "4294967295", true), 4294967295u);
  // Two failures are kept apart. A number that fits in 64 bits but exceeds the target is out of
  // range, while text that cannot be read as such a number is invalid. 18446744073709551615 is the
  // largest 64-bit value and falls in the first group; adding one moves it to the second.
  const std::vector<std::tuple<std::string, bool, std::string>> refused = {
      {"65536", false, "preset 65536 out of range for 16-bit T target (max 65535)"},
      {"4294967296", true, "preset 4294967296 out of range for 32-bit DT target (max 4294967295)"},
      {"18446744073709551615", true,
       "preset 18446744073709551615 out of range for 32-bit DT target (max 4294967295)"},
      {"18446744073709551616", true,
       "invalid preset `18446744073709551616` (expected a non-negative integer literal)"},
      {"1_000", false, "invalid preset `1_000` (expected a non-negative integer literal)"},
      {"-1", false, "invalid preset `-1` (expected a non-negative integer literal)"},
      {"", false, "invalid preset `` (expected a non-negative integer literal)"},
      {"+", false, "invalid preset `+` (expected a non-negative integer literal)"},
  };
  for (const auto& [text, wide, message] : refused) {
    const auto value = check_preset_range("TON", text, wide);
    ASSERT_FALSE(value.has_value()) << text;
    EXPECT_EQ(value.error(), invalid("TON", message)) << text;
  }
}

TEST(ParserTimer, PresetMemory) {
  const SymbolAliasMap map = aliases();
  // Addresses and symbols are accepted in any letter case. The address keeps its own width, so D10
  // is a word and DD0 a dword.
  const std::vector<std::pair<std::string, DeviceAddress>> accepted = {
      {"D10", {A::D, 10, W::Word, {}}},   {"WM0", {A::M, 0, W::Word, {}}},
      {"DD0", {A::D, 0, W::Dword, {}}},   {"c3", {A::C, 3, W::Word, {}}},
      {"T1", {A::T, 1, W::Word, {}}},     {"DT1", {A::T, 1, W::Dword, {}}},
      {"WP2", {A::P, 2, W::Word, {}}},    {"DP0", {A::P, 0, W::Dword, {}}},
      {"DM5", {A::M, 5, W::Dword, {}}},   {"DC7", {A::C, 7, W::Dword, {}}},
      {"Preset", {A::D, 10, W::Word, {}}}, {"WIDE_PRESET", {A::D, 4, W::Dword, {}}},
  };
  for (const auto& [text, address] : accepted) {
    const auto memory = check_preset_memory("TON", text, map, false);
    ASSERT_TRUE(memory.has_value()) << text << ": " << memory.error().message;
    EXPECT_EQ(*memory, address) << text;
  }
  // The message quotes the preset as typed and then the address it stands for. The two differ for
  // a symbol, where lamp becomes P3, and for lower case, where bm1 becomes BM1.
  const auto wrong = [](std::string box, std::string text, std::string what, std::string addr) {
    return box + " preset `" + text + "` is " + what + " (`" + addr +
           "`); a preset memory must be a word or a dword (D, C, T, WP, WM, DD, DC, DT, DP, DM)";
  };
  // The first rows resolve to an address of an unsuitable width or type, and the rest do not
  // resolve at all. A symbol without an address gets the same message as an unknown name. The text
  // +100 is a valid constant elsewhere but is no memory, so it is refused here.
  const std::vector<std::tuple<std::string, bool, std::string>> refused = {
      {"M0", false, wrong("timer", "M0", "a bit", "M0")},
      {"D0.3", false, wrong("timer", "D0.3", "a bit", "D0.3")},
      {"lamp", false, wrong("timer", "lamp", "a bit", "P3")},
      {"R0", false, wrong("timer", "R0", "a real (float) register", "R0")},
      {"bm1", true, wrong("counter", "bm1", "an 8-bit view", "BM1")},
      {"foo+1", false, "invalid preset `foo+1` " + kTimerNotAPreset},
      {"undefined", false, "invalid preset `undefined` " + kTimerNotAPreset},
      {"nowhere", false, "invalid preset `nowhere` " + kTimerNotAPreset},
      {"+100", true, "invalid preset `+100` " + kCounterNotAPreset},
  };
  for (const auto& [text, is_counter, message] : refused) {
    // The box name TON is only carried into the error. The flag at the end selects timer or
    // counter wording, so a counter message can appear under that name.
    const auto memory = check_preset_memory("TON", text, map, is_counter);
    ASSERT_FALSE(memory.has_value()) << text;
    EXPECT_EQ(memory.error(), invalid("TON", message)) << text;
  }
}

TEST(ParserTimer, TimeLiterals) {
  // The parts are added up in any order and any letter case: 1h1m1s1ms is 3600000 + 60000 + 1000 +
  // 1 = 3661001. Empty text gives 0. The last row is the largest whole number of hours that fits
  // in 64 bits of milliseconds.
  const std::vector<std::pair<std::string, std::uint64_t>> accepted = {
      {"1m10s", 70000}, {"10s1m", 70000},      {"1h", 3600000},    {"250ms", 250},
      {"1M10S", 70000}, {"1ms", 1},            {"1m5s", 65000},    {"2MS", 2},
      {"1h1m1s1ms", 3661001}, {"0s", 0},       {"", 0},
      {"5124095576030h", 18446744073708000000u},
  };
  for (const auto& [text, ms] : accepted) {
    const auto value = parse_time_literal("TON", text);
    ASSERT_TRUE(value.has_value()) << text << ": " << value.error().message;
    EXPECT_EQ(*value, ms) << text;
  }
  // Each unit may appear once, with ms and MS counting as the same. Signs, blanks and fractions
  // are refused, because every part must be plain digits followed directly by a unit. Overflow is
  // caught when scaling, as one hour more than the accepted maximum shows, and when adding, as in
  // the last row, where both parts fit but their sum does not.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"1m1m", "duplicate unit"},
      {"1ms2MS", "duplicate unit"},
      {"10", "unknown or missing unit (expected h/m/s/ms)"},
      {"m5", "expected a number before unit"},
      {"1m 10s", "expected a number before unit"},
      {"1.5s", "unknown or missing unit (expected h/m/s/ms)"},
      {"+1s", "expected a number before unit"},
      {"-1s", "expected a number before unit"},
      {"1x", "unknown or missing unit (expected h/m/s/ms)"},
      {"1s\xC3\xA9", "expected a number before unit"},
      {"99999999999999999999s", "number too large or malformed"},
      {"5124095576031h", "time overflow"},
      {"18446744073709551615ms1s", "time overflow"},
  };
  for (const auto& [text, reason] : refused) {
    const auto value = parse_time_literal("TON", text);
    ASSERT_FALSE(value.has_value()) << text;
    EXPECT_EQ(value.error(), invalid("TON", "invalid time `" + text + "` (" + reason + ")"))
        << text;
  }
}

TEST(ParserCounter, Boxes) {
  const SymbolAliasMap map = aliases();
  // The two empty fields are the up and down inputs, which only CTUD has. The number and flag
  // before them come from the target, here C0.
  CounterBox ctu{"CTU", CounterKind::CTU, 0, false, {}, {}, Preset{Preset::Constant{100}}};
  EXPECT_EQ(parse_counter_box("CTU C0 100", map), ctu);
  CounterBox ctud{"CTUD", CounterKind::CTUD, 2, true, "P0", "P1",
                  Preset{Preset::Memory{{A::D, 10, W::Word, {}}}}};
  EXPECT_EQ(parse_counter_box("CTUD DC2 P0 P1 D10", map), ctud);
  CounterBox ctd{"CTD", CounterKind::CTD, 7, true, {}, {},
                 Preset{Preset::Constant{4294967295u}}};
  // A leading tab, doubled blanks and trailing blanks do not matter. The constant is allowed
  // because DC7 is a 32-bit target.
  EXPECT_EQ(parse_counter_box("\tCTD  DC7 4294967295 ", map), ctd);
  // The symbol names a dword while the target C1 is 16 bits wide, and this is accepted: the width
  // limit applies to constants, not to memory presets.
  CounterBox symbol{"CTU", CounterKind::CTU, 1, false, {}, {},
                    Preset{Preset::Memory{{A::D, 4, W::Dword, {}}}}};
  EXPECT_EQ(parse_counter_box("CTU C1 Wide_Preset", map), symbol);

  // The counts leave out the mnemonic, so CTD C0 has one argument of the two expected. They appear
  // both as fields and in the message, and the two must agree.
  const auto arg_count = [](std::string name, std::size_t expected, std::size_t got,
                            std::string shape) {
    return BoxFnError{BoxFnError::Kind::ArgCount, name,
                      "box function `" + name + "` expects " + std::to_string(expected) +
                          " args (" + shape + "), got " + std::to_string(got),
                      expected, got};
  };
  // A preset made of digits alone is checked for range, but 1m and 10x start with a digit and
  // still get the message listing the allowed forms. For a line without any word, the error
  // carries ? as the box name.
  const std::vector<std::pair<std::string, BoxFnError>> refused = {
      {"CTU C0 1m", invalid("CTU", "invalid preset `1m` " + kCounterNotAPreset)},
      {"CTU C0 10x", invalid("CTU", "invalid preset `10x` " + kCounterNotAPreset)},
      {"CTU C0 R1", invalid("CTU", "counter preset `R1` is a real (float) register (`R1`); a "
                                   "preset memory must be a word or a dword (D, C, T, WP, WM, "
                                   "DD, DC, DT, DP, DM)")},
      {"CTU C0 65536",
       invalid("CTU", "preset 65536 out of range for 16-bit T target (max 65535)")},
      {"CTD C0", arg_count("CTD", 2, 1, "TARGET PRESET")},
      {"CTU", arg_count("CTU", 2, 0, "TARGET PRESET")},
      {"CTUD C0 P0 100", arg_count("CTUD", 4, 3, "TARGET UP DOWN PRESET")},
      {"CTUD C0 P0 P1 100 1", arg_count("CTUD", 4, 5, "TARGET UP DOWN PRESET")},
      {"CTX C0 1", invalid("CTX", "`CTX` is not a known counter box function")},
      {"ctu C0 1", invalid("ctu", "`ctu` is not a known counter box function")},
      {"", invalid("?", "empty counter box function code")},
      // the target is checked before the preset
      {"CTU T0 1m", invalid("CTU", "counter target `T0` must be C<n> (16-bit) or DC<n> "
                                   "(32-bit), not other prefix")},
  };
  for (const auto& [text, error] : refused) {
    const auto box = parse_counter_box(text, map);
    ASSERT_FALSE(box.has_value()) << text;
    EXPECT_EQ(box.error(), error) << text << ": " << box.error().message;
  }
  // Only the first word is examined, after leading blanks are skipped, and it must match in full
  // and in capitals. A bare CTD therefore counts as a counter box here, although parsing it would
  // fail for lack of arguments.
  EXPECT_TRUE(is_counter_box_code(" CTUD DC2 P0 P1 D10"));
  EXPECT_TRUE(is_counter_box_code("CTD"));
  EXPECT_FALSE(is_counter_box_code("CTUX C0 1"));
  EXPECT_FALSE(is_counter_box_code("ctu C0 1"));
  EXPECT_FALSE(is_counter_box_code(""));
}

TEST(ParserCounter, NumberList) {
  // The separator goes only between numbers, so a single number has none and an empty list gives
  // an empty string.
  EXPECT_EQ(format_number_list({10, 100, 1000}), "10, 100, 1000");
  EXPECT_EQ(format_number_list({7}), "7");
  EXPECT_EQ(format_number_list({}), "");
}

}  // namespace
}  // namespace velkac
