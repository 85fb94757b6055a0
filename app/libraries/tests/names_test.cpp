/*
 * Runs tables of names and board ids through the library-name checks and compares the returned
 * value or the exact refusal text. validate_library_name is tested for its trimming and for which
 * rule speaks when several apply; the smaller helpers are then tested for how they match device
 * names, letters and folder ids. The tests share no state and touch no disk.
 */
#include <gtest/gtest.h>

#include <velka/libraries/names.hpp>

namespace velka::libraries {
namespace {

TEST(LibraryNames, AcceptsTheTrimmedNameOrRefusesWithTheFirstRule) {
  const std::string empty = "라이브러리 이름이 비어 있거나 유효하지 않습니다.";
  const std::string chars = "이름에 사용할 수 없는 문자가 있습니다: ";
  const std::string dot = "라이브러리 이름은 점/공백으로 끝날 수 없습니다: ";
  const std::string device = "'은(는) Windows 예약 디바이스명으로 라이브러리 이름으로 사용할 수 없습니다.";
  struct Case {
    std::string input;
    std::string accepted;  // empty: refused with `refusal`
    std::string refusal;
  };
  // Text is trimmed before it is judged, so "MyLib. " is refused as "MyLib.". The trailing dot is
  // judged before the device name, so "con." gets the dot text. Device names are matched on the
  // part before the first dot: "LPT9.tar.gz" is refused while "console.h" passes.
  const std::vector<Case> cases = {
      {"", "", empty},
      {"   ", "", empty},
      {" . ", "", empty},
      {"..", "", empty},
      {"...", "", dot + "..."},
      {"  Servo ", "Servo", ""},
      {"Servo\t", "Servo", ""},
      {"Servo\u3000", "Servo", ""},
      {"a/b", "", chars + "a/b"},
      {" a\\b ", "", chars + "a\\b"},
      {"C:lib", "", chars + "C:lib"},
      {"why?", "", chars + "why?"},
      {"say\"", "", chars + "say\""},
      {"MyLib.", "", dot + "MyLib."},
      {"MyLib. ", "", dot + "MyLib."},
      {"con", "", "'con" + device},
      {" aux ", "", "'aux" + device},
      {"nul.txt", "", "'nul.txt" + device},
      {"LPT9.tar.gz", "", "'LPT9.tar.gz" + device},
      {"cOm5", "", "'cOm5" + device},
      {"con.", "", dot + "con."},
      {"COM0", "COM0", ""},
      {"COM10", "COM10", ""},
      {"console.h", "console.h", ""},
      {".con", ".con", ""},
      {"Ctl\x01Lib", "Ctl\x01Lib", ""},
      // U+0000 would end the folder name for the kernel.
      {std::string("Servo\0evil", 10), "", chars + std::string("Servo\0evil", 10)},
      {std::string("\0", 1), "", chars + std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    auto r = validate_library_name(c.input);
    if (c.accepted.empty()) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.refusal) << c.input;
    } else {
      ASSERT_TRUE(r) << c.input << ": " << r.error();
      EXPECT_EQ(*r, c.accepted);
    }
  }
}

// Nothing is cut at a dot here, so "con.txt" is not reserved although validate_library_name
// refuses "nul.txt".
TEST(LibraryNames, DeviceNamesAreTestedWhole) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false}, {"con.txt", false}, {"ＣＯＮ", false}, {"prn", true}, {"Nul", true},
      {"LPT1", true}, {"LPT0", false}, {"COM9", true}, {"COM", false}, {"CONX", false},
  };
  for (const auto& [text, reserved] : cases) EXPECT_EQ(is_reserved_device_name(text), reserved) << text;
}

TEST(LibraryNames, ComparesAsciiLettersOnlyWithoutCase) {
  EXPECT_TRUE(ascii_iequal("Servo", "sERVO"));
  EXPECT_FALSE(ascii_iequal("é", "É"));
  EXPECT_FALSE(ascii_iequal("Servo", "Servo "));
}

TEST(LibraryNames, BoardIdsThatCannotNameAFolder) {
  for (std::string id : {"", ".", "..", "a/b", "a\\b", "C:uno"}) EXPECT_FALSE(board_id_fits_folder(id)) << id;
  // The explicit length keeps the NUL and the byte after it; a plain literal would end at "uno"
  // and fit.
  EXPECT_FALSE(board_id_fits_folder(std::string("uno\0x", 5)));
  // "CON" fits, so this check is looser than the one for library names.
  for (std::string id : {"uno", " uno", "CON", "plc2560"}) EXPECT_TRUE(board_id_fits_folder(id)) << id;
}

}  // namespace
}  // namespace velka::libraries
