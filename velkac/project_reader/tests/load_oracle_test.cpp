// The loader against the load that always goes through the written-back
// text (parse, generic tree, migrate, write, parse again, read): values,
// error kinds, messages and the positions they render must be the same for
// every input, whichever way the loader takes.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <support/record.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/project/validation.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace toml = support::toml;

// The oracle: every file, migrated or not, written back and parsed again.
std::expected<Project, ProjectFileError> load_through_written_text(std::string_view text) {
  const auto parse_error = [](std::string message) {
    return std::unexpected(ProjectFileError{ProjectFileError::TomlParse{std::move(message)}});
  };
  auto first = toml::parse(std::string(text));
  if (!first) return parse_error(toml::render_error(text, first.error().span, first.error().message));
  toml::Value tree = generic_tree(std::move(first->root));
  const std::uint32_t version = detect_format_version(tree);
  if (version > kCurrentFormatVersion) {
    return std::unexpected(
        ProjectFileError{ProjectFileError::FormatVersionTooNew{version, kCurrentFormatVersion}});
  }
  if (version == 0) {
    return std::unexpected(ProjectFileError{ProjectFileError::Migration{
        "no migration step defined for format_version 0 -> 1"}});
  }
  if (version == 1) {
    if (auto migrated = migrate_v1_to_v2(tree); !migrated) {
      return std::unexpected(ProjectFileError{ProjectFileError::Migration{migrated.error()}});
    }
  }
  auto written = write_generic_tree(std::move(tree));
  if (!written) {
    return std::unexpected(ProjectFileError{ProjectFileError::TomlSerialize{written.error().message}});
  }
  auto second = toml::parse(*written);
  if (!second) {
    return parse_error(fmt::format("{} (at byte {} of the written-back text)", second.error().message,
                                   second.error().span.start));
  }
  std::string rewritten = second->text;
  auto project = project_from_toml(std::move(*second));
  if (!project) {
    project.error().text = std::move(rewritten);
    return parse_error(support::record::render(project.error()));
  }
  for (auto& [board, modules] : project->modules_memory) prune_module_pin_overrides(modules);
  sync_module_pin_overrides(*project);
  if (auto valid = validate_project(*project); !valid) {
    return std::unexpected(ProjectFileError{ProjectFileError::Validation{valid.error()}});
  }
  return std::move(*project);
}

std::string describe(const std::expected<Project, ProjectFileError>& r) {
  return r ? fmt::format("a project named {}", r->project.name) : localize_project_file_error(r.error(), 1);
}

// The loader and the oracle give the same answer; returns that answer.
std::expected<Project, ProjectFileError> same_answer(const std::string& text) {
  auto ours = load_project_toml(text);
  auto oracle = load_through_written_text(text);
  EXPECT_EQ(ours, oracle) << "input:\n" << text << "\nloader: " << describe(ours)
                          << "\noracle: " << describe(oracle);
  return oracle;
}

std::string fixture(const std::string& name) {
  std::ifstream in(VELKA_SOURCE_DIR "/velkac/project_reader/tests/data/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char* const kFixtures[] = {"v2_full.vk2",    "v2_forms.vk2",        "v2_minimal.vk2",
                                 "v1_ladder.vk2",  "v1_no_ladder.vk2",    "v1_text_version.vk2",
                                 "v1_unversioned.vk2"};

const std::string kMeta = "[project]\nname = 'p'\nformat_version = 2\ncreated = 'c'\nmodified = 'm'\n";
const std::string kV1Meta = "[project]\nname = 'p'\ncreated = 'c'\nmodified = 'm'\n";
const std::string kBoard = "[board]\ntarget = 'b'\n";

enum class Outcome { Loads, TomlParse, TomlSerialize, Migration, Validation, TooNew };

Outcome outcome_of(const std::expected<Project, ProjectFileError>& r) {
  if (r) return Outcome::Loads;
  if (r.error().is<ProjectFileError::TomlParse>()) return Outcome::TomlParse;
  if (r.error().is<ProjectFileError::TomlSerialize>()) return Outcome::TomlSerialize;
  if (r.error().is<ProjectFileError::Migration>()) return Outcome::Migration;
  if (r.error().is<ProjectFileError::Validation>()) return Outcome::Validation;
  return Outcome::TooNew;
}

TEST(ProjectLoadOracle, Fixtures) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome_of(same_answer(fixture(name))), Outcome::Loads);
  }
}

