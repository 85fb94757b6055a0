// The library subcommands over a local library index.
//
// The index is <directories.data>/library_index.json in the form the real
// tool downloads ({"libraries":[{name, version, author, ..., url,
// archiveFileName}]}). `lib update-index` builds it from the libraries the
// Debian AVR core ships and from the ZIP archives in the archive folder
// (VELKA_LIBRARY_ARCHIVES, else <directories.downloads>/libraries); each
// entry's url names the folder or archive it comes from with file://.
// Installed libraries live in <directories.user>/libraries.
#include "library.hpp"

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <zip.h>

#include <velka/libraries/folders.hpp>
#include <velka/libraries/zip_extract.hpp>

#include "config.hpp"

namespace velka::arduino_cli {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitGeneric = 1;
constexpr const char* kCoreLibraries = "/usr/share/arduino/hardware/arduino/avr/libraries";
constexpr const char* kCoreVariable = "VELKA_CORE_LIBRARIES";
constexpr const char* kArchiveVariable = "VELKA_LIBRARY_ARCHIVES";
constexpr const char* kIndexFile = "library_index.json";
// Archives of the index are unpacked within the studio's import limits.
constexpr libraries::ZipLimits kInstallLimits = libraries::kImportZipLimits;

// Standard output is flushed first so that progress lines come before the error when both streams
// go to the same place. Returning the exit code lets callers write `return fail(...)`.
int fail(std::string_view message)
{
    std::cout.flush();
    std::cerr << message << '\n';
    std::cerr.flush();
    return kExitGeneric;
}

struct LibArgs {
    // Without a value, load_config looks for the default file.
    std::optional<std::string> config_file;
    std::string format = "text";
    std::vector<std::string> positional;
};

// --format, --config-file, --verbose/-v; "--" ends the flags, so that a
// name beginning with "-" stays a name.
std::expected<LibArgs, std::string> parse(const std::vector<std::string>& args)
{
    LibArgs out;
    bool only_positional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The size test guards arg[0] against an empty argument and makes a lone "-" a positional
        // one.
        if (only_positional || arg.size() < 2 || arg[0] != '-') {
            out.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_positional = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // "--format=json" splits into "--format" and "json". The value is copied out before
        // resize() cuts it off.
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // Accepted without effect; a value attached with "=" is ignored as well.
        if (name == "--verbose" || name == "-v" || name == "--no-color") {
            continue;
        }
        // --log-level has no effect either, but its value must still be consumed, or "--log-level
        // debug" would leave "debug" behind as a library name.
        if (name == "--format" || name == "--config-file" || name == "--log-level") {
            if (!value) {
                if (i + 1 >= args.size()) {
                    return std::unexpected("flag needs an argument: " + name);
                }
                value = args[++i];
            }
            if (name == "--format") {
                out.format = *value;
            } else if (name == "--config-file") {
                out.config_file = *value;
            }
            continue;
        }
        return std::unexpected("unknown flag: " + name);
    }
    // Checked after the loop, so with several --format flags only the last one counts.
    if (out.format != "text" && out.format != "json" && out.format != "jsonmini") {
        return std::unexpected("invalid output format: " + out.format);
    }
    return out;
}

// ---- library.properties ----

using Properties = std::map<std::string, std::string>;

// Keys and values are kept exactly as written, blanks around "=" included. A repeated key keeps
// its last value, and lines without "=" are skipped.
Properties parse_properties(std::string_view text)
{
    Properties out;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// nullopt means the file could not be opened, an empty text that it is empty. scan_sources skips a
// folder on nullopt, while installed_libraries lists it without properties.
std::optional<std::string> read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Trims blanks and drops empty items: "avr, ,sam" gives "avr" and "sam".
std::vector<std::string> comma_list(const std::string& text)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        const auto first = item.find_first_not_of(" \t");
        const auto last = item.find_last_not_of(" \t");
        if (first != std::string::npos) {
            out.push_back(item.substr(first, last - first + 1));
        }
    }
    return out;
}

