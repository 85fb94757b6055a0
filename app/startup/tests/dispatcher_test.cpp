/*
 * Tests the path of a command from the window's permission check through the dispatcher to its
 * answer, along with the command table and the managed states behind it. The Dispatch fixture
 * calls dispatch_command directly and polls for the answer, so it serves sync and async commands
 * alike; the permission test goes through the router instead. Registrations and their recorded
 * problems belong to the whole process, not to a fixture. Tests that register commands therefore
 * affect later ones, and the order of the tests matters.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <velka/platform/routing.hpp>
#include <velka/shell/app_config.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/states.hpp>

#include "fake_host.hpp"

namespace velka::shell {
namespace {

using testing::Captured;
using testing::FakeHost;

class Dispatch : public ::testing::Test {
 protected:
  // The splash state is added by hand because this fixture does not call register_managed_states,
  // and frontend_ready reads it. Its clock starts at the construction of the fixture.
  Dispatch() : app(host, runtime, FolderSource{}) {
    app.manage(std::make_shared<SplashState>(std::chrono::steady_clock::now()));
  }

  // Calls a command and waits for its answer; nothing when not handled.
  std::optional<std::pair<bool, std::string>> call(std::string name, platform::Payload payload) {
    // Shared with the responder, so an answer that arrives after the waiting has ended still has a
    // place to go.
    auto captured = std::make_shared<Captured>();
    platform::Request request{std::move(name), "main", std::move(payload), testing::capture(captured)};
    if (!dispatch_command(app, request)) return std::nullopt;
    // Polls up to 500 times at 10 ms, about 5 s in all. The lock is released before each sleep, so
    // the task that answers can take it.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(captured->mutex);
        if (captured->done) return std::pair{captured->ok, captured->json};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A timeout looks like a rejection, but this text is not valid JSON and matches none of the
    // answers the tests expect.
    return std::pair{false, std::string("no answer")};
  }

  FakeHost host;
  platform::Runtime runtime{2, 4};
  App app;
};

TEST(CommandTable, HoldsSeventyDistinctNamesAndEveryRegistrationFitsIt) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 70u);
  std::set<std::string_view> names;
  for (const auto& entry : table) names.insert(entry.name);
  // The set drops duplicates, so equal sizes prove that no name occurs twice.
  EXPECT_EQ(names.size(), 70u);
  // This holds only while no registration has been refused in the process, so the test has to run
  // before the next one, which causes three refusals on purpose.
  EXPECT_TRUE(registration_problems().empty());
  for (const char* name : {"ping", "launch_file_path", "splash_shown", "frontend_ready", "list_boards", "get_board_meta"}) {
    EXPECT_TRUE(has_body(name)) << name;
  }
}

TEST(CommandTable, RefusesRegistrationsOutsideItsRules) {
  // Each of the three calls breaks one rule: a name outside the table, a sync body for an async
  // command, and a second body for a command that has one.
  EXPECT_FALSE(register_sync("no_such_command", [](App&, const Arguments&) -> Reply { return nullptr; }));
  EXPECT_FALSE(register_sync("frontend_ready", [](App&, const Arguments&) -> Reply { return nullptr; }));
  EXPECT_FALSE(register_sync("ping", [](App&, const Arguments&) -> Reply { return nullptr; }));
  const auto problems = registration_problems();
  // The refusals pile up for the life of the process. Exactly three are expected, so running this
  // test twice in one process would find six.
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0], "no_such_command: not a command of the table");
  EXPECT_EQ(problems[1], "frontend_ready: registered as sync but the table says async");
  EXPECT_EQ(problems[2], "ping: registered twice");
}

TEST_F(Dispatch, MatchesNamesExactly) {
  // Neither case nor surrounding spaces are evened out, and a mere prefix such as "pin" does not
  // match. An unknown name is not handled at all, which is different from being rejected.
  for (const char* name : {"Ping", "ping ", " ping", "", "pin", "PING"}) {
    EXPECT_FALSE(call(name, nlohmann::json::object())) << '"' << name << '"';
  }
  // Keys that a command does not ask for are ignored, not refused.
  auto pong = call("ping", nlohmann::json{{"anything", 1}, {"else", "x"}});
  ASSERT_TRUE(pong);
  EXPECT_TRUE(pong->first);
  EXPECT_EQ(pong->second, "\"pong\"");
}

TEST_F(Dispatch, CommandsWithoutBodyAnswerThatTheyAreMissing) {
  // The dispatcher handles this name and rejects the call, so the page gets an answer; an unknown
  // name would have made call() return nothing.
  auto answer = call("build_sketch", nlohmann::json::object());
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->first);
  EXPECT_EQ(answer->second, "\"build_sketch: not available in this build\"");
}

TEST_F(Dispatch, ArgumentErrorsNameTheCommandAndTheKey) {
  struct Case {
    const char* command;
    platform::Payload payload;
    const char* rejection;
  };
  // For a required key, null is a wrong type and not a missing key. The NUL case gives the length
  // 9 (4 characters, the NUL, 4 more) because a string built from the bare literal would end at
  // "/tmp". The last case sends raw bytes, which hold no keys at all.
  const std::vector<Case> cases = {
      {"get_board_meta", nlohmann::json::object(),
       "invalid args `boardId` for command `get_board_meta`: command get_board_meta missing required key boardId"},
      {"get_board_meta", nlohmann::json{{"boardId", nullptr}},
       "invalid args `boardId` for command `get_board_meta`: invalid type: null, expected a string"},
      {"get_board_meta", nlohmann::json{{"boardId", 7}},
       "invalid args `boardId` for command `get_board_meta`: invalid type: integer `7`, expected a string"},
      {"get_board_meta", nlohmann::json{{"boardId", true}},
       "invalid args `boardId` for command `get_board_meta`: invalid type: boolean `true`, expected a string"},
      {"list_boards", nlohmann::json{{"boardsDir", nlohmann::json::array()}},
       "invalid args `boardsDir` for command `list_boards`: invalid type: sequence, expected a string"},
      {"list_boards", nlohmann::json{{"boardsDir", {{"a", 1}}}},
       "invalid args `boardsDir` for command `list_boards`: invalid type: map, expected a string"},
      // The system would take U+0000 as the end of the path.
      {"list_boards", nlohmann::json{{"boardsDir", std::string("/tmp\0/etc", 9)}},
       "invalid args `boardsDir` for command `list_boards`: 경로에 NUL 문자가 있습니다: /tmp\\0/etc"},
      {"get_board_meta", std::vector<std::uint8_t>{1, 2, 3},
       "invalid args `boardId` for command `get_board_meta`: the call carried a raw byte payload, not JSON arguments"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.payload);
    ASSERT_TRUE(answer) << c.rejection;
    EXPECT_FALSE(answer->first);
    // The answer is a JSON string, so it is parsed first; this undoes the escaping of quotes and
    // backslashes before the texts are compared.
    EXPECT_EQ(nlohmann::json::parse(answer->second), c.rejection);
  }
}

TEST_F(Dispatch, AnOptionalKeyGivenAsNullIsAbsent) {
  auto with_null = call("list_boards", nlohmann::json{{"boardsDir", nullptr}});
  auto absent = call("list_boards", nlohmann::json::object());
  ASSERT_TRUE(with_null && absent);
  // Flag and text are compared together. The test does not say whether listing succeeds without a
  // folder given, only that null and absence lead to the same result.
  EXPECT_EQ(*with_null, *absent);
}

// Large work that is refused (a large file read whole, then refused by its
// checks) leaves its memory to the allocator in blocks too small to go back
// by themselves: a return of free memory follows it, as it follows a large
// answer.
TEST_F(Dispatch, LargeWorkIsFollowedByAReturnOfFreeMemoryAlsoWhenRefused) {
  // Made after the rows, and kept: the memory freed below it stays in the
  // heap until it is asked to go back.
  static std::string kept;
  // This needs a command of the table that has no body yet in this process. A second registration
  // would return false, so the test cannot be repeated within one run.
  ASSERT_TRUE(register_sync("import_memory_writes", [](App&, const Arguments&) -> Reply {
    // 65,536 rows of 1000 bytes make about 65 MB, in single blocks far too small for the allocator
    // to map and unmap on their own.
    std::vector<std::unique_ptr<std::array<char, 1000>>> rows(64 * 1024);
    for (auto& row : rows) {
      row = std::make_unique<std::array<char, 1000>>();
      row->fill('x');
    }
    // A hundred characters do not fit inside the string object itself, so this takes a heap block
    // after the rows.
    kept.assign(100, 'k');
    // The rows are freed as the body returns, before the return of free memory that the test waits
    // for.
    return reject("import_memory_writes: refused");
  }));
  // Read before the call, so that a return that follows very quickly is not missed.
  const std::uint64_t before = memory_returns();
  auto answer = call("import_memory_writes", nlohmann::json{{"path", "/x.csv"}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->first);
  // The return of memory may come after the answer, so the counter is polled for up to 400 times
  // 50 ms, about 20 s, and the loop ends as soon as it moves.
  for (int i = 0; i < 400 && memory_returns() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GT(memory_returns(), before) << "no return of free memory followed the refused work";
}

TEST_F(Dispatch, AsyncCommandsAnswerFromTheirTask) {
  // frontend_ready waits out the splash minimum counted from the state's
  // creation, then hands over.
  auto answer = call("frontend_ready", nlohmann::json::object());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->first);
  EXPECT_EQ(answer->second, "null");
  EXPECT_TRUE(host.is_window_visible("main"));
  EXPECT_FALSE(host.has_window("splashscreen"));
}

TEST(WindowPermissions, SplashMayOnlyReportItsPaintAndMainMayCallGrantedPlugins) {
  static const platform::AssetTable assets({});
  const AppConfig config = build_app_config(assets);
  EXPECT_EQ(granted_plugin_commands().size(), 102u);
  platform::Router router(config.host);
  std::vector<std::string> handled;
  // Returning false tells the router that the command is unknown, and it then answers "not found"
  // itself. Only calls that have passed the permission check get here.
  router.set_command_handler([&](platform::Request& request) {
    if (request.command != "ping" && request.command != "splash_shown") return false;
    handled.push_back(request.window + ":" + request.command);
    request.responder.resolve(nullptr);
    return true;
  });
  router.add_plugin("plugin:clipboard|read_text", [](platform::Request& r) { r.responder.resolve("text"); });

  struct Case {
    const char* window;
    const char* command;
    bool ok;
    const char* answer;
  };
  // The cases tell the refusals apart. Permission comes first: the splash window may not even call
  // ping, which exists. A command unknown to the handler is "not found" from main. A granted
  // plugin command that nobody added, such as plugin:tray|new, is "not available", while one that
  // is not granted is stopped by the ACL. A window without permissions, "other", gets nothing.
  const Case cases[] = {
      {"splashscreen", "splash_shown", true, "null"},
      {"splashscreen", "ping", false, "\"Command ping not allowed by ACL\""},
      {"splashscreen", "plugin:clipboard|read_text", false, "\"Command plugin:clipboard|read_text not allowed by ACL\""},
      {"main", "ping", true, "null"},
      {"main", "no_such_command", false, "\"Command no_such_command not found\""},
      {"main", "plugin:clipboard|read_text", true, "\"text\""},
      {"main", "plugin:fs|read_file", false, "\"Command plugin:fs|read_file not allowed by ACL\""},
      {"main", "plugin:tray|new", false, "\"plugin:tray|new: not available in this build\""},
      {"other", "ping", false, "\"Command ping not allowed by ACL\""},
  };
  for (const auto& c : cases) {
    auto captured = std::make_shared<Captured>();
    router.route({c.command, c.window, nlohmann::json::object(), testing::capture(captured)});
    // Every answer here is given within route(), so the capture can be read at once without
    // waiting or locking.
    EXPECT_TRUE(captured->done) << c.window << " " << c.command;
    EXPECT_EQ(captured->ok, c.ok) << c.window << " " << c.command;
    EXPECT_EQ(captured->json, c.answer) << c.window << " " << c.command;
  }
  // The refused calls are absent, which shows that they never reached the handler. Plugin calls do
  // not pass through it either.
  EXPECT_EQ(handled, (std::vector<std::string>{"splashscreen:splash_shown", "main:ping"}));
}

}  // namespace
}  // namespace velka::shell

namespace velka::shell {
namespace {

TEST(ManagedStates, AreRegisteredInOrderWithTheirLocksFree) {
  testing::FakeHost host;
  platform::Runtime runtime{1, 1};
  App app(host, runtime, FolderSource{});
  // Taken before the states are made, so the splash's start time can be checked to be no earlier.
  const auto before = std::chrono::steady_clock::now();
  register_managed_states(app);
  // The order is compared as well as the set, so moving a registration fails this test even when
  // no state is lost.
  EXPECT_EQ(app.state_order(),
            (std::vector<std::string>{typeid(SerialState).name(), typeid(UploadControl).name(),
                                      typeid(BuildLock).name(), typeid(LspManager).name(),
                                      typeid(SplashState).name()}));
  // A second state of the same type is refused and the first stays in place.
  EXPECT_FALSE(app.manage(std::make_shared<BuildLock>()));
  // The first attempt must succeed, as the lock starts free. Its result stays in scope, so the
  // second attempt below meets a taken lock and must fail.
  auto build = app.state<BuildLock>().lock.try_lock();
  EXPECT_TRUE(build);
  EXPECT_FALSE(app.state<BuildLock>().lock.try_lock());
  auto port = app.state<SerialState>().port_lock.try_lock();
  EXPECT_TRUE(port);
  EXPECT_FALSE(app.state<SerialState>().port_lock.try_lock());
  EXPECT_GE(app.state<SplashState>().shown_at, before);
  EXPECT_FALSE(app.state<SplashState>().render_recorded);
  EXPECT_FALSE(app.state<UploadControl>().inner->running_pid);
  EXPECT_FALSE(app.state<SerialState>().session);
}

}  // namespace
}  // namespace velka::shell
