// The four texts of the serial-channel slaves for a sketch.
#include <velkac/runtime/comm.hpp>

#include <fmt/format.h>

namespace velkac::runtime {
namespace {

char parity_letter(Parity parity) {
  switch (parity) {
    case Parity::None: return 'N';
    case Parity::Even: return 'E';
    case Parity::Odd: return 'O';
  }
  // Every listed parity returns inside the switch, so this fallback is reached just for a value
  // outside the enumerators.
  return 'N';
}

}  // namespace

// Each configured channel with a known protocol adds to all the texts of the result, in channel
// order; an empty slot adds nothing. A Cnet error returns at once, and the text gathered so far is
// dropped with it.
std::expected<CommChannelTexts, std::string> emit_comm_channels(const CommConfig& comm, const SlaveAreaSizes& sizes) {
  CommChannelTexts out;
  const std::optional<CommChannel>* channels[3] = {&comm.serial1, &comm.serial2, &comm.serial3};
  for (unsigned n = 1; n <= 3; ++n) {
    const std::optional<CommChannel>& slot = *channels[n - 1];
    if (!slot) continue;
    const CommChannel& ch = *slot;
    // For 8 data bits, even parity and 1 stop bit this gives SERIAL_8E1, a constant of the Arduino
    // core, so it goes into begin() unquoted.
    const std::string config = fmt::format("SERIAL_{}{}{}", ch.data_bits, parity_letter(ch.parity), ch.stop_bits);
    if (ch.protocol == CommProtocol::ModbusRtuSlave) {
      out.bodies += emit_modbus_rtu_slave(n, ch, sizes);
      // The name must match the poll function defined in the emitted body.
      out.prototypes += fmt::format("void _mb{}_poll(void);\n", n);
      out.setup += fmt::format("Serial{}.begin({}UL, {});\nSerial{}.setTimeout(10);\n", n, ch.baud, config, n);
      out.loop += fmt::format("_mb{}_poll();\n", n);
    } else if (ch.protocol == CommProtocol::CnetSlave) {
      auto body = emit_cnet_slave(n, ch, sizes);
      if (!body) return std::unexpected(body.error());
      out.bodies += *body;
      out.prototypes += fmt::format("void _cnet{}_poll(void);\n", n);
      out.setup += fmt::format("Serial{}.begin({}UL, {});\nSerial{}.setTimeout(30);\n", n, ch.baud, config, n);
      out.loop += fmt::format("_cnet{}_poll();\n", n);
    }
  }
  return out;
}

}  // namespace velkac::runtime
