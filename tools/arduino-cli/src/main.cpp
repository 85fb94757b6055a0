// arduino-cli: the studio's stand-in for the Arduino command-line tool.
// It answers the subcommands the studio runs (compile, upload, board
// details, config get) with the real tool's arguments, exit codes and
// output forms, backed by Debian's arduino-builder, avr-gcc and avrdude and
// the board packages in the configured user folder's "hardware". It never
// downloads anything. See README.md.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "child.hpp"
#include "config.hpp"
#include "library.hpp"
#include "properties.hpp"

namespace velka::arduino_cli {

namespace fs = std::filesystem;

namespace {

// The commands in this file end with one of these two codes. A failing arduino-builder or upload
// tool still gives 1, and its own status number appears only in the message text.
constexpr int kExitOk = 0;
constexpr int kExitGeneric = 1;

// Debian's Arduino packages.
constexpr const char* kBuilder = "arduino-builder";
// Read in two ways that must agree: resolve_fqbn looks for boards.txt and upload for
// programmers.txt below it, and builder_base hands the same folder to arduino-builder.
constexpr const char* kDebianHardware = "/usr/share/arduino/hardware";
constexpr const char* kBuilderPlatform = "/usr/share/arduino-builder";  // ctags set-up of arduino-builder
// avr-gcc 5.4 with the Debian core: WString.cpp needs DECIMAL_DIG.
constexpr const char* kCoreFlag = "compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__";

// Standard output is flushed first, so that text already printed comes before the message when
// both streams end in the same place. The code is returned so that a command can report and leave
// in one step with "return fail(...)".
int fail(std::string_view message, int code = kExitGeneric)
{
    std::cout.flush();
    std::cerr << message << '\n';
    std::cerr.flush();
    return code;
}

// ---- Command line ----

struct Flag {
    std::string long_name;
    // Zero means the flag has no one-letter form.
    char short_name = 0;
    bool takes_value = false;
    // Matters only together with takes_value. Such a flag takes its value after "=" only and never
    // consumes the next word, which stays a positional argument.
    bool optional_value = false;  // --show-properties[=value]
};

// Flags are stored under their long name whichever form was typed, so "-b X" and "--fqbn X" both
// land under "fqbn". Repeated flags keep their values in the order given.
struct Parsed {
    std::map<std::string, std::vector<std::string>> values;  // long name → values (a lone flag: one empty value)
    std::vector<std::string> positional;

    bool has(const std::string& name) const { return values.contains(name); }
    // With a repeated flag the last value wins. No value at all means the flag was not given,
    // while an empty string means it was given without a value or with an empty one; board_details
    // relies on that difference.
    std::optional<std::string> last(const std::string& name) const
    {
        auto found = values.find(name);
        if (found == values.end() || found->second.empty()) {
            return std::nullopt;
        }
        return found->second.back();
    }
};

// Walks the words once, matching each flag against `flags` and failing at the first word it can't
// place. Flags and positional arguments may be mixed in any order until a lone "--", after which
// the rest is positional.
std::expected<Parsed, std::string> parse_flags(const std::vector<std::string>& args, const std::vector<Flag>& flags)
{
    Parsed parsed;
    bool only_positional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is shorter than two characters and so counts as a positional argument, as
        // does an empty word.
        if (only_positional || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_positional = true;
            continue;
        }
        const Flag* flag = nullptr;
        std::optional<std::string> inline_value;
        if (arg.starts_with("--")) {
            std::string name = arg.substr(2);
            // Only the first "=" splits name and value, so "--build-property=a.b=c" gives the name
            // "build-property" and the value "a.b=c".
            if (const std::size_t eq = name.find('='); eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name.resize(eq);
            }
            // The search doesn't stop at a match, so if two entries shared a name the later one
            // would win. with_globals puts the global flags last, so a command's flag must not
            // reuse a global name or letter.
            for (const auto& candidate : flags) {
                if (candidate.long_name == name) {
                    flag = &candidate;
                }
            }
            if (flag == nullptr) {
                return std::unexpected("unknown flag: --" + name);
            }
        } else {
            for (const auto& candidate : flags) {
                if (candidate.short_name == arg[1]) {
                    flag = &candidate;
                }
            }
            if (flag == nullptr) {
                return std::unexpected(std::string("unknown shorthand flag: '") + arg[1] + "' in " + arg);
            }
            // A value may be attached to the letter with or without "=": "-bX" and "-b=X" both
            // give "X". One-letter flags can't be bundled: "-vt" reads "t" as the value of -v and
            // is refused.
            if (arg.size() > 2) {
                inline_value = arg.substr(arg[2] == '=' ? 3 : 2);
            }
        }
        if (!flag->takes_value) {
            if (inline_value && *inline_value != "true" && *inline_value != "false") {
                return std::unexpected("invalid argument \"" + *inline_value + "\" for \"--" + flag->long_name + "\" flag");
            }
            // A flag without a value is recorded as one empty entry for has() to find.
            // "--verbose=false" removes the earlier entries instead, so the last mention decides.
            if (!inline_value || *inline_value == "true") {
                parsed.values[flag->long_name].emplace_back();
            } else {
                parsed.values.erase(flag->long_name);
            }
            continue;
        }
        if (inline_value) {
            parsed.values[flag->long_name].push_back(*inline_value);
        } else if (flag->optional_value) {
            parsed.values[flag->long_name].emplace_back();
        } else if (i + 1 < args.size()) {
            // The next word is taken as the value even when it starts with "-". The increment
            // steps over it, so that the loop doesn't read it again as a flag.
            parsed.values[flag->long_name].push_back(args[++i]);
        } else {
            return std::unexpected("flag needs an argument: --" + flag->long_name);
        }
    }
    return parsed;
}

// Without --config-file the path stays unset, which leaves the choice of the file to load_config.
std::expected<Config, std::string> config_of(const Parsed& parsed)
{
    std::optional<fs::path> file;
    if (auto given = parsed.last("config-file")) {
        file = fs::path(*given);
    }
    return load_config(file);
}

// ---- Boards ----

struct Fqbn {
    std::string package;
    std::string arch;
    std::string board;
    // Kept in the order given. parse_fqbn refuses a repeated key, so each key occurs once.
    std::vector<std::pair<std::string, std::string>> options;

