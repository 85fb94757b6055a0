// The project record: one plain value tree holding everything the user
// edits. Copying a Project copies everything; nothing is shared.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <support/enum_text.hpp>
#include <velkac/project/ld_address.hpp>

namespace velkac {

enum class CellKind : std::uint8_t {
  None,
  LineH,
  LineV,
  ContactA,
  ContactB,
  RisingEdge,
  FallingEdge,
  OutCoil,
  SetCoil,
  ResetCoil,
  Reverse,
  Func,
};

enum class CodeLanguage : std::uint8_t { Ino, H, Cpp, C };

enum class CommProtocol : std::uint8_t {
  None,
  Modbus,
  Cnet,
  Mc,
  ModbusRtuSlave,
  CnetSlave,
  ModbusRtuMaster,
  ModbusTcp,
};

enum class Parity : std::uint8_t { None, Even, Odd };

enum class MonitorPort : std::uint8_t { Serial, Serial1, Serial2, Serial3 };

enum class RetainArea : std::uint8_t { M, D, C, T };

struct ProjectMeta {
  std::string name;
  std::uint32_t format_version = 0;
  std::string created;
  std::string modified;
  std::optional<std::string> description;
  std::optional<std::string> saved_with;
  friend bool operator==(const ProjectMeta&, const ProjectMeta&) = default;
};

struct BoardRef {
  std::string target;
  friend bool operator==(const BoardRef&, const BoardRef&) = default;
};

struct MemoryConfig {
  std::optional<std::uint32_t> p_count;
  std::optional<std::uint32_t> m_count;
  std::optional<std::uint32_t> d_count;
  std::optional<std::uint32_t> c_count;
  std::optional<std::uint32_t> t_count;
  std::optional<std::uint32_t> r_count;
  friend bool operator==(const MemoryConfig&, const MemoryConfig&) = default;
};

// Effective sizes of the six PLC memory areas of one build: the project's
// count where given, else the board's default (P and M count bits).
struct AreaSizes {
  std::uint32_t p = 0;
  std::uint32_t m = 0;
  std::uint32_t d = 0;
  std::uint32_t c = 0;
  std::uint32_t t = 0;
  std::uint32_t r = 0;
  // The words of C that keep a counter's state (its done and edge bytes):
  // the whole area, unless the area was raised past the configured count
  // to cover the words of pins in use, which are never counters.
  std::uint32_t counters = UINT32_MAX;
  std::uint32_t counter_count() const { return c < counters ? c : counters; }
  std::uint32_t of(LdArea area) const {
    switch (area) {
      case LdArea::P: return p;
      case LdArea::M: return m;
      case LdArea::D: return d;
      case LdArea::C: return c;
      case LdArea::T: return t;
      case LdArea::R: return r;
    }
    return 0;
  }
  friend bool operator==(const AreaSizes&, const AreaSizes&) = default;
};

struct CommChannel {
  CommProtocol protocol = CommProtocol::None;
  std::uint8_t slave_id = 1;
  std::uint32_t baud = 115200;
  std::uint8_t data_bits = 8;
  std::uint8_t stop_bits = 1;
  Parity parity = Parity::None;
  friend bool operator==(const CommChannel&, const CommChannel&) = default;
};

struct CommConfig {
  std::optional<CommChannel> serial1;
  std::optional<CommChannel> serial2;
  std::optional<CommChannel> serial3;
  CommProtocol protocol = CommProtocol::None;
  friend bool operator==(const CommConfig&, const CommConfig&) = default;
};

struct MonitoringConfig {
  bool enabled = false;
  std::optional<std::uint32_t> period_ms;
  MonitorPort port = MonitorPort::Serial;
  friend bool operator==(const MonitoringConfig&, const MonitoringConfig&) = default;
};

struct RetainEntry {
  RetainArea area = RetainArea::M;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t eeprom_addr = 0;
  friend bool operator==(const RetainEntry&, const RetainEntry&) = default;
};

struct RetainConfig {
  bool option1 = false;
  bool option2 = false;
  std::optional<std::uint8_t> power_pin;
  std::uint32_t detect_ms = 0;
  std::vector<RetainEntry> entries;
  friend bool operator==(const RetainConfig&, const RetainConfig&) = default;
};

struct SerialBufferConfig {
  std::optional<std::uint32_t> serial1;
  std::optional<std::uint32_t> serial2;
  std::optional<std::uint32_t> serial3;
  friend bool operator==(const SerialBufferConfig&, const SerialBufferConfig&) = default;
};

struct TimerConfig {
  std::uint32_t t_tick_ms = 10;
  std::uint32_t ta_tick_ms = 100;
  friend bool operator==(const TimerConfig&, const TimerConfig&) = default;
};

struct Code {
  std::string name;
  CodeLanguage language = CodeLanguage::Ino;
  std::string content;
  friend bool operator==(const Code&, const Code&) = default;
};

struct LadderCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  CellKind type = CellKind::None;
  std::optional<std::string> code;
  std::optional<std::string> pending;
  bool link_to_below = false;
  friend bool operator==(const LadderCell&, const LadderCell&) = default;
};

