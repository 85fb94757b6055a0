// The whole project in its JSON form: the reader of the interface's project
// argument and the writer of open_project's answer.
#include <velka/project_io/project_json.hpp>

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <support/enum_text.hpp>
#include <support/json.hpp>
#include <support/numbers.hpp>
#include <velka/project_io/json_records.hpp>
#include <velkac/project/json.hpp>

namespace velka::project_io {

using namespace velkac;

namespace {

// ---- Reading ------------------------------------------------------------------

// A JSON number of any form, as a 32-bit float: an integer converted with
// one rounding, a fraction narrowed with out-of-range values saturating.
JsonResult<float> read_f32(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
  if (value.is_number_float()) return support::saturate_to_f32(value.get<double>());
  return std::unexpected(invalid_type(value, "f32"));
}

constexpr RecordSpec<LadderDesignColorSet, 6> kColorSet{
    "LadderDesignColorSet",
    UnknownKeys::Ignore,
    {
        field<&LadderDesignColorSet::grid, &read_text>("grid"),
        field<&LadderDesignColorSet::cell_selected, &read_text>("cell_selected"),
        field<&LadderDesignColorSet::diagram, &read_text>("diagram"),
        field<&LadderDesignColorSet::text, &read_text>("text"),
        field<&LadderDesignColorSet::symbol, &read_text>("symbol"),
        field<&LadderDesignColorSet::monitor, &read_text>("monitor"),
    }};
JsonResult<LadderDesignColorSet> color_set(const Json& value) { return read_record(value, kColorSet); }

constexpr RecordSpec<LadderDesignColors, 2> kColors{
    "LadderDesignColors",
    UnknownKeys::Ignore,
    {
        field<&LadderDesignColors::dark, &color_set>("dark"),
        field<&LadderDesignColors::light, &color_set>("light"),
    }};
JsonResult<LadderDesignColors> design_colors(const Json& value) { return read_record(value, kColors); }

constexpr RecordSpec<LadderDesignConfig, 6> kLadderDesign{
    "LadderDesignConfig",
    UnknownKeys::Ignore,
    {
        field<&LadderDesignConfig::cell_width, &read_u32>("cell_width"),
        field<&LadderDesignConfig::cell_height, &read_u32>("cell_height"),
        field<&LadderDesignConfig::cell_cols, &read_u32>("cell_cols"),
        field<&LadderDesignConfig::text_size, &read_u32>("text_size"),
        field<&LadderDesignConfig::line_width, &read_f32>("line_width"),
        field<&LadderDesignConfig::colors, &design_colors>("colors"),
    }};

constexpr RecordSpec<ProjectMeta, 6> kProjectMeta{
    "ProjectMeta",
    UnknownKeys::Ignore,
    {
        field<&ProjectMeta::name, &read_text>("name", Presence::Required),
        field<&ProjectMeta::format_version, &read_u32>("format_version", Presence::Required),
        field<&ProjectMeta::created, &read_text>("created", Presence::Required),
        field<&ProjectMeta::modified, &read_text>("modified", Presence::Required),
        field<&ProjectMeta::description, &read_text>("description"),
        field<&ProjectMeta::saved_with, &read_text>("saved_with"),
    }};
JsonResult<ProjectMeta> project_meta(const Json& value) { return read_record(value, kProjectMeta); }

constexpr RecordSpec<BoardRef, 1> kBoardRef{
    "BoardRef",
    UnknownKeys::Ignore,
    {
        field<&BoardRef::target, &read_text>("target", Presence::Required),
    }};
JsonResult<BoardRef> board_ref(const Json& value) { return read_record(value, kBoardRef); }

constexpr RecordSpec<CommConfig, 4> kCommConfig{
    "CommConfig",
    UnknownKeys::Refuse,
    {
        field<&CommConfig::serial1, &comm_channel_from_json>("serial1"),
        field<&CommConfig::serial2, &comm_channel_from_json>("serial2"),
        field<&CommConfig::serial3, &comm_channel_from_json>("serial3"),
        field<&CommConfig::protocol, &comm_protocol_from_json>("protocol"),
    }};
JsonResult<CommConfig> comm_config(const Json& value) { return read_record(value, kCommConfig); }

constexpr RecordSpec<MonitoringConfig, 3> kMonitoring{
    "MonitoringConfig",
    UnknownKeys::Refuse,
    {
        field<&MonitoringConfig::enabled, &read_flag>("enabled"),
        field<&MonitoringConfig::period_ms, &read_u32>("period_ms"),
        field<&MonitoringConfig::port, &monitor_port_from_json>("port"),
    }};
JsonResult<MonitoringConfig> monitoring_config(const Json& value) { return read_record(value, kMonitoring); }

constexpr RecordSpec<RetainConfig, 5> kRetain{
    "RetainConfig",
    UnknownKeys::Refuse,
    {
        field<&RetainConfig::option1, &read_flag>("option1"),
        field<&RetainConfig::option2, &read_flag>("option2"),
        field<&RetainConfig::power_pin, &read_u8>("power_pin"),
        field<&RetainConfig::detect_ms, &read_u32>("detect_ms"),
        field<&RetainConfig::entries, &retain_entries_from_json>("entries"),
    }};
JsonResult<RetainConfig> retain_config(const Json& value) { return read_record(value, kRetain); }

constexpr RecordSpec<SerialBufferConfig, 3> kSerialBuffers{
    "SerialBufferConfig",
    UnknownKeys::Refuse,
    {
        field<&SerialBufferConfig::serial1, &read_u32>("serial1"),
        field<&SerialBufferConfig::serial2, &read_u32>("serial2"),
        field<&SerialBufferConfig::serial3, &read_u32>("serial3"),
    }};
JsonResult<SerialBufferConfig> serial_buffers(const Json& value) { return read_record(value, kSerialBuffers); }

constexpr RecordSpec<Code, 3> kCode{
    "Code",
    UnknownKeys::Ignore,
    {
        field<&Code::name, &read_text>("name", Presence::Required),
        field<&Code::language, &code_language_from_json>("language", Presence::Required),
        field<&Code::content, &read_text>("content", Presence::Required),
    }};
JsonResult<Code> code_tab(const Json& value) { return read_record(value, kCode); }

constexpr RecordSpec<Ladder, 2> kLadder{
    "Ladder",
    UnknownKeys::Ignore,
    {
        field<&Ladder::name, &read_text>("name", Presence::Required),
        field<&Ladder::cells, &ladder_cells_from_json>("cells"),
    }};
JsonResult<Ladder> ladder(const Json& value) { return read_record(value, kLadder); }

JsonResult<std::map<std::string, ModuleConfig>> modules_memory(const Json& value) {
  return read_map(value, &module_config_from_json);
}

constexpr RecordSpec<Project, 18> kProject{
    "Project",
    UnknownKeys::Refuse,
    {
        field<&Project::project, &project_meta>("project", Presence::Required),
        field<&Project::board, &board_ref>("board", Presence::Required),
        field<&Project::memory, &memory_config_from_json>("memory"),
        field<&Project::comm, &comm_config>("comm"),
        field<&Project::monitoring, &monitoring_config>("monitoring"),
        field<&Project::retain, &retain_config>("retain"),
        field<&Project::serial_buffers, &serial_buffers>("serial_buffers"),
        field<&Project::timer, &timer_config_from_json>("timer"),
        field<&Project::code, &list_of<&code_tab>>("code"),
        field<&Project::ladders, &list_of<&ladder>>("ladders"),
        field<&Project::ladder_design, &ladder_design_from_json>("ladder_design"),
        field<&Project::symbols, &symbols_from_json>("symbols"),
        field<&Project::memory_writes, &memory_writes_from_json>("memory_writes"),
        field<&Project::libraries, &embedded_library_from_json>("libraries"),
        field<&Project::modules, &module_config_from_json>("modules"),
        field<&Project::modules_memory, &modules_memory>("modules_memory"),
        field<&Project::pin_overrides, &module_pin_override_from_json>("pin_overrides"),
        field<&Project::board_pins, &board_pins_from_json>("board_pins"),
    }};

// The strict reader's tree as a parsed value of the record readers: one
// member per key (the last of a repeated key), numbers by their kind.
Json to_json(const support::json::Value& value) {
  using support::json::Kind;
  using support::json::NumberKind;
  switch (value.kind) {
    case Kind::Null: return nullptr;
    case Kind::Boolean: return value.boolean;
    case Kind::Number:
      switch (value.number.kind) {
        case NumberKind::Unsigned: return value.number.u;
        case NumberKind::Signed: return value.number.i;
        case NumberKind::Float: return value.number.f;
      }
      return nullptr;
    case Kind::String: return value.string;
    case Kind::Array: {
      Json out = Json::array();
      for (const auto& item : value.items) out.push_back(to_json(item));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      for (const support::json::Member* member : value.members_by_key()) {
        out[member->key] = to_json(member->value);
      }
      return out;
    }
  }
  return nullptr;
}

// ---- Writing --------------------------------------------------------------------

// A compact JSON text built member by member.
class Out {
 public:
  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void open_array() { open('['); }
  void close_array() { close(']'); }

