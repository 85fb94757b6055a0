// The stream splitter: text held back until the first frame or 500 ms,
// frames before text within one feed, bounded buffers, and every valid
// frame found whatever garbage and chunking surround it.
#include <gtest/gtest.h>

#include <random>
#include <fmt/format.h>
#include <string>

#include <velka/monitor/session.hpp>

#include "frame_bytes.hpp"

namespace velka::monitor {
namespace {

using testing::Bytes;
using testing::small_frame;
using namespace std::chrono_literals;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Clock::time_point t0{};

TEST(Splitter, TextAloneIsHeldUntilTheQuietTimeThenShownAtOnce) {
  MonitorStreamSplitter s(t0);
  EXPECT_TRUE(s.feed(text("boot "), t0 + 10ms).text.empty());
  EXPECT_TRUE(s.feed(text("ok\r\n"), t0 + 300ms).text.empty());
  EXPECT_TRUE(s.release_if_due(t0 + 499ms).empty());
  EXPECT_EQ(s.release_if_due(t0 + 500ms), text("boot ok\r\n"));
  EXPECT_TRUE(s.released());
  // afterwards every feed's text comes out at once
  EXPECT_EQ(s.feed(text("more"), t0 + 510ms).text, text("more"));
  // a feed after the quiet time releases the held text in front of its own
  MonitorStreamSplitter late(t0);
  late.feed(text("ab"), t0);
  EXPECT_EQ(late.feed(text("cd"), t0 + 600ms).text, text("abcd"));
}

TEST(Splitter, BytesBeforeTheFirstFrameAreNeverShown) {
  // opened in the middle of a frame: its tail, then whole frames
  const Bytes first = small_frame(7, 5);
  const Bytes tail(first.begin() + 9, first.end());
  MonitorStreamSplitter s(t0);
  auto out = s.feed(cat({text("noise"), tail}), t0 + 50ms);
  EXPECT_TRUE(out.frames.empty());
  out = s.feed(cat({small_frame(8, 6), text("hi")}), t0 + 100ms);
  ASSERT_EQ(out.frames.size(), 1u);
  EXPECT_EQ(out.frames[0].seq, 8);
  EXPECT_EQ(out.frames[0].snapshot.d[0], 6);
  EXPECT_EQ(out.text, text("hi"));
  EXPECT_TRUE(s.released());
  EXPECT_TRUE(s.release_if_due(t0 + 1s).empty()) << "the held noise is gone for good";
}

TEST(Splitter, TextFrameTextGivesTheFrameAndOneJoinedText) {
  MonitorStreamSplitter s(t0);
  s.release_if_due(t0 + 500ms);
  const auto out = s.feed(cat({text("T=21"), small_frame(1, 42), text("C\r\n")}), t0 + 600ms);
  ASSERT_EQ(out.frames.size(), 1u);
  EXPECT_EQ(out.frames[0].snapshot.d[0], 42);
  EXPECT_EQ(out.text, text("T=21C\r\n"));
}

TEST(Splitter, HeldTextKeepsItsNewestBytes) {
  MonitorStreamSplitter s(t0);
  Bytes many;
  for (int i = 0; i < 40000; ++i) many.push_back(static_cast<std::uint8_t>('a' + i % 26));
  for (std::size_t at = 0; at < many.size(); at += 1024)
    s.feed(std::span<const std::uint8_t>(many).subspan(at, std::min<std::size_t>(1024, many.size() - at)), t0 + 1ms);
  const Bytes shown = s.release_if_due(t0 + 500ms);
  ASSERT_EQ(shown.size(), MonitorStreamSplitter::kHeldLimit);
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), many.end() - static_cast<std::ptrdiff_t>(shown.size())));
}

