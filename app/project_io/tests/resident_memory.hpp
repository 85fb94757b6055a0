// The resident memory of this process in MiB, for the tests that bound it.
#pragma once

#include <unistd.h>

#include <fstream>

namespace velka::project_io::testing {

// The process's resident memory now, in MiB.
inline double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace velka::project_io::testing
