// The two contents of table `gen` that the writer loop switches between:
// large enough that a write takes a while.
#pragma once

#include <string>

#include <support/toml.hpp>

namespace velka::settings::testing {

inline support::toml::Value generation(int which) {
  auto table = support::toml::Value::make_table();
  table.entries.push_back({"which", std::nullopt, support::toml::Value::make_integer(which)});
  for (int i = 0; i < 1500; ++i) {
    table.entries.push_back({"k" + std::to_string(100000 + i), std::nullopt,
                             support::toml::Value::make_string(std::string(24, char('a' + which)))});
  }
  return table;
}

}  // namespace velka::settings::testing
