// The Arduino tool's library runs: update-index, install and uninstall
// through one runner, and the search and installed lists read from JSON.
#include <velka/libraries/tool_runs.hpp>

#include <span>

#include <fmt/format.h>

#include <support/json.hpp>
#include <velka/build/runner.hpp>
#include <velka/build/tool_location.hpp>
#include <velka/settings/settings_file.hpp>

namespace velka::libraries {

namespace fs = std::filesystem;
namespace json = support::json;

namespace {

using Failure = json::Error;
// The readers below pass failures up in this form. read_search_output and read_list_output then
// hand on the message alone.
template <class T>
using Read = std::expected<T, Failure>;

// There is no coercion: a number or null is refused, with the error placed at the value itself.
Read<std::string> read_text(const json::Value& value) {
  if (!value.is_string()) return std::unexpected(json::error_at(json::invalid_type(value, "a string"), json::type_error_position(value)));
  return value.string;
}

// The first item that is not a string ends the read with that item's own error, and the texts
// gathered so far are dropped. An empty array gives an empty vector.
Read<std::vector<std::string>> read_texts(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::error_at(json::invalid_type(value, "a sequence"), json::type_error_position(value)));
  std::vector<std::string> out;
  for (const json::Value& item : value.items) {
    auto text = read_text(item);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// One row of a record's field table. read writes straight into the caller's variable, so a table
// must not outlive the variables its readers refer to. name is a view; the tables here fill it
// from string literals.
struct FieldReader {
  std::string_view name;
  bool required;
  std::function<Read<void>(const json::Value&)> read;
};

// One record by the shared rules: keyed or positional, other keys skipped,
// a repeated key refused, null never absent.
Read<void> read_record(const json::Value& value, std::string_view struct_name, std::span<const FieldReader> fields) {
  // An array is matched to the table by position, so the order of a field table is part of the
  // accepted format. For the search table, ["Servo", {...}] reads name first and latest second.
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // A short array may leave out optional fields, which then keep their defaults. With the
      // installed-library table, ["Servo"] reads the name and leaves the other four empty, while
      // [] fails because name is required.
      if (i >= value.items.size()) {
        if (fields[i].required) {
          return std::unexpected(json::error_at(
              json::invalid_length(value.items.size(), json::struct_with_elements("struct " + std::string(struct_name), fields.size())), value.last));
        }
        continue;
      }
      if (auto r = fields[i].read(value.items[i]); !r) return r;
    }
    // Surplus elements are looked at after the fields are read, so a bad value in a known position
    // is the error that gets reported.
    if (value.items.size() > fields.size()) return std::unexpected(json::trailing_elements(value, fields.size()));
    return {};
  }
  if (!value.is_object()) {
    return std::unexpected(json::error_at(json::invalid_type(value, "struct " + std::string(struct_name)),
                                          json::type_error_position(value)));
  }
  // Tracked by table index rather than by key, so a repeated key that the table does not know
  // passes unnoticed.
  std::vector<bool> seen(fields.size(), false);
  for (const json::Member& member : value.members) {
    // The table's size stands for "no match", as it is one past the last valid index.
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == member.key) index = i;
    }
    if (index == fields.size()) continue;
    // Tested before the read, so a second value cannot overwrite the first.
    if (seen[index]) return std::unexpected(json::error_at(json::duplicate_field(member.key), member.key_last));
    seen[index] = true;
    if (auto r = fields[index].read(member.value); !r) return r;
  }
  // Runs once the members are done, so a wrong type in a present member is reported ahead of a
  // missing field. Among several missing fields, the first in table order is named, at the end of
  // the object.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].required) {
      return std::unexpected(json::error_at(json::missing_field(fields[i].name), value.last));
    }
  }
  return {};
}

// The reader returned here holds a reference, so the string has to live until the read is over. On
// failure the string keeps its earlier value.
auto text_into(std::string& into) {
  return [&into](const json::Value& v) -> Read<void> {
    auto r = read_text(v);
    if (!r) return std::unexpected(r.error());
    into = std::move(*r);
    return {};
  };
}
// Works as text_into does, but for a list: the vector is replaced as a whole once its last item
// has been read, not appended to.
auto texts_into(std::vector<std::string>& into) {
  return [&into](const json::Value& v) -> Read<void> {
    auto r = read_texts(v);
    if (!r) return std::unexpected(r.error());
    into = std::move(*r);
    return {};
  };
}
// Turns a reader of one element into a reader of an array. It collects nothing itself: element
// stores its own results through what it captured, as the library and installed readers do by
// pushing onto rows.
template <class F>
auto list_into(F element) {
  return [element](const json::Value& v) -> Read<void> {
    if (!v.is_array()) return std::unexpected(json::error_at(json::invalid_type(v, "a sequence"), json::type_error_position(v)));
    for (const json::Value& item : v.items) {
      // Rows pushed before the failing element stay in the captured vector, but the callers return
      // the error and let that vector go.
      if (auto r = element(item); !r) return r;
    }
    return {};
  };
}