  void key(std::string_view k) {
    separate();
    text_value(k);
    text_ += ':';
    after_key_ = true;
  }

  void text(std::string_view v) {
    separate();
    text_value(v);
  }
  void number(std::uint64_t v) {
    separate();
    fmt::format_to(std::back_inserter(text_), "{}", v);
  }
  void boolean(bool v) {
    separate();
    text_ += v ? "true" : "false";
  }
  // Text that is already JSON.
  void raw(std::string_view json) {
    separate();
    text_ += json;
  }

  std::string take() { return std::move(text_); }

 private:
  void open(char c) {
    separate();
    text_ += c;
    first_ = true;
  }
  void close(char c) {
    text_ += c;
    first_ = false;
  }
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) text_ += ',';
    first_ = false;
  }
  void text_value(std::string_view v) {
    text_ += '"';
    for (const char ch : v) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': text_ += "\\\""; break;
        case '\\': text_ += "\\\\"; break;
        case 0x08: text_ += "\\b"; break;
        case 0x09: text_ += "\\t"; break;
        case 0x0A: text_ += "\\n"; break;
        case 0x0C: text_ += "\\f"; break;
        case 0x0D: text_ += "\\r"; break;
        default:
          if (c < 0x20) {
            fmt::format_to(std::back_inserter(text_), "\\u{:04x}", c);
          } else {
            text_ += ch;
          }
      }
    }
    text_ += '"';
  }

  std::string text_;
  bool first_ = true;
  bool after_key_ = false;
};

