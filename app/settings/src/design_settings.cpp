// The global ladder design of settings.toml: its JSON and TOML forms, the
// reader that never fails, and the writer under the settings lock.
#include <velka/settings/design_settings.hpp>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/numbers.hpp>
#include <support/record.hpp>
#include <support/text.hpp>
#include <velka/project_io/json_kit.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/settings/settings_file.hpp>
#include <velka/shell/log.hpp>
#include <velkac/project/validation.hpp>
#include <velkac/project_reader/reader.hpp>

namespace velka::settings {

namespace fs = std::filesystem;
namespace pj = project_io;
using support::toml::Value;
using velkac::LadderDesignColors;
using velkac::LadderDesignColorSet;
using velkac::LadderDesignConfig;

namespace {

constexpr std::string_view kTarget = "velka_studio_lib::design_settings";

// The double that the shortest digits of an f32 name (2.3f gives 2.3, not
// 2.299999952316284), so that both forms show what the user typed.
double widen(float value) {
  // Infinity and NaN have no decimal digits to shorten, so they are converted directly.
  if (!std::isfinite(value)) return static_cast<double>(value);
  return std::strtod(support::format_f32(value).c_str(), nullptr);
}

using ColorMember = std::optional<std::string> LadderDesignColorSet::*;
// Both writers walk this table, so its order is the order of the colours in the JSON form, and a
// colour without a row here would be lost from both forms.
constexpr std::pair<const char*, ColorMember> kColorKeys[] = {
    {"grid", &LadderDesignColorSet::grid},         {"cell_selected", &LadderDesignColorSet::cell_selected},
    {"diagram", &LadderDesignColorSet::diagram},   {"text", &LadderDesignColorSet::text},
    {"symbol", &LadderDesignColorSet::symbol},     {"monitor", &LadderDesignColorSet::monitor},
};

using SizeMember = std::optional<std::uint32_t> LadderDesignConfig::*;
// Besides the two writers, `is_empty_design` walks this table. A size without a row would not only
// go unwritten: a design holding nothing else would count as empty, and saving it would remove the
// stored table.
constexpr std::pair<const char*, SizeMember> kSizeKeys[] = {
    {"cell_width", &LadderDesignConfig::cell_width},
    {"cell_height", &LadderDesignConfig::cell_height},
    {"cell_cols", &LadderDesignConfig::cell_cols},
    {"text_size", &LadderDesignConfig::text_size},
};

// A missing file, a failed read and bytes that are not UTF-8 all give nothing, without a warning;
// the caller then takes the empty design.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = support::read_file(path);
  if (!bytes || !support::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::expected<LadderDesignConfig, std::string> ladder_design_from_json(const nlohmann::json& value) {
  return pj::ladder_design_from_json(value);
}

// Absent members leave no key, so a design with `cell_width` 40 and `line_width` 2.3f gives
// {"cell_width":40,"line_width":2.3}, and the empty design gives {}.
nlohmann::ordered_json ladder_design_to_json(const LadderDesignConfig& design) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, member] : kSizeKeys) {
    if (design.*member) out[key] = *(design.*member);
  }
  if (design.line_width) {
    // JSON has no notation for infinity or NaN. Null keeps the document valid, and the JSON reader
    // takes it as absent.
    out["line_width"] = std::isfinite(*design.line_width) ? nlohmann::ordered_json(widen(*design.line_width))
                                                          : nlohmann::ordered_json(nullptr);
  }
  if (design.colors) {
    nlohmann::ordered_json colors = nlohmann::ordered_json::object();
    const std::pair<const char*, const std::optional<LadderDesignColorSet>*> sets[] = {
        {"dark", &design.colors->dark}, {"light", &design.colors->light}};
    for (const auto& [name, set] : sets) {
      // An absent set leaves no key, but a set that is present without colours is written as an
      // empty object, so the two stay distinguishable.
      if (!*set) continue;
      nlohmann::ordered_json entries = nlohmann::ordered_json::object();
      for (const auto& [key, member] : kColorKeys) {
        if ((**set).*member) entries[key] = *((**set).*member);
      }
      colors[name] = std::move(entries);
    }
    out["colors"] = std::move(colors);
  }
  return out;
}

