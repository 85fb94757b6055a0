// How long the language server takes to settle a sketch of 1, 10 and 50
// ino tabs: from the first tab's didOpen until clangd has published the
// diagnostics of every tab, with real clangd behind the stand-in and the
// Arduino tool's stand-in answering the board's build properties. Each tab
// holds a shared table, a struct global and a function using the tabs
// before it, as larger sketches do. The counter `errors` is the number of
// error diagnostics over all tabs (0 for this sketch).
//
// Measured 2026-12-25 (release, 15 cores shared with other builds, load 13
// to 17), the mean of 3 iterations, runs of the header that declared the
// globals by extern lines and of the one that includes the earlier tabs
// taken in turns (five runs each; at 50 tabs six more): 1 tab 113 / 124 ms,
// 10 tabs 737 / 699 ms, 50 tabs 3578 / 3737 ms (medians 3633 / 3798 ms; one
// run of either ranged from 2.8 to 4.3 s). The extern lines left 2 errors in
// each tab after the first (`errors` 18 and 98), which a struct global of an
// earlier tab gave them.
//
// Measured 2026-12-25 (release, load 7 to 8), the header with the
// prototypes at the end for every tab and the one that puts them between
// the two parts of the tab with the first function definition taken in
// turns, five runs each, the mean of 3 iterations per run: 1 tab 97 / 100
// ms, 10 tabs 561 / 582 ms, 50 tabs 2949 / 3013 ms (medians 91 / 99, 558 /
// 600, 3103 / 2852 ms; one run of either ranged from 2.6 to 3.6 s at 50
// tabs); `errors` 0 in both.
//
// Measured 2026-12-25 (asan build, load 26 to 35 on 15 cores), before and
// after the shadow sketch's .clangd gave every file the build's verdicts
// (-w and the -Wno-error flags) and every ino tab's file the shared header
// by -include, three runs each, the mean of 3 iterations per run: 1 tab
// 102 / 126 / 149 ms before, 150 / 92 / 108 ms after; 10 tabs 923 / 974 /
// 1043 ms before, 881 / 820 / 749 ms after; 50 tabs 4393 / 5708 / 5558 ms
// before, 4035 / 4422 / 4085 ms after; `errors` 0 in all. Again at load 8
// to 16, one run each: 85 / 540 / 2933 ms before, 83 / 516 / 3231 ms and
// 87 / 587 / 2883 ms after.
//
// Follow (below), the same day (asan, load 8 to 30): 101 / 547 / 3092 ms
// and 98 / 656 / 3531 ms at 1 / 10 / 50 tabs. Before the shadow sketch
// gave a rewritten file a later second, the tabs at 10 and at 50 did not
// follow in 100 s: the edited main tab's file, rewritten at the same
// length within the second of the one before, left clangd's inputs of the
// later tabs as they were, and it published nothing for them.
//
// Measured 2026-12-26 (release, load 9 to 21), before and after the
// prototypes came from the Arduino tool's preprocessing of the shadow
// sketch (and the tab that holds them got them inside its text from the
// stand-in), Settle alone, taken in turns, four runs each, the mean of 3
// iterations per run: 1 tab 76 / 89 / 116 / 103 ms before, 71 / 104 / 110
// / 86 ms after; 10 tabs 480 / 599 / 730 / 705 ms before, 495 / 746 / 730
// / 565 ms after; 50 tabs 2373 / 3335 / 3925 / 3544 ms before, 3161 / 3677
// / 3766 / 3442 ms after; `errors` 0 in all. The prepare (`prepare_ms`,
// before the first didOpen) took 35 to 96 ms before and 190 to 428 ms
// after: the tool's run, once per changed sketch.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <set>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <velka/lsp/manager.hpp>
#include <velka/lsp/sketch.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/shell/states.hpp>
#include <velkac/project_reader/load.hpp>

#include "../tests/lsp_test_kit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velka;

std::string text_of(const nlohmann::json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return object[key].get<std::string>();
}

std::string tab_name(int i) { return fmt::format("t{:02}", i); }

// Tab i: its own table and struct global, and a function that reads the
// previous tab's (the main tab, tab 0, reads nothing of the others).
std::string tab_text(int i) {
  std::string text = "#include \"ino_shared.h\"\n\n";
  text += fmt::format("struct Step{0} {{ int16_t at; int16_t to; }};\nStep{0} step{0} = {{1, 2}};\n", i);
  text += fmt::format("const int16_t table{0}[4] = {{1, 2, 3, 4}};\n", i);
  if (i > 0) {
    text += fmt::format("int16_t read{0}() {{ return table{1}[2] + step{1}.to + D0; }}\n", i, i - 1);
  } else {
    text += "void setup() {}\nvoid loop() {}\n";
  }
  return text;
}

