// Stand-ins for the Arduino names the corpus sources use, so that the host
// compiler reads them as it would read a sketch.
#include <stdint.h>
#include <stddef.h>
typedef uint8_t byte;
typedef uint16_t word;
typedef bool boolean;
#define PROGMEM __attribute__((section(".progmem.data")))
#define HIGH 1
#define LOW 0
struct String {
  String(const char* = "") {}
};
struct Servo {
  void attach(int) {}
};
inline unsigned long millis() { return 0; }
inline void digitalWrite(int, int) {}
