// The memory usage map: the addresses that ladder cells and code-tab lines
// name, recorded as the words and bits the generated code touches.
#include "velkac/hal/memory_map.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include <support/enum_text.hpp>
#include <support/text.hpp>
#include <velkac/board/overlay.hpp>

namespace velkac {

namespace {

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Index arithmetic is done in 64 bits and clamped here, so a huge index ends at the 32-bit maximum
// instead of wrapping round to a low address that the program never names.
std::uint32_t sat(std::uint64_t value) {
  return value > kMax32 ? kMax32 : static_cast<std::uint32_t>(value);
}

// The dot belongs to a token so that D10.5 reaches the parser in one piece. The underscore does
// not, so it ends a token.
bool is_token_char(char c) {
  return c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Unlike is_token_char this takes the underscore and leaves out the dot. It answers whether a
// letter continues an identifier.
bool is_word_char(char c) { return c == '_' || (c >= '0' && c <= '9') || is_ascii_letter(c); }

// Matching is exact and in upper case, against the first word of a function cell. The second word
// of such a cell is its target.
constexpr std::array<std::string_view, 13> kBoxWithTarget = {
    "TON", "TOFF", "TPL", "TMON", "TMR", "TAON", "TAOFF", "TAPL", "TAMON", "TAMR",
    "CTU", "CTD", "CTUD"};

// Where in a cell's code the 32-bit target of a timer or counter box, or
// of a reset coil, stands (byte offset and length), if the cell has one.
std::optional<std::pair<std::size_t, std::size_t>> box_target_span(const LadderCell& cell,
                                                                   std::string_view code) {
  const auto words = support::split_white_space(code);
  std::string_view target;
  if (cell.type == CellKind::Func && words.size() >= 2 &&
      std::find(kBoxWithTarget.begin(), kBoxWithTarget.end(), words[0]) != kBoxWithTarget.end()) {
    target = words[1];
  } else if (cell.type == CellKind::ResetCoil && words.size() == 1) {
    target = words[0];
  } else {
    return std::nullopt;
  }
  // The words must be views into code for this pointer difference to mean anything. "TON DT5 100"
  // gives offset 4 and length 3, which scan_ladder_code compares with its own token positions.
  return std::pair{static_cast<std::size_t>(target.data() - code.data()), target.size()};
}

using KeyMap = std::map<MemoryKey, std::vector<UsageSource>>;

// Adds one source to each key, once per scanned unit (cell or line).
class UnitRecorder {
 public:
  // The map is held by reference and shared by all units, so it must outlive the recorder. Each
  // cell or line needs a fresh recorder, since seen_ is never cleared.
  UnitRecorder(KeyMap& map, UsageSource source) : map_(map), source_(std::move(source)) {}
  void add(const std::vector<MemoryKey>& keys) {
    for (const MemoryKey& key : keys) {
      // The insert reports true only for a key new to this unit, so a cell that names D5 twice
      // lists itself once under D5.
      if (seen_.insert(key).second) map_[key].push_back(source_);
    }
  }

 private:
  KeyMap& map_;
  UsageSource source_;
  std::set<MemoryKey> seen_;
};

void scan_ladder_code(std::string_view code, const LadderCell& cell, UnitRecorder& recorder) {
  const auto target = box_target_span(cell, code);
  std::size_t pos = 0;
  while (pos < code.size()) {
    if (!is_token_char(code[pos])) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    while (pos < code.size() && is_token_char(code[pos])) ++pos;
    const std::string_view token = code.substr(start, pos - start);
    const auto address = parse_device_address(token);
    // Mnemonics and plain numbers are tokens too. They fail to parse as addresses and are passed
    // over, which is the normal case and not an error.
    if (!address) continue;
    // Position is compared, not text. In "TON DT5 DT5" only the first DT5 is the target and marks
    // T5 and T6; the second marks T10 and T11.
    const bool is_target = target && target->first == start && target->second == token.size();
    recorder.add(touched_memory(*address, is_target));
  }
}

// `C`, `D`, `M`, `P`, `R` or `T` followed by `[` and digits, as in D[5].
std::optional<MemoryKey> array_element(std::string_view line, std::size_t after, char letter) {
  const auto blank = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
  std::size_t pos = after;
  while (pos < line.size() && blank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != '[') return std::nullopt;
  ++pos;
  while (pos < line.size() && blank(line[pos])) ++pos;
  const std::size_t digits = pos;
  std::uint64_t value = 0;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(line[pos] - '0');
    // Testing after each digit keeps the value far below the 64-bit limit however long the digit
    // run is. An index beyond 32 bits yields no key.
    if (value > kMax32) return std::nullopt;
    ++pos;
  }
  // A subscript that does not start with a digit, such as D[i], names no fixed address.
  if (pos == digits) return std::nullopt;
  static constexpr std::string_view kLetters = "PMDCTR";
  // The position in kLetters is cast to MemoryArea, so the string must follow the enum order. The
  // caller passes only one of these six letters, otherwise find would give npos.
  return MemoryKey{static_cast<MemoryArea>(kLetters.find(letter)),
                   static_cast<std::uint32_t>(value), std::nullopt};
}

void scan_code_line(std::string_view line, UnitRecorder& recorder) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    // An address must not begin inside an identifier or a number, so the D5 in myD5, _D5 or 0xD5
    // is ignored.
    const bool starts = is_ascii_letter(line[pos]) && (pos == 0 || !is_word_char(line[pos - 1]));
    if (!starts) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    while (pos < line.size() && is_token_char(line[pos])) ++pos;
    const std::string_view token = line.substr(start, pos - start);
    if (const auto address = parse_device_address(token)) {
      // Code lines have no box targets, so DT5 here means the word pair T10 and T11.
      recorder.add(touched_memory(*address));
    } else if (token.size() == 1 && std::string_view("CDMPRT").find(token[0]) !=
                                        std::string_view::npos) {
      // A lone area letter is no address by itself, but it may be the array form. Only upper case
      // counts here, although the address parser accepts both cases.
      if (const auto key = array_element(line, pos, token[0])) recorder.add({*key});
    }
  }
}

}  // namespace

