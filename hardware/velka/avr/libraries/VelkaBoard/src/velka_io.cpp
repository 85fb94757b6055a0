// Analog, temperature and module calls of the VELKA boards.
#include "VelkaBoard.h"

// Backs the board calls with plain variables: input calls read arrays that are filled from
// outside, output calls store what they were given. An output call tries its pin as a K channel,
// then as a Y channel where that matters, and a match ends in an array. Other pins go to the
// Arduino core, except in analogWriteFreq, which ignores them.
#define VELKA_SIM_SYMBOL __attribute__((used, externally_visible))

extern "C" {
// The attributes keep these symbols in the program even where no code refers to them, and volatile
// makes each access a real one, as values change from outside.
volatile int16_t velka_sim_ntc[VELKA_SIM_NTC_CHANNELS] VELKA_SIM_SYMBOL;
volatile int16_t velka_sim_ain[VELKA_SIM_MODULE_INPUTS] VELKA_SIM_SYMBOL;
volatile int16_t velka_sim_pt100[VELKA_SIM_MODULE_INPUTS] VELKA_SIM_SYMBOL;
volatile uint8_t velka_sim_adc_sps VELKA_SIM_SYMBOL = KANALOG_SPS_128;
// 0xFF means no request yet; it must stay at or above the number of module inputs.
volatile uint8_t velka_sim_ain_requested VELKA_SIM_SYMBOL = 0xFF;
volatile uint16_t velka_sim_aout[VELKA_SIM_Y_CHANNELS] VELKA_SIM_SYMBOL;
volatile uint16_t velka_sim_pulse[VELKA_SIM_K_CHANNELS] VELKA_SIM_SYMBOL;
volatile uint32_t velka_sim_pwm_freq[VELKA_SIM_K_CHANNELS] VELKA_SIM_SYMBOL;
}

int ntcRead(uint8_t pin)
{
    // analog pins are taken by their pin number (A0) or their channel (0)
    uint8_t channel = pin;
#if defined(analogInputToDigitalPin)
    const uint8_t first_analog_pin = (uint8_t)analogInputToDigitalPin(0);
    // With A0 at pin 54, pins 54 and 0 both give channel 0, and 55 gives 1.
    if (pin >= first_analog_pin) {
        channel = (uint8_t)(pin - first_analog_pin);
    }
#endif
    if (channel >= VELKA_SIM_NTC_CHANNELS) {
        return 0;
    }
    return velka_sim_ntc[channel];
}

void analogReadInit(uint8_t sps)
{
    // Keeps the rate within 0 to 7; 9 would become 1.
    velka_sim_adc_sps = (uint8_t)(sps & 7);
}

int16_t ladderAnalogScanStep(uint8_t channel)
{
    // The converter answers a request with the result of the one before.
    uint8_t previous = velka_sim_ain_requested;
    // The old request is saved first: requests for 3, 5, 5 return 0, then input 3, then input 5.
    velka_sim_ain_requested = channel;
    if (previous >= VELKA_SIM_MODULE_INPUTS) {
        return 0;
    }
    return velka_sim_ain[previous];
}

void ladderPt100Scan(uint8_t slot, int values[4])
{
    for (uint8_t c = 0; c < 4; c++) {
        // Slot 2 covers inputs 8 to 11; inputs past the array read 0.
        uint16_t n = (uint16_t)(slot * 4u + c);
        values[c] = n < VELKA_SIM_MODULE_INPUTS ? velka_sim_pt100[n] : 0;
    }
}

// K channel j of a logical pin number, or -1.
static int8_t k_channel(uint8_t pin)
{
#if defined(VELKA_MULTIPLEXED_PINS) && VELKA_MODULES_K > 0
    // Six channels per module, capped at the array size: two modules take pins 20 to 31 if the
    // array has room.
    const uint8_t count = 6 * VELKA_MODULES_K < VELKA_SIM_K_CHANNELS ? 6 * VELKA_MODULES_K : VELKA_SIM_K_CHANNELS;
    if (pin >= VELKA_K_CHANNEL_FIRST && pin - VELKA_K_CHANNEL_FIRST < count) {
        return (int8_t)(pin - VELKA_K_CHANNEL_FIRST);
    }
#else
    (void)pin;
#endif
    return -1;
}

// Y channel of a logical pin number, or -1.
static int8_t y_channel(uint8_t pin)
{
#if defined(VELKA_MULTIPLEXED_PINS) && VELKA_MODULES_Y > 0
    // Three channels per module, capped likewise, and numbered from pin 0.
    const uint8_t count = 3 * VELKA_MODULES_Y < VELKA_SIM_Y_CHANNELS ? 3 * VELKA_MODULES_Y : VELKA_SIM_Y_CHANNELS;
    if (pin < count) {
        return (int8_t)pin;
    }
#else
    (void)pin;
#endif
    return -1;
}

void analogWriteInit(uint8_t pin, uint32_t frequency_hz)
{
    int8_t k = k_channel(pin);
    if (k >= 0) {
        // Zero leaves the stored frequency alone, whereas analogWriteFreq stores it.
        if (frequency_hz != 0) {
            velka_sim_pwm_freq[k] = frequency_hz;
        }
        return;
    }
    // A Y number is logical, so pinMode would switch an unrelated processor pin.
    if (y_channel(pin) >= 0) {
        return;
    }
    pinMode(pin, OUTPUT);
}

void analogWriteFreq(uint8_t pin, uint32_t frequency_hz)
{
    int8_t k = k_channel(pin);
    if (k >= 0) {
        velka_sim_pwm_freq[k] = frequency_hz;
    }
}

// Module channels keep all 16 bits; a plain pin gets the upper byte, so 65535 becomes 255.
void KanalogWrite(uint8_t pin, uint16_t value)
{
    int8_t k = k_channel(pin);
    if (k >= 0) {
        velka_sim_pulse[k] = value;
        return;
    }
    int8_t y = y_channel(pin);
    if (y >= 0) {
        velka_sim_aout[y] = value;
        return;
    }
    (analogWrite)(pin, (int)(value >> 8));
}

#if defined(VELKA_MULTIPLEXED_PINS)
// The parentheses around analogWrite below stop the macro of that name, which would make this
// function call itself endlessly.
void velka_board_analog_write(uint8_t pin, int value)
{
    int8_t k = k_channel(pin);
    if (k >= 0) {
        velka_sim_pulse[k] = (uint16_t)value;
        return;
    }
    int8_t y = y_channel(pin);
    if (y >= 0) {
        velka_sim_aout[y] = (uint16_t)value;
        return;
    }
    (analogWrite)(pin, value);
}
#endif
