// settings.toml: the per-table readers that never fail, the writer of one
// top-level table under the settings lock, and the folders it names.
#include <velka/settings/settings_file.hpp>

#include <algorithm>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/language.hpp>
#include <support/text.hpp>
#include <velka/shell/log.hpp>

namespace velka::settings {

namespace fs = std::filesystem;
using support::toml::Kind;
using support::toml::Value;

namespace {

constexpr std::string_view kTarget = "velka_studio_lib::app_settings";

// Names the value found, for the error messages: the integer 5 becomes "integer `5`". A datetime
// reads as "map", the same word that tables get through the default case.
std::string found_text(const Value& v) {
  switch (v.kind) {
    case Kind::String: return "string \"" + v.string + "\"";
    case Kind::Integer: return fmt::format("integer `{}`", v.integer);
    case Kind::Float: return fmt::format("floating point `{}`", v.floating);
    case Kind::Boolean: return fmt::format("boolean `{}`", v.boolean);
    case Kind::Datetime: return "map";
    case Kind::Array:
    case Kind::ArrayOfTables: return "sequence";
    default: return "map";
  }
}

// Has three outcomes: an error for a value that is no table, a null pointer for an absent name,
// else a pointer into `root`, which is valid only as long as the document lives.
std::expected<const Value*, std::string> table_of(const Value& root, std::string_view name) {
  const auto* entry = root.find(name);
  if (entry == nullptr) return nullptr;
  // A table holding this marker key is refused just like a value that is not a table.
  if (!entry->value.is_table_like() || entry->value.find("$__toml_private_datetime") != nullptr) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct {} for key `{}`", found_text(entry->value),
                                       name == "app" ? "AppSection" : name == "library" ? "LibrarySection"
                                                                                        : "DiagnosticsSection",
                                       name));
  }
  return &entry->value;
}

// A null table counts as a missing key, so the result of `table_of` can be passed on unchecked.
// Absent gives an empty optional, a wrong type gives an error, and callers must keep the two
// apart.
std::expected<std::optional<std::string>, std::string> string_key(const Value* table, std::string_view table_name,
                                                                  std::string_view key) {
  if (table == nullptr) return std::nullopt;
  const auto* entry = table->find(key);
  if (entry == nullptr) return std::nullopt;
  if (entry->value.kind != Kind::String) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string for key `{}.{}`",
                                       found_text(entry->value), table_name, key));
  }
  return entry->value.string;
}

// Nothing is converted: the text "true" or the integer 1 is an error, not a yes.
std::expected<std::optional<bool>, std::string> bool_key(const Value* table, std::string_view table_name,
                                                         std::string_view key) {
  if (table == nullptr) return std::nullopt;
  const auto* entry = table->find(key);
  if (entry == nullptr) return std::nullopt;
  if (entry->value.kind != Kind::Boolean) {
    return std::unexpected(fmt::format("invalid type: {}, expected a boolean for key `{}.{}`",
                                       found_text(entry->value), table_name, key));
  }
  return entry->value.boolean;
}

// Gives nothing, without a warning, for a missing file, a failed read or bytes that are not UTF-8.
// The loaders warn only about text they could read but not interpret.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = support::read_file(path);
  if (!bytes || !support::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Common base of the language, diagnostics and library readers. `defaults_name` only fills the
// warning and does not narrow the check: with `language = 5` in `app`, the stored library root
// reads as absent too.
std::optional<SettingsFileShape> read_shape(const fs::path& config_dir, std::string_view defaults_name) {
  auto text = read_text(settings_path(config_dir));
  if (!text) return std::nullopt;
  auto shape = parse_settings_file(std::move(*text));
  if (!shape) {
    log::warn(kTarget, "settings.toml parse failed ({}); using {} defaults", shape.error(), defaults_name);
    return std::nullopt;
  }
  return std::move(*shape);
}

// Sorts by the bytes of the key at every depth, so capitals come before small letters.
void sort_tables(Value& value) {
  if (value.is_table_like()) {
    std::stable_sort(value.entries.begin(), value.entries.end(),
                     [](const auto& a, const auto& b) { return a.key < b.key; });
    for (auto& entry : value.entries) sort_tables(entry.value);
  } else if (value.is_array_like()) {
    // The order of array items is data and stays; only tables inside the items are sorted.
    for (auto& item : value.items) sort_tables(item);
  }
}

std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::string out;
  // `sizeof` counts the closing zero byte of the literal, hence the minus one, which leaves 62
  // characters. Six of them give about 56.8 billion suffixes.
  for (int i = 0; i < 6; ++i) out += kChars[device() % (sizeof(kChars) - 1)];
  return out;
}

}  // namespace

