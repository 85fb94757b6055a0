// Set-up, read and write code of one used pin from the pin-template table,
// and the error for a chip, area and kind the table has no entry for.
#include "velkac/hal/pin_code.hpp"

#include <array>

#include <support/enum_text.hpp>
#include <velkac/hal/pin_templates.hpp>

namespace velkac {

namespace {

// Null has two causes, a pin without an LD identifier and a combination the table lacks. Callers
// report both with the same error.
const MappingEntry* entry_of(std::string_view chip, const Pin& pin) {
  if (!pin.ldindex) return nullptr;
  return lookup_pin_template(chip, pin.ldindex->area, pin.kind, pin.direction);
}

// Only the pin variable is supplied here, so any other placeholder in a set-up or read template
// stays in the output as written.
std::string render_with_pin(const std::string& text, const Pin& pin) {
  const std::array<TemplateVariable, 1> variables = {TemplateVariable{"pin", pin.arduino_pin}};
  return render_pin_template(text, variables);
}

}  // namespace

// For a pin without an LD identifier the address and the area letter stay empty, while chip, kind,
// direction and template name are still filled in.
CompileError unmapped_pin_error(const Pin& pin, std::string_view chip,
                                std::string_view template_name) {
  CompileError::UnmappedPinCombination error;
  if (pin.ldindex) {
    error.pin = fmt_ld_address(*pin.ldindex);
    error.prefix = std::string(1, ld_area_letter(pin.ldindex->area));
  }
  error.chip = std::string(chip);
  error.kind = std::string(support::enum_text(pin.kind));
  error.direction = std::string(support::enum_text(pin.direction));
  error.template_name = std::string(template_name);
  return CompileError{std::move(error)};
}

// There are three outcomes: an error when no entry exists, an empty optional when the entry has no
// set-up template, and otherwise the rendered text.
std::expected<std::optional<std::string>, CompileError> render_pin_setup(std::string_view chip,
                                                                         const Pin& pin) {
  const MappingEntry* entry = entry_of(chip, pin);
  if (entry == nullptr) return std::unexpected(unmapped_pin_error(pin, chip, "setup"));
  if (entry->setup.empty()) return std::optional<std::string>{};
  return render_with_pin(entry->setup, pin);
}

// A read must yield an expression, so an empty template is an error here, unlike in set-up and
// write.
std::expected<std::string, CompileError> render_pin_read(std::string_view chip, const Pin& pin) {
  const MappingEntry* entry = entry_of(chip, pin);
  if (entry == nullptr || entry->read.empty()) {
    return std::unexpected(unmapped_pin_error(pin, chip, "read"));
  }
  return render_with_pin(entry->read, pin);
}

// The value is inserted as plain text and may be any expression, such as M[1]. An entry without a
// write template gives an empty optional, meaning there is nothing to emit.
std::expected<std::optional<std::string>, CompileError> render_pin_write(std::string_view chip,
                                                                         const Pin& pin,
                                                                         std::string_view value) {
  const MappingEntry* entry = entry_of(chip, pin);
  if (entry == nullptr) return std::unexpected(unmapped_pin_error(pin, chip, "write"));
  if (entry->write.empty()) return std::optional<std::string>{};
  const std::array<TemplateVariable, 2> variables = {TemplateVariable{"pin", pin.arduino_pin},
                                                     TemplateVariable{"value", value}};
  return render_pin_template(entry->write, variables);
}

// For callers that need code in every case: the empty optional from render_pin_write becomes the
// unmapped-pin error.
std::expected<std::string, CompileError> render_pin_write_expr(std::string_view chip,
                                                               const Pin& pin,
                                                               std::string_view value) {
  auto written = render_pin_write(chip, pin, value);
  // The error has to be ruled out first, because the next line dereferences the expected value to
  // reach the optional inside it.
  if (!written) return std::unexpected(std::move(written.error()));
  if (!*written) return std::unexpected(unmapped_pin_error(pin, chip, "write"));
  return std::move(**written);
}

}  // namespace velkac
