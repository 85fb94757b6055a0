// The build's include folders from the Arduino tool's own answers.
#include <velka/build/library_search.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include <support/fs.hpp>

namespace velka::build {

namespace fs = std::filesystem;

namespace {

// key=value lines, the first = splitting.
std::map<std::string, std::string, std::less<>> properties_of(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  while (!text.empty()) {
    // The last line may lack a newline: find then gives npos and min turns it into the text's
    // size. The same clamp on the removal below keeps remove_prefix within the view.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line without = or with nothing before it is skipped. "a=b=c" is stored as key "a" with
    // value "b=c".
    if (const std::size_t eq = line.find('='); eq != std::string_view::npos && eq > 0) {
      // emplace leaves an existing entry alone, so the first value wins when a key repeats.
      out.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// Blank lines are kept because library_search_from reads this list by position. "a\n\nb\n" gives
// "a", "" and "b"; the final newline adds no fourth entry.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// Appends a folder in normalized form unless it is already listed, so the order of the calls is
// the order of the list. Empty and relative paths are dropped. The comparison is of path text
// only; links are not resolved.
void add_folder(std::vector<fs::path>& folders, const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return;
  const fs::path normal = folder.lexically_normal();
  if (std::find(folders.begin(), folders.end(), normal) == folders.end()) folders.push_back(normal);
}

// The tool's stdout when it answered with exit code 0, else empty.
std::string answer(const fs::path& tool, std::vector<std::string> args, const std::optional<fs::path>& config_file) {
  if (config_file) {
    args.emplace_back("--config-file");
    args.push_back(config_file->string());
  }
  ToolCommand command;
  command.program = tool;
  command.args = std::move(args);
  auto output = run_command_captured(command);
  // A tool that could not be run and one that failed both give an empty answer, which tool_answers
  // does not remember.
  if (!output || output->exit_code != 0) return {};
  return std::move(output->stdout_text);
}

}  // namespace

// Works on the two answers as text and runs nothing itself. The library folders are listed in this
// order: the caller's folder, the user folder's libraries, the platform's, the core's, then the
// built-in one. An absent answer just leaves its folders out.
velkac::sketch::LibrarySearch library_search_from(std::string_view properties, std::string_view settings,
                                                  const std::optional<fs::path>& libraries_dir) {
  velkac::sketch::LibrarySearch search;
  const auto props = properties_of(properties);
  const auto value = [&](std::string_view key) -> fs::path {
    const auto it = props.find(key);
    return it == props.end() ? fs::path() : fs::path(it->second);
  };
  const fs::path core = value("build.core.path");
  add_folder(search.include_folders, core);
  add_folder(search.include_folders, value("build.variant.path"));
  const std::vector<std::string> dirs = lines_of(settings);
  if (libraries_dir) add_folder(search.library_folders, *libraries_dir);
  // The first settings line is the user directory, whose libraries sit one level down. The second
  // line, added last, is already a library folder and is used as it stands.
  if (!dirs.empty() && !dirs[0].empty()) add_folder(search.library_folders, fs::path(dirs[0]) / "libraries");
  // The core's own platform folder is added after this one. With a core at /p/avr/1/cores/x, two
  // parents up give /p/avr/1 and so /p/avr/1/libraries. When that is the same platform, add_folder
  // drops the repeat; a core borrowed from another platform brings in its libraries too.
  if (const fs::path platform = value("runtime.platform.path"); !platform.empty()) {
    add_folder(search.library_folders, platform / "libraries");
  }
  // <package>/<architecture>/cores/<core>
  if (!core.empty()) add_folder(search.library_folders, core.parent_path().parent_path() / "libraries");
  if (dirs.size() > 1 && !dirs[1].empty()) add_folder(search.library_folders, fs::path(dirs[1]));
  return search;
}

namespace {

// The board's expanded build properties and the tool's library folders
// (board details, config get), asked once: the answers change with the
// tool, the board and the settings only.
std::pair<std::string, std::string> tool_answers(const fs::path& tool, const std::string& fqbn,
                                                 const std::optional<fs::path>& config_file) {
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  // Guards the map below, which lives as long as the process.
  static std::mutex lock;
  static std::map<Key, std::pair<std::string, std::string>> known;
  std::string config_text;
  // The settings' text is part of the key, so editing the file in place leads to a new question
  // although its path is the same.
  if (config_file) {
    if (auto text = support::read_file(*config_file)) config_text = std::move(*text);
  }
  const Key key{tool.string(), fqbn, config_file ? config_file->string() : std::string(), config_text};
  std::pair<std::string, std::string> answers;
  {
    // The lock is held for the lookup and the insertion but not while the tool runs. Two threads
    // that miss together both ask, and emplace keeps the first answer stored.
    const std::lock_guard guard(lock);
    if (auto it = known.find(key); it != known.end()) answers = it->second;
  }
  if (answers.first.empty()) {
    answers.first = answer(tool, {"board", "details", "-b", fqbn, "--show-properties=expanded"}, config_file);
    answers.second = answer(tool, {"config", "get", "directories.user", "directories.builtin.libraries"}, config_file);
    // Stored only when there is at least one property, so a failed run is tried again on the next
    // call. It also means that an empty first answer above can only be a miss.
    if (answers.first.find('=') != std::string::npos) {
      const std::lock_guard guard(lock);
      known.emplace(key, answers);
    }
  }
  return answers;
}

}  // namespace

velkac::sketch::LibrarySearch library_search(const std::optional<fs::path>& tool, std::string_view fqbn,
                                             const std::optional<fs::path>& config_file,
                                             const std::optional<fs::path>& libraries_dir) {
  velkac::sketch::LibrarySearch search;
  if (libraries_dir) search.library_folders.push_back(*libraries_dir);
  if (!tool || fqbn.empty()) return search;
  // The tool is not run here but when more is called. The captures are copies, so the callback
  // does not depend on the caller's arguments staying alive.
  search.more = [tool = *tool, fqbn = std::string(fqbn), config_file, libraries_dir] {
    const auto answers = tool_answers(tool, fqbn, config_file);
    return library_search_from(answers.first, answers.second, libraries_dir);
  };
  return search;
}

std::optional<std::uint32_t> board_flash_maximum(const fs::path& tool, std::string_view fqbn,
                                                 const std::optional<fs::path>& config_file) {
  const auto properties = properties_of(tool_answers(tool, std::string(fqbn), config_file).first);
  const auto found = properties.find("upload.maximum_size");
  // Ten digits are enough for the largest 32-bit value, 4294967295, and keep the 64-bit sum below
  // from overflowing.
  if (found == properties.end() || found->second.empty() || found->second.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : found->second) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Zero counts as no known maximum, the same as a missing or malformed property.
  if (value == 0 || value > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace velka::build
