// Checks that hold a project against its board and its own settings before
// any code is generated. Each returns its first finding unless it says it
// returns a list.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/diag/compile_error.hpp>
#include <velkac/diag/warning.hpp>
#include <velkac/names/names.hpp>
#include <velkac/project/project.hpp>
#include <velkac/project/validation_error.hpp>

namespace velkac::sketch {

// Option modules need a DOLMIR board, and no module pin may take the LD
// address of a board pin (used or not).
std::expected<void, ValidationError> check_modules_against_board(const ModuleConfig& modules,
                                                                 const Board& board);

// Every receive-buffer size set must be one the board's menu offers.
std::expected<void, ValidationError> validate_serial_buffers(const SerialBufferConfig& buffers,
                                                             const Board& board);

// The longest request each generated slave accepts: the Modbus RTU slave
// keeps its frame length in 8 bits and drops a run of 256 bytes; the Cnet
// slave stops collecting at 260 bytes.
inline constexpr std::uint32_t kModbusSlaveLongestRequest = 255;
inline constexpr std::uint32_t kCnetSlaveLongestRequest = 260;

// Generated slaves are polled in turn from loop(): while one collects and
// answers a request, the ports of the others are not read. With two or more
// slave channels, the channels whose receive buffer cannot hold the longest
// request of their slave (a buffer of n bytes holds n - 1), serial1 first.
// The buffer is the project's size for the channel, else the first size of
// the board's menu for it, else the core's 64 bytes. One slave channel alone
// gives nothing.
std::vector<Warning> check_slave_rx_buffers(const CommConfig& comm,
                                            const SerialBufferConfig& buffers, const Board& board);

// A monitoring port other than Serial must be one of the board's channels.
std::expected<void, ValidationError> check_board_serial_channel(bool enabled, MonitorPort port,
                                                                const Board& board);

// Modbus RTU slave channels whose station is 0 or above 247, serial1 first.
std::vector<ValidationError> validate_channel_station_ids(const CommConfig& comm);

// The texts of every coil key written more than once, in key order.
std::vector<std::string> collect_duplicate_coils(const Project& project,
                                                 const SymbolAliasMap& aliases);
std::expected<void, CompileError> check_duplicate_coils(const Project& project,
                                                        const SymbolAliasMap& aliases);

// EEPROM layout of the retained areas: start after end, capacity (4088
// usable bytes), overlap of two entries.
inline constexpr std::uint64_t kEepromSize = 4096;
inline constexpr std::uint64_t kEepromUsable = 4096 - 8;
std::expected<void, RetainLayoutProblem> check_retain_layout(
    const std::vector<RetainEntry>& entries);

// Power-fail detection (option 2) needs its own power-sense pin: without
// one the generated code would watch pin 0, the receive line of Serial,
// where every start bit of a byte from the studio reads as a power loss.
std::expected<void, RetainLayoutProblem> check_retain_power_pin(const RetainConfig& retain);

// Retained ranges against the effective area sizes.
std::expected<void, RetainLayoutProblem> check_retain_ranges(
    const std::vector<RetainEntry>& entries, const AreaSizes& memory);

}  // namespace velkac::sketch
