// JSON writers of the module, protocol and channel records that the
// project's JSON form shares.
#include "velkac/project/json.hpp"

#include <string>

namespace velkac {

// Leaves out counts of zero: x = 2 and k = 1 give {"x":2,"k":1}, and no modules give {} rather
// than null, because out starts as an object. The pin overrides are not written.
nlohmann::ordered_json module_config_to_json(const ModuleConfig& modules) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (modules.x != 0) out["x"] = modules.x;
  if (modules.y != 0) out["y"] = modules.y;
  if (modules.f != 0) out["f"] = modules.f;
  if (modules.k != 0) out["k"] = modules.k;
  return out;
}

nlohmann::ordered_json comm_protocol_to_json(CommProtocol protocol) {
  return std::string(support::enum_text(protocol));
}

// Writes all six fields whatever their values. ordered_json keeps insertion order, so the order of
// these assignments is the order in the output.
nlohmann::ordered_json comm_channel_to_json(const CommChannel& channel) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["protocol"] = comm_protocol_to_json(channel.protocol);
  out["slave_id"] = channel.slave_id;
  out["baud"] = channel.baud;
  out["data_bits"] = channel.data_bits;
  out["stop_bits"] = channel.stop_bits;
  out["parity"] = std::string(support::enum_text(channel.parity));
  return out;
}

}  // namespace velkac
