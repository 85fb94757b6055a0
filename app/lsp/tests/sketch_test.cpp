// The shadow sketch and the generated headers for the editor.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <support/fs.hpp>
#include <velka/lsp/sketch.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/startup/cleanup.hpp>
#include <velkac/project/new_project.hpp>
#include <velkac/project_reader/load.hpp>

#include "lsp_test_kit.hpp"

namespace velka::lsp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path kBoards = fs::path(VELKA_SOURCE_DIR) / "boards";

velkac::Project sample_project() {
  auto text = support::read_file(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "symbol_aliases.vk2");
  auto project = velkac::load_project_toml(*text);
  EXPECT_TRUE(project);
  return *project;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(ShadowSketch, NamesAndUris) {
  EXPECT_EQ(strip_ino_suffix("main.ino.ino"), "main");
  EXPECT_EQ(strip_ino_suffix("Main.INO"), "Main.INO");
  EXPECT_EQ(strip_ino_suffix(".ino"), "");
  struct Case {
    const char* name;
    const char* message;  // nullptr: passes
  };
  const std::vector<Case> cases = {
      {"main", nullptr},
      {"main.ino", nullptr},
      {"", "스케치 name 이 비어있음"},
      {"a..b", "스케치 name 에 '..' traversal 불가: a..b"},
      {"..\\x", "스케치 name 에 '..' traversal 불가: ..\\x"},
      {"x/y", "스케치 name 에 경로구분자 불가: x/y"},
      {"x\\y", "스케치 name 에 경로구분자 불가: x\\y"},
      {"c:x", "스케치 name 에 ':' 불가: c:x"},
  };
  for (const Case& c : cases) {
    const auto checked = validate_sketch_name(c.name);
    if (c.message == nullptr) {
      EXPECT_TRUE(checked) << c.name;
    } else {
      EXPECT_EQ(testing::error_of(checked), c.message) << c.name;
    }
  }
  // A NUL would cut the file name short.
  EXPECT_FALSE(validate_sketch_name(std::string_view("a\0b", 3)));

  EXPECT_EQ(lsp_sketch_dir("/d", "main.ino", 4242), fs::path("/d/lsp-sketch/4242/main"));
  EXPECT_EQ(path_to_file_uri("/d/lsp-sketch/4242/a b/\xED\x95\x9C"), "file:///d/lsp-sketch/4242/a b/\xED\x95\x9C");
  EXPECT_EQ(path_to_file_uri("rel/x"), "file:///rel/x");
}

TEST(ShadowSketch, PruneRemovesOnlyStaleTabs) {
  TempDir dir;
  const fs::path root = dir.path() / "lsp-sketch";
  const fs::path folder = root / "1" / "main";
  fs::create_directories(folder / "sub.ino");
  for (const char* file : {"main.ino", "a.ino", "old.ino", "old.INO", "notes.txt", ".ino", "ino", "old.h", "old.cpp",
                           "cfg.h", "old.hpp"}) {
    ASSERT_TRUE(support::write_file_atomic(folder / file, "x"));
  }
  ASSERT_TRUE(support::write_file_atomic(dir.path() / "outside.ino", "keep me"));
  fs::create_symlink(dir.path() / "outside.ino", folder / "link.ino");
  fs::create_symlink(dir.path() / "nowhere", folder / "dangling.ino");

  ASSERT_TRUE(prune_shadow_folder(folder, root, {"main.ino", "a.ino", "cfg.h"}));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"main.ino", "a.ino", "old.INO", "notes.txt", "ino", "sub.ino",
                                                     "dangling.ino", "cfg.h", "old.hpp"}));
  EXPECT_EQ(*support::read_file(dir.path() / "outside.ino"), "keep me");  // the link went, not its file

  // A folder that does not exist is nothing to prune; one outside the
  // managed root is refused.
  EXPECT_TRUE(prune_shadow_folder(root / "1" / "none", root, {}));
  fs::create_directories(dir.path() / "elsewhere");
  const auto outside = prune_shadow_folder(dir.path() / "elsewhere", root, {});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "prune 대상 dir 이 관리 루트 밖: " + fs::canonical(dir.path() / "elsewhere").string() +
                                 " \xE2\x8A\x84 " + fs::canonical(root).string());
}

