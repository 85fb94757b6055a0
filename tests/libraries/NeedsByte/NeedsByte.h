// A header that, like many, relies on its includer for Arduino's types.
#pragma once

inline byte needs_byte(byte b) { return b + 1; }