template <class E>
void enum_member(Out& out, std::string_view key, E value) {
  out.key(key);
  out.text(support::enum_text(value));
}

void optional_text(Out& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  out.key(key);
  out.text(*value);
}

template <class N>
void optional_number(Out& out, std::string_view key, const std::optional<N>& value) {
  if (!value) return;
  out.key(key);
  out.number(*value);
}

void optional_flag(Out& out, std::string_view key, const std::optional<bool>& value) {
  if (!value) return;
  out.key(key);
  out.boolean(*value);
}

void write_meta(Out& out, const ProjectMeta& meta) {
  out.open_object();
  out.key("name");
  out.text(meta.name);
  out.key("format_version");
  out.number(meta.format_version);
  out.key("created");
  out.text(meta.created);
  out.key("modified");
  out.text(meta.modified);
  optional_text(out, "description", meta.description);
  optional_text(out, "saved_with", meta.saved_with);
  out.close_object();
}

void write_memory(Out& out, const MemoryConfig& memory) {
  out.open_object();
  optional_number(out, "p_count", memory.p_count);
  optional_number(out, "m_count", memory.m_count);
  optional_number(out, "d_count", memory.d_count);
  optional_number(out, "c_count", memory.c_count);
  optional_number(out, "t_count", memory.t_count);
  optional_number(out, "r_count", memory.r_count);
  out.close_object();
}

void write_comm(Out& out, const CommConfig& comm) {
  out.open_object();
  const std::pair<std::string_view, const std::optional<CommChannel>*> channels[] = {
      {"serial1", &comm.serial1}, {"serial2", &comm.serial2}, {"serial3", &comm.serial3}};
  for (const auto& [key, channel] : channels) {
    if (!*channel) continue;
    out.key(key);
    out.raw(comm_channel_to_json(**channel).dump());
  }
  if (comm.protocol != CommProtocol::None) {
    out.key("protocol");
    out.raw(comm_protocol_to_json(comm.protocol).dump());
  }
  out.close_object();
}

void write_monitoring(Out& out, const MonitoringConfig& monitoring) {
  out.open_object();
  out.key("enabled");
  out.boolean(monitoring.enabled);
  optional_number(out, "period_ms", monitoring.period_ms);
  if (monitoring.port != MonitorPort::Serial) enum_member(out, "port", monitoring.port);
  out.close_object();
}

void write_retain(Out& out, const RetainConfig& retain) {
  out.open_object();
  out.key("option1");
  out.boolean(retain.option1);
  out.key("option2");
  out.boolean(retain.option2);
  optional_number(out, "power_pin", retain.power_pin);
  if (retain.detect_ms != 0) {
    out.key("detect_ms");
    out.number(retain.detect_ms);
  }
  if (!retain.entries.empty()) {
    out.key("entries");
    out.open_array();
    for (const RetainEntry& entry : retain.entries) {
      out.open_object();
      enum_member(out, "area", entry.area);
      out.key("start");
      out.number(entry.start);
      out.key("end");
      out.number(entry.end);
      out.key("eeprom_addr");
      out.number(entry.eeprom_addr);
      out.close_object();
    }
    out.close_array();
  }
  out.close_object();
}

