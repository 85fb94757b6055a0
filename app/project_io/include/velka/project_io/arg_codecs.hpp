// Command arguments that carry project records: the decoders the command
// layer uses for them, so that a body reads e.g.
//   args.optional<std::vector<velkac::ModulePinOverride>>("pinOverrides")
// with the records' own readers and messages. Include this header wherever
// such an argument is read.
#pragma once

#include <vector>

#include <velka/project_io/json_records.hpp>
#include <velka/shell/commands.hpp>

namespace velka::shell {

template <>
struct ArgCodec<std::vector<velkac::ModulePinOverride>> {
  static auto decode(const nlohmann::json& v) { return project_io::module_pin_override_from_json(v); }
};
template <>
struct ArgCodec<velkac::ModuleConfig> {
  static auto decode(const nlohmann::json& v) { return project_io::module_config_from_json(v); }
};
template <>
struct ArgCodec<velkac::MemoryConfig> {
  static auto decode(const nlohmann::json& v) { return project_io::memory_config_from_json(v); }
};
template <>
struct ArgCodec<velkac::TimerConfig> {
  static auto decode(const nlohmann::json& v) { return project_io::timer_config_from_json(v); }
};
template <>
struct ArgCodec<std::vector<velkac::Symbol>> {
  static auto decode(const nlohmann::json& v) { return project_io::symbols_from_json(v); }
};
template <>
struct ArgCodec<std::vector<velkac::MemoryWrite>> {
  static auto decode(const nlohmann::json& v) { return project_io::memory_writes_from_json(v); }
};
template <>
struct ArgCodec<std::vector<velkac::EmbeddedLibrary>> {
  static auto decode(const nlohmann::json& v) { return project_io::embedded_library_from_json(v); }
};

}  // namespace velka::shell
