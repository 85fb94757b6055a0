// Report ids, time stamps, the installation id, the report mode, the small
// helpers of the user-report commands and the path masking.
#include <random>
#include <set>

#include <gtest/gtest.h>

#include <velka/diagnostics/foundations.hpp>
#include <velka/diagnostics/redact.hpp>

#include "test_support.hpp"

namespace velka::diagnostics {
namespace {

using testing::Scratch;
using testing::slurp;
using testing::spill;

// Each row pins a boundary: 86'399'999 ms is 86,399 whole seconds with 999 ms left over, the last
// instant of the first day. The year 2000 has its leap day because it divides by 400. One
// millisecond past the end of 9999 the year takes five digits, so the text is not of a fixed
// width.
TEST(TimeStamp, EdgeRows) {
  const std::pair<std::uint64_t, const char*> rows[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {86'399'999, "1970-01-01T23:59:59.999Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
      {4'102'444'800'000, "2100-01-01T00:00:00.000Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& [ms, text] : rows) EXPECT_EQ(format_iso_utc_ms(ms), text) << ms;
}

TEST(TimeStamp, AgreesWithDateForRandomInstants) {
  // date -u renders each instant independently; one call for all of them.
  std::mt19937_64 random(20261216);
  // The instants are kept because date is given whole seconds only; the milliseconds are needed
  // again when its output is compared.
  std::vector<std::uint64_t> instants;
  std::string command = "for s in";
  for (int i = 0; i < 40; ++i) {
    // The modulus is itself the first instant of the year 10000, so the largest possible remainder
    // is the last millisecond of 9999.
    const std::uint64_t ms = random() % 253'402'300'800'000ULL;  // years 1970 to 9999
    instants.push_back(ms);
    command += " " + std::to_string(ms / 1000);
  }
  command += "; do date -u -d @$s +%Y-%m-%dT%H:%M:%S; done";
  const std::string out = testing::run_output(command);
  std::istringstream lines(out);
  for (std::uint64_t ms : instants) {
    std::string line;
    // Output that ends early stops the test here; otherwise the remaining instants would be
    // compared with an empty line.
    ASSERT_TRUE(std::getline(lines, line)) << out;
    char fraction[8];
    // The remainder is padded to three digits, so 7 ms gives ".007Z"; with the terminator that is
    // six bytes of the eight.
    std::snprintf(fraction, sizeof fraction, ".%03uZ", static_cast<unsigned>(ms % 1000));
    EXPECT_EQ(format_iso_utc_ms(ms), line + fraction) << ms;
  }
}

TEST(ReportId, ThirtyTwoLowercaseHexAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_report_id();
    EXPECT_TRUE(is_report_id(id)) << id;
    // The insertion reports false for an id that is already in the set, so a repeat among the 200
    // fails here.
    EXPECT_TRUE(seen.insert(id).second);
  }
  // The longer rows break one rule each: upper-case letters, 31 characters, 33 characters, and a
  // slash in a string that does have 32.
  for (const char* bad : {"", "..", "../x", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdef0", "0123456789abcdef/123456789abcdef"}) {
    EXPECT_FALSE(is_report_id(bad)) << bad;
  }
}

TEST(InstallId, ReadTrimmedCreatedWhenBlank) {
  Scratch scratch;
  const auto file = scratch.path() / "install_id";
  // Missing: created, 32 characters without a line end, then stable.
  const std::string made = load_or_create_install_id(scratch.path());
  EXPECT_TRUE(is_report_id(made));
  // The whole file is compared, so even a line end after the id would fail.
  EXPECT_EQ(slurp(file), made);
  EXPECT_EQ(load_or_create_install_id(scratch.path()), made);
  // Trailing blanks are trimmed; the file is not rewritten.
  spill(file, "abc123\n   ");
  EXPECT_EQ(load_or_create_install_id(scratch.path()), "abc123");
  EXPECT_EQ(slurp(file), "abc123\n   ");
  // A hand-edited name is taken trimmed.
  spill(file, "  my machine \t");
  // An id read from the file need not have the form of a generated one; inner blanks survive and
  // only the ends are trimmed.
  EXPECT_EQ(load_or_create_install_id(scratch.path()), "my machine");
  // Only white space: replaced.
  spill(file, " \n\t ");
  const std::string fresh = load_or_create_install_id(scratch.path());
  EXPECT_TRUE(is_report_id(fresh));
  EXPECT_EQ(slurp(file), fresh);
}

// The first argument tells a development build, the second is the variable's value, null when
// there is none. In development only the exact text "1" enables reports; "true" and the empty
// string suppress them.
TEST(ReportMode, ReleaseIgnoresTheVariableDevelopmentNeedsOne) {
  EXPECT_EQ(compute_report_mode(false, nullptr), ReportMode::Release);
  EXPECT_EQ(compute_report_mode(false, "1"), ReportMode::Release);
  EXPECT_EQ(compute_report_mode(false, "0"), ReportMode::Release);
  EXPECT_EQ(compute_report_mode(true, "1"), ReportMode::DevEnabled);
  EXPECT_EQ(compute_report_mode(true, nullptr), ReportMode::DevSuppressed);
  EXPECT_EQ(compute_report_mode(true, "true"), ReportMode::DevSuppressed);
  EXPECT_EQ(compute_report_mode(true, ""), ReportMode::DevSuppressed);
}

// The last row has U+3000, the ideographic space, as its three UTF-8 bytes at both ends, so
// trimming that knows ASCII blanks only would fail it. The first row also needs the carriage
// return before the line end removed.
TEST(FirstNonblankLine, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"\n  two words  \r\nmore", "two words"},
      {"", ""},
      {"\n \n\t\n", ""},
      {"first\nsecond", "first"},
      {"\xe3\x80\x80 wide blank\xe3\x80\x80", "wide blank"},
  };
  for (const auto& [text, line] : rows) EXPECT_EQ(first_nonblank_line(text), line) << text;
  const std::string long_line(10000, 'x');
  // The line comes back whole; there is no cut at some maximum length.
  EXPECT_EQ(first_nonblank_line(long_line), long_line);
}

TEST(RemoveStagedFile, OnlyBelowStagingAndWithoutDotDot) {
  Scratch scratch;
  const auto data = scratch.path() / "data";
  const auto other_process = data / "outbox-staging" / "4242" / "shot-a.png";
  const auto outside = scratch.path() / "elsewhere.png";
  const auto staged = data / "outbox-staging" / "1" / "x.png";
  spill(other_process, "a");
  spill(outside, "b");
  spill(staged, "c");
  remove_staged_file(data, std::nullopt);
  // This path begins with the staging folder, but its three ".." climb from "1" through the
  // staging and data folders to the scratch root, where elsewhere.png exists. A comparison of
  // prefixes alone would delete that file.
  remove_staged_file(data, (data / "outbox-staging" / "1" / ".." / ".." / ".." / "elsewhere.png").string());
  remove_staged_file(data, outside.string());
  remove_staged_file(data, (data / "outbox-staging" / "1" / "missing.png").string());
  // Checked before the two valid removals, so that the absent, escaping, outside and missing paths
  // are shown to have deleted nothing.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(staged));
  // The folder below staging may be a different one from that of the other staged file; both are
  // accepted.
  remove_staged_file(data, other_process.string());
  remove_staged_file(data, staged.string());
  EXPECT_FALSE(fs::exists(other_process));
  EXPECT_FALSE(fs::exists(staged));
}

TEST(PlainFileName, Table) {
  // Two dots are refused only as the whole name, so "x..y" passes.
  for (const char* ok : {"logs.txt", "shot.png", "a", ".hidden", "x..y"}) EXPECT_TRUE(is_plain_file_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "/etc/passwd", "../x", "a/b", "a\\b"}) EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  // The explicit length keeps the zero byte in the view; built from a plain C string it would end
  // after "a", which is an accepted name.
  EXPECT_FALSE(is_plain_file_name(std::string_view("a\0b", 3)));
}

TEST(RedactPaths, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"at f (C:\\work\\app.js:10:5)", "at f (<path>)"},
      {"file:///D:/x/y.js:1:2", "file:///<path>"},
      {"see \\\\server\\share\\a.txt now", "see <path> now"},
      {"abc:\\x", "abc:\\x"},
      {"1C:\\x and _C:\\x", "1C:\\x and _<path>"},
      {"item:/abc", "item:/abc"},
      {"C:", "C:"},
      {"C:\\", "<path>"},
      {"no path here: a\\b", "no path here: a\\b"},
      {"C:\\a D:\\b", "<path> <path>"},
      {"ends with C:\\x\\y", "ends with <path>"},
      // Home folders on Linux, with or without a file below.
      {"cannot open /home/alice/demo.vk2", "cannot open <path>"},
      {"at f (/home/bob/app/main.js:3:7)", "at f (<path>)"},
      {"file:///home/carol/x.js", "file://<path>"},
      {"\"/home/dave\" gone", "\"<path>\" gone"},
      {"/home/", "/home/"},
      {"/homework/x and /usr/lib/x.so", "/homework/x and /usr/lib/x.so"},
      {"a/home/x", "a/home/x"},
      {"한글 /home/유저/파일", "한글 <path>"},
  };
  for (const auto& [input, output] : rows) EXPECT_EQ(redact_paths(input), output) << input;
}

}  // namespace
}  // namespace velka::diagnostics
