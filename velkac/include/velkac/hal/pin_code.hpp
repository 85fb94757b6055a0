// Set-up, read and write code of a used pin, rendered from the pin-template
// table, and the compile error of a combination the table lacks.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <velkac/diag/compile_error.hpp>
#include <velkac/project/pin.hpp>

namespace velkac {

// The "unmapped-pin" error for the pin on the chip; `template_name` is the
// missing one: "setup", "read" or "write". A pin without LD identifier is
// named with an empty address and prefix.
CompileError unmapped_pin_error(const Pin& pin, std::string_view chip,
                                std::string_view template_name);

// The set-up statement of a used pin (pinMode ...); nothing when its entry
// has no set-up; the unmapped-pin error ("setup") when the entry is missing.
std::expected<std::optional<std::string>, CompileError> render_pin_setup(std::string_view chip,
                                                                         const Pin& pin);

// The expression that reads a pin; the unmapped-pin error ("read") when the
// entry is missing or has no read template.
std::expected<std::string, CompileError> render_pin_read(std::string_view chip, const Pin& pin);

// The statement that writes `value` to an output pin; nothing when the
// entry's write is empty; the unmapped-pin error ("write") when the entry
// is missing.
std::expected<std::optional<std::string>, CompileError> render_pin_write(std::string_view chip,
                                                                         const Pin& pin,
                                                                         std::string_view value);

// The same for single output writes of cell code, where an empty write is
// an error too.
std::expected<std::string, CompileError> render_pin_write_expr(std::string_view chip,
                                                               const Pin& pin,
                                                               std::string_view value);

}  // namespace velkac