    // Names the board in messages, where the chosen options don't matter.
    std::string without_options() const { return package + ":" + arch + ":" + board; }
};

// Splits the text at its first three colons. In "arduino:avr:nano:cpu=atmega328" the parts are
// "arduino", "avr" and "nano", and start ends at 17, where "cpu=atmega328" begins. This checks the
// form only; whether the board and its options exist is decided by resolve_fqbn.
std::expected<Fqbn, std::string> parse_fqbn(const std::string& text)
{
    Fqbn fqbn;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string::npos) {
            parts.push_back(text.substr(start));
            // npos marks that no third colon was found, so there is no option part to read.
            // "arduino:avr:uno" ends here with three parts, "arduino:avr" with two, which the
            // check below refuses.
            start = std::string::npos;
            break;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    if (parts.size() < 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) {
        return std::unexpected("Invalid FQBN: not an FQBN: " + text);
    }
    // These fields become folder names and property keys later, so a "/" or a space must not get
    // through. An empty field passes here, which is why the three parts are tested for emptiness
    // separately.
    const auto valid_chars = [](std::string_view field) {
        for (char c : field) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                  || c == '.')) {
                return false;
            }
        }
        return true;
    };
    for (const auto& field : parts) {
        if (!valid_chars(field)) {
            return std::unexpected("Invalid FQBN: fqbn's field " + field + " contains an invalid character");
        }
    }
    fqbn.package = parts[0];
    fqbn.arch = parts[1];
    fqbn.board = parts[2];
    if (start != std::string::npos) {
        std::string_view rest = std::string_view(text).substr(start);
        // A third colon promises options, so "arduino:avr:uno:" is an error and not the plain
        // board.
        if (rest.empty()) {
            return std::unexpected("Invalid FQBN: not an FQBN: " + text);
        }
        // Takes one "key=value" per turn, up to the next comma. A trailing comma, as in "cpu=a,",
        // leaves an empty pair for the last turn, which has no "=" and is refused. A second "=" or
        // a further colon fails valid_chars.
        while (true) {
            const std::size_t comma = rest.find(',');
            const std::string_view pair = rest.substr(0, comma);
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos || eq == 0 || !valid_chars(pair.substr(0, eq))
                || !valid_chars(pair.substr(eq + 1))) {
                return std::unexpected("Invalid FQBN: invalid config option: " + std::string(pair));
            }
            std::string key(pair.substr(0, eq));
            for (const auto& [seen, value] : fqbn.options) {
                if (seen == key) {
                    return std::unexpected("Invalid FQBN: duplicate config option: " + key);
                }
            }
            fqbn.options.emplace_back(std::move(key), std::string(pair.substr(eq + 1)));
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return fqbn;
}

// Holds the whole boards.txt of the platform, with all its boards and menus, and not just the part
// of the board that was asked for.
struct Platform {
    fs::path folder;  // <hardware>/<package>/<arch>
    Properties boards;
};

// The hardware folders the tool reads, lowest priority first: Debian's
// official core, then the board packages in the user folder.
std::vector<fs::path> hardware_folders(const Config& config)
{
    // The order is a rule: resolve_fqbn lets the last match win, so moving the user folder first
    // would let Debian's core hide a user's copy of it.
    return {kDebianHardware, config.path("directories.user") / "hardware"};
}

// The FQBN checked against every hardware folder: the platform must exist,
// the board must be one of its boards.txt, every option one of the board's
// menus and every value one of that menu's values.
std::expected<Platform, std::string> resolve_fqbn(const Fqbn& fqbn, const Config& config)
{
    std::optional<Platform> platform;
    for (const auto& hardware : hardware_folders(config)) {
        const fs::path folder = hardware / fqbn.package / fqbn.arch;
        std::error_code ec;
        // A platform counts as installed in a hardware folder when its boards.txt is there. A
        // folder without one is passed over, but a boards.txt that can't be read ends the search
        // with an error.
        if (!fs::is_regular_file(folder / "boards.txt", ec)) {
            continue;
        }
        auto boards = read_properties_file(folder / "boards.txt");
        if (!boards) {
            return std::unexpected("Error loading hardware platform: " + boards.error());
        }
        // The override is complete: boards.txt files are not merged. If the user folder has its
        // own arduino/avr, boards found only in Debian's file are unknown.
        platform = Platform{folder, std::move(*boards)};  // a later folder overrides an earlier one
    }
    if (!platform) {
        return std::unexpected("Platform '" + fqbn.package + ":" + fqbn.arch + "' not found: platform not installed");
    }
    const Properties board = sub_tree(platform->boards, fqbn.board + ".");
    // A boards.txt declares its menu titles under a top-level "menu." prefix, so the word "menu"
    // would have entries like a board has. It is refused by name.
    if (fqbn.board == "menu" || board.empty()) {
        return std::unexpected("Invalid FQBN: board " + fqbn.without_options() + " not found");
    }
    const Properties menus = sub_tree(board, "menu.");
    // With cpu=atmega328 the key looked for is menu.cpu.atmega328 below the board. An option
    // without any such entries is reported as unknown before its value is looked at.
    for (const auto& [option, value] : fqbn.options) {
        const Properties values = sub_tree(menus, option + ".");
        if (values.empty()) {
            return std::unexpected("Invalid FQBN: invalid option '" + option + "'");
        }
        if (!values.contains(value)) {
            return std::unexpected("Invalid FQBN: invalid value '" + value + "' for option '" + option + "'");
        }
    }
    return std::move(*platform);
}

