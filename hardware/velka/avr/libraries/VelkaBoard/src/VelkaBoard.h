/* Board calls of the VELKA PLC boards.
 *
 * Included by the boards' Arduino.h, so sketches get these without an include
 * of their own. On a real board the calls talk to the option modules and the
 * on-board converters; this build reads inputs from, and records outputs in,
 * the velka_sim_* arrays (see velka_sim_io.h), which a simulator or a test
 * can set and read by symbol name.
 */
#ifndef VELKA_BOARD_H
#define VELKA_BOARD_H

#include <Arduino.h>
#include <stdint.h>
#include "velka_sim_io.h"

/* ---- Sample rates of the option-module converter (ADS1118 data rates) ---- */
#define KANALOG_SPS_8   0
#define KANALOG_SPS_16  1
#define KANALOG_SPS_32  2
#define KANALOG_SPS_64  3
#define KANALOG_SPS_128 4
#define KANALOG_SPS_250 5
#define KANALOG_SPS_475 6
#define KANALOG_SPS_860 7

/* ---- On-board temperature channels ---- */

/* Temperature of the on-board NTC channel on analog pin `pin` (the same pin
 * macro as for analogRead, A0 or 54 alike), in degrees Celsius times ten:
 * 296 is 29.6 degrees. Pins without a channel read 0. */
int ntcRead(uint8_t pin);

/* ---- X modules (analog inputs) and F modules (PT100 inputs) ---- */

/* Sets the converter's sample rate for the X modules (KANALOG_SPS_*). */
void analogReadInit(uint8_t sps);

/* Requests a conversion on X channel `channel` (4 per module: the module
 * slot is channel / 4) and returns the result of the previous request, 0
 * for the first. Does not wait: the caller leaves one conversion time
 * between two requests. */
int16_t ladderAnalogScanStep(uint8_t channel);

/* Reads the four PT100 channels of the F module in slot `slot` (channels
 * 4 * slot to 4 * slot + 3) into values[0..3], degrees Celsius times ten. */
void ladderPt100Scan(uint8_t slot, int values[4]);

/* ---- Scaling (SCALE box) ----
 *
 * Linear interpolation of `in` from [in_min, in_max] to [out_min, out_max]:
 * (in - in_min) * (out_max - out_min) / (in_max - in_min) + out_min, clamped
 * to the output range; out_min when in_min == in_max. The integer form
 * truncates toward zero. */
int32_t Kscale(int32_t in, int32_t in_min, int32_t in_max, int32_t out_min, int32_t out_max);
float Kscalef(float in, float in_min, float in_max, float out_min, float out_max);

/* ---- PWM and module outputs ---- */

/* Prepares a PWM output: `frequency_hz` 0 keeps the pin's default. */
void analogWriteInit(uint8_t pin, uint32_t frequency_hz = 0);
/* Changes the PWM frequency of a pin. */
void analogWriteFreq(uint8_t pin, uint32_t frequency_hz);
/* 16-bit duty write (0..65535) to a PWM or module output. */
void KanalogWrite(uint8_t pin, uint16_t value);

#if defined(VELKA_MULTIPLEXED_PINS)
/* Module output channels, by logical pin number: Y channels n at n (0..11),
 * K channels j at 20 + j. */
#define VELKA_Y_CHANNEL_FIRST 0
#define VELKA_K_CHANNEL_FIRST 20

/* The multiplexed boards drive module outputs through analogWrite with their
 * logical numbers; every other pin goes to the core's analogWrite. */
void velka_board_analog_write(uint8_t pin, int value);
#define analogWrite(pin, value) velka_board_analog_write((pin), (value))

/* Module channel macros (names of the option-module pins). X and F channels
 * share one numbering, four per module, X first. */
#define Ain_0 0
#define Ain_1 1
#define Ain_2 2
#define Ain_3 3
#define Ain_4 4
#define Ain_5 5
#define Ain_6 6
#define Ain_7 7
#define Ain_8 8
#define Ain_9 9
#define Ain_10 10
#define Ain_11 11
#define Ain_12 12
#define Ain_13 13
#define Ain_14 14
#define Ain_15 15
#define Ain_16 16
#define Ain_17 17
#define Ain_18 18
#define Ain_19 19
#define Ain_20 20
#define Ain_21 21
#define Ain_22 22
#define Ain_23 23
#define Ain_24 24
#define Ain_25 25
#define Ain_26 26
#define Ain_27 27
#define Ain_28 28
#define Ain_29 29
#define Ain_30 30
#define Ain_31 31
#define Ain_32 32
#define Ain_33 33
#define Ain_34 34
#define Ain_35 35
#define Ain_36 36
#define Ain_37 37
#define Ain_38 38
#define Ain_39 39
#define Pt100_0 0
#define Pt100_1 1
#define Pt100_2 2
#define Pt100_3 3
#define Pt100_4 4
#define Pt100_5 5
#define Pt100_6 6
#define Pt100_7 7
#define Pt100_8 8
#define Pt100_9 9
#define Pt100_10 10
#define Pt100_11 11
#define Pt100_12 12
#define Pt100_13 13
#define Pt100_14 14
#define Pt100_15 15
#define Pt100_16 16
#define Pt100_17 17
#define Pt100_18 18
#define Pt100_19 19
#define Pt100_20 20
#define Pt100_21 21
#define Pt100_22 22
#define Pt100_23 23
#define Pt100_24 24
#define Pt100_25 25
#define Pt100_26 26
#define Pt100_27 27
#define Pt100_28 28
#define Pt100_29 29
#define Pt100_30 30
#define Pt100_31 31
#define Pt100_32 32
#define Pt100_33 33
#define Pt100_34 34
#define Pt100_35 35
#define Pt100_36 36
#define Pt100_37 37
#define Pt100_38 38
#define Pt100_39 39
#define Aout_0 0
#define Aout_1 1
#define Aout_2 2
#define Aout_3 3
#define Aout_4 4
#define Aout_5 5
#define Aout_6 6
#define Aout_7 7
#define Aout_8 8
#define Aout_9 9
#define Aout_10 10
#define Aout_11 11
/* K channel macros name the position in the K pin list; with Y modules the
 * K channels start at position 6. Their value is the logical number. */
