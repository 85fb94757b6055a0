// Libraries carried in a project: collected from the user library folder,
// their files in Base64, and installed where a machine lacks them.
#include <velka/libraries/embed.hpp>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include <support/base64.hpp>
#include <support/fs.hpp>
#include <support/text.hpp>
#include <velka/libraries/folders.hpp>
#include <velka/libraries/import.hpp>
#include <velka/libraries/names.hpp>
#include <velka/libraries/os_error.hpp>
#include <velka/shell/log.hpp>

namespace velka::libraries {

namespace fs = std::filesystem;
using velkac::EmbeddedFile;
using velkac::EmbeddedLibrary;

namespace {

constexpr std::string_view kLogTarget = "velka::library_embed";

// Why the codec refused a text, in the words this module has always used:
// the first fault met reading from the start.
std::string base64_fault(std::string_view text) {
  // The length is judged before anything else, so "QQ=" is reported as a wrong length and not as
  // wrong padding.
  if (text.size() % 4 != 0) return "Invalid input length.";
  auto symbol = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // At most two "=" at the end count as padding. "QQ==" gives padding 2 and data_end 2; in "Q==="
  // the third "=" stays inside the data range and the loop below reports it as invalid padding.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t data_end = text.size() - padding;
  for (std::size_t i = 0; i < data_end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') return "Invalid padding.";
    // The byte is an unsigned char, which fmt prints as a number: "QQ*=" gives "Invalid symbol 42,
    // offset 2."
    if (!symbol(c)) return fmt::format("Invalid symbol {}, offset {}.", c, i);
  }
  // What is left: bits set after the data in the last symbol.
  const std::size_t last = data_end - 1;
  // Reached when length, padding and symbols are all in order. In a refused "QR==" the R stands
  // for 17 (010001): its upper two bits complete the single byte, its lower four should be zero,
  // and the text names symbol 82 at offset 1.
  return fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last);
}

}  // namespace

std::string encode_base64(std::string_view bytes) { return support::base64_encode(bytes); }

// The codec's refusal carries no reason into the result, so a refused text is read a second time
// by base64_fault to find the words for it.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
  auto bytes = support::base64_decode(text);
  if (!bytes) return std::unexpected(base64_fault(text));
  return std::move(*bytes);
}

// Members keep the order in which they are set here, since the JSON type is the ordered one. An
// empty list gives [] and not null.
nlohmann::ordered_json embedded_libraries_json(const std::vector<EmbeddedLibrary>& libraries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const EmbeddedLibrary& library : libraries) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const EmbeddedFile& file : library.files) {
      nlohmann::ordered_json item;
      item["path"] = file.path;
      // A content form that is not set is left out of the object instead of being written as null,
      // so a file from collect_library_files carries just one of the two members.
      if (file.content) item["content"] = *file.content;
      if (file.content_base64) item["content_base64"] = *file.content_base64;
      files.push_back(std::move(item));
    }
    nlohmann::ordered_json entry;
    entry["name"] = library.name;
    entry["files"] = std::move(files);
    out.push_back(std::move(entry));
  }
  return out;
}

// Appends to `files` and returns at the first error, leaving there what was read so far; the
// caller has to discard or replace it. `prefix` is empty at the top and otherwise ends in "/", so
// a file util.h in src/core is stored as "src/core/util.h" whatever folder it was read from.
std::expected<void, std::string> collect_library_files(const fs::path& folder, const std::string& prefix,
                                                       std::vector<EmbeddedFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(fmt::format("폴더 읽기 실패({}): {}", display_path(folder), os_error_text(ec)));
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("폴더 항목 읽기 실패({}): {}", display_path(folder), os_error_text(ec)));
    entries.push_back(it->path());
  }
  // Directory iteration has no fixed order. Sorting by the bytes of the name makes the same folder
  // give the same list each time; a subfolder's files stand at the place of the subfolder's own
  // name.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const fs::path& entry : entries) {
    const std::string name = support::utf8_lossy(entry.filename().native());
    std::error_code type_ec;
    if (fs::is_directory(entry, type_ec)) {
      // Repository data is not part of the library's sources and would go into the project in
      // full; the name is compared without regard to case.
      if (ascii_iequal(name, ".git")) continue;
      std::error_code link_ec;
      // is_directory follows links, so a linked folder gets this far and is dropped here. Without
      // this a link to a parent folder would keep the recursion going. Links to files are not
      // affected: their target's content is read.
      if (fs::is_symlink(fs::symlink_status(entry, link_ec))) continue;
      if (auto walked = collect_library_files(entry, prefix + name + "/", files); !walked) return walked;
      continue;
    }
    auto bytes = support::read_file(entry);
    if (!bytes) return std::unexpected(fmt::format("파일 읽기 실패({}): {}", display_path(entry), os_error_text(bytes.error())));
    EmbeddedFile file{prefix + name, std::nullopt, std::nullopt};
    // Readable text stays as it is in the project; anything that is not valid UTF-8 cannot be a
    // JSON string and goes in as Base64.
    if (support::is_valid_utf8(*bytes)) {
      file.content = std::move(*bytes);
    } else {
      file.content_base64 = encode_base64(*bytes);
    }
    files.push_back(std::move(file));
  }
  return {};
}

