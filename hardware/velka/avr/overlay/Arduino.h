/* Arduino.h of the VELKA boards.
 *
 * Sketches and libraries find this file ahead of the official core's
 * Arduino.h (the official core's own sources still use theirs). It adds what
 * the board core provides on top of the official core:
 *   - the PLC memory areas M, D and R as pointers. The generated runtime
 *     defines them, pointing at its storage; in a sketch without it the
 *     protocol objects (KmodbusRTU, KCnet, the KMc* calls) allocate them.
 *   - the board calls of the VelkaBoard library (analog modules, temperature
 *     channels, protocol objects).
 */
#ifndef VELKA_OVERLAY_ARDUINO_H
#define VELKA_OVERLAY_ARDUINO_H

#include_next <Arduino.h>

/* C and C++ alike: a .c file of the sketch reaches the areas too (the
 * official Arduino.h brings bool through stdbool.h). */
extern bool* M;
extern int16_t* D;
extern float* R;

#ifdef __cplusplus

/* The library is named here so that the Arduino tools' include discovery
 * adds it to the build; the official core's sources, which the tools build
 * without library paths, skip it. */
#if defined(VELKA_LIBRARY_DISCOVERY)
#include <VelkaBoard.h>
#elif defined(__has_include)
#if __has_include(<VelkaBoard.h>)
#include <VelkaBoard.h>
#endif
#endif
#endif

#endif
