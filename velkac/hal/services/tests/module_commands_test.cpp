/*
 * Checks the language choice, the module pin commands and the memory usage command through their
 * public functions. Module configurations are built in place from counts and pin overrides, and
 * the strict and diagnostic forms are run on the same input so their answers can be compared. The
 * memory test works on a board file copied into a temporary directory, which it removes again at
 * the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <velkac/hal/module_commands.hpp>

namespace velkac {
namespace {

// An absent ldindex and an empty one differ: the tests pass "" to clear a channel's address.
ModulePinOverride entry(std::string pin, std::optional<std::string> ldindex,
                        std::optional<bool> usepin = std::nullopt) {
  return ModulePinOverride{std::move(pin), std::nullopt, std::move(ldindex), usepin, std::nullopt};
}

TEST(ModuleCommands, LanguageFromSettings) {
  EXPECT_EQ(module_command_language(std::nullopt), 0);
  EXPECT_EQ(module_command_language("ko"), 0);
  EXPECT_EQ(module_command_language("en"), 1);
  EXPECT_EQ(module_command_language("ja"), 2);
  // Codes are case-sensitive, so this one gets the same index as no setting at all.
  EXPECT_EQ(module_command_language("EN"), 0);
}

TEST(ModuleCommands, RowsOfModulePins) {
  // One X module has four channels. The first override uses the alternate key, counted from 0, and
  // the second the stable key, so AI2 is the third row and X1.1 the first.
  ModuleConfig modules{1, 0, 0, 0, {entry("AI2", "", false), entry("X1.1", "C9", true)}};
  const auto pins = get_module_pins(modules, 1);
  ASSERT_TRUE(pins) << pins.error();
  ASSERT_EQ(pins->size(), 4u);
  const auto& first = (*pins)[0];
  EXPECT_EQ(first["ldindex"], "C9");
  EXPECT_EQ(first["arduino_pin"], "AI0");
  EXPECT_EQ(first["stable_key"], "X1.1");
  EXPECT_EQ(first["usepin"], true);
  EXPECT_EQ(first["description_en"], "Analog input module 1 channel 1 (ADS1118)");
  EXPECT_EQ(first["scale_max"], 32767);
  EXPECT_EQ((*pins)[2]["ldindex"], "");  // cleared through its alternate key
}

TEST(ModuleCommands, ViolationsRejectOrAreReported) {
  // Six X modules exceed the limit.
  const ModuleConfig too_many{6, 0, 0, 0, {}};
  const auto refused = get_module_pins(too_many, 1);
  ASSERT_FALSE(refused);
  const auto diagnostic = get_module_pins_diagnostic(too_many, 1);
  // Six modules of four channels: the rows are built although the limit is exceeded.
  EXPECT_EQ(diagnostic["pins"].size(), 24u);
  ASSERT_FALSE(diagnostic["violations"].empty());
  // Both calls use language 1, so the refusal must equal the first reported violation word for
  // word.
  EXPECT_EQ(diagnostic["violations"][0]["message"], refused.error());
  EXPECT_TRUE(diagnostic["violations"][0]["pin"].is_null());

  // A violation about X1.2 names it by its alternate key AI1.
  const ModuleConfig cleared{1, 0, 0, 0, {entry("X1.2", "", true)}};
  const auto report = get_module_pins_diagnostic(cleared, 0);
  ASSERT_FALSE(report["violations"].empty()) << report.dump();
  EXPECT_EQ(report["violations"][0]["pin"], "AI1") << report.dump();
}

TEST(ModuleCommands, MemoryUsageWithAndWithoutBoard) {
  const auto root = std::filesystem::path(::testing::TempDir()) / "hal-memory-usage";
  // Clears what an interrupted run may have left, since copy_file fails when its target already
  // exists.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  const auto source = std::filesystem::path(VELKA_SOURCE_DIR) / "boards" / "plc2560.toml";
  std::filesystem::copy_file(source, root / "plc2560.toml");
  Project project;
  project.memory.m_count = 77;
  const auto with_board = collect_memory_usage(project, "plc2560", root);
  const auto missing = collect_memory_usage(project, "nope", root);
  const auto hostile = collect_memory_usage(project, "../plc2560", root);
  const auto none = collect_memory_usage(project, std::nullopt, root);
  EXPECT_EQ(with_board["areas"][1]["total"], 77);
  EXPECT_EQ(none["areas"][2]["total"], 200);
  // An id that loads no board must give exactly the result of passing no id, and so must one with
  // a parent path in it.
  EXPECT_EQ(missing, none);
  EXPECT_EQ(hostile, none);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace velkac