// A missing key reads as an empty text, so the JSON builders below can write every field without
// testing for it.
std::string value_of(const Properties& properties, const std::string& key)
{
    const auto found = properties.find(key);
    return found == properties.end() ? std::string() : found->second;
}

// ---- The index ----

struct IndexEntry {
    // Uses the key names of library.properties even for entries read from the index, which calls
    // some fields differently; load_index translates them.
    Properties properties;
    std::string url;  // file://<folder or archive>
    // Empty, with a size of 0, for a library that comes from a folder.
    std::string archive_file_name;
    std::uintmax_t size = 0;
    // The index's types ("Arduino", "Contributed", ...); an index built here
    // lists its libraries as "Arduino".
    std::vector<std::string> types;

    std::string name() const { return value_of(properties, "name"); }
    std::string version() const { return value_of(properties, "version"); }
};

Json types_json(const IndexEntry& entry)
{
    return entry.types.empty() ? Json::array({"Arduino"}) : Json(entry.types);
}

// The form for search results: the source goes into a nested "resources" object, unlike the flat
// form of index_entry_json. Json is the ordered type, so fields come out in the order they are
// assigned.
Json release_json(const IndexEntry& entry)
{
    const Properties& p = entry.properties;
    Json release;
    release["author"] = value_of(p, "author");
    release["version"] = value_of(p, "version");
    release["maintainer"] = value_of(p, "maintainer");
    release["sentence"] = value_of(p, "sentence");
    release["paragraph"] = value_of(p, "paragraph");
    // The property "url" is the library's home page; the place to install from is entry.url,
    // written under "resources".
    release["website"] = value_of(p, "url");
    release["category"] = value_of(p, "category");
    release["architectures"] = comma_list(value_of(p, "architectures"));
    release["types"] = types_json(entry);
    Json resources;
    resources["url"] = entry.url;
    resources["archive_filename"] = entry.archive_file_name;
    resources["size"] = entry.size;
    release["resources"] = resources;
    return release;
}

// The form stored in the index file. load_index reads it back by these names, so "website", "url",
// "archiveFileName", "size", "types" and "architectures" must change in both places together.
Json index_entry_json(const IndexEntry& entry)
{
    const Properties& p = entry.properties;
    Json out;
    out["name"] = entry.name();
    out["version"] = entry.version();
    out["author"] = value_of(p, "author");
    out["maintainer"] = value_of(p, "maintainer");
    out["sentence"] = value_of(p, "sentence");
    out["paragraph"] = value_of(p, "paragraph");
    out["website"] = value_of(p, "url");
    out["category"] = value_of(p, "category");
    out["architectures"] = comma_list(value_of(p, "architectures"));
    out["types"] = types_json(entry);
    out["url"] = entry.url;
    out["archiveFileName"] = entry.archive_file_name;
    out["size"] = entry.size;
    return out;
}