// For D, C and T a key is a word with an optional bit. For P and M the key index is itself the bit
// number, so its bit field stays empty. DD3 touches D6 and D7, WM2.5 touches M37, and BP1 touches
// P8 to P15.
std::vector<MemoryKey> touched_memory(const DeviceAddress& address, bool box_target) {
  const std::uint64_t n = address.index;
  std::vector<MemoryKey> keys;
  const auto add = [&](std::uint64_t index, std::optional<std::uint32_t> bit) {
    const MemoryKey key{address.area, sat(index), bit};
    // Clamping can turn neighbouring indexes into the same key, as with the two words of
    // DD4000000000. Indexes never fall within one call, so comparing with the last key catches
    // each repeat.
    if (keys.empty() || keys.back() != key) keys.push_back(key);
  };
  switch (address.area) {
    case MemoryArea::D:
    case MemoryArea::C:
    case MemoryArea::T:
      if (address.width == AddressWidth::Dword) {
        if (address.bit) {
          // Bits 0 to 15 lie in the lower word and 16 to 31 in the next: DD3.20 is word 2*3+1 = 7,
          // bit 4.
          add(2 * n + *address.bit / 16, *address.bit % 16);
        } else if (box_target && address.area != MemoryArea::D) {
          add(n, std::nullopt);
          add(n + 1, std::nullopt);
        } else {
          add(2 * n, std::nullopt);
          add(2 * n + 1, std::nullopt);
        }
      } else {
        add(n, address.bit);
      }
      break;
    case MemoryArea::P:
    case MemoryArea::M: {
      const std::uint64_t width = address.width == AddressWidth::Byte    ? 8
                                  : address.width == AddressWidth::Word  ? 16
                                  : address.width == AddressWidth::Dword ? 32
                                                                         : 1;
      if (address.bit) {
        add(n * width + *address.bit, std::nullopt);
      } else {
        // A prefixed address without a bit touches its full width, so WM2 records M32 to M47. An
        // unprefixed one has width 1 and records a single key.
        for (std::uint64_t i = 0; i < width; ++i) add(n * width + i, std::nullopt);
      }
      break;
    }
    case MemoryArea::R: add(n, std::nullopt); break;
  }
  return keys;
}

// A count set in the project wins, then the board default, then the fixed fallback. A project
// count of 0 is a set value and is returned as it is.
std::uint32_t effective_area_size(const MemoryConfig& memory, const Board* board,
                                  MemoryArea area) {
  const auto pick = [&](const std::optional<std::uint32_t>& count, std::uint32_t board_default) {
    if (count) return *count;
    return board != nullptr ? board_default : memory_area_fallback_size(area);
  };
  // Without a board this object only fills the parameter; pick then takes the fallback and ignores
  // it.
  const MemoryDefaults defaults = board != nullptr ? board->memory_defaults : MemoryDefaults{};
  switch (area) {
    case MemoryArea::P: return pick(memory.p_count, defaults.p_count);
    case MemoryArea::M: return pick(memory.m_count, defaults.m_count);
    case MemoryArea::D: return pick(memory.d_count, defaults.d_count);
    case MemoryArea::C: return pick(memory.c_count, defaults.c_count);
    case MemoryArea::T: return pick(memory.t_count, defaults.t_count);
    case MemoryArea::R: return pick(memory.r_count, defaults.r_count);
  }
  return 0;
}

