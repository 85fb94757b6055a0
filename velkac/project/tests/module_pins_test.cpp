/*
 * Checks how resolve_module_pins turns the module counts x, y, f and k into a flat list of pins,
 * and how module_pins_to_board_pins turns that list into board pins. The list runs module by
 * module, and the tests rely on this order when they index it. Addresses, names and alternate keys
 * are derived from running channel numbers, and overrides are then laid over these defaults. The
 * cases cover shared numbering, the limit on pulse pins, override rules and area sizes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <velkac/project/module_pins.hpp>

namespace velkac {
namespace {

// Joins the three identifiers of a pin so that one comparison covers the order of the list and all
// its names.
std::vector<std::string> keys(const std::vector<ModulePin>& pins) {
  std::vector<std::string> out;
  for (const auto& p : pins) out.push_back(p.key + "/" + p.alternate_key + "/" + p.name);
  return out;
}

// Gives "-" for a pin without an address, so a cleared address can be compared without
// dereferencing an empty optional.
std::string ld(const ModulePin& pin) { return pin.ldindex ? fmt_ld_address(*pin.ldindex) : "-"; }

TEST(ModulePins, AnalogAndTemperatureShareOneNumbering) {
  const auto pins = resolve_module_pins(ModuleConfig{1, 0, 1, 0, {}});
  // The fields are x, y, f, k and the overrides. F continues where X ended: after the four X
  // channels, F1.1 is AI4 and not AI0. The extra parentheses around the expected vector keep its
  // commas from splitting the macro's arguments.
  EXPECT_EQ(keys(pins), (std::vector<std::string>{
                            "X1.1/AI0/Ain_0", "X1.2/AI1/Ain_1", "X1.3/AI2/Ain_2", "X1.4/AI3/Ain_3",
                            "F1.1/AI4/Pt100_4", "F1.2/AI5/Pt100_5", "F1.3/AI6/Pt100_6",
                            "F1.4/AI7/Pt100_7"}));
  for (std::size_t i = 0; i < pins.size(); ++i) {
    EXPECT_EQ(ld(pins[i]), "C" + std::to_string(i));
    EXPECT_EQ(pins[i].number, i);
    EXPECT_EQ(pins[i].direction, PinDirection::IN);
    EXPECT_FALSE(pins[i].usepin);
  }
  // Index 1 is X1.2: list positions and running numbers count from 0, modules and channels in keys
  // and descriptions from 1.
  const ModulePin& x = pins[1];
  EXPECT_EQ(x.kind, PinKind::ANALOG);
  EXPECT_EQ(x.scale_max, 32767u);
  EXPECT_EQ(x.description, "아날로그 입력 모듈 1 채널 2 (ADS1118)");
  EXPECT_EQ(x.description_en, "Analog input module 1 channel 2 (ADS1118)");
  EXPECT_EQ(x.description_ja, "アナログ入力モジュール 1 チャンネル 2 (ADS1118)");
  // Fields that do not apply to the kind stay empty, so their presence tells an analog, a
  // temperature and a pulse pin apart.
  EXPECT_FALSE(x.sensor || x.range_celsius || x.pwm_max_freq);
  const ModulePin& f = pins[7];
  EXPECT_EQ(f.kind, PinKind::TEMPERATURE);
  EXPECT_EQ(f.sensor, "PT100");
  EXPECT_EQ(f.range_celsius, (std::pair<std::int32_t, std::int32_t>{-200, 800}));
  EXPECT_FALSE(f.scale_max);
  EXPECT_EQ(f.description, "PT100 온도 모듈 1 채널 4 (ADS1118)");
  EXPECT_EQ(f.description_en, "PT100 temperature module 1 channel 4 (ADS1118)");
  EXPECT_EQ(f.description_ja, "PT100 温度モジュール 1 チャンネル 4 (ADS1118)");
}

TEST(ModulePins, PulseChannelsFollowAnalogOutputs) {
  const auto pins = resolve_module_pins(ModuleConfig{0, 2, 0, 1, {}});
  // The loop reads up to pins[11], so the size has to be certain first: 2 Y modules of 3 channels
  // and 1 K module of 6.
  ASSERT_EQ(pins.size(), 12u);
  // The second half of the twelve pulse pins, because fitted Y modules take the first six places.
  const char* physical[] = {"D5", "D2", "D3", "D6", "D7", "D8"};
  for (std::uint32_t i = 0; i < 6; ++i) {
    const ModulePin& y = pins[i];
    // For i = 4 this gives Y2.2: 4 / 3 + 1 is 2 and 4 % 3 + 1 is 2.
    EXPECT_EQ(y.key, "Y" + std::to_string(i / 3 + 1) + "." + std::to_string(i % 3 + 1));
    EXPECT_EQ(y.alternate_key, "AO" + std::to_string(i));
    EXPECT_EQ(y.name, "Aout_" + std::to_string(i));
    EXPECT_EQ(ld(y), "C" + std::to_string(20 + i));
    EXPECT_EQ(y.kind, PinKind::ANALOG);
    EXPECT_EQ(y.direction, PinDirection::OUT);
    EXPECT_EQ(y.scale_max, 65535u);

    const ModulePin& k = pins[6 + i];
    EXPECT_EQ(k.key, "K1." + std::to_string(i + 1));
    EXPECT_EQ(k.alternate_key, "AO" + std::to_string(6 + i));
    EXPECT_EQ(k.name, "PWMout_" + std::to_string(6 + i));
    EXPECT_EQ(ld(k), "C" + std::to_string(26 + i));
    // The number restarts at 20 for the first K channel while the address goes on from the shifted
    // channel: K1.1 has number 20 but address C26.
    EXPECT_EQ(k.number, 20 + i);
    EXPECT_EQ(k.kind, PinKind::PULSE);
    EXPECT_EQ(k.pwm_max_freq, 1000000u);
    EXPECT_EQ(k.description_en, "High-speed pulse output module 1 channel " +
                                    std::to_string(i + 1) + " — physical pin " + physical[i]);
  }
  EXPECT_EQ(pins[0].description, "아날로그 출력 모듈 1 채널 1 (PWM 평활)");
  EXPECT_EQ(pins[0].description_en, "Analog output module 1 channel 1 (PWM smoothing)");
  EXPECT_EQ(pins[0].description_ja, "アナログ出力モジュール 1 チャンネル 1 (PWM 平滑)");
  EXPECT_EQ(pins[6].description, "고속펄스 출력 모듈 1 채널 1 — 실핀 D5");
  EXPECT_EQ(pins[6].description_ja, "高速パルス出力モジュール 1 チャンネル 1 — 実ピン D5");
}

TEST(ModulePins, PulseChannelsWithoutAnalogOutputs) {
  const auto pins = resolve_module_pins(ModuleConfig{0, 0, 0, 2, {}});
  ASSERT_EQ(pins.size(), 12u);
  const char* physical[] = {"D11", "D12", "D13", "D46", "D45", "D44",
                            "D5",  "D2",  "D3",  "D6",  "D7",  "D8"};
  for (std::uint32_t n = 0; n < 12; ++n) {
    // For n = 7 this gives K2.2. With no Y module nothing is shifted, so address and number agree,
    // here C27 and 27.
    EXPECT_EQ(pins[n].key, "K" + std::to_string(n / 6 + 1) + "." + std::to_string(n % 6 + 1));
    EXPECT_EQ(pins[n].name, "PWMout_" + std::to_string(n));
    EXPECT_EQ(ld(pins[n]), "C" + std::to_string(20 + n));
    EXPECT_EQ(pins[n].number, 20 + n);
    EXPECT_TRUE(pins[n].description.ends_with(physical[n])) << pins[n].description;
  }
}

TEST(ModulePins, PulseChannelsBeyondTheBoardPinsAreNotListed) {
  // y = 1 shifts the pulse channels by 6; K2 would need n = 12 .. 17.
  const auto pins = resolve_module_pins(ModuleConfig{0, 1, 0, 2, {}});
  // Three Y channels plus K1, whose channels use n = 6 to 11. All of K2 drops out, so a fitted
  // module may have no pins in the list.
  ASSERT_EQ(pins.size(), 3u + 6u);
  EXPECT_EQ(pins.back().key, "K1.6");
  EXPECT_EQ(pins.back().alternate_key, "AO11");
  EXPECT_TRUE(resolve_module_pins(ModuleConfig{}).empty());
  // Counts at the type's limit resolve without trouble.
  EXPECT_EQ(resolve_module_pins(ModuleConfig{255, 255, 255, 255, {}}).size(),
            4u * 255 + 4u * 255 + 3u * 255 + 6u);
}

TEST(ModulePins, Overrides) {
  // Two X modules give eight pins: X1.1 to X1.4 at indexes 0 to 3 and X2.1 at index 4.
  ModuleConfig m{2, 0, 0, 0, {}};
  m.pin_overrides = {
      {"AI2", "level", {}, true, {}},           // alternate key reaches X1.3
      {"X9.1", "nothing", "D1", true, {}},      // names no pin
      {"X1.1", {}, "d7", {}, "내 설명"},        // lower case accepted
      {"X1.2", {}, "", {}, {}},                 // clears the address
      {"X1.4", {}, "Q3", {}, {}},               // does not parse: unchanged
      {"X2.1", "first", "M5", false, {}},       // any area without sizes
      {"X2.1", "second", {}, {}, {}},           // later wins field by field
      {"ai3", "case", {}, {}, {}},              // keys are exact
  };
  const auto pins = resolve_module_pins(m);
  EXPECT_EQ(pins[2].name, "level");
  EXPECT_TRUE(pins[2].usepin);
  EXPECT_EQ(ld(pins[0]), "D7");
  EXPECT_EQ(pins[0].description, "내 설명");
  // A description given by an override also removes the translations, which would otherwise still
  // describe the default pin.
  EXPECT_FALSE(pins[0].description_en || pins[0].description_ja);
  // An empty address string clears the address, whereas an absent one leaves it as it was.
  EXPECT_EQ(ld(pins[1]), "-");
  EXPECT_EQ(ld(pins[3]), "C3");
  // "ai3" differs from this pin's alternate key AI3 only in case and must not rename it.
  EXPECT_EQ(pins[3].name, "Ain_3");
  EXPECT_EQ(pins[4].name, "second");
  // The second override for X2.1 sets only the name, so the address from the first one remains.
  EXPECT_EQ(ld(pins[4]), "M5");
  EXPECT_FALSE(pins[4].usepin);
}

// An address past the area's count is the pin's address all the same (the
// area is raised to cover it), never the override dropped.
TEST(ModulePins, AreaSizesDoNotDropOverridingAddresses) {
  ModuleConfig m{1, 0, 0, 0, {{"X1.1", {}, "D16", {}, {}}, {"X1.2", {}, "D15", {}, {}}}};
  AreaSizes sizes;
  // With 16 places the area ends at D15, so D16 is the first address past it and D15 the last
  // inside.
  sizes.d = 16;
  const auto sized = resolve_module_pins(m, sizes);
  EXPECT_EQ(ld(sized[0]), "D16");
  EXPECT_EQ(ld(sized[1]), "D15");
  EXPECT_EQ(resolve_module_pins(m), sized);
}

TEST(ModulePins, BoardPinForm) {
  const auto pins = resolve_module_pins(ModuleConfig{0, 0, 1, 1, {{"F1.1", {}, {}, true, {}}}});
  const auto board = module_pins_to_board_pins(pins);
  ASSERT_EQ(board.size(), pins.size());
  const Pin& f = board[0];
  EXPECT_EQ(f.name, "Pt100_0");
  // The board form keeps the pin's number as text.
  EXPECT_EQ(f.arduino_pin, "0");
  EXPECT_EQ(f.description, "PT100 온도 모듈 1 채널 1 (ADS1118)");
  EXPECT_FALSE(f.description_en || f.description_ja);
  EXPECT_EQ(f.sensor, "PT100");
  EXPECT_TRUE(f.usepin);
  EXPECT_EQ(f.kind, PinKind::TEMPERATURE);
  // Index 4 is K1.1, after the four F channels.
  const Pin& k = board[4];
  EXPECT_EQ(k.arduino_pin, "20");
  EXPECT_EQ(k.ldindex, (LdAddress{20, LdArea::C}));
  EXPECT_EQ(k.direction, PinDirection::OUT);
  EXPECT_EQ(k.pwm_max_freq, 1000000u);
}

}  // namespace
}  // namespace velkac
