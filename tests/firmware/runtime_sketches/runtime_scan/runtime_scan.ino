// A tiny hand-written scan over the generated runtime: a start/stop rung,
// an on-delay timer and a counter on input edges. The test writes
// velka_runtime.h, velka_runtime.cpp and scan_config.h beside this file.
//
// Inputs: PA0 (pin 22) start, PA1 (pin 23) stop, PA2 (pin 24) count.
#include "scan_config.h"
#include "velka_runtime.h"

void setup() {
    pinMode(22, INPUT);
    pinMode(23, INPUT);
    pinMode(24, INPUT);
    velka_runtime_begin();
#if !SCAN_CORE_OWNS_MEMORY
    R[1] = 2.5f;
    D[7] = -2;
#endif
}

void loop() {
    velka_scan_begin();
    velka_write_recv();
    P[0] = digitalRead(22) ? 1 : 0;
    P[1] = digitalRead(23) ? 1 : 0;
    P[2] = digitalRead(24) ? 1 : 0;
#if SCAN_CORE_OWNS_MEMORY
    // M, D and R belong to the board core's protocol object, which this
    // sketch never starts: the latch lives in P.
    P[8] = (P[0] || P[8]) && !P[1];
    ladder_ton(0, P[8] != 0, 20);
#else
    M[0] = (P[0] || M[0]) && !P[1];
    P[8] = M[0] ? 1 : 0;
    ladder_ton(0, M[0], 20);
    D[0] = (int16_t)(C[0] * 10);
    R[0] = C[0] * 0.5f;
#endif
    ladder_ctu(0, P[2] != 0, 3);
    // user text on the monitoring port, at whatever point of a frame
    if (P[15]) {
        P[15] = 0;
        Serial.print("hello\r\n");
    }
    velka_scan_end();
    velka_monitoring_emit();
}
