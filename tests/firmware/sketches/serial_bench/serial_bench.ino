// Firmware for the simulator tests.
//   Serial1 echoes every byte it receives.
//   Serial takes line commands and answers each with one line:
//     w <addr> <value>   write an EEPROM byte          -> "ok"
//     r <addr>           read an EEPROM byte           -> "v <value>"
//     i                  level of the input pin        -> "in <0|1>"
//     o <0|1>            drive the output pin          -> "ok"
//     n                  ntcRead(A0)                   -> "ntc <value>"
//     a                  analogRead(A1)                -> "adc <value>"
//     x                  two X-module scan steps       -> "ain <value>"
//     m                  millis()                      -> "ms <value>"
//     s <in> <lo> <hi> <olo> <ohi>  Kscale, Kscalef x 1000 -> "scale <i> <f>"
// Both ports print "ready" once set up.
#include <EEPROM.h>

// PA0 and PA1 on both pin maps
#if defined(VELKA_CHIP_ATMEGA128)
static const uint8_t kInputPin = 37;
static const uint8_t kOutputPin = 38;
#else
static const uint8_t kInputPin = 22;
static const uint8_t kOutputPin = 23;
#endif

static char line[32];
static uint8_t used;

static long number(const char*& p)
{
    while (*p == ' ') {
        p++;
    }
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        p++;
    }
    return value;
}

static void handle(const char* text)
{
    const char* p = text + 1;
    switch (text[0]) {
    case 'w': {
        long addr = number(p);
        long value = number(p);
        EEPROM.write((int)addr, (uint8_t)value);
        Serial.println("ok");
        break;
    }
    case 'r': {
        long addr = number(p);
        Serial.print("v ");
        Serial.println(EEPROM.read((int)addr));
        break;
    }
    case 'i':
        Serial.print("in ");
        Serial.println(digitalRead(kInputPin));
        break;
    case 'o':
        digitalWrite(kOutputPin, number(p) ? HIGH : LOW);
        Serial.println("ok");
        break;
    case 'n':
        Serial.print("ntc ");
        Serial.println(ntcRead(A0));
        break;
    case 'a':
        Serial.print("adc ");
        Serial.println(analogRead(A1));
        break;
    case 'x':
        (void)ladderAnalogScanStep(2);
        Serial.print("ain ");
        Serial.println(ladderAnalogScanStep(3));
        break;
    case 's': {
        long args[5];
        for (uint8_t k = 0; k < 5; k++) {
            while (*p == ' ') {
                p++;
            }
            bool negative = *p == '-';
            if (negative) {
                p++;
            }
            args[k] = negative ? -number(p) : number(p);
        }
        Serial.print("scale ");
        Serial.print(Kscale(args[0], args[1], args[2], args[3], args[4]));
        Serial.print(' ');
        Serial.println((long)(Kscalef(args[0], args[1], args[2], args[3], args[4]) * 1000.0f));
        break;
    }
    case 'm':
        Serial.print("ms ");
        Serial.println(millis());
        break;
    default:
        Serial.println("error");
        break;
    }
}

void setup()
{
    pinMode(kInputPin, INPUT);
    pinMode(kOutputPin, OUTPUT);
    Serial.begin(115200);
    Serial1.begin(115200);
    Serial.println("ready");
    Serial1.println("ready");
}

void loop()
{
    while (Serial1.available() > 0) {
        Serial1.write((uint8_t)Serial1.read());
    }
    while (Serial.available() > 0) {
        char c = (char)Serial.read();
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            line[used] = '\0';
            if (used > 0) {
                handle(line);
            }
            used = 0;
        } else if (used < sizeof line - 1) {
            line[used++] = c;
        }
    }
}
