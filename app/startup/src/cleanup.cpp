// Per-process files named by process id: removed at a normal exit, and
// those of dead processes swept at the next start.
#include <velka/startup/cleanup.hpp>

#include <unistd.h>

#include <charconv>

#include <velka/platform/folders.hpp>
#include <velka/platform/process.hpp>

namespace velka::startup {

// The start-up layer builds on the shell: the application, its log and
// the commands.
using namespace shell;

namespace fs = std::filesystem;

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

// Only composes the path and creates nothing; an error from the platform is passed on.
std::expected<fs::path, std::string> projects_temp_dir() {
  auto base = platform::runtime_dir_for_user();
  if (!base) return std::unexpected(base.error());
  return *base / "velka-studio" / "projects";
}

// "+007" gives 7. "++7", "12a" and an empty name give nothing, and so does 4294967296, which
// `from_chars` reports as out of range.
std::optional<std::uint32_t> parse_instance_name(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

void remove_session_marker(const fs::path& data_dir) {
  const fs::path marker = data_dir / "sessions" / ("session-" + std::to_string(current_pid()) + ".json");
  std::error_code ec;
  // Looks at the entry itself, not at a link's target, so even a dangling link is found and
  // removed.
  if (fs::symlink_status(marker, ec).type() == fs::file_type::not_found || ec) return;
  fs::remove(marker, ec);
}

// Does nothing when the folder is absent or cannot be examined, so repeated calls are harmless.
void remove_instance_dir(const fs::path& base, std::uint32_t pid) {
  const fs::path dir = base / std::to_string(pid);
  std::error_code ec;
  const auto status = fs::symlink_status(dir, ec);
  if (ec || status.type() == fs::file_type::not_found) return;
  // remove_all takes a link itself away, never what it points to.
  fs::remove_all(dir, ec);
}

void remove_lsp_sketch_instance_dirs(const fs::path& data_dir, std::uint32_t pid) {
  // An unknown projects folder skips only this part; the one in the data folder is still removed.
  if (auto projects = projects_temp_dir()) remove_instance_dir(*projects, pid);
  remove_instance_dir(data_dir / "lsp-sketch", pid);
}

void cleanup_instance_on_exit(App& app, std::string_view event) {
  // Both events may arrive in one run. The second pass finds the entries gone and returns quietly.
  if (event != "exit-requested" && event != "exit") return;
  auto data = app.data_dir();
  if (!data) return;
  remove_session_marker(*data);
  remove_instance_dir(*data / "outbox-staging", current_pid());
  remove_lsp_sketch_instance_dirs(*data, current_pid());
}

namespace {

void sweep_root(const fs::path& root, std::uint32_t self, bool (*exists)(std::uint32_t)) {
  std::error_code ec;
  // A root that does not exist sets `ec`, so the loop is skipped and no exception leaves the
  // function.
  fs::directory_iterator it(root, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      // Status and removal have error codes of their own, as `ec` ends the loop: one stubborn
      // folder must not stop the sweep of the others.
      std::error_code status_error;
      // Only real folders: a link is never followed, whatever it points to.
      const auto status = entry.symlink_status(status_error);
      if (status_error || status.type() != fs::file_type::directory) continue;
      const auto name = entry.path().filename().string();
      const auto pid = parse_instance_name(name);
      // Names that are not process ids are left alone. The own id is passed over here because
      // `exists` would report it as running.
      if (!pid || *pid == self || exists(*pid)) continue;
      std::error_code remove_error;
      fs::remove_all(entry.path(), remove_error);
    }
  }
  // A folder with the own id stems from an earlier process whose number was reused. The sweep must
  // therefore come before this process creates its folder, or it would delete its own work.
  remove_instance_dir(root, self);
}

}  // namespace

void sweep_roots(const fs::path& data_dir, const std::optional<fs::path>& projects_root, std::uint32_t self,
                 bool (*exists)(std::uint32_t)) {
  if (projects_root) sweep_root(*projects_root, self, exists);
  sweep_root(data_dir / "lsp-sketch", self, exists);
}

// Without a data folder nothing is swept, not even the projects root. An unknown projects root, in
// turn, leaves the sweep of the data folder in place.
void sweep_stale_instance_dirs(App& app) {
  auto data = app.data_dir();
  if (!data) return;
  auto projects = projects_temp_dir();
  sweep_roots(*data, projects ? std::optional<fs::path>(*projects) : std::nullopt, current_pid(),
              [](std::uint32_t pid) { return platform::process_exists(pid); });
}

}  // namespace velka::startup
