// The board's upload settings: the four properties read from the tool's
// output, the exit and number rules with their English texts, and the
// tool's arguments.
#include <gtest/gtest.h>

#include <velka/uploader/board_settings.hpp>

#include "fake_tool.hpp"

namespace velka::uploader {
namespace {

// Checks how the board tool's text becomes BoardUploadSettings or one line of error text. Two
// tables feed made-up tool outputs straight to board_upload_settings_from_output, one for accepted
// texts and one for failures. The last test goes through read_board_upload_settings with a
// scripted tool that records its arguments, and then with a path where no tool exists.
build::ToolOutput out(std::string stdout_text, std::string stderr_text = "", std::int32_t exit_code = 0) {
  return {std::move(stdout_text), std::move(stderr_text), exit_code};
}

TEST(BoardUploadSettings, ThePropertiesAreReadByTheirRules) {
  struct Case {
    const char* name;
    build::ToolOutput output;
    BoardUploadSettings settings;
  };
  // The last two rows show the edges of the rules: a final line without a newline still counts, a
  // line without '=' is passed over, a value runs on after its first '=' ("a=b=c"), and an empty
  // text is accepted for mcu. Numbers may carry a plus sign and leading zeros, up to 4294967295,
  // the largest 32-bit value.
  const std::vector<Case> cases = {
      {"plain", out(std::string(testing::kMegaProperties)), {"atmega2560", "wiring", 115200, 253952}},
      {"CR LF, spaces around '=' and after the number",
       out("build.mcu=atmega128\r\nupload.protocol=arduino\r\nupload.speed = 115200 \r\r\nupload.maximum_size=126976\r\n"),
       {"atmega128", "arduino", 115200, 126976}},
      {"the first of two lines wins",
       out("upload.speed=57600\nupload.speed=115200\nbuild.mcu=m\nupload.protocol=p\nupload.maximum_size=1"),
       {"m", "p", 57600, 1}},
      {"a value holding '=', empty texts, a leading '+' and zeros",
       out("build.mcu=\nupload.protocol=a=b=c\nnoise line\nupload.speed=0009600\nupload.maximum_size=+4294967295\n"),
       {"", "a=b=c", 9600, 4294967295u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = board_upload_settings_from_output(c.output);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(*settings, c.settings);
  }
}

TEST(BoardUploadSettings, EveryFailureHasItsText) {
  const std::string numbers = "upload.speed=115200\nupload.maximum_size=4096\n";
  struct Case {
    build::ToolOutput output;
    std::string text;
  };
  // The first row lacks three properties and names build.mcu, so the order of the checks matters.
  // 4294967296 is one above the 32-bit limit and is refused, not wrapped to 0. With a nonzero exit
  // code the properties are not looked at: the text is the first non-blank line of stderr,
  // trimmed, or of stdout when stderr has none, and nothing after the colon when both are empty.
  const std::vector<Case> cases = {
      {out("upload.speed=1\n"), "build.mcu missing"},
      {out("build.mcu=x\n" + numbers), "upload.protocol missing"},
      {out("build.mcu=x\nupload.protocol=y\nupload.maximum_size=1\n"), "upload.speed missing"},
      {out("build.mcu=x\nupload.protocol=y\nupload.speed=1\n"), "upload.maximum_size missing"},
      {out("build.mcu=x\nupload.protocol=y\nupload.speed=\nupload.maximum_size=1\n"), "upload.speed= is not a number"},
      {out("build.mcu=x\nupload.protocol=y\nupload.speed=1\nupload.maximum_size=4294967296\n"),
       "upload.maximum_size=4294967296 is not a number"},
      {out("build.mcu=x\nupload.protocol=y\nupload.speed=-5\nupload.maximum_size=1\n"), "upload.speed=-5 is not a number"},
      {out("build.mcu=x\nupload.protocol=y\nupload.speed=+\nupload.maximum_size=1\n"), "upload.speed=+ is not a number"},
      {out("build.mcu=x\nupload.protocol=y\nupload.speed=11 5200\nupload.maximum_size=1\n"),
       "upload.speed=11 5200 is not a number"},
      {out("build.mcu=x\nupload.protocol=y\nupload.speed=0x10\nupload.maximum_size=1\n"),
       "upload.speed=0x10 is not a number"},
      {out("", "\n  Error getting board details: Invalid FQBN: board velka:avr:x not found  \nmore\n", 1),
       "arduino-cli board details exit 1: Error getting board details: Invalid FQBN: board velka:avr:x not found"},
      {out("\n \nfirst out line \n", "", 1), "arduino-cli board details exit 1: first out line"},
      {out("", "", 2), "arduino-cli board details exit 2: "},
      {out("", "x", static_cast<std::int32_t>(0x80000000u)), "arduino-cli board details exit -2147483648: x"},
  };
  for (const Case& c : cases) {
    auto settings = board_upload_settings_from_output(c.output);
    ASSERT_FALSE(settings.has_value()) << c.text;
    EXPECT_EQ(settings.error(), c.text);
  }
}

TEST(BoardUploadSettings, TheToolIsAskedWithExactlyTheseArguments) {
  testing::FakeToolRoot fake("board-settings");
  auto settings = read_board_upload_settings(fake.tool, "velka:avr:plc2560:rx1=rx64", fake.root / "arduino-cli.yaml");
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->mcu, "atmega2560");
  EXPECT_EQ(testing::read_file_text(fake.root / "tool" / "details_args.txt"),
            "board\ndetails\n-b\nvelka:avr:plc2560:rx1=rx64\n--show-properties=expanded\n--config-file\n" +
                (fake.root / "arduino-cli.yaml").string() + "\n");
  // A tool that cannot be started must come back as an error text; its wording is left open here.
  auto missing = read_board_upload_settings(fake.root / "no-such-tool", "a:b:c", "x.yaml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace velka::uploader