#if VELKA_MODULES_Y > 0
#define PWMout_6 20
#define PWMout_7 21
#define PWMout_8 22
#define PWMout_9 23
#define PWMout_10 24
#define PWMout_11 25
#else
#define PWMout_0 20
#define PWMout_1 21
#define PWMout_2 22
#define PWMout_3 23
#define PWMout_4 24
#define PWMout_5 25
#define PWMout_6 26
#define PWMout_7 27
#define PWMout_8 28
#define PWMout_9 29
#define PWMout_10 30
#define PWMout_11 31
#endif
#endif /* VELKA_MULTIPLEXED_PINS */

/* ---- Protocol objects ----
 *
 * A protocol object serves the PLC memory areas M, D and R of Arduino.h over
 * a hardware serial port; one protocol per build is the rule (they share the
 * same areas). A sketch with the studio's generated runtime has the areas in
 * the runtime's storage, of the project's sizes, and an object serves at
 * most that many. Without the runtime the first init allocates them. */
#define VELKA_PROTOCOL_DEFAULT_M 256
#define VELKA_PROTOCOL_DEFAULT_D 256
#define VELKA_PROTOCOL_DEFAULT_R 32

class VelkaProtocolPort {
public:
    /* Opens `port` at `baud`, remembers the station number and allocates the
     * memory areas (on the first init only). Returns false when the areas
     * could not be allocated. */
    bool begin(HardwareSerial& port, unsigned long baud, uint8_t station,
               uint16_t m_count, uint16_t d_count, uint16_t r_count);
    /* Takes the bytes that arrived on the port; call it from loop(). */
    void poll();
    HardwareSerial* port() const { return port_; }
    uint8_t station() const { return station_; }
    unsigned long baud() const { return baud_; }
    uint16_t mCount() const { return m_count_; }
    uint16_t dCount() const { return d_count_; }
    uint16_t rCount() const { return r_count_; }
    /* Bytes taken by poll() since begin(). */
    uint32_t received() const { return received_; }

    HardwareSerial* port_;
    unsigned long baud_;
    uint32_t received_;
    uint16_t m_count_, d_count_, r_count_;
    uint8_t station_;
};

/* Modbus RTU slave. */
class KmodbusRTUClass : public VelkaProtocolPort {};
extern KmodbusRTUClass KmodbusRTU;
bool KmodbusRTUInit(HardwareSerial& port, unsigned long baud, uint8_t station_id,
                    uint16_t m_count = VELKA_PROTOCOL_DEFAULT_M,
                    uint16_t d_count = VELKA_PROTOCOL_DEFAULT_D,
                    uint16_t r_count = VELKA_PROTOCOL_DEFAULT_R);
void KmodbusRTUPoll();

/* Cnet slave. */
class KCnetClass : public VelkaProtocolPort {};
extern KCnetClass KCnet;
bool KCnetInit(HardwareSerial& port, unsigned long baud, uint8_t station_id,
               uint16_t m_count = VELKA_PROTOCOL_DEFAULT_M,
               uint16_t d_count = VELKA_PROTOCOL_DEFAULT_D,
               uint16_t r_count = VELKA_PROTOCOL_DEFAULT_R);
void KCnetPoll();

/* MC protocol: KMcMem, KMcAdr and KMcProtocol set up the object, KMcInit
 * opens the port and allocates the areas. */
#define KMC_FORMAT_ASCII  0
#define KMC_FORMAT_BINARY 1
class KMcClass : public VelkaProtocolPort {
public:
    uint8_t format_;
};
extern KMcClass KMc;
void KMcMem(uint16_t m_count, uint16_t d_count, uint16_t r_count);
void KMcAdr(uint8_t station);
void KMcProtocol(uint8_t format);
bool KMcInit(HardwareSerial& port, unsigned long baud);
void KMcPoll();

/* Allocates M, D and R for the protocol objects (first call only, and only
 * where no storage is defined); true when the areas exist afterwards. */
bool velka_plc_memory_allocate(uint16_t m_count, uint16_t d_count, uint16_t r_count);

/* The sizes of the storage that the generated runtime defines for M, D and
 * R; false (sizes untouched) in a sketch without it. */
bool velka_plc_memory_sizes(uint16_t* m_count, uint16_t* d_count, uint16_t* r_count);

#endif /* VELKA_BOARD_H */
