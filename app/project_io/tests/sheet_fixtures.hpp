// The spreadsheet fixtures of the symbol-table tests, written at test time
// by independent writers: python3-openpyxl (and zipfile for the hostile
// archives) and the npm package `xlsx` under Node. CTest runs every case in
// its own process, so the files are made once per change of the generators,
// in the build folder, under a file lock.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velka::project_io::testing {

inline std::string fixture_dir() {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(VELKA_SOURCE_DIR) / "app/project_io/tests/sheet_fixtures";
  long long stamp = 0;
  for (const char* name : {"make_fixtures.py", "make_sheetjs.cjs", "sheet.json"}) {
    stamp += fs::last_write_time(source / name).time_since_epoch().count() % 1000000007;
  }
  const fs::path root = fs::path(VELKA_BINARY_DIR) / "sheet-fixtures";
  fs::create_directories(root);
  const fs::path dir = root / std::to_string(stamp);
  const fs::path done = dir / ".done";
  const int lock = ::open((root / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  if (!fs::exists(done)) {
    fs::create_directories(dir);
    if (!fs::exists(source / "node_modules/xlsx")) {
      ADD_FAILURE() << "the npm package xlsx is missing in " << source << ": run scripts/setup";
    }
    const std::string python = std::string(VELKA_FIXTURE_PYTHON) + " " + (source / "make_fixtures.py").string() + " " + dir.string();
    const std::string node = std::string(VELKA_NODE_PROGRAM) + " " + (source / "make_sheetjs.cjs").string() + " " + dir.string();
    const bool ok = std::system(python.c_str()) == 0 && std::system(node.c_str()) == 0;
    if (ok) {
      std::ofstream(done) << "ok\n";
    } else {
      ADD_FAILURE() << "writing the fixtures failed: " << python << " ; " << node;
    }
  }
  if (lock >= 0) ::close(lock);
  return dir.string();
}

inline std::string fixture(const std::string& name) {
  static const std::string dir = fixture_dir();
  return dir + "/" + name;
}

}  // namespace velka::project_io::testing
