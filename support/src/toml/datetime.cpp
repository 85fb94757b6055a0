// Which TOML date-time form a text is, with the calendar checks of its
// date and time parts.
#include "datetime.hpp"

namespace support::toml::detail {
namespace {

// Reads exactly `count` ASCII digits starting at s[at], so "0527" with at 2 and count 2 gives 27.
// A text that is too short or holds another character there gives false and leaves `out` as it
// was.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// 2000 is a leap year through the last test, while 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must already be 1 to 12, since it indexes the table unchecked.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// YYYY-MM-DD at the start of s.
bool date_at(std::string_view s) {
  int y = 0, m = 0, d = 0;
  // The length test stands before s[4] and s[7] are read, so a short text fails without an
  // out-of-range index.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return false;
  // The month range is tested first, because days_in_month relies on it.
  return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// HH:MM:SS[.fraction] at s[at]; returns the end offset or 0.
std::size_t time_at(std::string_view s, std::size_t at) {
  int h = 0, mi = 0, sec = 0;
  if (!digits(s, at, 2, h) || at + 8 > s.size() || s[at + 2] != ':' || !digits(s, at + 3, 2, mi) ||
      s[at + 5] != ':' || !digits(s, at + 6, 2, sec))
    return 0;
  // 60 is a leap second, which RFC 3339 allows.
  if (h > 23 || mi > 59 || sec > 60) return 0;
  std::size_t pos = at + 8;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t first = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == first) return 0;
  }
  return pos;
}

}  // namespace

std::optional<DatetimeKind> classify_datetime(std::string_view s) {
  // A dash at index 4 settles that the text must be a date; in "07:32:00" a digit stands there.
  if (s.size() >= 10 && s[4] == '-') {
    if (!date_at(s)) return std::nullopt;
    if (s.size() == 10) return DatetimeKind::LocalDate;
    const char sep = s[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    std::size_t pos = time_at(s, 11);
    // Zero can mean failure because a time that was read ends at least eight characters after its
    // start.
    if (pos == 0) return std::nullopt;
    if (pos == s.size()) return DatetimeKind::LocalDateTime;
    if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) return DatetimeKind::OffsetDateTime;
    if (s[pos] == '+' || s[pos] == '-') {
      int oh = 0, om = 0;
      if (pos + 6 == s.size() && digits(s, pos + 1, 2, oh) && s[pos + 3] == ':' &&
          digits(s, pos + 4, 2, om) && oh <= 23 && om <= 59)
        return DatetimeKind::OffsetDateTime;
    }
    return std::nullopt;
  }
  // An empty text has size 0, which equals the failure result of time_at, hence the second test.
  if (time_at(s, 0) == s.size() && !s.empty()) return DatetimeKind::LocalTime;
  return std::nullopt;
}

}  // namespace support::toml::detail
