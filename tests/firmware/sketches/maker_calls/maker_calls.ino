// Uses every board call that generated code and user code make, so that a
// compile for each board checks the board library's declarations.
#include <EEPROM.h>
#include <avr/wdt.h>

#define _DOLMIR_AI_SPS KANALOG_SPS_128
#define _DOLMIR_AI_CONV_US 8000UL

static uint8_t _dolmir_ai_cur;
static uint32_t _dolmir_ai_last;
static int16_t P_[4];

// The board configuration as the compile saw it, read back by the tests:
// module counts X, Y, F, K; receive buffers of Serial1..3 and of the core,
// in units of 16 bytes; chip (1 atmega2560, 2 atmega128, 3 atmega2560s);
// family (1 default, 2 DOLMIR).
#if defined(VELKA_CHIP_ATMEGA128)
#define BENCH_CHIP 2
#elif defined(VELKA_CHIP_ATMEGA2560S)
#define BENCH_CHIP 3
#elif defined(VELKA_CHIP_ATMEGA2560)
#define BENCH_CHIP 1
#endif
#if defined(VELKA_FAMILY_DOLMIR)
#define BENCH_FAMILY 2
#elif defined(VELKA_FAMILY_DEFAULT)
#define BENCH_FAMILY 1
#endif
extern "C" {
volatile uint8_t bench_config[10] __attribute__((used, externally_visible)) = {
    VELKA_MODULES_X, VELKA_MODULES_Y, VELKA_MODULES_F, VELKA_MODULES_K,
    VELKA_SERIAL1_RX_BUFFER_SIZE / 16, VELKA_SERIAL2_RX_BUFFER_SIZE / 16,
    VELKA_SERIAL3_RX_BUFFER_SIZE / 16, SERIAL_RX_BUFFER_SIZE / 16,
    BENCH_CHIP, BENCH_FAMILY,
};
}

void setup()
{
    // protocol objects own M, D and R
    KmodbusRTUInit(Serial1, 9600, 1);
#if defined(HAVE_HWSERIAL2)
    KCnetInit(Serial2, 19200, 2, 64, 64, 8);
#else
    KCnetInit(Serial, 19200, 2, 64, 64, 8);
#endif
    KMcMem(32, 32, 4);
    KMcAdr(3);
    KMcProtocol(KMC_FORMAT_BINARY);
#if defined(HAVE_HWSERIAL3)
    KMcInit(Serial3, 38400);
#else
    KMcInit(Serial1, 38400);
#endif

    analogReadInit(_DOLMIR_AI_SPS);
    (void)ladderAnalogScanStep(0);
    _dolmir_ai_cur = 1;
    _dolmir_ai_last = micros();

    analogWriteInit(9, 1000);
    analogWriteInit(10);
    analogWriteFreq(9, 2000);
    pinMode(22, INPUT);
    pinMode(23, OUTPUT);
    (void)wdt_enable;
}

void loop()
{
    D[0] = (int16_t)ntcRead(A0);
    D[1] = (int16_t)analogRead(A1);
    D[8] = Kscale(D[1], 0, 1023, 0, 100);
    R[1] = Kscalef(D[1], 0, 1023, 0.0f, 10.0f);
    M[0] = digitalRead(22);
    digitalWrite(23, M[0] ? HIGH : LOW);
    analogWrite(9, 128);
    KanalogWrite(10, 40000u);

    if ((uint32_t)(micros() - _dolmir_ai_last) >= _DOLMIR_AI_CONV_US) {
        switch (_dolmir_ai_cur) {
        case 0: D[2] = (int16_t)ladderAnalogScanStep(0); break;
        case 1: R[0] = (float)ladderAnalogScanStep(1); break;
        case 2: (void)ladderAnalogScanStep(2); break;
        case 3: (void)ladderAnalogScanStep(3); break;
        }
        _dolmir_ai_cur = (uint8_t)((_dolmir_ai_cur + 1) & 3);
        _dolmir_ai_last = micros();
    }
    {
        int _pt[4];
        ladderPt100Scan(0, _pt);
        P_[0] = (int16_t)_pt[0];
        D[3] = (int16_t)_pt[3];
    }

#if defined(VELKA_MULTIPLEXED_PINS)
    // option-module channels by their macro names
    // (the tests read the Y and K outputs back from the simulator)
    D[4] = (int16_t)Ain_0 + (int16_t)Pt100_4;
#if VELKA_MODULES_Y > 0
    analogWrite(Aout_0, (unsigned int)(uint16_t)4321);
    analogWrite(PWMout_6, (unsigned int)(uint16_t)1234);
#else
    analogWrite(PWMout_0, (unsigned int)(uint16_t)1234);
#endif
#endif

    KmodbusRTUPoll();
    KCnetPoll();
    KMcPoll();
    D[7] = (int16_t)(KmodbusRTU.received() + KCnet.received() + KMc.received());
    if (EEPROM.read(0) != (uint8_t)D[0]) {
        EEPROM.write(0, (uint8_t)D[0]);
    }
    Serial.print(P_[0]);
}
