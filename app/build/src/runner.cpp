// The tool runner: child programs in process groups of their own, their
// output streamed line by line, their registration for cancel.
#include <velka/build/runner.hpp>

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

// One output stream: read in 4096-byte pieces, raw bytes to the progress
// reader, complete lines decoded and sent; the rest at the end.
std::string read_tool_stream(platform::UniqueFd fd, bool error_stream, const StreamOptions& options) {
  std::string pending;
  std::string capture;
  ProgressLineParser parser;
  auto send = [&](std::string_view bytes) {
    std::string line = support::utf8_lossy(bytes);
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
    if (options.progress) {
      for (const ProgressPair& pair : split_output_lines(parser, chunk)) options.progress(pair.writing, pair.percent);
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

// While the tool runs: whether the port's node is still the one it was at
// the start, every 100 ms. Once it is not, the tool is ended as a cancel
// ends it (its group, through the job when the run is registered).
class PortWatch {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  PortWatch(const std::optional<std::string>& port, pid_t pid, std::shared_ptr<shell::ProcessJob> job) {
    if (!port) return;
    node_ = PortNode::of(*port);
    if (!node_) return;
    thread_ = std::jthread([this, pid, job = std::move(job)](std::stop_token stop) { watch(stop, pid, job); });
  }
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;
  ~PortWatch() { stop(); }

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

  // Whether the watch ended the tool.
  [[nodiscard]] bool ended_tool() const { return ended_; }

 private:
  void watch(const std::stop_token& stop, pid_t pid, const std::shared_ptr<shell::ProcessJob>& job) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, stop, kInterval, [&] { return stop.stop_requested(); })) {
      if (node_->still_there()) continue;
      log::warn(kLogTarget, "포트 {} 가 사라짐(보드 연결 끊김) — 도구 프로세스 그룹 {} 종료", node_->port(), pid);
      lost_ = true;
      ended_ = true;
      if (job) {
        terminate_upload_job(pid, job);
      } else if (auto ended = platform::terminate_group(pid); !ended) {
        log::warn(kLogTarget, "프로세스 그룹 종료 실패: {}", ended.error());
      }
      return;
    }
  }

  std::optional<PortNode> node_;
  bool lost_ = false;   // written by the watch thread before it ends
  bool ended_ = false;
  std::jthread thread_;
};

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

  std::shared_ptr<shell::ProcessJob> job;
  if (options.control != nullptr) job = std::make_shared<shell::ProcessJob>(pid);
  Registration registration(options.control, pid, job);
  // A cancel that came before the registration ends the run at once, on a
  // thread of its own so that this one reads and reaps meanwhile.
  std::jthread early_cancel;
  if (registration.cancelled_before()) {
    early_cancel = std::jthread([pid, job] { terminate_upload_job(pid, job); });
  }

  // Before the readers, which return only once the tool's output is closed.
  PortWatch port_watch(options.port, pid, job);

  std::string out_capture;
  std::string err_capture;
  {
    std::jthread out_reader([&] { out_capture = read_tool_stream(std::move(child->out), false, options); });
    std::jthread err_reader([&] { err_capture = read_tool_stream(std::move(child->err), true, options); });
  }

  if (auto ended = wait_for_end_unreaped(pid); !ended) return std::unexpected(ended.error());
  // Stopped before the reaping, so that an ending it started never reaches
  // a group whose id was given to another process.
  const bool port_lost = port_watch.stop();
  registration.clear();
  auto status = platform::wait_for_exit(pid);
  if (!status) return std::unexpected(status.error());
  if (early_cancel.joinable()) early_cancel.join();
  const bool terminated = (job && job->terminated.load()) || port_watch.ended_tool();
  return ToolOutput{std::move(out_capture), std::move(err_capture), exit_code_of(*status, terminated), port_lost};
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
    auto ended = platform::terminate_group(job->pgid);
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