// All or nothing: the first fault ends the parse and no partly filled shape is returned. Other
// tables, such as `ladder_design`, are not looked at, so only a syntax error in them matters here.
std::expected<SettingsFileShape, std::string> parse_settings_file(std::string text) {
  // The parser consumes `text`, while the error text has to quote from it.
  const std::string copy = text;
  auto document = support::toml::parse(std::move(text));
  if (!document) {
    return std::unexpected(support::toml::render_error(copy, document.error().span, document.error().message));
  }
  const Value& root = document->root;
  SettingsFileShape shape;
  // All three tables are checked before any key, which fixes the error reported when there are
  // several: with `app = 1` and a numeric `user_root`, the message is about `app`.
  auto library = table_of(root, "library");
  if (!library) return std::unexpected(library.error());
  auto app = table_of(root, "app");
  if (!app) return std::unexpected(app.error());
  auto diagnostics = table_of(root, "diagnostics");
  if (!diagnostics) return std::unexpected(diagnostics.error());

  // An absent table arrives here as a null pointer and simply yields an unset value.
  auto user_root = string_key(*library, "library", "user_root");
  if (!user_root) return std::unexpected(user_root.error());
  shape.library.user_root = std::move(*user_root);
  auto language = string_key(*app, "app", "language");
  if (!language) return std::unexpected(language.error());
  shape.app.language = std::move(*language);
  auto auto_send = bool_key(*diagnostics, "diagnostics", "auto_send");
  if (!auto_send) return std::unexpected(auto_send.error());
  shape.diagnostics.auto_send = *auto_send;
  auto notice_seen = bool_key(*diagnostics, "diagnostics", "notice_seen");
  if (!notice_seen) return std::unexpected(notice_seen.error());
  shape.diagnostics.notice_seen = *notice_seen;
  return shape;
}

fs::path settings_path(const fs::path& config_dir) { return config_dir / "settings.toml"; }

// An unsupported code is treated as a missing one, without a warning, so each caller supplies its
// own fallback.
std::optional<std::string> load_app_language(const fs::path& config_dir) {
  auto shape = read_shape(config_dir, "app");
  if (!shape || !shape->app.language) return std::nullopt;
  const std::string& code = *shape->app.language;
  if (is_supported_language(code)) return code;
  return std::nullopt;
}

// The values stay optional, so a caller can tell "not stored" from a stored false;
// `change_diagnostics` needs this to write back only what was set.
DiagnosticsSection load_diagnostics_settings(const fs::path& config_dir) {
  auto shape = read_shape(config_dir, "diagnostics");
  return shape ? shape->diagnostics : DiagnosticsSection{};
}

// Parses the document itself instead of going through `read_shape`, so a wrong type in `app`,
// `library` or `diagnostics` does not cost the download settings. A syntax error still does.
ToolDownloadSection load_tool_download_settings(const fs::path& config_dir) {
  ToolDownloadSection section;
  auto text = read_text(settings_path(config_dir));
  if (!text) return section;
  const std::string copy = *text;
  auto document = support::toml::parse(std::move(*text));
  if (!document) {
    log::warn(kTarget, "settings.toml parse failed ({}); using tool download defaults",
              support::toml::render_error(copy, document.error().span, document.error().message));
    return section;
  }
  const auto* entry = document->root.find("tool_download");
  if (entry == nullptr) return section;
  if (!entry->value.is_table_like() || entry->value.find("$__toml_private_datetime") != nullptr) {
    log::warn(kTarget, "settings.toml: tool_download is {}, not a table; using tool download defaults",
              found_text(entry->value));
    return section;
  }
  // Each key is judged alone: a numeric `url` is warned about and left unset, while a valid
  // `sha256` beside it is still taken. An absent key comes back as an unset value without a
  // warning.
  for (auto [key, into] : {std::pair{"url", &section.url}, std::pair{"sha256", &section.sha256}}) {
    auto value = string_key(&entry->value, "tool_download", key);
    if (value) {
      *into = std::move(*value);
    } else {
      log::warn(kTarget, "settings.toml: {}; using the default", value.error());
    }
  }
  return section;
}

std::optional<fs::path> read_library_user_root(const fs::path& config_dir) {
  auto shape = read_shape(config_dir, "library");
  if (!shape || !shape->library.user_root) return std::nullopt;
  return fs::path(*shape->library.user_root);
}

fs::path user_library_dir(const fs::path& config_dir, const fs::path& base) {
  // A stored root wins and `base` is then not used. Whether the folder exists is not checked.
  if (auto root = read_library_user_root(config_dir)) return *root / "libraries";
  return base / "arduino-user" / "libraries";
}

int load_app_language_index(const fs::path& config_dir) {
  // Goes through `load_app_language`, so the code looked up is one of the three supported ones or
  // the fallback for a missing setting.
  return support::language_index(support::language_of_code(load_app_language(config_dir).value_or("")));
}

