// The server process and its relay through the commands, against a
// scripted fake server (fake_server.cpp).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <support/fs.hpp>
#include <velka/lsp/framing.hpp>
#include <velka/lsp/manager.hpp>
#include <velka/shell/states.hpp>

#include "lsp_test_kit.hpp"

namespace velka::lsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Event;
using testing::EventHost;
using testing::TempDir;

// Linux keeps the /proc entry of an ended child until its parent has waited for it, so false here
// shows the process both ended and reaped.
bool process_listed(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// Picks the relayed messages out of the recorded events in the order they came. The lookup with at
// throws when a payload has no message field, so a malformed event fails the test instead of being
// passed over.
std::vector<std::string> messages_of(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (e.name == "lsp:message") out.push_back(e.payload.at("message").get<std::string>());
  }
  return out;
}

// Drives the manager through the same commands as the interface. Each test sets a script, starts
// the fake server with it and then looks at the answers and at the events that the host recorded.
class ServerRelay : public ::testing::Test {
 protected:
  // All three tool variables point at the fake server, so the preparation finds each file it looks
  // for. Tests that need a failing lookup or start overwrite one of them afterwards.
  ServerRelay()
      : app(host, runtime,
            shell::FolderSource{[this] { return std::expected<fs::path, std::string>(dir.path() / "config"); },
                                [this] { return std::expected<fs::path, std::string>(dir.path() / "data"); }}) {
    ::setenv("VELKA_ARDUINO_LANGUAGE_SERVER", VELKA_LSP_FAKE_SERVER, 1);
    ::setenv("VELKA_CLANGD", VELKA_LSP_FAKE_SERVER, 1);
    ::setenv("VELKA_ARDUINO_CLI", VELKA_LSP_FAKE_SERVER, 1);
  }
  // Runs before any member is destroyed: the server is stopped and its threads are waited for
  // while host, runtime and app still exist. A test may have stopped the server already, since a
  // stop with nothing running succeeds too.
  ~ServerRelay() override {
    testing::call(app, "lsp_stop", nlohmann::json::object());
    EXPECT_TRUE(wait_for_server_threads(10s));
    ::unsetenv("LSP_FAKE_SCRIPT");
  }

  // The script travels in the environment, so it has to be set before the start. A start while a
  // server runs replaces that server.
  testing::Answer start(const std::string& script) {
    ::setenv("LSP_FAKE_SCRIPT", script.c_str(), 1);
    return testing::call(app, "lsp_start", nlohmann::json::object());
  }
  testing::Answer send(const std::string& message) {
    return testing::call(app, "lsp_send", nlohmann::json{{"message", message}});
  }
  shell::LspManager& manager() { return app.state<shell::LspManager>(); }

  // The order of the members matters: app is built from host and runtime and its folder functions
  // read dir, so those three come first and are destroyed after it.
  TempDir dir;
  EventHost host;
  platform::Runtime runtime{2, 4};
  shell::App app;
  // A member only so that its initializer registers the manager as soon as app exists, before a
  // test body sends the first command. It must stay below app.
  bool managed = app.manage(std::make_shared<shell::LspManager>());
};

TEST_F(ServerRelay, NothingRunning) {
  EXPECT_EQ(send("{}").value, "LSP 미실행");
  EXPECT_TRUE(testing::call(app, "lsp_stop", nlohmann::json::object()).ok);
  EXPECT_TRUE(testing::call(app, "lsp_stop", nlohmann::json::object()).ok);
}

