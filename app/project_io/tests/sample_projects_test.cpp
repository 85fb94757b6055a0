// Every sample project through the studio's round: open_project, its JSON
// answer back into save_project, the saved file opened again. Python's
// tomllib judges every saved file and Node's JSON.parse every answer.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <support/toml.hpp>
#include <velka/project_io/project_files.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/project_io/toml_writer.hpp>

#include "project_files_support.hpp"
#include "tomllib_tagged.hpp"

namespace velka::project_io {
namespace {

using namespace testing;
using nlohmann::json;
namespace toml = support::toml;

using velka_test_toml::output_of;
using velka_test_toml::tagged;

std::string quoted(const std::vector<fs::path>& files) {
  std::string out;
  for (const fs::path& f : files) out += " '" + f.string() + "'";
  return out;
}

TEST(SampleProjects, OpenSaveOpenGivesTheSameProjectAndOtherReadersAgree) {
  Scratch scratch("samples");
  CommandRig rig(scratch.path);
  const fs::path saved_dir = scratch.path / "saved";
  const fs::path answers_dir = scratch.path / "answers";
  fs::create_directories(saved_dir);
  fs::create_directories(answers_dir);

  std::vector<fs::path> saved;
  std::vector<fs::path> answers;
  for (const auto& entry : fs::directory_iterator(VELKA_SOURCE_DIR "/tests/projects")) {
    if (entry.path().extension() != ".vk2") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto opened = rig.call("open_project", {{"path", entry.path().string()}});
    ASSERT_TRUE(opened.ok) << opened.text;
    const fs::path answer = answers_dir / (name + ".json");
    spill(answer, opened.text);
    answers.push_back(answer);

    const fs::path target = saved_dir / name;
    auto stored = rig.call("save_project", {{"path", target.string()}, {"project", opened.json()}});
    ASSERT_TRUE(stored.ok) << stored.text;
    saved.push_back(target);

    auto again = rig.call("open_project", {{"path", target.string()}});
    ASSERT_TRUE(again.ok) << again.text;
    // Equal but for the version stamp and the order the file keeps.
    auto first = project_from_json(opened.json());
    auto second = project_from_json(again.json());
    ASSERT_TRUE(first && second);
    first->project.saved_with = std::string(kSavedWithVersion);
    normalise_for_file(*first);
    EXPECT_EQ(*second, *first);
    // And the same project as the file loaded directly.
    auto direct = open_project_file(entry.path());
    ASSERT_TRUE(direct.has_value());
    // Stored as the editor draws them: its grid starts at row 1.
    for (const auto& ladder : direct->ladders) {
      for (const auto& cell : ladder.cells) EXPECT_GE(cell.row, 1u) << ladder.name << " col " << cell.col;
    }
    direct->project.saved_with = std::string(kSavedWithVersion);
    normalise_for_file(*direct);
    EXPECT_EQ(*second, *direct);
  }
  ASSERT_GE(saved.size(), 12u);

  const json judged =
      json::parse(output_of("python3 '" VELKA_SOURCE_DIR "/velkac/project_reader/tests/tomllib_tagged.py'" + quoted(saved)),
                  nullptr, false);
  ASSERT_TRUE(judged.is_object());
  for (const fs::path& file : saved) {
    SCOPED_TRACE(file.string());
    auto ours = toml::parse(slurp(file));
    ASSERT_TRUE(ours.has_value());
    const json& theirs = judged.at(file.string());
    ASSERT_TRUE(theirs.contains("ok")) << theirs.dump();
    EXPECT_EQ(theirs.at("ok"), tagged(ours->root));
  }

  // Node prints each answer as it read it; the tree must be the one we sent.
  const std::string script =
      "const fs=require('fs');const out={};"
      "for(const f of process.argv.slice(1)){out[f]=JSON.stringify(JSON.parse(fs.readFileSync(f,'utf8')));}"
      "process.stdout.write(JSON.stringify(out));";
  const json read_by_node = json::parse(output_of("node -e \"" + script + "\"" + quoted(answers)), nullptr, false);
  ASSERT_TRUE(read_by_node.is_object());
  for (const fs::path& file : answers) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(json::parse(read_by_node.at(file.string()).get<std::string>()), json::parse(slurp(file)));
  }
}

}  // namespace
}  // namespace velka::project_io
