// A library whose names of the PLC memory cells' shape (P7, D9) stand in a
// header of its own that its main header includes, as an I/O expander's
// pin names often do.
#pragma once

#include "nested/shape_pins.h"

inline int nested_pin() { return P7 + nested_mode(D9); }
