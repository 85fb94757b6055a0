// Import of a user library from a folder, loose files or a ZIP archive,
// and the loose sources the Arduino tool would not compile.
#include <velka/libraries/import.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/text.hpp>
#include <velka/libraries/folders.hpp>
#include <velka/libraries/manifest.hpp>
#include <velka/libraries/names.hpp>
#include <velka/libraries/os_error.hpp>
#include <velka/libraries/zip_extract.hpp>
#include <velka/settings/settings_file.hpp>

namespace velka::libraries {

namespace fs = std::filesystem;

namespace {

// Puts a JSON value into words for the "invalid type" messages: 5 gives "integer `5`", true gives
// "boolean `true`", [1] gives "sequence". Strings are dumped again so that quotes and control
// characters appear escaped.
std::string describe(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return "string " + nlohmann::json(v.get<std::string>()).dump();
  if (v.is_array()) return "sequence";
  return "map";
}

// A member that is null is present but of the wrong type, so it is reported as "invalid type:
// null" and not as missing.
std::expected<std::string, std::string> string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(*it)));
  return it->get<std::string>();
}

// The extension after the last dot, when that dot is not the first byte.
std::string_view extension_of(std::string_view name) {
  // The result is a view into `name`, so the string behind it must outlive it. "a.tar.h" gives
  // "h"; ".h", "Makefile" and "a." all give an empty view.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}


// The last component, a trailing separator ignored; empty when none.
std::string last_component(const std::string& path) {
  fs::path p(path);
  // A path with a trailing separator has an empty filename: "/a/Servo/" goes up to "/a/Servo" and
  // gives "Servo". For "/" the parent is "/" again, and the result stays empty.
  if (!p.has_filename()) p = p.parent_path();
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return support::utf8_lossy(name.native());
}

// Takes an imported library off the manifest's lists. The sync replaces and removes the copies
// listed there, so a name left behind would let it overwrite or delete what the user has just
// imported. The lock is held from reading to writing, so no change by another holder is lost in
// between.
void release_manifest_name(const LibraryPlaces& places, const std::string& name) {
  std::lock_guard lock(manifest_lock());
  const fs::path path = places.root / kManifestFileName;
  ManifestV2 manifest = read_library_manifest(path);
  const std::size_t before = manifest.synced.size() + manifest.vendor_common.size() + manifest.vendor_board.size();
  std::erase_if(manifest.synced, [&](const std::string& n) { return ascii_iequal(n, name); });
  std::erase_if(manifest.vendor_common, [&](const std::string& n) { return ascii_iequal(n, name); });
  std::erase_if(manifest.vendor_board, [&](const VendorBoardEntry& e) { return ascii_iequal(e.name, name); });
  const std::size_t after = manifest.synced.size() + manifest.vendor_common.size() + manifest.vendor_board.size();
  // Entries are only ever erased here, so equal totals mean that nothing matched and the file need
  // not be written. A failed write does not turn the finished import into a failure.
  if (after != before) (void)write_library_manifest(path, manifest);
}


}  // namespace

// Reads the object whose `kind` selects the form, such as
// {"kind":"files","paths":["a.h"],"name":"Servo"}. Only the members of that kind are looked at and
// others are ignored. The paths are taken as plain text; import_library examines them.
std::expected<ImportSource, std::string> import_source_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected internally tagged enum ImportSource", describe(value)));
  auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected(std::string("missing field `kind`"));
  if (!kind->is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(*kind)));
  const std::string tag = kind->get<std::string>();
  if (tag == "folder" || tag == "zip") {
    auto path = string_member(value, "path");
    if (!path) return std::unexpected(path.error());
    if (tag == "folder") return FolderSource{*path};
    return ZipSource{*path};
  }
  if (tag == "files") {
    auto paths = value.find("paths");
    if (paths == value.end()) return std::unexpected(std::string("missing field `paths`"));
    if (!paths->is_array()) return std::unexpected(fmt::format("invalid type: {}, expected a sequence", describe(*paths)));
    FilesSource files;
    for (const auto& item : *paths) {
      if (!item.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(item)));
      files.paths.push_back(item.get<std::string>());
    }
    auto name = string_member(value, "name");
    if (!name) return std::unexpected(name.error());
    files.name = *name;
    return files;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of `folder`, `zip`, `files`", tag));
}

