/*
 * Each call advances D0, M9 and R0; D0 at 3 with M9 clear returns 107.
 */
#include "velka_runtime.h"

int c_tab_step(void) {
  D0 = D0 * 2 + 1;
  M9 = !M9;
  R0 = R0 + 1.0f;
  return D0 + (M9 ? 100 : 0);
}
