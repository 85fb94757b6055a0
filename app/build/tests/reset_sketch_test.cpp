// The reset and erase sketches: the whole text for a small board, and the
// output lines for the pin and module cases that decide them. That both
// compile for every shipped board (and the erase sketch erases) is shown by
// the firmware tests.
#include <gtest/gtest.h>

#include <velka/build/reset_sketch.hpp>

namespace velka::build {
namespace {

// Loads a board from the shipped files. The function returns a value, so gtest's ASSERT macros
// cannot be used; a load failure is recorded and an empty board lets the test go on.
velkac::Board shipped(const std::string& id) {
  auto board = velkac::load_board_file(VELKA_SOURCE_DIR "/boards", id);
  EXPECT_TRUE(board) << id;
  return board ? std::move(*board) : velkac::Board{};
}

// Builds an output pin with just the fields set here; the rest keep their defaults. No address is
// a case of its own, in which the pin's kind decides the template.
velkac::Pin out_pin(std::string arduino_pin, velkac::PinKind kind, std::optional<velkac::LdAddress> address) {
  velkac::Pin pin;
  pin.arduino_pin = std::move(arduino_pin);
  pin.direction = velkac::PinDirection::OUT;
  pin.kind = kind;
  pin.ldindex = address;
  return pin;
}

// The lines between "void setup() {" and its "}", without their two-space
// indent (the whole-text test shows the indent).
std::vector<std::string> setup_body(const std::string& text) {
  std::vector<std::string> lines;
  const std::size_t start = text.find("void setup() {\n");
  const std::size_t end = text.find("\n}\n", start);
  // The opening line is 15 characters long with its line feed, and the + 1 keeps the last body
  // line's own line feed. For an empty setup the end is found at that first line feed, start + 14,
  // and the length comes to 14 - 15 + 1 = 0.
  std::string body = text.substr(start + 15, end - start - 15 + 1);
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t next = body.find('\n', at);
    std::string line = body.substr(at, next - at);
    // Only one level of indent is removed; deeper lines keep the rest.
    if (line.starts_with("  ")) line.erase(0, 2);
    lines.push_back(std::move(line));
    // Each body line ends in a line feed, so the search above always finds one and the loop moves
    // past it.
    at = next + 1;
  }
  return lines;
}

TEST(ResetSketch, BothTextsOfABoardWithOneOutput) {
  velkac::Board board = shipped("plc2560");
  // Name and chip still come from the shipped file; the pins are cut to one so that the full text
  // stays readable.
  board.pins = {out_pin("24", velkac::PinKind::DIGITAL, velkac::LdAddress{32, velkac::LdArea::P})};
  EXPECT_EQ(build_reset_sketch(board, nullptr, false),
            "// VELKA Studio - program reset (empty program). Auto-generated.\n"
            "\n"
            "// Board: VELKA PLC 2560 (plc2560)\n"
            "// setup() turns every output OFF once; loop() does nothing.\n"
            "// EEPROM is not touched, so retained values are kept.\n"
            "\n"
            "void setup() {\n"
            "  pinMode(24, OUTPUT);\n"
            "  digitalWrite(24, LOW);\n"
            "}\n"
            "\n"
            "void loop() {\n"
            "}\n");
  // The order in setup() matters. The watchdog goes off first so that it cannot restart the board
  // during a long erase, and the outputs are OFF before the erase begins. The unsigned counter
  // runs from the length down to 1 and writes at i - 1, so 4096 bytes cover addresses 4095 to 0.
  // The line the studio waits for is printed last and flushed, so it vouches for a finished erase.
  EXPECT_EQ(build_reset_sketch(board, nullptr, true),
            "// VELKA Studio - EEPROM reset (empty program + erase EEPROM). Auto-generated.\n"
            "\n"
            "// Board: VELKA PLC 2560 (plc2560)\n"
            "// setup() turns every output OFF once; loop() does nothing.\n"
            "// Then every EEPROM byte is set to 0xFF (factory state) with EEPROM.update,\n"
            "// so bytes that are already 0xFF are not rewritten on later reboots.\n"
            "\n"
            "#include <EEPROM.h>\n"
            "#include <avr/wdt.h>\n"
            "\n"
            "void setup() {\n"
            "  wdt_disable();\n"
            "  pinMode(24, OUTPUT);\n"
            "  digitalWrite(24, LOW);\n"
            "  Serial.begin(115200);\n"
            "  for (uint16_t i = EEPROM.length(); i > 0; i--) {\n"
            "    EEPROM.update(i - 1, 0xFF);\n"
            "  }\n"
            "  Serial.print(F(\"VELKA:EEPROM_ERASED:\"));\n"
            "  Serial.println(EEPROM.length());\n"
            "  Serial.flush();\n"
            "}\n"
            "\n"
            "void loop() {\n"
            "}\n");
}

TEST(ResetSketch, OutputLinesByPinAndModule) {
  using K = velkac::PinKind;
  using A = velkac::LdArea;
  // Built as an output and then turned round, so that its direction is the only reason it yields
  // no line.
  velkac::Pin in = out_pin("30", K::DIGITAL, velkac::LdAddress{0, A::P});
  in.direction = velkac::PinDirection::IN;
  velkac::ModuleConfig y1;
  y1.y = 1;
  struct Case {
    std::string name;
    std::string board;
    std::vector<velkac::Pin> pins;
    const velkac::ModuleConfig* modules;
    std::vector<std::string> lines;
  };
  // A pin number is handled once, by its first entry. Pin 40 therefore gets the digital lines and
  // not the pulse one. Pin 6 gets nothing: its first entry has no template, and the second, under
  // C like pin 7, is not tried in its place. Which template exists depends on the board's chip,
  // hence the same kinds of pin on different boards.
  const std::vector<Case> cases = {
      {"no outputs", "plc2560", {}, nullptr, {}},
      {"input pins never", "plc2560", {in}, nullptr, {}},
      {"first of one Arduino pin",
       "plc2560",
       {out_pin("40", K::DIGITAL, velkac::LdAddress{32, A::P}), out_pin("40", K::PULSE, velkac::LdAddress{91, A::C})},
       nullptr,
       {"pinMode(40, OUTPUT);", "digitalWrite(40, LOW);"}},
      {"a repeat of a pin that gave nothing is skipped too",
       "plc2560",
       {out_pin("6", K::ANALOG, velkac::LdAddress{3, A::D}), out_pin("6", K::ANALOG, velkac::LdAddress{88, A::C})},
       nullptr,
       {}},
      {"no address: digital under P, analog under C",
       "plc2560",
       {out_pin("41", K::DIGITAL, std::nullopt), out_pin("7", K::ANALOG, std::nullopt)},
       nullptr,
       {"pinMode(41, OUTPUT);", "digitalWrite(41, LOW);", "analogWrite(7, 0);"}},
      {"pulse under C", "plc128", {out_pin("5", K::PULSE, velkac::LdAddress{91, A::C})}, nullptr, {"analogWrite(5, 0);"}},
      {"analog output on atmega128: no template", "plc128", {out_pin("7", K::ANALOG, std::nullopt)}, nullptr, {}},
      {"atmega2560s digital output: write only",
       "dolmir2560s",
       {out_pin("24", K::DIGITAL, velkac::LdAddress{32, A::P})},
       nullptr,
       {"digitalWrite(24, LOW);"}},
      {"modules on a board without module menus", "plc2560", {}, &y1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velkac::Board board = shipped(c.board);
    // The shipped pins are replaced, so the expected lines come from the listed ones alone, while
    // the board still selects the templates.
    board.pins = c.pins;
    EXPECT_EQ(setup_body(build_reset_sketch(board, c.modules, false)), c.lines);
  }
}

TEST(ResetSketch, ModuleOutputsFollowTheBoardOutputs) {
  velkac::Board board = shipped("dolmir2560s");
  velkac::ModuleConfig modules;
  modules.y = 1;  // analog outputs
  modules.x = 1;  // analog inputs: none
  const std::vector<std::string> body = setup_body(build_reset_sketch(board, &modules, false));
  std::vector<std::string> module_lines;
  // Starts past the end so that the minimum below finds the first module line. If none were found,
  // the loop over the tail would check nothing, and the count of three would report it.
  std::size_t first_module = body.size();
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i].starts_with("analogWrite(")) {
      module_lines.push_back(body[i]);
      first_module = std::min(first_module, i);
    }
  }
  // Analog outputs of the 2560s board itself have no template: every
  // analogWrite line is a module channel, after all board lines.
  EXPECT_EQ(module_lines.size(), 3u);
  for (std::size_t i = first_module; i < body.size(); ++i) EXPECT_TRUE(body[i].starts_with("analogWrite(")) << body[i];
  // At least one board line must come first; otherwise the order would hold trivially.
  EXPECT_GT(first_module, 0u);
}

TEST(ResetSketch, TheProgramResetTouchesNeitherSerialNorEeprom) {
  for (const std::string id : {"plc2560", "plc128", "dolmir2560s"}) {
    SCOPED_TRACE(id);
    const std::string text = build_reset_sketch(shipped(id), nullptr, false);
    EXPECT_EQ(text.find("#include"), std::string::npos);
    EXPECT_EQ(text.find("Serial"), std::string::npos);
    // The dot matters: the text's own header comment mentions EEPROM without one, so a search for
    // the bare word would fail here.
    EXPECT_EQ(text.find("EEPROM."), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(text.ends_with("void loop() {\n}\n"));
  }
}

}  // namespace
}  // namespace velka::build
