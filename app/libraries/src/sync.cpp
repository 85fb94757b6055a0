// The maker-library sync: drop-in, common and board channels copied into
// the user library folder, stale copies the manifest lists removed.
#include <velka/libraries/sync.hpp>

#include <algorithm>

#include <fmt/format.h>

#include <velka/libraries/folders.hpp>
#include <velka/libraries/import.hpp>
#include <velka/libraries/names.hpp>
#include <velka/libraries/os_error.hpp>
#include <velka/shell/log.hpp>

namespace velka::libraries {

namespace fs = std::filesystem;

namespace {

// Brings the user library folder in line with three sources: the drop-in folder, the current
// board's channel and the common channel. Earlier sources win, so a name taken by one is skipped
// by the later ones. The manifest records which folders the sync owns, and a folder it does not
// list is treated as the user's and left alone. Copies come first, removal of old vendor copies
// last, and the manifest is saved between phases so that a failed run still leaves a record of its
// progress.
constexpr std::string_view kLogTarget = "velka::library_sync";

bool contains_name(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return ascii_iequal(n, name); });
}

// An empty path counts as no folder, which is how a board id unfit for a folder name switches the
// board channel off.
bool is_folder(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Looks at the entry itself without following links, so a dangling link is still seen and removed
// before the new copy takes its place.
bool entry_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Stages a full copy before touching the installed one, so a source that cannot be read leaves the
// old copy in place.
std::expected<void, std::string> replace_library_copy(const fs::path& source, const fs::path& library,
                                                      const std::string& name, const RemoveTree& remove) {
  // The staging folder goes beside the library folder, where a rename will normally stay on one
  // file system, and outside the folder whose entries are libraries.
  const fs::path base = library.has_parent_path() ? library.parent_path() : library;
  auto temp = TempDir::create(base);
  if (!temp) return std::unexpected("임시 폴더 생성 실패: " + os_error_text(temp.error()));
  const fs::path staged = temp->path() / name;
  if (auto copied = copy_dir_recursive(source, staged); !copied) return copied;
  const fs::path d = library / name;
  if (entry_present(d)) {
    if (std::error_code ec = remove(d)) {
      return std::unexpected(fmt::format("기존 동기화본 제거 실패({}): {}", display_path(d), os_error_text(ec)));
    }
  }
  std::error_code ec;
  fs::rename(staged, d, ec);
  if (ec) {
    // A rename can fail, for instance across file systems. The old copy is gone by now, so the
    // staged tree is copied instead.
    if (auto copied = copy_dir_recursive(staged, d); !copied) return copied;
  }
  return {};
}

// The folder may differ in case from the manifest name, hence the lookup. If it is already gone,
// that is success and nothing is added to the removed list.
std::expected<void, std::string> remove_stale_copy(const fs::path& library, const std::string& name,
                                                   ChannelSyncResult& result, const RemoveTree& remove) {
  auto found = find_entry_ignoring_case(library, name);
  if (!found) return {};
  if (std::error_code ec = remove(*found)) {
    return std::unexpected(fmt::format("stale 동기화본 제거 실패({}): {}", display_path(*found), os_error_text(ec)));
  }
  result.removed.push_back(name);
  return {};
}

// Copies one vendor channel. The output lists grow after each successful copy, so on an error they
// still tell the caller which copies were made and belong in the manifest.
std::expected<void, std::string> sync_vendor_channel(const fs::path& channel, const fs::path& library,
                                                     const ManifestV2& old, const std::vector<std::string>& dropins,
                                                     std::vector<std::string>& taken, ChannelSyncResult& result,
                                                     std::vector<std::string>& channel_list, const RemoveTree& remove) {
  if (!is_folder(channel)) return {};
  auto names = list_library_dirs(channel);
  if (!names) {
    return std::unexpected(
        fmt::format("제조사 라이브러리 폴더 읽기 실패({}): {}", display_path(channel), os_error_text(names.error())));
  }
  for (const std::string& name : *names) {
    if (contains_name(dropins, name) || contains_name(taken, name)) continue;
    // An existing folder is replaced when the old manifest lists it as a vendor copy. A name the
    // drop-in folder has given up does not block here, as its stale copy was removed in the phase
    // before.
    if (find_entry_ignoring_case(library, name) && !is_vendor_owned(old, name)) continue;
    if (auto copied = replace_library_copy(channel / name, library, name, remove); !copied) return copied;
    result.vendor_copied.push_back(name);
    taken.push_back(name);
    channel_list.push_back(name);
  }
  return {};
}

}  // namespace

