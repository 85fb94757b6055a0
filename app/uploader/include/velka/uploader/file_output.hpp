// The finished uploader goes to its target through a temporary file in the
// target's folder (".velka-uploader-XXXXXX.tmp"), written, flushed and
// moved on: the target is either the whole new file or as it was, and the
// temporary file never outlives the call.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <variant>

namespace velka::uploader {

namespace write_outcome {
struct Written {};
struct Exists {};
struct InUse {
  std::error_code error;
};
struct Io {
  std::error_code error;
};
}  // namespace write_outcome

using UploaderWriteOutcome =
    std::variant<write_outcome::Written, write_outcome::Exists, write_outcome::InUse, write_outcome::Io>;

// The step that puts the temporary file in place; 0 or an errno value.
// Without `overwrite` an existing target makes it fail with EEXIST.
using MoveFile = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite)>;
int move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);

UploaderWriteOutcome write_uploader_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                         bool overwrite, const MoveFile& move = move_into_place);

// "<system message> (os error <code>)", or the message alone for errors
// that are not the system's.
std::string os_error_text(const std::error_code& error);

}  // namespace velka::uploader
