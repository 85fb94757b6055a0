// The Arduino tool's compile run, the explanation of a failed compile in
// the user's language, and the ladder warnings repeated in the job log.
#include <velka/build/compile_run.hpp>

#include <algorithm>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <velka/build/library_search.hpp>
#include <velka/build/tool_location.hpp>
#include <support/text.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/board/overlay.hpp>
#include <velkac/checks/timer_conflicts.hpp>
#include <velkac/checks/word_constants.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/diag/compile_error.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/sketch/files.hpp>
#include <velkac/sketch/tabs.hpp>

#include "job_steps.hpp"

namespace velka::build {

namespace fs = std::filesystem;

std::string_view arduino_locale(int language) { return support::language_code(support::job_language(language)); }

// Headers keep the order of their first warning, and warnings of other kinds are skipped. For
// example, names x of A.h, y of B.h and z of A.h give two texts: A.h with x and z, then B.h with
// y.
std::vector<std::string> code_tab_warnings(const std::vector<velkac::Warning>& warnings, int language) {
  // One text for each header, naming all its names, as the editor tells
  // them on the include's line.
  std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  for (const velkac::Warning& w : warnings) {
    const auto* hides = w.get_if<velkac::Warning::LibraryNameHidesMemory>();
    if (!hides) continue;
    auto header = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == hides->header; });
    // insert returns the position of the new entry, so the iterator stays usable even when the
    // vector had to reallocate.
    if (header == headers.end()) header = headers.insert(headers.end(), {hides->header, {}});
    header->second.push_back(hides->name);
  }
  std::vector<std::string> out;
  for (const auto& [header, names] : headers) out.push_back(velkac::localize_library_names(header, names, language));
  return out;
}

// The single place where job code turns board and project into an FQBN, so the library search and
// the compile work with the same one. A project without modules passes a null pointer.
std::string project_fqbn(const velkac::Board& board, const velkac::Project& project) {
  return velkac::build_board_fqbn(board, project.modules ? &*project.modules : nullptr, project.serial_buffers);
}

// A tool that cannot be located is no error here: the search then goes on without a tool path, and
// sketch generation is not stopped by it.
velkac::sketch::LibrarySearch build_library_search(const velkac::Project& project, const velkac::Board& board,
                                                   const fs::path& cache_root, const std::optional<fs::path>& config_file,
                                                   const std::optional<fs::path>& libraries_dir) {
  auto tool = locate_arduino_cli(app_arduino_cli_path(), cache_root, 0);
  return library_search(tool ? std::optional<fs::path>(*tool) : std::nullopt, project_fqbn(board, project),
                        config_file, libraries_dir);
}

// The log is written only once generation has succeeded. On failure the localized message is
// returned instead, and the caller decides how to log it.
std::expected<ProjectSketch, std::string> generate_job_sketch(const ProjectSketchJob& job, std::string& log) {
  const int lang = job.language;
  auto board = velkac::load_board_file(job.boards_dir, job.board_id);
  if (!board) return std::unexpected(velkac::localize_model_error(board.error(), lang));

  const velkac::ArduinoGlobalsReport globals = velkac::scan_arduino_globals(job.project.code);
  velkac::sketch::BuildOptions options;
  options.check_duplicate_coils = job.check_duplicate_coils;
  options.ladder_enabled = job.ladder_enabled;
  // The names have to be collected before generation, because they enter it as an option. The
  // search needs the loaded board for its FQBN.
  options.library_names = velkac::sketch::library_name_pairs(velkac::sketch::library_memory_names(
      job.project.code, build_library_search(job.project, *board, job.tool_folder, job.config_file, job.libraries_dir)));
  auto sketch = velkac::sketch::generate_project_sketch(job.project, *board, options, globals);
  if (!sketch) return std::unexpected(velkac::localize_compile_error(sketch.error(), lang));

  log += fmt::format("Compiled {} for {}\n", job.project.project.name, board->board.display_name);
  for (const auto& [name, text] : sketch->files) log += fmt::format("  {}  ({} bytes)\n", name, text.size());
  log += fmt::format("\nGenerated {} files.\n", sketch->files.size());
  append_ladder_warnings(log, job.project, *board, lang, job.ladder_enabled, sketch->warnings);
  std::vector<std::string> warnings = code_tab_warnings(sketch->warnings, lang);
  // The moves come last because the log lines and both warning steps above still read the board
  // and the sketch.
  return ProjectSketch{std::move(*board), std::move(*sketch), std::move(warnings)};
}

