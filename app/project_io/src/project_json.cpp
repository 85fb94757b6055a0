// The whole project in its JSON form: the reader of the interface's project
// argument and the writer of open_project's answer.
#include <velka/project_io/project_json.hpp>

#include <velka/project_io/json_writer.hpp>

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <support/enum_text.hpp>
#include <support/json.hpp>
#include <support/numbers.hpp>
#include <velkac/project/schema.hpp>

namespace velka::project_io {

using namespace velkac;
namespace schema = support::schema;

namespace {

// ---- Reading ------------------------------------------------------------------

// The strict reader's tree as a parsed value of the record readers: one
// member per key (the last of a repeated key), numbers by their kind.
Json to_json(const support::json::Value& value) {
  using support::json::Kind;
  using support::json::NumberKind;
  switch (value.kind) {
    case Kind::Null: return nullptr;
    case Kind::Boolean: return value.boolean;
    case Kind::Number:
      switch (value.number.kind) {
        case NumberKind::Unsigned: return value.number.u;
        case NumberKind::Signed: return value.number.i;
        case NumberKind::Float: return value.number.f;
      }
      return nullptr;
    case Kind::String: return value.string;
    case Kind::Array: {
      Json out = Json::array();
      for (const auto& item : value.items) out.push_back(to_json(item));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      for (const support::json::Member* member : value.members_by_key()) {
        out[member->key] = to_json(member->value);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

JsonResult<LadderDesignConfig> ladder_design_from_json(const Json& value) {
  return read_described<LadderDesignConfig>(value);
}

JsonResult<Project> project_from_json(const Json& value) { return read_described<Project>(value); }

JsonResult<Project> project_from_json_text(std::string_view text) {
  auto parsed = support::json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error().message));
  return project_from_json(to_json(*parsed));
}

std::string format_json_f32(float value) {
  auto digits = support::shortest_digits(value);
  if (!digits) return "null";
  // The value is 0.<digits> x 10^point; kk counts the digits before the
  // decimal point (10^(kk-1) <= |value| < 10^kk).
  const std::string& d = digits->digits;
  const int length = static_cast<int>(d.size());
  const int kk = digits->point;
  std::string out = digits->negative ? "-" : "";
  if (d == "0") return out + "0.0";
  if (length <= kk && kk <= 13) {
    out += d;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 13) {
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  } else if (-6 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else {
    out += d.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += d.substr(1);
    }
    fmt::format_to(std::back_inserter(out), "e{}", kk - 1);
  }
  return out;
}

std::string project_to_json(const Project& project) {
  std::string text;
  JsonOut out(text);
  JsonWritten<schema::Record<Project>>::write(out, project);
  return text;
}

}  // namespace velka::project_io
