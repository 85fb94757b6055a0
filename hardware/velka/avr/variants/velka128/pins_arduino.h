/* Pin map of the VELKA PLC 128 (ATmega128) for the official Arduino core.
 *
 * Digital pins in port order E, B, G0..G4, D, C, A; analog inputs A0..A7 on
 * port F. Serial on PE0/PE1 (pins 0, 1), Serial1 on PD2/PD3. */
#ifndef Pins_Arduino_h
#define Pins_Arduino_h

#include <avr/pgmspace.h>

/* Translates Arduino pin numbers into ATmega128 ports, bits and timers. The core looks a pin up in
   the three digital_pin tables, then uses the port number found there as the index into the
   port_to tables to reach a register. Pin 13, for example, gives PB, bit 5 and TIMER1A, and PB
   leads to DDRB, PORTB and PINB. The macros and named pins repeat positions from these tables, so
   renumbering a pin means changing both. */
#define NUM_DIGITAL_PINS            53
#define NUM_ANALOG_INPUTS           8
/* Inputs 0..7 become pins 45..52; a higher number gives -1. The offset 45 is the position of PF0
   in the pin tables. */
#define analogInputToDigitalPin(p)  (((p) < 8) ? (p) + 45 : -1)
/* analogRead takes a channel (0..7) or an analog pin (A0..A7) */
#define analogPinToChannel(p)       (((p) >= 45) ? (p) - 45 : (p))
/* Must list the same pins that have a timer in digital_pin_to_timer_PGM. */
#define digitalPinHasPWM(p)         ((p) == 3 || (p) == 4 || (p) == 5 || (p) == 12 || (p) == 13 || (p) == 14 || (p) == 15)

/* The hardware SPI lines are fixed to PB0..PB3 on this chip, which the pin tables number 8..11. */
#define PIN_SPI_SS    (8)
#define PIN_SPI_SCK   (9)
#define PIN_SPI_MOSI  (10)
#define PIN_SPI_MISO  (11)
static const uint8_t SS   = PIN_SPI_SS;
static const uint8_t MOSI = PIN_SPI_MOSI;
static const uint8_t MISO = PIN_SPI_MISO;
static const uint8_t SCK  = PIN_SPI_SCK;

/* The two-wire hardware is fixed to PD0 (SCL) and PD1 (SDA), pins 21 and 22 here. */
#define PIN_WIRE_SCL  (21)
#define PIN_WIRE_SDA  (22)
static const uint8_t SDA = PIN_WIRE_SDA;
static const uint8_t SCL = PIN_WIRE_SCL;

/* Pin 13 is PB5, which is also a Timer1 output, so the LED can be dimmed with analogWrite. */
#define LED_BUILTIN 13

/* A0..A7 are digital pin numbers, not channels: A2 is 47, which analogPinToChannel turns back into
   channel 2. */
#define PIN_A0   (45)
static const uint8_t A0 = PIN_A0;
#define PIN_A1   (46)
static const uint8_t A1 = PIN_A1;
#define PIN_A2   (47)
static const uint8_t A2 = PIN_A2;
#define PIN_A3   (48)
static const uint8_t A3 = PIN_A3;
#define PIN_A4   (49)
static const uint8_t A4 = PIN_A4;
#define PIN_A5   (50)
static const uint8_t A5 = PIN_A5;
#define PIN_A6   (51)
static const uint8_t A6 = PIN_A6;
#define PIN_A7   (52)
static const uint8_t A7 = PIN_A7;

/* no pin-change interrupts on the ATmega128 */
#define digitalPinToPCICR(p)    ((uint8_t *)0)
#define digitalPinToPCICRbit(p) 0
#define digitalPinToPCMSK(p)    ((uint8_t *)0)
#define digitalPinToPCMSKbit(p) 0

#define digitalPinToInterrupt(p) NOT_AN_INTERRUPT

#ifdef ARDUINO_MAIN

/* Indexed by the core's port constants, where PA is 1 and PG is 7; entry 0 is the NOT_A_PORT
   filler that keeps the rest aligned. The entries are full data-space addresses, because the
   direction and output registers of ports F and G lie in extended I/O. Being in flash, the tables
   must be read with the pgm_read functions. */