TEST_F(ServerRelay, FramingTableThroughAServer) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> messages;
  };
  // In the scripts a real line break separates the steps, while the doubled backslashes reach the
  // fake server as escapes for it to turn into bytes. In the second case length 1 takes "a" and
  // the next header begins right behind it, then length 2 takes "bc". In the case with the invalid
  // body, the three bytes are a, FF and b, and FF arrives as the replacement character EF BF BD.
  const std::vector<Case> cases = {
      {"split header", "out:Content-Le\nsleep:30\nout:ngth: 2\\r\nsleep:30\nout:\\n\\r\\n{}", {"{}"}},
      {"several in one read", "out:Content-Length: 1\\r\\n\\r\\naContent-Length: 2\\r\\n\\r\\nbc", {"a", "bc"}},
      {"bad header", "out:Content-Length: x\\r\\n\\r\\nContent-Length: 2\\r\\n\\r\\nok", {"ok"}},
      {"invalid UTF-8 body", "out:Content-Length: 3\\r\\n\\r\\na\\xFFb", {"a\xEF\xBF\xBD" "b"}},
      // 64 MiB and one byte are refused; the relay carries on after them.
      {"oversized message", "big:67108865\nout:Content-Length: 5\\r\\n\\r\\nafter", {"after"}},
  };
  for (const Case& c : cases) {
    // Forgets the messages of the case before, which would otherwise satisfy the wait below at
    // once.
    host.clear();
    ASSERT_TRUE(start(c.script).ok) << c.what;
    // Each script ends with a last message; more could only come before it.
    EXPECT_TRUE(host.wait_until([&](const auto& events) { return messages_of(events).size() >= c.messages.size(); }, 30s))
        << c.what;
    // The wait ends at the expected number or more, so the exact comparison also catches a surplus
    // message and a wrong order.
    EXPECT_EQ(messages_of(host.events()), c.messages) << c.what;
  }
  // Every restart stopped its predecessor: no end was reported.
  EXPECT_EQ(host.count("lsp:exit"), 0u);
}

TEST_F(ServerRelay, SendWritesOneFramePerMessage) {
  const fs::path copy = dir.path() / "received";
  ASSERT_TRUE(start("copy:" + copy.string()).ok);
  EXPECT_TRUE(send("{\"\xED\x95\x9C\":1}").ok);
  EXPECT_TRUE(send("").ok);
  const std::string expected = encode_frame("{\"\xED\x95\x9C\":1}") + encode_frame("");
  // The length counts bytes, not characters: the Korean letter takes three, and with the braces,
  // quotes, colon and digit that makes 9. The 20 characters compared are 16 for the name with its
  // blank, one digit, and three of the four line-end bytes.
  EXPECT_EQ(expected.substr(0, 20), "Content-Length: 9\r\n\r");
  std::string got;
  // The server writes its copy in its own time, so the file may be absent or short at first. The
  // loop looks up to 400 times, 5 ms apart, for about two seconds.
  for (int i = 0; i < 400 && got.size() < expected.size(); ++i) {
    got = support::read_file(copy).value_or("");
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(got, expected);
}

TEST_F(ServerRelay, AServerThatEndsIsReportedOnce) {
  ASSERT_TRUE(start("out:Content-Length: 4\\r\\n\\r\\nlast\nexit:3").ok);
  // Waits until the exit event is the latest one, so the message before it must have been relayed
  // already.
  ASSERT_TRUE(host.wait_until([](const auto& events) { return !events.empty() && events.back().name == "lsp:exit"; }));
  EXPECT_EQ(messages_of(host.events()), std::vector<std::string>{"last"});
  // The event carries -1 although the script exits with 3. The real code appears in the error of
  // the next send.
  EXPECT_EQ(host.events().back().payload, nlohmann::ordered_json({{"code", -1}}));

  // The manager still holds the ended server here. This send hits the broken pipe, tells the exit
  // code and lets go of the server, so the send after it finds none running.
  const auto first = send("{}");
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.value, "als 종료 감지(exit code: 3) — als stdin 기록 실패: Broken pipe");
  EXPECT_EQ(send("{}").value, "LSP 미실행");
  EXPECT_EQ(host.count("lsp:exit"), 1u);
}

