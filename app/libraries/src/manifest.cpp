// dropin-manifest.json: the folders the maker-library sync owns, read and
// written in its version 2 form.
#include <velka/libraries/manifest.hpp>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/json.hpp>
#include <support/text.hpp>
#include <velka/libraries/names.hpp>
#include <velka/libraries/os_error.hpp>
#include <velka/shell/log.hpp>

namespace velka::libraries {

namespace {

namespace json = support::json;

// Turns the ownership manifest from JSON into a ManifestV2 and back. Reading accepts both objects
// and positional arrays and falls back to an empty manifest on any failure, which makes a sync
// treat existing library folders as not its own; writing produces the object form. The functions
// that read and write do not take the lock, so a caller that reads, changes and writes must hold
// manifest_lock throughout.
constexpr std::string_view kLogTarget = "velka::library_sync";

// Appends as it goes, so a false result can leave some names in the output; the caller has to
// discard it.
bool read_names(const json::Value& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  for (const json::Value& item : value.items) {
    if (!item.is_string()) return false;
    out.push_back(item.string);
  }
  return true;
}

// An entry may be a pair such as ["Servo", "uno"], name first, or an object with both keys. Other
// keys in the object are skipped.
bool read_entry(const json::Value& value, VendorBoardEntry& out) {
  if (value.is_array()) {
    if (value.items.size() != 2 || !value.items[0].is_string() || !value.items[1].is_string()) return false;
    out = {value.items[0].string, value.items[1].string};
    return true;
  }
  if (!value.is_object()) return false;
  bool has_name = false;
  bool has_board = false;
  for (const json::Member& member : value.members) {
    if (member.key == "name" || member.key == "board") {
      bool& seen = member.key == "name" ? has_name : has_board;
      // A repeated key is refused instead of letting the last one win: {"name": "A", "name": "B"}
      // fails at the second member.
      if (seen || !member.value.is_string()) return false;
      seen = true;
      (member.key == "name" ? out.name : out.board) = member.value.string;
    }
  }
  return has_name && has_board;
}

bool read_entries(const json::Value& value, std::vector<VendorBoardEntry>& out) {
  if (!value.is_array()) return false;
  for (const json::Value& item : value.items) {
    VendorBoardEntry entry;
    if (!read_entry(item, entry)) return false;
    out.push_back(std::move(entry));
  }
  return true;
}

// In array form the position decides the meaning: synced names, common names, board entries. A
// shorter array leaves the rest empty, so [] is valid, while four items are refused. In object
// form missing keys mean empty lists and unknown keys are ignored.
bool read_manifest_value(const json::Value& root, ManifestV2& out) {
  if (root.is_array()) {
    if (root.items.size() > 3) return false;
    if (root.items.size() > 0 && !read_names(root.items[0], out.synced)) return false;
    if (root.items.size() > 1 && !read_names(root.items[1], out.vendor_common)) return false;
    if (root.items.size() > 2 && !read_entries(root.items[2], out.vendor_board)) return false;
    return true;
  }
  if (!root.is_object()) return false;
  bool seen[3] = {false, false, false};
  for (const json::Member& member : root.members) {
    int index = member.key == "synced" ? 0 : member.key == "vendor_common" ? 1 : member.key == "vendor_board" ? 2 : -1;
    if (index < 0) continue;
    if (seen[index]) return false;
    seen[index] = true;
    const bool ok = index == 0   ? read_names(member.value, out.synced)
                    : index == 1 ? read_names(member.value, out.vendor_common)
                                 : read_entries(member.value, out.vendor_board);
    if (!ok) return false;
  }
  return true;
}

void append_string(std::string& out, std::string_view text) { support::json::append_quoted(out, text); }

// Writes one key with its list, indented by two spaces and names by four. An empty list stays on
// the key's line as [], and last decides whether a comma follows.
void append_names(std::string& out, std::string_view key, const std::vector<std::string>& names, bool last) {
  out += "  ";
  append_string(out, key);
  out += ": ";
  if (names.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
      out += "    ";
      append_string(out, names[i]);
      if (i + 1 < names.size()) out += ",";
      out += "\n";
    }
    out += "  ]";
  }
  out += last ? "\n" : ",\n";
}

}  // namespace

// A missing file, bad UTF-8, a parse error and a wrong shape all give the same empty manifest. A
// partly filled one is dropped, so ownership is never taken from half a file.
ManifestV2 read_library_manifest(const std::filesystem::path& path) {
  auto bytes = support::read_file(path);
  if (!bytes || !support::is_valid_utf8(*bytes)) return {};
  auto root = json::parse(*bytes);
  if (!root) return {};
  ManifestV2 manifest;
  if (!read_manifest_value(*root, manifest)) return {};
  return manifest;
}

// The key order is fixed and the text ends at the closing brace, without a final newline.
std::string serialize_library_manifest(const ManifestV2& manifest) {
  std::string out = "{\n";
  append_names(out, "synced", manifest.synced, false);
  append_names(out, "vendor_common", manifest.vendor_common, false);
  out += "  \"vendor_board\": ";
  if (manifest.vendor_board.empty()) {
    out += "[]\n";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < manifest.vendor_board.size(); ++i) {
      out += "    {\n      \"name\": ";
      append_string(out, manifest.vendor_board[i].name);
      out += ",\n      \"board\": ";
      append_string(out, manifest.vendor_board[i].board);
      out += "\n    }";
      if (i + 1 < manifest.vendor_board.size()) out += ",";
      out += "\n";
    }
    out += "  ]\n";
  }
  out += "}";
  return out;
}

// The whole text is built first and handed over in one call; a failure is reported with the path
// and the system's reason.
std::expected<void, std::string> write_library_manifest(const std::filesystem::path& path,
                                                        const ManifestV2& manifest) {
  auto written = support::write_file_atomic(path, serialize_library_manifest(manifest));
  if (!written) {
    return std::unexpected(
        fmt::format("매니페스트 쓰기 실패({}): {}", display_path(path), os_error_text(written.error())));
  }
  return {};
}

// Saves progress in the middle of a sync. A failure is logged and the sync goes on. Mind the
// parameter order: board entries come before common names here, but after them in ManifestV2.
void flush_library_manifest(const std::filesystem::path& path, const std::vector<std::string>& synced,
                            const std::vector<VendorBoardEntry>& vendor_board,
                            const std::vector<std::string>& vendor_common) {
  ManifestV2 manifest{synced, vendor_common, vendor_board};
  if (auto written = write_library_manifest(path, manifest); !written) {
    log::warn(kLogTarget, "증분 매니페스트 flush 실패({}): {}", display_path(path), written.error());
  }
}

// Looks at the common and board lists, not at synced, so a drop-in copy does not count as vendor
// owned. The board an entry belongs to does not matter.
bool is_vendor_owned(const ManifestV2& manifest, std::string_view name) {
  for (const auto& common : manifest.vendor_common) {
    if (ascii_iequal(common, name)) return true;
  }
  for (const auto& entry : manifest.vendor_board) {
    if (ascii_iequal(entry.name, name)) return true;
  }
  return false;
}

// The local static is created on first use, which the language makes thread-safe. The mutex is not
// recursive: code holding it must not call list_vendor_owned_libraries, which locks it too.
std::mutex& manifest_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace velka::libraries
