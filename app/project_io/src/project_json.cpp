// The whole project in its JSON form: the reader of the interface's project
// argument and the writer of open_project's answer.
#include <velka/project_io/project_json.hpp>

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

// ---- Writing --------------------------------------------------------------------

// A compact JSON text built member by member.
class Out {
 public:
  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void open_array() { open('['); }
  void close_array() { close(']'); }

  void key(std::string_view k) {
    separate();
    text_value(k);
    text_ += ':';
    after_key_ = true;
  }

  void text(std::string_view v) {
    separate();
    text_value(v);
  }
  void number(std::uint64_t v) {
    separate();
    fmt::format_to(std::back_inserter(text_), "{}", v);
  }
  void boolean(bool v) {
    separate();
    text_ += v ? "true" : "false";
  }
  // Text that is already JSON.
  void raw(std::string_view json) {
    separate();
    text_ += json;
  }

  std::string take() { return std::move(text_); }

 private:
  void open(char c) {
    separate();
    text_ += c;
    first_ = true;
  }
  void close(char c) {
    text_ += c;
    first_ = false;
  }
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) text_ += ',';
    first_ = false;
  }
  void text_value(std::string_view v) {
    text_ += '"';
    for (const char ch : v) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': text_ += "\\\""; break;
        case '\\': text_ += "\\\\"; break;
        case 0x08: text_ += "\\b"; break;
        case 0x09: text_ += "\\t"; break;
        case 0x0A: text_ += "\\n"; break;
        case 0x0C: text_ += "\\f"; break;
        case 0x0D: text_ += "\\r"; break;
        default:
          if (c < 0x20) {
            fmt::format_to(std::back_inserter(text_), "\\u{:04x}", c);
          } else {
            text_ += ch;
          }
      }
    }
    text_ += '"';
  }

  std::string text_;
  bool first_ = true;
  bool after_key_ = false;
};

// How each value rule of a description writes to JSON.
template <class C>
struct Written;

template <>
struct Written<schema::Text> {
  static void write(Out& out, const std::string& value) { out.text(value); }
};
template <>
struct Written<schema::Flag> {
  static void write(Out& out, bool value) { out.boolean(value); }
};
template <>
struct Written<schema::U8> {
  static void write(Out& out, std::uint8_t value) { out.number(value); }
};
template <>
struct Written<schema::U32> {
  static void write(Out& out, std::uint32_t value) { out.number(value); }
};
template <>
struct Written<schema::F32> {
  static void write(Out& out, float value) { out.raw(format_json_f32(value)); }
};
template <class E>
struct Written<schema::Enum<E>> {
  static void write(Out& out, E value) { out.text(support::enum_text(value)); }
};
// The keys in field order; those the record leaves out are not written.
template <class R, auto... Unwritten>
struct Written<schema::Record<R, Unwritten...>> {
  static void write(Out& out, const R& record) {
    out.open_object();
    schema::for_each_field<R>([&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (!schema::unwritten<F, Unwritten...>()) {
        if (const auto* value = schema::written_value(f, record)) {
          out.key(f.key);
          Written<typename F::codec>::write(out, *value);
        }
      }
    });
    out.close_object();
  }
};
template <class C>
struct Written<schema::List<C>> {
  template <class T>
  static void write(Out& out, const std::vector<T>& items) {
    out.open_array();
    for (const T& item : items) Written<C>::write(out, item);
    out.close_array();
  }
};
template <class C>
struct Written<schema::Map<C>> {
  template <class T>
  static void write(Out& out, const std::map<std::string, T>& entries) {
    out.open_object();
    for (const auto& [key, item] : entries) {
      out.key(key);
      Written<C>::write(out, item);
    }
    out.close_object();
  }
};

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
  Out out;
  Written<schema::Record<Project>>::write(out, project);
  return out.take();
}

}  // namespace velka::project_io
