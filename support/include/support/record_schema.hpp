// Descriptions of records: one per record type, from which every reader and
// writer of the record takes its keys, their order, their value rules and
// what it leaves out.
//
// A description is a specialisation of Description<R>:
//
//   template <>
//   struct support::schema::Description<Symbol> {
//     static constexpr std::string_view name = "Symbol";
//     static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
//     static constexpr auto fields = std::tuple{
//         field<&Symbol::address, Text>("address", Presence::Required),
//         field<&Symbol::name, Text>("name", Presence::Required),
//         field<&Symbol::comment, Text>("comment", Presence::Default, Write::UnlessDefault),
//     };
//   };
//
// The order of `fields` is the order of the positional (array) form, the
// order in which writers lay the keys out, and the order in which an
// unknown-key error lists them. A description may also say
//   static constexpr bool positional_in_file = false;
// when the file form never takes the record as an array (a document's root).
//
// The value rules (the second argument of `field`) name a conversion, not a
// format: each kit (support/record.hpp for TOML files, the JSON kit of the
// interface's records) maps them onto its own value type with its own
// messages.
//   Text            a string
//   Flag            true or false
//   U8, U32         an unsigned integer in range
//   F32             any number, kept as a 32-bit float
//   Enum<E>         one of the texts of support::EnumTexts<E>
//   Record<R>       another described record
//   List<C>         a sequence of C
//   Map<C>          a map of free-text keys to C, in ascending byte order
// Record<R, &R::m, ...> reads like Record<R> but leaves the members named
// out when written (values that every load derives anew).
//
// A member that is a std::optional is left unset when its key is absent and
// written only when set. Any other member is written always, or with
// Write::UnlessDefault only when it differs from the value of R{}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <support/record_fields.hpp>

namespace support::schema {

using support::Presence;
using support::UnknownKeys;

struct Text {};
struct Flag {};
struct U8 {};
struct U32 {};
struct F32 {};
template <class E>
struct Enum {};
template <class R, auto... Unwritten>
struct Record {};
template <class C>
struct List {};
template <class C>
struct Map {};

enum class Write : std::uint8_t {
  Always,         // an optional member: whenever it is set
  UnlessDefault,  // only when the value differs from that of R{}
};

template <auto Member, class Codec>
struct Field {
  using record = typename member_of<decltype(Member)>::record;
  using type = typename member_of<decltype(Member)>::type;
  using codec = Codec;
  static constexpr auto member = Member;

  std::string_view key;
  Presence presence = Presence::Default;
  Write write = Write::Always;
};

template <auto Member, class Codec>
constexpr Field<Member, Codec> field(std::string_view key, Presence presence = Presence::Default,
                                     Write write = Write::Always) {
  return {key, presence, write};
}

// Specialised once per record type.
template <class R>
struct Description;

template <class R>
constexpr bool positional_in_file() {
  if constexpr (requires { Description<R>::positional_in_file; }) {
    return Description<R>::positional_in_file;
  } else {
    return true;
  }
}

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Description<R>::fields)>>;
}

// Calls f(field) for each field of R's description, in order.
template <class R, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... each) { (f(each), ...); }, Description<R>::fields);
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The value a writer writes for the field, or nullptr when it leaves the
// key out.
template <class F, class R>
const auto* written_value(const F& f, const R& record) {
  using T = typename F::type;
  const T& value = record.*F::member;
  if constexpr (is_optional<T>::value) {
    return value ? &*value : nullptr;
  } else {
    if (f.write == Write::UnlessDefault) {
      static const R kDefault{};
      if (value == kDefault.*F::member) return static_cast<const T*>(nullptr);
    }
    return &value;
  }
}

template <auto A, auto B>
constexpr bool same_member() {
  if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
    return A == B;
  } else {
    return false;
  }
}

// Whether Record<R, Unwritten...> leaves the field's member out when written.
template <class F, auto... Unwritten>
constexpr bool unwritten() {
  return (same_member<F::member, Unwritten>() || ...);
}

}  // namespace support::schema
