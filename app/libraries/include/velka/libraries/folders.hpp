// Folder operations of the library subsystem: a case-blind entry lookup, a
// recursive copy with texts ready for the user, and private temporary
// folders in which a library is assembled before it is moved into place.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velka::libraries {

// The first entry (of any kind) whose name equals `name` with ASCII case
// ignored; nothing when none does or the folder cannot be listed.
std::optional<std::filesystem::path> find_entry_ignoring_case(const std::filesystem::path& folder,
                                                              std::string_view name);

// Copies the tree of `source` into `destination` (created with its
// parents). Folders are entered, everything else (links to folders
// included) goes to the file copy, which replaces an existing file. The
// first failure stops the copy; what was copied stays. A destination that
// lies inside the source (or is the source) is refused before anything is
// created: the copy would copy itself until the disk is full.
std::expected<void, std::string> copy_dir_recursive(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);

// Whether `inner` is `outer` or lies below it, both resolved as far as
// they exist (links followed).
bool path_contains(const std::filesystem::path& outer, const std::filesystem::path& inner);

// A new folder ".tmp" + six random letters or digits directly inside
// `base`; removed with its contents when the holder goes.
class TempDir {
 public:
  static std::expected<TempDir, std::error_code> create(const std::filesystem::path& base);
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace velka::libraries

namespace velka::libraries {

// Puts the finished folder `from` at `to`, which must not exist: a rename
// that never replaces anything, else a copy. The copy runs only while `to`
// still does not exist, so a library that appeared there in the meantime is
// never merged into; that case fails with the text "대상 폴더가 이미 있습니다(<to>)".
std::expected<void, std::string> move_dir_into_place(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

}  // namespace velka::libraries