// The language server reads the folder whenever it likes: a file written
// again is read whole, old or new, never a part of it.
TEST(ShadowSketch, AFileWrittenAgainIsNeverReadInPart) {
  TempDir dir;
  const fs::path folder = dir.path() / "main";
  fs::create_directories(folder);
  const std::string a = "// a\n" + std::string(1 << 20, 'a');
  const std::string b = "// b\n" + std::string(1 << 19, 'b');
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> partial{0};
  ASSERT_TRUE(write_secondary_inos(folder, "main", {{"other", velkac::CodeLanguage::Ino, a}}));
  std::thread reader([&] {
    while (!done.load()) {
      auto text = support::read_file(folder / "other.ino");
      if (!text) continue;
      ++reads;
      if (*text != a && *text != b) ++partial;
    }
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(write_secondary_inos(folder, "main", {{"other", velkac::CodeLanguage::Ino, i % 2 ? a : b}}));
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(names_in(folder), std::set<std::string>{"other.ino"});  // no temporary file stays
}

// The payloads asked for right after the preparation, while clangd builds
// the tabs, replace no file: an inode that a replacement frees can be
// taken by the next file written, and clangd, which tells files apart by
// inode, would take that header for the tab it builds. A file whose text
// changed is replaced.
TEST(ShadowSketch, FilesThatHoldTheirTextAreNotWrittenAgain) {
  TempDir dir;
  velkac::Project project = sample_project();
  project.code.push_back({"aux", velkac::CodeLanguage::Ino, "#include \"velka_runtime.h\"\nvoid aux() { D1 = 1; }\n"});
  project.code.push_back({"cfg", velkac::CodeLanguage::H, "#pragma once\n"});
  ASSERT_EQ(project.code[0].name, "tank");
  ASSERT_TRUE(prepare_sketch(dir.path(), kBoards, "tank", project.code[0].content, project));
  const fs::path folder = lsp_sketch_dir(dir.path(), "tank");
  const auto inodes = [&] {
    std::map<std::string, ino_t> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      struct stat st {};
      EXPECT_EQ(::stat(entry.path().c_str(), &st), 0);
      out[entry.path().filename().string()] = st.st_ino;
    }
    return out;
  };
  const auto before = inodes();
  ASSERT_TRUE(before.contains("aux.ino") && before.contains("cfg.h") && before.contains("velka_runtime.h"));
  ASSERT_TRUE(header_payloads(dir.path(), kBoards, "tank", project));
  ASSERT_TRUE(resync_headers(dir.path(), kBoards, "tank", project));
  EXPECT_EQ(inodes(), before);

  project.code[project.code.size() - 2].content += "// more\n";
  ASSERT_TRUE(header_payloads(dir.path(), kBoards, "tank", project));
  auto after = inodes();
  EXPECT_NE(after["aux.ino"], before.at("aux.ino"));
  EXPECT_EQ(*support::read_file(folder / "aux.ino"), project.code[project.code.size() - 2].content);
  after.erase("aux.ino");
  auto unchanged = before;
  unchanged.erase("aux.ino");
  EXPECT_EQ(after, unchanged);

  // The main tab's file follows the project's text too, since the later
  // tabs read it as the build joins it.
  project.code[0].content += "int16_t later_seen;\n";
  ASSERT_TRUE(header_payloads(dir.path(), kBoards, "tank", project));
  EXPECT_EQ(*support::read_file(folder / "tank.ino"), project.code[0].content);
}

// Each ino tab's file gets its place in the build's order (the main tab
// first, then the others by file name); a name that no include carries
// gets none.
TEST(ShadowSketch, PlaceConfigNamesEachTabsPlace) {
  const std::vector<velkac::Code> tabs = {
      {"tank", velkac::CodeLanguage::Ino, ""},
      {"b+c", velkac::CodeLanguage::Ino, ""},
      {"it's", velkac::CodeLanguage::Ino, ""},
      {"cfg", velkac::CodeLanguage::H, ""},
      {"q\"x", velkac::CodeLanguage::Ino, ""},
      {"a.b", velkac::CodeLanguage::Ino, ""},
  };
  const auto fragment = [](const std::string& match, int place) {
    return "---\nIf:\n  PathMatch: '" + match + "'\nCompileFlags:\n  Add: ['-DVELKA_INO_PLACE=" +
           std::to_string(place) + "']\n";
  };
  EXPECT_EQ(shadow_place_config(tabs, "tank.ino"),
            "# Each ino tab's place in the order the build joins the tabs (ino_shared.h).\n" + fragment("tank\\.ino", 0) +
                fragment("a\\.b\\.ino", 1) + fragment("b\\+c\\.ino", 2) + fragment("it''s\\.ino", 3));
}

// Every file gets the build's verdicts, every ino tab's file the shared
// declarations first, by the header's path in the folder.
// The shared header without the ladder's and the runtime's names when no
// tab includes those (the ladder setting off).
TEST(ShadowSketch, BuildConfigGivesTheBuildsVerdictsAndTheSharedHeader) {
  const auto config = [](const std::string& header) {
    return "# The build's verdicts, for every file of the sketch.\n---\nCompileFlags:\n"
           "  Add: ['-w', '-Wno-error=return-type', '-Wno-error=c++11-narrowing', '-Wno-error=address-of-temporary']\n"
           "Diagnostics:\n  ClangTidy:\n    Remove: ['*']\n  UnusedIncludes: None\n"
           "---\nIf:\n  PathMatch: '.*\\.ino'\nCompileFlags:\n"
           "  Add: ['-include', '/data/lsp-sketch/7/it''s/" + header + "']\n";
  };
  struct Case {
    std::vector<velkac::Code> tabs;
    std::string header;
  };
  const std::vector<Case> cases = {
      {{{"main", velkac::CodeLanguage::Ino, "#include \"velka_runtime.h\"\n#include \"ino_shared.h\"\n"}}, "ino_shared.h"},
      {{{"main", velkac::CodeLanguage::Ino, "void setup() {}\n"}, {"b", velkac::CodeLanguage::Ino, "#include \"ladder_generated.h\"\n"}},
       "ino_shared.h"},
      {{{"main", velkac::CodeLanguage::Ino, "#include \"ino_shared.h\"\n"}}, "ino_shared.h"},
      {{{"main", velkac::CodeLanguage::Ino, "#include <Wire.h>\n// #include \"velka_runtime.h\"\n"}},
       ".ino_shared_without_ladder.inc"},
      {{{"main", velkac::CodeLanguage::Ino, ""}, {"cfg", velkac::CodeLanguage::H, "#include \"velka_runtime.h\"\n"}},
       ".ino_shared_without_ladder.inc"},
  };
  for (const Case& c : cases) EXPECT_EQ(shadow_build_config("/data/lsp-sketch/7/it's", c.tabs), config(c.header)) << c.header;
}

TEST(ShadowSketch, PreparedSketchAnswersAndFiles) {
  TempDir dir;
  velkac::Project project = sample_project();
  project.code.push_back({"b", velkac::CodeLanguage::Ino, "#include \"ino_shared.h\"\n#include <Wire.h>\n"});
  project.code.push_back({"C", velkac::CodeLanguage::Ino, "// C\n"});
  project.code.push_back({"a", velkac::CodeLanguage::Ino, "// a\n"});
  project.code.push_back({"x/y", velkac::CodeLanguage::H, "never validated"});
  project.code.push_back({"cfg", velkac::CodeLanguage::H, "#define CFG 1\n"});
  project.code.push_back({"board_pins", velkac::CodeLanguage::H, "a build refuses it"});

  const fs::path folder = lsp_sketch_dir(dir.path(), "tank");
  fs::create_directories(folder);
  ASSERT_TRUE(support::write_file_atomic(folder / "removed.ino", "stale"));
  ASSERT_TRUE(support::write_file_atomic(folder / "renamed.h", "stale"));

  auto prepared = prepare_sketch(dir.path(), kBoards, "tank.ino", "main text", project);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->root_uri, "file://" + folder.string());
  EXPECT_EQ(prepared->doc_uri, "file://" + (folder / "tank.ino").string());
  const std::vector<std::pair<std::string, std::string>> inos = {
      {"tank", prepared->doc_uri},
      {"C", "file://" + (folder / "C.ino").string()},
      {"a", "file://" + (folder / "a.ino").string()},
      {"b", "file://" + (folder / "b.ino").string()}};
  EXPECT_EQ(prepared->inos, inos);
  // The project's own headers and sources too, so that their includes
  // resolve; a tab named like a generated header or a path is not written.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"tank.ino", "C.ino", "a.ino", "b.ino", "velka_runtime.h",
                                                     "board_pins.h", "ladder_generated.h", "ino_shared.h",
                                                     "symbols_generated.h", "panel.cpp", "cfg.h", ".clangd",
                                                     ".ino_first_definition_head.inc", ".ino_shared_without_ladder.inc",
                                                     ".ino_first_definition_rest.inc", ".ino_prototypes.json"}));
  EXPECT_EQ(*support::read_file(folder / ".clangd"),
            shadow_place_config(project.code, "tank") + shadow_build_config(folder, project.code));
  EXPECT_EQ(*support::read_file(folder / std::string(kSharedWithoutLadder)), kSharedWithoutLadderText);
  // The tab with the first function definition in its two parts, as
  // ino_shared.h reads them.
  for (const auto& [file, text] : velkac::sketch::ino_part_files(project.code)) {
    EXPECT_EQ(*support::read_file(folder / file), text) << file;
  }
  EXPECT_EQ(*support::read_file(folder / "cfg.h"), "#define CFG 1\n");
  EXPECT_EQ(*support::read_file(folder / "tank.ino"), "main text");  // the argument, not the tab
  // Every tab byte for byte: no line moves.
  EXPECT_EQ(*support::read_file(folder / "b.ino"), "#include \"ino_shared.h\"\n#include <Wire.h>\n");
  EXPECT_NE(support::read_file(folder / "symbols_generated.h")->find("fill_setpoint"), std::string::npos);

  // A bad ino tab fails after the main file was written.
  project.code.push_back({"..\\x", velkac::CodeLanguage::Ino, ""});
  EXPECT_EQ(testing::error_of(prepare_sketch(dir.path(), kBoards, "tank", "again", project)),
            "스케치 기록 실패: secondary .ino: 스케치 name 에 '..' traversal 불가: ..\\x");
  EXPECT_EQ(*support::read_file(folder / "tank.ino"), "again");
  project.code.pop_back();
  // A tab whose name only a file cannot take is left out alone (the
  // interface tells the user to rename it); the others keep their files.
  for (const char* name : {"a:b", "say\"hi", "p|q"}) {
    project.code.push_back({name, velkac::CodeLanguage::Ino, "int left_out;\n"});
    ASSERT_TRUE(prepare_sketch(dir.path(), kBoards, "tank", "again", project)) << name;
    EXPECT_FALSE(fs::exists(folder / (std::string(name) + ".ino"))) << name;
    EXPECT_EQ(*support::read_file(folder / "b.ino"), "#include \"ino_shared.h\"\n#include <Wire.h>\n");
    project.code.pop_back();
  }
  EXPECT_EQ(testing::error_of(prepare_sketch(dir.path(), kBoards, "a:b", "main", project)), "스케치 name 에 ':' 불가: a:b");
  ASSERT_TRUE(prepare_sketch(dir.path(), kBoards, "tank", "#include \"velka_runtime.h\"\n#include <Wire.h>\n", project));
  EXPECT_EQ(*support::read_file(folder / "tank.ino"), "#include \"velka_runtime.h\"\n#include <Wire.h>\n");
  // With no function defined in any ino tab the parts go.
  for (velkac::Code& tab : project.code) {
    if (tab.language == velkac::CodeLanguage::Ino) tab.content = "int only_a_global;\n";
  }
  ASSERT_TRUE(prepare_sketch(dir.path(), kBoards, "tank", "int only_a_global;\n", project));
  EXPECT_FALSE(fs::exists(folder / ".ino_first_definition_head.inc"));
  EXPECT_FALSE(fs::exists(folder / ".ino_first_definition_rest.inc"));
}

