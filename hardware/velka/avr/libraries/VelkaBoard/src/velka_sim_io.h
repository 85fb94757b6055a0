/* Memory that stands for the board's sensors and module outputs.
 *
 * The board calls read their inputs from these arrays and record their
 * outputs in them. The names are fixed and kept in the firmware's symbol
 * table, so a simulator can find them by name and set or read them while the
 * firmware runs. All values are little-endian, as the AVR stores them. */
#ifndef VELKA_SIM_IO_H
#define VELKA_SIM_IO_H

#include <stdint.h>

#define VELKA_SIM_NTC_CHANNELS    16  /* on-board NTC channels, by analog pin index (A0 = 0) */
#define VELKA_SIM_MODULE_INPUTS   40  /* X and F channels, by channel number */
#define VELKA_SIM_Y_CHANNELS      12  /* Y channels, by channel number */
#define VELKA_SIM_K_CHANNELS      12  /* K channels, by logical number - 20 */

#ifdef __cplusplus
extern "C" {
#endif

/* inputs the simulator sets */
extern volatile int16_t velka_sim_ntc[VELKA_SIM_NTC_CHANNELS];       /* degrees C x 10 */
extern volatile int16_t velka_sim_ain[VELKA_SIM_MODULE_INPUTS];      /* X converter results */
extern volatile int16_t velka_sim_pt100[VELKA_SIM_MODULE_INPUTS];    /* F values, degrees C x 10 */

/* outputs the firmware records */
extern volatile uint8_t  velka_sim_adc_sps;                          /* last analogReadInit */
extern volatile uint8_t  velka_sim_ain_requested;                    /* last requested X channel, 0xFF none */
extern volatile uint16_t velka_sim_aout[VELKA_SIM_Y_CHANNELS];       /* Y outputs */
extern volatile uint16_t velka_sim_pulse[VELKA_SIM_K_CHANNELS];      /* K outputs (duty) */
extern volatile uint32_t velka_sim_pwm_freq[VELKA_SIM_K_CHANNELS];   /* K frequencies */

#ifdef __cplusplus
}
#endif

#endif