// Builds the command without running it or touching the disk. Optional settings add a flag and its
// value as two separate arguments, so paths with spaces need no quoting, and the sketch folder
// closes the list.
ToolCommand compile_command(const CompileRequest& request) {
  ToolCommand command;
  command.program = request.tool;
  command.args = {"compile", "--fqbn", request.fqbn};
  if (request.config_file) {
    command.args.push_back("--config-file");
    command.args.push_back(request.config_file->string());
  }
  // Without this flag arduino-cli would choose a build folder of its own. A fixed one inside the
  // sketch folder lets later steps find the results from the sketch path alone.
  command.args.push_back("--build-path");
  command.args.push_back((request.sketch_dir / "build").string());
  for (const std::string_view property : kCompileBuildProperties) {
    command.args.push_back("--build-property");
    command.args.emplace_back(property);
  }
  if (request.libraries_dir) {
    command.args.push_back("--libraries");
    command.args.push_back(request.libraries_dir->string());
  }
  command.args.push_back(request.sketch_dir.string());
  command.environment.emplace_back("ARDUINO_LOCALE", std::string(arduino_locale(request.language)));
  return command;
}

// An error is returned when the run itself fails. A compile that ran and was rejected is still a
// value, with a nonzero exit code that the caller has to check.
std::expected<ToolOutput, std::string> run_arduino_cli_compile(const CompileRequest& request) {
  const ToolCommand command = compile_command(request);
  // A map of an earlier build would tell that build's sizes.
  if (const auto map = velkac::link_map_path(request.sketch_dir)) {
    // The error code form of remove does not throw, and a failed removal does not stop the
    // compile.
    std::error_code ignored;
    fs::remove(*map, ignored);
  }
  // With an emitter the run goes through the job object, here with no upload control and an empty
  // progress sink. Without one the output is just captured.
  if (request.emitter != nullptr) return run_with_job_object(command, request.emitter, nullptr, ProgressSink());
  return run_command_captured(command);
}

namespace {

// The text between `open` and the next "'" after it, searched from `from`.
std::optional<std::string_view> quoted_after(std::string_view text, std::string_view open) {
  // `open` has to end with the opening quote, as in "for option '", which finds cpu in "for option
  // 'cpu'". A missing opener or closing quote gives nothing. The result is a view into `text` and
  // lives no longer than it.
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t value = start + open.size();
  const std::size_t end = text.find('\'', value);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(value, end - value);
}

// The texts are formatted at run time, so the compiler does not check their placeholders, and too
// many of them make fmt throw. option_value takes the option before the value, board_option and
// unresolved take the FQBN and a detail, missing_package takes the FQBN and the package address,
// and generic takes nothing.
struct FailureTexts {
  const char* option_value;
  const char* option_name;
  const char* board_not_found;
  const char* generic;
  const char* board_option;
  const char* unresolved;
  const char* missing_package;
};

// The detail texts begin with a line break of their own, so an empty detail leaves no blank line
// in the message around it.
constexpr FailureTexts kTexts[3] = {
    {"\n잘못된 옵션 값: '{}' = '{}'", "\n잘못된 옵션 이름: '{}'", "\n찾을 수 없는 보드: '{}'",
     "arduino-cli compile 실패. 위 로그에서 에러를 확인하세요.",
     "FQBN '{}'의 보드 옵션을 arduino-cli 가 해석하지 못했습니다.{}\nhardware 패키지 설치 문제가 아닙니다.\n보드 정의 "
     "파일 boards/<보드 id>.toml 의 메뉴 설정(arduino_cli.module_menus)에서 menu 이름과 값을 확인하세요.",
     "FQBN '{}'을 arduino-cli 가 해석하지 못했습니다.{}\nhardware 패키지 설치 문제가 아닙니다.\n보드 정의 파일 "
     "boards/<보드 id>.toml 의 arduino_cli.fqbn 값을 확인하세요.",
     "FQBN '{}'의 hardware 패키지가 설치되어 있지 않습니다.\narduino-cli core install로 설치하거나 KESTRAN Hardware "
     "패키지를 설치하세요:\n{}"},
    {"\nInvalid option value: '{}' = '{}'", "\nInvalid option name: '{}'", "\nBoard not found: '{}'",
     "arduino-cli compile failed. Check the log above for errors.",
     "arduino-cli could not resolve the board option in FQBN '{}'.{}\nThis is not a hardware package installation "
     "problem.\nCheck the menu settings (arduino_cli.module_menus) in the board definition file boards/<board id>.toml.",
     "arduino-cli could not resolve FQBN '{}'.{}\nThis is not a hardware package installation problem.\nCheck the "
     "arduino_cli.fqbn value in the board definition file boards/<board id>.toml.",
     "The hardware package for FQBN '{}' is not installed.\nInstall it with arduino-cli core install, or install the "
     "KESTRAN Hardware package:\n{}"},
    {"\n無効なオプション値: '{}' = '{}'", "\n無効なオプション名: '{}'", "\n見つからないボード: '{}'",
     "arduino-cli のコンパイルに失敗しました。上のログでエラーを確認してください。",
     "FQBN '{}' のボードオプションを arduino-cli が解釈できませんでした。{}\nハードウェアパッケージのインストールの問題"
     "ではありません。\nボード定義ファイル boards/<ボード id>.toml のメニュー設定 (arduino_cli.module_menus) で menu "
     "名と値を確認してください。",
     "FQBN '{}' を arduino-cli が解釈できませんでした。{}\nハードウェアパッケージのインストールの問題ではありません。"
     "\nボード定義ファイル boards/<ボード id>.toml の arduino_cli.fqbn の値を確認してください。",
     "FQBN '{}' のハードウェアパッケージがインストールされていません。\narduino-cli core install でインストールするか、"
     "KESTRAN Hardware パッケージをインストールしてください:\n{}"},
};

}  // namespace

