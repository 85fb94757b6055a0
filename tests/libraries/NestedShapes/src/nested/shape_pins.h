// The expander's pins and modes.
#pragma once

#define P7 7

enum NestedMode { D9, D8_MODE };

inline int nested_mode(NestedMode mode) { return mode == D9 ? 0 : 1; }