// The memory names that a library included by a tab declares for itself
// are left out of the runtime header by each command that writes it, and
// only when the user library folder is given.
TEST(ShadowSketch, LibraryNamesAreLeftOutOfTheRuntimeHeader) {
  TempDir dir;
  velkac::Project project = sample_project();
  project.code.push_back({"shapes", velkac::CodeLanguage::Ino, "#include <MacroShapes.h>\n"});
  project.memory.d_count = 16;  // D9 exists
  const fs::path libraries = fs::path(VELKA_SOURCE_DIR) / "tests" / "libraries";
  const fs::path header = lsp_sketch_dir(dir.path(), "tank") / "velka_runtime.h";
  const auto search = [](const std::optional<fs::path>& folder) {
    return folder ? velkac::sketch::LibrarySearch{{}, {*folder}} : velkac::sketch::LibrarySearch{};
  };
  const std::function<bool(const std::optional<fs::path>&)> writers[] = {
      [&](const std::optional<fs::path>& folder) {
        return prepare_sketch(dir.path(), kBoards, "tank", "", project, search(folder)).has_value();
      },
      [&](const std::optional<fs::path>& folder) {
        return header_payloads(dir.path(), kBoards, "tank", project, search(folder)).has_value();
      },
      [&](const std::optional<fs::path>& folder) {
        return resync_headers(dir.path(), kBoards, "tank", project, search(folder)).has_value();
      },
  };
  for (const auto& write : writers) {
    ASSERT_TRUE(write(std::nullopt));
    EXPECT_NE(support::read_file(header)->find("int16_t& D9;"), std::string::npos);
    EXPECT_NE(support::read_file(header)->find("& P7 = P[7];"), std::string::npos);
    ASSERT_TRUE(write(libraries));
    const std::string text = *support::read_file(header);
    EXPECT_EQ(text.find("int16_t& D9;"), std::string::npos);
    EXPECT_EQ(text.find("& P7 = "), std::string::npos);
    EXPECT_NE(text.find("int16_t& D0;"), std::string::npos);
    EXPECT_NE(text.find("& P6 = P[6];"), std::string::npos);
    EXPECT_NE(text.find("bool& M0;"), std::string::npos);  // a parameter of the library
  }
  // The preparation tells the build's warnings for those names, at the
  // include's line of the tab; a name of no cell is left to the library
  // without one.
  project.memory.d_count = 9;
  auto prepared = prepare_sketch(dir.path(), kBoards, "tank", "", project, search(libraries), 1);
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->warnings.size(), 1u);
  EXPECT_EQ(prepared->warnings[0].tab, "shapes");
  EXPECT_EQ(prepared->warnings[0].line, 1u);
  EXPECT_TRUE(prepared->warnings[0].message.starts_with("library header MacroShapes.h defines the memory name P7 "))
      << prepared->warnings[0].message;
}