// Gives the words shared by each arduino-builder run, with the program name first. Callers insert
// the action, such as "-compile", at index 1 and append the rest, so the name must stay at the
// front.
std::vector<std::string> builder_base(const Config& config, const fs::path& tools)
{
    std::vector<std::string> argv = {kBuilder};
    for (const auto& hardware : {fs::path(kDebianHardware), fs::path(kBuilderPlatform),
                                 config.path("directories.user") / "hardware"}) {
        // Folders that don't exist are left out, since a machine may well have no "hardware" in
        // the user folder.
        if (std::error_code ec; fs::is_directory(hardware, ec)) {
            argv.push_back("-hardware");
            argv.push_back(hardware.string());
        }
    }
    argv.push_back("-tools");
    argv.push_back(tools.string());
    return argv;
}

// A folder of the build cache; arduino-builder wants some -tools folder.
std::expected<fs::path, std::string> cache_folder(const Config& config, std::string_view name)
{
    // The name may hold a slash, as "cores/<hash>" does; create_directories makes the levels in
    // between and accepts a folder that already exists.
    const fs::path folder = config.path("build_cache.path") / name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
    }
    return folder;
}

// The board's properties as arduino-builder resolves them for the FQBN.
std::expected<Properties, std::string> board_properties(const std::string& fqbn, const Config& config)
{
    auto tools = cache_folder(config, "tools");
    if (!tools) {
        return std::unexpected(tools.error());
    }
    // Without a build path arduino-builder makes one in the temporary folder.
    auto build_path = cache_folder(config, "properties");
    if (!build_path) {
        return std::unexpected(build_path.error());
    }
    std::vector<std::string> argv = builder_base(config, *tools);
    // The action goes right after the program name. With it arduino-builder prints the properties
    // on standard output and compiles nothing.
    argv.insert(argv.begin() + 1, "-dump-prefs");
    // The full FQBN text is passed, options included, so that the dump reflects the menu choices.
    // The core flag is given too, to match the properties of a compile.
    argv.insert(argv.end(), {"-fqbn", fqbn, "-build-path", build_path->string(), "-prefs", kCoreFlag});
    auto run = run_captured(argv);
    if (!run) {
        return std::unexpected(run.error());
    }
    if (run->exit_code != 0) {
        // The error output is the better explanation; standard output serves only when that is
        // empty. Line ends are cut because callers put the text into a message of their own, which
        // fail() ends.
        std::string detail = run->err.empty() ? run->out : run->err;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
            detail.pop_back();
        }
        return std::unexpected(detail.empty() ? "arduino-builder exit status " + std::to_string(run->exit_code) : detail);
    }
    return parse_properties(run->out);
}

// 64-bit FNV-1a over the names and contents of every file below `root`.
std::string tree_hash(const fs::path& root, std::string_view salt)
{
    std::uint64_t value = 0xcbf29ce484222325ull;
    auto add = [&](std::string_view bytes) {
        for (unsigned char c : bytes) {
            value = (value ^ c) * 0x100000001b3ull;
        }
        // Closes each string with an extra byte, so that the border between two strings counts:
        // without it the name "ab" with content "c" would hash like "a" with "bc".
        value = (value ^ 0xFF) * 0x100000001b3ull;
    };
    add(salt);
    std::vector<fs::path> files;
    std::error_code ec;
    // An empty or unreadable root sets the error code and the loop doesn't run, so the result
    // depends on the salt alone. compile uses this with an empty root to turn a path or an FQBN
    // into a short file name.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (std::error_code type_ec; it->is_regular_file(type_ec)) {
            files.push_back(it->path());
        }
    }
    // Directory order is not fixed. Without the sort the same files could give a different hash,
    // and the core would be built again for nothing.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        // Names are taken relative to the root, so the hash doesn't change when the same tree lies
        // in another place.
        add(fs::relative(file, root, ec).generic_string());
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        add(text.str());
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 0; i < 16; ++i) {
        // Fills the string from its end: i = 0 takes the lowest four bits and writes index 15, i =
        // 15 the highest and writes index 0. The result has 16 digits with leading zeros kept.
        hex[static_cast<std::size_t>(15 - i)] = digits[(value >> (4 * i)) & 15];
    }
    return hex;
}

// The sketch folder and its main file (<folder name>.ino); a path to the
// main file names its folder.
std::expected<std::pair<fs::path, fs::path>, std::string> open_sketch(const std::string& given)
{
    std::error_code ec;
    fs::path folder = fs::absolute(given.empty() ? fs::path(".") : fs::path(given), ec);
    if (ec) {
        return std::unexpected("Can't open sketch: " + ec.message());
    }
    if (fs::is_regular_file(folder, ec)) {
        folder = folder.parent_path();
    }
    // A trailing slash or a "." leaves an empty last component: "/x/Blink/." becomes "/x/Blink/",
    // whose filename is empty. The step to the parent gives "/x/Blink", so that "Blink" can name
    // the main file.
    folder = folder.lexically_normal();
    if (folder.filename().empty()) {
        folder = folder.parent_path();
    }
    if (!fs::is_directory(folder, ec)) {
        return std::unexpected("Can't open sketch: no such file or directory: " + folder.string());
    }
    const fs::path main = folder / (folder.filename().string() + ".ino");
    if (!fs::is_regular_file(main, ec)) {
        return std::unexpected("Can't open sketch: main file missing from sketch: " + main.string());
    }
    return std::make_pair(folder, main);
}

