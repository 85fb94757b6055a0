// The export end to end with the Arduino tool's stand-in: board settings
// that arduino-builder -dump-prefs resolves select the profiles (and a
// processor without one is refused), sample projects compiled for real
// become uploaders whose image equals avr-objcopy's binary of the build's
// HEX, and the Linux build of the template writes that image into a
// scripted boot loader on a socat pair.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <support/fs.hpp>
#include <velka/startup/folders.hpp>
#include <velka/upload/image.hpp>
#include <velka/uploader/board_settings.hpp>
#include <velka/uploader/export_job.hpp>
#include <velkac/project_reader/load.hpp>

#include "child_process.hpp"
#include "tool_run.hpp"

namespace velka::uploader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using upload::testing::Child;
using upload::testing::read_bytes;
using upload::testing::wait_until;

class RealTool : public ::testing::Test {
 protected:
  void SetUp() override {
    root = upload::testing::fresh_dir("uploader-e2e");
    auto config = startup::write_arduino_cli_config(root / "config", root / "data", fs::path(VELKA_SOURCE_DIR));
    ASSERT_TRUE(config) << config.error();
    config_file = *config;
    ::setenv("VELKA_ARDUINO_CLI", VELKA_ARDUINO_CLI_PATH, 1);
  }
  void TearDown() override {
    ::unsetenv("VELKA_ARDUINO_CLI");
    // The folder is kept after a failure, so that the logs and the flash dump can be looked at.
    if (!HasFailure()) fs::remove_all(root);
  }
  ExportInputs inputs_for(const fs::path& project_file) {
    ExportInputs in;
    auto text = support::read_file(project_file);
    EXPECT_TRUE(text) << project_file;
    auto project = velkac::load_project_toml(*text);
    EXPECT_TRUE(project) << project_file;
    in.project = std::move(*project);
    // The board comes from the project file itself, so a sample decides which target it is built
    // for.
    in.board_id = in.project.board.target;
    in.out_dir = (root / "out").string();
    fs::create_directories(root / "out");
    in.boards_dir = VELKA_SOURCE_DIR "/boards";
    in.template_path = VELKA_UPLOADER_TEMPLATE;
    in.context.data_dir = root / "data";
    in.context.library_dir = startup::user_library_dir(root / "config", root / "data");
    // The same configuration serves the build and the board query; with another one the velka
    // boards might not be found.
    in.context.config_file = config_file;
    in.sketch_root = root / "sketches";
    // Language 1 is English.
    in.language = 1;
    // The uploader's log is later searched for "written and verified", which depends on this flag.
    in.verify_after_upload = true;
    return in;
  }
  fs::path root;
  fs::path config_file;
};

TEST_F(RealTool, BoardSettingsFromTheToolSelectTheProfiles) {
  struct Case {
    std::string fqbn;
    BoardUploadSettings settings;
  };
  const std::vector<Case> cases = {
      {"velka:avr:plc2560:rx1=rx64,rx2=rx64,rx3=rx64", {"atmega2560", "wiring", 115200, 253952}},
      {"velka:avr:plc128", {"atmega128", "arduino", 115200, 126976}},
      {"arduino:avr:uno", {"atmega328p", "arduino", 115200, 32256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fqbn);
    auto settings = read_board_upload_settings(VELKA_ARDUINO_CLI_PATH, c.fqbn, config_file);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(*settings, c.settings);
  }
  auto mega = upload::select_target_profile("atmega2560", "wiring", 115200, 253952);
  ASSERT_TRUE(mega.has_value());
  EXPECT_EQ(mega->protocol, upload::UploadProtocol::Stk500v2);
  // The tool reads this board's settings without trouble, as the table above shows; the refusal
  // comes later, when no profile matches its processor.
  auto uno = upload::select_target_profile("atmega328p", "arduino", 115200, 32256);
  ASSERT_FALSE(uno.has_value());
  EXPECT_EQ(uno.error(), upload::ProfileError(upload::profile_error::UnsupportedMcu{"atmega328p"}));

  auto unknown = read_board_upload_settings(VELKA_ARDUINO_CLI_PATH, "velka:avr:nope", config_file);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(),
            "arduino-cli board details exit 1: Error getting board details: Invalid FQBN: board velka:avr:nope not found");
}

// The two flash sizes of a row must agree: the text goes to the peer's command line and the number
// is compared with the size of its dump.
struct Sample {
  const char* project;
  const char* protocol;
  const char* signature;
  const char* flash_size;
  std::uint32_t chip_flash;
};

