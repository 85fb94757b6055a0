// A project file holding one 17 MiB text: read like any other value, with
// memory bounded by a few copies of the input. The size lies past 2^24, so
// neither a 24-bit length or offset nor work growing faster than the input
// goes unnoticed. Kept apart from the other tests because a debug build
// takes a few seconds for it.
#include <string>

#include <gtest/gtest.h>

#include <velkac/project/errors.hpp>
#include <velkac/project_reader/load.hpp>

namespace velkac {
namespace {

TEST(ProjectLoadLargeInput, SeventeenMebibyteText) {
  const std::size_t size = 17u << 20;
  std::string text =
      "[project]\nname = 'p'\nformat_version = 2\ncreated = 'c'\nmodified = 'm'\ndescription = '";
  text.append(size, 'a');
  text += "'\n[board]\ntarget = 'b'\n";
  auto loaded = load_project_toml(text);
  ASSERT_TRUE(loaded.has_value()) << localize_project_file_error(loaded.error(), 1).substr(0, 200);
  ASSERT_TRUE(loaded->project.description.has_value());
  EXPECT_EQ(loaded->project.description->size(), size);

  // A long text where a number belongs: an error that quotes the value and
  // shows its line, so a few times the input at most.
  const std::string wrong = "timer = { t_tick_ms = '" + std::string(size / 16, 'a') + "' }\n" +
                            "[project]\nname = 'p'\nformat_version = 2\ncreated = 'c'\n" +
                            "modified = 'm'\n[board]\ntarget = 'b'\n";
  auto refused = load_project_toml(wrong);
  ASSERT_FALSE(refused.has_value());
  const std::string message = localize_project_file_error(refused.error(), 1);
  EXPECT_TRUE(message.ends_with("a\", expected u32\n"));
  EXPECT_LT(message.size(), 4 * wrong.size());
}

}  // namespace
}  // namespace velkac
