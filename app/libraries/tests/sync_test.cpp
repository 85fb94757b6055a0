/*
 * Exercises the copying of maker libraries from a program folder into a user's library folder, on
 * real folders below a scratch directory. A run takes the drop-ins first, then the board's
 * channel, then the common one, and a manifest records which copies the program owns. Later runs
 * use that record to decide what they may replace or remove, so tests with several runs depend on
 * the manifest left by the run before. The tests compare the returned result, the manifest on disk
 * and the copied text.
 */
#include <gtest/gtest.h>

#include <velka/libraries/sync.hpp>

#include "scratch.hpp"

namespace velka::libraries {
namespace {

using testing::Scratch;
namespace fs = std::filesystem;

// The program folder's maker libraries and a user library folder, each
// library a folder holding <name>.h with the text `text`.
class MakerSync : public ::testing::Test {
 public:
  // These paths are only computed, not created. A source folder exists once a test writes into it,
  // so an absent source is one that was never written.
  fs::path program() const { return dir.path() / "program"; }
  fs::path dropin() const { return program() / "libraries"; }
  fs::path common() const { return program() / "Library" / "Common"; }
  fs::path board(const std::string& id) const { return program() / "Library" / id; }
  fs::path root() const { return dir.path() / "root"; }
  fs::path library() const { return root() / "libraries"; }
  fs::path manifest() const { return root() / kManifestFileName; }

  // The text marks where a copy came from, which tells the sources apart when two hold the same
  // name.
  static void lib(const fs::path& folder, const std::string& name, const std::string& text = "maker") {
    testing::write(folder / name / (name + ".h"), text);
  }
  // With board_folder false the board path is empty while the id is still passed on, as for an id
  // that names no folder.
  SyncFolders folders(const std::string& board_id, bool board_folder = true) const {
    return {dropin(), common(), board_folder ? board(board_id) : fs::path(), board_id, library(), manifest()};
  }
  // The remover can be replaced, so a test can make one chosen removal fail without relying on
  // file permissions.
  std::expected<ChannelSyncResult, std::string> run(const std::string& board_id, const RemoveTree& remove = remove_tree) {
    return sync_vendor_libraries(folders(board_id), remove);
  }
  // Shared lies in both channels with different text, so its copied header shows which channel
  // won.
  void standard_sources() {
    lib(dropin(), "Alpha");
    lib(dropin(), "Beta");
    lib(board("uno"), "Plc");
    lib(board("uno"), "Shared", "board");
    lib(common(), "Shared", "common");
    lib(common(), "Wire");
  }
  Scratch dir;
};

TEST_F(MakerSync, FirstAndSecondRunCopyEverySourceAndRecordIt) {
  standard_sources();
  // Shared is reported once although two channels hold it. The board's copy wins, so the manifest
  // files it under "uno" and leaves only Wire in the common list.
  const ChannelSyncResult expected{{"Alpha", "Beta"}, {}, {}, {"Plc", "Shared", "Wire"}};
  const ManifestV2 recorded{{"Alpha", "Beta"}, {"Wire"}, {{"Plc", "uno"}, {"Shared", "uno"}}};
  // The second round finds its own copies in place. The manifest marks them as owned, so they are
  // copied again and not reported as conflicts.
  for (int round = 0; round < 2; ++round) {
    auto result = run("uno");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(read_library_manifest(manifest()), recorded);
  }
  EXPECT_EQ(testing::read(library() / "Shared" / "Shared.h"), "board");
  EXPECT_EQ(to_json(expected).dump(),
            R"({"copied":["Alpha","Beta"],"removed":[],"conflicts":[],"vendor_copied":["Plc","Shared","Wire"]})");
}

TEST_F(MakerSync, NeverTouchesAFolderItDoesNotOwn) {
  lib(dropin(), "Servo");
  lib(common(), "Wire");
  lib(library(), "servo", "user");
  lib(library(), "WIRE", "user");
  testing::write(library() / "Beta", "a user's file");
  lib(dropin(), "Beta");
  // Names clash without regard to case: the user's "servo" blocks the drop-in "Servo", and a plain
  // file blocks Beta. A blocked drop-in is reported as a conflict, while the blocked channel
  // library Wire is skipped without a report.
  auto result = run("uno");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (ChannelSyncResult{{}, {}, {"Beta", "Servo"}, {}}));
  EXPECT_EQ(testing::read(library() / "servo" / "servo.h"), "user");
  EXPECT_EQ(testing::read(library() / "WIRE" / "WIRE.h"), "user");
  EXPECT_EQ(read_library_manifest(manifest()), ManifestV2{});
}

TEST_F(MakerSync, FollowsTheSourcesFromRunToRun) {
  standard_sources();
  ASSERT_TRUE(run("uno"));
  // A drop-in takes over a channel's copy; Beta is gone from the drop-in
  // folder; the next board has its own channel.
  fs::remove_all(dropin() / "Beta");
  lib(dropin(), "Wire", "dropin");
  lib(board("mega"), "Shared", "mega");
  auto result = run("mega");
  ASSERT_TRUE(result) << result.error();
  // Wire moves from the common list to the drop-ins, so the common channel no longer copies it.
  // Beta goes because its source is gone, and Plc because it was recorded for "uno" and this run
  // is for "mega".
  EXPECT_EQ(*result, (ChannelSyncResult{{"Alpha", "Wire"}, {"Beta", "Plc"}, {}, {"Shared"}}));
  EXPECT_EQ(read_library_manifest(manifest()), (ManifestV2{{"Alpha", "Wire"}, {}, {{"Shared", "mega"}}}));
  EXPECT_EQ(testing::read(library() / "Wire" / "Wire.h"), "dropin");
  EXPECT_EQ(testing::read(library() / "Shared" / "Shared.h"), "mega");
  EXPECT_FALSE(fs::exists(library() / "Beta"));
  EXPECT_FALSE(fs::exists(library() / "Plc"));

  // Missing folders keep what they listed: no drop-in folder, no common
  // folder, and a board id that names no folder.
  fs::remove_all(dropin());
  fs::remove_all(common());
  // An absent source folder is not read as an empty one, or this run would remove Alpha, Wire and
  // Shared.
  result = sync_vendor_libraries(folders("MEGA", false));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, ChannelSyncResult{});
  EXPECT_EQ(read_library_manifest(manifest()), (ManifestV2{{"Alpha", "Wire"}, {}, {{"Shared", "mega"}}}));
  EXPECT_TRUE(fs::exists(library() / "Shared"));
}