TEST_F(RealTool, SampleProjectsBecomeUploadersThatProgramAScriptedBootLoader) {
  ASSERT_TRUE(fs::exists(VELKA_UPLOADER_TEMPLATE)) << "the Windows template needs mingw-w64 (scripts/setup)";
  const std::vector<Sample> samples = {
      {"motor_start_stop.vk2", "v2", "1e9801", "262144", 262144},
      {"timed_sequence.vk2", "v1", "1e9702", "131072", 131072},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.project);
    const ExportInputs in = inputs_for(fs::path(VELKA_SOURCE_DIR "/tests/projects") / s.project);
    const UploaderResult r = export_uploader(in);
    ASSERT_TRUE(r.success) << r.log;
    ASSERT_TRUE(r.output_path);
    const fs::path exported = *r.output_path;

    // The build's HEX through avr-objcopy, padded to whole pages.
    const auto target_line = r.log.find("· hex ");
    ASSERT_NE(target_line, std::string::npos);
    // Cuts the HEX path out of the log line. The marker is 7 bytes long, as its dot takes two in
    // UTF-8; found at 100 with the newline at 130, it gives a path of 23 bytes from 107.
    const fs::path hex = r.log.substr(target_line + std::string("· hex ").size(),
                                      r.log.find('\n', target_line) - target_line - std::string("· hex ").size());
    const fs::path bin = root / "program.bin";
    // Gaps between records are filled with 0xFF, the value of erased flash, to match the exported
    // image.
    ASSERT_EQ(upload::testing::run(std::string(VELKA_AVR_OBJCOPY) + " -I ihex -O binary --gap-fill 0xFF " +
                                   upload::testing::quoted(hex) + " " + upload::testing::quoted(bin)),
              0);
    std::string want = read_bytes(bin);
    // 300 bytes leave 44 over a page, so 212 are added to reach 512. The outer remainder keeps a
    // size that already fits, such as 512, from growing by a whole page.
    want.append((256 - want.size() % 256) % 256, '\xFF');

    // The Linux template writes the exported payload into the peer.
    fs::remove(root / "board");
    // Both samples use the same folder. A link left by the first round would end the wait below
    // before the new pair is up.
    fs::remove(root / "host");
    Child socat({VELKA_SOCAT, "pty,raw,echo=0,link=" + (root / "board").string(),
                 "pty,raw,echo=0,link=" + (root / "host").string()},
                root / "socat.log");
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "board") && fs::exists(root / "host"); }, 10s));
    // Removed for the same reason: an old ready file would let the uploader start before this
    // round's peer listens.
    fs::remove(root / "ready");
    Child peer({VELKA_PYTHON, VELKA_SOURCE_DIR "/tools/uploader-template/tests/stk_peer.py", "--port",
                (root / "board").string(), "--protocol", s.protocol, "--signature", s.signature, "--flash-size",
                s.flash_size, "--dump", (root / "flash.bin").string(), "--ready", (root / "ready").string(), "--idle",
                "60"},
               root / "peer.log");
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "ready"); }, 10s)) << read_bytes(root / "peer.log");
    // The Linux program takes its payload from the exported Windows file and talks to the host end
    // of the pair, while the peer holds the board end.
    Child uploader({VELKA_UPLOADER_EXE, "--payload", exported.string(), "--port", (root / "host").string()},
                   root / "uploader.log");
    EXPECT_EQ(uploader.wait(120s), 0) << read_bytes(root / "uploader.log");
    // The peer is ended before its dump and statistics are read, and it must still exit with 0.
    EXPECT_EQ(peer.terminate(30s), 0) << read_bytes(root / "peer.log");
    socat.stop();
    const std::string flash = read_bytes(root / "flash.bin");
    // The dump covers the whole chip, not just the program, so the bytes after the image can be
    // checked too.
    ASSERT_EQ(flash.size(), s.chip_flash);
    EXPECT_EQ(flash.substr(0, want.size()), want);
    // Past the image the flash must still be erased; a stray page written there would show up as a
    // byte other than 0xFF.
    EXPECT_EQ(flash.find_first_not_of('\xFF', want.size()), std::string::npos);
    EXPECT_NE(read_bytes(root / "uploader.log").find("written and verified"), std::string::npos);
    const auto stats = nlohmann::json::parse(read_bytes(root / "flash.bin.json"), nullptr, false);
    // An image of 512 bytes, for example, must have taken exactly 2 page writes.
    EXPECT_EQ(stats["pages_written"], want.size() / 256);
  }
}

}  // namespace
}  // namespace velka::uploader
