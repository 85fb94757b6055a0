// The uploader template against scripted boot loaders (STK500v2 as on the
// ATmega2560, STK500v1 as on the ATmega128) on a socat pseudo-terminal
// pair: the Linux build reads a payload packed onto the Windows template,
// programs the peer's flash and reads it back; its refusals of damaged
// payloads and misbehaving boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include <velka/upload/payload.hpp>

#include "child_process.hpp"
#include "tool_run.hpp"

namespace velka::upload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

const std::string kPeer = VELKA_SOURCE_DIR "/tools/uploader-template/tests/stk_peer.py";

// How long socat and the Python peer may take to start. Well under a second
// on an idle machine, but more than ten under heavy load (other builds and
// tests beside this one); a peer that ends ends the wait at once.
constexpr auto kStartLimit = 120s;

// How long the uploader waits for each answer of the peer where a case does
// not set its own wait. socat and the Python peer are real-time programs
// on a machine that other builds and tests load, where an answer can come a
// good part of a second late: a write and read-back of 514 pages with a
// 300 ms wait has failed there. The wait costs time only where the peer
// leaves a sign-on unanswered on purpose.
constexpr int kAnswerWaitMs = 2000;

std::vector<std::uint8_t> template_bytes() {
  const std::string t = read_bytes(VELKA_UPLOADER_TEMPLATE);
  return {t.begin(), t.end()};
}

std::vector<std::uint8_t> random_image(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> image(size);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  for (std::size_t i = size / 3; i < size / 3 + 512 && i < size; ++i) image[i] = 0xFF;  // an erased stretch
  return image;
}

UploaderPayload payload_for(const std::string& mcu, std::vector<std::uint8_t> image, std::uint32_t base, bool verify) {
  UploaderPayload p;
  p.profile = mcu == "atmega2560" ? *select_target_profile("atmega2560", "wiring", 115200, 253952)
                                  : *select_target_profile("atmega128", "arduino", 115200, 126976);
  p.image = std::move(image);
  p.base = base;
  p.program_bytes = static_cast<std::uint32_t>(p.image.size() - 100);
  p.project_name = "Pump";
  p.board_name = "VELKA PLC";
  p.board_id = "plc";
  p.fqbn = "velka:avr:plc";
  p.studio_version = "2.2.0";
  p.verify_after_write = verify;
  return p;
}

struct Outcome {
  int exit_code = -1;
  std::string output;
  std::string flash;
  nlohmann::json stats;
};