// A library name is warned of when the build allocates its cell: the
// project's counts raised to cover the board's pins in use (on the 2560
// board the analog words C80-C93 and the output bits up to P43), not the
// counts as configured.
TEST(ShadowSketch, LibraryNamesAreJudgedAgainstTheAreasTheBuildAllocates) {
  TempDir dir;
  velkac::Project project = sample_project();
  ASSERT_EQ(project.board.target, "plc2560");
  project.memory.c_count = 4;
  project.memory.p_count = 8;
  struct Case {
    const char* name;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"C3", true},    // inside the configured count
      {"C93", true},   // the last word the pins raise C to
      {"C94", false},  // past it: no such cell
      {"P43", true},
      {"P44", false},
  };
  const fs::path libraries = dir.path() / "libraries";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string library = "Words" + std::to_string(i);
    fs::create_directories(libraries / library);
    ASSERT_TRUE(support::write_file_atomic(libraries / library / "library.properties",
                                           "name=" + library + "\nversion=1.0.0\narchitectures=*\n"));
    ASSERT_TRUE(support::write_file_atomic(libraries / library / (library + ".h"),
                                           std::string("#pragma once\nenum Word { ") + c.name + " };\n"));
    velkac::Project with = project;
    with.code.push_back({"words", velkac::CodeLanguage::Ino, "#include <" + library + ".h>\n"});
    auto prepared =
        prepare_sketch(dir.path(), kBoards, "tank", "", with, velkac::sketch::LibrarySearch{{}, {libraries}}, 1);
    ASSERT_TRUE(prepared) << prepared.error();
    if (!c.warned) {
      EXPECT_TRUE(prepared->warnings.empty()) << c.name << ": " << prepared->warnings.front().message;
      continue;
    }
    ASSERT_EQ(prepared->warnings.size(), 1u) << c.name;
    EXPECT_EQ(prepared->warnings[0].tab, "words");
    EXPECT_TRUE(prepared->warnings[0].message.starts_with("library header " + library + ".h defines the memory name " +
                                                          c.name + " "))
        << prepared->warnings[0].message;
  }
}