TEST_F(ServerRelay, StopAndRestartLeaveNoProcessAndReportNothing) {
  ASSERT_TRUE(start("").ok);
  // The pid is optional and is read without a check, which the assertion on the start just before
  // makes valid.
  const pid_t first = *held_server_pid(manager());
  ASSERT_TRUE(start("").ok);
  const pid_t second = *held_server_pid(manager());
  EXPECT_NE(first, second);
  // Checked without a wait: the start has to return only after the replaced process is gone. The
  // same holds for the stop below.
  EXPECT_FALSE(process_listed(first));
  EXPECT_TRUE(testing::call(app, "lsp_stop", nlohmann::json::object()).ok);
  EXPECT_FALSE(process_listed(second));
  EXPECT_FALSE(held_server_pid(manager()));
  EXPECT_TRUE(wait_for_server_threads(10s));
  EXPECT_EQ(host.count("lsp:exit"), 0u);
}

TEST_F(ServerRelay, FailedPreparationLeavesTheServerRunning) {
  ASSERT_TRUE(start("").ok);
  const pid_t running = *held_server_pid(manager());
  const std::string missing = (dir.path() / "no-clangd").string();
  ::setenv("VELKA_CLANGD", missing.c_str(), 1);
  EXPECT_EQ(start("").value, "환경변수 VELKA_CLANGD가 " + missing + "를 가리키지만 그 파일이 없습니다.");
  // The lookup failed before the running server was touched, so the pid is the same as before.
  EXPECT_EQ(held_server_pid(manager()), running);
  EXPECT_TRUE(send("{}").ok);
}

TEST_F(ServerRelay, AServerThatCannotStartLeavesNoneRunning) {
  ASSERT_TRUE(start("").ok);
  const pid_t old = *held_server_pid(manager());
  // A regular file that is no program: found, but it cannot be started.
  const fs::path text = dir.path() / "not-a-program";
  ASSERT_TRUE(support::write_file_atomic(text, "text"));
  ::setenv("VELKA_ARDUINO_LANGUAGE_SERVER", text.c_str(), 1);
  // The lookup accepts the file because it exists, and only the launch fails. By then the old
  // server has been stopped, so unlike after a failed lookup none is left.
  EXPECT_EQ(start("").value, "als spawn 실패: Permission denied");
  EXPECT_FALSE(held_server_pid(manager()));
  EXPECT_FALSE(process_listed(old));
  EXPECT_EQ(send("{}").value, "LSP 미실행");
  EXPECT_EQ(host.count("lsp:exit"), 0u);
}

TEST_F(ServerRelay, AServerThatStopsReadingCannotHangSends) {
  // The write is bounded: the frame went in part, so the server's input is
  // broken and the server is ended, its end reported once.
  ASSERT_TRUE(start("stall").ok);
  // Taken now, because the manager no longer holds the server once the send has failed.
  const pid_t stalled = *held_server_pid(manager());
  // 1 MiB is far more than the 64 KiB a Linux pipe holds by default, so the write must block part
  // of the way through the frame.
  const std::string big(1 << 20, 'x');
  const auto sent = send_message(manager(), big, 300ms);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "als stdin 기록 실패: 서버가 300 ms 안에 입력을 읽지 않음 — 서버 종료");
  EXPECT_TRUE(host.wait_until([](const auto& events) { return !events.empty() && events.back().name == "lsp:exit"; }));
  EXPECT_EQ(send("{}").value, "LSP 미실행");
  // The threads have to finish first; the process could still be listed if it were looked for
  // earlier.
  EXPECT_TRUE(wait_for_server_threads(10s));
  EXPECT_FALSE(process_listed(stalled));
  EXPECT_EQ(host.count("lsp:exit"), 1u);
}

