// The language-server stand-in's command line and its end with clangd's.
#include <gtest/gtest.h>

#include <velka/lsp/framing.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <support/fs.hpp>
#include <velka/platform/process.hpp>

#include "lsp_test_kit.hpp"

namespace velka::lsp {
namespace {

namespace fs = std::filesystem;

struct StandInRun {
  int code = -1;
  std::string out;
  std::string err;
};

StandInRun run_stand_in(std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::string>> environment = {}) {
  args.insert(args.begin(), VELKA_ALS_EXE);
  auto child = platform::spawn_in_new_group({args, std::nullopt, std::move(environment)});
  if (!child) return {};
  auto output = platform::read_to_end(*child);
  auto status = platform::wait_for_exit(child->pid);
  if (!output || !status || !status->code) return {};
  return {*status->code, output->out, output->err};
}

// The id of a process that has ended and been reaped.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(StandIn, RefusesABadCommandLine) {
  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  };
  const std::vector<Case> cases = {
      {{}, "missing flag: -clangd"},
      {{"-clangd", "c", "-cli", "x", "-cli-config", "y"}, "missing flag: -fqbn"},
      {{"-bogus", "x"}, "flag provided but not defined: -bogus"},
      {{"-clangd"}, "flag needs an argument: -clangd"},
      {{"stray"}, "unexpected argument: stray"},
  };
  for (const Case& c : cases) {
    const StandInRun run = run_stand_in(c.args);
    EXPECT_EQ(run.code, 2) << c.first_line;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    EXPECT_NE(run.err.find("Usage: arduino-language-server -clangd PATH"), std::string::npos);
  }
}

TEST(StandIn, RecordsItsFlagsAndEndsWithClangd) {
  // "clangd" that ends at once with 1; a tool that answers nothing.
  testing::TempDir dir;
  const StandInRun run = run_stand_in({"--clangd=/bin/false", "-cli", "/bin/false", "-cli-config", "/nonexistent.yaml",
                                "-fqbn", "velka:avr:plc2560"},
                               {{"XDG_RUNTIME_DIR", dir.path().string()}});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "arduino-language-server: -clangd /bin/false -cli /bin/false -cli-config /nonexistent.yaml "
            "-fqbn velka:avr:plc2560");
  EXPECT_NE(run.err.find("no build properties for velka:avr:plc2560"), std::string::npos) << run.err;
}

// clangd gets the stand-in's flags file through --compile-commands-dir; the
// file's folder lives as long as the stand-in, and a start clears the
// folders of stand-ins that no longer run. A "clangd" here sends the flags
// file it was pointed at (as one message) and ends with 3.
TEST(StandIn, GivesClangdAFlagsFileOfItsOwn) {
  testing::TempDir dir;
  const fs::path clangd = dir.path() / "clangd";
  std::ofstream(clangd) << "#!/bin/sh\n"
                           "seen='" << (dir.path() / "seen.txt").string() << "'\n"
                           ": > \"$seen\"\n"
                           "for a in \"$@\"; do\n"
                           "  case \"$a\" in --compile-commands-dir=*) cat \"${a#*=}/compile_flags.txt\" > \"$seen\";; esac\n"
                           "done\n"
                           "printf 'Content-Length: %d\\r\\n\\r\\n' \"$(wc -c < \"$seen\")\"; cat \"$seen\"\n"
                           "exit 3\n";
  fs::permissions(clangd, fs::perms::owner_all);
  const fs::path run = dir.path() / "run";
  fs::create_directory(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path base = run / "velka-studio" / "language-server";
  const fs::path stale = base / std::to_string(ended_pid());
  const fs::path living = base / std::to_string(::getpid());
  const fs::path linked = base / std::to_string(ended_pid());
  fs::create_directories(stale);
  std::ofstream(stale / "compile_flags.txt") << "-DSTALE\n";
  fs::create_directories(living);
  fs::create_directories(base / "notes");
  fs::create_directories(dir.path() / "elsewhere");
  std::ofstream(dir.path() / "elsewhere" / "kept.txt") << "kept";
  fs::create_directory_symlink(dir.path() / "elsewhere", linked);

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> environment;
    bool database;
  };
  // A temporary folder that is a file leaves no per-user folder to write in.
  std::ofstream(dir.path() / "file") << "";
  const std::vector<Case> cases = {
      {"per-user folder", {{"XDG_RUNTIME_DIR", run.string()}}, true},
      {"no per-user folder", {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", (dir.path() / "file").string()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path record = dir.path() / (std::string(c.what) + ".jsonl");
    auto environment = c.environment;
    environment.emplace_back("VELKA_ALS_RECORD", record.string());
    const StandInRun result = run_stand_in(
        {"-clangd", clangd.string(), "-cli", "/bin/false", "-cli-config", "/nonexistent.yaml", "-fqbn", "arduino:avr:uno"},
        environment);
    EXPECT_EQ(result.code, 3) << result.err;
    const auto recorded = nlohmann::json::parse(*support::read_file(record), nullptr, false);
    ASSERT_TRUE(recorded.is_object() && recorded["compile_flags"].is_array()) << recorded;
    std::string flags_file;
    for (const auto& flag : recorded["compile_flags"]) flags_file += flag.get<std::string>() + "\n";
    EXPECT_EQ(result.out, velka::lsp::encode_frame(c.database ? flags_file : ""));
    EXPECT_EQ(result.err.find("no compilation database of its own") == std::string::npos, c.database) << result.err;
    // The stand-in's own folder went with it.
    EXPECT_FALSE(fs::exists(base / std::to_string(recorded["pid"].get<int>())));
  }
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::is_directory(living));
  EXPECT_TRUE(fs::is_directory(base / "notes"));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "kept.txt"));
}