// Causes are recognized in a lowercase copy of the output, while the quoted names are cut from the
// original so that they keep their spelling. A name that cannot be cut out leaves the detail
// empty, and the main message still stands.
std::string explain_compile_failure(std::string_view fqbn, std::string_view error_output, int language) {
  const FailureTexts& t = support::pick(kTexts, support::job_language(language));
  const std::string lower = detail::unicode_lowercase(error_output);
  const auto has = [&](std::string_view pattern) { return lower.find(pattern) != std::string::npos; };
  // Tested before the package patterns: an FQBN the tool calls invalid points to the board
  // definition, and advice to install a package would mislead the user.
  if (has("invalid fqbn")) {
    if (has("invalid option '") || has("for option '")) {
      std::string detail;
      // "invalid value 'x' for option 'cpu'" gives the detail 'cpu' = 'x'. The second branch
      // belongs to the outer condition, so a value without its option gives no detail at all.
      if (const auto value = quoted_after(error_output, "invalid value '")) {
        if (const auto option = quoted_after(error_output, "for option '")) {
          detail = fmt::format(fmt::runtime(t.option_value), *option, *value);
        }
      } else if (const auto option = quoted_after(error_output, "invalid option '")) {
        detail = fmt::format(fmt::runtime(t.option_name), *option);
      }
      return fmt::format(fmt::runtime(t.board_option), fqbn, detail);
    }
    std::string detail;
    constexpr std::string_view kBoard = "Invalid FQBN: board ";
    // From "Invalid FQBN: board a:b:c not found" this takes a:b:c. This search is case sensitive,
    // unlike the tests above.
    if (const std::size_t start = error_output.find(kBoard); start != std::string_view::npos) {
      const std::string_view rest = error_output.substr(start + kBoard.size());
      if (const std::size_t end = rest.find(" not found"); end != std::string_view::npos) {
        detail = fmt::format(fmt::runtime(t.board_not_found), rest.substr(0, end));
      }
    }
    return fmt::format(fmt::runtime(t.unresolved), fqbn, detail);
  }
  if (has("unknown fqbn") || has("platform not installed") || has("not installed")) {
    return fmt::format(fmt::runtime(t.missing_package), fqbn, kHardwarePackageUrl);
  }
  return t.generic;
}

// When both limits are exceeded the two texts are joined with a line break, SRAM first. With
// neither exceeded the result is empty, which means the program fits or could not be measured.
std::optional<std::string> ProgramFit::error() const {
  if (sram_overflow && flash_overflow) return *sram_overflow + "\n" + *flash_overflow;
  if (sram_overflow) return sram_overflow;
  return flash_overflow;
}

