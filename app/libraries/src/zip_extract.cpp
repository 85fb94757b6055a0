// Library archives unpacked with libzip within the entry and byte limits,
// entry names that would leave the target refused.
#include <velka/libraries/zip_extract.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include <support/text.hpp>
#include <velka/libraries/os_error.hpp>

namespace velka::libraries {

namespace fs = std::filesystem;

namespace {

// zip_discard frees the archive without writing anything back, which suits one opened read-only.
// zip_close can fail and leave the archive open, which a deleter could not report.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
// In the extraction loop the entry is declared inside the archive's scope, so it is closed before
// the archive.
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Reads errno, so it has to be called before another system call can change it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Both slash kinds separate, and empty pieces are kept: "Lib\src/" gives "Lib", "src" and "".
// There is at least one piece even for an empty name, which common_top_folder relies on when it
// takes the front.
std::vector<std::string> pieces_of(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    pieces.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return pieces;
}

// The path below dest, or nothing when the entry is refused or empty.
std::optional<fs::path> safe_relative_path(const std::string& name) {
  fs::path out;
  for (const std::string& piece : pieces_of(name)) {
    // Empty and "." pieces are dropped, so "/etc/x" becomes etc/x below the target and "a//./b"
    // becomes a/b.
    if (piece.empty() || piece == ".") continue;
    if (piece == ".." || piece.find(':') != std::string::npos || piece.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    // A piece holds no slash, so appending extends the path; an absolute operand would replace it.
    out /= piece;
  }
  // Names such as "/" or "./" leave nothing to create.
  if (out.empty()) return std::nullopt;
  return out;
}

// Opens entry i without a password; only stored and deflate entries
// without encryption. The description of a refusal, else the entry.
std::expected<Entry, std::string> open_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return std::unexpected(zip_strerror(archive));
  // libzip marks in valid which fields it filled, so each is tested before its value is used.
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(std::string("암호화된 엔트리는 지원하지 않습니다"));
  }
  if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) {
    return std::unexpected(fmt::format("지원하지 않는 압축 방식({})", stat.comp_method));
  }
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return std::unexpected(zip_strerror(archive));
  return Entry(file);
}

// The strict flag has libzip follow the ZIP specification on name encoding and return UTF-8. A
// missing name becomes an empty one, which safe_relative_path turns down.
std::string entry_name(zip_t* archive, zip_uint64_t index) {
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  return name ? std::string(name) : std::string();
}

// Finds the folder that the entries share. "Lib/a.h" and "Lib/src/b.c" give Lib; adding
// "readme.txt", which has a single piece, gives nothing. A folder entry "Lib/" splits into two
// pieces and so agrees with Lib.
std::optional<std::string> common_top_folder(zip_t* archive, zip_uint64_t count) {
  std::optional<std::string> candidate;
  for (zip_uint64_t i = 0; i < count; ++i) {
    auto entry = open_entry(archive, i);
    // An entry that cannot be opened has no say here; the extraction loop reports it as an error.
    if (!entry) continue;
    const std::string name = entry_name(archive, i);
    const std::vector<std::string> pieces = pieces_of(name);
    const std::string& first = pieces.front();
    if (first == "." || first == "..") continue;
    if (pieces.size() == 1) return std::nullopt;
    if (!candidate) {
      candidate = first;
    } else if (*candidate != first) {
      return std::nullopt;
    }
  }
  return candidate;
}