const uint16_t PROGMEM port_to_mode_PGM[] = {
	NOT_A_PORT,
	(uint16_t) &DDRA,
	(uint16_t) &DDRB,
	(uint16_t) &DDRC,
	(uint16_t) &DDRD,
	(uint16_t) &DDRE,
	(uint16_t) &DDRF,
	(uint16_t) &DDRG,
};

/* Same index order as port_to_mode_PGM; a port out of place here would write to the wrong pins. */
const uint16_t PROGMEM port_to_output_PGM[] = {
	NOT_A_PORT,
	(uint16_t) &PORTA,
	(uint16_t) &PORTB,
	(uint16_t) &PORTC,
	(uint16_t) &PORTD,
	(uint16_t) &PORTE,
	(uint16_t) &PORTF,
	(uint16_t) &PORTG,
};

const uint16_t PROGMEM port_to_input_PGM[] = {
	NOT_A_PORT,
	(uint16_t) &PINA,
	(uint16_t) &PINB,
	(uint16_t) &PINC,
	(uint16_t) &PIND,
	(uint16_t) &PINE,
	(uint16_t) &PINF,
	(uint16_t) &PING,
};

/* One entry per digital pin, 53 in all: eight for each port except G, which has five. The position
   is the pin number, so inserting or removing an entry shifts all the pins after it. */
const uint8_t PROGMEM digital_pin_to_port_PGM[] = {
	PE, /* 0 */
	PE, /* 1 */
	PE, /* 2 */
	PE, /* 3 */
	PE, /* 4 */
	PE, /* 5 */
	PE, /* 6 */
	PE, /* 7 */
	PB, /* 8 */
	PB, /* 9 */
	PB, /* 10 */
	PB, /* 11 */
	PB, /* 12 */
	PB, /* 13 */
	PB, /* 14 */
	PB, /* 15 */
	PG, /* 16 */
	PG, /* 17 */
	PG, /* 18 */
	PG, /* 19 */
	PG, /* 20 */
	PD, /* 21 */
	PD, /* 22 */
	PD, /* 23 */
	PD, /* 24 */
	PD, /* 25 */
	PD, /* 26 */
	PD, /* 27 */
	PD, /* 28 */
	PC, /* 29 */
	PC, /* 30 */
	PC, /* 31 */
	PC, /* 32 */
	PC, /* 33 */
	PC, /* 34 */
	PC, /* 35 */
	PC, /* 36 */
	PA, /* 37 */
	PA, /* 38 */
	PA, /* 39 */
	PA, /* 40 */
	PA, /* 41 */
	PA, /* 42 */
	PA, /* 43 */
	PA, /* 44 */
	PF, /* 45 */
	PF, /* 46 */
	PF, /* 47 */
	PF, /* 48 */
	PF, /* 49 */
	PF, /* 50 */
	PF, /* 51 */
	PF, /* 52 */
};

/* Runs parallel to digital_pin_to_port_PGM: both entries for a pin must change together. Bits rise
   with the pin number within each port, so pin 23 is PD2. */
const uint8_t PROGMEM digital_pin_to_bit_mask_PGM[] = {
	_BV(0), /* 0 PE0 */
	_BV(1), /* 1 PE1 */
	_BV(2), /* 2 PE2 */
	_BV(3), /* 3 PE3 */
	_BV(4), /* 4 PE4 */
	_BV(5), /* 5 PE5 */
	_BV(6), /* 6 PE6 */
	_BV(7), /* 7 PE7 */
	_BV(0), /* 8 PB0 */
	_BV(1), /* 9 PB1 */
	_BV(2), /* 10 PB2 */
	_BV(3), /* 11 PB3 */
	_BV(4), /* 12 PB4 */
	_BV(5), /* 13 PB5 */
	_BV(6), /* 14 PB6 */
	_BV(7), /* 15 PB7 */
	_BV(0), /* 16 PG0 */
	_BV(1), /* 17 PG1 */
	_BV(2), /* 18 PG2 */
	_BV(3), /* 19 PG3 */
	_BV(4), /* 20 PG4 */
	_BV(0), /* 21 PD0 */
	_BV(1), /* 22 PD1 */
	_BV(2), /* 23 PD2 */
	_BV(3), /* 24 PD3 */
	_BV(4), /* 25 PD4 */
	_BV(5), /* 26 PD5 */
	_BV(6), /* 27 PD6 */
	_BV(7), /* 28 PD7 */
	_BV(0), /* 29 PC0 */
	_BV(1), /* 30 PC1 */
	_BV(2), /* 31 PC2 */
	_BV(3), /* 32 PC3 */
	_BV(4), /* 33 PC4 */
	_BV(5), /* 34 PC5 */
	_BV(6), /* 35 PC6 */
	_BV(7), /* 36 PC7 */
	_BV(0), /* 37 PA0 */
	_BV(1), /* 38 PA1 */
	_BV(2), /* 39 PA2 */
	_BV(3), /* 40 PA3 */
	_BV(4), /* 41 PA4 */
	_BV(5), /* 42 PA5 */
	_BV(6), /* 43 PA6 */
	_BV(7), /* 44 PA7 */
	_BV(0), /* 45 PF0 */
	_BV(1), /* 46 PF1 */
	_BV(2), /* 47 PF2 */
	_BV(3), /* 48 PF3 */
	_BV(4), /* 49 PF4 */
	_BV(5), /* 50 PF5 */
	_BV(6), /* 51 PF6 */
	_BV(7), /* 52 PF7 */
};