struct Ladder {
  std::string name;
  std::vector<LadderCell> cells;
  friend bool operator==(const Ladder&, const Ladder&) = default;
};

struct LadderDesignColorSet {
  std::optional<std::string> grid;
  std::optional<std::string> cell_selected;
  std::optional<std::string> diagram;
  std::optional<std::string> text;
  std::optional<std::string> symbol;
  std::optional<std::string> monitor;
  friend bool operator==(const LadderDesignColorSet&, const LadderDesignColorSet&) = default;
};

struct LadderDesignColors {
  std::optional<LadderDesignColorSet> dark;
  std::optional<LadderDesignColorSet> light;
  friend bool operator==(const LadderDesignColors&, const LadderDesignColors&) = default;
};

struct LadderDesignConfig {
  std::optional<std::uint32_t> cell_width;
  std::optional<std::uint32_t> cell_height;
  std::optional<std::uint32_t> cell_cols;
  std::optional<std::uint32_t> text_size;
  std::optional<float> line_width;
  std::optional<LadderDesignColors> colors;
  // Compares line_width by value (NaN != NaN, as floats do).
  friend bool operator==(const LadderDesignConfig&, const LadderDesignConfig&) = default;
};

struct Symbol {
  std::string address;
  std::string name;
  std::string comment;
  friend bool operator==(const Symbol&, const Symbol&) = default;
};

struct MemoryWrite {
  std::string address;
  std::optional<std::string> value;
  friend bool operator==(const MemoryWrite&, const MemoryWrite&) = default;
};

struct EmbeddedFile {
  std::string path;
  std::optional<std::string> content;
  std::optional<std::string> content_base64;
  friend bool operator==(const EmbeddedFile&, const EmbeddedFile&) = default;
};

struct EmbeddedLibrary {
  std::string name;
  std::vector<EmbeddedFile> files;
  friend bool operator==(const EmbeddedLibrary&, const EmbeddedLibrary&) = default;
};

struct ModulePinOverride {
  std::string pin;
  std::optional<std::string> name;
  std::optional<std::string> ldindex;
  std::optional<bool> usepin;
  std::optional<std::string> description;
  friend bool operator==(const ModulePinOverride&, const ModulePinOverride&) = default;
};

struct ModuleConfig {
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  std::uint8_t f = 0;
  std::uint8_t k = 0;
  std::vector<ModulePinOverride> pin_overrides;
  friend bool operator==(const ModuleConfig&, const ModuleConfig&) = default;
};

struct BoardPinOverride {
  std::string arduino_pin;
  std::optional<std::string> name;
  std::optional<std::string> ldindex;
  std::optional<bool> usepin;
  std::optional<std::string> description;
  friend bool operator==(const BoardPinOverride&, const BoardPinOverride&) = default;
};