// Gives one entry for each requested name, in the order of `names`, even when no files can be
// found for it. Files come from the library folder if possible, else from `earlier`, so a project
// opened on a machine without the library keeps the files it already carried.
std::vector<EmbeddedLibrary> collect_embedded_libraries(const fs::path& config_dir, const fs::path& data_dir,
                                                        const std::vector<std::string>& names,
                                                        const std::vector<EmbeddedLibrary>& earlier) {
  const fs::path library = library_places(config_dir, data_dir).library;
  // Two passes, so that an exact name wins over an entry that differs only in case and happens to
  // stand before it. No match gives an empty list.
  auto earlier_files = [&earlier](const std::string& name) -> std::vector<EmbeddedFile> {
    for (const auto& entry : earlier) {
      if (entry.name == name) return entry.files;
    }
    for (const auto& entry : earlier) {
      if (ascii_iequal(entry.name, name)) return entry.files;
    }
    return {};
  };
  std::vector<EmbeddedLibrary> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    EmbeddedLibrary entry{name, {}};
    const fs::path folder = library / name;
    std::error_code ec;
    // The name check comes first and short-circuits, so a refused name is never looked up on disk
    // as a path below the library folder.
    if (!validate_library_name(name) || !fs::is_directory(folder, ec)) {
      entry.files = earlier_files(name);
    } else if (auto walked = collect_library_files(folder, "", entry.files); !walked) {
      log::warn(kLogTarget, "임베드 라이브러리 '{}' 수집 실패(부분 스킵): {}", name, walked.error());
      // Assigning replaces the partly filled list from the failed walk; a half-read library is not
      // mixed with the earlier files.
      entry.files = earlier_files(name);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

nlohmann::ordered_json to_json(const EmbedInstallResult& result) {
  nlohmann::ordered_json out;
  out["installed"] = result.installed;
  out["skipped"] = result.skipped;
  out["failed"] = result.failed;
  return out;
}

// Returns the fault as text, or nothing when the path may be joined to a staging folder.
// Separators are "/" alone. Empty segments and a "." after the first segment pass, so "src//a.h"
// and "src/./a.h" are accepted while "./a.h" is refused.
std::optional<std::string> check_embedded_file_path(std::string_view path) {
  const std::string text(path);
  if (path.empty()) return std::string("임베드 파일 경로가 비어 있습니다.");
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
    return "유효하지 않은 임베드 파일 경로입니다: " + text;
  }
  if (path.front() == '/') return "유효하지 않은 임베드 파일 경로입니다: " + text;
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (first && segment == ".") return "유효하지 않은 임베드 파일 경로입니다: " + text;
    first = false;
    if (!segment.empty() && segment != ".") {
      // Has to stand before the trailing-dot test, which would also match ".." and give it the
      // wrong message.
      if (segment == "..") return "유효하지 않은 임베드 파일 경로입니다: " + text;
      if (segment.back() == '.' || segment.back() == ' ') return "임베드 파일 경로에 후행 점/공백 이름이 있습니다: " + text;
      // Only the part before the first dot is compared, because Windows reserves a device name
      // with any extension too: "src/aux.tar.h" is tested as "aux".
      if (is_reserved_device_name(segment.substr(0, segment.find('.')))) {
        return "임베드 파일 경로에 Windows 예약 장치명이 있습니다: " + text;
      }
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

namespace {

// Builds the whole library in a temporary folder and moves it to its place at the end, so a file
// that fails to decode or write leaves nothing under the library folder. `name` and the file paths
// must already have passed their checks.
std::expected<void, std::string> write_library(const fs::path& library, const EmbeddedLibrary& entry,
                                               const std::string& name) {
  // The staging folder lies beside the library folder, normally on the same file system, which
  // lets the final move be a plain rename.
  const fs::path base = library.has_parent_path() ? library.parent_path() : library;
  auto temp = TempDir::create(base);
  if (!temp) return std::unexpected("임시 폴더 생성 실패: " + os_error_text(temp.error()));
  const fs::path staging = temp->path() / name;
  for (const EmbeddedFile& file : entry.files) {
    // Equal answers mean that both forms or neither is set; either way it is unclear what the file
    // should hold.
    if (file.content.has_value() == file.content_base64.has_value()) {
      return std::unexpected("임베드 파일 내용이 유효하지 않습니다(content XOR base64): " + name + "/" + file.path);
    }
    std::string bytes;
    if (file.content) {
      bytes = *file.content;
    } else {
      auto decoded = decode_base64(*file.content_base64);
      if (!decoded) return std::unexpected(fmt::format("임베드 파일 base64 디코드 실패({}/{}): {}", name, file.path, decoded.error()));
      bytes = std::move(*decoded);
    }
    // Joining an absolute path would discard `staging` altogether, so this line depends on the
    // check made by install_embedded_libraries.
    const fs::path target = staging / file.path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("임베드 폴더 생성 실패({}): {}", display_path(target.parent_path()), os_error_text(ec)));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so a write that fails only then, as on a full
    // disk, is still noticed.
    out.close();
    if (!out) {
      return std::unexpected(fmt::format("임베드 파일 쓰기 실패({}): {}", display_path(target),
                                         os_error_text(std::error_code(errno, std::generic_category()))));
    }
  }
  std::error_code ec;
  fs::create_directories(staging, ec);
  // Only into a destination that still does not exist: a library that
  // appeared since the presence check is never merged into.
  return move_dir_into_place(staging, library / name);
}

}  // namespace

// Faults are handled at two levels. A refused name or file path ends the run with an error, and
// libraries installed before it stay; a library that cannot be written is logged, listed in
// `failed`, and the run goes on.
std::expected<EmbedInstallResult, std::string> install_embedded_libraries(const fs::path& config_dir,
                                                                         const fs::path& data_dir,
                                                                         std::vector<EmbeddedLibrary> libraries) {
  const fs::path library = library_places(config_dir, data_dir).library;
  std::error_code ec;
  fs::create_directories(library, ec);
  if (ec) return std::unexpected("라이브러리 루트 생성 실패: " + os_error_text(ec));
  EmbedInstallResult result;
  for (const EmbeddedLibrary& entry : libraries) {
    auto accepted = validate_library_name(entry.name);
    if (!accepted) return std::unexpected(accepted.error());
    const std::string& name = *accepted;
    // Paths are checked before the presence test, so a bad path is an error even for a library
    // this machine already has.
    for (const EmbeddedFile& file : entry.files) {
      if (auto fault = check_embedded_file_path(file.path)) {
        return std::unexpected("임베드 라이브러리 '" + name + "': " + *fault);
      }
    }
    // Looked up anew for each entry: when the list holds "Servo" and then "servo", the second
    // finds the folder just installed and is skipped.
    if (find_entry_ignoring_case(library, name)) {
      result.skipped.push_back(name);
      continue;
    }
    // An entry without files, as collect_embedded_libraries makes for a library it could not find,
    // lands in none of the three lists.
    if (entry.files.empty()) continue;
    if (auto written = write_library(library, entry, name); !written) {
      log::warn(kLogTarget, "임베드 라이브러리 '{}' 설치 실패(스킵): {}", name, written.error());
      result.failed.push_back(name);
      continue;
    }
    result.installed.push_back(name);
  }
  return result;
}

}  // namespace velka::libraries
