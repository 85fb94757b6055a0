// Test helpers of the stand-in: programs run with outputs captured, test
// folders, the studio's folder layout and the shared cache environment.
#include "cli_run.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velka/startup/folders.hpp>

extern char** environ;

namespace velka::arduino_cli::test {

namespace fs = std::filesystem;

// Runs a program to its end and collects both outputs. start_error is set only if the pipes or the
// start fail; a program that ran and failed shows in exit_code. argv must hold at least the
// program, which is looked up in PATH if its name has no slash.
CliResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
{
    CliResult run;
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) {
            merged[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    // Applied after the inherited variables, so the caller's value wins for the same name.
    for (const auto& [key, value] : env) {
        merged[key] = value;
    }
    std::vector<std::string> env_texts;
    for (const auto& [key, value] : merged) {
        env_texts.push_back(key + "=" + value);
    }
    // Pointers are taken only once env_texts is complete, because a later push_back could move the
    // texts and leave them dangling.
    std::vector<char*> envp;
    for (auto& text : env_texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the program; the copies that dup2 makes
    // on its outputs do not carry the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        run.start_error = std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that asks for input gets end of file at once instead of waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    // The write ends are closed in this process next: while one stayed open here, read would never
    // report the end and the loop below would not finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // posix_spawnp returns its error code, so rc is used and not errno.
        run.start_error = std::strerror(rc);
        return run;
    }
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* sinks[2] = {&run.out, &run.err};
    char buffer[8192];
    // Both pipes are read in turn as data arrives. Reading one to its end first could block
    // forever once the program fills the other.
    while (fds[0] >= 0 || fds[1] >= 0) {
        // poll skips negative descriptors, so a pipe that was closed and set to -1 needs no
        // special case.
        pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up can arrive alone, and the read
            // then returns 0 and closes the pipe.
            if (fds[i] < 0 || polled[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

CliResult run_cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> argv = {VELKA_ARDUINO_CLI_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env);
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Leaves a file with the same text alone, so its modification time stays. The file check comes
// first because read_text cannot tell a missing file from an empty one.
void write_if_changed(const fs::path& path, const std::string& text)
{
    if (std::error_code ec; !fs::is_regular_file(path, ec) || read_text(path) != text) {
        write_text(path, text);
    }
}

// Unlike fresh_dir, never empties the folder, so its content lasts from run to run.
fs::path kept_dir(const std::string& name)
{
    const fs::path dir = fs::path(VELKA_BINARY_DIR) / "arduino-cli-tests" / "kept" / name;
    fs::create_directories(dir);
    return dir;
}

fs::path fresh_dir(const std::string& name)
{
    const fs::path dir = fs::path(VELKA_BINARY_DIR) / "arduino-cli-tests" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Can be called again on the same root: existing folders and an existing link are kept.
std::expected<StudioFolders, std::string> studio_folders(const fs::path& root)
{
    StudioFolders folders;
    // A program folder whose path needs quoting and is not ASCII.
    folders.program = root / "프로그램 폴더";
    folders.data = root / "data";
    fs::create_directories(folders.program);
    fs::create_directories(folders.data);
    std::error_code ec;
    const fs::path link = folders.program / "hardware";
    // When the link is missing, ec may hold "not found" from this check; create_directory_symlink
    // then replaces it with its own result, which is what the test below sees.
    if (!fs::is_symlink(link, ec)) {
        fs::create_directory_symlink(fs::path(VELKA_SOURCE_DIR) / "hardware", link, ec);
    }
    if (ec) {
        return std::unexpected("cannot link the board package: " + ec.message());
    }
    auto written = velka::startup::write_arduino_cli_config(root / "config", folders.data, folders.program);
    if (!written) {
        return std::unexpected("cannot write arduino-cli.yaml: " + written.error());
    }
    folders.config_file = *written;
    return folders;
}

// The cache lies outside arduino-cli-tests, so fresh_dir does not clear it and tests can share it.
std::map<std::string, std::string> cache_env()
{
    return {{"ARDUINO_BUILD_CACHE_PATH", std::string(VELKA_BINARY_DIR) + "/arduino-cli-cache"}};
}

}  // namespace velka::arduino_cli::test