// One input per kind of answer; `shown` is a piece of the English message
// that places the error in the written-back text (its line as written back
// or its caret line), so the table also shows that the cases reach the
// step they are meant for.
TEST(ProjectLoadOracle, OneInputPerKindOfAnswer) {
  struct Case {
    std::string text;
    Outcome outcome;
    std::string shown;
  };
  const auto deep_cell = [](std::size_t levels) {
    return "x = " + std::string(levels, '[') + std::string(levels, ']') + " }]";
  };
  const Case cases[] = {
      // Syntax: against the user's text.
      {kMeta + kBoard + "[timer]\nt_tick_ms = = 1\n", Outcome::TomlParse, "9 | t_tick_ms = = 1"},
      {kMeta + "a = 1\na = 2\n" + kBoard, Outcome::TomlParse, "duplicate key `a` in table `project`"},
      // Reader errors of each kind, against the written-back text.
      {kMeta + kBoard + "[timer]\nt_tick_ms = 1.5\n", Outcome::TomlParse,
       "11 | t_tick_ms = 1.5\n   |             ^^^\ninvalid type: floating point `1.5`, expected u32"},
      {kMeta + kBoard + "[modules]\nx = 256\n", Outcome::TomlParse,
       "invalid value: integer `256`, expected u8"},
      {kMeta + kBoard + "[zz]\n", Outcome::TomlParse, "10 | [zz]\n   |  ^^\nunknown field `zz`"},
      {kMeta + kBoard + "[comm.serial1]\nbaud = 1\nwhat = 2\n", Outcome::TomlParse,
       "unknown field `what`"},
      {"[project]\nformat_version = 2\n" + kBoard, Outcome::TomlParse, "missing field `name`"},
      {"symbols = [{ address = 'D0' }]\n" + kMeta + kBoard, Outcome::TomlParse,
       "10 | [[symbols]]\n   | ^^^^^^^^^^^\nmissing field `name`"},
      {kMeta + kBoard + "[[ladders]]\nname = 'a'\ncells = [[0]]\n", Outcome::TomlParse,
       "invalid length 1, expected struct LadderCell with 6 elements"},
      {kMeta + kBoard + "[comm]\nprotocol = 'Modbus'\n", Outcome::TomlParse, "unknown variant `Modbus`"},
      {kMeta + kBoard + "[comm]\nprotocol = { nope = {} }\n", Outcome::TomlParse,
       "unknown variant `nope`"},
      {kMeta + kBoard + "[comm]\nprotocol = {}\n", Outcome::TomlParse,
       "wanted exactly 1 element, found 0 elements"},
      {kMeta + kBoard + "[comm]\nprotocol = { a = 1, b = 2 }\n", Outcome::TomlParse,
       "wanted exactly 1 element, more than 1 element"},
      {kMeta + kBoard + "[comm]\nprotocol = { cnet = { a = 1 } }\n", Outcome::TomlParse,
       "expected empty table"},
      {kMeta + kBoard + "[comm]\nprotocol = { cnet = [1] }\n", Outcome::TomlParse,
       "expected empty array"},
      {kMeta + kBoard + "[comm]\nprotocol = { cnet = 1979-05-27 }\n", Outcome::TomlParse,
       "expected table, found datetime"},
      {kMeta + kBoard + "[comm]\nprotocol = 5\n", Outcome::TomlParse, "wanted string or table"},
      {"board_pins = 1979-05-27T07:32:00\n" + kMeta + kBoard, Outcome::TomlParse,
       "invalid type: string \"1979-05-27T07:32:00\", expected a sequence"},
      // The written-back order decides which of two faults is reported:
      // the document has the ladder first, the sorted tree the code tab.
      {kMeta + kBoard + "[[ladders]]\nname = 5\n[[code]]\nname = 5\n", Outcome::TomlParse,
       "at line 5, column 8"},
      {kMeta + kBoard + "[serial_buffers]\nserial3 = 'x'\nserial1 = 'y'\n", Outcome::TomlParse,
       "serial1 = \"y\""},
      // A migrated file with a reader error.
      {"ladder = [{ row = 'r', col = 0, type = 'LineH' }]\n" + kV1Meta + kBoard, Outcome::TomlParse,
       "9 | row = \"r\""},
      // A migrated file whose cells nest within the reader's depth limit
      // in the user's text but not once they sit two levels deeper in the
      // written-back text.
      {"ladder = [{ row = 0, col = 0, type = 'LineH', " + deep_cell(254) + "\n" + kV1Meta + kBoard,
       Outcome::TomlParse, "nesting too deep (more than 256 levels) (at byte"},
      // The same cell in a version-2 file loads: the unknown key is skipped.
      {"ladders = [{ name = 'a', cells = [{ row = 0, col = 0, type = 'LineH', " + deep_cell(252) +
           " }]\n" + kMeta + kBoard,
       Outcome::Loads, ""},
      // Migration and format-version answers.
      {"ladder = 5\n" + kV1Meta + kBoard, Outcome::Migration, "got non-array"},
      {kBoard, Outcome::Migration, "[project] section missing"},
      {"ladders = []\n" + kV1Meta + kBoard, Outcome::Migration, "multi-ladder is V2-only"},
      {"[project]\nformat_version = 0\n", Outcome::Migration, "0 -> 1"},
      {"[project]\nformat_version = 3\n", Outcome::TooNew, "format_version 3"},
      // Validation, for a current and a migrated file.
      {kMeta + kBoard + "[[ladders]]\nname = '1abc'\n", Outcome::Validation, "1abc"},
      {kV1Meta + kBoard + "[[ladder]]\nrow = 0\ncol = 0\ntype = 'OutCoil'\n", Outcome::Validation,
       "ladderLoop"},
      // Loads: a current file, a migrated one, every form of tables.
      {kMeta + kBoard + "timer = { t_tick_ms = 1 }\nladder_design = 1979-05-27\n", Outcome::Loads, ""},
      {kV1Meta + kBoard + "[[ladder]]\nrow = 0\ncol = 0\ntype = 'LineH'\n", Outcome::Loads, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 300));
    const auto answer = same_answer(c.text);
    EXPECT_EQ(outcome_of(answer), c.outcome) << describe(answer);
    if (!answer) {
      EXPECT_NE(localize_project_file_error(answer.error(), 1).find(c.shown), std::string::npos)
          << localize_project_file_error(answer.error(), 1);
    }
  }
}