// Only the presence of `colors` counts, not its content: a design whose `colors` holds neither set
// is not empty and is stored with an empty `colors` table.
bool is_empty_design(const LadderDesignConfig& design) {
  for (const auto& [key, member] : kSizeKeys) {
    if (design.*member) return false;
  }
  return !design.line_width && !design.colors;
}

// Follows the same walk as the JSON form. The order built here does not reach the file, because
// `settings_text_with_table` sorts the keys: `cell_cols` ends up before `cell_height` and
// `cell_width`.
Value ladder_design_to_toml(const LadderDesignConfig& design) {
  Value table = Value::make_table();
  for (const auto& [key, member] : kSizeKeys) {
    if (design.*member) table.entries.push_back({key, std::nullopt, Value::make_integer(*(design.*member))});
  }
  if (design.line_width) {
    // Without `widen`, 2.3f would be stored as 2.299999952316284. Unlike in the JSON form, a value
    // that is not finite is passed on as it is, since TOML can express inf and nan.
    table.entries.push_back({"line_width", std::nullopt, Value::make_float(widen(*design.line_width))});
  }
  if (design.colors) {
    Value colors = Value::make_table();
    const std::pair<const char*, const std::optional<LadderDesignColorSet>*> sets[] = {
        {"dark", &design.colors->dark}, {"light", &design.colors->light}};
    for (const auto& [name, set] : sets) {
      if (!*set) continue;
      Value entries = Value::make_table();
      for (const auto& [key, member] : kColorKeys) {
        if ((**set).*member) entries.entries.push_back({key, std::nullopt, Value::make_string(*((**set).*member))});
      }
      colors.entries.push_back({name, std::nullopt, std::move(entries)});
    }
    table.entries.push_back({"colors", std::nullopt, std::move(colors)});
  }
  return table;
}

// Every failure ends in the whole empty design, never in a partly filled one.
LadderDesignConfig load_design_settings(const fs::path& config_dir) {
  auto text = read_text(settings_path(config_dir));
  if (!text) return {};
  // The parser takes the text over, but both error messages below need it to show the faulty
  // place.
  const std::string copy = *text;
  auto document = support::toml::parse(std::move(*text));
  if (!document) {
    log::warn(kTarget, "settings.toml parse failed ({}); using ladder design defaults",
              support::toml::render_error(copy, document.error().span, document.error().message));
    return {};
  }
  // Only this table is looked at, so a wrong type in `app` or `library` does not disturb the
  // design; a syntax error anywhere in the file does.
  auto* entry = document->root.find("ladder_design");
  if (entry == nullptr) return {};
  auto design = velkac::ladder_design_from_toml(entry->value);
  if (!design) {
    support::record::TomlReadError error = std::move(design.error());
    // The table reader was handed only the parsed value, so the source text is attached here
    // before the error is rendered.
    error.text = copy;
    log::warn(kTarget, "settings.toml parse failed ({}); using ladder design defaults",
              support::record::render(error));
    return {};
  }
  // One bad colour discards the sizes and the line width as well.
  if (auto valid = velkac::validate_design_colors(design->colors); !valid) {
    log::warn(kTarget, "settings.toml ladder_design invalid ({}); using defaults", valid.error());
    return {};
  }
  return std::move(*design);
}

std::expected<void, std::string> save_design_settings(const fs::path& config_dir, const LadderDesignConfig& design) {
  // The loader applies the same check, so a bad colour let through here would be stored and then
  // read back as the empty design. Checking first also means that a refused design leaves the file
  // untouched.
  if (auto valid = velkac::validate_design_colors(design.colors); !valid) return std::unexpected(valid.error());
  // Held from the read to the write, so that no other table change falls between them and gets
  // overwritten. `settings_text_with_table` does not take the lock itself and relies on this.
  std::lock_guard lock(settings_lock());
  std::optional<Value> table;
  // For the empty design `table` stays unset, which tells `settings_text_with_table` to drop the
  // stored table.
  if (!is_empty_design(design)) table = ladder_design_to_toml(design);
  auto text = settings_text_with_table(config_dir, "ladder_design", table);
  if (!text) return std::unexpected(std::move(text.error()));
  const fs::path path = settings_path(config_dir);
  if (auto written = support::write_file_atomic(path, *text); !written) {
    return std::unexpected(fmt::format("persist tempfile to {}: {}", path.string(), written.error().message()));
  }
  return {};
}

}  // namespace velka::settings