TEST(ShadowSketch, BoardIdIsCheckedBeforeAnyFileIsOpened) {
  TempDir dir;
  // A valid board file one folder above the boards folder.
  const fs::path boards = dir.path() / "boards";
  fs::create_directories(boards);
  fs::copy_file(kBoards / "plc2560.toml", dir.path() / "evil.toml");
  velkac::Project project = sample_project();
  struct Case {
    const char* id;
    const char* starts;
  };
  const std::vector<Case> cases = {
      {"../evil", "load board ../evil: validation: 유효하지 않은 board_id: \"../evil\""},
      {"../../x", "load board ../../x: validation: 유효하지 않은 board_id: \"../../x\""},
      {"missing", "load board missing: I/O error: "},
  };
  for (const Case& c : cases) {
    project.board.target = c.id;
    const auto board = load_board_for_lsp(boards, project);
    ASSERT_FALSE(board) << c.id;
    EXPECT_TRUE(board.error().starts_with(c.starts)) << board.error();
    EXPECT_EQ(testing::error_of(prepare_sketch(dir.path(), boards, "m", "", project)), board.error());
  }
  EXPECT_FALSE(fs::exists(dir.path() / kManagedRoot));  // nothing written
}

TEST(ShadowSketch, HeaderPayloadsAndTheLadderStub) {
  TempDir dir;
  velkac::Project project = sample_project();
  project.code.push_back({"b", velkac::CodeLanguage::Ino, "#include \"ino_shared.h\"\n#include <Wire.h>\n"});
  project.code.push_back({"a", velkac::CodeLanguage::Ino, "// a\n"});

  // The folder does not exist yet: with extra tabs the tab step fails.
  const auto missing = header_payloads(dir.path(), kBoards, "tank", project);
  EXPECT_EQ(testing::error_of(missing), "secondary .ino 기록 실패: No such file or directory");

  velkac::Project alone = sample_project();
  auto first = header_payloads(dir.path(), kBoards, "tank", alone);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 5u);
  const std::string ladder = (*first)[2].content;
  EXPECT_NE(ladder.find("tank"), std::string::npos);

  auto with_tabs = header_payloads(dir.path(), kBoards, "tank", project);
  ASSERT_TRUE(with_tabs) << with_tabs.error();
  std::vector<std::string> uris;
  for (const HeaderPayload& p : *with_tabs) uris.push_back(p.uri.substr(p.uri.rfind('/') + 1));
  EXPECT_EQ(uris, (std::vector<std::string>{"velka_runtime.h", "board_pins.h", "ladder_generated.h", "ino_shared.h",
                                            "symbols_generated.h", "a.ino", "b.ino"}));
  EXPECT_EQ((*with_tabs)[5].content, "// a\n");

  // A ladder that stops compiling keeps the last header that compiled ...
  velkac::Project broken = project;
  broken.ladders[0].cells[0].code = "@@@";
  auto kept = header_payloads(dir.path(), kBoards, "tank", broken);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)[2].content, ladder);
  auto uris_only = resync_headers(dir.path(), kBoards, "tank", broken);
  ASSERT_TRUE(uris_only);
  EXPECT_EQ(uris_only->size(), 5u);
  // ... and a new sketch gets the stub, with the ladder's functions.
  auto fresh = header_payloads(dir.path(), kBoards, "other", broken);
  ASSERT_TRUE(testing::error_of(fresh).starts_with("secondary")) << "extra tabs need the folder";
  velkac::Project broken_alone = alone;
  broken_alone.ladders[0].cells = broken.ladders[0].cells;
  TempDir elsewhere;
  auto stub = header_payloads(elsewhere.path(), kBoards, "tank", broken_alone);
  ASSERT_TRUE(stub) << stub.error();
  EXPECT_EQ((*stub)[2].content, std::string(kLadderStub) + "void tankSetup();\nvoid tank();\n");
  EXPECT_EQ(kLadderStub.size(), 107u);
  // A kept header that lacks a ladder added since gives way to the stub.
  velkac::Project grown = broken;
  grown.ladders.push_back({"pump", broken.ladders[0].cells});
  grown.ladders.push_back({"while", {}});  // a name no build accepts is not declared
  auto replaced = header_payloads(dir.path(), kBoards, "tank", grown);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ((*replaced)[2].content,
            std::string(kLadderStub) + "void tankSetup();\nvoid tank();\nvoid pumpSetup();\nvoid pump();\n");
}