// library.properties of an archive: at its root or in its single top folder.
std::optional<Properties> archive_properties(const fs::path& archive)
{
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) {
        return std::nullopt;
    }
    std::optional<Properties> found;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    // Ends with the first matching entry that can be opened; one that cannot be opened is passed
    // over.
    for (zip_int64_t i = 0; i < count && !found; ++i) {
        // With this flag libzip converts names not marked as UTF-8 from CP437, so `raw` is UTF-8.
        const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
        if (raw == nullptr) {
            continue;
        }
        const std::string name(raw);
        const auto slash = name.find('/');
        // Only the part after the first slash is compared: "Servo/library.properties" matches,
        // "Servo/extras/library.properties" does not.
        const bool at_top = name == "library.properties" ||
                            (slash != std::string::npos && name.substr(slash + 1) == "library.properties");
        if (!at_top) {
            continue;
        }
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr) {
            continue;
        }
        std::string text;
        char buffer[4096];
        zip_int64_t n = 0;
        // The shift binds before the comparison: reading stops once 1 MiB is reached, so a huge
        // entry cannot fill the memory. The size is tested before each read, so the text can pass
        // the limit by less than one buffer. A read error ends the loop just like the end of the
        // entry.
        while (text.size() < 1 << 20 && (n = zip_fread(file, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        zip_fclose(file);
        found = parse_properties(text);
    }
    // Closes the archive without writing anything back. Every path after a successful zip_open
    // comes through here, with the entry already closed.
    zip_discard(zip);
    return found;
}

// An empty variable counts as unset, here and in archive_folder.
fs::path core_libraries()
{
    const char* given = std::getenv(kCoreVariable);
    return given && *given ? fs::path(given) : fs::path(kCoreLibraries);
}

fs::path archive_folder(const Config& config)
{
    const char* given = std::getenv(kArchiveVariable);
    if (given && *given) {
        return fs::path(given);
    }
    return config.path("directories.downloads") / "libraries";
}

// The order of the result matters: search and install take the last entry of a name. Archives
// follow the core folders and so win over a core library of the same name. Within each group the
// sort by path decides, so Servo-1.2.0.zip comes after Servo-1.1.0.zip.
std::vector<IndexEntry> scan_sources(const Config& config)
{
    std::vector<IndexEntry> entries;
    std::error_code ec;
    std::vector<fs::path> folders;
    // A folder that is missing or cannot be read sets `ec` and contributes no entries; it does not
    // make the scan fail.
    for (fs::directory_iterator it(core_libraries(), ec), end; !ec && it != end; it.increment(ec)) {
        folders.push_back(it->path());
    }
    // Directory iteration has no defined order; sorting makes the index the same on every run.
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        auto text = read_text(folder / "library.properties");
        if (!text) {
            continue;
        }
        // The path is made absolute because the index is read by later runs, which may start in
        // another working directory.
        IndexEntry entry{parse_properties(*text), "file://" + fs::absolute(folder).string(), "", 0};
        if (!entry.name().empty()) {
            entries.push_back(std::move(entry));
        }
    }
    std::vector<fs::path> archives;
    ec.clear();
    for (fs::directory_iterator it(archive_folder(config), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".zip") {
            archives.push_back(it->path());
        }
    }
    std::sort(archives.begin(), archives.end());
    for (const fs::path& archive : archives) {
        auto properties = archive_properties(archive);
        // An entry without a name could be neither found nor installed, so it is left out.
        if (!properties || value_of(*properties, "name").empty()) {
            continue;
        }
        std::error_code size_ec;
        const auto size = fs::file_size(archive, size_ec);
        // If the size cannot be read, 0 is stored and the archive stays in the index.
        entries.push_back({std::move(*properties), "file://" + fs::absolute(archive).string(),
                           archive.filename().string(), size_ec ? 0 : size});
    }
    return entries;
}

fs::path index_path(const Config& config) { return config.path("directories.data") / kIndexFile; }

// Scans all sources anew and replaces the whole index; nothing is merged from the old one.
std::expected<void, std::string> write_index(const Config& config)
{
    Json libraries = Json::array();
    for (const IndexEntry& entry : scan_sources(config)) {
        libraries.push_back(index_entry_json(entry));
    }
    Json index;
    index["libraries"] = std::move(libraries);
    const fs::path path = index_path(config);
    std::error_code ec;
    // The result is not tested here: if the folder could not be made, opening the temporary file
    // fails and the check of `out` reports it.
    fs::create_directories(path.parent_path(), ec);
    // Placed beside the index so that the rename stays on one file system and a reader finds
    // either the old or the new index, not a half-written one.
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << index.dump(2) << '\n';
        // Covers a failed open as well, since writing to a stream that did not open leaves it in
        // the failed state.
        if (!out) {
            return std::unexpected("Error updating library index: cannot write " + path.string());
        }
    }
    // The block above has closed the stream, so its buffer is written out before the file takes
    // its final name.
    fs::rename(temp, path, ec);
    if (ec) {
        return std::unexpected("Error updating library index: " + ec.message());
    }
    return {};
}

