// The upload control: cancel_upload through the dispatcher, the flag's
// life, and the cancellation texts.
#include <gtest/gtest.h>

#include <thread>

#include <velka/build/runner.hpp>
#include <velka/build/upload_control.hpp>
#include <velka/shell/commands.hpp>

#include "fake_host.hpp"

namespace velka::build {
namespace {

using shell::testing::Captured;
using shell::testing::FakeHost;

// Checks one upload control from two sides: commands reach it as JSON through the dispatcher,
// while tool runs take the same object by pointer, so a cancel sent on one side ends or stops the
// other. The fixture hands the control to the app as managed state and keeps its own pointer,
// which lets the tests read the flag and the registered process id directly. Once set, the flag
// stays set until a reset. The texts shown for a cancel are checked apart from this, by language
// number.
class CancelUpload : public ::testing::Test {
 protected:
  // All members are built before this body runs, so control already points at its object although
  // it is declared after app.
  CancelUpload() : app(host, runtime, shell::FolderSource{}) { app.manage(control); }

  std::pair<bool, std::string> call(const char* arguments) {
    auto captured = std::make_shared<Captured>();
    platform::Request request{"cancel_upload", "main", nlohmann::json::parse(arguments),
                              shell::testing::capture(captured)};
    EXPECT_TRUE(shell::dispatch_command(app, request));
    std::lock_guard lock(captured->mutex);
    // Nothing here waits, so the reply has to be complete by the time the dispatcher returns.
    EXPECT_TRUE(captured->done);
    return {captured->ok, captured->json};
  }

  FakeHost host;
  platform::Runtime runtime{1, 1};
  shell::App app;
  std::shared_ptr<shell::UploadControl> control = std::make_shared<shell::UploadControl>();
};

TEST_F(CancelUpload, AnswersNullAndSetsTheFlagUntilTheNextReset) {
  EXPECT_TRUE(shell::has_body("cancel_upload"));
  EXPECT_FALSE(is_upload_cancelled(*control));
  EXPECT_EQ(call("{}"), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_TRUE(is_upload_cancelled(*control));
  // A second cancel with nothing running answers the same.
  EXPECT_EQ(call(R"({"unused":1})"), (std::pair<bool, std::string>{true, "null"}));
  reset_upload_control(*control);
  EXPECT_FALSE(is_upload_cancelled(*control));

  // After the reset a run goes to its end.
  auto output = run_with_job_object(ToolCommand{"/bin/sh", {"-c", "echo ok"}, {}, {}}, nullptr, control.get(), {});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(output->stdout_text, "ok\n");
}

TEST_F(CancelUpload, EndsTheRegisteredRunThroughTheCommand) {
  std::expected<ToolOutput, std::string> output;
  std::thread runner([&] {
    output = run_with_job_object(ToolCommand{"/bin/sh", {"-c", "exec sleep 60"}, {}, {}}, nullptr, control.get(), {});
  });
  // Polls for up to 10 s (1000 times 10 ms) so that the cancel finds a registered process. The
  // mutex is released before each sleep.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(control->inner->mutex);
      if (control->inner->running_pid) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(call("{}").second, "null");
  EXPECT_EQ(call("{}").second, "null");  // the same group again, or nothing
  runner.join();
  // The runner thread writes output, so it is read only after the join.
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 1);
}

TEST(CancellationTexts, ByLanguage) {
  struct Case {
    int language;
    std::string_view log;
    std::string_view error;
  };
  // A number without a language of its own, such as 7, gets the same texts as 0.
  const Case cases[] = {
      {0, "\n업로드가 사용자에 의해 취소되었습니다.\n", "업로드가 취소되었습니다."},
      {1, "\nUpload was cancelled by the user.\n", "Upload was cancelled."},
      {2, "\nアップロードはユーザーによってキャンセルされました。\n", "アップロードがキャンセルされました。"},
      {7, "\n업로드가 사용자에 의해 취소되었습니다.\n", "업로드가 취소되었습니다."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cancellation_log_text(c.language), c.log);
    EXPECT_EQ(cancellation_text(c.language), c.error);
  }
}

}  // namespace
}  // namespace velka::build
