// The loopback host's event streams: emitted events, greetings while the
// workers are busy, the pace of events, answers after events, HEAD.
#include "loopback_test_support.hpp"

namespace velka::platform {
namespace {

TEST_F(LoopbackHostTest, EventStreamsReceiveEmittedEvents) {
  start();
  // Two streams, the event sent from a thread of neither, once both are open.
  std::promise<void> first_open, second_open;
  auto second_opened = second_open.get_future().share();
  auto has_event = [](const std::string& s) { return s.find("\n\ndata: ") != std::string::npos && s.ends_with("\n\n"); };
  std::string type;
  auto first = std::async(std::launch::async, [&] {
    auto c = client();
    return read_stream(c, [&] { first_open.set_value(); }, has_event, &type);
  });
  auto second = std::async(std::launch::async, [&] {
    auto c = client();
    return read_stream(c, [&] { second_open.set_value(); }, has_event);
  });
  first_open.get_future().wait();
  second_opened.wait();
  std::thread([this] {
    host_->emit("build-output", nlohmann::ordered_json{{"line", "Sketch uses 1024 bytes"}, {"n", 1}});
  }).join();
  const std::string expected = ": open\n\ndata: {\"event\":\"build-output\",\"payload\":{\"line\":\"Sketch uses 1024 bytes\",\"n\":1}}\n\n";
  EXPECT_EQ(first.get(), expected);
  EXPECT_EQ(second.get(), expected);
  EXPECT_EQ(type, "text/event-stream");

  // The closed streams are gone: later events still reach a new stream, and
  // nothing else.
  host_->emit("nobody", 1);
  std::promise<void> third_open;
  auto third = std::async(std::launch::async, [&] {
    auto c = client();
    return read_stream(c, [&] { third_open.set_value(); }, has_event);
  });
  third_open.get_future().wait();
  host_->emit("again", nullptr);
  EXPECT_EQ(third.get(), ": open\n\ndata: {\"event\":\"again\",\"payload\":null}\n\n");
}

// A new event stream is greeted while calls keep every worker of the host
// (32) and more calls wait for one: opening it waits for no worker.
TEST_F(LoopbackHostTest, ANewStreamIsGreetedWhileCallsKeepEveryWorker) {
  start();
  const std::string body = R"({"cmd":"block","window":"main"})";
  const std::string call = "POST /invoke HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Velka-Token: " + kToken +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body;
  std::vector<Socket> calls;
  for (int i = 0; i < 40; ++i) {
    calls.emplace_back(host_->port());
    ASSERT_TRUE(calls.back().connected() && calls.back().send(call));
  }
  ASSERT_TRUE(gate_.wait_blocked(32));
  Socket stream(host_->port());
  ASSERT_TRUE(stream.send("GET /events HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Velka-Token: " + kToken +
                          "\r\n\r\n"));
  const auto greeted = [](const std::string& t) { return t.find(": open\n\n\r\n") != std::string::npos; };
  const std::string got = stream.read_until(greeted, nullptr, 10s);
  EXPECT_TRUE(greeted(got)) << got;
  gate_.release();
  for (Socket& c : calls) {
    const std::string answer = c.read_until([](const std::string& t) { return !statuses(t).empty(); });
    EXPECT_EQ(statuses(answer), std::vector<int>{200}) << answer;
  }
}

// A run of events sent a millisecond apart (a board printing fast) reaches
// the reader in order and in one or a few pieces of the chunked answer, not
// in one piece each.
TEST_F(LoopbackHostTest, EventsSentCloseTogetherGoOutTogether) {
  start();
  Socket s(host_->port());
  std::string got = open_event_stream(s, host_header());
  ASSERT_NE(got.find("200 OK"), std::string::npos) << got;
  const std::size_t body = got.find("\r\n\r\n") + 4;
  host_->emit("first", 0);
  constexpr int kRun = 20;
  for (int i = 1; i <= kRun; ++i) {
    std::this_thread::sleep_for(1ms);
    host_->emit("run", i);
  }
  got += s.read_until([&](const std::string& t) { return t.find("\"payload\":" + std::to_string(kRun) + "}") != std::string::npos; });
  // The pieces of the chunked body after the greeting, and the events in order.
  std::vector<std::string> pieces;
  for (std::size_t at = body; at < got.size();) {
    const std::size_t line_end = got.find("\r\n", at);
    ASSERT_NE(line_end, std::string::npos);
    const std::size_t size = std::stoul(got.substr(at, line_end - at), nullptr, 16);
    ASSERT_LE(line_end + 2 + size + 2, got.size());
    pieces.push_back(got.substr(line_end + 2, size));
    at = line_end + 2 + size + 2;
  }
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front(), ": open\n\n");
  std::string events;
  for (std::size_t i = 1; i < pieces.size(); ++i) events += pieces[i];
  std::string expected = "data: {\"event\":\"first\",\"payload\":0}\n\n";
  for (int i = 1; i <= kRun; ++i) expected += "data: {\"event\":\"run\",\"payload\":" + std::to_string(i) + "}\n\n";
  EXPECT_EQ(events, expected);
  EXPECT_LE(pieces.size() - 1, 4U) << "the " << kRun + 1 << " events came in " << pieces.size() - 1 << " pieces";
}

// An answer never overtakes the events sent before it, though the stream
// would hold them back for its pace: when the answer has arrived, so have they.
TEST_F(LoopbackHostTest, AnAnswerBringsTheEventsSentBeforeIt) {
  start();
  Socket s(host_->port());
  std::string got = open_event_stream(s, host_header());
  ASSERT_NE(got.find(": open\n\n"), std::string::npos) << got;
  host_->emit("first", 0);
  got += s.read_until([](const std::string& t) { return t.find("\"first\"") != std::string::npos; });
  ASSERT_NE(got.find("\"first\""), std::string::npos) << got;
  host_->emit("stage", "write 100");
  EXPECT_EQ(call({{"cmd", "ping"}, {"window", "main"}})["value"], "pong");
  got += s.read_until([](const std::string& t) { return t.find("\"stage\"") != std::string::npos; }, nullptr, 5ms);
  EXPECT_NE(got.find("data: {\"event\":\"stage\",\"payload\":\"write 100\"}"), std::string::npos) << got;
}

// HEAD /events is answered with the stream's head and no body; the
// connection then serves the next request.
TEST_F(LoopbackHostTest, HeadOfTheEventStreamHasNoBody) {
  start();
  Socket s(host_->port());
  const std::string body = R"({"cmd":"ping","window":"main"})";
  ASSERT_TRUE(s.send("HEAD /events HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Velka-Token: " + kToken +
                     "\r\n\r\nPOST /invoke HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Velka-Token: " + kToken +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body));
  const std::string got = s.read_until([](const std::string& t) { return t.ends_with(R"({"ok":true,"value":"pong"})"); });
  ASSERT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
  const std::size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << got;
  EXPECT_THAT(got.substr(0, head_end), HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(got.substr(head_end + 4), StartsWith("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_THAT(got, ::testing::EndsWith(R"({"ok":true,"value":"pong"})")) << got;
}

TEST_F(LoopbackHostTest, AnswersAndEventsAreSentUncompressed) {
  start();
  httplib::Client raw = client();
  raw.set_decompress(false);
  const httplib::Headers headers = {{"X-Velka-Token", kToken}, {"Accept-Encoding", "gzip, deflate, br, zstd"}};
  const std::string big(200000, 'x');
  auto res = raw.Post("/invoke", headers, nlohmann::json({{"cmd", "echo"}, {"window", "main"}, {"args", {{"text", big}}}}).dump(),
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body, nlohmann::json({{"ok", true}, {"value", {{"text", big}}}}).dump());
}

}  // namespace
}  // namespace velka::platform
