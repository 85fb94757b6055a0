// The code-tab name rule against the table of cases that the interface's
// rule is tested against too, and what the project checks make of it.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <velkac/project/code_tab_name.hpp>
#include <velkac/project/validation.hpp>

namespace velkac {
namespace {

nlohmann::json cases() {
  std::ifstream in(VELKA_CODE_TAB_NAME_CASES, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(CodeTabName, AgreesWithTheSharedCases) {
  const auto table = cases();
  ASSERT_FALSE(table.empty());
  for (const auto& row : table) {
    const std::string name = row.at(0).get<std::string>();
    const std::string want = row.at(1).get<std::string>();
    const auto got = code_tab_name_fault(name);
    SCOPED_TRACE(testing::Message() << name);
    if (want == "ok") {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(code_tab_name_fault_word(got->fault), want);
    if (row.size() > 2) {
      EXPECT_EQ(got->character, row.at(2).get<std::string>());
    }
  }
}

// A stored project whose tab name only a file cannot take still loads: the
// project checks keep refusing what they refused, and nothing more.
TEST(CodeTabName, ProjectChecksRefuseOnlyWhatTheyRefused) {
  const auto failures = [](std::string name) {
    return code_tab_rule_failures({Code{"main", CodeLanguage::Ino, ""}, Code{std::move(name), CodeLanguage::Ino, ""}});
  };
  for (const char* name : {"a:b", "say\"hi", "a*b", "why?", "<x>", "p|q", "탭 이름"}) {
    EXPECT_TRUE(failures(name).empty()) << name;
  }
  for (const char* name : {"", "dir/x", "a..b", ".hidden", "tab\x01"}) {
    EXPECT_EQ(failures(name).size(), 1u) << name;
  }
}

}  // namespace
}  // namespace velkac
