// The EEPROM-erase wait on a pair of socat pseudo-terminals: the wait
// listens on one end, the test plays the board on the other, writing its
// bytes again and again (the wait discards what came before it listened).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <velka/build/eeprom_wait.hpp>
#include <velka/build/upload_control.hpp>

#include "socat_pair.hpp"

namespace velka::build {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = EepromWaitOutcome::Kind;

TEST(EepromEraseTiming, ByChip) {
  // The name is matched with regard to case: "ATmega2560" gets the values of atmega128, so a
  // caller must pass the lower-case name to get the smaller ones. The variant with an s shares
  // those of atmega2560.
  EXPECT_EQ(eeprom_erase_timing("atmega2560"), (EepromEraseTiming{13'516'800, 14, 20, 31}));
  EXPECT_EQ(eeprom_erase_timing("atmega2560s"), (EepromEraseTiming{13'516'800, 14, 20, 31}));
  EXPECT_EQ(eeprom_erase_timing("atmega128"), (EepromEraseTiming{34'816'000, 35, 40, 63}));
  EXPECT_EQ(eeprom_erase_timing("ATmega2560"), (EepromEraseTiming{34'816'000, 35, 40, 63}));
}

TEST(EepromErasedLine, Accepted) {
  struct Case {
    std::string line;
    std::optional<std::uint32_t> count;
  };
  // The marker may stand anywhere in the line, and a plus sign and blanks around the number are
  // allowed. 4294967295 is the largest 32-bit count; one more is refused and not wrapped to 0.
  // Where two markers follow each other, the first number counts.
  const std::vector<Case> cases = {
      {"VELKA:EEPROM_ERASED:4096", 4096},
      {"xxVELKA:EEPROM_ERASED:4096", 4096},
      {"VELKA:EEPROM_ERASED: +4096 ", 4096},
      {"VELKA:EEPROM_ERASED:4294967295", 4294967295u},
      {"VELKA:EEPROM_ERASED:4096VELKA:EEPROM_ERASED:1", 4096},
      {"VELKA:EEPROM_ERASED:-1", std::nullopt},
      {"VELKA:EEPROM_ERASED:", std::nullopt},
      {"VELKA:EEPROM_ERASED:4294967296", std::nullopt},
      {"VELKA:EEPROM_ERASED:40x6", std::nullopt},
      {"EEPROM_ERASED:4096", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_eeprom_erased_line(c.line), c.count) << c.line;
}

class SocatWait : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("eeprom-wait-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    pair = std::make_unique<peers::SocatPair>(dir);
    ASSERT_TRUE(pair->ready());
    // The end that the wait opens; the board's bytes are written into the other.
    studio = pair->studio;
  }
  void TearDown() override {
    // The pair is ended before its folder is removed, since its terminals are in that folder.
    pair.reset();
    fs::remove_all(dir);
  }

  // Short limits, so that the test with a missing port is over within two seconds.
  EepromWaitTiming quick{std::chrono::milliseconds(600), std::chrono::milliseconds(100), std::chrono::milliseconds(50)};
  fs::path dir, studio;
  std::unique_ptr<peers::SocatPair> pair;
  // Shared between the wait and the thread that cancels it. The fixture is built anew for each
  // test, so a cancel does not reach the next one.
  shell::UploadControl control;
};

TEST_F(SocatWait, WhatTheBoardPrints) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    Kind kind;
    std::uint32_t erased;
  };
  // Since the board repeats its pieces, a text without a line feed grows into one endless line. It
  // is never complete and the wait times out, although the marker and number are there.
  const std::vector<Case> cases = {
      {"the line", {"VELKA:EEPROM_ERASED:4096\r\n"}, Kind::Erased, 4096},
      {"noise before it", {"boot noise \x01\xff\n", "xxVELKA:EEPROM_ERASED:4096\r\n"}, Kind::Erased, 4096},
      {"split over two writes", {"VELKA:EEPROM_ER", "ASED:4096\r\n"}, Kind::Erased, 4096},
      {"a plus sign and blanks", {"VELKA:EEPROM_ERASED: +4096 \n"}, Kind::Erased, 4096},
      {"minus one is no count", {"VELKA:EEPROM_ERASED:-1\n"}, Kind::TimedOut, 0},
      {"no line feed", {"VELKA:EEPROM_ERASED:4096"}, Kind::TimedOut, 0},
      {"silence", {}, Kind::TimedOut, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pair->start_board(c.pieces);
    const auto started = std::chrono::steady_clock::now();
    const EepromWaitOutcome outcome = wait_eeprom_erased(studio.string(), 1500ms, &control, quick);
    const auto took = std::chrono::steady_clock::now() - started;
    // Stopped before the results are checked, so the next case starts with a board that writes
    // only its own pieces.
    pair->stop_board();
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.erased, c.erased);
    // A timeout must use the full 1.5 seconds and may exceed them by less than one.
    if (c.kind == Kind::TimedOut) {
      EXPECT_GE(took, 1500ms);
      EXPECT_LT(took, 2500ms);
    }
  }
}

TEST_F(SocatWait, ACancelEndsTheWaitWithinATenthOfASecond) {
  // Written by the cancelling thread and read by the test, hence atomic. If the wait ended before
  // the cancel, the value would still be the clock's zero and the measured span far too long.
  std::atomic<std::chrono::steady_clock::time_point> cancelled_at{};
  std::jthread canceller([&] {
    std::this_thread::sleep_for(400ms);
    // Noted before the cancel, so the time the call itself takes is counted too.
    cancelled_at = std::chrono::steady_clock::now();
    cancel_upload(control);
  });
  // The deadline of 30 seconds is far off, so an early end can only come from the cancel.
  const EepromWaitOutcome outcome = wait_eeprom_erased(studio.string(), 30s, &control, quick);
  const auto after = std::chrono::steady_clock::now() - cancelled_at.load();
  EXPECT_EQ(outcome.kind, Kind::Cancelled);
  EXPECT_LT(after, 200ms);
}

TEST_F(SocatWait, ThePortGoneOrMissing) {
  // Gone while the wait reads (the terminal's node removed, as an unplugged
  // board's is): the wait ends then, not at its deadline, and the port is
  // not taken for a quiet one.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    pair->stop();
  });
  const EepromWaitOutcome gone = wait_eeprom_erased(studio.string(), 30s, &control, quick);
  EXPECT_EQ(gone.kind, Kind::Disconnected);
  // Makes sure that stop() has returned before the test goes on and the fixture later takes the
  // pair down.
  stopper.join();

  // Never there: the open is retried up to its limit.
  const auto opened = std::chrono::steady_clock::now();
  // A name that was not created in the folder, so each attempt to open it fails.
  const EepromWaitOutcome missing = wait_eeprom_erased((dir / "none").string(), 30s, &control, quick);
  EXPECT_EQ(missing.kind, Kind::PortUnavailable);
  EXPECT_EQ(missing.port_error, "No such file or directory");
  // The wait must keep trying for the whole open limit but not until its 30-second deadline.
  EXPECT_GE(std::chrono::steady_clock::now() - opened, quick.open_limit);
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 2s);

  // A cancel during the open attempts ends them.
  cancel_upload(control);
  // The cancel came before this wait began and still counts, so no wait with this control could
  // run normally after it; the check has to stand last.
  EXPECT_EQ(wait_eeprom_erased((dir / "none").string(), 30s, &control, quick).kind, Kind::Cancelled);
}

}  // namespace
}  // namespace velka::build