// The index, built first when it is missing (as the real tool fetches it
// on first use).
std::expected<std::vector<IndexEntry>, std::string> load_index(const Config& config)
{
    const fs::path path = index_path(config);
    // An existing index is used as it is. An archive added later shows up only after `lib
    // update-index`.
    if (!fs::exists(path)) {
        if (auto written = write_index(config); !written) {
            return std::unexpected(written.error());
        }
    }
    auto text = read_text(path);
    if (!text) {
        return std::unexpected("Error loading library index: cannot read " + path.string());
    }
    // The last argument turns exceptions off: broken JSON gives a discarded value, which the next
    // test handles.
    const auto index = nlohmann::json::parse(*text, nullptr, false);
    // The order of the tests matters: reading a missing key with [] on a const JSON object is
    // undefined, so contains() has to come first.
    if (index.is_discarded() || !index.is_object() || !index.contains("libraries") || !index["libraries"].is_array()) {
        return std::unexpected("Error loading library index: " + path.string() + " is not a library index");
    }
    std::vector<IndexEntry> entries;
    for (const auto& item : index["libraries"]) {
        if (!item.is_object()) {
            continue;
        }
        IndexEntry entry;
        for (const auto& [key, value] : item.items()) {
            if (value.is_string()) {
                // An item has both "url" (the source) and "website" (the home page), and both land
                // on the property "url". This plain json type iterates keys in sorted order, so
                // "website" comes last and wins. With the ordered type the source would overwrite
                // the home page, as index_entry_json writes "url" later.
                entry.properties[key == "website" ? "url" : key] = value.get<std::string>();
            }
        }
        // Joined back into the comma-separated text of library.properties, so that comma_list
        // works for entries from either source: ["avr","sam"] becomes "avr,sam".
        if (item.contains("architectures") && item["architectures"].is_array()) {
            std::string joined;
            for (const auto& a : item["architectures"]) {
                if (a.is_string()) {
                    joined += (joined.empty() ? "" : ",") + a.get<std::string>();
                }
            }
            entry.properties["architectures"] = joined;
        }
        if (item.contains("types") && item["types"].is_array()) {
            for (const auto& type : item["types"]) {
                if (type.is_string()) {
                    entry.types.push_back(type.get<std::string>());
                }
            }
        }
        // An item without a url gets an empty one, which put_in_place refuses as not local.
        entry.url = item.value("url", "");
        entry.archive_file_name = item.value("archiveFileName", "");
        entry.size = item.value("size", std::uintmax_t{0});
        // The loop above copied this string along with the rest; it now has its own field.
        entry.properties.erase("archiveFileName");
        if (!entry.name().empty()) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Changes ASCII letters only, so the bytes of other UTF-8 characters stay intact.
std::string lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Splits at any whitespace; an empty text gives no words, and a search without words matches every
// entry.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        out.push_back(lower(word));
    }
    return out;
}

// ---- Installed libraries ----

fs::path user_libraries(const Config& config) { return config.path("directories.user") / "libraries"; }

struct Installed {
    fs::path folder;
    Properties properties;
    std::string name() const
    {
        // A library without library.properties, or without a name in it, goes by its folder's
        // name.
        const std::string named = value_of(properties, "name");
        return named.empty() ? folder.filename().string() : named;
    }
};