void write_serial_buffers(Out& out, const SerialBufferConfig& buffers) {
  out.open_object();
  optional_number(out, "serial1", buffers.serial1);
  optional_number(out, "serial2", buffers.serial2);
  optional_number(out, "serial3", buffers.serial3);
  out.close_object();
}

void write_code(Out& out, const std::vector<Code>& tabs) {
  out.open_array();
  for (const Code& tab : tabs) {
    out.open_object();
    out.key("name");
    out.text(tab.name);
    enum_member(out, "language", tab.language);
    out.key("content");
    out.text(tab.content);
    out.close_object();
  }
  out.close_array();
}

void write_ladders(Out& out, const std::vector<Ladder>& ladders) {
  out.open_array();
  for (const Ladder& ladder : ladders) {
    out.open_object();
    out.key("name");
    out.text(ladder.name);
    out.key("cells");
    out.open_array();
    for (const LadderCell& cell : ladder.cells) {
      out.open_object();
      out.key("row");
      out.number(cell.row);
      out.key("col");
      out.number(cell.col);
      enum_member(out, "type", cell.type);
      optional_text(out, "code", cell.code);
      optional_text(out, "pending", cell.pending);
      if (cell.link_to_below) {
        out.key("link_to_below");
        out.boolean(true);
      }
      out.close_object();
    }
    out.close_array();
    out.close_object();
  }
  out.close_array();
}

void write_color_set(Out& out, const LadderDesignColorSet& set) {
  out.open_object();
  optional_text(out, "grid", set.grid);
  optional_text(out, "cell_selected", set.cell_selected);
  optional_text(out, "diagram", set.diagram);
  optional_text(out, "text", set.text);
  optional_text(out, "symbol", set.symbol);
  optional_text(out, "monitor", set.monitor);
  out.close_object();
}

void write_ladder_design(Out& out, const LadderDesignConfig& design) {
  out.open_object();
  optional_number(out, "cell_width", design.cell_width);
  optional_number(out, "cell_height", design.cell_height);
  optional_number(out, "cell_cols", design.cell_cols);
  optional_number(out, "text_size", design.text_size);
  if (design.line_width) {
    out.key("line_width");
    out.raw(format_json_f32(*design.line_width));
  }
  if (design.colors) {
    out.key("colors");
    out.open_object();
    if (design.colors->dark) {
      out.key("dark");
      write_color_set(out, *design.colors->dark);
    }
    if (design.colors->light) {
      out.key("light");
      write_color_set(out, *design.colors->light);
    }
    out.close_object();
  }
  out.close_object();
}

void write_symbols(Out& out, const std::vector<Symbol>& symbols) {
  out.open_array();
  for (const Symbol& symbol : symbols) {
    out.open_object();
    out.key("address");
    out.text(symbol.address);
    out.key("name");
    out.text(symbol.name);
    if (!symbol.comment.empty()) {
      out.key("comment");
      out.text(symbol.comment);
    }
    out.close_object();
  }
  out.close_array();
}

void write_memory_writes(Out& out, const std::vector<MemoryWrite>& writes) {
  out.open_array();
  for (const MemoryWrite& write : writes) {
    out.open_object();
    out.key("address");
    out.text(write.address);
    optional_text(out, "value", write.value);
    out.close_object();
  }
  out.close_array();
}

void write_libraries(Out& out, const std::vector<EmbeddedLibrary>& libraries) {
  out.open_array();
  for (const EmbeddedLibrary& library : libraries) {
    out.open_object();
    out.key("name");
    out.text(library.name);
    out.key("files");
    out.open_array();
    for (const EmbeddedFile& file : library.files) {
      out.open_object();
      out.key("path");
      out.text(file.path);
      optional_text(out, "content", file.content);
      optional_text(out, "content_base64", file.content_base64);
      out.close_object();
    }
    out.close_array();
    out.close_object();
  }
  out.close_array();
}

void write_pin_overrides(Out& out, const std::vector<ModulePinOverride>& overrides) {
  out.open_array();
  for (const ModulePinOverride& entry : overrides) {
    out.open_object();
    out.key("pin");
    out.text(entry.pin);
    optional_text(out, "name", entry.name);
    optional_text(out, "ldindex", entry.ldindex);
    optional_flag(out, "usepin", entry.usepin);
    optional_text(out, "description", entry.description);
    out.close_object();
  }
  out.close_array();
}