TEST(ShadowSketch, CommandsThroughTheDispatcher) {
  TempDir dir;
  testing::EventHost host;
  platform::Runtime runtime{1, 1};
  shell::App app(host, runtime,
                 shell::FolderSource{[&] { return std::expected<fs::path, std::string>(dir.path() / "config"); },
                                     [&] { return std::expected<fs::path, std::string>(dir.path() / "data"); }});
  const nlohmann::json project = nlohmann::json::parse(project_io::project_to_json(sample_project()));

  auto prepared = testing::call(app, "lsp_prepare_sketch", {{"name", "tank"}, {"content", "x"}, {"project", project}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  EXPECT_EQ(prepared.value["inos"].size(), 1u);
  const fs::path folder = lsp_sketch_dir(dir.path() / "data", "tank");
  EXPECT_EQ(prepared.value["root_uri"], "file://" + folder.string());

  auto payloads = testing::call(app, "lsp_header_payloads", {{"name", "tank"}, {"project", project}});
  ASSERT_TRUE(payloads.ok) << payloads.value;
  EXPECT_EQ(payloads.value.size(), 5u);
  EXPECT_EQ(payloads.value[0]["uri"], "file://" + (folder / "velka_runtime.h").string());
  auto uris = testing::call(app, "lsp_resync_headers", {{"name", "tank"}, {"project", project}});
  ASSERT_TRUE(uris.ok) << uris.value;
  EXPECT_EQ(uris.value[4], "file://" + (folder / "symbols_generated.h").string());
  EXPECT_EQ(testing::call(app, "lsp_header_payloads", {{"name", "a/b"}, {"project", project}}).value,
            "스케치 name 에 경로구분자 불가: a/b");
  EXPECT_FALSE(testing::call(app, "lsp_prepare_sketch", {{"name", "tank"}, {"project", project}}).ok);

  EXPECT_TRUE(fs::exists(folder));
  EXPECT_TRUE(testing::call(app, "clear_instance_dirs", nlohmann::json::object()).ok);
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "lsp-sketch" / std::to_string(startup::current_pid())));
  EXPECT_TRUE(testing::call(app, "clear_instance_dirs", nlohmann::json::object()).ok);
}

}  // namespace
}  // namespace velka::lsp

