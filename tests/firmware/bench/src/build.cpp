// Running programs and building sketches with arduino-builder.
#include "firmware_bench/bench.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velka::firmware_bench {

namespace fs = std::filesystem;

namespace {

std::string errno_text(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Closes a file descriptor at scope end.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// 64-bit FNV-1a, enough to tell builds apart in a cache.
struct Hash {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void add(std::string_view bytes)
    {
        for (unsigned char c : bytes) {
            value ^= c;
            value *= 0x100000001b3ull;
        }
        // length as a separator so that ("ab","c") and ("a","bc") differ
        std::uint64_t n = bytes.size();
        for (int i = 0; i < 8; ++i) {
            value ^= (n >> (8 * i)) & 0xFF;
            value *= 0x100000001b3ull;
        }
    }
    std::string hex() const
    {
        static const char digits[] = "0123456789abcdef";
        std::string out(16, '0');
        for (int i = 0; i < 16; ++i) {
            out[static_cast<std::size_t>(15 - i)] = digits[(value >> (4 * i)) & 15];
        }
        return out;
    }
};

std::expected<std::string, std::string> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every regular file below `root`, in a fixed order, into the hash;
// with `skip_notes`, Markdown files are left out.
std::expected<void, std::string> hash_tree(Hash& hash, const fs::path& root, bool skip_notes = false)
{
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && !(skip_notes && it->path().extension() == ".md")) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        return std::unexpected("cannot list " + root.string() + ": " + ec.message());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto content = read_file(file);
        if (!content) {
            return std::unexpected(content.error());
        }
        hash.add(fs::relative(file, root).generic_string());
        hash.add(*content);
    }
    return {};
}

std::expected<std::string, std::string> main_sketch_file(const BuildRequest& request)
{
    if (!request.main_file.empty()) {
        if (!fs::is_regular_file(request.sketch_dir / request.main_file)) {
            return std::unexpected("no file " + (request.sketch_dir / request.main_file).string());
        }
        return request.main_file;
    }
    std::string named = request.sketch_dir.filename().string() + ".ino";
    if (fs::is_regular_file(request.sketch_dir / named)) {
        return named;
    }
    std::vector<std::string> inos;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(request.sketch_dir, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".ino") {
            inos.push_back(entry.path().filename().string());
        }
    }
    if (inos.size() != 1) {
        return std::unexpected("cannot tell the main sketch file of " + request.sketch_dir.string()
                               + " (give BuildRequest::main_file)");
    }
    return inos.front();
}

BuildOutput cached_output(const fs::path& dir, const std::string& stem)
{
    BuildOutput out;
    out.build_dir = dir / "build";
    out.elf = out.build_dir / (stem + ".ino.elf");
    out.hex = out.build_dir / (stem + ".ino.hex");
    out.messages = read_file(dir / "messages.txt").value_or("");
    return out;
}

bool complete_build(const fs::path& dir, const std::string& stem);

bool complete(const fs::path& dir, const std::string& stem)
{
    return complete_build(dir, stem) && fs::is_regular_file(dir / "messages.txt");
}

bool complete_build(const fs::path& dir, const std::string& stem)
{
    return fs::is_regular_file(dir / "build" / (stem + ".ino.elf")) && fs::is_regular_file(dir / "build" / (stem + ".ino.hex"));
}

// ---- Sharing core archives between spellings of one configuration ----
//
// arduino-builder names the core archive in its build cache after the FQBN
// text ("core_" + FQBN with ':' and '=' as '_' + "_" + a hash of the core
// folder + ".a"), so identifiers that spell one configuration differently
// (menu defaults given or left out) would each compile the core again. The
// resolved build properties tell them apart: identifiers whose properties
// agree but for the identifier itself and the paths of the one build get
// the same compile commands, so they may take each other's archive. The
// warning level is left out as well: warning options change what the
// compiler reports, never the code it makes.

std::string archive_fqbn_part(std::string_view fqbn)
{
    std::string out(fqbn);
    std::replace(out.begin(), out.end(), ':', '_');
    std::replace(out.begin(), out.end(), '=', '_');
    return "core_" + out + "_";
}

// "<32 hex digits>.a" after `prefix`: the archive of exactly that FQBN.
bool archive_of(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 34 || !name.ends_with(".a")) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end() - 2,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> find_archive(const fs::path& archives, std::string_view prefix)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(archives, ec)) {
        const std::string name = entry.path().filename().string();
        if (archive_of(name, prefix) && entry.is_regular_file()) {
            return name;
        }
    }
    return std::nullopt;
}

// Writes `text` to `path` through a temporary file beside it.
void write_atomically(const fs::path& path, std::string_view text)
{
    const fs::path tmp = path.string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            return;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
    }
}

