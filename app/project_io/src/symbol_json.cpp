// Compact JSON of symbol and memory-write lists appended to a buffer, by
// the records' descriptions (velkac/project/schema.hpp).
#include <velka/project_io/symbol_json.hpp>

#include <velka/project_io/json_writer.hpp>
#include <velkac/project/schema.hpp>

namespace velka::project_io {

namespace {

namespace schema = support::schema;

// The text's size without escapes, so that a long list is written into one
// buffer: per record its braces and comma, per written text field its key,
// value, two pairs of quotes, colon and comma.
template <class R>
std::size_t unescaped_size(const std::vector<R>& items) {
  std::size_t size = 2;
  for (const R& item : items) {
    size += 3;
    schema::for_each_field<R>([&](const auto& f) {
      static_assert(std::is_same_v<typename std::remove_cvref_t<decltype(f)>::codec, schema::Text>);
      if (const auto* value = schema::written_value(f, item)) size += f.key.size() + value->size() + 6;
    });
  }
  return size;
}

template <class R>
void append_list(const std::vector<R>& items, std::string& out) {
  out.reserve(out.size() + unescaped_size(items));
  append_described_list(items, out);
}

}  // namespace

void symbol_to_json(const std::vector<velkac::Symbol>& symbols, std::string& out) { append_list(symbols, out); }

void memory_writes_to_json(const std::vector<velkac::MemoryWrite>& entries, std::string& out) {
  append_list(entries, out);
}

}  // namespace velka::project_io
