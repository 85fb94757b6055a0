// What every job that compiles a sketch shares: the Arduino tool's compile
// run, the explanation of a failed compile, and the ladder warnings that
// the job log repeats from the editor.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <support/language.hpp>
#include <velka/build/progress.hpp>
#include <velka/build/runner.hpp>
#include <velkac/board/board.hpp>
#include <velkac/diag/warning.hpp>
#include <velkac/hal/sram_budget.hpp>
#include <velkac/project/project.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/sketch/files.hpp>

namespace velka::build {

// The language index of a job's texts (0 Korean, 1 English, 2 Japanese);
// anything else reads Korean.
inline int language_slot(int language) { return support::language_index(support::job_language(language)); }

struct CompileRequest {
  std::filesystem::path tool;
  std::string fqbn;
  std::filesystem::path sketch_dir;
  std::optional<std::filesystem::path> libraries_dir;
  std::optional<std::filesystem::path> config_file;
  int language = 0;  // 0 Korean, 1 English, 2 Japanese
  // Present for the streamed run (each line as upload:output).
  const EventEmitter* emitter = nullptr;
};

// The FQBN of the project's board with its option modules and receive
// buffers, as every job compiles it.
std::string project_fqbn(const velkac::Board& board, const velkac::Project& project);

// What a job that compiles the project itself (build, upload) does before
// the tool runs.
struct ProjectSketchJob {
  const velkac::Project& project;
  const std::string& board_id;
  const std::filesystem::path& boards_dir;
  const std::filesystem::path& tool_folder;  // where the tool is looked for
  const std::optional<std::filesystem::path>& config_file;
  const std::optional<std::filesystem::path>& libraries_dir;
  bool check_duplicate_coils = false;
  bool ladder_enabled = true;
  int language = 0;  // a language slot
};

struct ProjectSketch {
  velkac::Board board;
  velkac::sketch::SketchOutput sketch;
  std::vector<std::string> warnings;  // code_tab_warnings of the sketch's
};

// Loads the board by its checked id (it cannot name a file outside the
// boards folder), scans the code tabs' globals, finds the libraries and
// generates the sketch; then logs the generated files and the ladder
// warnings. The failure is the message in the job's language.
std::expected<ProjectSketch, std::string> generate_job_sketch(const ProjectSketchJob& job, std::string& log);

// Where the build of the project resolves its includes (library_search),
// asked of the Arduino tool found without a download in the cache root or
// beside the program, for the board's FQBN; only the libraries folder when
// none is found.
velkac::sketch::LibrarySearch build_library_search(const velkac::Project& project, const velkac::Board& board,
                                                   const std::filesystem::path& cache_root,
                                                   const std::optional<std::filesystem::path>& config_file,
                                                   const std::optional<std::filesystem::path>& libraries_dir);

// "ko", "en", "ja".
std::string_view arduino_locale(int language);

// The compiler's warnings on the code tabs (a library's own memory names:
// one for each header, naming all its names), in the language, for the
// problems panel.
std::vector<std::string> code_tab_warnings(const std::vector<velkac::Warning>& warnings, int language);

// What every compile adds to the board package's flags, as build properties
// (the variables that board packages leave empty for their users), so that
// it holds with any package:
// - -fwrapv for C, C++ and the link-time optimiser: signed arithmetic wraps
//   in two's complement, as the arithmetic boxes store it, so that a cell
//   expression such as D[1] + 1 > D[1] means the same at every optimisation
//   level; code that did not overflow is unchanged by it;
// - a link map beside the ELF, which the linker writes also when the
//   program does not fit, so that the sizes can be told then.
inline constexpr std::string_view kCompileBuildProperties[] = {
    "compiler.c.extra_flags=-fwrapv",
    "compiler.cpp.extra_flags=-fwrapv",
    "compiler.c.elf.extra_flags=-fwrapv -Xlinker \"-Map={build.path}/{build.project_name}.map\"",
};

// The command line: compile --fqbn F [--config-file C] --build-path
// <sketch>/build, a --build-property for each of kCompileBuildProperties,
// [--libraries L] <sketch>, ARDUINO_LOCALE set.
ToolCommand compile_command(const CompileRequest& request);

// Runs it, captured without an emitter, streamed with one; the runner's
// result unchanged (a non-zero exit is no error here).
std::expected<ToolOutput, std::string> run_arduino_cli_compile(const CompileRequest& request);

// The web address of the maker's hardware package index, named in the
// missing-package text.
inline constexpr std::string_view kHardwarePackageUrl = "https://hardware.kestran.example/package_kestran_index.json";

// The user's message for a compile that failed with this error output.
std::string explain_compile_failure(std::string_view fqbn, std::string_view error_output, int language);

// A program that does not fit the board, found after a compile: the
// overflow messages in the job's language (each also in the log).
struct ProgramFit {
  std::optional<std::string> sram_overflow;
  std::optional<std::string> flash_overflow;
  // The messages joined by a line break, for the job's error; nothing when
  // the program fits.
  std::optional<std::string> error() const;
};

// Holds the link map of the compile (link_map_path) against the board:
// the program bytes against the flash the tool allows (the "Maximum is M
// bytes" of its program storage line, which a failed link does not print,
// else `package_maximum`, else the board's flash size) and,
// after a failed compile (`linked` false), the static data with the stack
// reserve against the board's SRAM. A successful link leaves the SRAM to the
// ELF's budget check. Without a map (the compile stopped before the link)
// nothing is told. Appends the SRAM summary and an "error: " line per
// message to `log`.
ProgramFit check_program_fit(const velkac::McuInfo& mcu, const velkac::HeapReport& heap,
                             const std::filesystem::path& sketch_dir, const ToolOutput& output, bool linked,
                             const std::function<std::optional<std::uint32_t>()>& package_maximum, std::string& log,
                             int language);

// Puts a fit's messages into a job's result (its error, sram_overflow and
// flash_overflow); true when the program does not fit.
template <class Result>
bool record_program_fit(Result& result, ProgramFit fit) {
  result.error = fit.error();
  result.sram_overflow = std::move(fit.sram_overflow);
  result.flash_overflow = std::move(fit.flash_overflow);
  return result.error.has_value();
}

// Appends, when there is any, a line break and one "warning: ..." line per
// word-literal warning and timer-register conflict (both only with the
// ladder enabled), then per compiler warning (`compiler_warnings` of the
// sketch, such as too small slave receive buffers).
void append_ladder_warnings(std::string& log, const velkac::Project& project, const velkac::Board& board,
                            int language, bool ladder_enabled,
                            const std::vector<velkac::Warning>& compiler_warnings = {});

}  // namespace velka::build