// Every fixture with one line changed: dropped, or its value replaced by a
// value of another kind. Most variants fail somewhere in the reader, at places
// all over the written-back text.
TEST(ProjectLoadOracle, FixturesWithOneLineChanged) {
  const char* const kValues[] = {"'x'", "-1", "1.5", "[]", "[1, 'a']", "{ a = 1 }", "1979-05-27"};
  std::size_t failures = 0, variants = 0;
  for (const char* name : kFixtures) {
    const std::string text = fixture(name);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // One value a line, taking turns, keeps the number of loads down.
      std::vector<std::string> replacements = {""};
      const std::size_t eq = lines[i].find(" = ");
      if (eq != std::string::npos && lines[i][0] != '#') {
        replacements.push_back(lines[i].substr(0, eq) + " = " + kValues[i % std::size(kValues)]);
      }
      for (const std::string& replacement : replacements) {
        std::string changed;
        for (std::size_t j = 0; j < lines.size(); ++j) changed += (j == i ? replacement : lines[j]) + "\n";
        SCOPED_TRACE(fmt::format("{} line {}: {}", name, i + 1, replacement));
        failures += same_answer(changed).has_value() ? 0 : 1;
        ++variants;
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  // The variants reach the reader's errors, not only loads.
  EXPECT_GT(failures, variants / 2) << failures << " of " << variants;
}

}  // namespace
}  // namespace velkac
