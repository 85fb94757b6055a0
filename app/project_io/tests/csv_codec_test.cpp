// The CSV codec: records, fields, quoting, and the byte decoding of the
// three encodings (the code page checked against iconv).
#include <optional>
#include <string>
#include <vector>

#include <iconv.h>

#include <gtest/gtest.h>

#include <velka/project_io/csv_codec.hpp>

namespace velka::project_io {
namespace {

using Strings = std::vector<std::string>;

TEST(CsvRecords, CutAtLineBreaksOutsideQuotes) {
  struct Case {
    std::string text;
    Strings records;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a,b\r\nc,d\r\n", {"a,b", "c,d"}},
      {"\r\n\r\na\r\n\r\n\nb\r\r\n", {"a", "b"}},  // blank lines vanish
      {"a\nb\rc", {"a", "b", "c"}},                 // LF, CR, no final break
      {"   \n", {"   "}},                             // spaces are a record
      {"\"x\r\ny\",z\r\nw", {"\"x\r\ny\",z", "w"}},  // CR LF inside quotes stays
      {"a\"b\nc\nd\"e\nf", {"a\"b\nc\nd\"e", "f"}},  // a stray quote joins lines
      {"\"\"\"\"\n1", {"\"\"\"\"", "1"}},            // doubled quotes flip twice
      {"open \"quote\nto the end", {"open \"quote\nto the end"}},
      {"한글,\"줄\n바꿈\"\n끝", {"한글,\"줄\n바꿈\"", "끝"}},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_split_records(c.text), c.records) << c.text;
}

TEST(CsvFields, CutAtCommasOutsideQuotes) {
  struct Case {
    std::string record;
    Strings fields;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {",,,", {"", "", "", ""}},
      {"a,b,", {"a", "b", ""}},
      {" a , b ", {" a ", " b "}},                       // spaces kept
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},      // doubled quote inside
      {"\"\"a,b", {"a", "b"}},                            // "" opens and closes
      {"pre\"mid,dle\"post,z", {"premid,dlepost", "z"}},  // quotes anywhere
      {"\"x\" ,y", {"x ", "y"}},                          // after the closing quote
      {"\"open,to the end", {"open,to the end"}},
      {"\"ends\"", {"ends"}},
      {"\"line\r\nbreak\",2", {"line\r\nbreak", "2"}},
      {"a\"b", {"ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_split_fields(c.record), c.fields) << c.record;
}

TEST(CsvQuote, QuotesOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  spaced  ", "  spaced  "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\n", "\"\n\""},
      {"cr\rx", "\"cr\rx\""},
      {"심볼", "심볼"},
  };
  for (const auto& [value, written] : cases) EXPECT_EQ(csv_quote_field(value), written) << value;
}

TEST(CsvQuote, ReadsBackThroughTheSplitters) {
  const Strings values = {"plain", "a,b", "\"", "x\r\ny", "\"\"quoted\"\"", " lead", "trail ", "", "한, \"글\""};
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) line += (i ? "," : "") + csv_quote_field(values[i]);
  const Strings records = csv_split_records(line + "\r\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(csv_split_fields(records[0]), values);
}

TEST(CsvDecode, ChoosesTheEncoding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"D0,x", "D0,x"},
      {"\xEF\xBB\xBF주소", "\xEF\xBB\xBF주소"},  // valid UTF-8 keeps its mark
      {std::string("\xFF\xFE\xFC\xC8\x8C\xC1", 6), "주소"},
      {std::string("\xFE\xFF\xC8\xFC\xC1\x8C", 6), "주소"},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"\xC1\xD6\xBC\xD2,\xBD\xC9\xBA\xBC", "주소,심볼"},                  // code page 949
      {"\x81\x41", "갂"},                                                  // the unified Hangul extension
  };
  for (const auto& c : cases) {
    auto text = decode_csv_text(c.bytes, "import_symbols", "a.csv");
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(CsvDecode, RefusesMalformedBytesNamingCommandAndPath) {
  const std::vector<std::string> cases = {
      std::string("\xEF\xBB\xBF\xC0", 4),          // marked UTF-8, then a bad byte
      std::string("\xFF\xFE\x41", 3),              // odd UTF-16 length
      std::string("\xFF\xFE\x00\xD8\x41\x00", 6),  // unpaired high surrogate
      std::string("\xFE\xFF\xDC\x00", 4),          // lone low surrogate
      "\xC1",                                      // code page 949 cut after a lead byte
      "\x80",                                      // no such byte in code page 949
      "\xB0\xA1\xC9\xA1",                          // user-defined area, unmapped
  };
  for (const auto& bytes : cases) {
    auto text = decode_csv_text(bytes, "import_memory_writes", "/tmp/x y.csv");
    ASSERT_FALSE(text) << &bytes - cases.data();  // the case's index
    EXPECT_EQ(text.error(), "import_memory_writes: UTF-8/CP949 디코드 실패 (/tmp/x y.csv)");
  }
}

// Every two-byte sequence with a lead byte above 0x80, decoded one by one
// by the C library's iconv (what the iconv command runs) and by the codec,
// which goes through ICU: the same text, or both refuse it. Each pair comes
// after 가 in the code page (B0 A1), which is no UTF-8, so that pairs that
// happen to be valid UTF-8 reach the code page too.
TEST(CsvDecode, CodePageMatchesIconvOnEveryPair) {
  iconv_t cd = iconv_open("UTF-8", "CP949");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::size_t mismatches = 0, decoded = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x00; trail <= 0xFF; ++trail) {
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char out[16];
      char* in_p = in;
      char* out_p = out;
      std::size_t in_left = 2, out_left = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const bool ok = iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
      const std::optional<std::string> expected = ok ? std::optional<std::string>(std::string(out, out_p)) : std::nullopt;
      auto text = decode_csv_text("\xB0\xA1" + std::string(in, 2), "c", "p");
      std::optional<std::string> got;
      if (text) {
        EXPECT_TRUE(text->starts_with("가"));
        got = text->substr(3);
      }
      if (got) ++decoded;
      if (got != expected && mismatches++ < 10) {
        ADD_FAILURE() << std::hex << lead << " " << trail << ": iconv " << (expected ? *expected : "refused")
                      << ", codec " << (got ? *got : "refused");
      }
    }
  }
  // A byte above 0x7F alone, at the end and before an ASCII letter.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    for (const std::string tail : {"", "A"}) {
      const std::string bytes = "\xB0\xA1" + std::string(1, static_cast<char>(byte)) + tail;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char out[16];
      char* in_p = const_cast<char*>(bytes.data());
      char* out_p = out;
      std::size_t in_left = bytes.size(), out_left = sizeof out;
      const bool ok = iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
      const bool got = decode_csv_text(bytes, "c", "p").has_value();
      if (ok != got && mismatches++ < 10) ADD_FAILURE() << std::hex << byte << " + '" << tail << "': iconv " << ok;
    }
  }
  iconv_close(cd);
  EXPECT_EQ(mismatches, 0u);
  // 2350 KS X 1001 syllables, the 8822 of the extension, symbols and hanja.
  EXPECT_GT(decoded, 17000u);
}

}  // namespace
}  // namespace velka::project_io
