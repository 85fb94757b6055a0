// The language-server stand-in's command line and its end with clangd's.
#include <gtest/gtest.h>

#include <velka/platform/process.hpp>

namespace velka::lsp {
namespace {

struct StandInRun {
  int code = -1;
  std::string err;
};

StandInRun run_stand_in(std::vector<std::string> args) {
  args.insert(args.begin(), VELKA_ALS_EXE);
  auto child = platform::spawn_in_new_group({args, std::nullopt, {}});
  if (!child) return {};
  auto output = platform::read_to_end(*child);
  auto status = platform::wait_for_exit(child->pid);
  if (!output || !status || !status->code) return {};
  return {*status->code, output->err};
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
  const StandInRun run = run_stand_in({"--clangd=/bin/false", "-cli", "/bin/false", "-cli-config", "/nonexistent.yaml",
                                "-fqbn", "velka:avr:plc2560"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "arduino-language-server: -clangd /bin/false -cli /bin/false -cli-config /nonexistent.yaml "
            "-fqbn velka:avr:plc2560");
  EXPECT_NE(run.err.find("no build properties for velka:avr:plc2560"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace velka::lsp
