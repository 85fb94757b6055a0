// list_boards over folders written by the tests.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <support/toml.hpp>
#include <velkac/board/queries.hpp>

#include "fixture.hpp"

namespace velkac {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using test::minimal_board;

// What one list_boards call gave, reduced to what the tests compare: the ids in listing order and
// the warning texts in the order the callback received them.
struct Listed {
  std::vector<std::string> ids;
  std::vector<std::string> warnings;
};

// Lists the folder and gathers each warning through the callback. A listing that fails is recorded
// as a test failure and returns with no ids, so the caller goes on and its own id check fails as
// well.
Listed list(const test::TempFolder& folder) {
  Listed out;
  auto json = list_boards(folder.path(), [&](const std::string& w) { out.warnings.push_back(w); });
  EXPECT_TRUE(json) << json.error();
  // EXPECT_TRUE does not end the function, so the result has to be tested again before it is
  // dereferenced.
  if (json) {
    for (const auto& entry : *json) out.ids.push_back(entry["id"].get<std::string>());
  }
  return out;
}

// Names compare by their UTF-8 bytes, not by alphabet: the capitals B, G and Z (0x42 to 0x5A) come
// before the small a (0x61), and the Korean name, whose first byte is 0xEA, comes last. "Bet" is a
// prefix of "Beta" and so goes before it.
TEST(ListBoards, SortsByDisplayNameBytewise) {
  test::TempFolder folder;
  folder.write("b.toml", minimal_board("b", "Beta"));
  folder.write("a.toml", minimal_board("a", "alpha"));
  folder.write("g.toml", minimal_board("g", "Gamma"));
  folder.write("k.toml", minimal_board("k", "가"));
  folder.write("z.toml", minimal_board("z", "Z"));
  folder.write("bb.toml", minimal_board("bb", "Bet"));
  const Listed listed = list(folder);
  EXPECT_THAT(listed.ids, ElementsAre("bb", "b", "g", "z", "a", "k"));
  EXPECT_THAT(listed.warnings, IsEmpty());
}

// The order file puts its ids first, in its own order, and the boards it does not name follow by
// display name. An id that matches no board costs a warning but does not stop the ids after it: c
// and a are still placed.
TEST(ListBoards, OrderFilePlacesItsIdsFirst) {
  test::TempFolder folder;
  // The id is also the display name, so the order without an order file is a, b, c.
  for (std::string id : {"a", "b", "c"}) folder.write(id + ".toml", minimal_board(id, id));
  folder.write("order.toml", "order = [\"c\", \"x\", \"a\"]\n");
  Listed listed = list(folder);
  EXPECT_THAT(listed.ids, ElementsAre("c", "a", "b"));
  EXPECT_THAT(listed.warnings,
              ElementsAre("boards/order.toml references unknown board id x — skipped"));

  // Placing a board uses it up: the second "a" finds no board left and is warned about like an
  // unknown id. Each write replaces the whole file, so nothing of the previous order remains.
  folder.write("order.toml", "order = [\"a\", \"a\"]\ncomment = \"extra keys are ignored\"\n");
  listed = list(folder);
  EXPECT_THAT(listed.ids, ElementsAre("a", "b", "c"));
  EXPECT_THAT(listed.warnings,
              ElementsAre("boards/order.toml references unknown board id a — skipped"));

  // An empty list is a valid order file and leaves the order by name.
  folder.write("order.toml", "order = []\n");
  EXPECT_THAT(list(folder).ids, ElementsAre("a", "b", "c"));
}

// An order file that cannot be used must not cost the user the boards: they are still listed by
// name, and the warning gives the full path and the parser's text.
TEST(ListBoards, InvalidOrderFileIsWarnedAndIgnored) {
  test::TempFolder folder;
  folder.write("b.toml", minimal_board("b", "B"));
  folder.write("a.toml", minimal_board("a", "A"));
  const std::string path = (folder.path() / "order.toml").string();

  // The missing key has no place in the text, so the error is rendered with the empty span at the
  // start of the file.
  folder.write("order.toml", "list = [\"b\"]\n");
  Listed listed = list(folder);
  EXPECT_THAT(listed.ids, ElementsAre("a", "b"));
  EXPECT_THAT(listed.warnings,
              ElementsAre("skip invalid " + path + ": " +
                          support::toml::render_error("list = [\"b\"]\n", {0, 0},
                                                      "missing field `order`")));

  folder.write("order.toml", "order = [\"b\"]\norder = [\"a\"]\n");
  listed = list(folder);
  EXPECT_THAT(listed.ids, ElementsAre("a", "b"));
  // Stops here when the count is wrong, because the next checks index the first warning.
  ASSERT_EQ(listed.warnings.size(), 1u);
  EXPECT_THAT(listed.warnings[0], StartsWith("skip invalid " + path + ": TOML parse error"));
  EXPECT_THAT(listed.warnings[0], HasSubstr("duplicate key `order`"));

  folder.write("order.toml", "order = [1]\n");
  listed = list(folder);
  ASSERT_EQ(listed.warnings.size(), 1u);
  EXPECT_THAT(listed.warnings[0], HasSubstr("invalid type: integer `1`, expected a string"));

  // Not UTF-8: no order and no warning.
  folder.write("order.toml", "order = [\"b\xFF\"]\n");
  listed = list(folder);
  EXPECT_THAT(listed.ids, ElementsAre("a", "b"));
  EXPECT_THAT(listed.warnings, IsEmpty());
}

// One folder holds good boards, names that are passed over without a word, and broken boards that
// are each warned about. The ids and the complete set of warnings are compared, so a file that
// changes groups fails the test.
TEST(ListBoards, SkipsWhatIsNoBoardFileAndWarnsAboutBrokenBoards) {
  test::TempFolder folder;
  folder.write("good.toml", minimal_board("good", "Good"));
  // The listed id comes from the file's content, not from its name.
  folder.write("named-otherwise.toml", minimal_board("inside-id", "Inside"));
  // Listing does not apply the id rule of load_board_file, so an id that looks like a path is
  // still listed.
  folder.write("hostile-id.toml", minimal_board("../x", "Path-like id"));
  // Skipped silently.
  folder.write("CAPS.TOML", minimal_board("caps", "Caps"));
  // The extension is matched with its case.
  folder.write("mixed.Toml", minimal_board("mixed", "Mixed"));
  folder.write(".toml", minimal_board("dot", "Dot"));
  folder.write("noext", minimal_board("noext", "No extension"));
  // Folders below the board folder are not searched.
  folder.write("defaults/good.toml", minimal_board("nested", "Nested"));
  folder.write("order.toml", "order = []\n");
  // Broken: each warned about, none stops the others.
  folder.write("Order.toml", "order = [\"good\"]\n");
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, so the text is not UTF-8.
  folder.write("utf8.toml", "[board]\nid = \"\xC3\x28\"\n");
  folder.write("syntax.toml", "[board\n");
  // The pin has neither usepin nor ldindex, which is allowed, so the bad arduino_pin is the rule
  // that breaks.
  folder.write("check.toml", minimal_board("check", "Check", "\n[[pins]]\nname = \"x\"\n"
                                                             "arduino_pin = \"D1\"\n"
                                                             "direction = \"IN\"\n"
                                                             "kind = \"DIGITAL\"\n"));
  // The padding is a TOML comment, so nothing but the size is wrong. It adds "# " and a line end
  // to the limit, which is the 3 in the expected size.
  folder.write("big.toml", minimal_board("big", "Big") + "# " +
                               std::string(kMaxBoardFileBytes, 'x') + "\n");
  std::filesystem::create_directory(folder.path() / "folder.toml");
  // A pipe with no writer would block a plain open for reading, so a listing that tried one would
  // hang here.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.toml").c_str(), 0600), 0);

  const Listed listed = list(folder);
  EXPECT_THAT(listed.ids, ElementsAre("good", "inside-id", "../x"));
  const auto p = [&](std::string_view name) { return (folder.path() / name).string(); };
  std::vector<std::string> warnings;
  std::string syntax;
  // The syntax warning is put aside because its parser text is checked by prefix only; each other
  // warning is appended and compared whole.
  for (const std::string& w : listed.warnings) {
    (w.find(p("syntax.toml")) != std::string::npos ? syntax : warnings.emplace_back()) = w;
  }
  // The order of warnings across files is not part of the check, so both lists are sorted before
  // they are compared.
  std::sort(warnings.begin(), warnings.end());
  // Order.toml is among the broken boards since just the lower-case name is the order file; with a
  // capital it is read as a board and lacks its `board` table.
  std::vector<std::string> expected = {
      "skip invalid board " + p("Order.toml") + ": TOML parse: " +
          support::toml::render_error("order = [\"good\"]\n", {0, 0}, "missing field `board`"),
      "skip invalid board " + p("big.toml") + ": I/O error: file too large: " +
          std::to_string(minimal_board("big", "Big").size() + kMaxBoardFileBytes + 3) +
          " bytes (the limit is 1048576 bytes)",
      "skip invalid board " + p("check.toml") +
          ": validation: pin x has invalid arduino_pin D1 (expected integer like \"24\" or "
          "Arduino alias like \"A0\")",
      "skip invalid board " + p("folder.toml") + ": I/O error: Is a directory",
      "skip invalid board " + p("pipe.toml") + ": I/O error: not a regular file",
      "skip invalid board " + p("utf8.toml") + ": I/O error: stream did not contain valid UTF-8",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warnings, expected);
  EXPECT_THAT(syntax, StartsWith("skip invalid board " + p("syntax.toml") +
                                 ": TOML parse: TOML parse error at line 1"));
}

// Comparing the dumped text fixes the key order too. A board without a category shows VELKA, one
// without serial menus shows an empty array, and sizes keep the file's order, as in [128,64].
TEST(ListBoards, EntriesCarryIdNameCategoryAndSerialMenus) {
  test::TempFolder folder;
  folder.write("t1.toml", test::kBaseBoard);
  folder.write("m.toml", minimal_board("m", "Minimal"));
  auto json = list_boards(folder.path());
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->dump(),
            R"([{"id":"m","display_name":"Minimal","category":"VELKA","serial_rx_menus":[]},)"
            R"({"id":"t1","display_name":"Test board","category":"DOLMIR","serial_rx_menus":[)"
            R"({"channel":1,"menu":"rx1","sizes":[64,128,256]},)"
            R"({"channel":2,"menu":"rx2","sizes":[128,64]}]}])");
}

