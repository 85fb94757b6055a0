// Memory writes: address and value checks, records and the 12-byte frame.
#include <gtest/gtest.h>

#include <velka/monitor/write.hpp>

#include <string>
#include <vector>

namespace mon = velka::monitor;
using mon::MemoryWriteRecord;
using mon::WriteArea;

namespace {

velkac::Pin pin(velkac::LdArea area, std::uint32_t index, velkac::PinDirection direction, velkac::PinKind kind,
                bool used = true) {
  velkac::Pin p;
  p.ldindex = velkac::LdAddress{index, area};
  p.direction = direction;
  p.kind = kind;
  p.usepin = used;
  return p;
}

// P and M sizes count single bits, so the last valid addresses are P63 and M39. DP1 ends exactly
// on P63, while WM2 spans M32 to M47 and runs past the end. Changing a size moves these edges and
// the ranges quoted in the refusal texts.
mon::WriteBoardContext board() {
  mon::WriteBoardContext b;
  b.p = 64;
  b.m = 40;
  b.d = 100;
  b.c = 10;
  b.t = 10;
  b.r = 8;
  // Each pin feeds a case below: P3 blocks writes to itself and to BP0, which covers P0 to P7; P4
  // and P9 stay writable, being unused and an output; the analog D6 swaps the signed word range
  // for 0 to 65535.
  b.pins = {pin(velkac::LdArea::P, 3, velkac::PinDirection::IN, velkac::PinKind::DIGITAL),
            pin(velkac::LdArea::P, 4, velkac::PinDirection::IN, velkac::PinKind::DIGITAL, false),
            pin(velkac::LdArea::P, 9, velkac::PinDirection::OUT, velkac::PinKind::DIGITAL),
            pin(velkac::LdArea::D, 6, velkac::PinDirection::IN, velkac::PinKind::ANALOG)};
  return b;
}

std::vector<std::uint8_t> hex(std::initializer_list<int> bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

TEST(EncodeWriteFrame, ExamplesOfTheFrame) {
  struct Case {
    std::string address, value;
    std::vector<std::uint8_t> frame;
  };
  // After four leading bytes that are equal in all rows come the area (0 for M, 1 for D, 4 for R),
  // the index in two bytes and the value in four, both low byte first. D5 = -1 gives FF FF 00 00:
  // the word is cut to 16 bits and not sign-extended. R2 = 1.5 is the float pattern 0x3FC00000,
  // sent as 00 00 C0 3F.
  const std::vector<Case> cases = {
      {"M0", "1", hex({0xAA, 0x55, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x7C})},
      {"D5", "100", hex({0xAA, 0x55, 0x01, 0x01, 0x01, 0x05, 0x00, 0x64, 0x00, 0x00, 0x00, 0x35})},
      {"D5", "-1", hex({0xAA, 0x55, 0x01, 0x01, 0x01, 0x05, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xC2})},
      {"R2", "1.5", hex({0xAA, 0x55, 0x01, 0x01, 0x04, 0x02, 0x00, 0x00, 0x00, 0xC0, 0x3F, 0x1D})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + "=" + c.value);
    auto w = mon::prepare_memory_write(c.address, c.value, board(), 1);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->frames, c.frame);
  }
}

TEST(PrepareMemoryWrite, Records) {
  struct Case {
    std::string address, value;
    std::vector<MemoryWriteRecord> records;
  };
  // Expands a write to a bit area into one record per bit, lowest bit at the lowest address:
  // bits(M, 16, 5, 8) gives M16 = 1, M17 = 0, M18 = 1 and zeros up to M23.
  auto bits = [](WriteArea area, std::uint16_t first, std::uint32_t value, int n) {
    std::vector<MemoryWriteRecord> out;
    for (int j = 0; j < n; ++j)
      out.push_back({(value >> j) & 1, static_cast<std::uint16_t>(first + j), area});
    return out;
  };
  // Wide views scale the index: DD5 starts at D10, and BM2.3 is bit 2 * 8 + 3 = 19. Double words
  // go low word first: 70000 is 0x11170, so D10 gets 0x1170 and D11 gets 1. DD3 covers the analog
  // D6 yet accepts -2, so the unsigned rule of a plain D6 write does not reach it.
  const std::vector<Case> cases = {
      {"M0", " 1\t", {{1, 0, WriteArea::M}}},
      {"m0", "0", {{0, 0, WriteArea::M}}},
      {"D5", "-1", {{0xFFFF, 5, WriteArea::D}}},
      {"D5", "+7", {{7, 5, WriteArea::D}}},
      {"dd5", "70000", {{0x1170, 10, WriteArea::D}, {1, 11, WriteArea::D}}},
      {"DD5", "-1", {{0xFFFF, 10, WriteArea::D}, {0xFFFF, 11, WriteArea::D}}},
      {"D6", "65535", {{0xFFFF, 6, WriteArea::D}}},  // bound to a used analog pin: unsigned
      {"DD3", "-2", {{0xFFFE, 6, WriteArea::D}, {0xFFFF, 7, WriteArea::D}}},
      {"BM2", "5", bits(WriteArea::M, 16, 5, 8)},
      {"BM2", "255", bits(WriteArea::M, 16, 255, 8)},
      {"BM2.3", "1", {{1, 19, WriteArea::M}}},
      {"WM1.15", "1", {{1, 31, WriteArea::M}}},
      {"DP1", "4294967295", bits(WriteArea::P, 32, 0xFFFFFFFF, 32)},
      {"R2", "1e3", {{0x447A0000, 2, WriteArea::R}}},
      {"R0", "-inf", {{0xFF800000, 0, WriteArea::R}}},
      {"T3", "-32768", {{0x8000, 3, WriteArea::T}}},
      {"C1", "12", {{12, 1, WriteArea::C}}},
      {"P9", "1", {{1, 9, WriteArea::P}}},   // an output pin
      {"P4", "1", {{1, 4, WriteArea::P}}},   // an input pin the ladder does not use
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + "=" + c.value);
    auto w = mon::prepare_memory_write(c.address, c.value, board(), 0);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->records, c.records);
    // Each record becomes its own 12-byte frame in one joined buffer: BM2 yields 8 records and 96
    // bytes.
    EXPECT_EQ(w->frames.size(), 12 * c.records.size());
  }
}