// clangd runs with one worker and the stand-in's allocator settings; a
// setting already in the environment stands. A "clangd" here sends its
// workers and the three settings (as one message) and ends with 4.
TEST(StandIn, GivesClangdItsAllocatorSettings) {
  testing::TempDir dir;
  const fs::path clangd = dir.path() / "clangd";
  std::ofstream(clangd) << "#!/bin/sh\n"
                           "seen='" << (dir.path() / "seen.txt").string() << "'\n"
                           "for a in \"$@\"; do case \"$a\" in -j=*) printf '%s ' \"$a\";; esac; done > \"$seen\"\n"
                           "echo \"$MALLOC_ARENA_MAX $MALLOC_MMAP_THRESHOLD_ $MALLOC_TRIM_THRESHOLD_\" >> \"$seen\"\n"
                           "printf 'Content-Length: %d\\r\\n\\r\\n' \"$(wc -c < \"$seen\")\"; cat \"$seen\"\n"
                           "exit 4\n";
  fs::permissions(clangd, fs::perms::owner_all);
  struct Case {
    std::vector<std::pair<std::string, std::string>> environment;
    const char* seen;
  };
  const std::vector<Case> cases = {
      {{}, "-j=1 1 65536 131072\n"},
      {{{"MALLOC_ARENA_MAX", "8"}}, "-j=1 8 65536 131072\n"},
      {{{"MALLOC_MMAP_THRESHOLD_", "1048576"}, {"MALLOC_TRIM_THRESHOLD_", "0"}}, "-j=1 1 1048576 0\n"},
  };
  for (const Case& c : cases) {
    auto environment = c.environment;
    environment.emplace_back("XDG_RUNTIME_DIR", dir.path().string());
    const StandInRun result = run_stand_in(
        {"-clangd", clangd.string(), "-cli", "/bin/false", "-cli-config", "/nonexistent.yaml", "-fqbn", "arduino:avr:uno"},
        environment);
    EXPECT_EQ(result.code, 4) << result.err;
    EXPECT_EQ(result.out, velka::lsp::encode_frame(c.seen));
  }
}

// clangd gets the client's messages frame by frame, except those that only
// tell of a header document: it reads headers from disk, and each open
// document is a file it parses and keeps. A "clangd" here is cat: what it
// was given comes back on the stand-in's output.
std::string frame(const nlohmann::json& body) {
  const std::string text = body.dump();
  return "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

const nlohmann::json kInitialize = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                    {"params", nlohmann::json::object()}};

