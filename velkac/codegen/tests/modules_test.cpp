// Option-module analog inputs: X round robin and PT100 scan.
#include <gtest/gtest.h>

#include <velkac/codegen/ladder.hpp>

#include "fixture.hpp"

namespace velkac {
namespace {

// Generates one header for a board with module pins and compares the analog parts of its text with
// golden fragments. The pin list mixes used and excluded channels, so the fragments show both
// stored and discarded readings. The fragments are cut out by between, which makes them sensitive
// to spacing and line order.
std::vector<Pin> module_pins() {
  std::vector<Pin> pins;
  for (std::uint32_t c = 0; c < 8; ++c)
    pins.push_back(test::make_pin("AI" + std::to_string(c), std::to_string(c), LdArea::D, 100 + c, PinDirection::IN,
                                  PinKind::ANALOG, c != 5));
  for (std::uint32_t c = 8; c < 12; ++c)
    pins.push_back(test::make_pin("TI" + std::to_string(c), std::to_string(c), LdArea::R, c + 2, PinDirection::IN,
                                  PinKind::TEMPERATURE, c != 10));
  pins.push_back(test::make_pin("AO0", "0", LdArea::D, 150, PinDirection::OUT, PinKind::ANALOG));
  pins.push_back(test::make_pin("AIx", "A3", LdArea::D, 151, PinDirection::IN, PinKind::ANALOG));
  return pins;
}

std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t a = text.find(from);
  if (a == std::string::npos) return "(missing " + from + ")";
  // The end marker is excluded, and without one the text runs to the end of the header. Only the
  // first match of the start marker counts.
  const std::size_t b = text.find(to, a);
  return text.substr(a, b - a);
}

TEST(CodegenModules, RoundRobinAndPt100) {
  Board board;
  board.board.id = "dolmir2560s";
  board.mcu.chip = "atmega2560";
  std::vector<Ladder> ladders{{"Main", test::ladder_cells({"A:M0 O:M1"})}};
  LadderHeaderInput in;
  in.project_name = "modules";
  in.board = &board;
  in.ladders = &ladders;
  in.sizes = test::test_sizes();
  in.module_pins = module_pins();
  auto text = emit_ladder_header(in);
  ASSERT_TRUE(text.has_value()) << to_string(text.error());
  EXPECT_NE(text->find("#define _DOLMIR_AI_SPS KANALOG_SPS_128\n#define _DOLMIR_AI_CONV_US 8000UL\n"
                       "static uint8_t _dolmir_ai_cur;\nstatic uint8_t _dolmir_ai_boot;\nstatic uint32_t _dolmir_ai_last;\n\n"),
            std::string::npos);
  // Set-up steps channels 0 and 4 and discards what they return, then continues at 1, because a
  // step's return value belongs to the channel before it.
  EXPECT_EQ(between(*text, "    analogReadInit", "}"),
            "    analogReadInit(_DOLMIR_AI_SPS);\n    (void)ladderAnalogScanStep(0);\n    (void)ladderAnalogScanStep(4);\n"
            "    _dolmir_ai_cur = 1;\n    _dolmir_ai_last = micros();\n");
  // Stepping to channel 2 delivers channel 1, hence D[101]. Step 6 delivers channel 5, whose pin
  // has a false last argument, so the call stays but its value is dropped.
  EXPECT_EQ(between(*text, "            case 2:", "            case 3:"),
            "            case 2:\n                D[101] = (int16_t)ladderAnalogScanStep(2);\n"
            "                (void)ladderAnalogScanStep(6);\n                break;\n");
  // The order wraps within each group of four: steps 0 and 4 deliver channels 3 and 7.
  EXPECT_EQ(between(*text, "            case 0:", "            case 1:"),
            "            case 0:\n                D[103] = (int16_t)ladderAnalogScanStep(0);\n"
            "                D[107] = (int16_t)ladderAnalogScanStep(4);\n                break;\n");
  // Channels 8 to 11 map to R[10] to R[13]; channel 10 is excluded, so _pt[2] is filled without
  // being stored.
  EXPECT_EQ(between(*text, "    {\n        int _pt[4];", "\n\n"),
            "    {\n        int _pt[4];\n        ladderPt100Scan(2, _pt);\n        R[10] = (float)_pt[0];\n"
            "        R[11] = (float)_pt[1];\n        R[13] = (float)_pt[3];\n    }");
  // Module inputs are not read by the board-pin input section, module
  // outputs are written with analogWrite at the end of the scan.
  EXPECT_EQ(text->find("D[100] = analog"), std::string::npos);
  EXPECT_NE(text->find("    analogWrite(0, (unsigned int)(uint16_t)D[150]);\n"), std::string::npos);
}

}  // namespace
}  // namespace velkac
