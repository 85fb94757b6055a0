// Names that the generated runtime defines and the generated ladder code
// calls. Both the ladder code generator and the sketch assembly use these,
// so a name changes in one place only.
#pragma once

#include <string>
#include <string_view>

namespace velkac::emit {

// Scan hooks of the runtime, called by the first ladder's scan function.
inline constexpr std::string_view kRuntimeBegin = "velka_runtime_begin";
inline constexpr std::string_view kScanBegin = "velka_scan_begin";
inline constexpr std::string_view kScanEnd = "velka_scan_end";
inline constexpr std::string_view kWriteRecv = "velka_write_recv";
inline constexpr std::string_view kMonitoringEmit = "velka_monitoring_emit";

// Done bytes of timers and counters, edge slots, timer base times.
inline constexpr std::string_view kTimerDone = "_t_done";
inline constexpr std::string_view kCounterDone = "_c_done";
inline constexpr std::string_view kEdgePrev = "_e_prev";
inline constexpr std::string_view kTimerLastMs = "_t_last_ms";

// Special relays: true for one scan per period, and a square wave.
inline constexpr std::string_view kScanPulse = "scan_pulse";
inline constexpr std::string_view kFreqPulse = "freq_pulse";

// "ladder_" and the mnemonic in lower case, then "_dt" for a 32-bit timer
// target (TON T0 .. -> ladder_ton, TAOFF DT2 .. -> ladder_taoff_dt).
std::string timer_function_name(std::string_view mnemonic, bool wide);

// "ladder_" and the mnemonic in lower case, "_dc" for a 32-bit counter,
// "_mem" when the preset is read from memory.
std::string counter_function_name(std::string_view mnemonic, bool wide, bool memory_preset);

}  // namespace velkac::emit
