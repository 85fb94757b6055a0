/*
 * Pins down how I/O module settings are checked and how their pin overrides follow the project's
 * own override list. The first tests compare the whole ordered violation list from
 * validate_io_modules, of which check_project_modules must return the head. The later ones start
 * from default_project, set modules and pin_overrides, and check which entries derive, sync and
 * prune keep. The last test builds on derivation, which decides whether the caller's project can
 * be referenced as it is or an owned one is needed.
 */
#include <gtest/gtest.h>

#include "print.hpp"

#include <string>
#include <vector>

#include <velkac/project/modules.hpp>
#include <velkac/project/new_project.hpp>

namespace velkac {
namespace {

using V = ValidationError;

// DuplicateModuleLdIndex for C<first> .. C<first + count - 1>, with `head`
// before them.
std::vector<ValidationError> with_duplicates(std::vector<ValidationError> head,
                                             std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    head.emplace_back(V::DuplicateModuleLdIndex{LdAddress{first + i, LdArea::C}});
  }
  return head;
}

// An absent ldindex leaves the pin at its default address, whereas an empty string clears the
// address; the rules treat the two differently.
ModulePinOverride entry(std::string pin, std::optional<std::string> ldindex = std::nullopt,
                        std::optional<bool> usepin = std::nullopt) {
  return ModulePinOverride{std::move(pin), std::nullopt, std::move(ldindex), usepin,
                           std::nullopt};
}

// Analog inputs share one budget: x + f may reach 5, so 2 + 3 passes and 3 + 3 is refused,
// although neither count passes its own limit. Count errors come first, then combination errors,
// then duplicate addresses.
TEST(ModuleRules, Counts) {
  struct Row {
    std::uint8_t x, y, f, k;
    std::vector<ValidationError> expected;
  };
  // With three outputs per Y module, three Y overlap the pulse channels at C26 to C28, while two Y
  // stay clear of them. Counts of 255 give the same six duplicates as 4 and 3, so a count past its
  // limit adds no further addresses.
  const Row rows[] = {
      {0, 0, 0, 0, {}},
      {5, 4, 0, 0, {}},
      {2, 0, 3, 0, {}},
      {0, 0, 5, 0, {}},
      {6, 0, 0, 0, {V::ModuleCountExceeded{'X', 6, 5}, V::AnalogInputBudget{6, 0}}},
      {0, 0, 6, 0, {V::ModuleCountExceeded{'F', 6, 5}, V::AnalogInputBudget{0, 6}}},
      {3, 0, 3, 0, {V::AnalogInputBudget{3, 3}}},
      {255, 0, 255, 0,
       {V::ModuleCountExceeded{'X', 255, 5}, V::ModuleCountExceeded{'F', 255, 5},
        V::AnalogInputBudget{255, 255}}},
      {0, 1, 0, 2, {V::PulseK2WithAnalogOutput{1, 2}}},
      {0, 0, 0, 2, {}},
      // Refused combinations also overlap their default addresses: the
      // pulse channels start at C26 after any analog output module.
      {0, 3, 0, 1, with_duplicates({V::PulseKWithAnalogOutputs{3, 1}}, 26, 3)},
      {0, 2, 0, 1, {}},
      {0, 4, 0, 0, {}},
      {0, 5, 0, 0, {V::ModuleCountExceeded{'Y', 5, 4}, V::OutputTimerBudget{5, 0}}},
      {0, 0, 0, 3, {V::ModuleCountExceeded{'K', 3, 2}, V::OutputTimerBudget{0, 3}}},
      {0, 4, 0, 3,
       with_duplicates({V::ModuleCountExceeded{'K', 3, 2}, V::PulseK2WithAnalogOutput{4, 3}}, 26,
                       6)},
      {0, 255, 0, 255,
       with_duplicates({V::ModuleCountExceeded{'Y', 255, 4}, V::ModuleCountExceeded{'K', 255, 2},
                        V::PulseK2WithAnalogOutput{255, 255}},
                       26, 6)},
      {0, 255, 0, 0, {V::ModuleCountExceeded{'Y', 255, 4}, V::OutputTimerBudget{255, 0}}},
  };
  for (const auto& r : rows) {
    // Unary plus promotes std::uint8_t to int; streamed directly, a count would be written as a
    // character.
    SCOPED_TRACE(testing::Message() << +r.x << " " << +r.y << " " << +r.f << " " << +r.k);
    const ModuleConfig m{r.x, r.y, r.f, r.k, {}};
    EXPECT_EQ(validate_io_modules(m), r.expected);
    const auto first = check_project_modules(m);
    if (r.expected.empty()) {
      EXPECT_TRUE(first.has_value());
    } else {
      // ASSERT ends the test here, because error() may not be read from a result that holds a
      // value.
      ASSERT_FALSE(first.has_value());
      EXPECT_EQ(first.error(), r.expected.front());
    }
  }
}

// Overrides are matched by the board pin they resolve to, so X1.2 and AI1 are one pin. An entry
// refused for its address still claims its pin: X1.1 with P0 gives a prefix error and the later
// AI0 a duplicate. A duplicate's own address is not looked at, so the Q of the second F1.1 adds no
// error.
TEST(ModuleRules, Overrides) {
  struct Row {
    const char* what;
    std::vector<ModulePinOverride> overrides;
    std::vector<ValidationError> expected;
  };
  // Defaults take part in the address check: X1.1 moved to C1 meets AI1, whose default is C1,
  // until AI1 itself moves to D0. Area letters may be lower case: r3 passes, and m3 is refused for
  // its area, not as unreadable.
  const Row rows[] = {
      {"unknown pin", {entry("X9.1"), entry("AI9"), entry("DI0")},
       {V::UnknownModulePin{"X9.1"}, V::UnknownModulePin{"AI9"}, V::UnknownModulePin{"DI0"}}},
      {"same pin by both keys", {entry("X1.2"), entry("AI1")},
       {V::DuplicateModulePinOverride{"AI1"}}},
      {"duplicate by module key", {entry("F1.1", "D1"), entry("F1.1", "Q")},
       {V::DuplicateModulePinOverride{"AI4"}}},
      {"cleared, usepin absent", {entry("X1.1", "")}, {}},
      {"cleared, usepin false", {entry("X1.1", "", false)}, {}},
      {"cleared, usepin true", {entry("X1.1", "", true)}, {V::ModuleLdIndexClearedInUse{"AI0"}}},
      {"P and M not allowed", {entry("X1.1", "P3"), entry("X1.2", "m3")},
       {V::ModuleLdIndexPrefix{"AI0", "P3"}, V::ModuleLdIndexPrefix{"AI1", "m3"}}},
      {"T not allowed", {entry("Y1.1", "T3")}, {V::ModuleLdIndexPrefix{"AO0", "T3"}}},
      {"D, C and R allowed", {entry("X1.1", "D3"), entry("X1.2", "C30"), entry("X1.3", "r3")}, {}},
      {"does not parse", {entry("X1.1", "Q3"), entry("X1.2", "D-1")},
       {V::InvalidModuleLdIndex{"AI0", "Q3"}, V::InvalidModuleLdIndex{"AI1", "D-1"}}},
      {"same address twice", {entry("X1.1", "D10"), entry("Y1.1", "D10")},
       {V::DuplicateModuleLdIndex{LdAddress{10, LdArea::D}}}},
      {"clash with a default address", {entry("X1.1", "C1")},
       {V::DuplicateModuleLdIndex{LdAddress{1, LdArea::C}}}},
      {"moved away frees the default", {entry("X1.1", "C1"), entry("X1.2", "D0")}, {}},
      {"checks go on after an error", {entry("X9.9"), entry("X1.1", "P0"), entry("AI0")},
       {V::UnknownModulePin{"X9.9"}, V::ModuleLdIndexPrefix{"AI0", "P0"},
        V::DuplicateModulePinOverride{"AI0"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // X1 = AI0..AI3, F1 = AI4..AI7, Y1 = AO0..AO2.
    const ModuleConfig m{1, 1, 1, 0, row.overrides};
    EXPECT_EQ(validate_io_modules(m), row.expected);
  }
}

TEST(ModuleRules, OverridesOfNoModulesAreUnknown) {
  const ModuleConfig m{0, 0, 0, 0, {entry("X1.1"), entry("AO0")}};
  EXPECT_EQ(validate_io_modules(m), (std::vector<ValidationError>{V::UnknownModulePin{"X1.1"},
                                                                  V::UnknownModulePin{"AO0"}}));
}

// The first text is the pin, the second the address. Violations about counts give neither, and
// address clashes give only the address.
TEST(ModuleRules, ViolationTexts) {
  struct Row {
    ValidationError violation;
    ModuleViolationTexts expected;
  };
  const Row rows[] = {
      {V::ModuleCountExceeded{'X', 6, 5}, {}},
      {V::AnalogInputBudget{3, 3}, {}},
      {V::UnknownModulePin{"X9.1"}, {"X9.1", {}}},
      {V::DuplicateModulePinOverride{"AI1"}, {"AI1", {}}},
      {V::InvalidModuleLdIndex{"AI3", "Q3"}, {"AI3", "Q3"}},
      {V::ModuleLdIndexClearedInUse{"AO0"}, {"AO0", {}}},
      {V::ModuleLdIndexPrefix{"AI2", "p3"}, {"AI2", "p3"}},
      {V::DuplicateModuleLdIndex{LdAddress{10, LdArea::D}}, {{}, "D10"}},
      {V::ModuleLdIndexOnBoardPin{LdAddress{4, LdArea::C}}, {{}, "C4"}},
      {V::ModuleLdIndexOutOfRange{"AI0", "C300", 255}, {"AI0", "C300"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(module_violation_texts(row.violation), row.expected) << to_string(row.violation);
  }
}

TEST(ModulePinOverrides, Derive) {
  Project p = default_project("dolmir");
  p.pin_overrides = {entry("DI0"), entry("X1.1", "D1"), entry("AI1"), entry("X2.1"),
                     entry("Y1.1"), entry("X1.1", "D2")};
  EXPECT_FALSE(derive_module_pin_overrides(p).has_value());

  p.modules = ModuleConfig{1, 1, 0, 0, {}};
  const auto derived = derive_module_pin_overrides(p);
  ASSERT_TRUE(derived.has_value());
  EXPECT_EQ(*derived, (std::vector<ModulePinOverride>{entry("X1.1", "D1"), entry("Y1.1"),
                                                      entry("X1.1", "D2")}));

  p.modules = ModuleConfig{1, 0, 0, 0, {}};
  p.pin_overrides = {entry("DI0"), entry("X1.1")};
  EXPECT_EQ(*derive_module_pin_overrides(p), std::vector<ModulePinOverride>{entry("X1.1")});
}

// Syncing replaces the module list with the derived one and does not merge: X1.1 and AI3 vanish
// and X1.4 arrives. The project's own list keeps both entries.
TEST(ModulePinOverrides, Sync) {
  Project p = default_project("dolmir");
  p.pin_overrides = {entry("DI0"), entry("X1.4", "D4")};
  Project without = p;
  sync_module_pin_overrides(without);
  EXPECT_EQ(without, p);

  p.modules = ModuleConfig{1, 0, 0, 0, {entry("X1.1"), entry("AI3")}};
  sync_module_pin_overrides(p);
  EXPECT_EQ(p.modules->pin_overrides, std::vector<ModulePinOverride>{entry("X1.4", "D4")});
  EXPECT_EQ(p.pin_overrides.size(), 2u);
}

// Pruning rewrites board-form keys to module form and drops those past the fitted modules: AI2
// becomes X1.3, while AI7 goes, since one X ends at AI3. Other keys pass untouched, even unknown
// ones such as X9.1 or AI1x.
TEST(ModulePinOverrides, Prune) {
  ModuleConfig m{1, 1, 0, 0, {}};
  ModuleConfig empty = m;
  prune_module_pin_overrides(empty);
  EXPECT_EQ(empty, m);

  m.pin_overrides = {entry("AI2", "D9"), entry("AI7"), entry("AO12"), entry("X9.1"),
                     entry("Y1.3"), entry("AO1"), entry("DI0"), entry("AI"), entry("AI1x")};
  prune_module_pin_overrides(m);
  EXPECT_EQ(m.pin_overrides,
            (std::vector<ModulePinOverride>{entry("X1.3", "D9"), entry("X9.1"), entry("Y1.3"),
                                            entry("Y1.2"), entry("DI0"), entry("AI"),
                                            entry("AI1x")}));
  // Pruning again changes nothing.
  const ModuleConfig once = m;
  prune_module_pin_overrides(m);
  EXPECT_EQ(m, once);
}

// The result either refers to the caller's project, which must then outlive it, or owns one;
// is_copy tells which.
TEST(ModulePinOverrides, EffectiveProject) {
  Project p = default_project("dolmir");
  p.pin_overrides = {entry("DI0"), entry("X1.1", "D1")};

  // No modules: the project itself.
  {
    const auto effective = with_effective_pin_overrides(p);
    EXPECT_FALSE(effective.is_copy());
    EXPECT_EQ(&effective.get(), &p);
  }
  // Already derived: the project itself, no copy.
  p.modules = ModuleConfig{1, 0, 0, 0, {entry("X1.1", "D1")}};
  {
    const auto effective = with_effective_pin_overrides(p);
    EXPECT_FALSE(effective.is_copy());
    EXPECT_EQ(&*effective, &p);
  }
  // Stale module list: a copy carrying the derived list; the caller's
  // project is untouched.
  p.modules->pin_overrides = {entry("AI0", "D1")};
  const Project before = p;
  auto effective = with_effective_pin_overrides(p);
  EXPECT_TRUE(effective.is_copy());
  EXPECT_NE(&effective.get(), &p);
  EXPECT_EQ(effective->modules->pin_overrides,
            std::vector<ModulePinOverride>{entry("X1.1", "D1")});
  EXPECT_EQ(p, before);
  Project expected = p;
  expected.modules->pin_overrides = {entry("X1.1", "D1")};
  EXPECT_EQ(effective.get(), expected);
  // The result stays valid when moved.
  const auto moved = std::move(effective);
  EXPECT_EQ(moved.get(), expected);

  // A project handed over is owned by the result, the list put in place.
  const auto owned = with_effective_pin_overrides(Project(before));
  EXPECT_TRUE(owned.is_copy());
  EXPECT_EQ(owned.get(), expected);
}

}  // namespace
}  // namespace velkac