/* Tells the core which compare output drives a pin; analogWrite on a NOT_ON_TIMER pin can only
   switch it fully low or high. PB7 (pin 15) is shared by Timer1 channel C and Timer2 on this chip,
   and the table assigns it to Timer1. */
const uint8_t PROGMEM digital_pin_to_timer_PGM[] = {
	NOT_ON_TIMER, /* 0 */
	NOT_ON_TIMER, /* 1 */
	NOT_ON_TIMER, /* 2 */
	TIMER3A, /* 3 */
	TIMER3B, /* 4 */
	TIMER3C, /* 5 */
	NOT_ON_TIMER, /* 6 */
	NOT_ON_TIMER, /* 7 */
	NOT_ON_TIMER, /* 8 */
	NOT_ON_TIMER, /* 9 */
	NOT_ON_TIMER, /* 10 */
	NOT_ON_TIMER, /* 11 */
	TIMER0A, /* 12 */
	TIMER1A, /* 13 */
	TIMER1B, /* 14 */
	TIMER1C, /* 15 */
	NOT_ON_TIMER, /* 16 */
	NOT_ON_TIMER, /* 17 */
	NOT_ON_TIMER, /* 18 */
	NOT_ON_TIMER, /* 19 */
	NOT_ON_TIMER, /* 20 */
	NOT_ON_TIMER, /* 21 */
	NOT_ON_TIMER, /* 22 */
	NOT_ON_TIMER, /* 23 */
	NOT_ON_TIMER, /* 24 */
	NOT_ON_TIMER, /* 25 */
	NOT_ON_TIMER, /* 26 */
	NOT_ON_TIMER, /* 27 */
	NOT_ON_TIMER, /* 28 */
	NOT_ON_TIMER, /* 29 */
	NOT_ON_TIMER, /* 30 */
	NOT_ON_TIMER, /* 31 */
	NOT_ON_TIMER, /* 32 */
	NOT_ON_TIMER, /* 33 */
	NOT_ON_TIMER, /* 34 */
	NOT_ON_TIMER, /* 35 */
	NOT_ON_TIMER, /* 36 */
	NOT_ON_TIMER, /* 37 */
	NOT_ON_TIMER, /* 38 */
	NOT_ON_TIMER, /* 39 */
	NOT_ON_TIMER, /* 40 */
	NOT_ON_TIMER, /* 41 */
	NOT_ON_TIMER, /* 42 */
	NOT_ON_TIMER, /* 43 */
	NOT_ON_TIMER, /* 44 */
	NOT_ON_TIMER, /* 45 */
	NOT_ON_TIMER, /* 46 */
	NOT_ON_TIMER, /* 47 */
	NOT_ON_TIMER, /* 48 */
	NOT_ON_TIMER, /* 49 */
	NOT_ON_TIMER, /* 50 */
	NOT_ON_TIMER, /* 51 */
	NOT_ON_TIMER, /* 52 */
};

#endif

/* Serial is the monitor port, which leaves Serial1 as the one offered to libraries that look for
   an open hardware port. */
#define SERIAL_PORT_MONITOR         Serial
#define SERIAL_PORT_HARDWARE        Serial
#define SERIAL_PORT_HARDWARE1       Serial1
#define SERIAL_PORT_HARDWARE_OPEN   Serial1

#endif
