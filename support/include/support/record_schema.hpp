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
//   Via<read>       read by `read`, a function of one kit (a form of the
//                   field's own, such as an older spelling); a record with
//                   such a field is read by that kit only, and not written
// Record<R, &R::m, ...> reads like Record<R> but leaves the members named
// out when written (values that every load derives anew).
//
// A member that is a std::optional is left unset when its key is absent and
// written only when set. Any other member is written always, or with
// Write::UnlessDefault only when it differs from the value of R{}.
//
// Every member of the record has its field: a description that leaves a
// member out, or names one twice, does not compile (fields<R>() checks the
// count of the record's members, found by aggregate initialisation, and
// that no member is named twice).
//
// Adding a field to a record that has an array form: the array form is the
// field order, so arrays stored before keep loading only when the new field
// goes last and is not required (Presence::Default or a std::optional
// member). An array stored with more elements than the record had fields
// (the surplus was ignored) then gives its surplus to the new field, and is
// refused when that value does not suit the field's rule. The project's
// records say how their stored forms are checked (velkac/project/schema.hpp).
#pragma once

#include <array>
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
template <auto Read>
struct Via {};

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

namespace detail {

// Converts to any member type: R{AnyMember{}...} with n initialisers is
// well-formed exactly when R has at least n members.
struct AnyMember {
  template <class T>
  operator T() const;
};

template <class R, std::size_t... I>
constexpr bool initialisable_with(std::index_sequence<I...>) {
  return requires { R{(static_cast<void>(I), AnyMember{})...}; };
}

template <class R, std::size_t N = 0>
constexpr std::size_t member_count() {
  if constexpr (initialisable_with<R>(std::make_index_sequence<N + 1>{})) {
    return member_count<R, N + 1>();
  } else {
    return N;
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

template <class R, class... F>
constexpr bool members_of_record() {
  return (std::is_same_v<typename F::record, R> && ...);
}

template <class A, class... F>
constexpr std::size_t times_named() {
  return (std::size_t{same_member<A::member, F::member>()} + ...);
}

template <class... F>
constexpr bool members_distinct() {
  return ((times_named<F, F...>() == 1) && ...);
}

template <class R, class Fields>
struct FieldsCheck;
template <class R, class... F>
struct FieldsCheck<R, std::tuple<F...>> {
  static_assert(std::is_aggregate_v<R>, "a described record is an aggregate");
  static_assert(members_of_record<R, F...>(), "a field names a member of another record");
  static_assert(members_distinct<F...>(), "a member has two fields in the description");
  static_assert(sizeof...(F) == member_count<R>(),
                "the description leaves a member of the record without a field: add the field (last, and "
                "not required, when the record has an array form)");
  static constexpr bool ok = true;
};

}  // namespace detail

// The fields of R's description, checked against the record's members.
template <class R>
constexpr const auto& fields() {
  static_assert(detail::FieldsCheck<R, std::remove_cvref_t<decltype(Description<R>::fields)>>::ok);
  return Description<R>::fields;
}

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(fields<R>())>>;
}

// Calls f(field) for each field of R's description, in order.
template <class R, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... each) { (f(each), ...); }, fields<R>());
}

// A kit's field table of R: one entry per field, `entry(field)` making
// each, in field order.
template <class R, class Entry, class Make>
constexpr std::array<Entry, field_count<R>()> field_table(Make entry) {
  return std::apply([&](const auto&... each) { return std::array<Entry, sizeof...(each)>{entry(each)...}; },
                    fields<R>());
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

// Whether Record<R, Unwritten...> leaves the field's member out when written.
template <class F, auto... Unwritten>
constexpr bool unwritten() {
  return (detail::same_member<F::member, Unwritten>() || ...);
}

}  // namespace support::schema
