#include <velka/project_io/symbol_json.hpp>

#include <support/json.hpp>

namespace velka::project_io {

void append_json_string(std::string_view text, std::string& out) { support::json::append_quoted(out, text); }

void symbol_to_json(const std::vector<velkac::Symbol>& symbols, std::string& out) {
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
