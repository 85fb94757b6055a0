// The stand-in's child processes: started with posix_spawn, their output
// captured, streamed to the caller or split into lines, and waited for.
#include "child.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include <signal.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velka::arduino_cli {

namespace {

// Owns one descriptor, with -1 meaning none. Copying is deleted because two owners would close the
// same number twice.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    void close()
    {
        if (fd >= 0) {
            ::close(fd);
            // Resetting to -1 makes a second close harmless. It also ends the reading loops, which
            // run while either reading end is non-negative.
            fd = -1;
        }
    }
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

// Fills both ends on success; on failure the pipe keeps its -1 values.
std::expected<void, std::string> open_pipe(Pipe& pipe)
{
    int fds[2];
    // O_CLOEXEC keeps these descriptors out of the started program. The copies that dup2 makes as
    // its output and error output do not inherit the flag, so they survive the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    pipe.read_end.fd = fds[0];
    pipe.write_end.fd = fds[1];
    return {};
}

// Starts argv[0] (looked up on PATH) with the given descriptors as its
// standard output and error (-1: inherited).
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, int out_fd, int err_fd)
{
    if (argv.empty()) {
        return std::unexpected(std::string("no program to run"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads end of file at once instead of taking input from this process's own standard
    // input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    }
    if (err_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    }
    // The pointers borrow the strings of argv, which outlive the spawn call. The list must end
    // with a null pointer, hence the one extra place reserved.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so rc is given to strerror and not errno.
    if (rc != 0) {
        return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    return pid;
}

// Reaps the child and folds its end into one number: the exit status, or 128 plus the signal
// number as shells do, so a child killed by SIGKILL (9) gives 137. A wait interrupted by a signal
// is repeated.
std::expected<int, std::string> wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(std::string("waitpid: ") + std::strerror(errno));
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads both pipes until both are closed; `on_data` gets every chunk.
void drain(Pipe& out, Pipe& err, const std::function<void(bool, std::string_view)>& on_data)
{
    char buffer[8192];
    while (out.read_end.fd >= 0 || err.read_end.fd >= 0) {
        // Once an end is closed its entry holds -1, which poll skips and reports with zero
        // revents, so the other pipe can be read on alone.
        pollfd fds[2] = {{out.read_end.fd, POLLIN, 0}, {err.read_end.fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < 2; ++i) {
            Fd& fd = i == 0 ? out.read_end : err.read_end;
            // Any event leads to a read, not only POLLIN: a hang-up may come without data, and
            // only the read returning 0 closes the end.
            if (fd.fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got > 0) {
                on_data(i == 1, std::string_view(buffer, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                fd.close();
            }
        }
    }
}

// The program started with its output and error output on two new pipes,
// of which only the reading ends stay open here.
std::expected<pid_t, std::string> start(const std::vector<std::string>& argv, Pipe& out, Pipe& err)
{
    if (auto ok = open_pipe(out); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = open_pipe(err); !ok) {
        return std::unexpected(ok.error());
    }
    auto pid = spawn(argv, out.write_end.fd, err.write_end.fd);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    // The child holds its own copies by now. While a writing end stayed open here, the reading
    // ends would never report end of file and the loops would not finish.
    out.write_end.close();
    err.write_end.close();
    return pid;
}

}  // namespace

std::expected<Captured, std::string> run_captured(const std::vector<std::string>& argv)
{
    Pipe out;
    Pipe err;
    auto pid = start(argv, out, err);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    Captured result;
    // Both pipes are emptied before the wait, since a child blocked on a full pipe would never
    // exit.
    drain(out, err, [&](bool is_err, std::string_view data) { (is_err ? result.err : result.out).append(data); });
    auto code = wait_for(*pid);
    if (!code) {
        return std::unexpected(code.error());
    }
    result.exit_code = *code;
    return result;
}

// Passes the output on as it arrives and watches the error output for fatal_text. Once that is
// seen, the child has `grace` to finish by itself before it is ended; an empty fatal_text turns
// the watch off.
std::expected<int, std::string> run_streamed(const std::vector<std::string>& argv, std::string_view fatal_text,
                                             std::chrono::milliseconds grace)
{
    Pipe out;
    Pipe err;
    auto pid = start(argv, out, err);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    bool ended_by_us = false;
    std::string tail;  // the end of the error output, for `fatal_text` split over two reads
    char buffer[4096];
    // A write may take only part of the data, so it goes on until all is out; on an error the rest
    // of the chunk is dropped and reading continues.
    auto write_all = [](int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t put = ::write(fd, data, size);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return;
            }
            data += put;
            size -= static_cast<std::size_t>(put);
        }
    };
    while (out.read_end.fd >= 0 || err.read_end.fd >= 0) {
        // Without a deadline poll waits indefinitely; with one it wakes in time to act on it.
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            // The first expiry sends SIGTERM and allows one more second; later ones send SIGKILL.
            // The child has not been waited for yet, so its pid cannot have been reused.
            if (left <= 0) {
                // Still running after it said it failed: end it, and its
                // pipes close with it.
                ::kill(*pid, ended_by_us ? SIGKILL : SIGTERM);
                ended_by_us = true;
                deadline = Clock::now() + std::chrono::seconds(1);
                continue;
            }
            timeout = static_cast<int>(left);
        }
        pollfd fds[2] = {{out.read_end.fd, POLLIN, 0}, {err.read_end.fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // afresh.
        if (ready <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            Fd& fd = i == 0 ? out.read_end : err.read_end;
            if (fd.fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                fd.close();
                continue;
            }
            write_all(i == 0 ? STDOUT_FILENO : STDERR_FILENO, buffer, static_cast<std::size_t>(got));
            // The search stops once the deadline is set, so a repeated message does not extend the
            // grace.
            if (i == 1 && !fatal_text.empty() && !deadline) {
                tail.append(buffer, static_cast<std::size_t>(got));
                if (tail.find(fatal_text) != std::string::npos) {
                    deadline = Clock::now() + grace;
                }
                // Keeping as many bytes as fatal_text has is enough to join a split match: for
                // "abcd" read as "xxab" and "cd", the tail "xxab" is kept and becomes "xxabcd".
                if (tail.size() > fatal_text.size()) {
                    tail.erase(0, tail.size() - fatal_text.size());
                }
            }
        }
    }
    auto code = wait_for(*pid);
    if (!code) {
        return std::unexpected(code.error());
    }
    // A child ended here counts as a plain failure, 1, whatever status or signal it ended with.
    return ended_by_us ? 1 : *code;
}

std::expected<int, std::string> run_lines(const std::vector<std::string>& argv,
                                          const std::function<void(bool, std::string_view)>& on_line)
{
    Pipe out;
    Pipe err;
    auto pid = start(argv, out, err);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    // One unfinished line per stream, so that output and error output arriving in turn do not mix
    // within a line.
    std::string pending[2];
    drain(out, err, [&](bool is_err, std::string_view data) {
        std::string& buffer = pending[is_err ? 1 : 0];
        buffer.append(data);
        std::size_t start = 0;
        // Each line is passed with its line end. From "a\nb" the caller gets "a\n", and "b" stays
        // until more arrives. The view points into the buffer, which is erased below, so on_line
        // must copy what it wants to keep.
        for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
            on_line(is_err, std::string_view(buffer).substr(start, nl + 1 - start));
        }
        buffer.erase(0, start);
    });
    // Text after the last line end is still delivered, without a line end, output before error
    // output.
    for (int i = 0; i < 2; ++i) {
        if (!pending[i].empty()) {
            on_line(i == 1, pending[i]);
        }
    }
    return wait_for(*pid);
}

}  // namespace velka::arduino_cli
