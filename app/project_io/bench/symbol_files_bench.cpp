// Reading symbol tables back from the files the exports write, by size:
// time per table and the peak resident memory of the process afterwards
// (counter peak_rss_mib), which follows the cells of the sheet.
//
// BM_ImportCsvCommand runs import_symbols through the dispatcher on a CSV
// file of N MiB, reply text included; its counter peak_growth_per_file is
// the peak resident memory that the call added, in multiples of the file's
// size. Peak memory is process-wide: run one size per process. Its counters
// rss_start_mib and rss_after_mib are the resident memory before the call
// and once the reply has been let go, and 3 s later (rss_3s_mib): what
// the import keeps.
//   build/release/app/project_io/symbol_files_bench
//   build/release/app/project_io/symbol_files_bench --benchmark_filter='ImportCsvCommand/100$'

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <velka/project_io/symbol_files.hpp>
#include <velka/shell/commands.hpp>

#include "fake_host.hpp"
#include "../tests/resident_memory.hpp"

namespace {

using velka::project_io::read_symbol_table_file;

std::vector<velkac::Symbol> table(std::size_t n) {
  std::vector<velkac::Symbol> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({"D" + std::to_string(i), "심볼_" + std::to_string(i), i % 3 == 0 ? "" : "코멘트, " + std::to_string(i)});
  }
  return out;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void read_file(benchmark::State& state, const std::string& extension) {
  const auto symbols = table(static_cast<std::size_t>(state.range(0)));
  const std::string path = "/tmp/velka-symbols-bench." + extension;
  {
    std::string bytes;
    if (extension == "csv") {
      bytes = velka::project_io::symbol_csv_bytes(symbols);
    } else {
      auto xlsx = velka::project_io::symbol_xlsx_bytes(symbols);
      if (!xlsx) {
        state.SkipWithError(xlsx.error().c_str());
        return;
      }
      bytes = std::move(*xlsx);
    }
    std::ofstream(path, std::ios::binary) << bytes;
  }
  for (auto _ : state) {
    auto back = read_symbol_table_file(path);
    if (!back || back->size() != symbols.size()) state.SkipWithError("the table did not read back");
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_mib"] = peak_rss_mib();
  std::remove(path.c_str());
}

void BM_ImportCsvCommand(benchmark::State& state) {
  // In TMPDIR when it is set (a memory file system keeps the disk out of it).
  const std::string path =
      (std::filesystem::temp_directory_path() / ("velka-import-bench-" + std::to_string(::getpid()) + ".csv")).string();
  const std::uint64_t wanted = static_cast<std::uint64_t>(state.range(0)) << 20;
  std::uint64_t written = 0;
  {
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF주소,심볼,코멘트\r\n";
    for (std::size_t i = 0; written < wanted; ++i) {
      const std::string line = "D" + std::to_string(i) + ",심볼_" + std::to_string(i) + ",코멘트 " + std::to_string(i) + "\r\n";
      out << line;
      written += line.size();
    }
  }
  velka::shell::testing::FakeHost host;
  velka::platform::Runtime runtime{1, 1};
  velka::shell::App app(host, runtime, velka::shell::FolderSource{});
  const double before = velka::project_io::testing::resident_mib();
  for (auto _ : state) {
    auto captured = std::make_shared<velka::shell::testing::Captured>();
    velka::platform::Request request{"import_symbols", "main", nlohmann::json{{"path", path}},
                                     velka::shell::testing::capture(captured)};
    velka::shell::dispatch_command(app, request);
    std::lock_guard lock(captured->mutex);
    if (!captured->ok) state.SkipWithError(captured->json.substr(0, 200).c_str());
    benchmark::DoNotOptimize(captured->json.data());
  }
  const double after = velka::project_io::testing::resident_mib();
  const double file_mib = static_cast<double>(written) / (1024.0 * 1024.0);
  state.counters["file_mib"] = file_mib;
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.counters["peak_growth_per_file"] = (peak_rss_mib() - before) / file_mib;
  state.counters["rss_start_mib"] = before;
  state.counters["rss_after_mib"] = after;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  state.counters["rss_3s_mib"] = velka::project_io::testing::resident_mib();
  std::remove(path.c_str());
}

void BM_ReadCsv(benchmark::State& state) { read_file(state, "csv"); }
void BM_ReadXlsx(benchmark::State& state) { read_file(state, "xlsx"); }

BENCHMARK(BM_ReadCsv)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXlsx)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsvCommand)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
