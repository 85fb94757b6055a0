// Generated serial-channel slaves: a Modbus RTU slave for a channel set to
// modbus_rtu_slave, a Cnet slave for one set to cnet_slave.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <velkac/project/project.hpp>

namespace velkac::runtime {

// Area sizes as the slaves see them, each at most 65535.
struct SlaveAreaSizes {
  std::uint16_t p = 0, m = 0, d = 0, c = 0, t = 0, r = 0;
  // The C words that are counters with a done bit (AreaSizes::counters).
  std::uint16_t counters = UINT16_MAX;
  std::uint16_t counter_count() const { return c < counters ? c : counters; }
};

// 1 start bit, the data bits, a parity bit unless none, the stop bits.
std::uint32_t bits_per_character(const CommChannel& channel);

// Time a full receive buffer takes at the channel's framing, times 1.5,
// plus a margin; never below 50 ms. A baud rate of 0 counts as 1.
std::uint32_t modbus_frame_limit_ms(const CommChannel& channel);  // 256 bytes, +10 ms
std::uint32_t cnet_frame_limit_ms(const CommChannel& channel);    // 260 bytes, +30 ms

// The slave code of channel n (Serial<n>): every identifier carries
// `_mb<n>_`; `_mb<n>_poll()` is the only function that is not static.
std::string emit_modbus_rtu_slave(unsigned channel_number, const CommChannel& channel, const SlaveAreaSizes& sizes);

// Replaces every @name@ by its value, pair by pair; fails with the whole
// text when an at sign is left (a fault of the template, never of input).
std::expected<std::string, std::string> fill_placeholders(
    std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values);

// The Cnet slave of channel n: every identifier carries `_cnet<n>_`;
// `_cnet<n>_poll()` is the only function that is not static.
std::expected<std::string, std::string> emit_cnet_slave(unsigned channel_number, const CommChannel& channel,
                                                        const SlaveAreaSizes& sizes);

// What the sketch gets from the slave channels (serial1 to serial3, in this
// order; channels with another protocol give nothing): the slave bodies for
// velka_runtime.cpp, their prototypes for velka_runtime.h, the port set-up
// lines for setup() and the poll calls for loop(), every line ending in LF.
struct CommChannelTexts {
  std::string bodies;
  std::string prototypes;
  std::string setup;
  std::string loop;
};

// Fails only with the internal text of fill_placeholders.
std::expected<CommChannelTexts, std::string> emit_comm_channels(const CommConfig& comm, const SlaveAreaSizes& sizes);

}  // namespace velkac::runtime
