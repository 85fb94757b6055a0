// Property lists of the platform files: key=value lines read, sub-trees
// taken, {placeholders} expanded, and quoted command lines split.
#include "properties.hpp"

#include <fstream>
#include <sstream>

#include <support/ascii.hpp>

namespace velka::arduino_cli {

namespace {

// The blanks of a properties file are ASCII white space.
std::string_view trim(std::string_view text)
{
    return support::trim_bytes(text, support::kAsciiWhiteSpace);
}

}  // namespace

// A '#' marks a comment only at the start of a line, so a=1 # x gives the value "1 # x", and a=b=c
// gives a the value b=c. A line without '=' is dropped without an error.
Properties parse_properties(std::string_view text)
{
    Properties out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = trim(text.substr(start, end - start));
        // After a last line without a newline this is one past the end, which the loop test also
        // takes as finished.
        start = end + 1;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        out[std::string(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
    }
    return out;
}

std::expected<Properties, std::string> read_properties_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot read " + path.string());
    }
    std::ostringstream text;
    // An empty file sets the fail bit of text, not of in, so it gives an empty list and no error.
    text << in.rdbuf();
    if (in.bad()) {
        return std::unexpected("cannot read " + path.string());
    }
    return parse_properties(text.str());
}

Properties sub_tree(const Properties& properties, std::string_view prefix)
{
    Properties out;
    // The map is sorted, so keys sharing a prefix stand together and the walk stops at the first
    // other key. With the prefix "uno." the key uno.build.mcu becomes build.mcu; a key equal to
    // the prefix becomes the empty key.
    for (auto it = properties.lower_bound(std::string(prefix)); it != properties.end() && it->first.starts_with(prefix); ++it) {
        out[it->first.substr(prefix.size())] = it->second;
    }
    return out;
}

std::string expand(const Properties& properties, std::string text)
{
    // The limit ends self-references: with a=x{a}, the text {a} grows by one x a round and comes
    // back as ten x's and {a}.
    for (int round = 0; round < 10; ++round) {
        std::string next;
        next.reserve(text.size());
        bool changed = false;
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t open = text.find('{', pos);
            if (open == std::string::npos) {
                next.append(text, pos, std::string::npos);
                break;
            }
            const std::size_t close = text.find('}', open + 1);
            if (close == std::string::npos) {
                next.append(text, pos, std::string::npos);
                break;
            }
            next.append(text, pos, open - pos);
            const auto found = properties.find(text.substr(open + 1, close - open - 1));
            if (found != properties.end()) {
                next += found->second;
                changed = true;
            } else {
                // An unknown placeholder is copied with its braces and does not count as a change,
                // so it cannot keep the rounds going.
                next.append(text, open, close - open + 1);
            }
            pos = close + 1;
        }
        text = std::move(next);
        if (!changed) {
            break;
        }
    }
    return text;
}

Properties expand_all(const Properties& properties)
{
    Properties out;
    for (const auto& [key, value] : properties) {
        // Values are looked up in the untouched input, so the order of the keys does not affect
        // the result.
        out[key] = expand(properties, value);
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> split_quoted(std::string_view line)
{
    std::vector<std::string> out;
    std::string current;
    // Kept apart from current being empty, so that "" yields an empty argument. Quotes may also
    // open inside an argument: -D"a b"c becomes the one argument -Da bc.
    bool in_argument = false;
    char quote = 0;
    for (char c : line) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                current += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_argument = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_argument) {
                out.push_back(std::move(current));
                // A moved-from string has unspecified content, so it is emptied before the next
                // argument.
                current.clear();
                in_argument = false;
            }
        } else {
            current += c;
            in_argument = true;
        }
    }
    if (quote != 0) {
        return std::unexpected("invalid quoting in command line: " + std::string(line));
    }
    if (in_argument) {
        out.push_back(std::move(current));
    }
    return out;
}

}  // namespace velka::arduino_cli