std::vector<Installed> installed_libraries(const Config& config)
{
    std::vector<Installed> out;
    std::error_code ec;
    for (fs::directory_iterator it(user_libraries(config), ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, which controls the loop: an entry whose type cannot be read is
        // skipped without ending the scan.
        std::error_code type_ec;
        const std::string name = it->path().filename().string();
        if (!fs::is_directory(it->path(), type_ec) || name.starts_with(".")) {
            continue;
        }
        auto text = read_text(it->path() / "library.properties");
        out.push_back({it->path(), text ? parse_properties(*text) : Properties{}});
    }
    // Gives `list` a stable output and makes uninstall pick the same library when several match.
    std::sort(out.begin(), out.end(), [](const Installed& a, const Installed& b) { return a.name() < b.name(); });
    return out;
}

// The folder name the real tool gives a library: spaces become "_".
std::string folder_name(std::string name)
{
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// The name becomes one path component under the libraries folder, and put_in_place deletes
// whatever is at that path first. A separator or ".." would make it point elsewhere. The length 4
// is given because the set contains a NUL, at which a plain C string would end.
bool is_safe_folder_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

// "json" is indented by two blanks, "jsonmini" is put on one line.
void print(const Json& value, const LibArgs& args)
{
    std::cout << (args.format == "jsonmini" ? value.dump() : value.dump(2)) << '\n' << std::flush;
}

// ---- Subcommands ----

int update_index(const Config& config)
{
    if (auto written = write_index(config); !written) {
        return fail(written.error());
    }
    // A fixed text: the index has just been built from local sources.
    std::cout << "Downloading index: library_index.tar.bz2 downloaded\n" << std::flush;
    return kExitOk;
}

int search(const Config& config, const LibArgs& args)
{
    auto index = load_index(config);
    if (!index) {
        return fail(index.error());
    }
    // The arguments are joined and then split again, so `search "servo motor"` and `search servo
    // motor` mean the same.
    std::string query;
    for (const auto& word : args.positional) {
        query += (query.empty() ? "" : " ") + word;
    }
    const std::vector<std::string> wanted = words(query);
    // One row per name, the latest (last listed) release.
    std::vector<std::string> order;
    // The pointers refer to elements of `index`, which must not change while this map is in use.
    std::map<std::string, std::vector<const IndexEntry*>> by_name;
    for (const IndexEntry& entry : *index) {
        // Each wanted word may occur in a different field, also as part of a longer word. The
        // blanks between the fields prevent a match across two of them, as the words themselves
        // contain none.
        const std::string haystack = lower(entry.name() + " " + value_of(entry.properties, "sentence") + " " +
                                           value_of(entry.properties, "paragraph") + " " +
                                           value_of(entry.properties, "author"));
        const bool match = std::all_of(wanted.begin(), wanted.end(),
                                       [&](const std::string& w) { return haystack.find(w) != std::string::npos; });
        if (!match) {
            continue;
        }
        if (!by_name.contains(entry.name())) {
            order.push_back(entry.name());
        }
        by_name[entry.name()].push_back(&entry);
    }
    std::sort(order.begin(), order.end());
    if (args.format == "text") {
        if (order.empty()) {
            std::cout << "No libraries matching your search.\n";
        }
        for (const auto& name : order) {
            // A name enters `order` together with its first entry, so the vector is not empty and
            // back() is valid.
            const IndexEntry& latest = *by_name[name].back();
            std::cout << "Name: \"" << name << "\"\n"
                      << "  Author: " << value_of(latest.properties, "author") << '\n'
                      << "  Sentence: " << value_of(latest.properties, "sentence") << '\n'
                      << "  Versions: [" << latest.version() << "]\n";
        }
        std::cout.flush();
        return kExitOk;
    }
    Json libraries = Json::array();
    for (const auto& name : order) {
        Json row;
        row["name"] = name;
        Json releases = Json::object();
        for (const IndexEntry* entry : by_name[name]) {
            // Keyed by version, so of two entries with the same version the later one is kept.
            releases[entry->version()] = release_json(*entry);
        }
        row["releases"] = std::move(releases);
        row["latest"] = release_json(*by_name[name].back());
        Json versions = Json::array();
        for (const IndexEntry* entry : by_name[name]) {
            versions.push_back(entry->version());
        }
        row["available_versions"] = std::move(versions);
        libraries.push_back(std::move(row));
    }
    Json out;
    out["libraries"] = std::move(libraries);
    out["status"] = "success";
    print(out, args);
    return kExitOk;
}

int list(const Config& config, const LibArgs& args)
{
    const std::vector<Installed> installed = installed_libraries(config);
    if (args.format == "text") {
        if (installed.empty()) {
            std::cout << "No libraries installed.\n";
        } else {
            std::cout << "Name Installed Available Location Description\n";
            for (const auto& library : installed) {
                // Underscores keep a name with blanks in one column. The "-" fills the column for
                // an available update, which is not looked up.
                std::cout << folder_name(library.name()) << ' ' << value_of(library.properties, "version") << " - user "
                          << value_of(library.properties, "sentence") << '\n';
            }
        }
        std::cout.flush();
        return kExitOk;
    }
    Json rows = Json::array();
    for (const auto& library : installed) {
        const Properties& p = library.properties;
        Json lib;
        lib["name"] = library.name();
        lib["author"] = value_of(p, "author");
        lib["maintainer"] = value_of(p, "maintainer");
        lib["sentence"] = value_of(p, "sentence");
        lib["paragraph"] = value_of(p, "paragraph");
        lib["website"] = value_of(p, "url");
        lib["category"] = value_of(p, "category");
        lib["architectures"] = comma_list(value_of(p, "architectures"));
        lib["install_dir"] = library.folder.string();
        // A "src" folder decides the layout: with it the sources are in there and the layout is
        // "recursive", otherwise they are in the library's own folder and it is "flat".
        const bool recursive = fs::is_directory(library.folder / "src");
        lib["source_dir"] = (recursive ? library.folder / "src" : library.folder).string();
        lib["container_platform"] = "";
        lib["location"] = "user";
        lib["layout"] = recursive ? "recursive" : "flat";
        lib["version"] = value_of(p, "version");
        Json row;
        row["library"] = std::move(lib);
        rows.push_back(std::move(row));
    }
    Json out;
    out["installed_libraries"] = std::move(rows);
    print(out, args);
    return kExitOk;
}

// Prepares the library completely in a temporary folder, then swaps it in. An error while copying
// or unpacking thus leaves an installed copy as it was.
std::expected<void, std::string> put_in_place(const IndexEntry& entry, const fs::path& libraries_dir,
                                              const std::string& name)
{
    const std::string prefix = "file://";
    if (!entry.url.starts_with(prefix)) {
        return std::unexpected("not a local library: " + entry.url);
    }
    const fs::path source = entry.url.substr(prefix.size());
    std::error_code ec;
    fs::create_directories(libraries_dir, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    // Created inside the libraries folder so that the final rename does not cross file systems,
    // where it would fail.
    auto temp = libraries::TempDir::create(libraries_dir);
    if (!temp) {
        return std::unexpected(temp.error().message());
    }
    fs::path staged = temp->path() / "library";
    if (fs::is_directory(source)) {
        if (auto copied = libraries::copy_dir_recursive(source, staged); !copied) {
            return std::unexpected(copied.error());
        }
    } else {
        fs::create_directories(staged, ec);
        auto extracted = libraries::extract_zip_capped(source, staged, kInstallLimits);
        if (!extracted) {
            return std::unexpected(extracted.error());
        }
        // What gets moved is the root that the extraction reports, not necessarily the folder it
        // unpacked into.
        staged = extracted->root;
    }
    const fs::path target = libraries_dir / folder_name(name);
    // Needed because a directory cannot be renamed onto one that has contents. The rename
    // overwrites `ec`, but if remains of the old copy are left, the rename itself fails and is
    // reported.
    fs::remove_all(target, ec);
    fs::rename(staged, target, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    return {};
}

int install(const Config& config, const LibArgs& args)
{
    if (args.positional.empty()) {
        return fail("Error: requires at least 1 arg(s), only received 0");
    }
    auto index = load_index(config);
    if (!index) {
        return fail(index.error());
    }
    // Libraries are handled one after the other; those already installed stay when a later one
    // fails.
    for (const std::string& wanted : args.positional) {
        std::string name = wanted;
        std::optional<std::string> version;
        if (const auto at = wanted.rfind('@'); at != std::string::npos && at > 0) {
            name = wanted.substr(0, at);
            version = wanted.substr(at + 1);
        }
        const IndexEntry* chosen = nullptr;
        // Runs to the end without a break so that the last match wins, the same release that
        // search shows as the latest.
        for (const IndexEntry& entry : *index) {
            if (entry.name() == name && (!version || entry.version() == *version)) {
                chosen = &entry;
            }
        }
        // A name that cannot serve as a folder name gets the same message as an unknown one.
        if (chosen == nullptr || !is_safe_folder_name(folder_name(name))) {
            return fail("Error installing " + wanted + ": Library '" + wanted + "' not found");
        }
        const std::string release = name + "@" + chosen->version();
        // Read again for each name, since an earlier round may have changed the folder. Another
        // version of the same library does not count here and is replaced.
        for (const auto& library : installed_libraries(config)) {
            if (library.name() == name && value_of(library.properties, "version") == chosen->version()) {
                std::cout << "Already installed " << release << '\n' << std::flush;
                return kExitOk;
            }
        }
        // Flushed so that a caller reading the output sees the progress before the copying starts.
        std::cout << "Downloading " << release << "...\n" << release << " downloaded\nInstalling " << release << "...\n"
                  << std::flush;
        if (auto placed = put_in_place(*chosen, user_libraries(config), name); !placed) {
            return fail("Error installing " + name + ": " + placed.error());
        }
        std::cout << "Installed " << release << '\n' << std::flush;
    }
    return kExitOk;
}

int uninstall(const Config& config, const LibArgs& args)
{
    if (args.positional.empty()) {
        return fail("Error: requires at least 1 arg(s), only received 0");
    }
    for (const std::string& wanted : args.positional) {
        const Installed* found = nullptr;
        // Scanned anew in each round, so naming a library twice reports the second one as not
        // installed. `found` points into this vector and is valid only within the round.
        const std::vector<Installed> installed = installed_libraries(config);
        for (const auto& library : installed) {
            // Either the library's name or its folder's name is accepted, so both "My Lib" and
            // "My_Lib" find a library that was installed under the former.
            if (library.name() == wanted || library.folder.filename() == wanted) {
                found = &library;
                break;
            }
        }
        if (found == nullptr) {
            return fail("Error uninstalling " + wanted + ": Library '" + wanted + "' is not installed");
        }
        std::cout << "Uninstalling " << found->name() << "@" << value_of(found->properties, "version") << "...\n"
                  << std::flush;
        std::error_code ec;
        // The path comes from the directory scan, not from the argument, so only a folder found
        // among the installed libraries is deleted.
        fs::remove_all(found->folder, ec);
        if (ec) {
            return fail("Error uninstalling " + wanted + ": " + ec.message());
        }
    }
    return kExitOk;
}

}  // namespace

// Returns the process exit code. The first argument must be the subcommand: a flag in front of it
// would be taken for one.
int library_command(std::vector<std::string> args)
{
    if (args.empty()) {
        return fail("Error: unknown command \"lib\" for \"arduino-cli\": a subcommand is required "
                    "(search, list, install, uninstall, update-index)");
    }
    const std::string sub = args.front();
    args.erase(args.begin());
    // Flags and configuration are checked before the subcommand is looked at, so a wrong flag is
    // reported first even when the subcommand is unknown too.
    auto parsed = parse(args);
    if (!parsed) {
        return fail("Error: " + parsed.error());
    }
    auto config = load_config(parsed->config_file);
    if (!config) {
        // Passed on without the "Error: " prefix, as the messages of load_config already begin
        // with "Error reading config file".
        return fail(config.error());
    }
    if (sub == "search") {
        return search(*config, *parsed);
    }
    if (sub == "list") {
        return list(*config, *parsed);
    }
    if (sub == "install") {
        return install(*config, *parsed);
    }
    if (sub == "uninstall") {
        return uninstall(*config, *parsed);
    }
    if (sub == "update-index") {
        return update_index(*config);
    }
    return fail("Error: unknown command \"" + sub + "\" for \"arduino-cli lib\"");
}

}  // namespace velka::arduino_cli
