// The pin-template table: parsed once from the embedded
// prefix_mapping.toml, looked up by chip, area, kind and direction.
#include "velkac/hal/pin_templates.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <support/enum_text.hpp>
#include <support/toml.hpp>

namespace velkac {

namespace detail {
// The bytes behind this view are embedded in the program, so load_prefix_mapping reads no file at
// run time.
std::string_view prefix_mapping_text();  // generated from prefix_mapping.toml
}  // namespace detail

namespace {

// The enumerator's numeric value is the offset into the letters, so the order of LdArea and of
// this string must change together: value 0 gives P and value 3 gives C. The view points into
// static storage and stays valid after the return.
std::string_view area_name(LdArea area) {
  static constexpr std::string_view kLetters = "PMDCTR";
  return kLetters.substr(static_cast<std::size_t>(area), 1);
}

// Gives a pointer into the map itself, or null when the key is absent, so the map must outlive the
// result.
template <typename Map, typename Key>
const auto* find_in(const Map& map, const Key& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::expected<PrefixMapping, std::string> parse_prefix_mapping(std::string_view text) {
  auto document = support::toml::parse(std::string(text));
  if (!document) {
    return std::unexpected(support::toml::render_error(text, document.error().span,
                                                       document.error().message));
  }
  PrefixMapping table;
  using support::toml::Value;
  // Visits only the children that are tables. A scalar found at the chip, area, kind or direction
  // level is passed over without an error.
  const auto tables = [](const Value& value, auto&& each) {
    if (!value.is_table_like()) return;
    for (const auto& entry : value.entries) {
      if (entry.value.is_table_like()) each(entry.key, entry.value);
    }
  };
  tables(document->root, [&](const std::string& chip, const Value& chip_value) {
    tables(chip_value, [&](const std::string& prefix, const Value& prefix_value) {
      tables(prefix_value, [&](const std::string& kind, const Value& kind_value) {
        // Each nested call goes one key deeper, so a section [atmega2560.P.DIGITAL.OUT] is stored
        // under chip atmega2560, area P, kind DIGITAL and direction OUT.
        tables(kind_value, [&](const std::string& direction, const Value& entry_value) {
          MappingEntry entry;
          for (const auto& field : entry_value.entries) {
            if (field.value.kind != support::toml::Kind::String) continue;
            if (field.key == "setup") entry.setup = field.value.string;
            if (field.key == "read") entry.read = field.value.string;
            if (field.key == "write") entry.write = field.value.string;
          }
          // The entry is stored even when none of the three fields was set. Lookup then finds an
          // entry with empty templates, which the pin code treats differently from having no
          // entry.
          table[chip][prefix][kind][direction] = std::move(entry);
        });
      });
    });
  });
  return table;
}

const PrefixMapping& load_prefix_mapping() {
  // Parsed on the first call and kept until the program ends, so pointers to entries of this table
  // can be held. Initialisation of a function-local static is thread-safe.
  static const PrefixMapping table = [] {
    auto parsed = parse_prefix_mapping(detail::prefix_mapping_text());
    if (!parsed) {
      std::fprintf(stderr, "velkac/config/prefix_mapping.toml must parse — build-time guard: %s\n",
                   parsed.error().c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return table;
}

// Goes down one level per key and stops with null at the first one missing. The result points into
// the given table.
const MappingEntry* lookup_pin_template(const PrefixMapping& table, std::string_view chip,
                                        LdArea area, PinKind kind, PinDirection direction) {
  const auto* prefixes = find_in(table, chip);
  if (prefixes == nullptr) return nullptr;
  const auto* kinds = find_in(*prefixes, area_name(area));
  if (kinds == nullptr) return nullptr;
  const auto* directions = find_in(*kinds, support::enum_text(kind));
  if (directions == nullptr) return nullptr;
  return find_in(*directions, support::enum_text(direction));
}

const MappingEntry* lookup_pin_template(std::string_view chip, LdArea area, PinKind kind,
                                        PinDirection direction) {
  return lookup_pin_template(load_prefix_mapping(), chip, area, kind, direction);
}

// Replaces each {name} in one pass from left to right. Inserted values are not scanned again, so a
// brace inside a value stays as text. With pin set to 24, "read({pin})" becomes "read(24)".
std::string render_pin_template(std::string_view text,
                                std::span<const TemplateVariable> variables) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) {
      // With no closing brace, the append after the loop copies the rest from the open brace on,
      // unchanged.
      pos = open;
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto variable = std::find_if(variables.begin(), variables.end(),
                                       [&](const TemplateVariable& v) { return v.first == name; });
    if (variable != variables.end()) {
      out.append(variable->second);
    } else {
      // An unknown name is copied with its braces, so it remains visible in the generated text.
      out.append(text.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

void sort_pins_by_ld(std::vector<const Pin*>& pins) {
  std::stable_sort(pins.begin(), pins.end(), [](const Pin* a, const Pin* b) {
    // Pins without an LD identifier go last. Two of them compare as equal, which keeps the
    // ordering strict and lets the stable sort preserve their input order.
    if (!a->ldindex || !b->ldindex) return a->ldindex.has_value() && !b->ldindex.has_value();
    if (a->ldindex->area != b->ldindex->area) return a->ldindex->area < b->ldindex->area;
    return a->ldindex->index < b->ldindex->index;
  });
}

}  // namespace velkac