// True when a file the core compile can read names `token`: the core and
// variant folders, and our platform but for its libraries (not on the
// core's include path) and its property files (which only define flags).
bool core_may_read(const std::map<std::string, std::string>& properties, std::string_view token)
{
    std::vector<fs::path> roots;
    for (const char* key : {"build.core.path", "build.variant.path", "runtime.platform.path"}) {
        auto it = properties.find(key);
        if (it == properties.end() || it->second.empty()) {
            return true;
        }
        roots.push_back(it->second);
    }
    const fs::path platform_libraries = roots[2] / "libraries";
    std::error_code ec;
    for (const auto& root : roots) {
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path() == platform_libraries) {
                it.disable_recursion_pending();
                continue;
            }
            const auto ext = it->path().extension();
            if (!it->is_regular_file() || ext == ".txt" || ext == ".md") {
                continue;
            }
            auto text = read_file(it->path());
            if (!text || text->find(token) != std::string::npos) {
                return true;
            }
        }
        if (ec) {
            return true;
        }
    }
    return false;
}

// Key of the core configuration: the properties arduino-builder resolves
// for the request, less what its own core cache already ignores (the
// identifier's text aside): the sketch's name, the paths of this build and
// the build time, and the module counts of the option menus when nothing
// the core compile reads names their macros (VELKA_MODULES_*). Empty when
// the properties cannot be read (the build then simply does not share).
std::string core_configuration_key(const std::vector<std::string>& dump_argv, const Hash& package_hash,
                                   const std::vector<std::string>& own_paths)
{
    auto dump = run_process(dump_argv);
    if (!dump || dump->exit_status != 0) {
        return {};
    }
    std::map<std::string, std::string> properties;
    {
        std::istringstream lines(dump->output);
        for (std::string line; std::getline(lines, line);) {
            if (auto eq = line.find('='); eq != std::string::npos) {
                properties[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
    }
    const bool modules_matter = core_may_read(properties, "VELKA_MODULES");
    Hash key = package_hash;
    key.add("core properties");
    std::istringstream lines(dump->output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("build.fqbn=") || line.starts_with("build.project_name=")
            || line.starts_with("extra.time.") || line.starts_with("compiler.warning_flags")
            || (!modules_matter && line.starts_with("build.velka.modules_"))) {
            continue;
        }
        if (std::any_of(own_paths.begin(), own_paths.end(),
                        [&](const std::string& path) { return line.find(path) != std::string::npos; })) {
            continue;
        }
        key.add(line);
    }
    return key.hex();
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv, const fs::path& working_dir)
{
    if (argv.empty()) {
        return std::unexpected("no program");
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::unexpected(errno_text("pipe"));
    }
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDERR_FILENO);
    if (!working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    ::close(write_end.fd);
    write_end.fd = -1;

    ProcessResult result;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(read_end.fd, buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(errno_text("waitpid"));
        }
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

Paths default_paths()
{
    Paths paths;
    paths.hardware = VELKA_FIRMWARE_HARDWARE_DIR;
    paths.cache = VELKA_FIRMWARE_CACHE_DIR;
    paths.avrsim = VELKA_FIRMWARE_AVRSIM;
    return paths;
}

std::string simulator_mcu(std::string_view fqbn)
{
    return fqbn.starts_with("velka:avr:plc128") && (fqbn.size() == 16 || fqbn[16] == ':') ? "atmega128" : "atmega2560";
}

std::expected<BuildOutput, BuildFailure> build_sketch(const BuildRequest& request, const Paths& paths)
{
    auto fail = [](std::string message, std::string messages = {}, int status = -1) {
        return std::unexpected(BuildFailure{std::move(message), std::move(messages), status});
    };
    if (request.fqbn.empty()) {
        return fail("no board identifier");
    }
    if (!fs::is_directory(request.sketch_dir)) {
        return fail("no sketch folder " + request.sketch_dir.string());
    }
    auto main_file = main_sketch_file(request);
    if (!main_file) {
        return fail(main_file.error());
    }
    std::string stem = fs::path(*main_file).stem().string();

    // What the core archive depends on beside the FQBN: arduino-builder's
    // core cache is keyed by the FQBN alone, so each configuration of the
    // board support package and the preferences gets its own cache folder.
    Hash package_hash;
    package_hash.add("firmware-bench 2");
    for (const auto& pref : request.prefs) {
        package_hash.add(pref);
    }
    if (auto done = hash_tree(package_hash, paths.hardware, true); !done) {
        return fail(done.error());
    }
    Hash setup_hash = package_hash;
    setup_hash.add(request.warnings);
    Hash hash = setup_hash;
    hash.add(request.fqbn);
    hash.add(*main_file);
    if (auto done = hash_tree(hash, request.sketch_dir); !done) {
        return fail(done.error());
    }
    for (const auto& libraries : request.libraries) {
        hash.add(libraries.string());
        if (auto done = hash_tree(hash, libraries); !done) {
            return fail(done.error());
        }
    }
    const fs::path core_cache = paths.cache / ("core-" + setup_hash.hex());
    std::error_code ec;
    fs::create_directories(paths.cache / "tools", ec);
    fs::create_directories(core_cache, ec);
    if (ec) {
        return fail("cannot create " + paths.cache.string() + ": " + ec.message());
    }
    const fs::path final_dir = paths.cache / ("sketch-" + hash.hex());
    if (request.use_cache && complete(final_dir, stem)) {
        BuildOutput out = cached_output(final_dir, stem);
        out.from_cache = true;
        return out;
    }

    // One build per board configuration at a time: arduino-builder's core
    // cache is shared between builds of the same board.
    Hash board_hash;
    board_hash.add(request.fqbn);
    Fd lock(::open((paths.cache / ("lock-" + board_hash.hex())).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.fd < 0 || flock(lock.fd, LOCK_EX) != 0) {
        return fail(errno_text("cannot lock the build cache"));
    }
    if (request.use_cache && complete(final_dir, stem)) {
        BuildOutput out = cached_output(final_dir, stem);
        out.from_cache = true;
        return out;
    }

    const fs::path work = paths.cache / ("tmp-" + hash.hex() + "-" + std::to_string(::getpid()));
    fs::remove_all(work, ec);
    const fs::path sketch_copy = work / "sketch" / stem;
    fs::create_directories(sketch_copy, ec);
    fs::create_directories(work / "build", ec);
    if (!ec) {
        fs::copy(request.sketch_dir, sketch_copy, fs::copy_options::recursive, ec);
    }
    if (ec) {
        fs::remove_all(work);
        return fail("cannot prepare " + work.string() + ": " + ec.message());
    }

    std::vector<std::string> argv = {
        paths.builder,
        "-compile",
        "-hardware", paths.arduino_hardware.string(),
        "-hardware", paths.builder_platform.string(),
        "-hardware", paths.hardware.string(),
        "-tools", (paths.cache / "tools").string(),
        "-fqbn", request.fqbn,
        "-build-path", (work / "build").string(),
        "-build-cache", core_cache.string(),
        "-warnings", request.warnings,
        // The studio's builds: signed arithmetic wraps (compile_run's build
        // properties).
        "-prefs", "compiler.cpp.extra_flags=-fwrapv -DDECIMAL_DIG=__DECIMAL_DIG__",
        "-prefs", "compiler.c.extra_flags=-fwrapv",
        "-prefs", "compiler.c.elf.extra_flags=-fwrapv",
    };
    for (const auto& pref : request.prefs) {
        argv.push_back("-prefs");
        argv.push_back(pref);
    }
    for (const auto& libraries : request.libraries) {
        argv.push_back("-libraries");
        argv.push_back(libraries.string());
    }
    argv.push_back((sketch_copy / *main_file).string());

    // Take the core archive of another spelling of this configuration.
    const fs::path archives = core_cache / "core";
    const std::string archive_prefix = archive_fqbn_part(request.fqbn);
    std::vector<std::string> dump_argv = argv;
    dump_argv[1] = "-dump-prefs";
    const std::string core_key =
        core_configuration_key(dump_argv, package_hash, {work.string(), request.sketch_dir.string()});
    // The record names the archive (its path) of the first build of the key.
    const fs::path core_record = paths.cache / "core-shared" / core_key;
    fs::create_directories(core_record.parent_path(), ec);
    ec.clear();
    if (!core_key.empty() && !find_archive(archives, archive_prefix)) {
        const fs::path recorded = read_file(core_record).value_or("");
        const std::string name = recorded.filename().string();
        if (name.size() > 34 && archive_of(name, name.substr(0, name.size() - 34)) && fs::is_regular_file(recorded)) {
            const fs::path target = archives / (archive_prefix + name.substr(name.size() - 34));
            const fs::path tmp = target.string() + ".tmp-" + std::to_string(::getpid());
            fs::copy_file(recorded, tmp, fs::copy_options::overwrite_existing, ec);
            if (!ec) {
                fs::rename(tmp, target, ec);
            }
            if (ec) {
                fs::remove(tmp, ec);
                ec.clear();
            }
        }
    }

    const auto started = std::chrono::steady_clock::now();
    auto run = run_process(argv);
    const std::chrono::duration<double> compile_time = std::chrono::steady_clock::now() - started;
    if (!run) {
        fs::remove_all(work, ec);
        return fail(run.error());
    }
    if (run->exit_status != 0 || !complete_build(work, stem)) {
        fs::remove_all(work, ec);
        return fail("arduino-builder failed for " + request.fqbn + " (exit status " + std::to_string(run->exit_status) + ")",
                    run->output, run->exit_status);
    }
    {
        std::ofstream messages(work / "messages.txt", std::ios::binary | std::ios::trunc);
        messages << run->output;
    }
    if (!core_key.empty() && !fs::is_regular_file(core_record)) {
        if (auto built_archive = find_archive(archives, archive_prefix)) {
            write_atomically(core_record, (archives / *built_archive).string());
        }
    }
    fs::remove_all(final_dir, ec);
    fs::rename(work, final_dir, ec);
    if (ec) {
        fs::remove_all(work);
        return fail("cannot store the build in " + final_dir.string() + ": " + ec.message(), run->output);
    }
    BuildOutput out = cached_output(final_dir, stem);
    out.from_cache = false;
    out.compile_time = compile_time;
    return out;
}

}  // namespace velka::firmware_bench
