// Readable test output for the project model's error values.
#pragma once

#include <ostream>

#include <velkac/project/validation_error.hpp>

namespace velkac {

inline void PrintTo(const ValidationError& error, std::ostream* os) {
  *os << "#" << error.value.index() << " " << to_string(error);
}

}  // namespace velkac
