// Communication and monitoring sections.
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace rec = support::record;
using rec::field;
using rec::Presence;

// A field line without a Presence argument is optional, so protocol alone has to be there. Unknown
// keys are refused, so a misspelt optional key such as "bauds" is an error instead of a setting
// silently left out. The u8 readers bound slave_id, data_bits and stop_bits by width alone: 255
// fits, 256 does not, and this table sets no narrower range.
constexpr rec::RecordSpec<CommChannel, 6> kCommChannel{
    "CommChannel",
    rec::UnknownKeys::Refuse,
    {
        field<&CommChannel::protocol, &comm_protocol_from_toml>("protocol", Presence::Required),
        field<&CommChannel::slave_id, &rec::read_u8>("slave_id"),
        field<&CommChannel::baud, &rec::read_u32>("baud"),
        field<&CommChannel::data_bits, &rec::read_u8>("data_bits"),
        field<&CommChannel::stop_bits, &rec::read_u8>("stop_bits"),
        field<&CommChannel::parity, &parity_from_toml>("parity"),
    }};

// The serial keys share one channel reader, so a rule changed in kCommChannel applies to each of
// them. Here protocol is optional, unlike the one inside a channel.
constexpr rec::RecordSpec<CommConfig, 4> kCommConfig{
    "CommConfig",
    rec::UnknownKeys::Refuse,
    {
        field<&CommConfig::serial1, &comm_channel_from_toml>("serial1"),
        field<&CommConfig::serial2, &comm_channel_from_toml>("serial2"),
        field<&CommConfig::serial3, &comm_channel_from_toml>("serial3"),
        field<&CommConfig::protocol, &comm_protocol_from_toml>("protocol"),
    }};

constexpr rec::RecordSpec<MonitoringConfig, 3> kMonitoringConfig{
    "MonitoringConfig",
    rec::UnknownKeys::Refuse,
    {
        field<&MonitoringConfig::enabled, &rec::read_bool>("enabled"),
        field<&MonitoringConfig::period_ms, &rec::read_u32>("period_ms"),
        field<&MonitoringConfig::port, &monitor_port_from_toml>("port"),
    }};

}  // namespace

ReadResult<CommConfig> comm_config_from_toml(TomlValue& value) {
  return rec::read_record(value, kCommConfig);
}
ReadResult<CommChannel> comm_channel_from_toml(TomlValue& value) {
  return rec::read_record(value, kCommChannel);
}
ReadResult<MonitoringConfig> monitoring_config_from_toml(TomlValue& value) {
  return rec::read_record(value, kMonitoringConfig);
}
// Reads both the protocol of a channel and that of the whole section, so the two accept the same
// values.
ReadResult<CommProtocol> comm_protocol_from_toml(TomlValue& value) {
  return rec::read_enum<CommProtocol>(value);
}
ReadResult<Parity> parity_from_toml(TomlValue& value) { return rec::read_enum<Parity>(value); }
ReadResult<MonitorPort> monitor_port_from_toml(TomlValue& value) {
  return rec::read_enum<MonitorPort>(value);
}

}  // namespace velkac