const std::vector<Flag>& global_flags()
{
    // Built on the first call and shared from then on; with_globals copies the entries into each
    // command's own list.
    static const std::vector<Flag> flags = {
        {"config-file", 0, true},
        {"verbose", 'v', false},
        {"no-color", 0, false},
        {"log-level", 0, true},
    };
    return flags;
}

std::vector<Flag> with_globals(std::vector<Flag> flags)
{
    flags.insert(flags.end(), global_flags().begin(), global_flags().end());
    return flags;
}

// The board a command names with --fqbn: the text, its parts and the
// platform that has it, or the failure message under the command's prefix.
struct NamedBoard {
    std::string fqbn_text;
    Fqbn fqbn;
    Platform platform;
};

std::expected<NamedBoard, std::string> named_board(const Parsed& parsed, const Config& config, std::string_view prefix)
{
    // A missing flag and an empty value are reported alike. After that the checks go from form to
    // existence, so a malformed FQBN is reported as such before a folder is read.
    std::string fqbn_text = parsed.last("fqbn").value_or("");
    if (fqbn_text.empty()) {
        return std::unexpected(std::string(prefix) + "Missing FQBN (Fully Qualified Board Name)");
    }
    auto fqbn = parse_fqbn(fqbn_text);
    if (!fqbn) {
        return std::unexpected(std::string(prefix) + fqbn.error());
    }
    auto platform = resolve_fqbn(*fqbn, config);
    if (!platform) {
        return std::unexpected(std::string(prefix) + platform.error());
    }
    return NamedBoard{std::move(fqbn_text), std::move(*fqbn), std::move(*platform)};
}

// What compile and upload start from: the flags (at most one sketch
// argument), the configuration, the sketch and the board.
struct SketchCommand {
    Parsed parsed;
    Config config;
    std::pair<fs::path, fs::path> sketch;  // folder and main file
    NamedBoard board;
};

// The sketch command of `args`, or its failure message: sketch and board
// failures start with the command's `prefix`.
std::expected<SketchCommand, std::string> open_sketch_command(const std::vector<std::string>& args,
                                                              std::vector<Flag> flags, std::string_view prefix)
{
    // Parsing must come first, because the configuration file, the sketch and the board are all
    // named by the flags. Flag and configuration failures don't carry the command's prefix.
    auto parsed = parse_flags(args, with_globals(std::move(flags)));
    if (!parsed) {
        return std::unexpected("Error: " + parsed.error());
    }
    if (parsed->positional.size() > 1) {
        return std::unexpected("Error: accepts at most 1 arg(s), received "
                               + std::to_string(parsed->positional.size()));
    }
    auto config = config_of(*parsed);
    if (!config) {
        return std::unexpected(config.error());
    }
    // Without an argument the sketch is the current folder.
    auto sketch = open_sketch(parsed->positional.empty() ? "" : parsed->positional.front());
    if (!sketch) {
        return std::unexpected(std::string(prefix) + sketch.error());
    }
    auto board = named_board(*parsed, *config, prefix);
    if (!board) {
        return std::unexpected(board.error());
    }
    return SketchCommand{std::move(*parsed), std::move(*config), std::move(*sketch), std::move(*board)};
}

// ---- compile ----

