// The uploader file written through a temporary file in the target's
// folder and moved into place.
#include <velka/uploader/file_output.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <random>

#include <fmt/format.h>

namespace velka::uploader {

namespace {

// Puts a finished uploader on disk by filling a temporary file first and giving it the target's
// name last. write_uploader_file creates that file beside the target, writes, syncs and closes it,
// then hands both paths to the caller's move and turns the errno it returns into an outcome. Error
// codes are taken from errno right after the failing call, before any cleanup can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::string temporary_name() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string name = ".velka-uploader-";
  for (int i = 0; i < 6; ++i) name += kChars[pick(random)];
  return name + ".tmp";
}

class WriteFailure : public std::error_category {
 public:
  const char* name() const noexcept override { return "uploader write"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};
// An error_code keeps a pointer to its category, so this object has to outlive the codes built
// from it.
const WriteFailure kWriteFailure;

}  // namespace

// Codes of the two standard categories get their number, so EIO reads "Input/output error (os
// error 5)"; a kWriteFailure code gives its bare message.
std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

int move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite) {
  if (overwrite) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace move: a hard link refuses an
  // existing target just as well.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

UploaderWriteOutcome write_uploader_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                         bool overwrite, const MoveFile& move) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::filesystem::path temporary;
  int fd = -1;
  // A name already taken (EEXIST) is tried again with new random letters, up to 16 times; another
  // error ends the loop at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = folder / temporary_name();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return write_outcome::Io{last_error()};

  auto fail = [&](std::error_code error) -> UploaderWriteOutcome {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return write_outcome::Io{error};
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take part of the buffer: of 10 bytes, 4 written leave done at 4, and the next
    // call sends the other 6.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_error());
    if (n == 0) return fail({1, kWriteFailure});
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(last_error());
  const int closed = ::close(fd);
  // Marks the descriptor as closed, so that fail does not close it a second time.
  fd = -1;
  if (closed != 0) return fail(last_error());

  if (const int error = move(temporary, target, overwrite); error != 0) {
    ::unlink(temporary.c_str());
    const std::error_code code(error, std::generic_category());
    // EEXIST means a refused target just when overwriting was not asked for; with overwrite set it
    // ends up as an Io outcome.
    if (!overwrite && error == EEXIST) return write_outcome::Exists{};
    if (error == EACCES || error == EPERM || error == ETXTBSY || error == EBUSY) return write_outcome::InUse{code};
    return write_outcome::Io{code};
  }
  return write_outcome::Written{};
}

}  // namespace velka::uploader
