// Option-module rules: the module counts checked, and the module pin
// overrides derived, kept in step with the project and pruned.
#include "velkac/project/modules.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <velkac/project/module_pins.hpp>

namespace velkac {

namespace {

using V = ValidationError;

// Limits for each kind alone. A configuration within them can still break the shared budgets
// below.
constexpr std::uint8_t kMaxX = 5;
constexpr std::uint8_t kMaxY = 4;
constexpr std::uint8_t kMaxF = 5;
constexpr std::uint8_t kMaxK = 2;
// X and F modules share the converters of five slots.
constexpr unsigned kAnalogInputSlots = 5;
// Analog outputs take three timer channels each, pulse modules six, of 12.
constexpr unsigned kOutputTimerChannels = 12;

// Drops the overrides so that resolve_module_pins returns the plain default pins, which is enough
// for looking up keys.
ModuleConfig counts_only(const ModuleConfig& modules) {
  return ModuleConfig{modules.x, modules.y, modules.f, modules.k, {}};
}

// Finds the module pin an override refers to: module keys of all pins
// first, then the stable (AI/AO) keys.
class PinIndex {
 public:
  // The maps hold views of the key strings inside pins, not copies. The vector must outlive the
  // index and stay unchanged, which is why callers keep it in a named local.
  explicit PinIndex(const std::vector<ModulePin>& pins) : pins_(pins) {
    for (std::size_t i = 0; i < pins.size(); ++i) {
      by_key_.emplace(pins[i].key, i);
      by_alternate_key_.emplace(pins[i].alternate_key, i);
    }
  }

  // Both spellings of a pin lead to the same position. On failure *index is left as it was.
  const ModulePin* find(std::string_view pin, std::size_t* index = nullptr) const {
    auto it = by_key_.find(pin);
    if (it == by_key_.end()) {
      it = by_alternate_key_.find(pin);
      if (it == by_alternate_key_.end()) return nullptr;
    }
    if (index != nullptr) *index = it->second;
    return &pins_[it->second];
  }

