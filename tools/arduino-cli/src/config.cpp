// The stand-in's configuration: the YAML subset of --config-file,
// ARDUINO_* variables over it, defaults under both, and the folders found.
#include "config.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <support/ascii.hpp>

namespace velka::arduino_cli {

namespace fs = std::filesystem;

namespace {

// YAML's blanks are the space and the tab, nothing else.
std::string_view trim(std::string_view text)
{
    return support::trim_bytes(text, " \t");
}

// Line numbers count from 1 and refer to the configuration text; load_config puts the file's path
// in front of this message.
std::string line_error(std::size_t line, std::string_view what)
{
    return "yaml: line " + std::to_string(line) + ": " + std::string(what);
}

// The end of a quoted scalar whose closing quote is at `close` (the text's
// size when there is none): only a comment may follow it.
std::expected<std::string, std::string> quoted_end(std::string_view text, std::size_t close, std::size_t line,
                                                   std::string out)
{
    if (close >= text.size()) {
        return std::unexpected(line_error(line, "found unexpected end of stream while scanning a quoted scalar"));
    }
    // After the closing quote, `"a" # note` gives a, while `"a" b` is an error, as a second token
    // cannot follow the scalar.
    const std::string_view rest = trim(text.substr(close + 1));
    if (!rest.empty() && rest.front() != '#') {
        return std::unexpected(line_error(line, "did not find expected key"));
    }
    return out;
}

// One scalar: quoted or plain; a plain scalar ends before " #".
std::expected<std::string, std::string> scalar(std::string_view text, std::size_t line)
{
    text = trim(text);
    // Nothing at all is a valid, empty scalar. That is why a lone "-" adds an empty item, and
    // "[a,]" gives two items, "a" and "".
    if (text.empty()) {
        return std::string();
    }
    if (text.front() == '"') {
        std::string out;
        // `i` is declared outside the loop because its final position is the result: the index of
        // the closing quote, or the text's size when there is none. quoted_end tells the two
        // apart.
        std::size_t i = 1;
        for (; i < text.size() && text[i] != '"'; ++i) {
            char c = text[i];
            if (c == '\\') {
                // A backslash as the last character leaves `i` at the text's size, so quoted_end
                // reports an unterminated scalar and nothing is read past the end.
                if (++i == text.size()) {
                    break;
                }
                switch (text[i]) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case '\\': c = '\\'; break;
                case '"': c = '"'; break;
                case '/': c = '/'; break;
                default: return std::unexpected(line_error(line, "found unknown escape character while parsing a quoted scalar"));
                }
            }
            out += c;
        }
        return quoted_end(text, i, line, std::move(out));
    }
    if (text.front() == '\'') {
        std::string out;
        std::size_t i = 1;
        for (; i < text.size(); ++i) {
            if (text[i] == '\'') {
                // In single quotes the only escape is the doubled quote: 'it''s' gives it's. A
                // single one ends the scalar.
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    out += '\'';
                    ++i;
                    continue;
                }
                break;
            }
            out += text[i];
        }
        return quoted_end(text, i, line, std::move(out));
    }
    if (const std::size_t comment = text.find(" #"); comment != std::string_view::npos) {
        text = trim(text.substr(0, comment));
    }
    return std::string(text);
}

// Expects text that begins with '[', which parse_config_yaml has checked; the first character is
// dropped unseen. The list has to close on the same line.
std::expected<std::vector<std::string>, std::string> flow_list(std::string_view text, std::size_t line)
{
    text = trim(text);
    // The last ']' of the text counts as the closing one, so the bracket inside `["a]b"]` stays
    // part of its item.
    if (const std::size_t close = text.rfind(']'); close == std::string_view::npos) {
        return std::unexpected(line_error(line, "did not find expected ',' or ']'"));
    } else {
        const std::string_view rest = trim(text.substr(close + 1));
        if (!rest.empty() && rest.front() != '#') {
            return std::unexpected(line_error(line, "did not find expected key"));
        }
        // For "[a, b]" the closing bracket is at 5, so 4 characters from position 1 remain: "a,
        // b".
        text = text.substr(1, close - 1);
    }
    std::vector<std::string> items;
    // "[]" and "[ ]" have to leave here, since the loop below would turn the empty text into one
    // empty item.
    if (trim(text).empty()) {
        return items;
    }
    // Commas inside quotes do not separate items.
    std::size_t start = 0;
    char quote = 0;
    // The loop runs one step past the last character, where the end of the text acts as the comma
    // that finishes the last item.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && quote != 0) {
            // A doubled single quote closes here and opens again on the next character, so a comma
            // after it still counts as quoted.
            if (text[i] == quote) {
                quote = 0;
            }
            continue;
        }
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            quote = text[i];
            continue;
        }
        if (i == text.size() || text[i] == ',') {
            auto item = scalar(text.substr(start, i - start), line);
            if (!item) {
                return std::unexpected(item.error());
            }
            items.push_back(std::move(*item));
            start = i + 1;
        }
    }
    // Catches a quote that opens inside a plain item, as in `[a "b]`: scalar() accepts that piece
    // as plain text, so only the quote still open here shows the mistake.
    if (quote != 0) {
        return std::unexpected(line_error(line, "found unexpected end of stream while scanning a quoted scalar"));
    }
    return items;
}