namespace velka::lsp {
namespace {

// The build's prototypes as arduino-builder's preprocessing shows them
// (texts as it writes them): the lines after their #line before a line of
// a tab, that tab and line their place. It names a wrong line before the
// main tab's text when the first definition is a later tab's; a text that
// is no joining of the tabs gives nothing.
TEST(ShadowSketch, BuildPrototypeBlockReadsTheToolsText) {
  const std::vector<velkac::Code> tabs = {
      {"tank", velkac::CodeLanguage::Ino, "#include \"configure.h\"\nint counter = 0;\nvoid setup() {}\nvoid loop() {}\n"},
      {"b", velkac::CodeLanguage::Ino, "void inb(int q) { }\n"}};
  const std::string joined =
      "#include <Arduino.h>\n#line 1 \"/s/tank/tank.ino\"\n#line 1 \"/s/tank/tank.ino\"\n#include \"configure.h\"\n"
      "int counter = 0;\n#line 3 \"/s/tank/tank.ino\"\nvoid setup();\n#line 4 \"/s/tank/tank.ino\"\nvoid loop();\n"
      "#line 1 \"/s/tank/b.ino\"\nvoid inb(int q);\n#line 3 \"/s/tank/tank.ino\"\nvoid setup() {}\nvoid loop() {}\n\n"
      "#line 1 \"/s/tank/b.ino\"\nvoid inb(int q) { }\n";
  const auto block = build_prototype_block(joined, tabs, "tank");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->at, (velkac::sketch::PrototypePlace{0, tabs[0].content.find("void setup")}));
  EXPECT_EQ(block->text, "void setup();\nvoid loop();\nvoid inb(int q);\n");
  EXPECT_EQ(block->origins, (std::vector<std::pair<std::string, std::size_t>>{{"tank.ino", 3}, {"tank.ino", 4}, {"b.ino", 1}}));
  EXPECT_EQ(prototypes_file_text(tabs, "tank", block),
            "{\"file\":\"tank.ino\",\"line\":3,\"anchor\":\"void setup() {}\",\"prototypes\":["
            "{\"text\":\"void setup();\",\"file\":\"tank.ino\",\"line\":3},{\"text\":\"void loop();\",\"file\":\"tank.ino\","
            "\"line\":4},{\"text\":\"void inb(int q);\",\"file\":\"b.ino\",\"line\":1}]}\n");

