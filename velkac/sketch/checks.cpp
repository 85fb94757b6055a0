// Checks of a project against its board before generation: modules,
// serial buffers and channels, station ids, duplicate coils and retention.
#include <velkac/sketch/checks.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include <support/text.hpp>
#include <velkac/hal/device_address.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/project/module_pins.hpp>
#include <velkac/project/validation.hpp>

namespace velkac::sketch {

// Refuses any board outside the DOLMIR category before modules is read, so even an empty
// configuration fails there. The LD indexes of the board's own pins are gathered first, then
// module pins are looked up among them.
std::expected<void, ValidationError> check_modules_against_board(const ModuleConfig& modules,
                                                                 const Board& board) {
  if (board.board.category != BoardCategory::DOLMIR) {
    return std::unexpected(ValidationError::BoardWithoutModules{board.board.id});
  }
  // The area is part of the key, so the same index in two areas is no clash.
  std::set<std::pair<LdArea, std::uint32_t>> taken;
  for (const auto& pin : board.pins) {
    if (pin.ldindex) taken.emplace(pin.ldindex->area, pin.ldindex->index);
  }
  for (const auto& pin : resolve_module_pins(modules)) {
    if (pin.ldindex && taken.contains({pin.ldindex->area, pin.ldindex->index})) {
      return std::unexpected(ValidationError::ModuleLdIndexOnBoardPin{*pin.ldindex});
    }
  }
  return {};
}

// An unset channel passes without a lookup. A set size must equal one of those the board's menu
// lists for that channel, and checking stops at the first problem in channel order.
std::expected<void, ValidationError> validate_serial_buffers(const SerialBufferConfig& buffers,
                                                             const Board& board) {
  const std::optional<std::uint32_t>* sizes[] = {&buffers.serial1, &buffers.serial2,
                                                 &buffers.serial3};
  for (std::uint32_t channel = 1; channel <= 3; ++channel) {
    const auto& size = *sizes[channel - 1];
    if (!size) continue;
    const auto& menus = board.arduino_cli.serial_rx_menus;
    auto menu = std::find_if(menus.begin(), menus.end(),
                             [&](const SerialRxMenu& m) { return m.channel == channel; });
    if (menu == menus.end()) {
      return std::unexpected(ValidationError::NoSerialBufferOption{board.board.id, channel});
    }
    if (std::find(menu->sizes.begin(), menu->sizes.end(), *size) == menu->sizes.end()) {
      return std::unexpected(ValidationError::SerialBufferSizeNotOffered{
          channel, *size, board.board.id, fmt::format("{}", fmt::join(menu->sizes, ", "))});
    }
  }
  return {};
}

namespace {

// The receive-buffer size the build gives Serial<channel>.
std::uint32_t serial_rx_buffer_size(const SerialBufferConfig& buffers, const Board& board,
                                    std::uint32_t channel) {
  // The project's choice wins, then the front size of the channel's first menu that has sizes,
  // then 64.
  const std::optional<std::uint32_t> chosen = channel == 1   ? buffers.serial1
                                              : channel == 2 ? buffers.serial2
                                              : channel == 3 ? buffers.serial3
                                                             : std::nullopt;
  if (chosen) return *chosen;
  for (const SerialRxMenu& menu : board.arduino_cli.serial_rx_menus) {
    if (menu.channel == channel && !menu.sizes.empty()) return menu.sizes.front();
  }
  return 64;
}

}  // namespace

// A single slave gives no warning whatever its buffer; from two slaves on, each one whose buffer
// is not larger than its protocol's longest request is reported, in channel order.
std::vector<Warning> check_slave_rx_buffers(const CommConfig& comm,
                                            const SerialBufferConfig& buffers, const Board& board) {
  const std::optional<CommChannel>* channels[] = {&comm.serial1, &comm.serial2, &comm.serial3};
  const auto is_slave = [](const std::optional<CommChannel>* channel) {
    return *channel && ((*channel)->protocol == CommProtocol::ModbusRtuSlave ||
                        (*channel)->protocol == CommProtocol::CnetSlave);
  };
  std::vector<Warning> out;
  if (std::count_if(std::begin(channels), std::end(channels), is_slave) < 2) return out;
  for (std::uint32_t n = 1; n <= 3; ++n) {
    if (!is_slave(channels[n - 1])) continue;
    const CommProtocol slave = (*channels[n - 1])->protocol;
    const std::uint32_t request = slave == CommProtocol::CnetSlave ? kCnetSlaveLongestRequest
                                                                   : kModbusSlaveLongestRequest;
    const std::uint32_t buffer = serial_rx_buffer_size(buffers, board, n);
    if (buffer > request) continue;
    Warning::SlaveRxBufferTooSmall finding{static_cast<std::uint8_t>(n), slave, buffer, request,
                                           {}, 0};
    for (const SerialRxMenu& menu : board.arduino_cli.serial_rx_menus) {
      if (menu.channel != n) continue;
      for (const std::uint32_t size : menu.sizes) {
        // Keeps the smallest offered size above the request, with 0 for none found yet. For a
        // request of 100 and sizes 256, 64 and 128, suggested becomes 256, skips 64 and ends at
        // 128.
        if (size > request && (finding.suggested == 0 || size < finding.suggested)) {
          finding.suggested = size;
        }
      }
      if (finding.suggested != 0) finding.menu = menu.menu;
    }
    out.emplace_back(std::move(finding));
  }
  return out;
}

std::expected<void, ValidationError> check_board_serial_channel(bool enabled, MonitorPort port,
                                                                const Board& board) {
  if (!enabled || port == MonitorPort::Serial) return {};
  // The enumerator's value serves as the port number, so MonitorPort must keep its values in step:
  // 2 is looked up as serial2 and reported as Serial2.
  const auto n = static_cast<int>(port);
  const std::string id = fmt::format("serial{}", n);
  for (const auto& channel : board.communication.serial_channels) {
    if (channel.id == id) return {};
  }
  return std::unexpected(
      ValidationError::MonitoringPortUnavailable{fmt::format("Serial{}", n), board.board.display_name});
}

// Gathers one error per bad channel instead of stopping at the first. Channels with other
// protocols, Cnet slaves included, are skipped.
std::vector<ValidationError> validate_channel_station_ids(const CommConfig& comm) {
  std::vector<ValidationError> out;
  const std::optional<CommChannel>* channels[] = {&comm.serial1, &comm.serial2, &comm.serial3};
  for (int i = 0; i < 3; ++i) {
    const auto& channel = *channels[i];
    if (!channel || channel->protocol != CommProtocol::ModbusRtuSlave) continue;
    // Modbus addresses single stations as 1 to 247 and keeps 0 for broadcast, so 247 passes while
    // 0 and 248 are reported.
    if (channel->slave_id == 0 || channel->slave_id > 247) {
      out.emplace_back(
          ValidationError::InvalidSlaveId{fmt::format("serial{}", i + 1), channel->slave_id});
    }
  }
  return out;
}

namespace {

// Coil keys: kind first (bit, word bit, register, name), then the fields.
struct CoilKey {
  int kind = 0;
  int area = 0;  // bit: P 0, M 1; word bit: D 0, C 1; register: T 0, C 1
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::string name;
  bool has_bit = false;
  std::string text;
  // text serves the message alone and is left out of the comparison. A new member takes part in
  // the comparison only once it is listed here.
  auto tie() const { return std::tie(kind, area, a, b, name, has_bit); }
  bool operator<(const CoilKey& other) const { return tie() < other.tie(); }
};

CoilKey bit_key(MemoryArea area, std::uint64_t bit) {
  const bool m = area == MemoryArea::M;
  return CoilKey{0, m ? 1 : 0, bit, 0, {}, false, fmt::format("{}{}", m ? 'M' : 'P', bit)};
}
CoilKey word_bit_key(MemoryArea area, std::uint64_t word, std::uint64_t bit) {
  const bool c = area == MemoryArea::C;
  return CoilKey{1, c ? 1 : 0, word, bit, {}, false,
                 fmt::format("{}{}.{}", c ? 'C' : 'D', word, bit)};
}
CoilKey register_key(char letter, std::uint64_t n) {
  return CoilKey{2, letter == 'C' ? 1 : 0, n, 0, {}, false, fmt::format("{}{}", letter, n)};
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Brings the spellings of one device bit to one key so they count together. Addresses are tried
// before names, since text such as M10 also has the form of a C identifier; an address with no
// coil form gives no key and is not retried as a name.
std::optional<CoilKey> out_coil_key(std::string_view code) {
  auto text = support::trim(code);
  if (auto address = parse_device_address(text)) {
    const auto& a = *address;
    const bool bit_area = a.area == MemoryArea::P || a.area == MemoryArea::M;
    const bool word_area = a.area == MemoryArea::D || a.area == MemoryArea::C;
    if (bit_area && a.width == AddressWidth::Bit && !a.bit) return bit_key(a.area, a.index);
    if (bit_area && a.bit) {
      std::uint64_t per = a.width == AddressWidth::Byte   ? 8
                          : a.width == AddressWidth::Word ? 16
                          : a.width == AddressWidth::Dword ? 32
                                                           : 0;
      // Word 2, bit 3 gives 2 * 16 + 3 = 35, the same key as bit 35 written directly. Widening the
      // index to 64 bits first keeps a large one from wrapping.
      if (per != 0) return bit_key(a.area, std::uint64_t{a.index} * per + *a.bit);
      return std::nullopt;
    }
    if (word_area && a.bit && a.width == AddressWidth::Word) {
      return word_bit_key(a.area, a.index, *a.bit);
    }
    if (word_area && a.bit && a.width == AddressWidth::Dword) {
      // Double word n covers words 2n and 2n + 1, low half first: index 5 with bit 20 becomes word
      // 11, bit 4.
      const std::uint64_t word = 2 * std::uint64_t{a.index} + (*a.bit >= 16 ? 1 : 0);
      return word_bit_key(a.area, word, *a.bit % 16);
    }
    return std::nullopt;
  }
  if (is_c_identifier(text)) return CoilKey{3, 0, 0, 0, std::string(text), false, std::string(text)};
  auto dot = text.find('.');
  if (dot != std::string_view::npos) {
    auto name = text.substr(0, dot);
    auto bit = text.substr(dot + 1);
    if (is_c_identifier(name) && all_digits(bit) && bit.size() <= 10) {
      // At most ten digits reach stoull, so it cannot throw for range; the test below then drops
      // values above 4294967295.
      const std::uint64_t value = std::stoull(std::string(bit));
      if (value <= std::numeric_limits<std::uint32_t>::max()) {
        return CoilKey{3, 0, 0, 0, std::string(name), true, std::string(text)};
      }
    }
  }
  return std::nullopt;
}

// Appends the registers a counter or timer box drives; blank or unparsable code appends nothing.
// Code taken for a counter box is never tried as a timer, even when its parse fails.
void func_keys(std::string_view code, const SymbolAliasMap& aliases, std::vector<CoilKey>& out) {
  if (support::is_blank(code)) return;
  if (is_counter_box_code(code)) {
    auto box = parse_counter_box(code, aliases);
    if (!box) return;
    out.push_back(register_key('C', box->target_index));
    // A wide counter claims the next register too: one at C4 also counts for C5, so another box on
    // C5 makes a duplicate.
    if (box->wide) out.push_back(register_key('C', std::uint64_t{box->target_index} + 1));
    return;
  }
  auto words = code_words(code);
  if (words.size() != 3 || !timer_kind_from_mnemonic(words[0])) return;
  auto target = parse_timer_target(words[0], words[1]);
  if (!target) return;
  out.push_back(register_key('T', target->target_index));
  if (target->wide) out.push_back(register_key('T', std::uint64_t{target->target_index} + 1));
}

}  // namespace

// All ladders share the counts, so one coil driven from two ladders is a duplicate too. Each
// duplicate is named once, in key order: bits, word bits, registers, then names, with device
// numbers sorted by value.
std::vector<std::string> collect_duplicate_coils(const Project& project,
                                                 const SymbolAliasMap& aliases) {
  std::map<CoilKey, std::size_t> counts;
  for (const auto& ladder : project.ladders) {
    for (const auto& cell : ladder.cells) {
      if (!cell.code) continue;
      std::vector<CoilKey> keys;
      if (cell.type == CellKind::OutCoil) {
        if (auto key = out_coil_key(*cell.code)) keys.push_back(std::move(*key));
      } else if (cell.type == CellKind::Func) {
        func_keys(*cell.code, aliases, keys);
      }
      for (auto& key : keys) ++counts[std::move(key)];
    }
  }
  std::vector<std::string> out;
  for (const auto& [key, count] : counts) {
    if (count > 1) out.push_back(key.text);
  }
  return out;
}

std::expected<void, CompileError> check_duplicate_coils(const Project& project,
                                                        const SymbolAliasMap& aliases) {
  auto keys = collect_duplicate_coils(project, aliases);
  if (keys.empty()) return {};
  return std::unexpected(CompileError::DuplicateCoil{keys.front()});
}

namespace {

// Bytes an entry takes in EEPROM; 64 bits, so no range wraps.
std::uint64_t retain_bytes(const RetainEntry& entry) {
  // Both ends belong to the range: 10 to 19 is 10 items. Callers must rule out end < start first,
  // which would wrap to a huge count.
  const std::uint64_t count = std::uint64_t{entry.end} - entry.start + 1;
  // M is packed as bits and rounded up to whole bytes, so 10 bits take 2 bytes; 10 items of
  // another area take 20.
  if (entry.area == RetainArea::M) return count / 8 + (count % 8 != 0 ? 1 : 0);
  return count * 2;
}

}  // namespace

// The first pass settles each entry alone, the second compares pairs. The order matters:
// retain_bytes in the second pass relies on end not being below start.
std::expected<void, RetainLayoutProblem> check_retain_layout(
    const std::vector<RetainEntry>& entries) {
  for (const auto& entry : entries) {
    if (entry.end < entry.start) {
      return std::unexpected(
          RetainLayoutProblem{RetainLayoutProblem::StartAfterEnd{entry.start, entry.end}});
    }
    const std::uint64_t end = std::uint64_t{entry.eeprom_addr} + retain_bytes(entry);
    // end is one past the last byte, so an entry ending exactly at kEepromUsable still fits.
    if (end > kEepromUsable) {
      // The message field is 32 bits wide; an end address beyond that shows
      // as the largest value rather than a wrapped small one.
      const auto shown = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(end, std::numeric_limits<std::uint32_t>::max()));
      return std::unexpected(RetainLayoutProblem{RetainLayoutProblem::EepromCapacity{
          shown, static_cast<std::uint32_t>(kEepromSize)}});
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t a0 = entries[i].eeprom_addr;
    const std::uint64_t a1 = a0 + retain_bytes(entries[i]);  // one past the last byte
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      const std::uint64_t b0 = entries[j].eeprom_addr;
      const std::uint64_t b1 = b0 + retain_bytes(entries[j]);
      // The ranges are half-open, so neighbours that only touch pass: bytes 0 to 19 against a
      // start at 20 give 20 < 20, which is false.
      if (a0 < b1 && b0 < a1) {
        return std::unexpected(RetainLayoutProblem{RetainLayoutProblem::EepromOverlap{i, j}});
      }
    }
  }
  return {};
}

std::expected<void, RetainLayoutProblem> check_retain_power_pin(const RetainConfig& retain) {
  if (retain.option2 && !retain.power_pin) {
    return std::unexpected(RetainLayoutProblem{RetainLayoutProblem::PowerPinMissing{}});
  }
  return {};
}

std::expected<void, RetainLayoutProblem> check_retain_ranges(
    const std::vector<RetainEntry>& entries, const AreaSizes& memory) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    std::uint32_t size = 0;
    char letter = 'M';
    switch (entry.area) {
      case RetainArea::M: size = memory.m, letter = 'M'; break;
      case RetainArea::D: size = memory.d, letter = 'D'; break;
      case RetainArea::C: size = memory.c, letter = 'C'; break;
      case RetainArea::T: size = memory.t, letter = 'T'; break;
    }
    // Indexes start at 0, so size 100 allows up to 99 and size 0 refuses every entry. Testing
    // start as well keeps the result independent of check_retain_layout having run.
    if (entry.start >= size || entry.end >= size) {
      return std::unexpected(
          RetainLayoutProblem{RetainLayoutProblem::MemoryRange{i, letter, entry.end, size}});
    }
  }
  return {};
}

}  // namespace velkac::sketch