TEST(PrepareMemoryWrite, Refusals) {
  struct Case {
    std::string address, value;
    int language;
    std::string text;
  };
  // An area of size zero has no last index, so its range text shows dashes for both ends.
  mon::WriteBoardContext no_r = board();
  no_r.r = 0;
  // Rows with two faults pin the order of the checks. P3 with "abc" reports the input pin, so that
  // check comes before the value; D5.3 with "2" reports the bit value, so that comes before the
  // refusal of D bit writes. Languages 0, 1 and 2 select Korean, English and Japanese.
  const std::vector<Case> cases = {
      {" M0", "1", 0, "메모리쓰기 주소 ' M0' 문법 위반: unknown memory area ' ' (expected one of P/M/D/C/T/R)"},
      {"WD5", "1", 0, "메모리쓰기 주소 'WD5' 문법 위반: invalid prefix: width 'W' is not allowed on area 'D'"},
      {"D", "1", 0, "메모리쓰기 주소 'D' 문법 위반: missing index after area 'D'"},
      {"D5x", "1", 0, "메모리쓰기 주소 'D5x' 문법 위반: invalid index in D5x"},
      {"T3.1", "1", 0,
       "메모리쓰기 주소 'T3.1' 문법 위반: '.bit' indexing is not allowed on this address (area 'T', width 'word')"},
      {"BM0.8", "1", 0, "메모리쓰기 주소 'BM0.8' 문법 위반: bit position 8 out of range for width (valid 0..=7)"},
      {"M0", "2", 0, "비트 주소는 0 또는 1만 쓸 수 있습니다"},
      {"M0", "true", 0, "비트 주소는 0 또는 1만 쓸 수 있습니다"},
      {"D5", "32768", 0, "D 영역은 -32768~32767 범위의 정수여야 합니다"},
      {"D6", "-1", 0, "아날로그/펄스 핀에 매핑된 주소는 0~65535 범위의 정수여야 합니다"},
      {"BM2", "256", 0, "8비트 폭뷰는 0~255 범위의 정수여야 합니다"},
      {"WM0", "-1", 0, "16비트 폭뷰는 0~65535 범위의 정수여야 합니다"},
      {"DC0", "2147483648", 0, "C 더블워드는 -2147483648~2147483647 범위의 정수여야 합니다"},
      {"R2", "abc", 0, "R 영역은 실수여야 합니다"},
      {"R2", "0x10", 0, "R 영역은 실수여야 합니다"},
      {"R2", "nan(1)", 0, "R 영역은 실수여야 합니다"},
      {"D5.3", "1", 0,
       "메모리쓰기 거부 'D5.3' — D/C 비트 RMW 는 직접 쓰기로 지원되지 않습니다. SP4 Func 식('D5.3 = 1') 또는 워드 "
       "전체 쓰기를 사용하세요"},
      {"D5.3", "2", 0, "비트 주소는 0 또는 1만 쓸 수 있습니다"},
      {"P3", "abc", 1, "Input pins cannot be written"},
      {"BP0", "0", 2, "入力ピンには書き込めません"},
      {"P3", "1", 0, "입력 핀은 쓰기할 수 없음"},
      {"D100", "1", 1, "D100 is out of range for this board (D0–D99)."},
      {"D100", "1", 0, "D100 는 보드 범위를 벗어났습니다 (D0~D99)."},
      {"D100", "1", 2, "D100 はボードの範囲外です(D0~D99)。"},
      {"WM2", "0", 1, "WM2 is out of range for this board (M0–M39)."},
      {"R0", "1", 1, "R0 is out of range for this board (—–—)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + "=" + c.value);
    auto w = mon::prepare_memory_write(c.address, c.value, c.address == "R0" ? no_r : board(), c.language);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), c.text);
  }
}

// Index 40000 doubles to 80000, past the 16-bit limit, so both words clamp to 65535; wrapping
// would give 14464, an unrelated address. The value shows the order: low word 1, then high word 2.
TEST(SplitDwordWrite, SaturatesTheWordIndex) {
  EXPECT_EQ(mon::split_dword_write(WriteArea::C, 40000, 0x00020001),
            (std::array<MemoryWriteRecord, 2>{MemoryWriteRecord{1, 65535, WriteArea::C},
                                              MemoryWriteRecord{2, 65535, WriteArea::C}}));
}

}  // namespace