  const std::vector<velkac::Code> later = {{"tank", velkac::CodeLanguage::Ino, "int counter = 0;\n"},
                                           {"run", velkac::CodeLanguage::Ino, "void setup() { counter = 1; }\n"}};
  const std::string before_main =
      "#include <Arduino.h>\n#line 1 \"/s/tank/tank.ino\"\n#line 1 \"/s/tank/tank.ino\"\n#line 1 \"/s/tank/run.ino\"\n"
      "void setup();\n#line 1 \"/s/tank/run.ino\"\nint counter = 0;\n\n#line 1 \"/s/tank/run.ino\"\n"
      "void setup() { counter = 1; }\n";
  const auto first = build_prototype_block(before_main, later, "tank");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at, (velkac::sketch::PrototypePlace{0, 0}));
  EXPECT_EQ(first->text, "void setup();\n");

  for (const std::string& text : {std::string(), std::string("int x;\n"),
                                 std::string("#line 1 \"/s/tank/tank.ino\"\nsomething else\nint counter = 0;\n")}) {
    EXPECT_EQ(build_prototype_block(text, later, "tank"), std::nullopt) << text;
  }
  EXPECT_EQ(prototypes_file_text(later, "tank", std::nullopt), "{}\n");
}

}  // namespace
}  // namespace velka::lsp
