// The uploader's progress bars read into write and verify events, and the
// JSON of the stage events.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <velka/build/progress.hpp>

namespace velka::build {
namespace {

using Pairs = std::vector<ProgressPair>;

// Each case gives one line and the pair expected from it. A readable percent wins over the bar;
// otherwise each "#" counts as 2, so "Writing | ### | abc% 0.1s" gives 6. The limits differ: 250
// is taken and cut to 100, while 300 is not taken as a number and falls back to the bar's 6. Only
// the exact words Writing and Reading open a bar, and a foreign byte among the "#" rejects the
// whole line.
TEST(UploadProgress, ReadsOneBarLine) {
  struct Case {
    const char* line;
    std::optional<ProgressPair> pair;
  };
  const std::vector<Case> cases = {
      {"Writing | ################################################## | 100% 0.80s", ProgressPair{true, 100}},
      {"Writing | #####", ProgressPair{true, 10}},
      {"Reading | ######## | 16% 0.10s", ProgressPair{false, 16}},
      {"  \tWriting | ## | 7%", ProgressPair{true, 7}},
      {"Writing | ### | abc% 0.1s", ProgressPair{true, 6}},
      {"Writing | ### | 300% 0.1s", ProgressPair{true, 6}},
      {"Writing | ### | 250%", ProgressPair{true, 100}},
      {"Writing | ### | +42 %", ProgressPair{true, 42}},
      {"Writing | ### | -4%", ProgressPair{true, 6}},
      {"Writing | ### | %", ProgressPair{true, 6}},
      {"Writing | ### | 0.80s", ProgressPair{true, 6}},
      {"Writing |", ProgressPair{true, 0}},
      {"Writing | #x#", std::nullopt},
      {"Writing |#", ProgressPair{true, 2}},
      {"Writing", std::nullopt},
      {"writing | ###", std::nullopt},
      {"Erasing | ###", std::nullopt},
      {"Writing | ##\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The parser remembers the last pair it gave, so each case needs a fresh one. With a shared
    // parser the 6 of the "abc%" line, coming after the 7 of the line before, would be dropped as
    // a backward step.
    ProgressLineParser parser;
    EXPECT_EQ(parse_upload_progress(parser, c.line), c.pair);
  }
}

// Within a phase a pair is given only when the percent rises. A drop counts as a new bar only once
// the last one had reached 100, which is why 100 then 4 gives both values but 40 then 30 gives
// one. A change of phase passes at the same percent.
TEST(UploadProgress, SuppressesRepeatsAndBackwardStepsWithinAPhase) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    Pairs produced;
  };
  const std::vector<Case> cases = {
      {"the same line twice", {"Writing | ## | 40%", "Writing | ## | 40%"}, {{true, 40}}},
      {"40 then 30", {"Writing | ## | 40%", "Writing | ## | 30%"}, {{true, 40}}},
      {"100 then 4: a new bar", {"Writing | ## | 100%", "Writing | ## | 4%"}, {{true, 100}, {true, 4}}},
      {"a change of phase at the same percent", {"Writing | ## | 100%", "Reading | ## | 100%"},
       {{true, 100}, {false, 100}}},
      {"the first value, also 0", {"Reading |"}, {{false, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressLineParser parser;
    Pairs produced;
    for (const std::string& line : c.lines) {
      // An empty result means either an unreadable line or a suppressed pair, so the list holds
      // just what a caller would pass on.
      if (auto pair = parse_upload_progress(parser, line)) produced.push_back(*pair);
    }
    EXPECT_EQ(produced, c.produced);
  }
}

TEST(UploadProgress, SplitsChunksAtCarriageReturnsAndLineFeeds) {
  ProgressLineParser parser;
  // A growing bar is read at the end of each chunk; its end at the CR does
  // not repeat it.
  EXPECT_EQ(split_output_lines(parser, "avrdude: writing\nWriting | #"), (Pairs{{true, 2}}));
  // The chunk continues the kept line, which is now "Writing | ##": two marks, 4 percent.
  EXPECT_EQ(split_output_lines(parser, "#"), (Pairs{{true, 4}}));
  // An empty chunk leaves the unfinished line as it was, and reading it again gives the same 4,
  // which is suppressed.
  EXPECT_EQ(split_output_lines(parser, ""), Pairs{});
  // One chunk closes the old bar at 6, brings a complete bar at 100 and opens a reading bar at 4.
  // The empty line between CR and LF gives nothing.
  EXPECT_EQ(split_output_lines(parser, "#\rWriting | ##### | 100%\r\nReading | ##"),
            (Pairs{{true, 6}, {true, 100}, {false, 4}}));
  // The unfinished line stays in the parser so that the next chunk can extend it.
  EXPECT_EQ(parser.line, "Reading | ##");
}

TEST(UploadProgress, KeepsTheFirst256BytesOfALine) {
  ProgressLineParser parser;
  std::string bar = "Writing | " + std::string(290, '#');  // 300 bytes
  split_output_lines(parser, bar);
  EXPECT_EQ(parser.line, bar.substr(0, 256));
  // 246 "#" read, limited to 100.
  EXPECT_EQ(parser.last_percent, 100);
  // A tail beyond the first 256 bytes is never seen.
  ProgressLineParser tail_parser;
  // The bar and its closing mark take 10 + 20 + 2 = 32 bytes and the spaces 250 more, so "7%"
  // starts at byte 282, past the limit. The 20 marks decide instead: 40.
  EXPECT_EQ(split_output_lines(tail_parser, "Writing | " + std::string(20, '#') + " |" + std::string(250, ' ') + "7%"),
            (Pairs{{true, 40}}));
}

TEST(UploadProgress, TheSinkSendsVerifyOnlyAfterAWriteAndNoRepeats) {
  std::vector<UploadStageEvent> sent;
  auto filter = std::make_shared<UploadProgressFilter>();
  ProgressSink sink = upload_progress_sink(filter, [&](const UploadStageEvent& e) { sent.push_back(e); });
  sink(false, 16);  // a reading bar before any writing bar
  sink(true, 50);
  sink(true, 50);   // the other stream reports the same value
  sink(true, 100);
  sink(false, 16);
  sink(false, 16);
  // Six calls leave three events: the early reading bar and the two repeats are dropped. Verify at
  // 16 passes after write at 100 because the stage differs.
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(stage_event_json(sent[0]).dump(), R"({"stage":"write","percent":50,"maxSecs":null})");
  EXPECT_EQ(stage_event_json(sent[1]).dump(), R"({"stage":"write","percent":100,"maxSecs":null})");
  EXPECT_EQ(stage_event_json(sent[2]).dump(), R"({"stage":"verify","percent":16,"maxSecs":null})");
}

// Both threads share one sink and one filter, as when two output streams of the uploader report
// the same bar.
TEST(UploadProgress, TheSinkIsSafeFromTwoThreads) {
  std::atomic<int> count{0};
  auto filter = std::make_shared<UploadProgressFilter>();
  // The counter is atomic because the callback can run on either thread.
  ProgressSink sink = upload_progress_sink(filter, [&](const UploadStageEvent&) { ++count; });
  auto feed = [&] {
    for (int round = 0; round < 200; ++round) {
      for (std::uint8_t p = 0; p <= 100; p += 10) sink(true, p);
    }
  };
  std::thread a(feed);
  std::thread b(feed);
  a.join();
  b.join();
  // A value is dropped only if it equals the last event, which means it was already sent. Each of
  // the eleven values 0, 10 ... 100 is therefore sent at least once. How many more get through
  // depends on how the threads interleave, so no upper limit is checked.
  EXPECT_GE(count.load(), 11);
  EXPECT_EQ(filter->last_event->stage, UploadStage::Write);
}

TEST(UploadProgress, StageEventsAreSentAsTheirJson) {
  std::vector<std::pair<std::string, std::string>> events;
  EventEmitter emitter = [&](std::string_view event, const nlohmann::ordered_json& payload) {
    events.emplace_back(std::string(event), payload.dump());
  };
  const StageSink stages = app_stage_sink(emitter);
  stages({UploadStage::Transpile, std::nullopt, std::nullopt});
  stages({UploadStage::Done, 100, std::nullopt});
  stages({UploadStage::Eeprom, std::nullopt, 12});
  stages({UploadStage::Cancelled, std::nullopt, std::nullopt});
  // The output text travels as a JSON string, so its quotes and line feed arrive escaped in the
  // dumped payload.
  emit_upload_output(&emitter, "line \"1\"\n");
  // Without an emitter the text is dropped; the expected list has no entry for it.
  emit_upload_output(nullptr, "dropped");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"upload:stage", R"({"stage":"transpile","percent":null,"maxSecs":null})"},
      {"upload:stage", R"({"stage":"done","percent":100,"maxSecs":null})"},
      {"upload:stage", R"({"stage":"eeprom","percent":null,"maxSecs":12})"},
      {"upload:stage", R"({"stage":"cancelled","percent":null,"maxSecs":null})"},
      {"upload:output", R"("line \"1\"\n")"},
  };
  EXPECT_EQ(events, expected);
  const std::vector<std::string_view> texts = {"transpile", "prepare", "compile", "write", "verify",
                                               "eeprom",    "done",    "failed",  "cancelled"};
  // The cast ties each name to its enumerator's position, so inserting or reordering a stage fails
  // here until the list follows.
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(stage_text(static_cast<UploadStage>(i)), texts[i]);
}

}  // namespace
}  // namespace velka::build