class Rig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(std::string(VELKA_SOCAT).empty()) << "socat is needed (scripts/setup installs it)";
    ASSERT_TRUE(fs::exists(VELKA_UPLOADER_TEMPLATE)) << "the Windows template needs mingw-w64 (scripts/setup)";
    dir = fresh_dir("uploader-template");
    socat = std::make_unique<Child>(std::vector<std::string>{VELKA_SOCAT, "pty,raw,echo=0,link=" + (dir / "board").string(),
                                                             "pty,raw,echo=0,link=" + (dir / "host").string()},
                                    dir / "socat.log");
    ASSERT_TRUE(wait_until([&] { return (fs::exists(dir / "board") && fs::exists(dir / "host")) || socat->wait(0ms); },
                           kStartLimit));
    ASSERT_TRUE(fs::exists(dir / "board") && fs::exists(dir / "host")) << read_bytes(dir / "socat.log");
  }
  void TearDown() override {
    if (socat) socat->stop();
    fs::remove_all(dir);
  }

  fs::path pack(const UploaderPayload& payload) {
    auto packed = pack_uploader(template_bytes(), payload);
    const fs::path file = dir / "Pump_uploader.exe";
    if (!packed) {
      ADD_FAILURE() << payload_error_text(packed.error());
      return file;
    }
    write_bytes(file, std::string(packed->begin(), packed->end()));
    return file;
  }

  // The peer on the board side, the uploader on the host side.
  Outcome program(const fs::path& payload_file, const std::string& protocol, const std::string& signature,
          const std::vector<std::string>& peer_extra, const std::vector<std::string>& uploader_extra) {
    std::vector<std::string> peer_args = {VELKA_PYTHON, kPeer, "--port", (dir / "board").string(), "--protocol",
                                          protocol, "--signature", signature, "--flash-size",
                                          protocol == "v2" ? "262144" : "131072", "--dump", (dir / "flash.bin").string(),
                                          "--ready", (dir / "ready").string(), "--idle", "60"};
    peer_args.insert(peer_args.end(), peer_extra.begin(), peer_extra.end());
    Child peer(peer_args, dir / "peer.log");
    wait_until([&] { return fs::exists(dir / "ready") || peer.wait(0ms); }, kStartLimit);
    EXPECT_TRUE(fs::exists(dir / "ready")) << read_bytes(dir / "peer.log");
    std::vector<std::string> args = {VELKA_UPLOADER_EXE, "--payload", payload_file.string(), "--port",
                                     (dir / "host").string()};
    if (std::find(uploader_extra.begin(), uploader_extra.end(), "--timeout-ms") == uploader_extra.end()) {
      args.insert(args.end(), {"--timeout-ms", std::to_string(kAnswerWaitMs)});
    }
    args.insert(args.end(), uploader_extra.begin(), uploader_extra.end());
    Child uploader(args, dir / "uploader.log");
    Outcome out;
    out.exit_code = uploader.wait(120s).value_or(-1);
    out.output = read_bytes(dir / "uploader.log");
    EXPECT_EQ(peer.terminate(30s), 0) << read_bytes(dir / "peer.log");
    out.flash = read_bytes(dir / "flash.bin");
    out.stats = nlohmann::json::parse(read_bytes(dir / "flash.bin.json"), nullptr, false);
    fs::remove(dir / "ready");
    return out;
  }

  static void expect_flash(const Outcome& run, const UploaderPayload& p) {
    ASSERT_GE(run.flash.size(), p.base + p.image.size());
    for (std::size_t i = 0; i < run.flash.size(); ++i) {
      const std::uint8_t want = i >= p.base && i < p.base + p.image.size() ? p.image[i - p.base] : 0xFF;
      ASSERT_EQ(static_cast<std::uint8_t>(run.flash[i]), want) << "at " << i;
    }
  }

  fs::path dir;
  std::unique_ptr<Child> socat;
};

TEST_F(Rig, TheShippedTemplateIsAWindowsExecutable) {
  const auto t = template_bytes();
  ASSERT_GT(t.size(), 0x40u);
  EXPECT_EQ(t[0], 'M');
  EXPECT_EQ(t[1], 'Z');
  const std::uint32_t pe = t[0x3C] | t[0x3D] << 8 | t[0x3E] << 16 | static_cast<std::uint32_t>(t[0x3F]) << 24;
  ASSERT_LT(pe + 6, t.size());
  EXPECT_EQ(std::string(t.begin() + pe, t.begin() + pe + 4), std::string("PE\0\0", 4));
  EXPECT_EQ(t[pe + 4] | t[pe + 5] << 8, 0x8664);  // x86-64
}

TEST_F(Rig, Stk500v2WritesAndVerifiesPastSixtyFourKiWords) {
  // 0x20200 bytes: the last two pages lie above word address 0xFFFF.
  const UploaderPayload p = payload_for("atmega2560", random_image(0x20200, 1), 0, true);
  const Outcome r = program(pack(p), "v2", "1e9801", {"--ignore", "2"}, {});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  expect_flash(r, p);
  EXPECT_EQ(r.stats["pages_written"], 0x202);
  EXPECT_EQ(r.stats["pages_read"], 0x202);
  EXPECT_EQ(r.stats["syncs"], 3);
  EXPECT_EQ(r.stats["left"], true);
  EXPECT_EQ(r.stats["sequences_ok"], true);
  EXPECT_NE(r.output.find("Done: " + std::to_string(p.program_bytes) + " program bytes written and verified."),
            std::string::npos)
      << r.output;
}

