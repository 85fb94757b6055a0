/* Build configuration of the VELKA boards, included ahead of every source
 * file (sketch, libraries and the official core) by the platform recipes.
 * Only preprocessor lines: assembler sources see this file too. */
#ifndef VELKA_BUILD_CONFIG_H
#define VELKA_BUILD_CONFIG_H

#ifndef VELKA_SERIAL1_RX_BUFFER_SIZE
#define VELKA_SERIAL1_RX_BUFFER_SIZE 64
#endif
#ifndef VELKA_SERIAL2_RX_BUFFER_SIZE
#define VELKA_SERIAL2_RX_BUFFER_SIZE 64
#endif
#ifndef VELKA_SERIAL3_RX_BUFFER_SIZE
#define VELKA_SERIAL3_RX_BUFFER_SIZE 64
#endif

/* The official core has one receive-buffer size for every hardware serial
 * port. The board menus choose one size per port; the core gets the largest
 * of them (and never less than its own default of 64), so every port has at
 * least the buffer its menu asked for. */
#ifndef SERIAL_RX_BUFFER_SIZE
#define VELKA_RX_MAX2_(a, b) ((a) > (b) ? (a) : (b))
#define SERIAL_RX_BUFFER_SIZE \
    VELKA_RX_MAX2_(VELKA_RX_MAX2_(64, VELKA_SERIAL1_RX_BUFFER_SIZE), \
                   VELKA_RX_MAX2_(VELKA_SERIAL2_RX_BUFFER_SIZE, VELKA_SERIAL3_RX_BUFFER_SIZE))
#endif

#if defined(VELKA_CHIP_ATMEGA2560S)
/* Multiplexed large board: logical pin numbers, option modules. */
#define VELKA_MULTIPLEXED_PINS 1
#endif

#endif
