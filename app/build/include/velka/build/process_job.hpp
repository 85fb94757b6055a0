// The process group of a tool run: what cancel ends.
//
// A tool run starts its program in a process group of its own, whose id is
// the program's process id; ending the group ends the tool and every
// process it started that stayed in the group. The runner and the upload
// control each hold a reference while the run is registered.
//
// The group's id stays the group's while its leader is not reaped. So that
// no ending ever reaches a group whose id was given to another process, the
// runner reaps the leader only once no ending is under way, and every
// ending after that is none.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace velka::shell {

struct ProcessJob {
  explicit ProcessJob(pid_t group) : pgid(group) {}
  const pid_t pgid;
  // Set once the group was ended through it; a tool ended by a signal then
  // reports exit code 1, as a tool ended by cancel does everywhere.
  std::atomic<bool> terminated{false};

  // Over the three below; `changed` is told whenever one of them changes.
  std::mutex mutex;
  std::condition_variable changed;
  int endings = 0;            // endings of the group under way
  bool leader_ended = false;  // the leader has ended (not reaped yet)
  bool reaped = false;        // the leader was reaped: the id is free
};

}  // namespace velka::shell