// "directories.data" becomes "ARDUINO_DIRECTORIES_DATA". Only ASCII letters are raised, whatever
// the locale.
std::string env_name(std::string_view key)
{
    std::string out = "ARDUINO_";
    for (char c : key) {
        out += c == '.' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return out;
}

// An empty HOME counts as unset; the fallback keeps the default folders absolute.
fs::path home_dir()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    return "/";
}

std::optional<std::string> read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    // An empty file inserts nothing and sets the fail bit of `text`, but str() still gives an
    // empty string. So nullopt means only that the file could not be opened.
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Goes line by line with `open` as the path from the outermost mapping to the current one. After
// "directories:" a line "  user: /x" is stored as "directories.user". The first error ends the
// parse, and nothing read so far is returned.
std::expected<std::map<std::string, ConfigValue>, std::string> parse_config_yaml(std::string_view text)
{
    std::map<std::string, ConfigValue> out;
    struct Level {
        std::size_t indent;
        std::string key;
    };
    std::vector<Level> open;  // mappings whose children come on the next lines
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Counted before any line is skipped, so blank and comment lines keep the numbers in error
        // messages right.
        ++number;
        // trim() strips only spaces and tabs, so the carriage return of a CRLF file would
        // otherwise end up in the value.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos) {
            continue;
        }
        if (line[indent] == '\t') {
            return std::unexpected(line_error(number, "found character that cannot start any token"));
        }
        // The character at `indent` is neither a space nor a tab here, so `body` has at least one
        // character and front() is valid.
        const std::string_view body = trim(line.substr(indent));
        if (body.front() == '#' || body == "---") {
            continue;
        }
        // A key closes the mappings that start in its own column or further right: they are
        // siblings or deeper. List items are left out because a dash may stand in the same column
        // as the key it belongs to.
        while (!open.empty() && open.back().indent >= indent && !(body.starts_with("- ") || body == "-")) {
            open.pop_back();
        }
        if (body.starts_with("- ") || body == "-") {
            // An item of the block list under the innermost open key.
            while (!open.empty() && open.back().indent > indent) {
                // Strictly greater: with "urls:" and "- a" both in column 0, "urls" stays open and
                // receives the item.
                open.pop_back();
            }
            if (open.empty()) {
                return std::unexpected(line_error(number, "did not find expected key"));
            }
            std::string key;
            for (const auto& level : open) {
                key += (key.empty() ? "" : ".") + level.key;
            }
            auto item = scalar(body.substr(1), number);
            if (!item) {
                return std::unexpected(item.error());
            }
            // The entry exists since its key was opened, as an empty text; the first item turns it
            // into a list.
            ConfigValue& value = out[key];
            value.is_list = true;
            value.items.push_back(std::move(*item));
            continue;
        }
        const std::size_t colon = body.find(':');
        if (colon == std::string_view::npos || colon == 0 || (colon + 1 < body.size() && body[colon + 1] != ' ')) {
            return std::unexpected(line_error(number, "could not find expected ':'"));
        }
        std::string name(trim(body.substr(0, colon)));
        // Quoted keys and flow mappings are outside the subset and are reported instead of being
        // taken as odd names.
        if (name.find_first_of("\"'[]{}") != std::string::npos) {
            return std::unexpected(line_error(number, "did not find expected key"));
        }
        std::string key;
        for (const auto& level : open) {
            key += level.key + ".";
        }
        key += name;
        // The full dotted key is compared, so the same name may appear under different parents;
        // the message shows just the last part.
        if (out.contains(key)) {
            return std::unexpected(line_error(number, "mapping key \"" + name + "\" already defined"));
        }
        const std::string_view rest = trim(body.substr(colon + 1));
        if (rest.empty() || rest.front() == '#') {
            open.push_back({indent, name});
            out[key];  // a mapping or a list; present even when empty
            continue;
        }
        ConfigValue value;
        if (rest.front() == '[') {
            auto items = flow_list(rest, number);
            if (!items) {
                return std::unexpected(items.error());
            }
            value.is_list = true;
            value.items = std::move(*items);
        } else {
            auto text_value = scalar(rest, number);
            if (!text_value) {
                return std::unexpected(text_value.error());
            }
            value.text = std::move(*text_value);
        }
        out[key] = std::move(value);
    }
    return out;
}