TEST_F(ServerRelay, StopDoesNotWaitForABlockedSend) {
  ASSERT_TRUE(start("stall").ok);
  const pid_t stalled = *held_server_pid(manager());
  // The limit of 600 s is far beyond the 20 s allowed below, so a send that returns in that time
  // was ended by the stop and not by its own limit. A future from std::async waits for its call
  // when destroyed, so the call cannot outlive the fixture it uses.
  auto blocked = std::async(std::launch::async, [this] { return send_message(manager(), std::string(1 << 20, 'x'), 600s); });
  // The send is under way once the pipe is full: give it that moment.
  EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
  const auto stopped = std::async(std::launch::async, [this] { return testing::call(app, "lsp_stop", {}); });
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(process_listed(stalled));
  EXPECT_TRUE(wait_for_server_threads(10s));
  // An end that was asked for is not reported, in contrast to the server ended after a send ran
  // out of time.
  EXPECT_EQ(host.count("lsp:exit"), 0u);
}

TEST_F(ServerRelay, ErrorOutputGoesToTheLog) {
  ASSERT_TRUE(start("err:clangd says hello\\r\\n").ok);
  const pid_t pid = *held_server_pid(manager());
  const fs::path path = dir.path() / "data" / "logs" / "als-stderr.log";
  // Waits up to about 10 s for the line to reach the log before the stop, which could otherwise
  // end the server before it has written anything.
  for (int i = 0; i < 1000 && support::read_file(path).value_or("").find("hello") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(testing::call(app, "lsp_stop", nlohmann::json::object()).ok);
  ASSERT_TRUE(wait_for_server_threads(10s));
  const auto log = support::read_file(path);
  ASSERT_TRUE(log);
  // Only the end of each line's prefix is compared; what stands before the pid is left open.
  const std::string tag = " pid=" + std::to_string(pid) + "] ";
  EXPECT_NE(log->find(tag + "--- als spawn ---\n"), std::string::npos) << *log;
  // The server ended its line with a carriage return and a line feed, and the log keeps the line
  // feed alone.
  EXPECT_NE(log->find(tag + "clangd says hello\n"), std::string::npos) << *log;
}

TEST(FindLanguageServer, EnvironmentThenLspFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "clangd" / "bin");
  ASSERT_TRUE(support::write_file_atomic(dir.path() / "clangd" / "bin" / "clangd", ""));
  const std::string folder = dir.path().string();
  // Stands in for the environment and gives the same value for whichever variable is asked, so the
  // process's own variables play no part.
  auto env = [&](std::optional<std::string> value) {
    return [value](const char*) { return value; };
  };
  EXPECT_EQ(find_language_server(Which::Clangd, dir.path(), env(std::nullopt)).value(),
            dir.path() / "clangd" / "bin" / "clangd");
  EXPECT_EQ(find_language_server(Which::LanguageServer, dir.path(), env(std::nullopt)).error(),
            "[\"arduino-language-server\"] 을 찾지 못했습니다(env VELKA_ARDUINO_LANGUAGE_SERVER / " + folder +
                "/arduino-language-server 모두 부재).");
  // A folder is no program, and a set variable is the only place looked at.
  EXPECT_EQ(find_language_server(Which::Clangd, dir.path(), env(folder)).error(),
            "환경변수 VELKA_CLANGD가 " + folder + "를 가리키지만 그 파일이 없습니다.");
  EXPECT_EQ(find_language_server(Which::Clangd, dir.path(), env("")).error(),
            "환경변수 VELKA_CLANGD가 를 가리키지만 그 파일이 없습니다.");
  // Takes away the file that the first lookup found, so the same call now fails and names the
  // variable and the path it tried.
  fs::remove_all(dir.path() / "clangd");
  EXPECT_EQ(find_language_server(Which::Clangd, dir.path(), env(std::nullopt)).error(),
            "[\"clangd\", \"bin\", \"clangd\"] 을 찾지 못했습니다(env VELKA_CLANGD / " + folder +
                "/clangd/bin/clangd 모두 부재).");
}

}  // namespace
}  // namespace velka::lsp
