// The payload writer: the refusals in their order of checking, and the
// layout of one small example byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include <velka/upload/payload.hpp>

namespace velka::upload {
namespace {

using namespace payload_error;

// The smallest shape the packer takes for an executable is the two letters "MZ". The size guards
// let tests ask for 0 or 1 byte as well.
std::vector<std::uint8_t> pe_template(std::size_t size) {
  std::vector<std::uint8_t> t(size, 0x90);
  if (size >= 1) t[0] = 'M';
  if (size >= 2) t[1] = 'Z';
  return t;
}

// A payload that packs without error. The refusal cases each change a fresh copy, so the reported
// error comes from that change alone.
UploaderPayload small_payload() {
  UploaderPayload p;
  p.image.assign(256, 0xAB);
  p.base = 0;
  p.program_bytes = 200;
  p.profile = *select_target_profile("atmega2560", "wiring", 115200, 253952);
  p.language = 2;
  p.project_name = "P";
  p.board_name = "B";
  p.board_id = "b";
  p.fqbn = "f";
  p.export_time = 1'800'000'000;
  p.studio_version = "2.2.0";
  p.verify_after_write = true;
  return p;
}

// Reads a little-endian integer: bytes 95 01 give 0x0195, or 405. Each byte is widened to T before
// the shift, because shifting a plain int by up to 56 bits for a 64-bit value would be undefined.
// at() throws if the read runs past the end.
template <class T>
T le(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes.at(at + i)) << (8 * i));
  return value;
}

// The 32-byte trailer starts at 1405: block length (8 bytes), CRC at 1413 (4), version at 1417
// (2), ten zero bytes from 1419, and the 8-byte mark that ends the file.
TEST(Payload, TheSmallExampleLaysOutAsDocumented) {
  auto out = pack_uploader(pe_template(1000), small_payload());
  ASSERT_TRUE(out.has_value()) << payload_error_text(out.error());
  ASSERT_EQ(out->size(), 1437u);
  EXPECT_EQ(std::string(out->end() - 8, out->end()), "VELKAUPL");
  EXPECT_EQ(le<std::uint64_t>(*out, 1405), 405u);
  EXPECT_EQ(le<std::uint16_t>(*out, 1417), 1u);
  for (std::size_t i = 1419; i < 1429; ++i) EXPECT_EQ((*out)[i], 0) << i;
  EXPECT_TRUE(std::equal(out->begin(), out->begin() + 1000, pe_template(1000).begin()));
  // The CRC covers just the block, without the template before it or the trailer after it.
  const std::vector<std::uint8_t> block(out->begin() + 1000, out->begin() + 1405);
  EXPECT_EQ(le<std::uint32_t>(*out, 1413), crc32(block));

  // Walk the items: tags in order, lengths and a few values.
  const std::vector<std::uint16_t> tags = {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21, 22, 23};
  const std::vector<std::uint32_t> lengths = {260, 1, 4, 1, 3, 2, 4, 4, 4, 2, 1, 1, 1, 1, 8, 5, 1};
  std::size_t at = 0;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(le<std::uint16_t>(block, at), tags[i]);
    EXPECT_EQ(le<std::uint32_t>(block, at + 2), lengths[i]) << tags[i];
    // An item is a 2-byte tag, a 4-byte length and then the value, hence 6 bytes of header.
    at += 6 + lengths[i];
  }
  // No bytes may be left over: the values add up to 303 and the 17 headers to 102, together 405.
  EXPECT_EQ(at, block.size());
  EXPECT_EQ(block[6 + 260 + 6], 2);                   // protocol Stk500v2
  // The first item takes 266 bytes and the second 7, so the third starts at 273 and its value
  // follows the header at 279.
  EXPECT_EQ(le<std::uint32_t>(block, 273 + 6), 115200u);
}