TEST_F(MakerSync, ListsOnlyFolderNamesThatPassTheNameCheckInByteOrder) {
  for (const char* name : {"alpha", "Zeta", "Beta", "con", "trailing."}) lib(dropin(), name);
  testing::write(dropin() / "File.h", "");
  // A link to a folder counts as a library folder, so Linked is expected in the list.
  fs::create_directory_symlink(dropin() / "Beta", dropin() / "Linked");
  // No header anywhere: no library (a build tree's CMakeFiles, say).
  testing::write(dropin() / "CMakeFiles" / "app.dir" / "src" / "main.cpp.o", "object");
  // The header extension is matched with case: "Upper.H" does not make Upper a library.
  testing::write(dropin() / "Upper" / "Upper.H", "");
  auto names = list_library_dirs(dropin());
  ASSERT_TRUE(names);
  // Byte order puts capitals first, so "Zeta" comes before "alpha".
  EXPECT_EQ(*names, (std::vector<std::string>{"Beta", "Linked", "Zeta", "alpha"}));
  EXPECT_FALSE(list_library_dirs(dir.path() / "missing"));
}

// A failure in each phase: the run ends with the text of the failing step,
// and the manifest on disk is what the phases before it (and the part of
// the failing one done so far) built.
TEST_F(MakerSync, AFailureInEachPhaseLeavesTheManifestOfThePhasesBefore) {
  struct Scenario {
    const char* phase;
    std::function<void(MakerSync&)> inject;
    std::string failing_remove;  // the remover fails for this folder name
    std::string error;           // prefix
    ManifestV2 manifest;
  };
  // Copying follows the link to a target that does not exist and fails. The folder must exist
  // before the link is made, hence the lib call before Zboard gets its link.
  auto dangling = [](const fs::path& folder) { fs::create_symlink("/nonexistent/target", folder / "broken.h"); };
  const ManifestV2 old{{"OldDrop"}, {"OldCommon", "OldCommon2"}, {{"OldBoard", "mega"}, {"OldBoard2", "mega"}}};
  // Rows follow the order of the phases. In the last row OldCommon is already removed when
  // OldCommon2 fails, so the common list is Wire and OldCommon2. In the row before the board's own
  // removals, OldBoard fails first, so it and the unreached OldBoard2 are both still listed.
  const std::vector<Scenario> scenarios = {
      {"drop-in copy", [&](MakerSync& s) { dangling(s.dropin() / "Beta"); }, "", "파일 복사 실패(",
       {{"Alpha"}, old.vendor_common, old.vendor_board}},
      {"drop-in stale removal", [](MakerSync&) {}, "OldDrop", "stale 동기화본 제거 실패(",
       {{"Alpha", "Beta"}, old.vendor_common, old.vendor_board}},
      {"board channel", [&](MakerSync& s) { lib(s.board("uno"), "Zboard"); dangling(s.board("uno") / "Zboard"); }, "",
       "파일 복사 실패(", {{"Alpha", "Beta"}, old.vendor_common, {{"Plc", "uno"}, {"Shared", "uno"}}}},
      {"common channel", [&](MakerSync& s) { dangling(s.common() / "Wire"); }, "", "파일 복사 실패(",
       {{"Alpha", "Beta"}, {}, {{"Plc", "uno"}, {"Shared", "uno"}}}},
      {"old board entries", [](MakerSync&) {}, "OldBoard", "stale 동기화본 제거 실패(",
       {{"Alpha", "Beta"}, {"Wire"}, {{"Plc", "uno"}, {"Shared", "uno"}, {"OldBoard", "mega"}, {"OldBoard2", "mega"}}}},
      {"old common names", [](MakerSync&) {}, "OldCommon2", "stale 동기화본 제거 실패(",
       {{"Alpha", "Beta"}, {"Wire", "OldCommon2"}, {{"Plc", "uno"}, {"Shared", "uno"}}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.phase);
    // The scenarios share one fixture object, so each must start from an empty folder or it would
    // see the copies and links of the one before.
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    standard_sources();
    // The recorded old copies must exist on disk for their removal to be attempted on something
    // real.
    for (const char* name : {"OldDrop", "OldCommon", "OldCommon2", "OldBoard", "OldBoard2"}) lib(library(), name, "old");
    ASSERT_TRUE(write_library_manifest(manifest(), old));
    // The fault goes in after the sources are written, because it adds links inside their folders.
    scenario.inject(*this);
    const std::string failing = scenario.failing_remove;
    auto result = run("uno", [failing](const fs::path& path) {
      // Only the folder with the chosen name fails; other removals really happen, so the run
      // reaches the intended phase.
      if (!failing.empty() && path.filename() == failing) return std::make_error_code(std::errc::device_or_resource_busy);
      return remove_tree(path);
    });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(scenario.error)) << result.error();
    EXPECT_EQ(read_library_manifest(manifest()), scenario.manifest);
  }
}

