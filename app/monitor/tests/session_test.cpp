// The session commands against a scripted board on a socat pseudo-terminal
// pair: held text, frames before text, a vanishing port, reopening, the
// argument and busy errors, and no frame lost at the full line rate.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <atomic>
#include <random>

#include <velka/monitor/memory_write.hpp>
#include <velka/monitor/session.hpp>

#include "frame_bytes.hpp"
#include "serial_rig.hpp"

namespace velka::monitor {
namespace {

using namespace std::chrono_literals;
using testing::Event;
using testing::EventHost;
using testing::small_frame;

std::string text_of(const nlohmann::ordered_json& bytes) {
  std::string out;
  for (const auto& b : bytes) out.push_back(static_cast<char>(b.get<int>()));
  return out;
}

std::vector<std::string> data_texts(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events)
    if (e.name == "serial:data") out.push_back(text_of(e.payload["bytes"]));
  return out;
}

// Each test runs the session commands on one end of a socat pair and plays the board on the other.
// The studio is declared after the pair and so is destroyed first, which ends the session before
// the pair is taken down.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair.ready()) << "socat did not start";
    ASSERT_TRUE(pair.open_peer());
  }
  // ASSERT leaves only this function, not the test that called it, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop when the port did not open.
  void open() {
    const auto answer = studio.call("serial_open", {{"port", pair.studio}, {"baud", 115200}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value.is_null());
  }
  // Null without a session. The shared pointer is copied under the state's lock and keeps the
  // monitor alive after the session has been closed, so tests can still look at it.
  std::shared_ptr<SessionMonitor> monitor() {
    auto& state = studio.app.state<shell::SerialState>();
    std::lock_guard lock(state.mutex);
    return state.session ? state.session->monitor : nullptr;
  }
  bool wait_events(const std::function<bool(const std::vector<Event>&)>& done) {
    return studio.host.wait_until(done);
  }

  testing::SocatPair pair{testing::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name())};
  testing::Studio studio{testing::scratch_dir("config")};
};

TEST_F(Session, TextAloneComesAsOneEventAfterTheQuietTime) {
  ASSERT_NO_FATAL_FAILURE(open());
  const auto opened = std::chrono::steady_clock::now();
  // Two writes with no frame between them: the held text must come as one event, boot ok with its
  // line end.
  pair.send("boot ");
  pair.send("ok\r\n");
  ASSERT_TRUE(wait_events([](const auto& e) { return EventHost::count(e, "serial:data") >= 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 450ms);
  // once released, each read's text comes at once
  pair.send("next");
  ASSERT_TRUE(wait_events([](const auto& e) { return EventHost::count(e, "serial:data") >= 2; }));
  const auto events = studio.host.events();
  EXPECT_EQ(data_texts(events), (std::vector<std::string>{"boot ok\r\n", "next"}));
  EXPECT_EQ(events[0].payload["port"], pair.studio);
  // The payload keeps its insertion order, so this fixes port as the first key.
  EXPECT_EQ(events[0].payload.begin().key(), "port");
}

TEST_F(Session, BytesBeforeTheFirstFrameAreNeverShown) {
  ASSERT_NO_FATAL_FAILURE(open());
  // opened in the middle of a frame: its tail, then whole frames and text
  const auto first = small_frame(3, 30);
  // Without its first ten bytes frame 3 cannot be recognised. Its tail must not appear as text
  // either, so the only text event below is the one sent after frame 4.
  pair.send(std::vector<std::uint8_t>(first.begin() + 10, first.end()));
  pair.send(small_frame(4, 40));
  pair.send("after");
  ASSERT_TRUE(wait_events([](const auto& e) { return EventHost::count(e, "serial:data") >= 1; }));
  const auto events = studio.host.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "ladder:monitoring");
  EXPECT_EQ(events[0].payload["frame"]["seq"], 4);
  EXPECT_EQ(events[0].payload["frame"]["snapshot"]["d"][0], 40);
  EXPECT_EQ(data_texts(events), std::vector<std::string>{"after"});
  // the reader kept the frame for memory writes
  auto m = monitor();
  ASSERT_TRUE(m);
  std::lock_guard lock(m->mutex);
  EXPECT_EQ(m->frames_received, 1u);
  ASSERT_TRUE(m->latest);
  EXPECT_EQ(m->latest->snapshot.d[0], 40);
}

TEST_F(Session, TextFrameTextGivesTheFrameFirstAndOneJoinedText) {
  ASSERT_NO_FATAL_FAILURE(open());
  pair.send(small_frame(1));
  // The first frame ends the holding back of text. It has to be seen before the events are
  // cleared, or it would mix with those of the chunk.
  ASSERT_TRUE(wait_events([](const auto& e) { return EventHost::count(e, "ladder:monitoring") >= 1; }));
  studio.host.clear();
  // A frame in the middle of a text, sent as one chunk: t= before it and 21 after it. The frame's
  // event comes first although two text bytes were ahead of it, and the two pieces arrive joined
  // as t=21.
  std::vector<std::uint8_t> chunk = {'t', '='};
  const auto frame = small_frame(2, 77);
  chunk.insert(chunk.end(), frame.begin(), frame.end());
  chunk.insert(chunk.end(), {'2', '1', '\n'});
  pair.send(chunk);
  ASSERT_TRUE(wait_events([](const auto& e) { return EventHost::count(e, "serial:data") >= 1; }));
  const auto events = studio.host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "ladder:monitoring");
  EXPECT_EQ(events[0].payload["frame"]["snapshot"]["d"][0], 77);
  EXPECT_EQ(events[1].name, "serial:data");
  EXPECT_EQ(text_of(events[1].payload["bytes"]), "t=21\n");
}