int compile(const std::vector<std::string>& args)
{
    auto opened = open_sketch_command(args,
                                      {{"fqbn", 'b', true},
                                       {"build-path", 0, true},
                                       {"libraries", 0, true},
                                       {"library", 0, true},
                                       {"build-property", 0, true},
                                       {"warnings", 0, true},
                                       {"preprocess", 0, false}},
                                      "Error during build: ");
    if (!opened) {
        return fail(opened.error());
    }
    // These names refer into `opened`, which therefore has to live until the command ends. The
    // pointers and references taken from them below depend on it as well.
    const auto& [parsed, config, sketch, board] = *opened;
    const std::string& fqbn_text = board.fqbn_text;
    const Platform* platform = &board.platform;
    const std::string warnings = parsed.last("warnings").value_or("none");
    if (warnings != "none" && warnings != "default" && warnings != "more" && warnings != "all") {
        return fail("Error during build: invalid value for --warnings: " + warnings
                    + " (valid values: none, default, more, all)");
    }

    // --build-property KEY=VALUE, in the order given; the core's own flag
    // joins a compiler.cpp.extra_flags given there.
    std::vector<std::string> prefs;
    bool core_flag_joined = false;
    if (auto found = parsed.values.find("build-property"); found != parsed.values.end()) {
        for (const std::string& property : found->second) {
            const std::size_t equals = property.find('=');
            if (equals == std::string::npos || equals == 0) {
                return fail("Error during build: invalid build property: " + property);
            }
            // The whole key up to "=" has to match, not just a prefix. As it then has the same
            // length as the key in kCoreFlag, equals + 1 also finds the value there. So
            // "compiler.cpp.extra_flags=-DX" becomes "compiler.cpp.extra_flags=-DX
            // -DDECIMAL_DIG=__DECIMAL_DIG__".
            if (property.compare(0, equals, "compiler.cpp.extra_flags") == 0) {
                prefs.push_back(property + " " + std::string(kCoreFlag).substr(equals + 1));
                core_flag_joined = true;
            } else {
                prefs.push_back(property);
            }
        }
    }
    if (!core_flag_joined) {
        prefs.insert(prefs.begin(), kCoreFlag);
    }
    // All preferences in order, one per line, as the salt of the core's hash. A changed build
    // property thus leads to another core folder and not to a core compiled with the old flags.
    std::string prefs_key;
    for (const std::string& pref : prefs) {
        prefs_key += pref;
        prefs_key += '\n';
    }

    std::error_code ec;
    fs::path build_path;
    if (auto given = parsed.last("build-path")) {
        build_path = fs::absolute(*given, ec).lexically_normal();
    } else {
        // The hash is of the folder's path and not of its contents, so a sketch finds its own
        // build folder again after an edit, while two sketches of the same name in different
        // places don't share one.
        build_path = config.path("build_cache.path") / "sketches" / tree_hash({}, sketch.first.string());
    }
    fs::create_directories(build_path, ec);
    if (ec) {
        return fail("Error during build: cannot create build directory " + build_path.string() + ": " + ec.message());
    }
    // arduino-builder takes every source file below the sketch folder into
    // the build, a build folder inside it too (its copies of the sketch, its
    // preprocessed sketch), and leaves the copies of files that have gone
    // from the sketch since the last build in <build>/sketch. So a build
    // path inside the sketch is built in a hidden folder of it (hidden
    // folders are not part of a sketch), whose products are then put into
    // the build path, and every build copies the sketch afresh.
    fs::path sketch_folder = fs::absolute(sketch.first, ec).lexically_normal();
    // A trailing slash would add an empty last component, which could not match in the comparison
    // below.
    if (sketch_folder.filename().empty()) {
        sketch_folder = sketch_folder.parent_path();
    }
    // The paths are compared component by component. For the sketch /x/Blink, the build path
    // /x/Blink/build is inside and so is /x/Blink itself, but /x/Blink2 is not, as a comparison of
    // plain text would have it.
    const bool build_inside_sketch =
        std::mismatch(sketch_folder.begin(), sketch_folder.end(), build_path.begin(), build_path.end()).first
        == sketch_folder.end();
    const fs::path work_path = build_inside_sketch ? build_path / ".builder" : build_path;
    // A folder or file that isn't there is no error for the remove calls, so a first build passes
    // through. Any real error skips the steps after it and is reported once, below.
    fs::remove_all(work_path / "sketch", ec);
    if (!ec && work_path != build_path) {
        // The products of an earlier build, so that a failed build does not
        // put them into the build path as its own.
        const std::string main_name = sketch.second.filename().string();
        for (const char* extension : {".elf", ".hex", ".eep", ".map", ".with_bootloader.hex"}) {
            fs::remove(work_path / (main_name + extension), ec);
            if (ec) {
                break;
            }
        }
    }
    if (!ec) {
        fs::create_directories(work_path, ec);
    }
    if (ec) {
        return fail("Error during build: cannot prepare build directory " + work_path.string() + ": " + ec.message());
    }
    auto tools = cache_folder(config, "tools");
    if (!tools) {
        return fail("Error during build: " + tools.error());
    }
    // The core archive depends on the board package's files and the build
    // properties as well as on the FQBN; arduino-builder keys its cache by
    // the FQBN alone.
    // --preprocess: the sketch as the build compiles it (the tabs joined,
    // the prototypes in place) on standard output, nothing compiled, so no
    // core and no hash of the board package's files.
    const bool preprocess = parsed.has("preprocess");
    // For a preprocess run the tools folder only fills the variable: the run is given no
    // -build-cache and returns before the lock is taken. Computing the real name would read the
    // platform's every file.
    auto core_cache = preprocess ? std::expected<fs::path, std::string>(*tools)
                                 : cache_folder(config, "cores/" + tree_hash(platform->folder, prefs_key));
    if (!core_cache) {
        return fail("Error during build: " + core_cache.error());
    }

    std::vector<std::string> argv = builder_base(config, *tools);
    argv.insert(argv.begin() + 1, preprocess ? "-preprocess" : "-compile");
    const fs::path builtin = config.path("directories.builtin.libraries");
    if (!builtin.empty() && fs::is_directory(builtin, ec)) {
        argv.insert(argv.end(), {"-built-in-libraries", builtin.string()});
    }
    if (const fs::path user_libraries = config.path("directories.user") / "libraries"; fs::is_directory(user_libraries, ec)) {
        argv.insert(argv.end(), {"-libraries", user_libraries.string()});
    }
    // Both flags end up as -libraries options, those of --libraries first whatever the order on
    // the command line.
    for (const char* name : {"libraries", "library"}) {
        if (auto found = parsed.values.find(name); found != parsed.values.end()) {
            for (const auto& list : found->second) {
                std::string_view rest = list;
                while (!rest.empty()) {
                    const std::size_t comma = rest.find(',');
                    // A comma at position 0 means an empty entry, which is dropped. "a,,b" gives
                    // "a", then leaves ",b", where the empty entry is skipped, then gives "b".
                    if (comma != 0) {
                        argv.insert(argv.end(), {"-libraries", std::string(rest.substr(0, comma))});
                    }
                    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                }
            }
        }
    }
    argv.insert(argv.end(), {"-fqbn", fqbn_text, "-build-path", work_path.string(), "-warnings", warnings});
    if (!preprocess) {
        argv.insert(argv.end(), {"-build-cache", core_cache->string()});
    }
    for (const std::string& pref : prefs) {
        argv.insert(argv.end(), {"-prefs", pref});
    }
    const bool verbose = parsed.has("verbose");
    if (verbose) {
        argv.push_back("-verbose");
    }
    // The sketch file comes last, behind the options.
    argv.push_back(sketch.second.string());

    // arduino-builder compiles copies of the sketch's other files in
    // <build>/sketch; the compiler names those copies. The lines are the
    // same, so messages name the sketch's own files instead, as the tool's
    // do. (The main file's merged copy carries #line directives already.)
    std::vector<std::pair<std::string, std::string>> copies;
    for (fs::recursive_directory_iterator it(sketch.first, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // Without this, what an earlier build left inside the sketch folder would be listed as
        // sketch files. Both paths are tested because the build path may be the sketch folder
        // itself, which the walk never visits as an entry; then ".builder" is the one to skip.
        if (it->is_directory(type_ec) && (it->path() == build_path || it->path() == work_path)) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::path relative = it->path().lexically_relative(sketch.first);
        if (it->is_regular_file(type_ec) && it->path().extension() != ".ino") {
            copies.emplace_back((work_path / "sketch" / relative).string(), it->path().string());
        }
    }
    // A walk that failed only means that some messages keep the copies' names, which is no reason
    // to stop the build.
    ec.clear();
    const auto own_names = [&](std::string_view line) {
        std::string text(line);
        for (const auto& [copy, own] : copies) {
            std::size_t at = 0;
            while ((at = text.find(copy, at)) != std::string::npos) {
                const std::size_t after = at + copy.size();
                // The match must end where a file name ends in a message. Otherwise the copy of
                // "a.c" would also match the start of "a.cpp:3:1" and put a wrong name there.
                if (after == text.size() || text[after] == ':' || text[after] == '\n' || text[after] == '"') {
                    text.replace(at, copy.size(), own);
                    // Continues behind the inserted name, so that the same pair isn't looked for
                    // in text it has just put in.
                    at += own.size();
                } else {
                    at = after;
                }
            }
        }
        return text;
    };

    if (preprocess) {
        // The core is not built: no lock, and the builder's own output (the
        // sketch as its preprocessor alone sees it) is not the answer.
        std::string errors;
        auto run = run_lines(argv, [&](bool is_err, std::string_view line) {
            if (is_err) {
                errors += own_names(line);
            }
        });
        if (!run) {
            return fail("Error during build: " + run.error());
        }
        if (*run != 0) {
            std::cerr << errors << std::flush;
            return fail("Error during build: exit status " + std::to_string(*run));
        }
        std::ifstream merged(work_path / "sketch" / (sketch.second.filename().string() + ".cpp"), std::ios::binary);
        std::ostringstream text;
        text << merged.rdbuf();
        // Tests whether the file could be opened. Copying through rdbuf doesn't change this
        // stream's state, and an empty file marks only `text`, so it doesn't count as missing.
        if (!merged) {
            return fail("Error during build: no preprocessed sketch");
        }
        std::cout << text.str() << std::flush;
        return kExitOk;
    }
    // One build of a board configuration at a time: the core cache is shared.
    const fs::path lock_path = *core_cache / ("lock-" + tree_hash({}, fqbn_text));
    // The call to flock waits until the other build is done. Close-on-exec keeps the descriptor
    // out of started programs: an inherited copy would hold the lock even after this process
    // closed its own. If the process dies, the system releases the lock.
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) {
            ::close(lock);
        }
        return fail("Error during build: cannot lock the build cache " + lock_path.string() + ": " + std::strerror(errno));
    }
    // arduino-builder ends a failed compile with "exit status N" on its
    // error output; the tool reports that in its own closing line.
    std::string held;
    auto run = run_lines(argv, [&](bool is_err, std::string_view line) {
        if (!is_err) {
            // Said by the builder when it stores the core; shown only with --verbose.
            if (!verbose && line.starts_with("Archiving built core")) {
                return;
            }
            std::cout << line << std::flush;
            return;
        }
        // A held line turned out not to be the last one, so it is printed in its place before the
        // new line. At the end `held` can thus contain only the final error line.
        if (!held.empty()) {
            std::cerr << held;
            held.clear();
        }
        // Lines arrive with their line ends, which is why they are printed as they are and why the
        // closing status is trimmed below.
        if (line.starts_with("exit status ")) {
            held = line;
        } else {
            std::cerr << own_names(line) << std::flush;
        }
    });
    ::close(lock);
    if (!run) {
        return fail("Error during build: " + run.error());
    }
    // The products (<sketch>.ino.elf, .hex, .eep, a map the link wrote, ...)
    // where the build path names them, after a failed build too: the real
    // tool builds in the build path itself and leaves there what it made.
    const auto put_products = [&]() -> std::optional<std::string> {
        if (work_path == build_path) {
            return std::nullopt;
        }
        // Takes only regular files directly in the work folder, so the builder's subfolders stay
        // behind. Files of the same name in the build path are overwritten. The result is empty on
        // success, also when there was nothing to copy, or else the message to fail with.
        for (fs::directory_iterator it(work_path, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec)) {
                continue;
            }
            fs::copy_file(it->path(), build_path / it->path().filename(), fs::copy_options::overwrite_existing, type_ec);
            if (type_ec) {
                return "Error during build: cannot copy " + it->path().string() + ": " + type_ec.message();
            }
        }
        if (ec) {
            return "Error during build: cannot list " + work_path.string() + ": " + ec.message();
        }
        return std::nullopt;
    };
    if (*run != 0) {
        // The builder's own closing line is preferred. If its last error line was something else,
        // the same form is made from the exit code.
        std::string status = held.empty() ? "exit status " + std::to_string(*run) : held;
        while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) {
            status.pop_back();
        }
        (void)put_products();
        return fail("Error during build: " + status);
    }
    // The build succeeded, so a held line was ordinary output and must not get lost.
    if (!held.empty()) {
        std::cerr << held;
    }
    // After a good build a failed copy does fail the command, because the build path would lack
    // its products. After a failed build the result is ignored, since the compile error is the
    // message that counts.
    if (auto failed = put_products()) {
        return fail(*failed);
    }
    std::cout.flush();
    return kExitOk;
}

