// The project file writer: the normalised project laid out as TOML tables
// in the file's key order.
#include <velka/project_io/toml_writer.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <support/enum_text.hpp>

namespace velka::project_io {

using namespace velkac;
using support::toml::Entry;
using support::toml::Kind;
using support::toml::Value;

namespace {

// A table under construction: one entry per key, in the order added.
class Table {
 public:
  explicit Table(Value value = Value::make_table()) : value_(std::move(value)) {}

  Table& put(std::string_view key, Value value) {
    value_.entries.push_back(Entry{std::string(key), std::nullopt, std::move(value)});
    return *this;
  }
  Table& text(std::string_view key, const std::string& v) { return put(key, Value::make_string(v)); }
  Table& text(std::string_view key, const std::optional<std::string>& v) {
    if (v) text(key, *v);
    return *this;
  }
  Table& integer(std::string_view key, std::uint32_t v) { return put(key, Value::make_integer(v)); }
  template <class N>
  Table& integer(std::string_view key, const std::optional<N>& v) {
    if (v) integer(key, *v);
    return *this;
  }
  Table& flag(std::string_view key, bool v) { return put(key, Value::make_boolean(v)); }
  Table& flag(std::string_view key, const std::optional<bool>& v) {
    if (v) flag(key, *v);
    return *this;
  }
  template <class E>
  Table& enumeration(std::string_view key, E v) {
    return put(key, Value::make_string(std::string(support::enum_text(v))));
  }

  Value take() { return std::move(value_); }