TEST_F(Session, AVanishingPortGivesOneErrorAndEndsTheReader) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto m = monitor();
  ASSERT_TRUE(m);
  // a peer that stops in the middle of a frame, then the port goes away
  const auto frame = small_frame(9);
  pair.send(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 12));
  pair.kill();
  ASSERT_TRUE(wait_events([](const auto& e) { return EventHost::count(e, "serial:error") >= 1; }));
  // a waiter sees the reader's end
  SessionSnapshotSource source(m, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(source.next(std::chrono::steady_clock::now() + 30s)->has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  {
    std::lock_guard lock(m->mutex);
    EXPECT_TRUE(m->reader_ended);
  }
  const auto events = studio.host.events();
  EXPECT_EQ(EventHost::count(events, "serial:error"), 1u);
  EXPECT_EQ(EventHost::count(events, "ladder:monitoring"), 0u);
  for (const Event& e : events)
    if (e.name == "serial:error") {
      EXPECT_EQ(e.payload["port"], pair.studio);
      EXPECT_FALSE(e.payload["message"].get<std::string>().empty());
    }
  // the session stays until closed, and closes cleanly
  EXPECT_TRUE(monitor());
  EXPECT_TRUE(studio.call("serial_close").value.is_null());
  EXPECT_FALSE(monitor());
  EXPECT_EQ(EventHost::count(studio.host.events(), "serial:error"), 1u);
}

TEST_F(Session, OpeningAgainClosesTheFirstSession) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto first = monitor();
  pair.send(small_frame(1));
  ASSERT_TRUE(wait_events([](const auto& e) { return EventHost::count(e, "ladder:monitoring") >= 1; }));
  ASSERT_NO_FATAL_FAILURE(open());
  auto second = monitor();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  {
    // The old reader has already ended when the second open answers; two readers on one port would
    // take bytes from each other.
    std::lock_guard lock(first->mutex);
    EXPECT_TRUE(first->reader_ended);
  }
  // the new session holds text back again and gets the frames from now on
  studio.host.clear();
  pair.send(small_frame(2, 5));
  ASSERT_TRUE(wait_events([](const auto& e) { return EventHost::count(e, "ladder:monitoring") >= 1; }));
  std::lock_guard lock(second->mutex);
  EXPECT_EQ(second->frames_received, 1u);
  // Still 1: frame 2 went to the second session alone. The pointer taken before reopening is what
  // keeps this monitor readable.
  std::lock_guard lock_first(first->mutex);
  EXPECT_EQ(first->frames_received, 1u);
}

TEST_F(Session, WritesReachThePeer) {
  ASSERT_NO_FATAL_FAILURE(open());
  // 0 and 255 show that the bytes pass unchanged: no end at a zero byte and no text conversion on
  // the way.
  const auto answer = studio.call("serial_write", {{"bytes", {104, 105, 0, 255}}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(pair.receive(4, 5s), (std::vector<std::uint8_t>{104, 105, 0, 255}));
}

TEST_F(Session, RefusalsAndTheirTexts) {
  struct Case {
    const char* command;
    nlohmann::json arguments;
    std::string text;
  };
  // The order matters: the first four are refused on their arguments or for lack of a session and
  // are tried while the port lock is held; the last two get as far as opening and run after its
  // release. The loops split the table at index 4.
  const Case cases[] = {
      {"serial_open", {{"port", ""}, {"baud", 9600}}, "serial_open: port가 비어 있습니다."},
      {"serial_open", {{"port", pair.studio}, {"baud", 0}}, "serial_open: baud가 0입니다."},
      {"serial_write", {{"bytes", nlohmann::json::array()}}, "serial_write: bytes가 비어 있습니다."},
      {"serial_write", {{"bytes", {1}}}, "serial_write: 활성 시리얼 세션이 없습니다."},
      {"serial_open", {{"port", "/dev/velka-no-such-port"}, {"baud", 9600}},
       "serial_open(/dev/velka-no-such-port @ 9600): No such file or directory"},
      {"serial_open", {{"port", pair.studio}, {"baud", 12345}},
       "serial_open(" + pair.studio + " @ 12345): unsupported baud rate 12345"},
  };
  // the argument checks answer at once, even while an upload holds the port
  auto held = studio.app.state<shell::SerialState>().port_lock.try_lock();
  ASSERT_TRUE(held);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto answer = studio.call(cases[i].command, cases[i].arguments);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, cases[i].text);
  }
  // and an open waits for the port lock
  auto waiting = studio.start("serial_open", {{"port", pair.studio}, {"baud", 115200}});
  // A missing answer means something only after some time; an immediate check would pass even if
  // the open did not wait for the lock.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(waiting->mutex);
    EXPECT_FALSE(waiting->done);
  }
  held->unlock();
  EXPECT_TRUE(testing::Studio::wait(waiting).ok);
  EXPECT_TRUE(studio.call("serial_close").ok);
  EXPECT_TRUE(studio.call("serial_close").value.is_null()) << "without a session";
  for (std::size_t i = 4; i < std::size(cases); ++i) {
    const auto answer = studio.call(cases[i].command, cases[i].arguments);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, cases[i].text);
  }
  EXPECT_FALSE(monitor()) << "a failed open leaves no session";
}

