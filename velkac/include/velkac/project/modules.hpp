// Option-module rules and the module pin overrides.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <velkac/project/project.hpp>
#include <velkac/project/validation_error.hpp>

namespace velkac {

// Every violation of a module configuration: count limits, the shared
// analog input budget, the output combinations, then the pin overrides
// (unknown pin, duplicate, cleared address in use, bad or wrong-area
// ldindex), then duplicate LD addresses of the resolved pins.
std::vector<ValidationError> validate_io_modules(const ModuleConfig& modules);

// The module pin and the LD identifier that a module violation names, as
// the module-pin diagnostics report them (absent where it names none).
struct ModuleViolationTexts {
  std::optional<std::string> pin;
  std::optional<std::string> ldindex;
  friend bool operator==(const ModuleViolationTexts&, const ModuleViolationTexts&) = default;
};
ModuleViolationTexts module_violation_texts(const ValidationError& violation);

// The first violation of validate_io_modules, or nothing.
std::expected<void, ValidationError> check_project_modules(const ModuleConfig& modules);

// The project-level overrides that name a module pin of `modules` by its
// module key (those holding a '.'), in project order and unchanged; none
// when the project has no `modules`.
std::optional<std::vector<ModulePinOverride>> derive_module_pin_overrides(const Project& project);

// When `modules` is present its pin_overrides become the derived list.
void sync_module_pin_overrides(Project& project);

// Rewrites overrides that name a module pin to its module key, drops stale
// AI<n>/AO<n> overrides that name no pin, keeps everything else.
void prune_module_pin_overrides(ModuleConfig& modules);

// The project as it is used for saving, validation and building: either
// the caller's project itself (no copy) or a deep copy whose `modules`
// carries the derived override list. A borrowed result must not outlive
// the project it was made from.
class EffectiveProject {
 public:
  explicit EffectiveProject(const Project& borrowed) : borrowed_(&borrowed) {}
  explicit EffectiveProject(Project&& owned) : owned_(std::move(owned)) {}

  const Project& get() const { return owned_ ? *owned_ : *borrowed_; }
  const Project& operator*() const { return get(); }
  const Project* operator->() const { return &get(); }
  // True when the result holds its own project rather than referring to
  // the caller's.
  bool is_copy() const { return owned_.has_value(); }

 private:
  const Project* borrowed_ = nullptr;
  std::optional<Project> owned_;
};

EffectiveProject with_effective_pin_overrides(const Project& project);
// The same for a project the caller hands over: the result owns it, with
// the derived list put in place when it differs.
EffectiveProject with_effective_pin_overrides(Project&& project);

}  // namespace velkac
