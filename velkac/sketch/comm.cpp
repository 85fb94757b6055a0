/*
 * Builds the sketch text that runs the Modbus RTU and Cnet slave channels: poll prototypes, port
 * setup and loop calls, gathered channel by channel into CommTexts. Unset channels and other
 * protocols add nothing. uses_generated_slaves tests for the same two protocols on its own, so a
 * slave protocol added to one function must be added to the other.
 */
#include <velkac/sketch/comm.hpp>

#include <fmt/format.h>

namespace velkac::sketch {

bool uses_generated_slaves(const CommConfig& comm) {
  for (const auto* channel : {&comm.serial1, &comm.serial2, &comm.serial3}) {
    if (*channel && ((*channel)->protocol == CommProtocol::ModbusRtuSlave ||
                     (*channel)->protocol == CommProtocol::CnetSlave)) {
      return true;
    }
  }
  return false;
}

std::string port_configuration(const CommChannel& channel) {
  // Any parity but even or odd gives N, so 8 data bits and 1 stop bit then make SERIAL_8N1.
  const char parity = channel.parity == Parity::Even  ? 'E'
                      : channel.parity == Parity::Odd ? 'O'
                                                      : 'N';
  return fmt::format("SERIAL_{}{}{}", channel.data_bits, parity, channel.stop_bits);
}

CommTexts emit_comm_channel_hooks(const CommConfig& comm) {
  CommTexts out;
  const std::optional<CommChannel>* channels[] = {&comm.serial1, &comm.serial2, &comm.serial3};
  for (int n = 1; n <= 3; ++n) {
    const auto& channel = *channels[n - 1];
    if (!channel) continue;
    std::string_view prefix;
    int timeout = 0;
    if (channel->protocol == CommProtocol::ModbusRtuSlave) {
      prefix = "_mb";
      timeout = 10;
    } else if (channel->protocol == CommProtocol::CnetSlave) {
      prefix = "_cnet";
      timeout = 30;
    } else {
      continue;
    }
    // Must declare the name that the loop text calls, such as _mb2_poll.
    out.prototypes += fmt::format("void {}{}_poll(void);\n", prefix, n);
    out.setup += fmt::format("Serial{}.begin({}UL, {});\n", n, channel->baud,
                             port_configuration(*channel));
    out.setup += fmt::format("Serial{}.setTimeout({});\n", n, timeout);
    out.loop += fmt::format("{}{}_poll();\n", prefix, n);
  }
  return out;
}

}  // namespace velkac::sketch
