// A fresh folder per test, removed afterwards, and small file helpers.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace velka::libraries::testing {

namespace fs = std::filesystem;

// The path is made of the process id and the test name, so parallel processes stay apart. Two
// objects alive in one test would share one folder, and the second would empty the first.
class Scratch {
 public:
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    // Names of parameterised tests contain slashes, which would otherwise become subfolders.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    root_ = fs::temp_directory_path() / ("velka-lib-" + std::to_string(::getpid())) / name;
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~Scratch() {
    // With an error_code a failed removal is reported here instead of thrown out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

inline void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every entry below `root` as a relative path ("a/", "a/b.h"); folders end in "/".
inline std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).string();
    // The iterator does not enter linked folders, so a link is listed like a file.
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.insert(rel);
  }
  return out;
}

}  // namespace velka::libraries::testing
