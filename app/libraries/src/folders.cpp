// Folder helpers of the library subsystem: case-blind lookup, recursive
// copy, and private temporary folders.
#include <velka/libraries/folders.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include <velka/libraries/names.hpp>
#include <velka/libraries/os_error.hpp>

namespace velka::libraries {

namespace fs = std::filesystem;

// Returns the path with the name as it is spelled on disk, not as asked for: "servo" may give
// .../Servo. A folder that cannot be opened answers the same as one without a match.
std::optional<fs::path> find_entry_ignoring_case(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string entry = display_path(it->path().filename());
    if (ascii_iequal(entry, name)) return folder / it->path().filename();
  }
  return std::nullopt;
}

// Compares whole components after resolving links, so /u/lib contains /u/lib/x but not /u/library.
// Equal paths count as contained, and a path that cannot be resolved gives false.
bool path_contains(const fs::path& outer, const fs::path& inner) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::absolute(outer, ec), ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(fs::absolute(inner, ec), ec);
  if (ec) return false;
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end(); ++ai, ++bi) {
    if (ai->empty()) continue;  // a trailing separator
    // The inner path ran out first or differs at this level, so it lies above or beside the outer
    // one.
    if (bi == b.end() || *ai != *bi) return false;
  }
  return true;
}

namespace {

// Merges into a destination that already exists and replaces files of the same name there. It
// stops at the first error and leaves what was copied, so the caller clears up.
std::expected<void, std::string> copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(fmt::format("폴더 생성 실패({}): {}", display_path(destination), os_error_text(ec)));
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(fmt::format("폴더 읽기 실패({}): {}", display_path(source), os_error_text(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("폴더 항목 읽기 실패: " + os_error_text(ec));
    const fs::path entry = it->path();
    const fs::path target = destination / entry.filename();
    std::error_code type_ec;
    const bool is_folder = fs::is_directory(entry, type_ec);
    std::error_code link_ec;
    const bool is_link = fs::is_symlink(fs::symlink_status(entry, link_ec));
    // Linked folders are not entered, so a link back up the tree cannot make the recursion
    // endless.
    if (is_folder && !is_link) {
      if (auto copied = copy_tree(entry, target); !copied) return copied;
      continue;
    }
    fs::copy_file(entry, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("파일 복사 실패({}): {}", display_path(entry), os_error_text(ec)));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  // A destination inside the source would turn up in the walk and be copied into itself again and
  // again. The test must come before copy_tree creates the folder.
  if (path_contains(source, destination)) {
    return std::unexpected(fmt::format("폴더 복사 거부({}): 대상 폴더 {}이(가) 원본 안에 있습니다",
                                       display_path(source), display_path(destination)));
  }
  return copy_tree(source, destination);
}

// `base` must exist, because mkdir makes one level only. The path is made absolute so that the
// destructor still finds the folder after a change of the working directory.
std::expected<TempDir, std::error_code> TempDir::create(const fs::path& base) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::error_code ec;
  const fs::path absolute = fs::absolute(base, ec);
  if (ec) return std::unexpected(ec);
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Both bounds are inclusive, hence the -1: 62 characters give the indexes 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[pick(random)]);
    const fs::path candidate = absolute / name;
    // mkdir tests and creates in one step, so two processes cannot both get the same name. Mode
    // 0777 less the umask matters because import_library may rename this very folder into a
    // library.
    if (::mkdir(candidate.c_str(), 0777) == 0) return TempDir(candidate);
    // Only a taken name is worth another try; a missing base or lacking permission would fail all
    // 100 times.
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// A moved-from path has no guaranteed content. Clearing it keeps the old object's destructor from
// removing the folder the new one now owns.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Whatever was renamed out of the folder is no longer below it and survives. An error is
  // dropped, since a destructor has nobody to report to.
  fs::remove_all(path_, ec);
}

}  // namespace velka::libraries

#include <fcntl.h>
#include <stdio.h>

namespace velka::libraries {

namespace {

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::expected<void, std::string> move_dir_into_place(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  // RENAME_NOREPLACE makes an existing destination an error, where a plain rename would replace an
  // empty folder. Any failure leads to the copy below, which also serves a move between file
  // systems.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // The copy claims the destination first: mkdir fails when anything
  // appeared there since the rename was tried.
  std::error_code parent_ec;
  std::filesystem::create_directories(to.parent_path(), parent_ec);
  if (entry_exists(to) || ::mkdir(to.c_str(), 0777) != 0) {
    if (errno != EEXIST && !entry_exists(to)) {
      return std::unexpected(fmt::format("폴더 생성 실패({}): {}", display_path(to),
                                         os_error_text(std::error_code(errno, std::generic_category()))));
    }
    return std::unexpected(fmt::format("대상 폴더가 이미 있습니다({})", display_path(to)));
  }
  // The copy accepts the folder just made, and `from` stays where it is; both callers keep it in a
  // TempDir that removes it.
  return copy_dir_recursive(from, to);
}

}  // namespace velka::libraries