// Besides fixing the order, this list is the filter in load_config: a key of the file that is not
// here is dropped without a message. The static vector is built once, so the reference stays
// valid.
const std::vector<std::string>& known_config_keys()
{
    static const std::vector<std::string> keys = {
        "board_manager.additional_urls",
        "build_cache.path",
        "directories.builtin.libraries",
        "directories.data",
        "directories.downloads",
        "directories.user",
    };
    return keys;
}

// Gives an empty path for a key without a value, and also for a list, whose `text` is empty.
fs::path Config::path(std::string_view key) const
{
    const auto found = values.find(std::string(key));
    return found == values.end() ? fs::path() : fs::path(found->second.text);
}

std::expected<Config, std::string> load_config(const std::optional<fs::path>& file)
{
    std::map<std::string, ConfigValue> read;
    std::optional<fs::path> source = file;
    // The default file is looked up from the environment or the home folder alone. A
    // "directories.data" inside that file is read too late to change where it is searched.
    if (!source) {
        const char* data = std::getenv("ARDUINO_DIRECTORIES_DATA");
        const fs::path data_dir = data != nullptr && *data != '\0' ? fs::path(data) : home_dir() / ".arduino15";
        // A missing default file is no error and leaves `source` empty, unlike a missing file that
        // the caller named.
        if (std::error_code ec; fs::is_regular_file(data_dir / "arduino-cli.yaml", ec)) {
            source = data_dir / "arduino-cli.yaml";
        }
    }
    if (source) {
        std::error_code ec;
        // Opening a directory as a stream can succeed on Linux, so read_text alone would not
        // report it.
        if (fs::is_directory(*source, ec)) {
            return std::unexpected("Error reading config file: read " + source->string() + ": is a directory");
        }
        auto text = read_text(*source);
        if (!text) {
            return std::unexpected("Error reading config file: open " + source->string() + ": no such file or directory");
        }
        auto parsed = parse_config_yaml(*text);
        if (!parsed) {
            return std::unexpected("Error reading config file: " + source->string() + ": " + parsed.error());
        }
        read = std::move(*parsed);
    }

    Config config;
    for (const auto& key : known_config_keys()) {
        // A variable that is set but empty still overrides the file; for the URL list it gives an
        // empty list.
        if (const char* env = std::getenv(env_name(key).c_str()); env != nullptr) {
            ConfigValue value;
            if (key == "board_manager.additional_urls") {
                value.is_list = true;
                std::string_view rest(env);
                while (!rest.empty()) {
                    const std::size_t space = rest.find(' ');
                    // Skips the empty pieces between repeated spaces: "a  b" gives "a", then an
                    // empty piece that is passed over, then "b".
                    if (space != 0) {
                        value.items.emplace_back(rest.substr(0, space));
                    }
                    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
                }
            } else {
                value.text = env;
            }
            config.values[key] = std::move(value);
        } else if (auto found = read.find(key); found != read.end()) {
            // The URL key must be a list and the others a text. `source` is set whenever `read`
            // has entries, so it can be dereferenced for the message.
            if (found->second.is_list != (key == "board_manager.additional_urls")) {
                return std::unexpected("Error reading config file: " + source->string() + ": " + key
                                       + (found->second.is_list ? " must be a text" : " must be a list"));
            }
            config.values[key] = found->second;
        }
    }
    // Defaults, in dependency order.
    auto fill = [&](const std::string& key, std::string text) {
        // Presence decides, not content: a key that was given as an empty text does not get its
        // default.
        if (!config.values.contains(key)) {
            config.values[key].text = std::move(text);
        }
    };
    // `fill` sets only texts, so the one list key gets its empty default here.
    if (!config.values.contains("board_manager.additional_urls")) {
        config.values["board_manager.additional_urls"].is_list = true;
    }
    fill("directories.data", (home_dir() / ".arduino15").string());
    // Built on "directories.data", which has to be filled in before it; the same holds for the
    // built-in libraries below.
    fill("directories.downloads", (config.path("directories.data") / "staging").string());
    fill("directories.user", (home_dir() / "Arduino").string());
    fill("directories.builtin.libraries", (config.path("directories.data") / "libraries").string());
    std::error_code ec;
    // Fails, for example, when TMPDIR names something that is not a directory.
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) {
        tmp = "/tmp";
    }
    fill("build_cache.path", (tmp / "arduino").string());
    return config;
}

}  // namespace velka::arduino_cli
