// A filling machine: globals of every kind.
// const-internal: LED label text
// compiler-only: config insideExternC
// scan-only: featureValue neverCompiled
#include <stdint.h>
#define MAX_STEPS 8
#define SQUARE(x) ((x) * (x))

int counter = 0;
volatile unsigned long lastTick;
const byte LED = 13;
double ratio = 0.5;
boolean running = false;
bool done;
unsigned char level8;
long int total = -1L;
uint32_t events;
int16_t offset = -3;
word rawWord;
char *message = (char*)"hello; int fake = 1;";
const char* const label = "a { b } c";
Servo valve;
String name = "filler";
long long bigCount;
static int hiddenCount;
static unsigned long lastRun = 0;
int a, b = 2, c[3];
static int s1, s2;
int table[4];
int primes[] = {2, 3, 5, 7};
struct Point { int x; int y; };
Point origin = {0, 0};
struct Config { int speed; } config = {3};
const char text[] PROGMEM = "stored";
int M10;
int TON;
int velka_extra;
int t0;
/* int commented = 1; */
// int lineComment;
int afterComments;   /* trailing */ int sameLine;
int multiLine
    = 4;

#ifdef FEATURE_X
int featureValue;
#endif

#if 0
int neverCompiled;
#endif
int afterIf;

enum Mode { IDLE, FILLING };
Mode mode = IDLE;
typedef int Ticks;
Ticks ticks;

namespace helpers {
int insideNamespace;
}

extern "C" {
int insideExternC;
}

template <typename T> T twice(T v) { return v + v; }

int square(int x);
int square(int x) { return x * x; }

static inline int clampStep(int v, int lo = 0) { return v < lo ? lo : v; }

void setup() {
  static int calls;
  int local = 3;
  calls += local;
  hiddenCount++;
  lastRun = s1 + s2 + text[0];
  digitalWrite(LED, HIGH);
}

void loop() {
  counter++;
  lastTick = millis();
}

const char* describe() {
  return "loop { ; }";
}

int afterFunctions;
char quote = '"';
char brace = '{';
int last;
