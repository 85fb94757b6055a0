// Everyday uses of the memory names, each noting its value in idiom_text.
#include <EEPROM.h>
#include <StreamOut.h>
#include <TraitConvert.h>
#include <stdarg.h>

extern "C" {
char idiom_text[320] __attribute__((used, externally_visible));
volatile uint8_t idiom_done __attribute__((used, externally_visible));
int c_tab_step(void);
}
static size_t idiom_length;

void say(const char* text) {
  for (; *text && idiom_length + 2 < sizeof idiom_text; ++text) idiom_text[idiom_length++] = *text;
  idiom_text[idiom_length++] = '|';
}
void say(long value) {
  char digits[12];
  say(ltoa(value, digits, 10));
}

template <class T> T twice(T value) { return value + value; }
template <class T> long sum_all(T value) { return (long)value; }
template <class T, class... Rest> long sum_all(T value, Rest... rest) { return (long)value + sum_all(rest...); }
double first_double(int count, ...) {
  va_list args;
  va_start(args, count);
  double value = va_arg(args, double);
  va_end(args);
  return value;
}
void add_ten(int16_t& word) { word += 10; }
void set_flag(bool& flag) { flag = true; }
void double_it(float& real) { real *= 2; }

void run_idioms() {
  char line[24];
  TextSink sink;
  TraitDocument doc;

  // D
  D0 = 20; D1 = 7; D2 = -3; D3 = 300;
  sprintf(line, "%d", D1); say(line);
  snprintf(line, sizeof line, "%u", D3); say(line);
  auto a = D1; a += 1; say(a); say(D1);
  decltype(D1) same = D1; say(same);
  say(twice(D1)); say(sum_all(D1, D2, D3));
  sink << D1 << ',' << D2; say(sink.text()); sink.clear();
  doc["d"] = D1; doc.add(D2);
  int16_t* p = &D4; *p = 44; say(D4);
  ++D5; D5++; say(D5);
  D6 = 5; D6 += 3; D6 *= 2; D6 -= 1; D6 <<= 1; D6 |= 1; say(D6);
  int16_t word = 1234; memcpy(&D7, &word, sizeof D7); say(D7);
  EEPROM.put(0, D7); EEPROM.get(0, D8); say(D8);
  add_ten(D9); say(D9);
  say(max(D1, D2)); say(constrain(D3, 0, 255));
  bitSet(D10, 3); say(D10);
  switch (D1) { case 7: say("seven"); break; default: say("other"); }
  say(String(D2).c_str());
  sink.println(D1); say(sink.text()); sink.clear();
  Serial.println(D1);
  say(D[1]); say(D == &D0 ? "D" : "apart");

  // M
  M0 = true;
  sprintf(line, "%d", M0); say(line);
  snprintf(line, sizeof line, "%u", M0); say(line);
  auto m = M0; say(m);
  decltype(M0) flag = M0; say(flag);
  say(twice(M0)); say(sum_all(M0, M1, M0));
  sink << M0 << M1; say(sink.text()); sink.clear();
  doc["m"] = M0; doc.add(M1);
  bool* pm = &M2; *pm = true; say(M2);
  M3++; say(M3);
  M4 |= true; M4 &= true; say(M4);
  bool yes = true; memcpy(&M5, &yes, sizeof M5); say(M5);
  EEPROM.put(4, M5); EEPROM.get(4, M6); say(M6);
  set_flag(M7); say(M7);
  say(max(M0, M1)); say(constrain(M0, 0, 1));
  bitSet(M8, 0); say(M8);
  switch (M0) { case true: say("on"); break; default: say("off"); }
  say(String(M0).c_str());
  sink.println(M1); say(sink.text()); sink.clear();
  Serial.println(M0);
  say(M == &M0 ? "M" : "apart");

  // R
  R0 = 1.5; R1 = 2.25;
  say((long)(first_double(1, R1) * 100));
  dtostrf(R1, 0, 2, line); say(line);
  auto r = R1; say((long)(r * 100));
  decltype(R1) real = R1; say((long)(real * 100));
  say((long)(twice(R1) * 100)); say(sum_all(R0, R1));
  sink << R1; say(sink.text()); sink.clear();
  doc["r"] = R1; doc.add(R0);
  float* pr = &R2; *pr = 3.5; say((long)(R2 * 10));
  R3++; ++R3; say((long)R3);
  R4 = 1; R4 += 0.5; R4 *= 4; say((long)(R4 * 10));
  memcpy(&R5, &R1, sizeof R5); say((long)(R5 * 100));
  EEPROM.put(8, R5); EEPROM.get(8, R6); say((long)(R6 * 100));
  R7 = 1.25; double_it(R7); say((long)(R7 * 10));
  say((long)(max(R0, R1) * 100)); say((long)(constrain(R1, 0, 2) * 100));
  say(String(R1).c_str());
  sink.println(R0); say(sink.text()); sink.clear();
  Serial.println(R1);
  say(R == &R0 ? "R" : "apart");

  for (uint8_t i = 0; i < doc.size(); ++i) say(doc.code(i));
  say(c_tab_step()); say(D0); say((long)(R0 * 10));
  idiom_done = 1;
}