namespace {

// M of the tool's "Sketch uses N bytes (P%) of program storage space.
// Maximum is M bytes." line.
std::optional<std::uint32_t> tool_flash_maximum(std::string_view text) {
  // Matches the English wording only. Any other wording gives nothing, and check_program_fit goes
  // on to its next source.
  constexpr std::string_view kLine = "of program storage space. Maximum is ";
  const std::size_t at = text.find(kLine);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (std::size_t i = at + kLine.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Checked after each digit, so the value is at most 4294967295 before the next multiplication
    // and the 64-bit sum cannot overflow. A maximum of 4294967296 gives nothing instead of
    // wrapping to 0.
    if (value > 0xffffffffu) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Measures the program from the link map, which can exist even when the link failed. If the map is
// missing, unreadable or not understood, an empty fit is returned and the check objects to
// nothing. Overflows are both logged and returned.
ProgramFit check_program_fit(const velkac::McuInfo& mcu, const velkac::HeapReport& heap, const fs::path& sketch_dir,
                             const ToolOutput& output, bool linked,
                             const std::function<std::optional<std::uint32_t>()>& package_maximum, std::string& log,
                             int language) {
  ProgramFit fit;
  const auto map_path = velkac::link_map_path(sketch_dir);
  if (!map_path) return fit;
  const auto text = support::read_file(*map_path);
  if (!text) return fit;
  const auto sizes = velkac::read_link_map_sizes(*text);
  if (!sizes) return fit;
  const auto told = [&](const std::string& message) {
    log += "\nerror: ";
    log += message;
    log += '\n';
  };
  // Only for a failed link: after a successful one build_project_sketch runs
  // check_build_sram_budget itself, and the SRAM summary would otherwise appear twice. A board
  // without a known RAM size skips this part.
  if (!linked && mcu.ram_size) {
    const velkac::SramFigures figures = velkac::compute_sram_figures(sizes->static_bytes(), heap);
    log += '\n';
    log += velkac::sram_summary_text(figures, *mcu.ram_size, language);
    log += '\n';
    // A program that fills the memory exactly still fits: with 2048 bytes of RAM a total of 2048
    // passes and 2049 is an overflow.
    if (figures.total > *mcu.ram_size) {
      fit.sram_overflow = velkac::sram_overflow_text(figures, heap, {}, *mcu.ram_size, language);
      told(*fit.sram_overflow);
    }
  }
  // The maximum comes from the first source that has one: standard output, error output, the
  // package, then the board definition. The package function may be empty and is called only if
  // the output named no maximum. With no source at all, flash is not checked.
  std::optional<std::uint32_t> flash = tool_flash_maximum(output.stdout_text);
  if (!flash) flash = tool_flash_maximum(output.stderr_text);
  if (!flash && package_maximum) flash = package_maximum();
  if (!flash) flash = mcu.flash_size;
  if (flash && sizes->program_bytes() > *flash) {
    fit.flash_overflow = velkac::flash_overflow_text(sizes->program_bytes(), *flash, language);
    told(*fit.flash_overflow);
  }
  return fit;
}

// Ladder checks run here, while the compiler's warnings come in ready-made and are added even when
// the ladder is disabled. Lines are gathered first, so that a job without warnings leaves the log
// untouched, without even the blank line.
void append_ladder_warnings(std::string& log, const velkac::Project& project, const velkac::Board& board,
                            int language, bool ladder_enabled,
                            const std::vector<velkac::Warning>& compiler_warnings) {
  std::vector<std::string> lines;
  if (ladder_enabled) {
    // The word check has to see the project with its effective pin overrides and the board
    // overlaid to match, so both are prepared before it runs. They stay in named variables because
    // the checks read through them.
    const velkac::EffectiveProject effective = velkac::with_effective_pin_overrides(project);
    const velkac::OverlaidBoard overlaid = velkac::overlay_board_for_project(*effective, board);
    const velkac::ArduinoGlobalsReport globals = velkac::scan_arduino_globals(effective->code);
    for (const velkac::CellWarning& w : velkac::check_word_literals(*effective, overlaid.get(), globals)) {
      // The index is checked against the project's own ladder list, and one outside it shows "?"
      // instead of reading past the end.
      const std::string_view ladder =
          w.ladder_index < project.ladders.size() ? std::string_view(project.ladders[w.ladder_index].name) : "?";
      lines.push_back(fmt::format("warning: {} row={},col={}: {}", ladder, w.row, w.col,
                                  velkac::localize_warning(w.warning, language)));
    }
    for (const velkac::Warning& w : velkac::check_timer_register_conflicts(project.code, overlaid.get())) {
      lines.push_back(fmt::format("warning: {}", velkac::localize_warning(w, language)));
    }
  }
  for (const velkac::Warning& w : compiler_warnings) {
    lines.push_back(fmt::format("warning: {}", velkac::localize_warning(w, language)));
  }
  if (lines.empty()) return;
  log += '\n';
  for (const std::string& line : lines) {
    log += line;
    log += '\n';
  }
}

}  // namespace velka::build
