// A library whose names are those of the PLC memory cells of a sketch
// (T1, D9, C2, P7, M0, R1): a template parameter, an enumerator, a member, a
// parameter and a macro of its own.
#pragma once

template <typename T1, typename T2>
struct ShapePair {
  T1 first = 0;
  T2 second = 0;
};

enum ShapeMode { D9, D1_MODE };

struct ShapeCounter {
  int C2 = 0;
};

// The pin numbers of an I/O expander, as such libraries name them.
#define P7 7

inline int shape_mode(ShapeMode mode) { return mode == D9 ? 0 : 1; }
inline int shape_sum(int M0, int R1) { return M0 + R1; }
