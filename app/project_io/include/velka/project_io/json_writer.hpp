// The JSON form of described records (support/record_schema.hpp), written
// compact into a caller's buffer: keys in field order, the members the
// description leaves out not written. The writer of the whole project and
// those of the symbol and memory-write lists are all this one.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include <support/enum_text.hpp>
#include <support/json.hpp>
#include <support/record_schema.hpp>

namespace velka::project_io {

// A 32-bit float as the JSON form writes it (project_json.hpp).
std::string format_json_f32(float value);

// A compact JSON text built member by member at the end of a buffer.
class JsonOut {
 public:
  explicit JsonOut(std::string& text) : text_(text) {}

  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void open_array() { open('['); }
  void close_array() { close(']'); }

  // A key of free text (a map's).
  void key(std::string_view k) {
    separate();
    support::json::append_quoted(text_, k);
    text_ += ':';
    after_key_ = true;
  }
  // A key of a description: a plain identifier, which needs no escape.
  void field_key(std::string_view k) {
    separate();
    text_ += '"';
    text_ += k;
    text_ += "\":";
    after_key_ = true;
  }

  void text(std::string_view v) {
    separate();
    support::json::append_quoted(text_, v);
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

  std::string& text_;
  bool first_ = true;
  bool after_key_ = false;
};

// How each value rule of a description writes to JSON.
template <class C>
struct JsonWritten;

template <>
struct JsonWritten<support::schema::Text> {
  static void write(JsonOut& out, const std::string& value) { out.text(value); }
};
template <>
struct JsonWritten<support::schema::Flag> {
  static void write(JsonOut& out, bool value) { out.boolean(value); }
};
template <>
struct JsonWritten<support::schema::U8> {
  static void write(JsonOut& out, std::uint8_t value) { out.number(value); }
};
template <>
struct JsonWritten<support::schema::U32> {
  static void write(JsonOut& out, std::uint32_t value) { out.number(value); }
};
template <>
struct JsonWritten<support::schema::F32> {
  static void write(JsonOut& out, float value) { out.raw(format_json_f32(value)); }
};
template <class E>
struct JsonWritten<support::schema::Enum<E>> {
  static void write(JsonOut& out, E value) { out.text(support::enum_text(value)); }
};
// The keys in field order; those the record leaves out are not written.
template <class R, auto... Unwritten>
struct JsonWritten<support::schema::Record<R, Unwritten...>> {
  static void write(JsonOut& out, const R& record) {
    out.open_object();
    support::schema::for_each_field<R>([&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (!support::schema::unwritten<F, Unwritten...>()) {
        if (const auto* value = support::schema::written_value(f, record)) {
          out.field_key(f.key);
          JsonWritten<typename F::codec>::write(out, *value);
        }
      }
    });
    out.close_object();
  }
};
template <class C>
struct JsonWritten<support::schema::List<C>> {
  template <class T>
  static void write(JsonOut& out, const std::vector<T>& items) {
    out.open_array();
    for (const T& item : items) JsonWritten<C>::write(out, item);
    out.close_array();
  }
};
template <class C>
struct JsonWritten<support::schema::Map<C>> {
  template <class T>
  static void write(JsonOut& out, const std::map<std::string, T>& entries) {
    out.open_object();
    for (const auto& [key, item] : entries) {
      out.key(key);
      JsonWritten<C>::write(out, item);
    }
    out.close_object();
  }
};

// A list of described records as a JSON array at the end of `out`.
template <class R>
void append_described_list(const std::vector<R>& items, std::string& out) {
  JsonOut json(out);
  JsonWritten<support::schema::List<support::schema::Record<R>>>::write(json, items);
}

}  // namespace velka::project_io