// Maps iterate in ascending byte order of their keys (std::string compares
// as unsigned bytes).
struct Project {
  ProjectMeta project;
  BoardRef board;
  MemoryConfig memory;
  CommConfig comm;
  MonitoringConfig monitoring;
  RetainConfig retain;
  SerialBufferConfig serial_buffers;
  TimerConfig timer;
  std::vector<Code> code;
  std::vector<Ladder> ladders;
  std::optional<LadderDesignConfig> ladder_design;
  std::optional<std::vector<Symbol>> symbols;
  std::optional<std::vector<MemoryWrite>> memory_writes;
  std::optional<std::vector<EmbeddedLibrary>> libraries;
  std::optional<ModuleConfig> modules;
  std::map<std::string, ModuleConfig> modules_memory;
  std::vector<ModulePinOverride> pin_overrides;
  std::map<std::string, std::vector<BoardPinOverride>> board_pins;
  friend bool operator==(const Project&, const Project&) = default;
};

inline constexpr std::uint32_t kCurrentFormatVersion = 2;

// The deep copies (value semantics make a plain copy deep; these name it).
Project clone_project(const Project& project);
std::vector<LadderCell> clone_ladder_cells(const std::vector<LadderCell>& cells);

// Outputs of a rung, and kinds that need an operand: the elements of a rung
// (contacts, coils, Func), as opposed to its wiring (lines, Reverse, None).
bool is_output_kind(CellKind kind);
bool needs_operand(CellKind kind);
inline bool is_element_kind(CellKind kind) { return needs_operand(kind); }

// Equality of two pin-override lists: same length and equal elements.
bool pin_overrides_equal(const std::vector<ModulePinOverride>& a,
                         const std::vector<ModulePinOverride>& b);

// Sections that the written forms (file and JSON) leave out because they
// hold their defaults: no channel and protocol none; monitoring disabled
// without period on port serial; retention off with no power pin, a
// detection time of 0 and no entries; no buffer size; ticks 10 and 100.
bool is_default(const CommConfig& comm);
bool is_default(const MonitoringConfig& monitoring);
bool is_default(const RetainConfig& retain);
bool is_default(const SerialBufferConfig& buffers);
bool is_default(const TimerConfig& timer);

}  // namespace velkac

template <>
struct support::EnumTexts<velkac::CellKind> {
  static constexpr std::string_view type_name = "CellKind";
  static constexpr std::array<std::string_view, 12> texts = {
      "None",    "LineH",   "LineV",     "ContactA", "ContactB", "RisingEdge",
      "FallingEdge", "OutCoil", "SetCoil", "ResetCoil", "Reverse", "Func"};
};
template <>
struct support::EnumTexts<velkac::CodeLanguage> {
  static constexpr std::string_view type_name = "CodeLanguage";
  static constexpr std::array<std::string_view, 4> texts = {"ino", "h", "cpp", "c"};
};
template <>
struct support::EnumTexts<velkac::CommProtocol> {
  static constexpr std::string_view type_name = "CommProtocol";
  static constexpr std::array<std::string_view, 8> texts = {
      "none", "modbus", "cnet", "mc", "modbus_rtu_slave", "cnet_slave", "modbus_rtu_master",
      "modbus_tcp"};
};
template <>
struct support::EnumTexts<velkac::Parity> {
  static constexpr std::string_view type_name = "Parity";
  static constexpr std::array<std::string_view, 3> texts = {"none", "even", "odd"};
};
template <>
struct support::EnumTexts<velkac::MonitorPort> {
  static constexpr std::string_view type_name = "MonitorPort";
  static constexpr std::array<std::string_view, 4> texts = {"serial", "serial1", "serial2",
                                                            "serial3"};
};
template <>
struct support::EnumTexts<velkac::RetainArea> {
  static constexpr std::string_view type_name = "RetainArea";
  static constexpr std::array<std::string_view, 4> texts = {"M", "D", "C", "T"};
};
