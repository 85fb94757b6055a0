// The studio's own share of a build: for the largest sample project, every
// step of the build job except the Arduino tool's compile run (board,
// compiler entry, warnings, tool location, sketch folder, FQBN, SRAM
// budget from the built ELF, the reply's JSON), against that compile run
// through the tool's stand-in. Run by hand from a release build:
//
//   app_build_job_share_benchmark
//
// BM_ToolRun reports the mean compile run (tool_ms); BM_StudioShare the
// studio's steps (studio_ms), share (studio_ms / tool_ms) and percent.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <velka/build/build_command.hpp>
#include <velka/build/build_job.hpp>
#include <velka/build/compile_run.hpp>
#include <velka/build/tool_location.hpp>
#include <velka/startup/folders.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/hal/sram_budget.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/sketch/entry.hpp>

namespace {

namespace fs = std::filesystem;
using namespace velka::build;

// Compares two timings taken over one shared, lazily built Setup. The first call of setup() makes
// a full warm-up build, and both benchmarks then reuse its inputs and artifacts. BM_ToolRun
// repeats the compile run alone and leaves its mean in g_tool_seconds. BM_StudioShare times
// studio_steps, which replays the rest of the job, and divides its median by that mean, so it has
// to run second.
struct Setup {
  BuildJobInputs inputs;
  BuildArtifacts built;
  fs::path project_file;
};

// The largest project of tests/projects, built once so that the tool's
// build folder is warm and the ELF exists.
const Setup& setup() {
  // The initialiser of the static runs on the first call only. Both benchmarks call setup() before
  // their loops, so the warm-up build is in no measured time.
  static const Setup s = [] {
    Setup out;
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(VELKA_SOURCE_DIR "/tests/projects")) {
      // Largest means bytes of the project file, not size of the generated program; of equal sizes
      // the first one visited stays.
      if (entry.path().extension() == ".vk2" && entry.file_size() > largest) {
        largest = entry.file_size();
        out.project_file = entry.path();
      }
    }
    const fs::path root = fs::temp_directory_path() / "velka-build-share-bench";
    // Clears what an earlier run left behind. It has to come before the configuration is written,
    // because that lies under the same root.
    fs::remove_all(root);
    auto config = velka::startup::write_arduino_cli_config(root / "config", root / "data", fs::path(VELKA_SOURCE_DIR));
    ::setenv("VELKA_ARDUINO_CLI", VELKA_ARDUINO_CLI_PATH, 1);
    out.inputs.project = *velkac::load_project_toml(*support::read_file(out.project_file));
    out.inputs.board_id = out.inputs.project.board.target;
    out.inputs.boards_dir = VELKA_SOURCE_DIR "/boards";
    out.inputs.cache_root = root / "data";
    out.inputs.libraries_dir = velka::startup::user_library_dir(root / "config", root / "data");
    out.inputs.config_file = *config;
    out.inputs.language = 1;
    out.inputs.sketch_root = root / "sketches";
    // Artifacts are present on success only, so the outcome is checked before they are copied
    // below.
    BuildOutcome first = build_project_sketch(out.inputs);
    if (!first.success) {
      std::fprintf(stderr, "warm-up build failed:\n%s\n", first.log.c_str());
      std::exit(1);
    }
    out.built = *first.artifacts;
    return out;
  }();
  return s;
}

// Mean seconds of one compile run; 0 until BM_ToolRun has finished.
double g_tool_seconds = 0;

void BM_ToolRun(benchmark::State& state) {
  const Setup& s = setup();
  // Compiles the warm-up build's own sketch folder again, so its build folder is reused. The
  // emitter stays null, which makes the run captured, not streamed.
  CompileRequest request;
  request.tool = s.built.tool;
  request.fqbn = s.built.fqbn;
  request.sketch_dir = s.built.sketch_dir;
  request.libraries_dir = s.inputs.libraries_dir;
  request.config_file = s.inputs.config_file;
  request.language = 1;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto out = run_arduino_cli_compile(request);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A non-zero exit still comes back as a result, so both the result and its exit code are
    // tested.
    if (!out || out->exit_code != 0) state.SkipWithError("the compile run failed");
    benchmark::DoNotOptimize(out);
  }
  g_tool_seconds = total / static_cast<double>(state.iterations());
  state.counters["tool_ms"] = g_tool_seconds * 1e3;
  state.SetLabel(s.project_file.filename().string());
}

// The job's steps in its order, without the compile run.
void studio_steps(const Setup& s) {
  const BuildJobInputs& in = s.inputs;
  BuildOutcome out;
  auto board = velkac::load_board_file(in.boards_dir, in.board_id);
  const velkac::ArduinoGlobalsReport globals = velkac::scan_arduino_globals(in.project.code);
  velkac::sketch::BuildOptions options;
  options.check_duplicate_coils = in.check_duplicate_coils;
  options.ladder_enabled = in.ladder_enabled;
  auto sketch = velkac::sketch::generate_project_sketch(in.project, *board, options, globals);
  out.files = sketch->files;
  out.log += fmt::format("Compiled {} for {}\n", in.project.project.name, board->board.display_name);
  for (const auto& [name, text] : out.files) out.log += fmt::format("  {}  ({} bytes)\n", name, text.size());
  out.log += fmt::format("\nGenerated {} files.\n", out.files.size());
  append_ladder_warnings(out.log, in.project, *board, in.language, in.ladder_enabled, sketch->warnings);
  auto tool = ensure_arduino_cli(in.cache_root, out.log, in.language);
  out.log += fmt::format("\nUsing arduino-cli: {}\n", tool->string());
  auto folder = prepare_sketch_dir(in.sketch_root, in.project, in.board_id, out.files);
  out.log += fmt::format("Sketch directory: {}\n\n", folder->string());
  // The pointer is null for a project without option modules.
  const std::string fqbn = velkac::build_board_fqbn(
      *board, in.project.modules ? &*in.project.modules : nullptr, in.project.serial_buffers);
  // The name is not used further; handing it to DoNotOptimize keeps the call's cost in the
  // measurement.
  benchmark::DoNotOptimize(pick_sketch_name(in.project.code, out.files));
  out.log += fmt::format("$ arduino-cli compile --fqbn {} {}\n", fqbn, folder->string());
  const velkac::HeapReport heap{sketch->runtime_allocates_memory, sketch->m_count, sketch->d_count, sketch->r_count};
  // Needs the ELF of the warm-up build, since nothing is compiled here.
  auto overflow = velkac::check_build_sram_budget(board->mcu.ram_size, heap, *folder, out.log, in.language);
  benchmark::DoNotOptimize(overflow);
  out.success = true;
  const std::string reply = build_result_json(out).dump();
  benchmark::DoNotOptimize(reply);
}

void BM_StudioShare(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<double> runs;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    studio_steps(s);
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Puts the median at index size / 2 without sorting the rest: index 2 of 5 runs, and the upper
  // middle one of 4. A few slow runs barely move it, unlike a mean.
  std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
  const double studio = runs[runs.size() / 2];
  state.counters["studio_ms"] = studio * 1e3;
  // With BM_ToolRun filtered out the mean is still 0, and only studio_ms is reported. For example,
  // 0.02 s against 2 s gives share 0.01 and percent 1.
  if (g_tool_seconds > 0) {
    state.counters["share"] = studio / g_tool_seconds;
    state.counters["percent"] = 100 * studio / g_tool_seconds;
  }
  state.SetLabel(s.project_file.filename().string());
}

// Benchmarks run in the order of registration by default, so this line has to stay ahead of the
// next one.
BENCHMARK(BM_ToolRun)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudioShare)->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace
