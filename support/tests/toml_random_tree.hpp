// Random value trees for tests of the TOML writer: every kind, nested, with
// keys and strings that need quoting and escapes. Deterministic for a seed.
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "support/toml.hpp"

namespace toml_test {

// Builds trees by mutual recursion between table and value. Both draw from one generator, so a
// tree depends on the seed and on every call made before it.
class RandomTree {
 public:
  using Value = support::toml::Value;
  using Kind = support::toml::Kind;

  explicit RandomTree(unsigned seed = 20240101) : rng_(seed) {}

  Value table(int depth, Kind kind) {
    Value t;
    t.kind = kind;
    // Makes 0 to 3 entries. The index at the end of each key keeps keys unique even when the same
    // base is picked twice, as in "a0" and "a2".
    for (int i = 0, n = pick(4); i < n; ++i)
      t.entries.push_back(
          support::toml::Entry{std::string(kKeys[pick(std::size(kKeys))]) + std::to_string(i), std::nullopt,
                               value(depth + 1)});
    return t;
  }

 private:
  static constexpr const char* kKeys[] = {"a", "b", "c d", "", "\xC3\xA9", "x.y", "1", "#"};
  static constexpr const char* kStrings[] = {"",      "plain",       "line\nbreak", "\"\"\"",        "tab\t",
                                             "b\\s\n", "ctl\x01\x7f", "\r\n",        "''' '\n\"\""};
  // The order must match DatetimeKind, because value casts the index to that type.
  static constexpr const char* kDatetimes[] = {"1979-05-27T07:32:00Z", "1979-05-27T07:32:00", "1979-05-27",
                                               "07:32:00.5"};

  // Uniform over 0 to n - 1, so n must be at least 1.
  int pick(std::size_t n) { return std::uniform_int_distribution<int>(0, static_cast<int>(n) - 1)(rng_); }

  Value value(int depth) {
    // Below depth 4 only the five scalar cases can be drawn, which ends the recursion.
    switch (pick(depth > 4 ? 5 : 10)) {
      case 0: return Value::make_string(kStrings[pick(std::size(kStrings))]);
      case 1: return Value::make_integer(pick(3) == 0 ? std::numeric_limits<std::int64_t>::min() : pick(1000));
      case 2: return Value::make_float(pick(2) ? 1e300 : -0.0);
      case 3: return Value::make_boolean(pick(2));
      case 4: {
        Value d;
        d.kind = Kind::Datetime;
        const int i = pick(4);
        d.string = kDatetimes[i];
        d.datetime_kind = static_cast<support::toml::DatetimeKind>(i);
        return d;
      }
      case 5:
      case 6: {
        Value a;
        // Array elements may be of mixed kinds; elements of an ArrayOfTables are always some form
        // of table.
        a.kind = pick(2) ? Kind::Array : Kind::ArrayOfTables;
        for (int i = 0, n = pick(4); i < n; ++i)
          a.items.push_back(a.kind == Kind::Array ? value(depth + 1)
                                                  : table(depth + 1, pick(2) ? Kind::Table : Kind::InlineTable));
        return a;
      }
      // The depth is passed on unchanged because table adds one for its entries.
      case 7: return table(depth, Kind::InlineTable);
      default: return table(depth, Kind::Table);
    }
  }

  std::mt19937 rng_;
};

}  // namespace toml_test