// A board reset in the middle of a frame (an auto-reset on open, a boot
// loader that runs a new upload) leaves the start of a frame that the next
// frame cuts short: none of its bytes are text, whether the stream was
// already released or the cut frame came first and the new program's
// frames only after the quiet time, and whichever program's frames are
// the longer.
TEST(Splitter, AFrameCutShortByTheNextFrameLeavesNoText) {
  auto frame_of = [](std::uint8_t seq, std::size_t words) {
    MonitorSnapshot s = testing::small_snapshot(static_cast<std::int16_t>(seq));
    s.d.assign(words, static_cast<std::int16_t>(seq));
    return testing::frame_bytes(seq, testing::snapshot_payload(s));
  };
  struct Case {
    std::size_t old_words, new_words;
    std::size_t kept;  // bytes of the old frame sent before the reset; 0: all but its checksum
  };
  const Case cases[] = {{170, 12, 2}, {170, 12, 4}, {170, 12, 6}, {170, 12, 7}, {170, 12, 100}, {170, 12, 0},
                        {12, 170, 2}, {12, 170, 5}, {12, 170, 30}, {12, 170, 0}, {40, 40, 100}};
  for (const Case& c : cases) {
    const Bytes old = frame_of(9, c.old_words);
    ASSERT_LT(c.kept, old.size());
    const Bytes cut(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(c.kept ? c.kept : old.size() - 1));
    const Bytes fresh = cat({frame_of(1, c.new_words), text("y"), frame_of(2, c.new_words), frame_of(3, c.new_words)});
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{1024}}) {
      SCOPED_TRACE(fmt::format("old {} words, new {} words, {} bytes kept, chunks of {}", c.old_words, c.new_words,
                               cut.size(), chunk));
      auto feed_all = [&](MonitorStreamSplitter& s, const Bytes& bytes, Clock::time_point at, MonitorStreamSplitter::Split& out) {
        for (std::size_t i = 0; i < bytes.size(); i += chunk) {
          auto part = s.feed(std::span<const std::uint8_t>(bytes).subspan(i, std::min(chunk, bytes.size() - i)), at);
          for (auto& f : part.frames) out.frames.push_back(std::move(f));
          out.text.insert(out.text.end(), part.text.begin(), part.text.end());
        }
      };
      auto seqs = [](const MonitorStreamSplitter::Split& out) {
        std::vector<int> got;
        for (const auto& f : out.frames) got.push_back(f.seq);
        return got;
      };
      // released by an earlier frame of the old program
      MonitorStreamSplitter running(t0);
      MonitorStreamSplitter::Split out;
      feed_all(running, cat({frame_of(8, c.old_words), text("x"), cut, fresh}), t0 + 10ms, out);
      EXPECT_EQ(seqs(out), (std::vector<int>{8, 1, 2, 3}));
      EXPECT_EQ(std::string(out.text.begin(), out.text.end()), "xy");
      // opened on the cut frame; the new program's frames after the quiet time
      MonitorStreamSplitter opened(t0);
      MonitorStreamSplitter::Split first;
      feed_all(opened, cut, t0 + 10ms, first);
      EXPECT_TRUE(opened.release_if_due(t0 + 600ms).empty());
      feed_all(opened, fresh, t0 + 900ms, first);
      EXPECT_EQ(seqs(first), (std::vector<int>{1, 2, 3}));
      EXPECT_EQ(std::string(first.text.begin(), first.text.end()), "y");
    }
  }
}

// Garbage, damaged, truncated and oversized frames between valid ones, in
// any chunking: each valid frame once, in order, the buffer bounded, and
// the text of the stream never held behind a frame that does not come.
TEST(Splitter, EveryValidFrameSurvivesTheGarbageAroundIt) {
  std::mt19937 random(11);
  Bytes stream;
  std::vector<std::uint8_t> seqs;
  Bytes damaged = small_frame(200, 1);
  damaged[10] ^= 0x40;
  Bytes version2 = small_frame(201, 1);
  version2[2] = 2;
  const Bytes oversized = {0xAA, 0x55, 0x01, 0x01, 0x10, 0x09};  // claims 4097 bytes
  const Bytes huge_claim = {0xAA, 0x55, 0x01, 0x00, 0x10, 0x09};  // claims 4096 bytes, then stops
  const Bytes whole = small_frame(202);
  const Bytes truncated(whole.begin(), whole.begin() + 20);
  const std::vector<Bytes> junk = {text("OK\r\n"), {0xAA}, {0xAA, 0x41}, damaged, version2, oversized, truncated};
  for (int k = 0; k < 60; ++k) {
    const Bytes& j = junk[static_cast<std::size_t>(k) % junk.size()];
    stream.insert(stream.end(), j.begin(), j.end());
    for (int n = 0; n < k % 13; ++n) {
      const auto b = static_cast<std::uint8_t>(random());
      stream.push_back(b == 'x' ? 'y' : b);  // 'x' marks the filler below
    }
    const auto seq = static_cast<std::uint8_t>(k + 1);
    const Bytes f = small_frame(seq, static_cast<std::int16_t>(k));
    stream.insert(stream.end(), f.begin(), f.end());
    seqs.push_back(seq);
  }
  // a claimed frame of 4096 bytes that never completes, then text: the text
  // still comes out once enough bytes have passed the frame's claimed end
  stream.insert(stream.end(), huge_claim.begin(), huge_claim.end());
  const Bytes last = small_frame(99, 99);
  Bytes filler(5000, 'x');
  stream.insert(stream.end(), filler.begin(), filler.end());
  stream.insert(stream.end(), last.begin(), last.end());
  seqs.push_back(99);

  for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{97}, std::size_t{1024}}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    MonitorStreamSplitter s(t0);
    std::vector<std::uint8_t> got;
    std::size_t x_shown = 0;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const auto part = std::span<const std::uint8_t>(stream).subspan(at, std::min(chunk, stream.size() - at));
      const auto out = s.feed(part, t0 + 1ms);
      for (const MonitorFrame& f : out.frames) got.push_back(f.seq);
      x_shown += static_cast<std::size_t>(std::count(out.text.begin(), out.text.end(), 'x'));
      ASSERT_LE(s.buffered(), MonitorStreamSplitter::kScanLimit);
    }
    EXPECT_EQ(got, seqs);
    EXPECT_EQ(x_shown, filler.size());
  }
}

}  // namespace
}  // namespace velka::monitor