nlohmann::ordered_json to_json(const LibImportResult& result) {
  nlohmann::ordered_json out;
  out["ok"] = result.ok;
  out["log"] = result.log;
  out["needs_overwrite_confirm"] = result.needs_overwrite_confirm;
  out["name"] = result.name;
  return out;
}

// The manifest lies in `root`, beside the `libraries` folder and not in it, so the two paths are
// returned together.
LibraryPlaces library_places(const fs::path& config_dir, const fs::path& data_dir) {
  fs::path root = settings::read_library_user_root(config_dir).value_or(data_dir / "arduino-user");
  return {root, root / "libraries"};
}

namespace {

// Folders are entered through links too; each folder (by device and inode)
// once, so that a link back up the tree ends the walk instead of the stack.
bool header_below(const fs::path& folder, std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat info {};
  // stat follows links, so a folder reached by two routes has the same device and inode. If a/b
  // links back to a, the second visit finds the pair in `seen` and returns false.
  if (::stat(folder.c_str(), &info) != 0 || !seen.insert({info.st_dev, info.st_ino}).second) return false;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code type_ec;
    // Tested before the extension, so a folder named "old.h" is searched and not taken for a
    // header.
    if (fs::is_directory(it->path(), type_ec)) {
      if (header_below(it->path(), seen)) return true;
      continue;
    }
    const std::string name = it->path().filename().string();
    if (name == "..") continue;
    const std::string_view ext = extension_of(name);
    // Case counts: "Servo.h" ends the search, "Servo.H" does not.
    if (ext == "h" || ext == "hpp") return true;
  }
  return false;
}

}  // namespace

bool has_library_header(const fs::path& folder) {
  // The set is new for each call; a kept one would make a second question about the same folder
  // answer false.
  std::set<std::pair<dev_t, ino_t>> seen;
  return header_below(folder, seen);
}

// Looks only at the top level of the library folder, in directory order. A missing folder gives an
// empty list, not an error.
std::vector<std::string> list_loose_library_files(const fs::path& config_dir, const fs::path& data_dir) {
  const fs::path folder = library_places(config_dir, data_dir).library;
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    // status follows links, so a link to a regular file is listed too, while a broken one is
    // passed over.
    const fs::file_status status = fs::status(it->path(), status_ec);
    if (status_ec || !fs::is_regular_file(status)) continue;
    const std::string name = support::utf8_lossy(it->path().filename().native());
    const std::string_view ext = extension_of(name);
    if (ext == "h" || ext == "c" || ext == "hpp" || ext == "cpp") out.push_back(name);
  }
  return out;
}