// Ladder cells and code lines feed one map, which is then cut up by area. Sources under a key
// follow scan order: ladders first, then code tabs.
MemoryUsage build_memory_usage(const Project& project, const Board* board) {
  KeyMap keys;
  for (std::size_t l = 0; l < project.ladders.size(); ++l) {
    const Ladder& ladder = project.ladders[l];
    for (const LadderCell& cell : ladder.cells) {
      if (!cell.code) continue;
      UnitRecorder recorder(keys, LadderSource{l, ladder.name, cell.row, cell.col, cell.type});
      scan_ladder_code(*cell.code, cell, recorder);
    }
  }
  for (std::size_t t = 0; t < project.code.size(); ++t) {
    const Code& tab = project.code[t];
    const std::string_view content = tab.content;
    std::uint32_t number = 0;
    std::size_t pos = 0;
    while (pos < content.size()) {
      const std::size_t feed = content.find('\n', pos);
      const bool ended = feed != std::string_view::npos;
      const std::size_t end = ended ? feed : content.size();
      const std::size_t next = ended ? feed + 1 : content.size();
      std::string_view line = content.substr(pos, end - pos);
      // The carriage return goes only when a line feed followed it. One at the very end of the
      // text, with no line feed, stays in the line.
      if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Numbers start at 1 and count blank lines, so "a", an empty line and "b" are 1, 2 and 3. A
      // final line feed opens no further line.
      if (number < kMax32) ++number;
      UnitRecorder recorder(keys, CodeSource{t, tab.name, number});
      scan_code_line(line, recorder);
      pos = next;
    }
  }

  MemoryUsage usage;
  const std::optional<AreaNeeds> needs =
      board != nullptr ? std::optional<AreaNeeds>(project_area_needs(project, *board)) : std::nullopt;
  // An area nothing refers to still gets an entry, with an empty list, so a reader can show its
  // size.
  for (MemoryArea area : kMemoryAreas) {
    AreaUsage entry;
    entry.area = area;
    entry.total = effective_area_size(project.memory, board, area);
    if (needs) {
      // The cast holds only while MemoryArea and LdArea number their areas alike.
      const AreaNeed& need = needs->of(static_cast<LdArea>(area));
      entry.least = need.least;
      for (const LdAddress& pin : need.pins) entry.least_pins.push_back(pin.index);
      // The reported size never drops below what the board's pins need: a configured 64 with a
      // least of 70 gives 70.
      entry.total = std::max(entry.total, need.least);
    }
    // The key order (index, then bit with none first) is the map's own.
    for (auto it = keys.lower_bound(MemoryKey{area, 0, std::nullopt});
         it != keys.end() && it->first.area == area; ++it) {
      // D10 and D10.5 are different keys and stay separate entries, the whole word before its
      // bits.
      entry.used.push_back({it->first.index, it->first.bit, it->second});
    }
    usage.areas.push_back(std::move(entry));
  }
  return usage;
}

// The ordered type keeps keys in the order they are assigned, so moving these statements changes
// the output text.
nlohmann::ordered_json memory_usage_json(const MemoryUsage& usage) {
  using Json = nlohmann::ordered_json;
  Json areas = Json::array();
  for (const AreaUsage& area : usage.areas) {
    Json used = Json::array();
    for (const UsedAddress& address : area.used) {
      Json sources = Json::array();
      for (const UsageSource& source : address.sources) {
        if (const auto* ladder = std::get_if<LadderSource>(&source)) {
          Json s;
          s["kind"] = "ladder";
          s["ladderIndex"] = ladder->ladder_index;
          s["ladderName"] = ladder->ladder_name;
          s["row"] = ladder->row;
          s["col"] = ladder->col;
          s["itemType"] = support::enum_text(ladder->item_type);
          sources.push_back(std::move(s));
        } else {
          // This branch takes each source that is not a ladder to be a code source; std::get
          // throws if the variant holds something else.
          const auto& code = std::get<CodeSource>(source);
          Json s;
          s["kind"] = "code";
          s["codeIndex"] = code.code_index;
          s["fileName"] = code.file_name;
          s["line"] = code.line;
          sources.push_back(std::move(s));
        }
      }
      Json entry;
      entry["index"] = address.index;
      // A missing bit is written as null, so each entry has the same keys.
      entry["bit"] = address.bit ? Json(*address.bit) : Json(nullptr);
      entry["sources"] = std::move(sources);
      used.push_back(std::move(entry));
    }
    Json entry;
    // The letter is wrapped in a string because the JSON library would store a plain char as a
    // number.
    entry["area"] = std::string(1, memory_area_letter(area.area));
    entry["total"] = area.total;
    entry["least"] = area.least;
    entry["leastPins"] = area.least_pins;
    entry["width"] = memory_area_width_text(area.area);
    entry["used"] = std::move(used);
    areas.push_back(std::move(entry));
  }
  Json out;
  out["areas"] = std::move(areas);
  return out;
}

}  // namespace velkac
