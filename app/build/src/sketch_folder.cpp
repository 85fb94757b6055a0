// The generated sketch on disk: its name, the digest key of its folder, and
// the folder written with only the files of this build.
#include <velka/build/sketch_folder.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <support/text.hpp>

namespace velka::build {

namespace fs = std::filesystem;

std::string pick_sketch_name(const std::vector<velkac::Code>& tabs, const SketchFiles& files) {
  for (const velkac::Code& tab : tabs) {
    if (tab.language != velkac::CodeLanguage::Ino) continue;
    if (files.contains(tab.name + ".ino")) return tab.name;
    break;  // only the first ino tab is considered
  }
  for (const auto& [name, text] : files) {
    if (name.size() >= 4 && name.ends_with(".ino")) return name.substr(0, name.size() - 4);
  }
  return "sketch";
}

namespace {

// The first 8 bytes of the SHA-256 of the pieces, as 16 lower-case digits.
std::string digest_key(std::initializer_list<std::string_view> pieces) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (std::string_view piece : pieces) EVP_DigestUpdate(ctx, piece.data(), piece.size());
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string key;
  for (int i = 0; i < 8; ++i) key += fmt::format("{:02x}", digest[i]);
  return key;
}

}  // namespace

std::string sketch_project_key(std::string_view project_name, std::string_view board_id) {
  return digest_key({project_name, ":", board_id});
}

std::string reset_sketch_key(std::string_view fqbn) { return digest_key({fqbn}); }

namespace {

// Writes the text over the file in place, then cuts it to the text's
// length. Truncating a file with data to zero first makes ext4 flush it on
// close (its guard for replace-by-truncate), which stalls every build by
// tens of milliseconds; the result is the same file.
std::error_code write_file(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  std::error_code error;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::error_code(errno, std::generic_category());
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!error && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    error = std::error_code(errno, std::generic_category());
  }
  if (::close(fd) != 0 && !error) error = std::error_code(errno, std::generic_category());
  return error;
}

}  // namespace

std::expected<fs::path, std::error_code> prepare_sketch_dir(const fs::path& root, const velkac::Project& project,
                                                            std::string_view board_id, const SketchFiles& files) {
  // A file name of the map never leaves the sketch folder.
  for (const auto& [name, text] : files) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
  }
  const std::string sketch = pick_sketch_name(project.code, files);
  const fs::path folder = root / std::to_string(static_cast<unsigned long>(::getpid())) /
                          sketch_project_key(project.project.name, board_id) / sketch;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);

  // Stale files of an earlier build go; folders (the tool's build output)
  // and links stay.
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    std::error_code type_error;
    const fs::file_status status = it->symlink_status(type_error);
    if (type_error || status.type() != fs::file_type::regular) continue;
    const std::string name = it->path().filename().string();
    if (support::is_valid_utf8(name) && files.contains(name)) continue;
    stale.push_back(it->path());
  }
  if (ec) return std::unexpected(ec);
  for (const fs::path& path : stale) {
    if (!fs::remove(path, ec) && ec) return std::unexpected(ec);
  }
  for (const auto& [name, text] : files) {
    if (std::error_code written = write_file(folder / name, text)) return std::unexpected(written);
  }
  return folder;
}

std::expected<fs::path, std::error_code> prepare_reset_sketch_dir(const fs::path& root, std::string_view fqbn,
                                                                  std::string_view sketch_name,
                                                                  const SketchFiles& files) {
  const fs::path folder = root / std::to_string(static_cast<unsigned long>(::getpid())) / "program-reset" /
                          reset_sketch_key(fqbn) / sketch_name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);

  // Everything but folders and links that the map does not name goes;
  // entries whose type cannot be read or whose names are not UTF-8 stay.
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    std::error_code type_error;
    const fs::file_status status = it->symlink_status(type_error);
    if (type_error || status.type() == fs::file_type::directory || status.type() == fs::file_type::symlink) continue;
    const std::string name = it->path().filename().string();
    if (!support::is_valid_utf8(name) || files.contains(name)) continue;
    stale.push_back(it->path());
  }
  if (ec) return std::unexpected(ec);
  for (const fs::path& path : stale) {
    if (!fs::remove(path, ec) && ec) return std::unexpected(ec);
  }
  for (const auto& [name, text] : files) {
    if (std::error_code written = write_file(folder / name, text)) return std::unexpected(written);
  }
  return folder;
}

}  // namespace velka::build