TEST_F(Rig, Stk500v1WritesAnImageAboveZeroAndVerifiesWhenAsked) {
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify);
    const UploaderPayload p = payload_for("atmega128", random_image(0x2000, 2), 0x1C000, verify);
    const Outcome r = program(pack(p), "v1", "1e9702", {}, {});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_flash(r, p);
    EXPECT_EQ(r.stats["pages_written"], 0x20);
    EXPECT_EQ(r.stats["pages_read"], verify ? 0x20 : 0);
    EXPECT_EQ(r.stats["left"], true);
  }
}

struct BoardFault {
  const char* name;
  std::string protocol;
  std::string signature;
  std::vector<std::string> peer;
  std::vector<std::string> uploader;
  std::string error;
  bool flash_untouched;
};

TEST_F(Rig, MisbehavingBoardsEndTheRunWithTheirReason) {
  const std::vector<BoardFault> faults = {
      {"wrong chip (v2)", "v2", "1e950f", {}, {}, "Error: device signature 1e 95 0f is not the expected 1e 98 01", true},
      {"wrong chip (v1)", "v1", "1e9801", {}, {}, "Error: device signature 1e 98 01 is not the expected 1e 97 02", true},
      {"read-back differs (v2)", "v2", "1e9801", {"--corrupt-read", "0x345"}, {},
       "Error: verification failed at 0x00345", false},
      {"read-back differs (v1)", "v1", "1e9702", {"--corrupt-read", "0x1C010"}, {},
       "Error: verification failed at 0x1c010", false},
      {"silent board (v2)", "v2", "1e9801", {"--silent"}, {"--timeout-ms", "100", "--attempts", "3"},
       "Error: the board's boot loader did not answer (STK500v2 sign-on)", true},
      {"silent board (v1)", "v1", "1e9702", {"--silent"}, {"--timeout-ms", "100", "--attempts", "3"},
       "Error: the board's boot loader did not answer (STK500v1 sync)", true},
  };
  for (const BoardFault& f : faults) {
    SCOPED_TRACE(f.name);
    const UploaderPayload p = f.protocol == "v2" ? payload_for("atmega2560", random_image(0x800, 3), 0, true)
                                                 : payload_for("atmega128", random_image(0x800, 3), 0x1C000, true);
    const Outcome r = program(pack(p), f.protocol, f.signature, f.peer, f.uploader);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find(f.error), std::string::npos) << r.output;
    if (f.flash_untouched) {
      EXPECT_EQ(r.flash.find_first_not_of('\xFF'), std::string::npos);
    }
  }
}

TEST_F(Rig, DamagedPayloadsAreRefusedBeforeThePortIsOpened) {
  const UploaderPayload p = payload_for("atmega2560", random_image(0x400, 4), 0, false);
  const std::string packed = read_bytes(pack(p));
  const std::size_t trailer = packed.size() - kTrailerSize;
  struct Damage {
    const char* name;
    std::string file;
    std::string error;
  };
  std::string flipped = packed;
  flipped[trailer - 300] ^= 0x10;
  std::string version = packed;
  version[trailer + 12] = 2;
  std::string cut = packed.substr(0, trailer - 10) + packed.substr(trailer);
  const std::vector<Damage> damages = {
      {"bare template", read_bytes(VELKA_UPLOADER_TEMPLATE),
       "Error: this uploader carries no program"},
      {"flipped bit", flipped, "Error: payload checksum mismatch"},
      {"version 2", version, "Error: payload version 2 is not supported"},
      {"shortened block", cut, "Error: payload checksum mismatch"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    write_bytes(dir / "damaged.exe", d.file);
    Child uploader({VELKA_UPLOADER_EXE, "--payload", (dir / "damaged.exe").string(), "--port", "/nonexistent"},
                   dir / "damaged.log");
    EXPECT_EQ(uploader.wait(30s), 2);
    EXPECT_NE(read_bytes(dir / "damaged.log").find(d.error), std::string::npos) << read_bytes(dir / "damaged.log");
  }
}

}  // namespace
}  // namespace velka::upload
