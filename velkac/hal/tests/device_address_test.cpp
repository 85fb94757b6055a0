/*
 * Checks the parser that turns device address text such as DD0.31 into an area, index, width and
 * optional bit, and the formatter that writes it back. Two tables list accepted texts with their
 * canonical form and refused texts with error kind and exact message. A seeded random test then
 * looks for texts that break the round trip, and the last test pins down the per-area letters,
 * widths and fallback sizes.
 */
#include <velkac/hal/device_address.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkac {
namespace {

using W = AddressWidth;
using A = MemoryArea;

// The canonical text is what the formatter must give back: upper case, with no plus sign and no
// leading zeros, so it can differ from the input.
struct Accepted {
  std::string text;
  DeviceAddress address;
  std::string canonical;
};

TEST(DeviceAddressParse, AcceptedForms) {
  // Without a prefix the area decides the width: bit for P and M, word for D, C and T, real for R.
  // A leading D is a prefix only when an area letter follows, so DD0 is a double word while D7 is
  // plain area D. 4294967295 is the largest index that 32 bits hold.
  const std::vector<Accepted> cases = {
      {"P0", {A::P, 0, W::Bit, {}}, "P0"},
      {"m3", {A::M, 3, W::Bit, {}}, "M3"},
      {"d5", {A::D, 5, W::Word, {}}, "D5"},
      {"C7", {A::C, 7, W::Word, {}}, "C7"},
      {"T9", {A::T, 9, W::Word, {}}, "T9"},
      {"R2", {A::R, 2, W::Real, {}}, "R2"},
      {"BP1", {A::P, 1, W::Byte, {}}, "BP1"},
      {"bm4.7", {A::M, 4, W::Byte, 7}, "BM4.7"},
      {"WM2", {A::M, 2, W::Word, {}}, "WM2"},
      {"WM2.15", {A::M, 2, W::Word, 15}, "WM2.15"},
      {"DP3.31", {A::P, 3, W::Dword, 31}, "DP3.31"},
      {"DM0", {A::M, 0, W::Dword, {}}, "DM0"},
      {"DD0", {A::D, 0, W::Dword, {}}, "DD0"},
      {"DD0.31", {A::D, 0, W::Dword, 31}, "DD0.31"},
      {"dc8", {A::C, 8, W::Dword, {}}, "DC8"},
      {"DT3", {A::T, 3, W::Dword, {}}, "DT3"},
      {"D7", {A::D, 7, W::Word, {}}, "D7"},
      {"D0.15", {A::D, 0, W::Word, 15}, "D0.15"},
      {"C1.0", {A::C, 1, W::Word, 0}, "C1.0"},
      {"D+7", {A::D, 7, W::Word, {}}, "D7"},
      {"D007", {A::D, 7, W::Word, {}}, "D7"},
      {"D0.+3", {A::D, 0, W::Word, 3}, "D0.3"},
      {"D4294967295", {A::D, 4294967295u, W::Word, {}}, "D4294967295"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_device_address(c.text);
    // Must be an ASSERT, because the next lines dereference the result, which holds no address
    // after an error.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << fmt_device_address_error(parsed.error());
    EXPECT_EQ(*parsed, c.address) << c.text;
    EXPECT_EQ(fmt_device_address(*parsed), c.canonical) << c.text;
  }
}

struct Refused {
  std::string text;
  DeviceAddressError::Kind kind;
  std::string message;
};

TEST(DeviceAddressParse, Errors) {
  using K = DeviceAddressError::Kind;
  // Texts with several faults fix the order of the checks. DT0.x reports BitNotAllowed, so the bit
  // text is not looked at until the area and width permit a bit; D1x.3 reports the index first. A
  // number too large for 32 bits is an invalid position, while 16 on a word is out of range. An
  // unknown area is quoted as typed, as a whole UTF-8 character, with U+FFFD for a stray byte;
  // prefix errors quote upper case.
  const std::vector<Refused> cases = {
      {"", K::EmptyAddress, "empty address"},
      {".3", K::EmptyAddress, "empty address"},
      {"X5", K::UnknownArea, "unknown memory area 'X' (expected one of P/M/D/C/T/R)"},
      {"x5", K::UnknownArea, "unknown memory area 'x' (expected one of P/M/D/C/T/R)"},
      {"B5", K::UnknownArea, "unknown memory area 'B' (expected one of P/M/D/C/T/R)"},
      {"\xC3\xA9" "5", K::UnknownArea, "unknown memory area '\xC3\xA9' (expected one of P/M/D/C/T/R)"},
      {"\xFF", K::UnknownArea, "unknown memory area '\xEF\xBF\xBD' (expected one of P/M/D/C/T/R)"},
      {" D5", K::UnknownArea, "unknown memory area ' ' (expected one of P/M/D/C/T/R)"},
      {"WD5", K::InvalidPrefix, "invalid prefix: width 'W' is not allowed on area 'D'"},
      {"BT1", K::InvalidPrefix, "invalid prefix: width 'B' is not allowed on area 'T'"},
      {"DR1", K::InvalidPrefix, "invalid prefix: width 'D' is not allowed on area 'R'"},
      {"wc1", K::InvalidPrefix, "invalid prefix: width 'W' is not allowed on area 'C'"},
      {"D", K::MissingIndex, "missing index after area 'D'"},
      {"DD", K::MissingIndex, "missing index after area 'D'"},
      {"dt", K::MissingIndex, "missing index after area 'T'"},
      {"WM.3", K::MissingIndex, "missing index after area 'M'"},
      {"D+", K::InvalidIndex, "invalid index in D+"},
      {"D-", K::InvalidIndex, "invalid index in D-"},
      {"D-1", K::InvalidIndex, "invalid index in D-1"},
      {"D++1", K::InvalidIndex, "invalid index in D++1"},
      {"DX5", K::InvalidIndex, "invalid index in DX5"},
      {"D 5", K::InvalidIndex, "invalid index in D 5"},
      {"D5 ", K::InvalidIndex, "invalid index in D5 "},
      {"D4294967296", K::InvalidIndex, "invalid index in D4294967296"},
      {"D1x.3", K::InvalidIndex, "invalid index in D1x.3"},
      {"M10.3", K::BitNotAllowed,
       "'.bit' indexing is not allowed on this address (area 'M', width 'bit')"},
      {"M10.", K::BitNotAllowed,
       "'.bit' indexing is not allowed on this address (area 'M', width 'bit')"},
      {"T0.1", K::BitNotAllowed,
       "'.bit' indexing is not allowed on this address (area 'T', width 'word')"},
      {"DT0.x", K::BitNotAllowed,
       "'.bit' indexing is not allowed on this address (area 'T', width 'dword')"},
      {"R2.0", K::BitNotAllowed,
       "'.bit' indexing is not allowed on this address (area 'R', width 'float')"},
      {"D0.", K::InvalidBitPosition, "invalid bit position in D0."},
      {"D0.x", K::InvalidBitPosition, "invalid bit position in D0.x"},
      {"D0.1.2", K::InvalidBitPosition, "invalid bit position in D0.1.2"},
      {"D0.-1", K::InvalidBitPosition, "invalid bit position in D0.-1"},
      {"D0.99999999999", K::InvalidBitPosition, "invalid bit position in D0.99999999999"},
      {"D0.16", K::BitOutOfRange, "bit position 16 out of range for width (valid 0..=15)"},
      {"BM1.8", K::BitOutOfRange, "bit position 8 out of range for width (valid 0..=7)"},
      {"DD0.32", K::BitOutOfRange, "bit position 32 out of range for width (valid 0..=31)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_device_address(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.text;
    EXPECT_EQ(fmt_device_address_error(parsed.error()), c.message) << c.text;
  }
}

TEST(DeviceAddressParse, NulIsAnOrdinaryCharacter) {
  // The explicit length 3 keeps the NUL in the string. Built from the literal alone it would end
  // at D1, which is a valid address, and the test would check nothing.
  const auto parsed = parse_device_address(std::string("D1\0", 3));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, DeviceAddressError::Kind::InvalidIndex);
  EXPECT_EQ(parsed.error().text, std::string("D1\0", 3));
}

// Random texts over the address alphabet, and mutations of valid addresses:
// parsing never fails in any other way than by an error value, and every
// accepted address survives parse -> fmt -> parse unchanged.
TEST(DeviceAddressParse, FuzzRoundTrip) {
  const std::string alphabet = "PMDCTRBWpmdctrbwXx0123456789.+- \x80\xFF";
  const std::vector<std::string> seeds = {"D10", "DD0.31", "WM2.15", "BP1.7", "T5",
                                          "DT3", "R0",    "M1023",  "DC9.1", "P63"};
  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // may draw differently in another one.
  std::mt19937 rng(20261215);
  // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap to the largest size_t; the call on
  // the text length therefore adds 1.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int accepted = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    // Even rounds use random text of 0 to 9 characters, which is rarely valid. Odd rounds make one
    // to three edits to a valid address, to stay close to the accepted forms.
    if (round % 2 == 0) {
      const std::size_t length = pick(10);
      for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(alphabet.size())];
    } else {
      text = seeds[pick(seeds.size())];
      for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
        // The position may equal the length, so an insertion can append. Erasing and replacing
        // have no character there and skip the edit, which also covers a text that has become
        // empty.
        const std::size_t at = pick(text.size() + 1);
        switch (pick(3)) {
          case 0: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
          case 1: if (at < text.size()) text.erase(at, 1); break;
          default: if (at < text.size()) text[at] = alphabet[pick(alphabet.size())]; break;
        }
      }
    }
    const auto parsed = parse_device_address(text);
    if (!parsed) {
      EXPECT_FALSE(fmt_device_address_error(parsed.error()).empty()) << text;
      continue;
    }
    ++accepted;
    const std::string canonical = fmt_device_address(*parsed);
    // The canonical text is parsed, not the input, so D007 is compared through D7. Formatting once
    // more shows that the canonical form is stable.
    const auto again = parse_device_address(canonical);
    ASSERT_TRUE(again.has_value()) << text << " -> " << canonical;
    EXPECT_EQ(*again, *parsed) << text << " -> " << canonical;
    EXPECT_EQ(fmt_device_address(*again), canonical) << text;
  }
  // Guards against a run that proves nothing: if the parser refused nearly everything, the checks
  // above would hardly be reached.
  EXPECT_GT(accepted, 1000);
}

TEST(DeviceAddressParse, AreaAndWidthTables) {
  std::string letters, widths, sizes;
  for (MemoryArea area : kMemoryAreas) {
    letters += memory_area_letter(area);
    widths += std::string(memory_area_width_text(area)) + " ";
    sizes += std::to_string(memory_area_fallback_size(area)) + " ";
  }
  // The order of the letters is the order of kMemoryAreas, and the strings below follow it. Each
  // width and size is followed by a space, hence the blank at the end of the expected text.
  EXPECT_EQ(letters, "PMDCTR");
  EXPECT_EQ(widths, "bit bit word word word float ");
  EXPECT_EQ(sizes, "64 1024 200 100 128 50 ");
  std::string texts;
  for (W width : {W::Bit, W::Byte, W::Word, W::Dword, W::Real})
    texts += std::string(address_width_text(width)) + " ";
  EXPECT_EQ(texts, "bit byte word dword float ");
}

}  // namespace
}  // namespace velkac
