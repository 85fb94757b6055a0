// The tool runner: child programs in process groups of their own, their
// output streamed line by line, their registration for cancel.
#include <velka/build/runner.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include <support/text.hpp>
#include <velka/build/port_node.hpp>
#include <velka/platform/process.hpp>
#include <velka/shell/log.hpp>

namespace velka::build {

namespace {

constexpr std::string_view kLogTarget = "velka::build::runner";

platform::SpawnRequest spawn_request(const ToolCommand& command) {
  platform::SpawnRequest request;
  request.argv.reserve(command.args.size() + 1);
  request.argv.push_back(command.program.string());
  request.argv.insert(request.argv.end(), command.args.begin(), command.args.end());
  request.environment = command.environment;
  request.working_folder = command.working_folder;
  return request;
}

std::int32_t exit_code_of(const platform::ExitStatus& status, bool terminated) {
  if (status.code) return *status.code;
  if (terminated) return 1;
  return 128 + status.signal.value_or(0);
}

// Told of the tool's progress by the reader threads.
class ToolWatch;
void note_progress(ToolWatch& watch, bool bar);

// A line that tells of no progress: one in which the tool only complains
// that its peer is silent (avrdude retrying a board that stopped answering
// says so for ever), a blank one, or the end of a progress bar (whose
// growth the bar's pairs tell; avrdude ends a bar that stopped growing
// with its first complaint).
bool tells_no_progress(std::string_view line) {
  const std::string_view text = support::trim(line);
  if (text.empty() || text.starts_with("Writing |") || text.starts_with("Reading |")) return true;
  std::string lower(text);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  for (std::string_view word : {"timeout", "timed out", "not responding", "not in sync", "out of sync"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// One output stream: read in 4096-byte pieces, raw bytes to the progress
// reader, complete lines decoded and sent; the rest at the end. The watch,
// when there is one, hears of every progress pair and every line that is
// more than a complaint of a time-out.
std::string read_tool_stream(platform::UniqueFd fd, bool error_stream, const StreamOptions& options,
                             ToolWatch* watch) {
  std::string pending;
  std::string capture;
  ProgressLineParser parser;
  auto send = [&](std::string_view bytes) {
    std::string line = support::utf8_lossy(bytes);
    if (watch != nullptr && !tells_no_progress(line)) note_progress(*watch, false);
    emit_upload_output(options.emitter, line);
    if (options.lines) options.lines(line, error_stream);
    capture += line;
  };
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    if (options.progress || watch != nullptr) {
      for (const ProgressPair& pair : split_output_lines(parser, chunk)) {
        if (watch != nullptr) note_progress(*watch, true);
        if (options.progress) options.progress(pair.writing, pair.percent);
      }
    }
    pending.append(chunk);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      send(std::string_view(pending).substr(start, end + 1 - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) send(pending);
  return capture;
}

// Ends the job's group: SIGTERM, then SIGKILL to what is still there after
// the grace, or at once when the leader has ended (what it left in the
// group goes with it). Nothing once the leader was reaped; the runner does
// not reap it while an ending is under way.
std::expected<void, std::string> end_group(shell::ProcessJob& job,
                                           std::chrono::milliseconds grace = std::chrono::milliseconds(1000)) {
  std::unique_lock lock(job.mutex);
  if (job.reaped) return {};
  ++job.endings;
  const pid_t pgid = job.pgid;
  std::expected<void, std::string> result;
  if (::kill(-pgid, SIGTERM) != 0) {
    if (errno != ESRCH) result = std::unexpected("cannot end process group " + std::to_string(pgid) + ": " + std::strerror(errno));
  } else {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    bool gone = false;
    while (!job.leader_ended && std::chrono::steady_clock::now() < deadline) {
      if (::kill(-pgid, 0) != 0 && errno == ESRCH) {
        gone = true;
        break;
      }
      job.changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (!gone && ::kill(-pgid, SIGKILL) != 0 && errno != ESRCH) {
      result = std::unexpected("cannot kill process group " + std::to_string(pgid) + ": " + std::strerror(errno));
    }
  }
  --job.endings;
  job.changed.notify_all();
  return result;
}

// Holds the run's registration in the upload control and clears it on
// every way out, as long as it is still this run's.
class Registration {
 public:
  Registration(shell::UploadControl* control, pid_t pid, std::shared_ptr<shell::ProcessJob> job)
      : control_(control), pid_(pid) {
    if (control_ == nullptr) return;
    std::lock_guard lock(control_->inner->mutex);
    control_->inner->running_pid = pid;
    control_->inner->job = std::move(job);
    cancelled_ = control_->inner->cancel;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { clear(); }

  [[nodiscard]] bool cancelled_before() const { return cancelled_; }

  void clear() {
    if (control_ == nullptr) return;
    std::lock_guard lock(control_->inner->mutex);
    if (control_->inner->running_pid == pid_) {
      control_->inner->running_pid.reset();
      control_->inner->job.reset();
    }
    control_ = nullptr;
  }

 private:
  shell::UploadControl* control_;
  pid_t pid_;
  bool cancelled_ = false;
};

// While the tool runs, every 100 ms: whether the port's node is still the
// one it was at the start, and, with a stall limit, whether the tool has
// made progress within it since its bar began. Once either fails, the tool
// is ended as a cancel ends it (its group, through the job).
class ToolWatch {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  ToolWatch(const StreamOptions& options, std::shared_ptr<shell::ProcessJob> job)
      : stall_limit_(options.stall_limit) {
    if (options.port) node_ = PortNode::of(*options.port);
    if (!node_ && !stall_limit_) return;
    thread_ = std::jthread([this, job = std::move(job)](std::stop_token stop) { watch(stop, *job); });
  }
  ToolWatch(const ToolWatch&) = delete;
  ToolWatch& operator=(const ToolWatch&) = delete;
  ~ToolWatch() { stop(); }

  // Whether the readers should tell it of progress.
  [[nodiscard]] bool wants_progress() const { return stall_limit_.has_value(); }

  // From the reader threads: progress, a pair of the bar or a line.
  void progress(bool bar) {
    std::lock_guard lock(mutex_);
    if (bar) armed_ = true;
    last_progress_ = std::chrono::steady_clock::now();
  }

  // Ends the watch (waiting for an ending of the tool it started) and
  // tells whether the port was lost: seen by the watch, or gone now.
  bool stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    if (node_ && !lost_ && !node_->still_there()) lost_ = true;
    return lost_;
  }

  // Whether the watch ended the tool, and whether for a stall.
  [[nodiscard]] bool ended_tool() const { return ended_; }
  [[nodiscard]] bool stalled() const { return stalled_; }

 private:
  void watch(const std::stop_token& stop, shell::ProcessJob& job) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, stop, kInterval, [&] { return stop.stop_requested(); })) {
      if (node_ && !node_->still_there()) {
        log::warn(kLogTarget, "포트 {} 가 사라짐(보드 연결 끊김) — 도구 프로세스 그룹 {} 종료", node_->port(), job.pgid);
        lost_ = true;
      } else if (stalled_now()) {
        log::warn(kLogTarget, "도구가 {} ms 동안 진척 없음(보드 응답 멈춤) — 도구 프로세스 그룹 {} 종료",
                  stall_limit_->count(), job.pgid);
        stalled_ = true;
      } else {
        continue;
      }
      ended_ = true;
      job.terminated = true;
      if (auto ended = end_group(job); !ended) log::warn(kLogTarget, "프로세스 그룹 종료 실패: {}", ended.error());
      return;
    }
  }

  bool stalled_now() {
    if (!stall_limit_) return false;
    std::lock_guard lock(mutex_);
    return armed_ && std::chrono::steady_clock::now() - last_progress_ > *stall_limit_;
  }

  std::optional<PortNode> node_;
  std::optional<std::chrono::milliseconds> stall_limit_;
  std::mutex mutex_;  // over the two below
  bool armed_ = false;
  std::chrono::steady_clock::time_point last_progress_;
  // Written by the watch thread before it ends.
  bool lost_ = false;
  bool ended_ = false;
  bool stalled_ = false;
  std::jthread thread_;
};

void note_progress(ToolWatch& watch, bool bar) { watch.progress(bar); }

// Waits until the child has ended without reaping it, so that its id (and
// the group id) cannot be taken by another process while it is still
// registered.
std::expected<void, std::string> wait_for_end_unreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      return std::unexpected("cannot wait for process " + std::to_string(pid) + ": " + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace

std::expected<ToolOutput, std::string> run_command_captured(const ToolCommand& command) {
  auto child = platform::spawn_in_new_group(spawn_request(command));
  if (!child) return std::unexpected(child.error());
  auto output = platform::read_to_end(*child);
  auto status = platform::wait_for_exit(child->pid);
  if (!status) return std::unexpected(status.error());
  if (!output) return std::unexpected(output.error());
  return ToolOutput{support::utf8_lossy(output->out), support::utf8_lossy(output->err), exit_code_of(*status, false)};
}

std::expected<ToolOutput, std::string> run_with_job_object(const ToolCommand& command, const StreamOptions& options) {
  auto child = platform::spawn_in_new_group(spawn_request(command));
  if (!child) return std::unexpected(child.error());
  const pid_t pid = child->pid;
  if (child->out.get() < 0 || child->err.get() < 0) {
    std::string missing = child->out.get() < 0 ? "stdout pipe missing" : "stderr pipe missing";
    (void)platform::terminate_group(pid, std::chrono::milliseconds(0));
    (void)platform::wait_for_exit(pid);
    return std::unexpected(std::move(missing));
  }

  // Every run has its job, through which the watch ends the tool; only a
  // run with an upload control is registered for cancel.
  auto job = std::make_shared<shell::ProcessJob>(pid);
  Registration registration(options.control, pid, options.control != nullptr ? job : nullptr);
  // A cancel that came before the registration ends the run at once, on a
  // thread of its own so that this one reads meanwhile.
  std::jthread early_cancel;
  if (registration.cancelled_before()) {
    early_cancel = std::jthread([pid, job] { terminate_upload_job(pid, job); });
  }

  // Before the readers, which return only once the tool's output is closed.
  ToolWatch watch(options, job);
  ToolWatch* const told = watch.wants_progress() ? &watch : nullptr;

  std::string out_capture;
  std::string err_capture;
  {
    std::jthread out_reader([&] { out_capture = read_tool_stream(std::move(child->out), false, options, told); });
    std::jthread err_reader([&] { err_capture = read_tool_stream(std::move(child->err), true, options, told); });
  }

  if (auto ended = wait_for_end_unreaped(pid); !ended) return std::unexpected(ended.error());
  {
    std::lock_guard lock(job->mutex);
    job->leader_ended = true;
    job->changed.notify_all();
  }
  // Every ending of the group is over before the leader is reaped, so that
  // none reaches a group whose id was given to another process: the watch's
  // and the early cancel's threads are joined, a cancel_upload still under
  // way is waited for, and later ones find the job reaped.
  const bool port_lost = watch.stop();
  if (early_cancel.joinable()) early_cancel.join();
  registration.clear();
  {
    std::unique_lock lock(job->mutex);
    job->changed.wait(lock, [&] { return job->endings == 0; });
    job->reaped = true;
  }
  auto status = platform::wait_for_exit(pid);
  if (!status) return std::unexpected(status.error());
  const bool terminated = job->terminated.load();
  ToolOutput output{std::move(out_capture), std::move(err_capture), exit_code_of(*status, terminated), port_lost};
  output.stalled = watch.stalled() && !port_lost;
  return output;
}

std::expected<ToolOutput, std::string> run_with_job_object(const ToolCommand& command, const EventEmitter* emitter,
                                                           shell::UploadControl* control, ProgressSink progress) {
  StreamOptions options;
  options.emitter = emitter;
  options.control = control;
  options.progress = std::move(progress);
  return run_with_job_object(command, options);
}

void terminate_upload_job(std::optional<int> pid, const std::shared_ptr<shell::ProcessJob>& job) {
  if (job) {
    job->terminated = true;
    auto ended = end_group(*job);
    if (ended) return;
    log::warn(kLogTarget, "프로세스 그룹 종료 실패 — 프로세스 트리 폴백: {}", ended.error());
  }
  if (pid && *pid > 0) kill_process_tree(static_cast<std::uint32_t>(*pid));
}

void kill_process_tree(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
    log::warn(kLogTarget, "프로세스 트리 종료 실패(pid={}): not a process id", pid);
    return;
  }
  auto ended = platform::terminate_group(static_cast<pid_t>(pid));
  if (!ended) log::warn(kLogTarget, "프로세스 트리 종료 실패(pid={}): {}", pid, ended.error());
}

}  // namespace velka::build