TEST_F(MakerSync, TheFinalWriteFailureEndsTheRunAndNothingEndsItEarlier) {
  standard_sources();
  // Manifest writes during the run fail as well, but only the last one is reported.
  fs::create_directories(manifest());  // no file can replace a folder
  auto result = run("uno");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("매니페스트 쓰기 실패(" + manifest().string() + "): ")) << result.error();
  // Wire comes from the common channel, the last one copied, so its header shows that the run went
  // through the copying phases.
  EXPECT_EQ(testing::tree(library()).count("Wire/Wire.h"), 1u) << "every copy was made";
}

TEST_F(MakerSync, ALibraryFolderThatCannotBeMadeChangesNothing) {
  standard_sources();
  // With a file at the root path, the library folder below it cannot be created.
  testing::write(root(), "a file where the library root goes");
  auto result = run("uno");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("라이브러리 루트 생성 실패: ")) << result.error();
}

TEST_F(MakerSync, TheCommandJobFindsTheFoldersBesideTheProgram) {
  standard_sources();
  const fs::path config = dir.path() / "config";
  // The library folder and the manifest are expected below this user_root, which is why the
  // fixture's paths still apply.
  testing::write(config / "settings.toml", "[library]\nuser_root = \"" + root().string() + "\"\n");
  auto result = sync_library_channels(config, dir.path() / "data", "uno", program());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->vendor_copied, (std::vector<std::string>{"Plc", "Shared", "Wire"}));
  // The strings are built as std::string so that the id with a NUL keeps all 4 bytes and does not
  // turn into the valid "uno". A bad id is not an error; it only leaves out the board channel.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../uno", "a\\b", "C:uno", std::string("uno\0", 4)}) {
    result = sync_library_channels(config, dir.path() / "data", id, program());
    ASSERT_TRUE(result) << result.error();
    // No board channel: the common channel's Shared takes the place of the board's.
    EXPECT_EQ(result->vendor_copied, (std::vector<std::string>{"Shared", "Wire"})) << id;
    EXPECT_EQ(testing::read(library() / "Shared" / "Shared.h"), "common");
  }
  // An unknown program folder arrives as an error value, and its text must come back unchanged.
  auto failed = sync_library_channels(config, dir.path() / "data", "uno", std::unexpected(std::string("current_exe 실패: x")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "current_exe 실패: x");
}

TEST_F(MakerSync, VendorOwnedNamesAreSortedByBytesAndUnique) {
  const fs::path data = dir.path() / "data";
  // With no settings and no manifest the list is empty, and asking for it must not create the data
  // folder.
  EXPECT_TRUE(list_vendor_owned_libraries(dir.path() / "config", data).empty());
  EXPECT_FALSE(fs::exists(data));
  fs::create_directories(data / "arduino-user");
  ASSERT_TRUE(write_library_manifest(data / "arduino-user" / kManifestFileName,
                                     {{"Zeta"}, {"Wire", "Servo"}, {{"Servo", "a"}, {"servo", "b"}, {"Alpha", "c"}}}));
  // Zeta is a drop-in and is left out; only the two channel lists count. Servo stands in both and
  // appears once, while "servo" differs by case and stays a separate name.
  EXPECT_EQ(list_vendor_owned_libraries(dir.path() / "config", data),
            (std::vector<std::string>{"Alpha", "Servo", "Wire", "servo"}));
}

}  // namespace
}  // namespace velka::libraries