// ---- upload ----

int upload(const std::vector<std::string>& args)
{
    auto opened = open_sketch_command(args,
                                      {{"fqbn", 'b', true},
                                       {"port", 'p', true},
                                       {"input-dir", 0, true},
                                       {"programmer", 'P', true},
                                       {"verify", 't', false}},
                                      "Error during Upload: ");
    if (!opened) {
        return fail(opened.error());
    }
    const auto& [parsed, config, sketch, board] = *opened;
    const std::string& fqbn_text = board.fqbn_text;
    const Fqbn* fqbn = &board.fqbn;
    const Platform* platform = &board.platform;
    const std::string port = parsed.last("port").value_or("");
    if (port.empty()) {
        return fail("Error during Upload: Missing port");
    }
    // Starts arduino-builder to get the properties, so a failure of that run is reported before a
    // missing .hex file is.
    auto resolved = board_properties(fqbn_text, config);
    if (!resolved) {
        return fail("Error during Upload: " + resolved.error());
    }
    Properties properties = std::move(*resolved);

    std::error_code ec;
    const fs::path input_dir =
        parsed.last("input-dir") ? fs::absolute(*parsed.last("input-dir"), ec) : sketch.first / "build";
    // The full name of the main file, extension included: a sketch "Blink" needs "Blink.ino.hex"
    // in the input folder.
    const std::string project_name = sketch.second.filename().string();
    if (!fs::is_regular_file(input_dir / (project_name + ".hex"), ec)) {
        return fail("Error during Upload: the build folder " + input_dir.string() + " holds no " + project_name
                    + ".hex (compile the sketch first)");
    }
    // Replaces the values of the property run, whose build path was only a cache folder. The
    // upload pattern has to find the compiled sketch in the input folder.
    properties["build.path"] = input_dir.string();
    properties["build.project_name"] = project_name;
    properties["serial.port"] = port;
    // Just the last part of the path, such as "ttyACM0" for /dev/ttyACM0.
    properties["serial.port.file"] = fs::path(port).filename().string();
    properties["upload.port.address"] = port;
    properties["upload.port.protocol"] = "serial";

    // Upload through the board's upload tool, or with a programmer through
    // the programmer's tool (its properties taken from programmers.txt of
    // the board's platform, else of the official core).
    std::string action = "upload";
    std::string tool_key = "upload.tool";
    // An empty --programmer counts as none and leads to the ordinary upload.
    if (auto programmer = parsed.last("programmer"); programmer && !programmer->empty()) {
        Properties programmer_properties;
        for (const fs::path& file :
             {platform->folder / "programmers.txt", fs::path(kDebianHardware) / "arduino" / fqbn->arch / "programmers.txt"}) {
            if (!fs::is_regular_file(file, ec)) {
                continue;
            }
            auto all = read_properties_file(file);
            if (all) {
                programmer_properties = sub_tree(*all, *programmer + ".");
            }
            // The first file that knows the programmer decides, so the platform's own entry hides
            // the official core's. A file that can't be read is passed over like one without the
            // entry.
            if (!programmer_properties.empty()) {
                break;
            }
        }
        if (programmer_properties.empty()) {
            return fail("Error during Upload: Programmer '" + *programmer + "' not found");
        }
        // Laid over the board's properties before the tool is looked up, because "program.tool"
        // comes from the programmer: "usbasp.program.tool" in the file arrives here as
        // "program.tool".
        for (const auto& [key, value] : programmer_properties) {
            properties[key] = value;
        }
        action = "program";
        tool_key = "program.tool";
    }
    const std::string tool = properties[tool_key];
    // A key that isn't there reads as empty, so this covers both a missing and a blank tool.
    if (tool.empty()) {
        return fail("Error during Upload: " + tool_key + " is not set for board " + fqbn->without_options());
    }
    // Lifts the tool's settings to the top level, so "tools.avrdude.upload.pattern" becomes
    // "upload.pattern". It has to happen before the lines below, which look for the parameters and
    // the pattern under these short keys.
    for (const auto& [key, value] : sub_tree(properties, "tools." + tool + ".")) {
        properties[key] = value;
    }
    const bool verbose = parsed.has("verbose");
    // The pattern refers to "verbose" and "verify" below the action, while the tool offers
    // alternatives below "params". One of each is chosen here, before the pattern is expanded; an
    // alternative the tool doesn't define becomes an empty value.
    properties[action + ".verbose"] = properties[action + ".params." + (verbose ? "verbose" : "quiet")];
    properties[action + ".verify"] = parsed.has("verify") ? properties[action + ".params.verify"]
                                                           : properties[action + ".params.noverify"];
    const auto pattern = properties.find(action + ".pattern");
    if (pattern == properties.end() || pattern->second.empty()) {
        return fail("Error during Upload: no " + action + ".pattern for tool " + tool);
    }
    // Expansion comes before the split, so that the split works on the finished values. The
    // unsplit text is kept for --verbose.
    const std::string command = expand(properties, pattern->second);
    auto argv = split_quoted(command);
    if (!argv || argv->empty()) {
        return fail("Error during Upload: " + (argv ? std::string("empty upload command") : argv.error()));
    }
    if (verbose) {
        std::cout << command << '\n';
    }
    // Brings the command line out ahead of the upload tool's own output.
    std::cout.flush();
    // avrdude 7.1's wiring programmer goes on reading the port it could
    // not open, for good; the message it prints first is final.
    auto run = run_streamed(*argv, "cannot open port", std::chrono::seconds(2));
    if (!run) {
        return fail("Failed uploading: uploading error: " + run.error());
    }
    if (*run != 0) {
        return fail("Failed uploading: uploading error: exit status " + std::to_string(*run));
    }
    return kExitOk;
}