 private:
  const std::vector<ModulePin>& pins_;
  std::unordered_map<std::string_view, std::size_t> by_key_;
  std::unordered_map<std::string_view, std::size_t> by_alternate_key_;
};

// AI or AO followed by one or more ASCII digits and nothing else.
bool is_stale_stable_key(std::string_view pin) {
  // Three characters are the minimum for a prefix and one digit: "AI12" matches, "AI" and "AI1x"
  // don't.
  if (pin.size() < 3 || pin[0] != 'A' || (pin[1] != 'I' && pin[1] != 'O')) return false;
  return std::all_of(pin.begin() + 2, pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Gathers all violations instead of stopping at the first: count limits, shared budgets, each
// override, then address clashes. The order matters because check_project_modules passes on only
// the first entry.
std::vector<ValidationError> validate_io_modules(const ModuleConfig& modules) {
  std::vector<ValidationError> errors;
  const std::uint8_t x = modules.x;
  const std::uint8_t y = modules.y;
  const std::uint8_t f = modules.f;
  const std::uint8_t k = modules.k;

  if (x > kMaxX) errors.emplace_back(V::ModuleCountExceeded{'X', x, kMaxX});
  if (y > kMaxY) errors.emplace_back(V::ModuleCountExceeded{'Y', y, kMaxY});
  if (f > kMaxF) errors.emplace_back(V::ModuleCountExceeded{'F', f, kMaxF});
  if (k > kMaxK) errors.emplace_back(V::ModuleCountExceeded{'K', k, kMaxK});

  // Added as unsigned, so the sum can't wrap at 8 bits. Three X and three F modules each pass
  // their own limit but make 6, over the five slots.
  const unsigned inputs = std::min(255u, unsigned{x} + unsigned{f});
  if (inputs > kAnalogInputSlots) errors.emplace_back(V::AnalogInputBudget{x, f});

  // At most one error comes out of this chain, the most specific one. k = 1 with y = 2 needs 6 + 6
  // = 12 channels and fits; k = 1 with y = 3 needs 15 and takes the second branch; y = 5 alone
  // also needs 15 and takes the last.
  if (k >= 2 && y >= 1) {
    errors.emplace_back(V::PulseK2WithAnalogOutput{y, k});
  } else if (k == 1 && y >= 3) {
    errors.emplace_back(V::PulseKWithAnalogOutputs{y, 1});
  } else if (3u * y + 6u * k > kOutputTimerChannels) {
    errors.emplace_back(V::OutputTimerBudget{y, k});
  }

  const std::vector<ModulePin> pins = resolve_module_pins(counts_only(modules));
  const PinIndex index(pins);
  std::unordered_set<std::size_t> overridden;
  for (const auto& entry : modules.pin_overrides) {
    std::size_t position = 0;
    const ModulePin* pin = index.find(entry.pin, &position);
    if (pin == nullptr) {
      errors.emplace_back(V::UnknownModulePin{entry.pin});
      continue;
    }
    // Compares positions, not spellings, so overrides for X1.1 and AI0 count as duplicates when
    // both name the first pin. The repeated entry gets no further checks.
    if (!overridden.insert(position).second) {
      errors.emplace_back(V::DuplicateModulePinOverride{pin->alternate_key});
      continue;
    }
    if (!entry.ldindex) continue;
    if (entry.ldindex->empty()) {
      // An unset usepin compares unequal to true, so clearing the address is an error only when
      // the same override explicitly puts the pin in use.
      if (entry.usepin == true) {
        errors.emplace_back(V::ModuleLdIndexClearedInUse{pin->alternate_key});
      }
      continue;
    }
    const auto address = parse_ld_identifier(*entry.ldindex);
    if (!address) {
      // Text that doesn't parse and an address outside areas D, C and R are separate errors, and
      // an entry gets at most one of them.
      errors.emplace_back(V::InvalidModuleLdIndex{pin->alternate_key, *entry.ldindex});
    } else if (address->area != LdArea::D && address->area != LdArea::C &&
               address->area != LdArea::R) {
      errors.emplace_back(V::ModuleLdIndexPrefix{pin->alternate_key, *entry.ldindex});
    }
  }

  std::vector<LdAddress> seen;
  // Resolved again, now with the overrides, so a clash between an overridden address and another
  // pin's default is found too. Each further pin on a taken address adds one error; pins without
  // an address can't clash.
  for (const auto& pin : resolve_module_pins(modules)) {
    if (!pin.ldindex) continue;
    if (std::find(seen.begin(), seen.end(), *pin.ldindex) != seen.end()) {
      errors.emplace_back(V::DuplicateModuleLdIndex{*pin.ldindex});
    } else {
      seen.push_back(*pin.ldindex);
    }
  }
  return errors;
}

// Returns the pin text and the address text of a violation, leaving empty whichever it lacks. It
// also covers kinds that validate_io_modules doesn't produce, and gives two empty texts for the
// count and budget errors.
ModuleViolationTexts module_violation_texts(const ValidationError& violation) {
  if (const auto* e = violation.get_if<V::UnknownModulePin>()) return {e->pin, {}};
  if (const auto* e = violation.get_if<V::DuplicateModulePinOverride>()) return {e->pin, {}};
  if (const auto* e = violation.get_if<V::InvalidModuleLdIndex>()) return {e->pin, e->ldindex};
  if (const auto* e = violation.get_if<V::ModuleLdIndexClearedInUse>()) return {e->pin, {}};
  if (const auto* e = violation.get_if<V::ModuleLdIndexPrefix>()) return {e->pin, e->ldindex};
  if (const auto* e = violation.get_if<V::DuplicateModuleLdIndex>()) {
    return {{}, fmt_ld_address(e->address)};
  }
  if (const auto* e = violation.get_if<V::ModuleLdIndexOnBoardPin>()) {
    return {{}, fmt_ld_address(e->address)};
  }
  if (const auto* e = violation.get_if<V::ModuleLdIndexOutOfRange>()) return {e->pin, e->ldindex};
  return {};
}

// Reduces the full list to its first error, for callers that need just pass or fail.
std::expected<void, ValidationError> check_project_modules(const ModuleConfig& modules) {
  std::vector<ValidationError> errors = validate_io_modules(modules);
  if (errors.empty()) return {};
  return std::unexpected(std::move(errors.front()));
}

// Picks from the project's own overrides those that belong to a module pin. nullopt means the
// project has no modules; an empty list means it has them but overrides none of their pins.
std::optional<std::vector<ModulePinOverride>> derive_module_pin_overrides(const Project& project) {
  if (!project.modules) return std::nullopt;
  const std::vector<ModulePin> pins = resolve_module_pins(counts_only(*project.modules));
  const PinIndex index(pins);
  std::vector<ModulePinOverride> derived;
  for (const auto& entry : project.pin_overrides) {
    // Only keys with a dot, such as X1.1, are taken. An AI or AO key is passed over even though
    // the index would find it.
    if (entry.pin.find('.') == std::string::npos) continue;
    if (index.find(entry.pin) == nullptr) continue;
    derived.push_back(entry);
  }
  return derived;
}

// Replaces the whole list in modules, so entries missing from the project's overrides disappear. A
// derived value implies that modules is set, which makes the access valid.
void sync_module_pin_overrides(Project& project) {
  if (auto derived = derive_module_pin_overrides(project)) {
    project.modules->pin_overrides = std::move(*derived);
  }
}

// Entries that match a pin are kept under their module key, AI or AO keys without a pin are
// dropped, and other unknown keys stay, so validate_io_modules can still report them.
void prune_module_pin_overrides(ModuleConfig& modules) {
  if (modules.pin_overrides.empty()) return;
  const std::vector<ModulePin> pins = resolve_module_pins(counts_only(modules));
  const PinIndex index(pins);
  std::vector<ModulePinOverride> kept;
  kept.reserve(modules.pin_overrides.size());
  for (auto& entry : modules.pin_overrides) {
    if (const ModulePin* pin = index.find(entry.pin)) {
      // Rewrites the alternate spelling, for example AI0 to X1.1 when an X module is fitted;
      // derive_module_pin_overrides accepts only the dotted form.
      entry.pin = pin->key;
      kept.push_back(std::move(entry));
    } else if (!is_stale_stable_key(entry.pin)) {
      kept.push_back(std::move(entry));
    }
  }
  modules.pin_overrides = std::move(kept);
}

// The clone is made only if the derived overrides differ from the stored ones. Testing derived
// first also guards project.modules, which is unset when derived is empty.
EffectiveProject with_effective_pin_overrides(const Project& project) {
  auto derived = derive_module_pin_overrides(project);
  if (!derived || pin_overrides_equal(*derived, project.modules->pin_overrides)) {
    return EffectiveProject(project);
  }
  Project copy = clone_project(project);
  copy.modules->pin_overrides = std::move(*derived);
  return EffectiveProject(std::move(copy));
}

// The caller gives up the project here, so it is edited in place and moved on without a clone.
EffectiveProject with_effective_pin_overrides(Project&& project) {
  auto derived = derive_module_pin_overrides(project);
  if (derived && !pin_overrides_equal(*derived, project.modules->pin_overrides)) {
    project.modules->pin_overrides = std::move(*derived);
  }
  return EffectiveProject(std::move(project));
}

}  // namespace velkac
