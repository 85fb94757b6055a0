// What the field tables of the two record kits (support/record.hpp for
// TOML, app/project_io/json_kit.hpp for JSON) have in common: the rules a
// record states for unknown keys and for each field, a field's entry, and
// the record and value type of a pointer to data member.
#pragma once

#include <cstdint>
#include <string_view>

namespace support {

enum class UnknownKeys : std::uint8_t {
  Refuse,  // "unknown field `k`, expected <the record's keys>"
  Ignore,  // skipped, the value not looked at whatever its kind
};

enum class Presence : std::uint8_t {
  Required,  // keyed form: "missing field `f`"; array form: invalid length
  Default,   // takes the value of the record's default construction
};

// One entry of a field table: the key, the function that reads a value
// into the record (`Read`, the kit's function pointer type) and whether the
// key must be there. A required field may not be left off the end of the
// array form either (the invalid-length error); any other may.
template <class Read>
struct RecordField {
  std::string_view name;
  Read read = nullptr;
  Presence presence = Presence::Default;
};

template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
  using record = C;
  using type = T;
};

}  // namespace support