// The stand-in relaying `input` to a clangd that writes back what it
// reads; what came back, after the stand-in's initialize (checked here).
std::string relayed(const std::string& input, std::string* err = nullptr) {
  testing::TempDir dir;
  const fs::path clangd = dir.path() / "clangd";
  std::ofstream(clangd) << "#!/bin/sh\nexec cat\n";
  fs::permissions(clangd, fs::perms::owner_all);
  std::ofstream(dir.path() / "input", std::ios::binary) << input;
  auto child = platform::spawn_in_new_group(
      {{"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$INPUT\"", VELKA_ALS_EXE, "-clangd", clangd.string(), "-cli",
        "/bin/false", "-cli-config", "/nonexistent.yaml", "-fqbn", "arduino:avr:uno"},
       std::nullopt,
       {{"XDG_RUNTIME_DIR", dir.path().string()}, {"INPUT", (dir.path() / "input").string()}}});
  EXPECT_TRUE(child);
  if (!child) return {};
  auto output = platform::read_to_end(*child);
  EXPECT_TRUE(output);
  if (!output) return {};
  const auto status = platform::wait_for_exit(child->pid);
  EXPECT_TRUE(status && status->code);
  if (status && status->code) {
    EXPECT_EQ(*status->code, 0) << output->err;
  }
  if (err) *err = output->err;
  // The first frame is initialize with the fallback flags; the rest as given.
  const std::string& out = output->out;
  const std::size_t first_end = out.find("\r\n\r\n");
  EXPECT_NE(first_end, std::string::npos) << out;
  if (first_end == std::string::npos) return {};
  const std::size_t length = std::stoul(out.substr(std::string("Content-Length: ").size(), first_end));
  const auto initialize = nlohmann::json::parse(out.substr(first_end + 4, length), nullptr, false);
  EXPECT_EQ(initialize.value("method", ""), "initialize");
  EXPECT_TRUE(initialize["params"]["initializationOptions"]["fallbackFlags"].is_array()) << initialize;
  return out.substr(first_end + 4 + length);
}

TEST(StandIn, KeepsHeaderDocumentsFromClangd) {
  const auto notice = [](const char* method, const char* uri) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"method", method}, {"params", {{"textDocument", {{"uri", uri}}}}}};
  };
  const nlohmann::json hover = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "textDocument/hover"},
                                {"params", {{"textDocument", {{"uri", "file:///s/t/velka_runtime.h"}}}}}};
  const std::vector<std::pair<nlohmann::json, bool>> messages = {
      {kInitialize, true},
      {notice("textDocument/didOpen", "file:///s/t/t.ino"), true},
      {notice("textDocument/didOpen", "file:///s/t/velka_runtime.h"), false},
      {notice("textDocument/didChange", "file:///s/t/ladder_generated.h"), false},
      {notice("textDocument/didClose", "file:///s/t/cfg.hpp?x=1"), false},
      {notice("textDocument/didChange", "file:///s/t/t.ino"), true},
      {notice("textDocument/didOpen", "file:///s/t/util.cpp"), true},
      {hover, true},
  };
  std::string input;
  std::string expected;
  for (const auto& [message, passes] : messages) {
    input += frame(message);
    if (passes && message.value("method", "") != "initialize") expected += frame(message);
  }
  EXPECT_EQ(relayed(input), expected);
}

// A frame the stand-in cannot read is dropped, told on standard error,
// and costs only itself: the frames after it reach clangd.
TEST(StandIn, DropsABadFrameAndRelaysTheNextOnes) {
  const nlohmann::json hover = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "textDocument/hover"},
                                {"params", {{"textDocument", {{"uri", "file:///s/t/t.ino"}}}}}};
  const std::string overlong = "Content-Length: 18446744073709551615\r\n\r\n{}";
  const std::string no_length = "Content-Length: -1\r\n\r\n{\"id\":9}";
  std::string err;
  EXPECT_EQ(relayed(frame(kInitialize) + frame(hover) + overlong + frame(hover) + no_length + frame(hover), &err),
            frame(hover) + frame(hover) + frame(hover));
  EXPECT_NE(err.find("announced more than the 67108864 bytes"), std::string::npos) << err;
  EXPECT_NE(err.find("without a readable Content-Length"), std::string::npos) << err;
}

}  // namespace
}  // namespace velka::lsp
