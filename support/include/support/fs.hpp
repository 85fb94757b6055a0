// File helpers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace support {

// Files that must be regular files and are not: the error codes of
// file_kind_category(), one per kind of file, whose messages read
// "not a regular file (a FIFO)" and the like.
enum class FileKindError {
  fifo = 1,
  character_device,
  block_device,
  socket,
  other,
};

}  // namespace support

template <>
struct std::is_error_code_enum<support::FileKindError> : std::true_type {};

namespace support {

const std::error_category& file_kind_category();
std::error_code make_error_code(FileKindError e);

// The error for a file of this mode (st_mode) that is not a regular file;
// nothing for a regular file. A folder gives is_a_directory.
std::optional<std::error_code> not_regular_file_error(unsigned mode);

// Writes `content` to a temporary file in the target's folder, flushes it
// to disk, then renames it over the target in one step. An existing
// target's permission bits are kept. On failure the target is untouched and
// the temporary file is removed. A target that is a symbolic link has the
// file it points to replaced; the link stays. A target that exists and is
// not a regular file (a FIFO, a device, a socket) is refused and left as it
// is. Errors are errno codes (missing folder: no_such_file_or_directory; a
// folder as target: is_a_directory) or those of file_kind_category().
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       std::string_view content);

// Where write_file_atomic_steps stopped, for writers whose texts name the
// step: the temporary file could not be made (create); it could not be
// written, flushed or closed (write); or it could not take the target's
// place, the target being refused or not examinable, or the folder not
// flushed after the rename (replace).
struct AtomicWriteFailure {
  enum class Step { create, write, replace };
  Step step;
  std::error_code code;
  std::filesystem::path temporary;  // empty until the temporary file is named
};

// write_file_atomic, telling the step that failed. `temporary_name`, when
// given, names the temporary file in the target's folder (asked again while
// the name is taken).
std::expected<void, AtomicWriteFailure> write_file_atomic_steps(
    const std::filesystem::path& target, std::string_view content,
    const std::function<std::string()>& temporary_name = nullptr);

// Reads a whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Why read_regular_file did not read a file: the error and its text. For a
// file that is not a regular file the code is of file_kind_category() (or
// is_a_directory); for one above the limit it is file_too_large and the
// text names the limit.
struct ReadFault {
  std::error_code code;
  std::string message;
  // True for the two refusals (not a regular file, above the limit), false
  // for a failure of the file system (a folder counts as one).
  bool refused = false;
};

// Reads a whole file that a user named, refusing what could block or never
// end: the file is opened without blocking (a FIFO without a writer, a
// device), then the open descriptor is examined, so that what is read is
// what was checked. Only a regular file of at most `max_bytes` bytes is
// read; one that grows past the limit while it is read is refused too.
std::expected<std::string, ReadFault> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Whether `inner` is `outer` or lies inside it, compared part by part after
// both are normalised lexically (no file is looked at: canonical paths give
// the answer for the files themselves). A trailing separator of `outer`
// counts for nothing; "/a/bc" does not lie within "/a/b".
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// A byte count as people read it: "64 MiB", "1.5 GiB", "100 bytes".
std::string byte_size_text(std::uint64_t bytes);

// The refusal of a path that holds U+0000, which the operating system would
// cut short there: "경로에 NUL 문자가 있습니다: " and the path, each U+0000
// shown as \0; nothing for any other path.
std::optional<std::string> nul_in_path_error(std::string_view path);

}  // namespace support