// A local static is built once, on first use, even when several threads arrive together, so all
// writers get the same mutex. It is not recursive: a thread that holds it must not call
// `save_settings_section_locked` or `save_design_settings`.
std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

bool is_supported_language(std::string_view code) { return code == "ko" || code == "en" || code == "ja"; }

// A value that is not set leaves no key, so changing one setting does not turn the default of the
// other into a stored choice.
Value diagnostics_section_to_toml(std::optional<bool> auto_send, std::optional<bool> notice_seen) {
  Value table = Value::make_table();
  if (auto_send) table.entries.push_back({"auto_send", std::nullopt, Value::make_boolean(*auto_send)});
  if (notice_seen) table.entries.push_back({"notice_seen", std::nullopt, Value::make_boolean(*notice_seen)});
  return table;
}

// The caller must hold the settings lock from before this call until the text is written.
// Otherwise a change made in between would be overwritten by text built from the older file.
std::expected<std::string, std::string> settings_text_with_table(const fs::path& config_dir, std::string_view name,
                                                                 const std::optional<Value>& table) {
  std::error_code ec;
  // A folder that already exists is not an error.
  fs::create_directories(config_dir, ec);
  if (ec) return std::unexpected(fmt::format("create config dir {}: {}", config_dir.string(), ec.message()));
  const fs::path path = settings_path(config_dir);

  std::string text;
  // Only a missing file may start as an empty document. If another read failure were treated the
  // same way, the write that follows would replace the user's file with one holding just the new
  // table.
  if (auto bytes = support::read_file(path)) {
    text = std::move(*bytes);
  } else if (bytes.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(fmt::format("parse {}: {}", path.string(), bytes.error().message()));
  }
  // A file in a legacy encoding is refused like a broken one and keeps its
  // bytes.
  if (!support::is_valid_utf8(text)) {
    return std::unexpected(fmt::format("parse {}: stream did not contain valid UTF-8", path.string()));
  }
  const std::string copy = text;
  auto document = support::toml::parse(std::move(text));
  // The loaders fall back to defaults on a broken file, but a writer must stop here, as rendering
  // anew would lose the content that could not be parsed.
  if (!document) {
    return std::unexpected(fmt::format("parse {}: {}", path.string(),
                                       support::toml::render_error(copy, document.error().span, document.error().message)));
  }

  Value root = std::move(document->root);
  auto& entries = root.entries;
  // The old table goes as a whole, so keys missing from the new one do not survive. If the name is
  // absent nothing is erased, which makes removing a missing table harmless.
  std::erase_if(entries, [&](const auto& e) { return e.key == name; });
  if (table) {
    support::toml::Entry entry;
    entry.key = std::string(name);
    entry.value = *table;
    entries.push_back(std::move(entry));
  }
  // Makes the output independent of where the new table was appended: adding `app` to a file with
  // `library` and `diagnostics` gives app, diagnostics, library.
  sort_tables(root);
  auto rendered = support::toml::write(root);
  if (!rendered) return std::unexpected(fmt::format("serialize settings.toml: {}", rendered.error().message));
  return std::move(*rendered);
}

// Does not lock: the caller must already hold the settings lock, as `change_diagnostics` does.
// Others use `save_settings_section_locked`.
std::expected<void, std::string> save_settings_section(const fs::path& config_dir, std::string_view name,
                                                       const std::optional<Value>& table) {
  auto rendered = settings_text_with_table(config_dir, name, table);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  const fs::path path = settings_path(config_dir);
  using Step = support::AtomicWriteFailure::Step;
  // The callback makes a new suffix on each call, for example ".tmpa3Zk9Q", so temporary names are
  // unlikely to collide.
  auto written = support::write_file_atomic_steps(path, *rendered, [] { return ".tmp" + random_suffix(); });
  if (written) return {};
  const support::AtomicWriteFailure& failure = written.error();
  const std::string problem = failure.code.message();
  // The message names the step that failed and the path it concerned: the folder for create, the
  // temporary file for write. A failed replace leaves the switch and is reported with the target
  // path below.
  switch (failure.step) {
    case Step::create: return std::unexpected(fmt::format("create tempfile in {}: {}", config_dir.string(), problem));
    case Step::write:
      return std::unexpected(fmt::format("write tempfile {}: {}", failure.temporary.string(), problem));
    case Step::replace: break;
  }
  return std::unexpected(fmt::format("persist tempfile to {}: {}", path.string(), problem));
}

std::expected<void, std::string> save_settings_section_locked(const fs::path& config_dir, std::string_view name,
                                                              const std::optional<Value>& table) {
  // Covers reading, changing and replacing the file as one unit, which is enough when the new
  // table does not depend on the stored one. A change based on stored values has to take the lock
  // before its own read.
  std::lock_guard lock(settings_lock());
  return save_settings_section(config_dir, name, table);
}

}  // namespace velka::settings
