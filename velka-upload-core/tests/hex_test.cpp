// The HEX reader on small texts that each show one rule: the record checks
// in their order, with their Korean texts and their diagnostic forms, and
// the joining of consecutive data into segments.
#include <gtest/gtest.h>

#include <velka/upload/hex.hpp>

#include "hex_records.hpp"

namespace velka::upload {
namespace {

using namespace hex_reason;
using namespace hex_error;
using testing::data_record;
using testing::kEof;
using testing::linear;
using testing::record;

// One text that must be refused, with the error value and both of its renderings: the Korean
// message and the debug form.
struct BadCase {
  const char* name;
  std::string text;
  HexError error;
  std::string korean;
  std::string debug;
};

// Several texts break two rules at once, and the expected error shows which check comes first.
// Nine digits with a G report OddLength, not BadDigit. The record declaring 3 bytes also has a
// wrong checksum, yet reports LengthMismatch. A line "x" after EOF reports DataAfterEof, not
// MissingColon.
TEST(IntelHex, EveryRecordErrorHasItsLineTextAndForm) {
  const std::vector<BadCase> cases = {
      {"empty text", "", MissingEof{}, "hex 에 EOF 레코드가 없다(파일이 잘렸을 수 있음)", "MissingEof"},
      {"blank lines only", "\n  \r\n\t\n", MissingEof{}, "hex 에 EOF 레코드가 없다(파일이 잘렸을 수 있음)",
       "MissingEof"},
      {"byte-order mark", "\xEF\xBB\xBF" + kEof, BadLine{1, MissingColon{}}, "hex 1 번째 줄: ':' 로 시작하지 않음",
       "BadLine { line: 1, reason: MissingColon }"},
      {"colon alone", "\n\n:", BadLine{3, TooShort{}}, "hex 3 번째 줄: 레코드가 너무 짧음",
       "BadLine { line: 3, reason: TooShort }"},
      {"one digit", ":0", BadLine{1, OddLength{}}, "hex 1 번째 줄: 16진 숫자 개수가 홀수",
       "BadLine { line: 1, reason: OddLength }"},
      {"nine digits with a bad one", ":0G0000001", BadLine{1, OddLength{}}, "hex 1 번째 줄: 16진 숫자 개수가 홀수",
       "BadLine { line: 1, reason: OddLength }"},
      {"bad digit", ":0G000001FF", BadLine{1, BadDigit{}}, "hex 1 번째 줄: 16진 숫자가 아닌 글자",
       "BadLine { line: 1, reason: BadDigit }"},
      {"four bytes", ":00000001", BadLine{1, TooShort{}}, "hex 1 번째 줄: 레코드가 너무 짧음",
       "BadLine { line: 1, reason: TooShort }"},
      {"length field", ":030000000000", BadLine{1, LengthMismatch{3, 1}},
       "hex 1 번째 줄: 길이 필드 3 와 실제 데이터 1 바이트가 다름",
       "BadLine { line: 1, reason: LengthMismatch { declared: 3, actual: 1 } }"},
      {"checksum", "\n\n:0100000042AB", BadLine{3, Checksum{0xAB, 0xBD}},
       "hex 3 번째 줄: 체크섬 불일치(기록 0xab, 계산 0xbd)",
       "BadLine { line: 3, reason: Checksum { expected: 171, actual: 189 } }"},
      {"linear address of four bytes", record(0x04, 0, {0, 0, 0, 0}), BadLine{1, BadRecordLength{4, 4}},
       "hex 1 번째 줄: 레코드 타입 0x04 에 맞지 않는 길이 4",
       "BadLine { line: 1, reason: BadRecordLength { record_type: 4, len: 4 } }"},
      {"segment address of one byte", record(0x02, 0, {1}), BadLine{1, BadRecordLength{2, 1}},
       "hex 1 번째 줄: 레코드 타입 0x02 에 맞지 않는 길이 1",
       "BadLine { line: 1, reason: BadRecordLength { record_type: 2, len: 1 } }"},
      {"start segment of two bytes", record(0x03, 0, {1, 2}), BadLine{1, BadRecordLength{3, 2}},
       "hex 1 번째 줄: 레코드 타입 0x03 에 맞지 않는 길이 2",
       "BadLine { line: 1, reason: BadRecordLength { record_type: 3, len: 2 } }"},
      {"type 6", record(0x06, 0, {}), BadLine{1, UnknownRecordType{6}}, "hex 1 번째 줄: 모르는 레코드 타입 0x06",
       "BadLine { line: 1, reason: UnknownRecordType(6) }"},
      {"two bytes ending past 2^32", linear(0xFFFF) + "\n" + data_record(0xFFFF, 2) + "\n" + kEof,
       BadLine{2, AddressOverflow{}}, "hex 2 번째 줄: 주소가 32 비트 범위를 넘음",
       "BadLine { line: 2, reason: AddressOverflow }"},
      {"valid record after EOF", kEof + "\n\n" + data_record(0, 1), DataAfterEof{3},
       "hex 3 번째 줄: EOF 레코드 뒤에 내용이 있음", "DataAfterEof { line: 3 }"},
      {"garbage after EOF", kEof + "\nx", DataAfterEof{2}, "hex 2 번째 줄: EOF 레코드 뒤에 내용이 있음",
       "DataAfterEof { line: 2 }"},
  };
  for (const BadCase& c : cases) {
    // The cases share the assertions below, so the trace is what names the failing one.
    SCOPED_TRACE(c.name);
    auto result = parse_intel_hex(c.text);
    // An ASSERT leaves the whole test, which keeps error() from being read on a result that holds
    // a value; the remaining cases are then not run.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(hex_error_text(result.error()), c.korean);
    EXPECT_EQ(hex_error_debug(result.error()), c.debug);
  }
}

// The same bytes appear in two bases: 0x10 and 0x20 are decimal 16 and 32 in the debug form but
// stay hexadecimal in the Korean text.
TEST(IntelHex, TheReasonsAloneRenderAsTheExportShowsThem) {
  EXPECT_EQ(hex_reason_debug(Checksum{0x10, 0x20}), "Checksum { expected: 16, actual: 32 }");
  EXPECT_EQ(hex_reason_text(Checksum{0x10, 0x20}), "체크섬 불일치(기록 0x10, 계산 0x20)");
  EXPECT_EQ(hex_reason_debug(LengthMismatch{3, 2}), "LengthMismatch { declared: 3, actual: 2 }");
}

// One text that must parse, with the exact segments expected from it.
struct GoodCase {
  const char* name;
  std::string text;
  std::vector<HexSegment> segments;
};

// Builds the expected bytes counting up from first, the same pattern data_record writes, so
// run(16, 16) matches data_record(0x10, 16, 16).
std::vector<std::uint8_t> run(std::uint8_t first, std::size_t count) {
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// A record extends a segment only when it starts where the most recent segment ends. After data at
// 0 and 0x100, two bytes at 2 touch the first segment but still open a third one. Nothing is
// sorted here, so reversed records remain two segments in file order.
TEST(IntelHex, SegmentsFollowTheRecordsInFileOrder) {
  std::vector<std::uint8_t> joined = run(0, 16);
  const std::vector<std::uint8_t> second = run(16, 16);
  joined.insert(joined.end(), second.begin(), second.end());
  // Address arithmetic in the later cases: segment 0x1000 gives 0x10000, and linear 0x000A then
  // replaces that base with 0xA0000 instead of adding to it. Two bytes at offset 0xFFFF run on
  // into 0x10000 as one segment. One byte at 0xFFFFFFFF ends exactly at 2^32 and is still
  // accepted.
  const std::vector<GoodCase> cases = {
      {"only EOF", kEof, {}},
      {"EOF with data bytes", record(0x01, 0, {1, 2}), {}},
      {"CR LF, spaces, tabs and blank lines", "\r\n  " + data_record(0, 2) + " \t\r\n\r\n" + kEof + "\r\n\r\n",
       {{0, {0, 1}}}},
      {"lower-case digits", ":0100000042bd\n" + kEof, {{0, {0x42}}}},
      {"consecutive records join", data_record(0, 16) + "\n" + data_record(0x10, 16, 16) + "\n" + kEof,
       {{0, joined}}},
      {"reversed records stay apart", data_record(0x10, 16, 16) + "\n" + data_record(0, 16) + "\n" + kEof,
       {{0x10, second}, {0, run(0, 16)}}},
      {"only the last segment is joined",
       data_record(0, 2) + "\n" + data_record(0x100, 2) + "\n" + data_record(2, 2, 2) + "\n" + kEof,
       {{0, {0, 1}}, {0x100, {0, 1}}, {2, {2, 3}}}},
      {"empty data record ignored even past 2^32",
       linear(0xFFFF) + "\n" + record(0x00, 0xFFFF, {}) + "\n" + kEof, {}},
      {"one byte ending exactly at 2^32", linear(0xFFFF) + "\n" + data_record(0xFFFF, 1) + "\n" + kEof,
       {{0xFFFFFFFFu, {0}}}},
      {"segment address, then linear replaces it",
       testing::segment(0x1000) + "\n" + data_record(0, 1) + "\n" + linear(0x000A) + "\n" + data_record(0, 1, 9) +
           "\n" + kEof,
       {{0x10000, {0}}, {0xA0000, {9}}}},
      {"start addresses ignored",
       record(0x03, 0, {1, 2, 3, 4}) + "\n" + record(0x05, 0, {1, 2, 3, 4}) + "\n" + data_record(4, 1) + "\n" + kEof,
       {{4, {0}}}},
      {"no wrap inside a 64 KiB segment", data_record(0xFFFF, 2) + "\n" + kEof, {{0xFFFF, {0, 1}}}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse_intel_hex(c.text);
    // The streamed text is evaluated only on failure, when error() does exist.
    ASSERT_TRUE(result.has_value()) << hex_error_debug(result.error());
    // Vector equality makes the order of the segments, their starts and their bytes all count.
    EXPECT_EQ(*result, c.segments);
  }
}

}  // namespace
}  // namespace velka::upload