// An id in the order file places one board, not every board with that id. "M other" in the middle
// shows that "A two" was the one placed, since it would otherwise sort before "M other".
TEST(ListBoards, SameIdTwiceIsListedTwice) {
  test::TempFolder folder;
  folder.write("one.toml", minimal_board("same", "Z one"));
  folder.write("two.toml", minimal_board("same", "A two"));
  folder.write("other.toml", minimal_board("other", "M other"));
  folder.write("order.toml", "order = [\"same\"]\n");
  auto json = list_boards(folder.path());
  ASSERT_TRUE(json);
  ASSERT_EQ(json->size(), 3u);
  // The first collected goes first; the other follows in name order.
  EXPECT_EQ((*json)[0]["id"], "same");
  EXPECT_EQ((*json)[2]["id"], "same");
  EXPECT_EQ((*json)[1]["display_name"], "M other");
}

// A folder that cannot be read is an error of the whole call, unlike a broken board, which is a
// warning.
TEST(ListBoards, FolderThatCannotBeListedRejects) {
  test::TempFolder folder;
  auto missing = list_boards(folder.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "read boards dir: No such file or directory");
  folder.write("file", "x");
  auto not_folder = list_boards(folder.path() / "file");
  ASSERT_FALSE(not_folder);
  EXPECT_THAT(not_folder.error(), StartsWith("read boards dir: "));

  // The folder still holds the file without extension, which is no board, so the result is an
  // empty array and no error.
  auto empty = list_boards(folder.path());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), "[]");
}

}  // namespace
}  // namespace velkac
