// Linked into every test program. CTest runs the cases of one program as
// processes side by side, all with the same TEST_TMPDIR; many cases write
// files of fixed names there. Before any case runs, each process moves
// TEST_TMPDIR to a folder of its own inside it, and removes that folder
// when it ends.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class OwnTempFolder {
 public:
  OwnTempFolder() {
    const char* base = std::getenv("TEST_TMPDIR");
    if (base == nullptr || *base == '\0') return;
    const fs::path path = fs::path(base) / ("process-" + std::to_string(owner_));
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path, ec);
    if (ec) return;
    ::setenv("TEST_TMPDIR", path.c_str(), 1);
    path_ = path;
  }
  ~OwnTempFolder() {
    // A forked child that ends through exit() leaves the folder to its parent.
    if (path_.empty() || ::getpid() != owner_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  OwnTempFolder(const OwnTempFolder&) = delete;
  OwnTempFolder& operator=(const OwnTempFolder&) = delete;

 private:
  pid_t owner_ = ::getpid();
  fs::path path_;
};

const OwnTempFolder own_temp_folder;

}  // namespace