// Copies or unpacks the source into a temporary folder, checks name and header there, and only
// then touches the library folder. Failures come back as an error text; a missing header or a name
// already taken comes back as a result with ok false, so the caller can show it or ask the user
// and call again with `overwrite`.
std::expected<LibImportResult, std::string> import_library(const fs::path& config_dir, const fs::path& data_dir,
                                                           const ImportSource& source, bool overwrite) {
  const LibraryPlaces places = library_places(config_dir, data_dir);
  const fs::path& library = places.library;
  std::error_code ec;
  fs::create_directories(library, ec);
  if (ec) return std::unexpected("라이브러리 루트 생성 실패: " + os_error_text(ec));
  // Staging beside the library folder keeps half-copied files out of the folder that is scanned
  // for libraries, and normally allows a rename at the end.
  const fs::path base = library.has_parent_path() ? library.parent_path() : library;
  auto temp = TempDir::create(base);
  if (!temp) return std::unexpected("임시 폴더 생성 실패: " + os_error_text(temp.error()));
  const fs::path& t = temp->path();

  std::string raw_name;
  fs::path staged;
  if (const auto* zip = std::get_if<ZipSource>(&source)) {
    if (auto nul = support::nul_in_path_error(zip->path)) return std::unexpected(std::move(*nul));
    // What a failed extraction leaves below `t` goes away with `temp` when the function returns.
    auto extracted = extract_zip_capped(zip->path, t, kImportZipLimits);
    if (!extracted) return std::unexpected(extracted.error());
    raw_name = extracted->name;
    staged = extracted->root;
  } else if (const auto* folder = std::get_if<FolderSource>(&source)) {
    if (auto nul = support::nul_in_path_error(folder->path)) return std::unexpected(std::move(*nul));
    raw_name = last_component(folder->path);
    if (raw_name.empty()) return std::unexpected("폴더 이름을 알 수 없습니다: " + folder->path);
    staged = t / fs::path(folder->path).lexically_normal().filename();
    if (staged == t) staged = t / raw_name;
    if (auto copied = copy_dir_recursive(folder->path, staged); !copied) return std::unexpected(copied.error());
  } else {
    const auto& files = std::get<FilesSource>(source);
    staged = t / "files";
    fs::create_directories(staged, ec);
    if (ec) return std::unexpected("staging 생성 실패: " + os_error_text(ec));
    for (const std::string& element : files.paths) {
      if (auto nul = support::nul_in_path_error(element)) return std::unexpected(std::move(*nul));
      // Only the last component is kept, so files from different folders end up side by side in
      // one flat library.
      const fs::path file_name = fs::path(element).filename();
      if (file_name.empty() || file_name == "." || file_name == "..") {
        return std::unexpected("파일 이름을 알 수 없습니다: " + element);
      }
      const fs::path target = staged / file_name;
      std::error_code exists_ec;
      // /a/util.h and /b/util.h would both become files/util.h. The second is refused, since no
      // choice between them could be made without losing one.
      if (fs::exists(fs::symlink_status(target, exists_ec))) {
        return std::unexpected("중복 파일명: '" + support::utf8_lossy(file_name.native()) + "' 이(가) 여러 경로에 존재합니다.");
      }
      fs::copy_file(element, target, ec);
      if (ec) return std::unexpected(fmt::format("파일 복사 실패({}): {}", element, os_error_text(ec)));
    }
    raw_name = files.name;
  }

  // The name is checked only now because that of an archive is not known before it has been
  // unpacked.
  auto accepted = validate_library_name(raw_name);
  if (!accepted) return std::unexpected(accepted.error());
  const std::string& name = *accepted;
  // Asked before the existing library is moved aside, so a source without a header costs the user
  // nothing.
  if (!has_library_header(staged)) {
    return LibImportResult{false, "'" + name + "' 에 헤더(.h/.hpp)가 없습니다 — 라이브러리로 인식되지 않습니다.", false, name};
  }
  const fs::path d = library / name;
  std::error_code exists_ec;
  // exists follows links and answers false for a broken one, so the link itself is asked about
  // too. Such a link makes `present` true but does not trigger the question about overwriting
  // below.
  const bool present = fs::exists(d, exists_ec) || fs::is_symlink(fs::symlink_status(d, exists_ec));
  if (fs::exists(d, exists_ec) && !overwrite) {
    return LibImportResult{false, "같은 이름의 라이브러리가 이미 있습니다: " + name, true, name};
  }
  std::optional<fs::path> backup;
  if (present && overwrite) {
    // For Servo and process 4711 this is ".Servo.bak-4711". The process id keeps two running
    // programs apart, and remove_all clears a backup left under the same name, which could make
    // the rename fail.
    const fs::path b = library / fmt::format(".{}.bak-{}", name, ::getpid());
    fs::remove_all(b, ec);
    // The old library is moved and not deleted, so it can come back if the new one fails. If `d`
    // is a link, the link itself is renamed and its target stays untouched.
    fs::rename(d, b, ec);
    if (ec) return std::unexpected(fmt::format("기존 라이브러리 백업 실패({}): {}", display_path(d), os_error_text(ec)));
    backup = b;
  } else if (present) {
    // A link whose target is gone: replaced like any free name.
    fs::remove(d, ec);
  }
  if (auto moved = move_dir_into_place(staged, d); !moved) {
    if (backup) {
      // A copy that broke off may have left part of the new library at `d`; it has to go before
      // the backup can take its old name again.
      fs::remove_all(d, ec);
      fs::rename(*backup, d, ec);
    }
    return std::unexpected(moved.error());
  }
  // The old library is given up only once the new one is in place. An error here is ignored: the
  // import has succeeded, and at most the hidden backup folder remains.
  if (backup) fs::remove_all(*backup, ec);
  LibImportResult result{true, "가져오기 완료: " + display_path(d), false, name};
  { TempDir released = std::move(*temp); }
  // Done last and only on success, so a failed import leaves the sync in charge of the copy it had
  // made.
  release_manifest_name(places, name);
  return result;
}

}  // namespace velka::libraries
