// The library header search: the memory names that the headers the tabs
// include declare, found beside the tabs and in the library folders.
#include <velkac/sketch/files.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include <support/fs.hpp>
#include <velkac/sketch/tabs.hpp>

namespace velkac::sketch {

namespace {

namespace fs = std::filesystem;

// A header path that may be looked up: not absolute, and climbing out of
// no folder with "..".
bool is_plain_relative(const fs::path& relative) {
  return !relative.empty() && !relative.is_absolute() && !relative.has_root_name() &&
         std::none_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
}

// The text of a header file that exists at the path (none over 4 MiB).
std::optional<std::string> header_text(const fs::path& candidate) {
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec) || ec) return std::nullopt;
  const auto size = fs::file_size(candidate, ec);
  if (ec || size > (4u << 20)) return std::nullopt;
  auto read = support::read_file(candidate);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The headers a sketch's includes can resolve to, searched as the Arduino
// build searches them: the include folders in order, then every library
// of the library folders (folders in order, libraries by folder name) at
// <library>/src/<header>, then <library>/<header>.
class HeaderFinder {
 public:
  explicit HeaderFinder(const LibrarySearch& search) : more_(search.more) { add(search); }

  // The file and its folder of the search (the library's root, or the
  // include folder), or none.
  std::optional<std::pair<fs::path, fs::path>> find(const fs::path& relative) {
    if (auto found = find_known(relative)) return found;
    if (!more_) return std::nullopt;
    const auto more = std::exchange(more_, nullptr);
    add(more());
    return find_known(relative);
  }

  static bool exists(const fs::path& candidate) {
    std::error_code ec;
    return fs::is_regular_file(candidate, ec) && !ec;
  }

 private:
  void add(const LibrarySearch& search) {
    for (const fs::path& folder : search.include_folders) {
      if (std::find(include_folders_.begin(), include_folders_.end(), folder) == include_folders_.end()) {
        include_folders_.push_back(folder);
      }
    }
    for (const fs::path& folder : search.library_folders) {
      if (std::find(library_folders_.begin(), library_folders_.end(), folder) != library_folders_.end()) continue;
      library_folders_.push_back(folder);
      std::vector<fs::path> found;
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_error;
        if (it->is_directory(kind_error) && !it->path().filename().string().starts_with('.')) found.push_back(it->path());
      }
      std::sort(found.begin(), found.end());
      libraries_.insert(libraries_.end(), found.begin(), found.end());
    }
  }

  std::optional<std::pair<fs::path, fs::path>> find_known(const fs::path& relative) const {
    for (const fs::path& folder : include_folders_) {
      if (exists(folder / relative)) return std::pair{folder / relative, folder};
    }
    for (const fs::path& library : libraries_) {
      for (const fs::path& root : {library / "src", library}) {
        if (exists(root / relative)) return std::pair{root / relative, library};
      }
    }
    return std::nullopt;
  }

  std::function<LibrarySearch()> more_;
  std::vector<fs::path> include_folders_;
  std::vector<fs::path> library_folders_;
  std::vector<fs::path> libraries_;
};

}  // namespace

std::vector<LibraryMemoryName> library_memory_names(const std::vector<Code>& tabs, const LibrarySearch& search) {
  std::vector<LibraryMemoryName> out;
  if (search.include_folders.empty() && search.library_folders.empty() && !search.more) return out;
  std::vector<std::string> own;  // the tabs' own file names
  for (const Code& tab : tabs) own.push_back(tab.name + "." + std::string(tab_extension(tab.language)));
  HeaderFinder finder(search);
  constexpr std::size_t kMaxDepth = 16;    // nested includes followed below a tab's include
  constexpr std::size_t kMaxHeaders = 512;  // headers read for one project
  std::vector<fs::path> visited;
  // Reads one header and, depth first, the headers it includes; every name
  // is told with the tab and line of the tab's include that led to it.
  auto scan = [&](auto&& self, const fs::path& file, const fs::path& root, const std::string& label,
                  std::size_t tab, std::size_t line, std::size_t depth) -> void {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(file, ec);
    if (ec) key = file.lexically_normal();
    if (std::find(visited.begin(), visited.end(), key) != visited.end() || visited.size() >= kMaxHeaders) return;
    visited.push_back(key);
    const auto text = header_text(file);
    if (!text) return;
    for (std::string& name : scan_header_memory_names(*text)) out.push_back({label, std::move(name), tab, line});
    if (depth >= kMaxDepth) return;
    for (const std::string& included : collect_included_headers(*text)) {
      const fs::path relative(included.substr(1, included.size() - 2));
      if (relative.empty() || relative.is_absolute() || relative.has_root_name()) continue;
      const std::string nested = relative.generic_string();
      if (included.front() == '"') {
        // Beside the including file first; "../" only within its own folder of the search.
        const fs::path beside = file.parent_path() / relative;
        if (HeaderFinder::exists(beside) && support::lies_within(beside, root)) {
          self(self, beside, root, nested, tab, line, depth + 1);
          continue;
        }
      }
      if (!is_plain_relative(relative)) continue;
      if (auto found = finder.find(relative)) self(self, found->first, found->second, nested, tab, line, depth + 1);
    }
  };
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    const std::string_view text = without_byte_order_mark(tabs[t].content);
    for (const auto& [included, offset] : collect_included_headers_at(text)) {
      const std::string header = included.substr(1, included.size() - 2);
      if (header.empty() || std::find(own.begin(), own.end(), header) != own.end()) continue;
      const fs::path relative(header);
      if (!is_plain_relative(relative)) continue;  // the tab names no folder of its own choosing
      const auto found = finder.find(relative);
      if (!found) continue;
      std::size_t line = 1;
      for (std::size_t k = 0; k < offset;) {
        if (auto end = line_break_end(text, k)) {
          ++line;
          k = *end;
        } else {
          ++k;
        }
      }
      scan(scan, found->first, found->second, header, t, line, 0);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> library_name_pairs(const std::vector<LibraryMemoryName>& found) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const LibraryMemoryName& f : found) out.emplace_back(f.header, f.name);
  return out;
}

}  // namespace velkac::sketch