// The stand-in, clangd and the tool the studio runs, and a runtime folder
// of its own under `dir`.
void use_tools_in(const fs::path& dir) {
  ::setenv("VELKA_ARDUINO_LANGUAGE_SERVER", VELKA_ALS_EXE, 1);
  ::setenv("VELKA_CLANGD", VELKA_CLANGD_EXE, 1);
  ::setenv("VELKA_ARDUINO_CLI", VELKA_ARDUINO_CLI_EXE, 1);
  fs::create_directory(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
}

void Settle(benchmark::State& state) {
  const int tabs = static_cast<int>(state.range(0));
  lsp::testing::TempDir dir;
  use_tools_in(dir.path());
  lsp::testing::EventHost host;
  platform::Runtime runtime{2, 4};
  shell::App app(host, runtime,
                 shell::FolderSource{[&] { return std::expected<fs::path, std::string>(dir.path() / "config"); },
                                     [&] { return std::expected<fs::path, std::string>(dir.path() / "data"); }});
  app.manage(std::make_shared<shell::LspManager>());

  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  if (!project) return state.SkipWithError("no sample project");
  project->code.clear();
  for (int i = 0; i < tabs; ++i) project->code.push_back({tab_name(i), velkac::CodeLanguage::Ino, tab_text(i)});
  const nlohmann::json project_json = nlohmann::json::parse(project_io::project_to_json(*project));
  // The shadow sketch written, the Arduino tool's preprocessing of it included.
  const auto prepare_start = std::chrono::steady_clock::now();
  const auto prepared = lsp::testing::call(
      app, "lsp_prepare_sketch", {{"name", tab_name(0)}, {"content", tab_text(0)}, {"project", project_json}});
  if (!prepared.ok) return state.SkipWithError(prepared.value.dump().c_str());
  state.counters["prepare_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - prepare_start).count();
  std::map<std::string, int> tab_of_uri;
  for (const auto& ino : prepared.value["inos"]) tab_of_uri[text_of(ino, "doc_uri")] = std::stoi(text_of(ino, "name").substr(1));

  int errors = 0;
  int id = 1;
  for (auto _ : state) {
    host.clear();
    if (!lsp::testing::call(app, "lsp_start", {{"boardId", "plc2560"}}).ok) return state.SkipWithError("no start");
    const auto send = [&](const nlohmann::json& m) { lsp::testing::call(app, "lsp_send", {{"message", m.dump()}}); };
    const int init = ++id;
    send({{"jsonrpc", "2.0"}, {"id", init}, {"method", "initialize"},
          {"params", {{"processId", nullptr}, {"rootUri", text_of(prepared.value, "root_uri")},
                      {"capabilities", nlohmann::json::object()}}}});
    host.wait_until([&](const auto& events) {
      for (const auto& e : events) {
        if (e.name == "lsp:message" && text_of(e.payload, "message").find(fmt::format("\"id\":{},", init)) != std::string::npos) return true;
      }
      return false;
    }, 60s);
    send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", nlohmann::json::object()}});
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [uri, i] : tab_of_uri) {
      send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
            {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cpp"}, {"version", 1}, {"text", tab_text(i)}}}}}});
    }
    errors = 0;
    const bool settled = host.wait_until([&](const auto& events) {
      std::set<std::string> done;
      int found = 0;
      for (const auto& e : events) {
        if (e.name != "lsp:message") continue;
        const auto m = nlohmann::json::parse(text_of(e.payload, "message"), nullptr, false);
        if (text_of(m, "method") != "textDocument/publishDiagnostics") continue;
        const std::string uri = text_of(m["params"], "uri");
        if (!tab_of_uri.contains(uri) || !done.insert(uri).second) continue;
        for (const auto& d : m["params"]["diagnostics"]) found += d.value("severity", 1) == 1 ? 1 : 0;
      }
      errors = found;
      return done.size() == tab_of_uri.size();
    }, 300s);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    lsp::testing::call(app, "lsp_stop", nlohmann::json::object());
    if (!settled) return state.SkipWithError("not settled");
    state.SetIterationTime(took);
  }
  state.counters["errors"] = errors;
  lsp::wait_for_server_threads(20s);
}
BENCHMARK(Settle)->Arg(1)->Arg(10)->Arg(50)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// How long the tabs after the main tab take to follow an edit of it, as
// the editor has them follow: once the sketch has settled, the main tab
// gets a global more, the shadow sketch is written (lsp_header_payloads),
// the main tab's document changes and every later tab's is sent again;
// timed until every tab has published anew.
void Follow(benchmark::State& state) {
  const int tabs = static_cast<int>(state.range(0));
  lsp::testing::TempDir dir;
  use_tools_in(dir.path());
  lsp::testing::EventHost host;
  platform::Runtime runtime{2, 4};
  shell::App app(host, runtime,
                 shell::FolderSource{[&] { return std::expected<fs::path, std::string>(dir.path() / "config"); },
                                     [&] { return std::expected<fs::path, std::string>(dir.path() / "data"); }});
  app.manage(std::make_shared<shell::LspManager>());
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  if (!project) return state.SkipWithError("no sample project");
  project->code.clear();
  for (int i = 0; i < tabs; ++i) project->code.push_back({tab_name(i), velkac::CodeLanguage::Ino, tab_text(i)});
  const auto prepared = lsp::testing::call(
      app, "lsp_prepare_sketch",
      {{"name", tab_name(0)}, {"content", tab_text(0)}, {"project", nlohmann::json::parse(project_io::project_to_json(*project))}});
  if (!prepared.ok) return state.SkipWithError(prepared.value.dump().c_str());
  std::map<std::string, int> tab_of_uri;
  for (const auto& ino : prepared.value["inos"]) tab_of_uri[text_of(ino, "doc_uri")] = std::stoi(text_of(ino, "name").substr(1));
  if (!lsp::testing::call(app, "lsp_start", {{"boardId", "plc2560"}}).ok) return state.SkipWithError("no start");
  const auto send = [&](const nlohmann::json& m) { lsp::testing::call(app, "lsp_send", {{"message", m.dump()}}); };
  send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
        {"params", {{"processId", nullptr}, {"rootUri", text_of(prepared.value, "root_uri")},
                    {"capabilities", nlohmann::json::object()}}}});
  host.wait_until([&](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "lsp:message" && text_of(e.payload, "message").find("\"id\":1,") != std::string::npos) return true;
    }
    return false;
  }, 60s);
  send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", nlohmann::json::object()}});
  // Whether every tab has published its diagnostics of `version`.
  const auto published = [&](int version) {
    return host.wait_until([&](const auto& events) {
      std::set<std::string> done;
      for (const auto& e : events) {
        if (e.name != "lsp:message") continue;
        const auto m = nlohmann::json::parse(text_of(e.payload, "message"), nullptr, false);
        if (text_of(m, "method") != "textDocument/publishDiagnostics") continue;
        if (!m["params"].contains("version") || m["params"]["version"] != version) continue;
        if (tab_of_uri.contains(text_of(m["params"], "uri"))) done.insert(text_of(m["params"], "uri"));
      }
      return done.size() == tab_of_uri.size();
    }, 300s);
  };
  for (const auto& [uri, i] : tab_of_uri) {
    send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cpp"}, {"version", 1}, {"text", tab_text(i)}}}}}});
  }
  if (!published(1)) return state.SkipWithError("not settled");
  int version = 1;
  for (auto _ : state) {
    ++version;
    project->code[0].content = tab_text(0) + fmt::format("int16_t extra{} = {};\n", version, version);
    const auto start = std::chrono::steady_clock::now();
    const auto written = lsp::testing::call(app, "lsp_header_payloads",
                                            {{"name", tab_name(0)},
                                             {"project", nlohmann::json::parse(project_io::project_to_json(*project))}});
    if (!written.ok) return state.SkipWithError(written.value.dump().c_str());
    for (const auto& [uri, i] : tab_of_uri) {
      const std::string content = i == 0 ? project->code[0].content : tab_text(i);
      send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
            {"params", {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", {{{"text", content}}}}}}});
    }
    if (!published(version)) return state.SkipWithError("did not follow");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  lsp::testing::call(app, "lsp_stop", nlohmann::json::object());
  lsp::wait_for_server_threads(20s);
}
BENCHMARK(Follow)->Arg(1)->Arg(10)->Arg(50)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
