// Child programs in process groups of their own, and process liveness.
//
// A child starts in a new process group whose id is its process id, so that
// ending the group also ends every process the child started. Programs are
// started directly, never through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velka::platform {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  [[nodiscard]] int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program; without a "/" it is looked up in PATH
  std::optional<std::filesystem::path> working_folder;
  // Added to (or replacing in) the environment this process has.
  std::vector<std::pair<std::string, std::string>> environment;
};

// A started child. Its standard input is /dev/null; its standard output and
// standard error are the read ends `out` and `err`. The caller waits for
// it (wait_for_exit), also after terminate_group.
struct Child {
  pid_t pid = -1;  // also the id of its process group
  UniqueFd out;
  UniqueFd err;
};

// How a child ended: exactly one of the two is set.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};

struct ChildOutput {
  std::string out;
  std::string err;
};

// Starts the child in a new process group. No descriptor of this process
// other than the three standard ones reaches it. Fails with a text when
// the request is malformed or the program cannot be started (not found,
// not executable, working folder missing).
std::expected<Child, std::string> spawn_in_new_group(const SpawnRequest& request);

// Reads standard output and standard error together until both are closed
// (by the child and every process that inherited them).
std::expected<ChildOutput, std::string> read_to_end(Child& child);

// Waits until the child ended and reaps it.
std::expected<ExitStatus, std::string> wait_for_exit(pid_t pid);

// Ends every process of the group: SIGTERM, then SIGKILL to what is still
// there after `grace`. A group that is already gone is no error. A leader
// that has ended but was not waited for yet still counts as there, so the
// caller waits for it on another thread or accepts the full grace.
std::expected<void, std::string> terminate_group(
    pid_t pgid, std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

// Whether a process with this id exists (also one of another user, and one
// that has ended but was not reaped yet). 0 and ids beyond the pid range are
// never a process.
bool process_exists(std::uint32_t pid);

// The processes whose parent is this process, from /proc.
std::vector<pid_t> child_processes();

// Ends every child of this process that still runs, with the whole group of
// one that leads a group of its own: SIGTERM first, SIGKILL to what is left
// after `grace`; each is reaped. For the end of the program, so that nothing
// it started (tools, the web view's helper processes) outlives it.
void end_child_processes(std::chrono::milliseconds grace);

// The file of the running program, as it was named when first asked (the
// shell asks at start). A restart starts this file again: after an update
// has renamed a new program over it, that is the new program, while
// /proc/self/exe would still name the replaced one.
std::expected<std::filesystem::path, std::string> program_path();

// Replaces this process with program_path() run with `arguments` (argv[0]
// included). Returns only when that fails, with the cause.
std::string reexec_program(const std::vector<std::string>& arguments);

}  // namespace velka::platform
