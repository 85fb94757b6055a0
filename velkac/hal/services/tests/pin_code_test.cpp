/*
 * Checks the code rendered for single pins against the real embedded template table, so a changed
 * template in prefix_mapping.toml can fail these tests. Each test builds a pin by hand, renders it
 * for a named chip and compares the text, the empty optional or the error. The last one also fixes
 * the wording of the error in two languages.
 */
#include <gtest/gtest.h>

#include <velkac/hal/pin_code.hpp>

namespace velkac {
namespace {

// Callers vary only what selects a template; the Arduino pin defaults to 24, which is why that
// number appears in the expected code.
Pin pin(PinKind kind, PinDirection direction, std::optional<LdAddress> ld, std::string arduino = "24") {
  Pin p;
  p.kind = kind;
  p.direction = direction;
  p.ldindex = ld;
  p.arduino_pin = std::move(arduino);
  p.usepin = true;
  return p;
}

using K = PinKind;
using D = PinDirection;

TEST(PinCode, RendersSetupReadAndWrite) {
  // LdAddress takes the index first and the area second, so this is P3.
  const Pin out = pin(K::DIGITAL, D::OUT, LdAddress{3, LdArea::P});
  EXPECT_EQ(render_pin_setup("atmega2560", out).value(), "pinMode(24, OUTPUT)");
  EXPECT_EQ(render_pin_read("atmega2560", out).value(), "digitalRead(24)");
  EXPECT_EQ(render_pin_write("atmega2560", out, "HIGH").value(), "digitalWrite(24, HIGH)");
  EXPECT_EQ(render_pin_write_expr("atmega128", out, "M[1]").value(), "digitalWrite(24, M[1])");
  // The multiplexed boards get no pinMode and cannot read an output back.
  EXPECT_EQ(render_pin_setup("atmega2560s", out).value(), std::nullopt);
  EXPECT_FALSE(render_pin_read("atmega2560s", out));
  const Pin temperature = pin(K::TEMPERATURE, D::IN, LdAddress{12, LdArea::C}, "A3");
  EXPECT_EQ(render_pin_read("atmega128", temperature).value(), "ntcRead(A3)");
  EXPECT_EQ(render_pin_setup("atmega128", temperature).value(), std::nullopt);
  const Pin analog_out = pin(K::ANALOG, D::OUT, LdAddress{20, LdArea::C}, "11");
  EXPECT_EQ(render_pin_write("atmega2560", analog_out, "C[20]").value(), "analogWrite(11, C[20])");
  // Write fails only when the whole entry is missing, so this also shows that atmega128 has no
  // analog output entry in area C.
  EXPECT_EQ(render_pin_write("atmega128", analog_out, "C[20]").error(),
            CompileError(CompileError::UnmappedPinCombination{"C20", "atmega128", "C", "ANALOG",
                                                               "OUT", "write"}));
}

TEST(PinCode, EmptyWriteIsNothingOrAnErrorForCellCode) {
  // A digital input's entry has no write template.
  const Pin in = pin(K::DIGITAL, D::IN, LdAddress{0, LdArea::P});
  // The same empty template gives two answers: nothing to emit from render_pin_write, but an error
  // from the form that must return code.
  EXPECT_EQ(render_pin_write("atmega2560", in, "1").value(), std::nullopt);
  const auto error = render_pin_write_expr("atmega2560", in, "1");
  ASSERT_FALSE(error);
  EXPECT_EQ(compile_error_code(error.error()), "unmapped-pin");
}

TEST(PinCode, UnmappedPinMessages) {
  const Pin relay = pin(K::DIGITAL, D::OUT, LdAddress{1, LdArea::M});
  // Set-up fails only without an entry, so this holds the table to having no digital output in
  // area M for any of the three chips.
  for (const char* chip : {"atmega128", "atmega2560", "atmega2560s"}) {
    EXPECT_FALSE(render_pin_setup(chip, relay));
    EXPECT_FALSE(render_pin_read(chip, relay));
  }
  const auto error = render_pin_setup("atmega2560", relay).error();
  // Language 1 is English and 0 is Korean. The section name in the message is built from the
  // error's chip, area, kind and direction.
  EXPECT_EQ(localize_compile_error(error, 1),
            "pin M1 (atmega2560/M/DIGITAL/OUT) has no setup template in prefix_mapping.toml. Add a "
            "[atmega2560.M.DIGITAL.OUT] entry to velkac/config/prefix_mapping.toml.");
  EXPECT_EQ(localize_compile_error(render_pin_read("atmega2560", relay).error(), 0),
            "핀 M1 (atmega2560/M/DIGITAL/OUT)에 read 템플릿이 prefix_mapping.toml에 없습니다. "
            "velkac/config/prefix_mapping.toml에 [atmega2560.M.DIGITAL.OUT] 항목을 추가하세요.");
  // A pin without LD identifier breaks the callers' precondition; it is
  // answered with an error, never a crash.
  const Pin bare = pin(K::DIGITAL, D::OUT, std::nullopt);
  // Address and area letter are empty because there is no LD identifier to take them from; the
  // other fields are still filled in.
  EXPECT_EQ(render_pin_write("atmega2560", bare, "1").error(),
            CompileError(CompileError::UnmappedPinCombination{"", "atmega2560", "", "DIGITAL", "OUT",
                                                               "write"}));
}

}  // namespace
}  // namespace velkac
