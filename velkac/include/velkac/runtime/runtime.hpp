// The generated PLC runtime of a sketch: velka_runtime.h and
// velka_runtime.cpp (memory areas, scan hooks, special relays, timer and
// counter helpers, the monitoring-frame emitter and the memory-write
// receiver). Every function here is pure and returns text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/names/names.hpp>
#include <velkac/project/project.hpp>

namespace velkac::runtime {

// Protocol kinds 1 (modbus), 2 (cnet) and 3 (mc) name a protocol object of
// the board core, which serves M, D and R from the runtime's storage.
bool protocol_owns_memory(std::uint8_t protocol_kind);

// ---- Helper tables ---------------------------------------------------------

enum class TimerKind : std::uint8_t { Ton, Toff, Tpl, Tmon, Tmr };
enum class CounterKind : std::uint8_t { Ctu, Ctd, Ctud };

struct TimerHelper {
  std::string_view name;
  TimerKind kind;
  bool ta_tick;  // false: t_tick_ms, true: ta_tick_ms
  bool wide;     // 32-bit (DT) value in two T words
};

struct CounterHelper {
  std::string_view name;
  CounterKind kind;
  bool wide;  // 32-bit (DC) value in two C words
};

// The 20 timer helpers and the 6 counter helpers in output order.
extern const std::array<TimerHelper, 20> kTimerHelpers;
extern const std::array<CounterHelper, 6> kCounterHelpers;

// ---- velka_runtime.h -------------------------------------------------------

struct HeaderOptions {
  AreaSizes counts;
  bool monitoring = false;
  bool scan_pulse = false;  // some cell is "@<digits>"
  std::uint32_t t_tick_ms = 10;
  std::uint32_t ta_tick_ms = 100;
  bool counter_memory_preset = false;
  // Memory names that a library the code tabs include declares as its own:
  // neither the C++ name nor the C macro is written, so the tabs get the
  // library's meaning.
  std::vector<std::string> left_out;
};

std::string emit_runtime_header(const HeaderOptions& options);

// The storage of M, D and R for velka_runtime.cpp: the zero-initialised
// arrays velka_m_storage, velka_d_storage and velka_r_storage, the core's
// pointers M, D and R set to them, and the definitions of the references
// that the header declares for every name of the three areas.
std::string emit_memory_storage(const AreaSizes& counts);

inline constexpr std::string_view kRuntimeHeaderEndif = "#endif // VELKA_RUNTIME_H";

// Byte position of the last "#endif // VELKA_RUNTIME_H", or none.
std::optional<std::size_t> find_runtime_header_endif(std::string_view header);

// ---- velka_runtime.cpp -----------------------------------------------------

struct SourceOptions {
  AreaSizes counts;
  std::uint8_t protocol_kind = 0;
  MonitoringConfig monitoring;
  std::uint32_t monitoring_baud = 115200;
  bool scan_pulse = false;
  std::uint32_t t_tick_ms = 10;
  std::uint32_t ta_tick_ms = 100;
  bool timer_memory_preset = false;
};

std::string emit_runtime_source(const SourceOptions& options);

// The timer section and the constant-preset counter section that
// emit_runtime_source ends with.
std::string emit_timer_helpers(std::uint32_t t_tick_ms, std::uint32_t ta_tick_ms, bool timer_memory_preset);
std::string emit_counter_helpers();

// True when some Func cell is a counter box (first word CTU, CTD or CTUD)
// that parses and takes its preset from memory. Cells that fail to parse
// are skipped.
bool uses_counter_memory_preset(const std::vector<Ladder>& ladders, const SymbolAliasMap& aliases);

// The six `_mem` counter helpers, appended to velka_runtime.cpp when some
// counter box takes its preset from memory.
std::string emit_counter_memory_preset_helpers();

// ---- Monitoring firmware ---------------------------------------------------

// Payload boundaries of the monitoring frame for one set of counts.
struct MonitorLayout {
  std::uint32_t p_end = 0;
  std::uint32_t m_end = 0;
  std::uint32_t c_end = 0;
  std::uint32_t t_end = 0;
  std::uint32_t d_end = 0;
  std::uint32_t r_end = 0;
  std::uint32_t bm_end = 0;
  std::uint32_t cd_end = 0;
  std::uint32_t tdone_end = 0;
  std::uint32_t len = 0;  // payload length; the frame is len + 7 bytes
  std::array<std::uint8_t, 12> count_bytes{};
  friend bool operator==(const MonitorLayout&, const MonitorLayout&) = default;
};

MonitorLayout monitor_layout(const AreaSizes& counts);

// "Serial", "Serial1", "Serial2", "Serial3".
std::string_view monitor_port_object(MonitorPort port);

// The emitter and receiver text embedded in velka_runtime.cpp.
std::string emit_monitoring_firmware(const AreaSizes& counts, const MonitoringConfig& monitoring);

}  // namespace velkac::runtime