// arduino-cli takes its user directory from this variable. The installs, uninstalls, searches and
// lists here all pass it, so they work on the same library folder whatever the tool's own
// configuration says.
std::vector<std::pair<std::string, std::string>> library_environment(const fs::path& config_dir, const fs::path& data_dir) {
  return {{"ARDUINO_DIRECTORIES_USER", library_root(config_dir, data_dir).string()}};
}

}  // namespace

// ordered_json keeps the keys in the order they are added, so the order of these lines shows in
// the answer's text.
nlohmann::ordered_json to_json(const LibOpResult& result) {
  nlohmann::ordered_json out;
  out["ok"] = result.ok;
  out["log"] = result.log;
  return out;
}

// The settings are loaded inside the lambda, at each lookup, so a changed download address or
// checksum applies to the next run without building a new finder.
ToolFinder default_tool_finder() {
  return [](const fs::path& config_dir, const fs::path& data_dir, std::string& log) {
    const settings::ToolDownloadSection download = settings::load_tool_download_settings(config_dir);
    return build::ensure_arduino_cli(data_dir, log, 0, build::tool_download_settings(download.url, download.sha256));
  };
}

// A user root found in the settings wins; otherwise the arduino-user folder below the data folder
// is used.
fs::path library_root(const fs::path& config_dir, const fs::path& data_dir) {
  return settings::read_library_user_root(config_dir).value_or(data_dir / "arduino-user");
}

std::vector<std::string> update_index_args() { return {"lib", "update-index"}; }
// The "--" ends the options, so a name that starts with a dash is still read as a library name.
// uninstall_args and the search command do the same.
std::vector<std::string> install_args(const std::string& name) { return {"lib", "install", "--", name}; }
std::vector<std::string> uninstall_args(const std::string& name) { return {"lib", "uninstall", "--", name}; }

// An error is returned only when the tool cannot be found or started. A run that ends with a
// nonzero exit code is still a result, with ok false and the tool's own words in the log: exit
// code 1 with a message on stderr gives {false, message}.
std::expected<LibOpResult, std::string> run_arduino_cli(const fs::path& config_dir, const fs::path& data_dir,
                                                        std::vector<std::string> args, const ToolFinder& find) {
  // The finder writes into this log first, so its text stands ahead of the tool's output. If the
  // finder fails, the log is dropped and its error returned.
  std::string log;
  auto tool = find(config_dir, data_dir, log);
  if (!tool) return std::unexpected(tool.error());
  build::ToolCommand command{*tool, std::move(args), library_environment(config_dir, data_dir), std::nullopt};
  auto output = build::run_command_captured(command);
  if (!output) return std::unexpected("lib 액션 spawn 실패: " + output.error());
  // The streams were captured separately, so stderr follows the whole of stdout and the order in
  // which the tool wrote across the two is not kept.
  log += output->stdout_text;
  log += output->stderr_text;
  return LibOpResult{output->exit_code == 0, std::move(log)};
}

nlohmann::ordered_json to_json(const std::vector<LibrarySearchItem>& rows) {
  // Starting from array() makes an empty result "[]"; a default-made value would print as null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json item;
    item["name"] = row.name;
    item["author"] = row.author;
    item["latest_version"] = row.latest_version;
    item["sentence"] = row.sentence;
    item["architectures"] = row.architectures;
    item["category"] = row.category;
    item["website"] = row.website;
    item["types"] = row.types;
    out.push_back(std::move(item));
  }
  return out;
}

// Three readers are nested: the envelope finds libraries, library reads one entry, and latest
// reads the release inside it. {"libraries":[{"name":"Servo","latest":{"version":"1.2"}}]} gives
// one row with name Servo, version 1.2 and the rest empty.
std::expected<std::vector<LibrarySearchItem>, std::string> read_search_output(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(root.error().message);
  std::vector<LibrarySearchItem> rows;
  auto library = [&rows](const json::Value& v) -> Read<void> {
    LibrarySearchItem row;
    // Writes into the same row as the enclosing entry, which flattens the release into it. The
    // table is built inside the lambda because its readers refer to that one row.
    auto latest = [&row](const json::Value& r) -> Read<void> {
      const FieldReader fields[] = {
          {"author", false, text_into(row.author)},       {"version", false, text_into(row.latest_version)},
          {"sentence", false, text_into(row.sentence)},   {"architectures", false, texts_into(row.architectures)},
          {"category", false, text_into(row.category)},   {"website", false, text_into(row.website)},
          {"types", false, texts_into(row.types)},
      };
      return read_record(r, "RawRelease", fields);
    };
    // Both fields are required, so one entry without latest makes the whole text fail, not just
    // that row.
    const FieldReader fields[] = {{"name", true, text_into(row.name)}, {"latest", true, latest}};
    if (auto r = read_record(v, "RawSearchLib", fields); !r) return r;
    // Reached after the whole entry has been read, so a half-filled row is not added.
    rows.push_back(std::move(row));
    return {};
  };
  // Without the libraries key the answer is an empty list, but an explicit null there is an error.
  const FieldReader envelope[] = {{"libraries", false, list_into(library)}};
  if (auto r = read_record(*root, "RawSearchEnvelope", envelope); !r) return std::unexpected(r.error().message);
  return rows;
}

