#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <velkac/project/module_pins.hpp>

namespace velkac {
namespace {

// "key name ld number" of every module pin, joined by ", ".
std::string numbering(const ModuleConfig& modules) {
  std::string out;
  for (const ModulePin& pin : resolve_module_pins(modules)) {
    if (!out.empty()) out += ", ";
    out += pin.key + " " + pin.name + " " + (pin.ldindex ? fmt_ld_address(*pin.ldindex) : "-") +
           " " + std::to_string(pin.number);
  }
  return out;
}

// X and F channels share one numbering; Y channels count from 0 on C20;
// K channels follow six places later when a Y module is fitted, and those
// past the twelfth pulse pin are not listed.
TEST(ModuleNumbering, Table) {
  const struct {
    ModuleConfig modules;
    const char* expected;
  } cases[] = {
      {{0, 0, 0, 0, {}}, ""},
      {{0, 0, 1, 0, {}}, "F1.1 Pt100_0 C0 0, F1.2 Pt100_1 C1 1, F1.3 Pt100_2 C2 2, F1.4 Pt100_3 C3 3"},
      {{1, 0, 1, 0, {}},
       "X1.1 Ain_0 C0 0, X1.2 Ain_1 C1 1, X1.3 Ain_2 C2 2, X1.4 Ain_3 C3 3, "
       "F1.1 Pt100_4 C4 4, F1.2 Pt100_5 C5 5, F1.3 Pt100_6 C6 6, F1.4 Pt100_7 C7 7"},
      {{0, 1, 0, 0, {}}, "Y1.1 Aout_0 C20 0, Y1.2 Aout_1 C21 1, Y1.3 Aout_2 C22 2"},
      {{0, 0, 0, 1, {}},
       "K1.1 PWMout_0 C20 20, K1.2 PWMout_1 C21 21, K1.3 PWMout_2 C22 22, K1.4 PWMout_3 C23 23, "
       "K1.5 PWMout_4 C24 24, K1.6 PWMout_5 C25 25"},
      {{0, 1, 0, 1, {}},
       "Y1.1 Aout_0 C20 0, Y1.2 Aout_1 C21 1, Y1.3 Aout_2 C22 2, "
       "K1.1 PWMout_6 C26 20, K1.2 PWMout_7 C27 21, K1.3 PWMout_8 C28 22, K1.4 PWMout_9 C29 23, "
       "K1.5 PWMout_10 C30 24, K1.6 PWMout_11 C31 25"},
      // With Y fitted a second K module would need pulse pins 12 to 17.
      {{0, 1, 0, 2, {}},
       "Y1.1 Aout_0 C20 0, Y1.2 Aout_1 C21 1, Y1.3 Aout_2 C22 2, "
       "K1.1 PWMout_6 C26 20, K1.2 PWMout_7 C27 21, K1.3 PWMout_8 C28 22, K1.4 PWMout_9 C29 23, "
       "K1.5 PWMout_10 C30 24, K1.6 PWMout_11 C31 25"},
      {{0, 0, 0, 3, {}},
       "K1.1 PWMout_0 C20 20, K1.2 PWMout_1 C21 21, K1.3 PWMout_2 C22 22, K1.4 PWMout_3 C23 23, "
       "K1.5 PWMout_4 C24 24, K1.6 PWMout_5 C25 25, K2.1 PWMout_6 C26 26, K2.2 PWMout_7 C27 27, "
       "K2.3 PWMout_8 C28 28, K2.4 PWMout_9 C29 29, K2.5 PWMout_10 C30 30, "
       "K2.6 PWMout_11 C31 31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbering(c.modules), c.expected)
        << int(c.modules.x) << int(c.modules.y) << int(c.modules.f) << int(c.modules.k);
  }
  // The physical pin of each pulse channel, by channel number n.
  const char* physical[] = {"D11", "D12", "D13", "D46", "D45", "D44",
                            "D5",  "D2",  "D3",  "D6",  "D7",  "D8"};
  const auto pulses = resolve_module_pins({0, 0, 0, 2, {}});
  ASSERT_EQ(pulses.size(), 12u);
  for (std::size_t n = 0; n < pulses.size(); ++n) {
    EXPECT_EQ(pulses[n].description_en->substr(pulses[n].description_en->rfind(' ') + 1),
              physical[n]);
  }
  // The largest counts stay bounded.
  EXPECT_EQ(resolve_module_pins({255, 255, 255, 255, {}}).size(), 4u * 255 * 2 + 3u * 255 + 6u);
}

}  // namespace
}  // namespace velkac