// The counts of a module configuration (each only when not 0); its pin
// overrides only where asked (the per-board entries of modules_memory),
// and then only when it holds any.
void write_modules(Out& out, const ModuleConfig& modules, bool with_overrides) {
  out.open_object();
  const std::pair<std::string_view, std::uint8_t> counts[] = {
      {"x", modules.x}, {"y", modules.y}, {"f", modules.f}, {"k", modules.k}};
  for (const auto& [key, count] : counts) {
    if (count == 0) continue;
    out.key(key);
    out.number(count);
  }
  if (with_overrides && !modules.pin_overrides.empty()) {
    out.key("pin_overrides");
    write_pin_overrides(out, modules.pin_overrides);
  }
  out.close_object();
}

void write_board_pins(Out& out, const std::map<std::string, std::vector<BoardPinOverride>>& pins) {
  out.open_object();
  for (const auto& [key, overrides] : pins) {
    out.key(key);
    out.open_array();
    for (const BoardPinOverride& entry : overrides) {
      out.open_object();
      out.key("arduino_pin");
      out.text(entry.arduino_pin);
      optional_text(out, "name", entry.name);
      optional_text(out, "ldindex", entry.ldindex);
      optional_flag(out, "usepin", entry.usepin);
      optional_text(out, "description", entry.description);
      out.close_object();
    }
    out.close_array();
  }
  out.close_object();
}

}  // namespace

JsonResult<LadderDesignConfig> ladder_design_from_json(const Json& value) {
  return read_record(value, kLadderDesign);
}

JsonResult<Project> project_from_json(const Json& value) { return read_record(value, kProject); }

JsonResult<Project> project_from_json_text(std::string_view text) {
  auto parsed = support::json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error().message));
  return project_from_json(to_json(*parsed));
}

std::string format_json_f32(float value) {
  auto digits = support::shortest_digits(value);
  if (!digits) return "null";
  // The value is 0.<digits> x 10^point; kk counts the digits before the
  // decimal point (10^(kk-1) <= |value| < 10^kk).
  const std::string& d = digits->digits;
  const int length = static_cast<int>(d.size());
  const int kk = digits->point;
  std::string out = digits->negative ? "-" : "";
  if (d == "0") return out + "0.0";
  if (length <= kk && kk <= 13) {
    out += d;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 13) {
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  } else if (-6 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else {
    out += d.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += d.substr(1);
    }
    fmt::format_to(std::back_inserter(out), "e{}", kk - 1);
  }
  return out;
}

std::string project_to_json(const Project& project) {
  Out out;
  out.open_object();
  out.key("project");
  write_meta(out, project.project);
  out.key("board");
  out.open_object();
  out.key("target");
  out.text(project.board.target);
  out.close_object();
  out.key("memory");
  write_memory(out, project.memory);
  if (!is_default(project.comm)) {
    out.key("comm");
    write_comm(out, project.comm);
  }
  if (!is_default(project.monitoring)) {
    out.key("monitoring");
    write_monitoring(out, project.monitoring);
  }
  if (!is_default(project.retain)) {
    out.key("retain");
    write_retain(out, project.retain);
  }
  if (!is_default(project.serial_buffers)) {
    out.key("serial_buffers");
    write_serial_buffers(out, project.serial_buffers);
  }
  if (!is_default(project.timer)) {
    out.key("timer");
    out.open_object();
    out.key("t_tick_ms");
    out.number(project.timer.t_tick_ms);
    out.key("ta_tick_ms");
    out.number(project.timer.ta_tick_ms);
    out.close_object();
  }
  out.key("code");
  write_code(out, project.code);
  out.key("ladders");
  write_ladders(out, project.ladders);
  if (project.ladder_design) {
    out.key("ladder_design");
    write_ladder_design(out, *project.ladder_design);
  }
  if (project.symbols) {
    out.key("symbols");
    write_symbols(out, *project.symbols);
  }
  if (project.memory_writes) {
    out.key("memory_writes");
    write_memory_writes(out, *project.memory_writes);
  }
  if (project.libraries) {
    out.key("libraries");
    write_libraries(out, *project.libraries);
  }
  if (project.modules) {
    out.key("modules");
    write_modules(out, *project.modules, false);
  }
  if (!project.modules_memory.empty()) {
    out.key("modules_memory");
    out.open_object();
    for (const auto& [board, modules] : project.modules_memory) {
      out.key(board);
      write_modules(out, modules, true);
    }
    out.close_object();
  }
  if (!project.pin_overrides.empty()) {
    out.key("pin_overrides");
    write_pin_overrides(out, project.pin_overrides);
  }
  if (!project.board_pins.empty()) {
    out.key("board_pins");
    write_board_pins(out, project.board_pins);
  }
  out.close_object();
  return out.take();
}

}  // namespace velka::project_io