nlohmann::ordered_json to_json(const ChannelSyncResult& result) {
  nlohmann::ordered_json out;
  out["copied"] = result.copied;
  out["removed"] = result.removed;
  out["conflicts"] = result.conflicts;
  out["vendor_copied"] = result.vendor_copied;
  return out;
}

std::error_code remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

// Failure to open the folder is an error, but an entry whose type cannot be read is skipped.
std::expected<std::vector<std::string>, std::error_code> list_library_dirs(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    std::string name = display_path(it->path().filename());
    if (!validate_library_name(name)) continue;
    // A folder without any header is no Arduino library (the tool would
    // not take it as one); so a build tree's CMakeFiles beside a program
    // run from its build folder is never copied.
    if (!has_library_header(it->path())) continue;
    names.push_back(std::move(name));
  }
  // Directory order is unspecified; sorting gives copies and reports a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

// Holds the manifest lock for the whole run, so two syncs cannot interleave. The old manifest is
// read once and serves as the reference for ownership in the phases below.
std::expected<ChannelSyncResult, std::string> sync_vendor_libraries(const SyncFolders& f, const RemoveTree& remove) {
  std::lock_guard lock(manifest_lock());
  std::error_code ec;
  fs::create_directories(f.library, ec);
  if (ec) return std::unexpected("라이브러리 루트 생성 실패: " + os_error_text(ec));
  const ManifestV2 old = read_library_manifest(f.manifest);
  ChannelSyncResult result;
  std::vector<std::string> dropins;
  std::vector<std::string> taken;

  // Drop-in phase.
  if (!is_folder(f.dropin)) {
    // Without a drop-in folder nothing can be judged stale, so ownership of the earlier copies is
    // carried over and they stay.
    dropins = old.synced;
  } else {
    auto names = list_library_dirs(f.dropin);
    if (!names) {
      return std::unexpected(
          fmt::format("드롭 폴더 읽기 실패({}): {}", display_path(f.dropin), os_error_text(names.error())));
    }
    for (const std::string& name : *names) {
      const bool free = !find_entry_ignoring_case(f.library, name);
      // With an unlisted "Servo" in the library, a drop-in named "servo" is reported as a conflict
      // and not copied. If the manifest lists the name in either role, the copy is replaced.
      if (!(free || contains_name(old.synced, name) || is_vendor_owned(old, name))) {
        result.conflicts.push_back(name);
        continue;
      }
      if (auto copied = replace_library_copy(f.dropin / name, f.library, name, remove); !copied) {
        // The vendor lists are saved as they were, since no vendor phase has run yet.
        flush_library_manifest(f.manifest, dropins, old.vendor_board, old.vendor_common);
        return std::unexpected(copied.error());
      }
      result.copied.push_back(name);
      dropins.push_back(name);
      taken.push_back(name);
    }
    for (const std::string& name : old.synced) {
      // Names still in the drop-in folder were dealt with above; what remains has lost its source.
      if (contains_name(*names, name)) continue;
      if (auto removed = remove_stale_copy(f.library, name, result, remove); !removed) {
        flush_library_manifest(f.manifest, dropins, old.vendor_board, old.vendor_common);
        return std::unexpected(removed.error());
      }
    }
  }
  flush_library_manifest(f.manifest, dropins, old.vendor_board, old.vendor_common);

  // Board channel.
  std::vector<std::string> board_list;
  // Reads board_list when called, so it serves both the failure path and the finished phase. With
  // "Servo" copied for board "uno" it gives {"Servo", "uno"}.
  auto board_entries = [&] {
    std::vector<VendorBoardEntry> entries;
    for (const std::string& name : board_list) entries.push_back({name, f.board_id});
    return entries;
  };
  // The board channel runs before the common one so that a board's own version of a library wins
  // over the shared version.
  if (auto synced = sync_vendor_channel(f.board, f.library, old, dropins, taken, result, board_list, remove); !synced) {
    flush_library_manifest(f.manifest, dropins, board_entries(), old.vendor_common);
    return std::unexpected(synced.error());
  }
  std::vector<VendorBoardEntry> boards = board_entries();
  flush_library_manifest(f.manifest, dropins, boards, old.vendor_common);

  // Common channel.
  std::vector<std::string> commons;
  if (auto synced = sync_vendor_channel(f.common, f.library, old, dropins, taken, result, commons, remove); !synced) {
    flush_library_manifest(f.manifest, dropins, boards, commons);
    return std::unexpected(synced.error());
  }
  flush_library_manifest(f.manifest, dropins, boards, commons);

  // Guards the cleanup below: a library that moved from the common channel to the board channel is
  // in the old common list, yet its folder is the fresh copy.
  auto handled_elsewhere = [&](const std::string& name) { return contains_name(taken, name) || contains_name(dropins, name); };

  // Old board entries.
  const bool board_folder = is_folder(f.board);
  for (std::size_t i = 0; i < old.vendor_board.size(); ++i) {
    const VendorBoardEntry& entry = old.vendor_board[i];
    if (handled_elsewhere(entry.name)) continue;
    // A missing folder for the current board is no proof that its libraries were withdrawn, so the
    // entry is kept. Entries of other boards fall through and are removed, which is what clears
    // the previous board's libraries after a switch.
    if (ascii_iequal(entry.board, f.board_id) && !board_folder) {
      boards.push_back(entry);
      continue;
    }
    if (auto removed = remove_stale_copy(f.library, entry.name, result, remove); !removed) {
      // Starts at the entry that failed, so that it and the ones not reached stay owned and can be
      // retried. With three entries and a failure at index 1, entries 1 and 2 are carried over,
      // apart from names already handled.
      for (std::size_t j = i; j < old.vendor_board.size(); ++j) {
        if (!handled_elsewhere(old.vendor_board[j].name)) boards.push_back(old.vendor_board[j]);
      }
      flush_library_manifest(f.manifest, dropins, boards, commons);
      return std::unexpected(removed.error());
    }
  }

  // Old common names.
  const bool common_folder = is_folder(f.common);
  for (std::size_t i = 0; i < old.vendor_common.size(); ++i) {
    const std::string& name = old.vendor_common[i];
    if (handled_elsewhere(name)) continue;
    // As with the board channel, a missing folder keeps the old names instead of removing their
    // copies.
    if (!common_folder) {
      commons.push_back(name);
      continue;
    }
    if (auto removed = remove_stale_copy(f.library, name, result, remove); !removed) {
      // Carries over the failed name and the rest, for the same reason as in the board loop.
      for (std::size_t j = i; j < old.vendor_common.size(); ++j) {
        if (!handled_elsewhere(old.vendor_common[j])) commons.push_back(old.vendor_common[j]);
      }
      flush_library_manifest(f.manifest, dropins, boards, commons);
      return std::unexpected(removed.error());
    }
  }

  // Unlike the saves along the way, a failure here fails the sync: the caller must not be told of
  // success while the ownership record is out of date.
  if (auto written = write_library_manifest(f.manifest, ManifestV2{dropins, commons, boards}); !written) {
    return std::unexpected(written.error());
  }
  return result;
}

