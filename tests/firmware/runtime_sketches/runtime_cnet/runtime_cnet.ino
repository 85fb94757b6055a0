// The generated Cnet slave on Serial1 over the generated runtime. The test
// writes velka_runtime.h and velka_runtime.cpp beside this file.
#include "velka_runtime.h"

void setup() {
    Serial.begin(115200);
    Serial1.begin(19200UL, SERIAL_8N1);
    Serial1.setTimeout(30);
    velka_runtime_begin();
    Serial.print("ready\r\n");
}

void loop() {
    velka_scan_begin();
    velka_scan_end();
    _cnet1_poll();
}
