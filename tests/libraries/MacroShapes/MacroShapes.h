// A library whose names are those of the PLC memory macros of a sketch
// (T1, D0, C2): a template parameter, an enumerator and a member.
#pragma once

template <typename T1, typename T2>
struct ShapePair {
  T1 first = 0;
  T2 second = 0;
};

enum ShapeMode { D0, D1_MODE };

struct ShapeCounter {
  int C2 = 0;
};

inline int shape_mode(ShapeMode mode) { return mode == D0 ? 0 : 1; }
