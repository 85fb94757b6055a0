// Opening and saving a project of N ladders x 100 rungs (N = 5, 10, 20, 50):
// open = read the file, load it, write the JSON answer; save = read the
// JSON argument, stamp, validate, write the TOML, replace the file.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <velka/project_io/project_files.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/project_io/toml_writer.hpp>
#include <velkac/project/validation.hpp>

namespace {

namespace fs = std::filesystem;
using namespace velkac;

// Each rung: two contacts in series, a parallel branch and a coil or a
// timer box, with symbols for the coils.
Project plant(int ladders) {
  Project p;
  p.project = {"Plant", 2, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt};
  p.board.target = "plc2560";
  std::string loop;
  for (int l = 0; l < ladders; ++l) loop += "  line" + std::to_string(l) + "();\n";
  p.code.push_back({"main", CodeLanguage::Ino, "void setup() {}\nvoid loop() {\n" + loop + "}\n"});
  p.symbols.emplace();
  for (int l = 0; l < ladders; ++l) {
    // Each ladder holds 500 cells, five per rung, so the 50-ladder project has 25,000.
    Ladder ladder{"line" + std::to_string(l), {}};
    for (std::uint32_t r = 0; r < 100; ++r) {
      // A rung takes two rows, the second for the contact of the parallel branch, so the rows of a
      // ladder run from 0 to 199.
      const std::uint32_t row = r * 2;
      // Numbers the coils across the whole project so that no two rungs drive the same one: ladder
      // 3, rung 7 gets M307. This holds while a ladder has at most 100 rungs.
      const std::string m = "M" + std::to_string(l * 100 + static_cast<int>(r));
      ladder.cells.push_back({row, 0, CellKind::ContactA, "P" + std::to_string(r % 32), std::nullopt, true});
      ladder.cells.push_back({row, 1, CellKind::ContactB, "P" + std::to_string((r + 1) % 32), std::nullopt, false});
      ladder.cells.push_back({row, 2, CellKind::LineH, std::nullopt, std::nullopt, false});
      ladder.cells.push_back({row + 1, 0, CellKind::ContactA, m, std::nullopt, false});
      ladder.cells.push_back({row, 9, CellKind::OutCoil, m, std::nullopt, false});
      // Only the first ladder names its coils, so the symbol table stays at 100 entries whatever
      // the project size.
      if (l == 0) p.symbols->push_back({m, "coil_" + std::to_string(r), "rung " + std::to_string(r)});
    }
    p.ladders.push_back(std::move(ladder));
  }
  return p;
}

fs::path scratch_file(const char* name) {
  // The process id keeps parallel runs apart. The benchmarks delete this directory when they
  // finish, and the library may call each of them several times, so every call makes it anew or
  // accepts the one that exists.
  const fs::path dir = fs::temp_directory_path() / ("velka-project-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

void BM_OpenProject(benchmark::State& state) {
  const fs::path file = scratch_file("open.vk2");
  // The file is written before the loop, where the clock does not run yet, so this save is not
  // counted.
  if (!velka::project_io::save_project_file(file, plant(static_cast<int>(state.range(0))))) {
    state.SkipWithError("could not write the project");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto project = velka::project_io::open_project_file(file);
    if (!project) {
      state.SkipWithError("open failed");
      return;
    }
    // The answer as the dispatcher sends it.
    std::string answer = nlohmann::ordered_json::parse(velka::project_io::project_to_json(*project)).dump();
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  // The size has to be read before the directory is removed below.
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
  state.counters["json_bytes"] = static_cast<double>(bytes);
  fs::remove_all(file.parent_path());
}

void BM_SaveProject(benchmark::State& state) {
  const fs::path file = scratch_file("save.vk2");
  // The JSON text is parsed once, outside the timed loop; what is measured is the conversion from
  // parsed values to a project, and the save.
  const nlohmann::json argument = nlohmann::json::parse(velka::project_io::project_to_json(plant(static_cast<int>(state.range(0)))));
  for (auto _ : state) {
    // Built anew in each iteration because the save below takes the project by move.
    auto project = velka::project_io::project_from_json(argument);
    if (!project) {
      state.SkipWithError(project.error().c_str());
      return;
    }
    auto saved = velka::project_io::save_project_file(file, std::move(*project));
    if (!saved) {
      state.SkipWithError("save failed");
      return;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
  fs::remove_all(file.parent_path());
}

// The parts of a save, for telling where its time goes.
void BM_SaveParts(benchmark::State& state) {
  const Project project = plant(static_cast<int>(state.range(0)));
  // The second argument picks the part: 0 validates, any other value writes the TOML text.
  const int part = static_cast<int>(state.range(1));
  for (auto _ : state) {
    if (part == 0) {
      benchmark::DoNotOptimize(velkac::validate_project(project));
    } else {
      benchmark::DoNotOptimize(velka::project_io::project_to_toml_string(project));
    }
  }
  state.SetLabel(part == 0 ? "validate" : "toml");
}

}  // namespace

// Pairs are ladder count and part: {20, 0} validates 2,000 rungs, {40, 1} writes 4,000 as TOML.
// The doubling sizes show whether time grows in proportion.
BENCHMARK(BM_SaveParts)->Args({10, 0})->Args({20, 0})->Args({5, 1})->Args({10, 1})->Args({20, 1})->Args({40, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenProject)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveProject)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
