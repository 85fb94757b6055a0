// JSON writers of records that the project's JSON form shares, with the
// serialisation skip rules.
#pragma once

#include <nlohmann/json.hpp>

#include <velkac/project/project.hpp>

namespace velkac {

// x, y, f, k left out when 0; pin_overrides never written.
nlohmann::ordered_json module_config_to_json(const ModuleConfig& modules);

// All six keys: protocol, slave_id, baud, data_bits, stop_bits, parity.
nlohmann::ordered_json comm_channel_to_json(const CommChannel& channel);

// The protocol as its text ("none", "modbus_rtu_slave" ...).
nlohmann::ordered_json comm_protocol_to_json(CommProtocol protocol);

}  // namespace velkac