std::expected<void, std::error_code> write_whole(const fs::path& target, const std::string& data) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_TRUNC lets a
  // later entry of the same name replace the earlier file.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by a
  // signal is repeated.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself.
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // A late write error can surface at close, so its result counts as part of the write.
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::expected<ExtractedZip, std::string> extract_zip_capped(const fs::path& archive_path, const fs::path& dest,
                                                            const ZipLimits& limits) {
  // Opened once just to get the system's reason for a missing or unreadable file. What zip_open
  // reports afterwards is then worded as a parsing failure.
  const int probe = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) {
    return std::unexpected(fmt::format("ZIP 열기 실패({}): {}", display_path(archive_path), os_error_text(last_error())));
  }
  ::close(probe);
  int error_code = 0;
  Archive archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &error_code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("ZIP 파싱 실패: " + text);
  }
  const zip_int64_t listed = zip_get_num_entries(archive.get(), 0);
  const zip_uint64_t count = listed < 0 ? 0 : static_cast<zip_uint64_t>(listed);
  // Checked before the entries are scanned or anything is written. A count equal to the limit
  // passes.
  if (count > limits.max_entries) {
    return std::unexpected(fmt::format("ZIP 엔트리 수가 상한({})을 초과했습니다({}) — 압축 폭탄(zip bomb) 의심.",
                                       limits.max_entries, count));
  }
  const std::optional<std::string> top = common_top_folder(archive.get(), count);

  std::uint64_t total = 0;
  // One byte more than the limit is read so that an overrun shows. With a limit of 10, room is 11:
  // an entry of 10 bytes passes, and a longer one stops at 11 and is refused. At the largest
  // value, adding one would wrap to 0 and nothing would be read.
  const std::uint64_t room = limits.max_entry_bytes == std::numeric_limits<std::uint64_t>::max()
                                 ? limits.max_entry_bytes
                                 : limits.max_entry_bytes + 1;
  for (zip_uint64_t i = 0; i < count; ++i) {
    auto entry = open_entry(archive.get(), i);
    // One unreadable entry ends the extraction. Files written by earlier rounds stay in dest, as
    // nothing here removes them.
    if (!entry) return std::unexpected(fmt::format("ZIP 엔트리 {} 접근 실패: {}", i, entry.error()));
    const std::string name = entry_name(archive.get(), i);
    const auto relative = safe_relative_path(name);
    // A refused name skips that entry and the rest are still unpacked.
    if (!relative) continue;
    const fs::path target = dest / *relative;
    std::error_code ec;
    // The raw name is tested because the relative path has already lost its trailing separator.
    if (name.ends_with('/') || name.ends_with('\\')) {
      fs::create_directories(target, ec);
      if (ec || !fs::is_directory(target)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return std::unexpected(fmt::format("ZIP 폴더 생성 실패({}): {}", display_path(target), os_error_text(ec)));
      }
      continue;
    }
    // An archive may list a file without listing its folders, so the parents are made here.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("ZIP 상위 폴더 생성 실패: " + os_error_text(ec));
    // The entry is held in memory until both limits are checked, so one that breaks a limit leaves
    // no file. The bytes are counted as they come out, not taken from the size the archive states.
    std::string data;
    char buffer[64 * 1024];
    while (data.size() < room) {
      // With a limit of 100000, room is 100001 and the reads ask for at most 65536 and then 34465
      // bytes.
      const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, room - data.size());
      const zip_int64_t n = zip_fread(entry->get(), buffer, want);
      if (n < 0) return std::unexpected(std::string("ZIP 엔트리 읽기 실패: ") + zip_file_strerror(entry->get()));
      if (n == 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    if (data.size() > limits.max_entry_bytes) {
      return std::unexpected(fmt::format(
          "ZIP 엔트리 '{}' 크기가 상한({} 바이트)을 초과했습니다 — 압축 폭탄(zip bomb) 의심.", name, limits.max_entry_bytes));
    }
    const std::uint64_t size = data.size();
    // The sum stops at the largest value instead of wrapping round to a small one that would pass
    // the check below.
    total = total > std::numeric_limits<std::uint64_t>::max() - size ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + size;
    if (total > limits.max_total_bytes) {
      return std::unexpected(fmt::format("ZIP 총 해제 크기가 상한({} 바이트)을 초과했습니다 — 압축 폭탄(zip bomb) 의심.",
                                         limits.max_total_bytes));
    }
    if (auto written = write_whole(target, data); !written) {
      return std::unexpected(fmt::format("ZIP 파일 쓰기 실패({}): {}", display_path(target), os_error_text(written.error())));
    }
  }

  // With a shared folder, its name becomes the library's name and the root lies one level down.
  // Otherwise dest is the root and the archive's file name lends the name: Servo-1.2.zip gives
  // Servo-1.2.
  if (top) return ExtractedZip{*top, dest / *top};
  const fs::path file_name = archive_path.filename();
  std::string name = file_name.empty() ? std::string("library") : support::utf8_lossy(file_name.stem().native());
  return ExtractedZip{std::move(name), dest};
}

}  // namespace velka::libraries