// An unknown program folder ends the call before any folder is touched. For an id that cannot name
// a folder the board path is empty, so that channel is skipped and entries already recorded under
// this id are kept.
std::expected<ChannelSyncResult, std::string> sync_library_channels(
    const fs::path& config_dir, const fs::path& data_dir, const std::string& board_id,
    const std::expected<fs::path, std::string>& program_dir) {
  if (!program_dir) return std::unexpected(program_dir.error());
  const LibraryPlaces places = library_places(config_dir, data_dir);
  const fs::path maker = *program_dir / "Library";
  // The initialisers follow the field order of SyncFolders, and several neighbours are paths, so a
  // swapped pair would compile.
  SyncFolders folders{*program_dir / "libraries",
                      maker / "Common",
                      board_id_fits_folder(board_id) ? maker / board_id : fs::path(),
                      board_id,
                      places.library,
                      places.root / kManifestFileName};
  auto result = sync_vendor_libraries(folders);
  if (!result) log::warn(kLogTarget, "라이브러리 동기화 실패(보드 {}): {}", board_id, result.error());
  return result;
}

// The lock covers just the read; sorting works on a private copy. Drop-in names are left out.
std::vector<std::string> list_vendor_owned_libraries(const fs::path& config_dir, const fs::path& data_dir) {
  const LibraryPlaces places = library_places(config_dir, data_dir);
  ManifestV2 manifest;
  {
    std::lock_guard lock(manifest_lock());
    manifest = read_library_manifest(places.root / kManifestFileName);
  }
  std::vector<std::string> names = manifest.vendor_common;
  for (const auto& entry : manifest.vendor_board) names.push_back(entry.name);
  // Sorting puts equal names side by side for unique. A library listed as common and for two
  // boards appears once, but spellings that differ in case remain separate.
  std::stable_sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace velka::libraries
