// Compact JSON of symbol and memory-write lists appended to a buffer.
#include <velka/project_io/symbol_json.hpp>

#include <support/json.hpp>

namespace velka::project_io {

void append_json_string(std::string_view text, std::string& out) { support::json::append_quoted(out, text); }

void symbol_to_json(const std::vector<velkac::Symbol>& symbols, std::string& out) {
  // The text's size without escapes, so that a long list is written into
  // one buffer.
  std::size_t size = 2;
  for (const velkac::Symbol& s : symbols) {
    size += 29 + s.address.size() + s.name.size() + (s.comment.empty() ? 0 : 13 + s.comment.size());
  }
  out.reserve(out.size() + size);
  out += '[';
  bool first = true;
  for (const velkac::Symbol& s : symbols) {
    if (!first) out += ',';
    first = false;
    out += "{\"address\":";
    append_json_string(s.address, out);
    out += ",\"name\":";
    append_json_string(s.name, out);
    if (!s.comment.empty()) {
      out += ",\"comment\":";
      append_json_string(s.comment, out);
    }
    out += '}';
  }
  out += ']';
}

void memory_writes_to_json(const std::vector<velkac::MemoryWrite>& entries, std::string& out) {
  std::size_t size = 2;
  for (const velkac::MemoryWrite& e : entries) size += 15 + e.address.size() + (e.value ? 11 + e.value->size() : 0);
  out.reserve(out.size() + size);
  out += '[';
  bool first = true;
  for (const velkac::MemoryWrite& e : entries) {
    if (!first) out += ',';
    first = false;
    out += "{\"address\":";
    append_json_string(e.address, out);
    if (e.value) {
      out += ",\"value\":";
      append_json_string(*e.value, out);
    }
    out += '}';
  }
  out += ']';
}

}  // namespace velka::project_io