// ---- board details ----

int board_details(const std::vector<std::string>& args)
{
    auto parsed = parse_flags(args, with_globals({{"fqbn", 'b', true}, {"show-properties", 0, true, true}}));
    if (!parsed) {
        return fail("Error: " + parsed.error());
    }
    // Also catches "--show-properties expanded": the value must be attached with "=", so here
    // "expanded" is a positional argument and is refused.
    if (!parsed->positional.empty()) {
        return fail("Error: unknown command \"" + parsed->positional.front() + "\" for \"arduino-cli board details\"");
    }
    auto config = config_of(*parsed);
    if (!config) {
        return fail(config.error());
    }
    auto board = named_board(*parsed, *config, "Error getting board details: ");
    if (!board) {
        return fail(board.error());
    }
    const std::string& fqbn_text = board->fqbn_text;
    // Three cases: no flag means the short summary, a bare flag or an empty value means
    // "expanded", and otherwise the last value given is used. It is checked before arduino-builder
    // is started.
    std::string show = "disabled";
    if (parsed->has("show-properties")) {
        show = parsed->last("show-properties").value_or("");
        if (show.empty()) {
            show = "expanded";
        }
    }
    if (show != "disabled" && show != "expanded" && show != "unexpanded") {
        return fail("Error: invalid option for --show-properties: " + show
                    + " (valid values: disabled, unexpanded, expanded)");
    }
    // named_board has already checked the FQBN, so mistakes in it get this tool's messages and not
    // the builder's.
    auto properties = board_properties(fqbn_text, *config);
    if (!properties) {
        return fail("Error getting board details: " + properties.error());
    }
    if (show == "disabled") {
        std::cout << "Board name:    " << (*properties)["name"] << '\n'
                  << "FQBN:          " << fqbn_text << '\n'
                  << "Board version: " << (*properties)["version"] << '\n';
        return kExitOk;
    }
    // Unexpanded output keeps references such as {build.mcu} as the files have them; the expanded
    // form has them resolved.
    const Properties shown = show == "expanded" ? expand_all(*properties) : *properties;
    for (const auto& [key, value] : shown) {
        std::cout << key << '=' << value << '\n';
    }
    std::cout.flush();
    return kExitOk;
}

