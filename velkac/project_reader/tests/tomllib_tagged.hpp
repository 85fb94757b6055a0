// Our TOML tree in the tagged form that tomllib_tagged.py prints for
// Python's tomllib, and the standard output of a command, for the tests
// that let tomllib judge what our reader and writer do.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <support/toml.hpp>

namespace velka_test_toml {

inline nlohmann::json scalar(std::string type, std::string value) {
  return nlohmann::json{{"type", std::move(type)}, {"value", std::move(value)}};
}

inline nlohmann::json tagged(const support::toml::Value& v) {
  namespace toml = support::toml;
  switch (v.kind) {
    case toml::Kind::Table:
    case toml::Kind::InlineTable: {
      nlohmann::json out = nlohmann::json::object();
      for (const toml::Entry& e : v.entries) out[e.key] = tagged(e.value);
      return out;
    }
    case toml::Kind::Array:
    case toml::Kind::ArrayOfTables: {
      nlohmann::json out = nlohmann::json::array();
      for (const toml::Value& item : v.items) out.push_back(tagged(item));
      return out;
    }
    case toml::Kind::String: return scalar("string", v.string);
    case toml::Kind::Integer: return scalar("integer", std::to_string(v.integer));
    case toml::Kind::Boolean: return scalar("bool", v.boolean ? "true" : "false");
    case toml::Kind::Float: {
      if (v.floating != v.floating) return scalar("float", "nan");
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v.floating, sizeof bits);
      return scalar("float", std::to_string(bits));
    }
    case toml::Kind::Datetime:
      switch (v.datetime_kind) {
        case toml::DatetimeKind::OffsetDateTime: return nlohmann::json{{"type", "datetime"}};
        case toml::DatetimeKind::LocalDateTime: return nlohmann::json{{"type", "datetime-local"}};
        case toml::DatetimeKind::LocalDate: return nlohmann::json{{"type", "date-local"}};
        case toml::DatetimeKind::LocalTime: return nlohmann::json{{"type", "time-local"}};
      }
  }
  return nullptr;
}

// Standard output of a shell command; a failing exit is a test failure.
inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 65536> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    EXPECT_EQ(::pclose(p), 0) << command;
  }
  return out;
}

}  // namespace velka_test_toml
