// The process group of a registered tool run: what cancel ends.
//
// A tool run starts its program in a process group of its own, whose id is
// the program's process id; ending the group ends the tool and every
// process it started that stayed in the group. The runner and the upload
// control each hold a reference while the run is registered.
#pragma once

#include <sys/types.h>

#include <atomic>

namespace velka::shell {

struct ProcessJob {
  explicit ProcessJob(pid_t group) : pgid(group) {}
  const pid_t pgid;
  // Set once the group was ended through it; a tool ended by a signal then
  // reports exit code 1, as a tool ended by cancel does everywhere.
  std::atomic<bool> terminated{false};
};

}  // namespace velka::shell