// ---- config get ----

int config_get(const std::vector<std::string>& args)
{
    auto parsed = parse_flags(args, global_flags());
    if (!parsed) {
        return fail("Error: " + parsed.error());
    }
    if (parsed->positional.empty()) {
        return fail("Error: requires at least 1 arg(s), only received 0");
    }
    auto config = config_of(*parsed);
    if (!config) {
        return fail(config.error());
    }
    // Output is collected first and printed at the end, so that an unknown key among several
    // leaves standard output empty and not half filled.
    std::ostringstream out;
    for (const auto& key : parsed->positional) {
        const auto found = config->values.find(key);
        if (found == config->values.end()) {
            return fail("Cannot get the configuration key " + key + ": key not found in settings");
        }
        // A list prints one item per line, and an empty list prints nothing. A single setting
        // always prints its line, even when its text is empty.
        if (found->second.is_list) {
            for (const auto& item : found->second.items) {
                out << item << '\n';
            }
        } else {
            out << found->second.text << '\n';
        }
    }
    std::cout << out.str() << std::flush;
    return kExitOk;
}

constexpr const char* kUsage =
    "Arduino command-line tool stand-in of VELKA Studio.\n"
    "\n"
    "Usage:\n"
    "  arduino-cli compile --fqbn FQBN [--build-path DIR] [--libraries DIR] [--warnings LEVEL] [--preprocess] SKETCH\n"
    "  arduino-cli upload --fqbn FQBN --port PORT [--input-dir DIR] [--verify] [--programmer ID] SKETCH\n"
    "  arduino-cli board details -b FQBN [--show-properties[=expanded|unexpanded]]\n"
    "  arduino-cli config get KEY...\n"
    "\n"
    "Global flags: --config-file FILE, --verbose\n";

int run(int argc, char** argv)
{
    // Skips the program's own name, so the first word is the subcommand.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is known only as the first word; after a subcommand, --help is refused as an unknown
    // flag. A call without words prints the same text but exits with 1.
    if (args.empty() || args.front() == "help" || args.front() == "--help" || args.front() == "-h") {
        std::cout << kUsage;
        return args.empty() ? kExitGeneric : kExitOk;
    }
    // Has to be a copy, because the next line erases the word it comes from. Each command then
    // sees only the words that follow its own name.
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "compile") {
        return compile(args);
    }
    if (command == "upload") {
        return upload(args);
    }
    if (command == "board" && !args.empty() && args.front() == "details") {
        args.erase(args.begin());
        return board_details(args);
    }
    if (command == "lib") {
        return library_command(args);
    }
    if (command == "config" && !args.empty() && args.front() == "get") {
        args.erase(args.begin());
        return config_get(args);
    }
    std::string name = command;
    // "board" and "config" get here with a second word that isn't supported, or with none. The
    // second word is added so that the message names what was asked for, as in "board list".
    if ((command == "board" || command == "config") && !args.empty()) {
        name += " " + args.front();
    }
    return fail("Error: unknown command \"" + name + "\" for \"arduino-cli\"");
}

}  // namespace

}  // namespace velka::arduino_cli

int main(int argc, char** argv)
{
    return velka::arduino_cli::run(argc, argv);
}