 private:
  Value value_;
};

// A list of records: blocks of `[[key]]` tables, or `[]` when empty.
template <class T, class F>
Value table_list(const std::vector<T>& items, F&& record) {
  if (items.empty()) return Value::make_array();
  Value list;
  list.kind = Kind::ArrayOfTables;
  list.items.reserve(items.size());
  for (const T& item : items) list.items.push_back(record(item));
  return list;
}

Value meta_table(const ProjectMeta& meta) {
  return Table()
      .text("name", meta.name)
      .integer("format_version", meta.format_version)
      .text("created", meta.created)
      .text("modified", meta.modified)
      .text("description", meta.description)
      .text("saved_with", meta.saved_with)
      .take();
}

Value memory_table(const MemoryConfig& memory) {
  return Table()
      .integer("p_count", memory.p_count)
      .integer("m_count", memory.m_count)
      .integer("d_count", memory.d_count)
      .integer("c_count", memory.c_count)
      .integer("t_count", memory.t_count)
      .integer("r_count", memory.r_count)
      .take();
}

Value channel_table(const CommChannel& channel) {
  return Table()
      .enumeration("protocol", channel.protocol)
      .integer("slave_id", channel.slave_id)
      .integer("baud", channel.baud)
      .integer("data_bits", channel.data_bits)
      .integer("stop_bits", channel.stop_bits)
      .enumeration("parity", channel.parity)
      .take();
}

Value comm_table(const CommConfig& comm) {
  Table t;
  if (comm.serial1) t.put("serial1", channel_table(*comm.serial1));
  if (comm.serial2) t.put("serial2", channel_table(*comm.serial2));
  if (comm.serial3) t.put("serial3", channel_table(*comm.serial3));
  if (comm.protocol != CommProtocol::None) t.enumeration("protocol", comm.protocol);
  return t.take();
}

Value monitoring_table(const MonitoringConfig& monitoring) {
  Table t;
  t.flag("enabled", monitoring.enabled).integer("period_ms", monitoring.period_ms);
  if (monitoring.port != MonitorPort::Serial) t.enumeration("port", monitoring.port);
  return t.take();
}

Value retain_table(const RetainConfig& retain) {
  Table t;
  t.flag("option1", retain.option1).flag("option2", retain.option2).integer("power_pin", retain.power_pin);
  if (retain.detect_ms != 0) t.integer("detect_ms", retain.detect_ms);
  if (!retain.entries.empty()) {
    t.put("entries", table_list(retain.entries, [](const RetainEntry& e) {
            return Table()
                .enumeration("area", e.area)
                .integer("start", e.start)
                .integer("end", e.end)
                .integer("eeprom_addr", e.eeprom_addr)
                .take();
          }));
  }
  return t.take();
}

Value serial_buffers_table(const SerialBufferConfig& buffers) {
  return Table()
      .integer("serial1", buffers.serial1)
      .integer("serial2", buffers.serial2)
      .integer("serial3", buffers.serial3)
      .take();
}

Value cell_table(const LadderCell& cell) {
  Table t;
  t.integer("row", cell.row).integer("col", cell.col).enumeration("type", cell.type);
  t.text("code", cell.code).text("pending", cell.pending);
  if (cell.link_to_below) t.flag("link_to_below", true);
  return t.take();
}

Value color_set_table(const LadderDesignColorSet& set) {
  return Table()
      .text("grid", set.grid)
      .text("cell_selected", set.cell_selected)
      .text("diagram", set.diagram)
      .text("text", set.text)
      .text("symbol", set.symbol)
      .text("monitor", set.monitor)
      .take();
}

Value ladder_design_table(const LadderDesignConfig& design) {
  Table t;
  t.integer("cell_width", design.cell_width)
      .integer("cell_height", design.cell_height)
      .integer("cell_cols", design.cell_cols)
      .integer("text_size", design.text_size);
  // Widened to 64 bits: the file holds the float's exact value.
  if (design.line_width) t.put("line_width", Value::make_float(static_cast<double>(*design.line_width)));
  if (design.colors) {
    Table colors;
    if (design.colors->dark) colors.put("dark", color_set_table(*design.colors->dark));
    if (design.colors->light) colors.put("light", color_set_table(*design.colors->light));
    t.put("colors", colors.take());
  }
  return t.take();
}

Value pin_override_table(const ModulePinOverride& entry) {
  return Table()
      .text("pin", entry.pin)
      .text("name", entry.name)
      .text("ldindex", entry.ldindex)
      .flag("usepin", entry.usepin)
      .text("description", entry.description)
      .take();
}

Value board_pin_table(const BoardPinOverride& entry) {
  return Table()
      .text("arduino_pin", entry.arduino_pin)
      .text("name", entry.name)
      .text("ldindex", entry.ldindex)
      .flag("usepin", entry.usepin)
      .text("description", entry.description)
      .take();
}

// Counts when not 0; the pin overrides only where asked and present.
Value modules_table(const ModuleConfig& modules, bool with_overrides) {
  Table t;
  if (modules.x != 0) t.integer("x", modules.x);
  if (modules.y != 0) t.integer("y", modules.y);
  if (modules.f != 0) t.integer("f", modules.f);
  if (modules.k != 0) t.integer("k", modules.k);
  if (with_overrides && !modules.pin_overrides.empty()) {
    t.put("pin_overrides", table_list(modules.pin_overrides, &pin_override_table));
  }
  return t.take();
}

bool text_less(const std::string& a, const std::string& b) {
  // std::string compares its chars as unsigned bytes (char_traits<char>).
  return a < b;
}

}  // namespace

void normalise_for_file(Project& project) {
  if (project.code.size() >= 3) {
    std::stable_sort(project.code.begin() + 1, project.code.end(),
                     [](const Code& a, const Code& b) { return text_less(a.name, b.name); });
  }
  for (Ladder& ladder : project.ladders) {
    std::stable_sort(ladder.cells.begin(), ladder.cells.end(), [](const LadderCell& a, const LadderCell& b) {
      return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
  }
  if (project.symbols && project.symbols->size() >= 2) {
    std::stable_sort(project.symbols->begin(), project.symbols->end(),
                     [](const Symbol& a, const Symbol& b) { return text_less(a.address, b.address); });
  }
}

std::expected<std::string, support::toml::WriteError> project_toml_write(const Project& project) {
  Table root;
  root.put("project", meta_table(project.project));
  root.put("board", Table().text("target", project.board.target).take());
  root.put("memory", memory_table(project.memory));
  if (!is_default(project.comm)) root.put("comm", comm_table(project.comm));
  if (!is_default(project.monitoring)) root.put("monitoring", monitoring_table(project.monitoring));
  if (!is_default(project.retain)) root.put("retain", retain_table(project.retain));
  if (!is_default(project.serial_buffers)) root.put("serial_buffers", serial_buffers_table(project.serial_buffers));
  if (!is_default(project.timer)) {
    root.put("timer", Table()
                          .integer("t_tick_ms", project.timer.t_tick_ms)
                          .integer("ta_tick_ms", project.timer.ta_tick_ms)
                          .take());
  }
  root.put("code", table_list(project.code, [](const Code& tab) {
             return Table().text("name", tab.name).enumeration("language", tab.language).text("content", tab.content).take();
           }));
  root.put("ladders", table_list(project.ladders, [](const Ladder& ladder) {
             return Table().text("name", ladder.name).put("cells", table_list(ladder.cells, &cell_table)).take();
           }));
  if (project.ladder_design) root.put("ladder_design", ladder_design_table(*project.ladder_design));
  if (project.symbols) {
    root.put("symbols", table_list(*project.symbols, [](const Symbol& symbol) {
               Table t;
               t.text("address", symbol.address).text("name", symbol.name);
               if (!symbol.comment.empty()) t.text("comment", symbol.comment);
               return t.take();
             }));
  }
  if (project.memory_writes) {
    root.put("memory_writes", table_list(*project.memory_writes, [](const MemoryWrite& write) {
               return Table().text("address", write.address).text("value", write.value).take();
             }));
  }
  if (project.libraries) {
    root.put("libraries", table_list(*project.libraries, [](const EmbeddedLibrary& library) {
               return Table()
                   .text("name", library.name)
                   .put("files", table_list(library.files, [](const EmbeddedFile& file) {
                          return Table()
                              .text("path", file.path)
                              .text("content", file.content)
                              .text("content_base64", file.content_base64)
                              .take();
                        }))
                   .take();
             }));
  }
  if (project.modules) root.put("modules", modules_table(*project.modules, false));
  if (!project.modules_memory.empty()) {
    Table per_board;
    for (const auto& [board, modules] : project.modules_memory) per_board.put(board, modules_table(modules, true));
    root.put("modules_memory", per_board.take());
  }
  if (!project.pin_overrides.empty()) {
    root.put("pin_overrides", table_list(project.pin_overrides, &pin_override_table));
  }
  if (!project.board_pins.empty()) {
    Table pins;
    for (const auto& [key, overrides] : project.board_pins) {
      // An empty list stays an empty inline array, which reads back as one.
      pins.put(key, table_list(overrides, &board_pin_table));
    }
    root.put("board_pins", pins.take());
  }
  return support::toml::write(root.take());
}

std::expected<std::string, ProjectFileError> project_to_toml_string(const Project& project) {
  Project copy = clone_project(project);
  normalise_for_file(copy);
  auto text = project_toml_write(copy);
  if (!text) return std::unexpected(ProjectFileError{ProjectFileError::TomlSerialize{std::move(text.error().message)}});
  return std::move(*text);
}

}  // namespace velka::project_io