std::expected<std::vector<LibrarySearchItem>, std::string> search_libraries(const fs::path& data_dir,
                                                                            const std::string& query,
                                                                            const fs::path& config_dir,
                                                                            const ToolFinder& find) {
  // The finder needs a log to write to, but a search answers rows alone, so this text goes
  // nowhere.
  std::string discarded;
  auto tool = find(config_dir, data_dir, discarded);
  if (!tool) return std::unexpected(tool.error());
  build::ToolCommand command{*tool, {"lib", "search", "--format", "json", "--", query},
                             library_environment(config_dir, data_dir), std::nullopt};
  auto output = build::run_command_captured(command);
  if (!output) return std::unexpected("lib search spawn 실패: " + output.error());
  // Unlike in run_arduino_cli, a nonzero exit is an error here: the answer has no field for a
  // failed run, and stdout is not parsed.
  if (output->exit_code != 0) {
    return std::unexpected(fmt::format("lib search 실패 (exit {}): {}", output->exit_code, output->stderr_text));
  }
  // Only stdout is parsed. Anything the tool prints to stderr on a successful run is ignored and
  // cannot spoil the JSON.
  auto rows = read_search_output(output->stdout_text);
  if (!rows) return std::unexpected("lib search JSON 파싱 실패: " + rows.error());
  return rows;
}

nlohmann::ordered_json to_json(const std::vector<InstalledLibrary>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json item;
    item["name"] = row.name;
    item["version"] = row.version;
    item["install_dir"] = row.install_dir;
    item["location"] = row.location;
    item["architectures"] = row.architectures;
    out.push_back(std::move(item));
  }
  return out;
}

// Built like read_search_output, except that each entry wraps its data in a library object. That
// object needs a name; its other fields default to empty.
std::expected<std::vector<InstalledLibrary>, std::string> read_list_output(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(root.error().message);
  std::vector<InstalledLibrary> rows;
  auto installed = [&rows](const json::Value& v) -> Read<void> {
    InstalledLibrary row;
    auto library = [&row](const json::Value& l) -> Read<void> {
      const FieldReader fields[] = {
          {"name", true, text_into(row.name)},
          {"version", false, text_into(row.version)},
          {"install_dir", false, text_into(row.install_dir)},
          {"location", false, text_into(row.location)},
          {"architectures", false, texts_into(row.architectures)},
      };
      return read_record(l, "RawInstalledLib", fields);
    };
    // An entry without the library object fails the whole list.
    const FieldReader fields[] = {{"library", true, library}};
    if (auto r = read_record(v, "RawInstalled", fields); !r) return r;
    rows.push_back(std::move(row));
    return {};
  };
  const FieldReader envelope[] = {{"installed_libraries", false, list_into(installed)}};
  if (auto r = read_record(*root, "RawListEnvelope", envelope); !r) return std::unexpected(r.error().message);
  return rows;
}

// Runs and fails by the same rules as search_libraries, with no text from the user on the command
// line.
std::expected<std::vector<InstalledLibrary>, std::string> list_installed_libraries(const fs::path& data_dir,
                                                                                   const fs::path& config_dir,
                                                                                   const ToolFinder& find) {
  std::string discarded;
  auto tool = find(config_dir, data_dir, discarded);
  if (!tool) return std::unexpected(tool.error());
  build::ToolCommand command{*tool, {"lib", "list", "--format", "json"}, library_environment(config_dir, data_dir),
                             std::nullopt};
  auto output = build::run_command_captured(command);
  if (!output) return std::unexpected("lib list spawn 실패: " + output.error());
  if (output->exit_code != 0) {
    return std::unexpected(fmt::format("lib list 실패 (exit {}): {}", output->exit_code, output->stderr_text));
  }
  auto rows = read_list_output(output->stdout_text);
  if (!rows) return std::unexpected("lib list JSON 파싱 실패: " + rows.error());
  return rows;
}

}  // namespace velka::libraries
