// The archives of zip_cases.py, written by Python's zipfile.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scratch.hpp"

namespace velka::libraries {

// Has a Python script write the named cases into `out` through the shell; zip_case_tree then reads
// a case's JSON from the same folder, so this runs first.
inline void make_zip_cases(const std::filesystem::path& out, const std::vector<std::string>& cases) {
  std::string command = std::string("'") + VELKA_PYTHON3 + "' '" + VELKA_SOURCE_DIR +
                        "/app/libraries/tests/zip_cases.py' '" + out.string() + "'";
  // Names go in unquoted: "a b" would reach the script as two arguments.
  for (const auto& c : cases) command += " " + c;
  // A failure returns from this function only; the calling test runs on.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// zipfile's tree of a case (folders end in "/").
inline std::set<std::string> zip_case_tree(const std::filesystem::path& out, const std::string& name) {
  const auto info = nlohmann::json::parse(testing::read(out / (name + ".json")));
  std::set<std::string> tree;
  // The set drops order and duplicates.
  for (const auto& entry : info["tree"]) tree.insert(entry.get<std::string>());
  return tree;
}

}  // namespace velka::libraries
