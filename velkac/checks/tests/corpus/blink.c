// A tab in the usual shape: set-up, loop, a helper.
#include <Arduino.h>
#define LED_PIN 13

int counter = 0;  // counts loop passes
const char* banner = "ladderLoop(); // not code";

void setup() {
  pinMode(LED_PIN, OUTPUT); /* TCCR1A = 0; */
  Serial.begin(115200);
}

void loop() {
  ladderLoop();
  counter++;
  if (counter > 1000) { counter = 0; }
  analogWrite(12, counter / 4);
}
