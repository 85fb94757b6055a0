// ISO 8601 UTC time stamps with milliseconds, into a caller's buffer or a
// string.
#include <velka/shell/utc_stamp.hpp>

namespace velka::shell {

// Turns milliseconds since 1970 into text by integer arithmetic alone and returns the number of
// characters written, with no terminating zero. A four-digit year gives 24 characters; the largest
// input has a nine-digit year and gives 29, so `out` needs room for that.
std::size_t format_iso_utc_ms_to(std::uint64_t input, char* out) {
  // Floor division throughout; the input is unsigned, so s >= 0.
  const std::int64_t s = static_cast<std::int64_t>(input / 1000);
  const unsigned ms = static_cast<unsigned>(input % 1000);
  const std::int64_t days = s / 86400;
  const std::int64_t t = s - days * 86400;
  // Counts days from 1 March of year 0, so that a leap day falls at the end of a counted year. An
  // era is 400 years or 146097 days. For 2000-02-29, `days` is 11016, `z` 730484, `e` 4 and `c`
  // 146096.
  const std::int64_t z = days + 719468;
  const std::int64_t e = z / 146097;
  const std::int64_t c = z - e * 146097;
  // The corrections take out leap days before dividing by 365. The example's last day of an era
  // gives 399, where the final term keeps it from becoming 400.
  const std::int64_t y = (c - c / 1460 + c / 36524 - c / 146096) / 365;
  const std::int64_t d = c - (365 * y + y / 4 - y / 100);
  // Months count from March as 0: `d` = 365 gives `m` = 11, day 29 and month 2. January and
  // February belong to the next calendar year, hence the added 1.
  const std::int64_t m = (5 * d + 2) / 153;
  const std::int64_t day = d - (153 * m + 2) / 5 + 1;
  const std::int64_t month = m < 10 ? m + 3 : m - 9;
  const std::int64_t year = y + 400 * e + (month <= 2 ? 1 : 0);

  std::size_t n = 0;
  char digits[24];
  std::size_t count = 0;
  // Digits come out lowest first, are padded to four places and then copied in reverse.
  std::uint64_t rest = static_cast<std::uint64_t>(year);
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (count < 4) digits[count++] = '0';
  while (count > 0) out[n++] = digits[--count];
  auto two = [&](std::int64_t v) {
    out[n++] = static_cast<char>('0' + v / 10);
    out[n++] = static_cast<char>('0' + v % 10);
  };
  out[n++] = '-';
  two(month);
  out[n++] = '-';
  two(day);
  out[n++] = 'T';
  two(t / 3600);
  out[n++] = ':';
  two((t % 3600) / 60);
  out[n++] = ':';
  two(t % 60);
  out[n++] = '.';
  out[n++] = static_cast<char>('0' + ms / 100);
  out[n++] = static_cast<char>('0' + (ms / 10) % 10);
  out[n++] = static_cast<char>('0' + ms % 10);
  out[n++] = 'Z';
  return n;
}

std::string format_iso_utc_ms(std::uint64_t ms) {
  char buffer[40];
  return std::string(buffer, format_iso_utc_ms_to(ms, buffer));
}

}  // namespace velka::shell