// 0xCBF43926 is the published check value of CRC-32 for the digits 1 to 9; empty input gives 0.
TEST(Payload, Crc32IsTheStandardOne) {
  const std::string text = "123456789";
  EXPECT_EQ(crc32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
  EXPECT_EQ(crc32({}), 0u);
}

// One rejected call: the template to use, a change applied to small_payload(), and the expected
// error with its text.
struct Refusal {
  const char* name;
  std::vector<std::uint8_t> tmpl;
  std::function<void(UploaderPayload&)> change;
  PayloadError error;
  std::string text;
};

TEST(Payload, RefusalsComeInTheirOrder) {
  // A finished output starts with "MZ" like its template, so it passes the executable check and
  // reaches the one for an existing payload.
  auto packed = *pack_uploader(pe_template(1000), small_payload());
  const std::vector<std::uint8_t> zm = {'Z', 'M', 0, 0};
  const std::vector<Refusal> cases = {
      {"empty template", {}, [](UploaderPayload&) {}, NotPe{}, "템플릿이 PE 실행 파일이 아니다"},
      {"one byte", {'M'}, [](UploaderPayload&) {}, NotPe{}, "템플릿이 PE 실행 파일이 아니다"},
      {"ZM", zm, [](UploaderPayload&) {}, NotPe{}, "템플릿이 PE 실행 파일이 아니다"},
      {"packed twice", packed, [](UploaderPayload&) {}, AlreadyPacked{}, "템플릿에 이미 페이로드가 있다"},
      {"speed 0 before page size 0", pe_template(2),
       [](UploaderPayload& p) {
         // Both fields are invalid, so the reported tag 3 proves that speed is checked before page
         // size, tag 6.
         p.profile.speed = 0;
         p.profile.page_size = 0;
       },
       InvalidField{3, "0 bps"}, "태그 0x0003 값이 잘못됐다: 0 bps"},
      {"page size 0", pe_template(2), [](UploaderPayload& p) { p.profile.page_size = 0; },
       InvalidField{6, "페이지 크기 0"}, "태그 0x0006 값이 잘못됐다: 페이지 크기 0"},
      {"empty image, unaligned base", pe_template(2),
       [](UploaderPayload& p) {
         // The base is off a page boundary as well, but the empty image is reported first.
         p.image.clear();
         p.base = 0x1F05;
       },
       InvalidField{1, "빈 이미지"}, "태그 0x0001 값이 잘못됐다: 빈 이미지"},
      {"unaligned base", pe_template(2), [](UploaderPayload& p) { p.base = 0x1F05; },
       InvalidField{1, "base 0x1f05 가 페이지 256 B 배수가 아님"},
       "태그 0x0001 값이 잘못됐다: base 0x1f05 가 페이지 256 B 배수가 아님"},
      {"image of 300 bytes", pe_template(2), [](UploaderPayload& p) { p.image.assign(300, 0); },
       InvalidField{1, "길이 300 B 가 페이지 256 B 배수가 아님"},
       "태그 0x0001 값이 잘못됐다: 길이 300 B 가 페이지 256 B 배수가 아님"},
      {"past 2^32", pe_template(2), [](UploaderPayload& p) { p.base = 0xFFFFFF00u; p.image.assign(512, 0); },
       InvalidField{1, "이미지가 32 비트 주소 공간을 넘음"},
       "태그 0x0001 값이 잘못됐다: 이미지가 32 비트 주소 공간을 넘음"},
      {"chip and protocol", pe_template(2), [](UploaderPayload& p) { p.profile.protocol = UploadProtocol::Stk500v1; },
       InvalidField{2, "ATmega2560 에는 Stk500v1 를 쓰지 않는다(지원 = Stk500v2)"},
       "태그 0x0002 값이 잘못됐다: ATmega2560 에는 Stk500v1 를 쓰지 않는다(지원 = Stk500v2)"},
      {"STK500v2 image above 0", pe_template(2), [](UploaderPayload& p) { p.base = 0x100; },
       InvalidField{1, "STK500v2 이미지는 0 번지에서 시작해야 한다(base 0x100, 부트로더가 0 부터 순서대로 지움)"},
       "태그 0x0001 값이 잘못됐다: STK500v2 이미지는 0 번지에서 시작해야 한다(base 0x100, 부트로더가 0 부터 순서대로 "
       "지움)"},
      {"one page past the limit", pe_template(2),
       [](UploaderPayload& p) { p.image.assign(p.profile.flash_limit + 256, 0); },
       ExceedsFlash{253952 + 256, 253952}, "이미지 끝 254208 B 가 flash 한도 253952 B 를 넘는다"},
      {"NUL in the project name first", pe_template(2),
       [](UploaderPayload& p) {
         // The explicit lengths keep the NUL inside the strings; a plain literal would end at it.
         // Both names are bad, and tag 17, the project name, must be the one reported.
         p.project_name = std::string("a\0b", 3);
         p.board_name = std::string("\0", 1);
       },
       InvalidField{17, "문자열에 NUL"}, "태그 0x0011 값이 잘못됐다: 문자열에 NUL"},
      {"NUL in the version", pe_template(2), [](UploaderPayload& p) { p.studio_version = std::string("\0", 1); },
       InvalidField{22, "문자열에 NUL"}, "태그 0x0016 값이 잘못됐다: 문자열에 NUL"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // A new payload for each case keeps one change from leaking into the next.
    UploaderPayload p = small_payload();
    c.change(p);
    auto out = pack_uploader(c.tmpl, p);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.error);
    EXPECT_EQ(payload_error_text(out.error()), c.text);
  }
}

TEST(Payload, EdgesThatPass) {
  // "MZ" alone is a template; an image that ends at the limit; a
  // Stk500v1 image above 0; empty texts become empty items.
  UploaderPayload p = small_payload();
  // The limit of 253952 bytes is exactly 992 pages of 256, so this image is page-aligned and ends
  // on the limit; one page more is refused above.
  p.image.assign(p.profile.flash_limit, 0);
  EXPECT_TRUE(pack_uploader(pe_template(2), p).has_value());

  p = small_payload();
  // The profile is switched to a chip with Stk500v1 before the base is raised, since Stk500v2
  // would refuse 0x100.
  p.profile = *select_target_profile("atmega128", "arduino", 115200, 126976);
  p.base = 0x100;
  p.project_name.clear();
  p.board_name.clear();
  p.board_id.clear();
  p.fqbn.clear();
  auto out = pack_uploader(pe_template(2), p);
  ASSERT_TRUE(out.has_value());
  // Empty texts still cost their 6-byte headers. The 17 headers take 102 bytes and the values
  // other than the image 43, which gives 145. The template adds 2, the image 256 and the trailer
  // 32.
  EXPECT_EQ(out->size(), 2u + 145 + 256 + 32);
}

}  // namespace
}  // namespace velka::upload
