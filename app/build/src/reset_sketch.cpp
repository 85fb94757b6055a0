// The program-reset and EEPROM-erase sketches.
#include <velka/build/reset_sketch.hpp>

#include <set>
#include <vector>

#include <fmt/format.h>

#include <velkac/hal/pin_templates.hpp>
#include <velkac/project/module_pins.hpp>

namespace velka::build {

namespace {

// The set-up and write lines that switch each board output OFF, first pin
// of an Arduino pin only.
void board_output_lines(const velkac::Board& board, std::vector<std::string>& lines) {
  // Several board pins may share one Arduino pin. The first output decides the kind and template,
  // and later ones add no second write.
  std::set<std::string, std::less<>> seen;
  for (const velkac::Pin& pin : board.pins) {
    if (pin.direction != velkac::PinDirection::OUT) continue;
    if (!seen.insert(pin.arduino_pin).second) continue;
    // A pin with its own index uses that index's area. Otherwise the kind decides: digital outputs
    // are looked up in area P, the others in area C.
    const velkac::LdArea area = pin.ldindex ? pin.ldindex->area
                                : pin.kind == velkac::PinKind::DIGITAL ? velkac::LdArea::P
                                                                        : velkac::LdArea::C;
    const velkac::MappingEntry* entry =
        velkac::lookup_pin_template(board.mcu.chip, area, pin.kind, velkac::PinDirection::OUT);
    if (entry == nullptr || entry->write.empty()) continue;
    const std::string_view value = pin.kind == velkac::PinKind::DIGITAL ? "LOW" : "0";
    const velkac::TemplateVariable variables[] = {{"pin", pin.arduino_pin}, {"value", value}};
    // The set-up line must come before the write, since the sketch runs the lines in this order.
    // Templates carry no semicolon, so it is added here.
    if (!entry->setup.empty()) lines.push_back(velkac::render_pin_template(entry->setup, variables) + ";");
    lines.push_back(velkac::render_pin_template(entry->write, variables) + ";");
  }
}

}  // namespace

// Returns the whole sketch as text and writes no file. The lines that switch outputs OFF go into
// setup() in the order collected, the board's own pins first and then the modules'.
std::string build_reset_sketch(const velkac::Board& board, const velkac::ModuleConfig* modules, bool erase) {
  std::vector<std::string> outputs;
  board_output_lines(board, outputs);
  // Module outputs are added only for a board that offers module menus, and are set with
  // analogWrite 0 without a template lookup.
  if (modules != nullptr && !board.arduino_cli.module_menus.empty()) {
    for (const velkac::Pin& pin : velkac::module_pins_to_board_pins(velkac::resolve_module_pins(*modules))) {
      if (pin.direction == velkac::PinDirection::OUT) outputs.push_back("analogWrite(" + pin.arduino_pin + ", 0);");
    }
  }

  std::string text;
  const auto line = [&](int indent, std::string_view content) {
    text.append(static_cast<std::size_t>(indent), ' ');
    text += content;
    text += '\n';
  };
  line(0, erase ? "// VELKA Studio - EEPROM reset (empty program + erase EEPROM). Auto-generated."
                : "// VELKA Studio - program reset (empty program). Auto-generated.");
  line(0, "");
  line(0, fmt::format("// Board: {} ({})", board.board.display_name, board.board.id));
  line(0, "// setup() turns every output OFF once; loop() does nothing.");
  if (erase) {
    line(0, "// Then every EEPROM byte is set to 0xFF (factory state) with EEPROM.update,");
    line(0, "// so bytes that are already 0xFF are not rewritten on later reboots.");
  } else {
    line(0, "// EEPROM is not touched, so retained values are kept.");
  }
  line(0, "");
  if (erase) {
    line(0, "#include <EEPROM.h>");
    line(0, "#include <avr/wdt.h>");
    line(0, "");
  }
  line(0, "void setup() {");
  // On AVR chips the watchdog can still be running after a reset it caused. Left on, it could
  // restart the board in the middle of the long erase, so it is stopped before anything else.
  if (erase) line(2, "wdt_disable();");
  for (const std::string& output : outputs) line(2, output);
  // The erase comes after the output lines, so the outputs are already OFF while it runs.
  if (erase) {
    line(2, fmt::format("Serial.begin({});", kEraseSketchBaud));
    // The index is unsigned, so the loop counts down to 1 and writes i - 1. With 1024 bytes it
    // covers addresses 1023 to 0 without wrapping below zero.
    line(2, "for (uint16_t i = EEPROM.length(); i > 0; i--) {");
    line(4, "EEPROM.update(i - 1, 0xFF);");
    line(2, "}");
    // The prefix and the byte count form the completion signal, printed only after the last byte
    // is done; flush then waits until it has been sent.
    line(2, fmt::format("Serial.print(F(\"{}\"));", kEepromErasedPrefix));
    line(2, "Serial.println(EEPROM.length());");
    line(2, "Serial.flush();");
  }
  line(0, "}");
  line(0, "");
  line(0, "void loop() {");
  line(0, "}");
  return text;
}

}  // namespace velka::build