TEST_F(Session, APortHeldElsewhereIsBusy) {
  // another program holding the port with an advisory lock; it waits for the
  // lock, which the probing opens below take for a moment each
  const std::string held_port = pair.studio;
  // With --no-fork, flock turns into the sleep command itself, so the pid started here is the one
  // that holds the lock and killing it frees the port. With a fork, the sleeping child would keep
  // the lock after its parent was killed.
  const char* argv[] = {"flock", "--no-fork", held_port.c_str(), "sleep", "60", nullptr};
  pid_t holder = -1;
  ASSERT_EQ(::posix_spawnp(&holder, "flock", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  std::expected<SerialPort, PortOpenFailure> opened = std::unexpected(PortOpenFailure{});
  for (int i = 0; i < 500; ++i) {
    opened = SerialPort::open(held_port, 115200, 100ms);
    if (!opened && opened.error().kind == PortOpenFailure::Kind::Busy) break;
    // An open that succeeded is closed at once by this assignment; kept through the pause, it
    // would hold the port and flock could not get its lock.
    opened = std::unexpected(PortOpenFailure{});
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, PortOpenFailure::Kind::Busy);
  const auto answer = studio.call("serial_open", {{"port", held_port}, {"baud", 115200}});
  EXPECT_EQ(answer.value, "serial_open(" + held_port + " @ 115200): Device or resource busy");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // our own session keeps others out as long as it is open, and lets go after
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(SerialPort::open(held_port, 115200, 100ms).error().kind, PortOpenFailure::Kind::Busy);
  EXPECT_TRUE(studio.call("serial_close").ok);
  EXPECT_TRUE(SerialPort::open(held_port, 115200, 100ms).has_value());
}

// The full byte rate of 115200 baud (11,520 bytes/s) with garbage between
// some frames: every sequence number once, in order.
TEST_F(Session, NoFrameIsLostAtTheLineRate) {
  ASSERT_NO_FATAL_FAILURE(open());
  constexpr double kBytesPerSecond = 11520;
  constexpr int kFrames = 300;
  std::mt19937 random(5);
  std::vector<std::uint8_t> stream;
  std::vector<int> expected;
  for (int k = 0; k < kFrames; ++k) {
    // Sequence numbers are one byte: k = 254 gives 255, k = 255 gives 0, and the last frame, k =
    // 299, gives 44. The expected list holds the wrapped numbers.
    const auto seq = static_cast<std::uint8_t>(k + 1);
    const auto f = small_frame(seq, static_cast<std::int16_t>(k));
    stream.insert(stream.end(), f.begin(), f.end());
    expected.push_back(seq);
    if (k % 3 == 0) {
      for (int n = 0; n < 20; ++n) stream.push_back(static_cast<std::uint8_t>(random()));
      // The next real frame follows directly, so a decoder that took this start at its word and
      // skipped a whole frame's length would lose that frame.
      stream.insert(stream.end(), {0xAA, 0x55, 0x01});  // a frame start broken off
    }
  }
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < stream.size();) {
    // Bytes that should have left by now, counted from the start and not per round, so a late
    // wake-up is made up for: after 100 ms it is 1152. The send is cut at the stream's end.
    const auto due = static_cast<std::size_t>(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * kBytesPerSecond);
    if (due > at) {
      const std::size_t n = std::min(due - at, stream.size() - at);
      ASSERT_TRUE(pair.send(std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                      stream.begin() + static_cast<std::ptrdiff_t>(at + n))));
      at += n;
    }
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(wait_events([](const auto& e) { return EventHost::count(e, "ladder:monitoring") >= kFrames; }));
  std::vector<int> seen;
  for (const Event& e : studio.host.events())
    if (e.name == "ladder:monitoring") seen.push_back(e.payload["frame"]["seq"].get<int>());
  // One comparison covers loss, repetition and wrong order, as well as frames made up from the
  // garbage.
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace velka::monitor
