/*
 * Checks how the per-user folders follow from environment variables and, for the runtime folder,
 * from what lies in the file system. The base fixture clears the variables before each test and
 * restores them afterwards, so a test sets only what it needs. The derived fixture adds a fresh
 * temporary folder, points TMPDIR at it and works out where the fallback folder has to appear. The
 * tables compare results as text, with a path or an error in the same string, so one column can
 * hold either outcome. The environment belongs to the whole process, so these tests must not run
 * on parallel threads.
 */
#include <velka/platform/folders.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

namespace velka::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The tables spell this identifier out in their expected paths, so a change here has to be
// repeated there.
constexpr const char* kId = "com.velka.studio2";
using Value = std::optional<std::string>;  // nothing = the variable is unset

// Each test starts without the variables these functions read and gets back
// the environment it had.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "APPDATA", "TMPDIR"}) {
      const char* value = std::getenv(name);
      // The text is copied because the pointer from getenv may not survive the unsetenv that
      // follows. An unset variable is kept as nullopt and an empty one as an empty string, so both
      // can be restored as they were.
      saved_[name] = value ? Value(value) : std::nullopt;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    // Names that were unset have an entry too, so a variable that a test added is removed again.
    for (const auto& [name, value] : saved_) set(name.c_str(), value);
  }
  // nullopt removes the variable while an empty string sets it to nothing; the tables tell these
  // two cases apart.
  static void set(const char* name, const Value& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // The folder's path, or "error: " and the text.
  static std::string shown(const std::expected<fs::path, std::string>& result) {
    return result ? result->string() : "error: " + result.error();
  }

 private:
  std::map<std::string, Value> saved_;
};

TEST_F(Folders, ConfigurationAndDataFoldersFollowTheXdgVariables) {
  struct Case {
    const char* what;
    Value home, config_home, data_home;
    std::string config, data;
  };
  const std::string no_home = "error: no home folder: neither HOME nor ";
  // A relative or empty XDG value counts as unset. With HOME=/home/ada and XDG_CONFIG_HOME=cfg the
  // result is /home/ada/.config/com.velka.studio2, not a path below the current folder. A relative
  // HOME is no better than none and gives the error, which names the XDG variable of the folder
  // asked for.
  const Case cases[] = {
      {"defaults under HOME", "/home/ada", {}, {}, "/home/ada/.config/com.velka.studio2",
       "/home/ada/.local/share/com.velka.studio2"},
      {"a trailing slash on HOME", "/home/ada/", {}, {}, "/home/ada/.config/com.velka.studio2",
       "/home/ada/.local/share/com.velka.studio2"},
      {"absolute XDG values", "/home/ada", "/cfg", "/data", "/cfg/com.velka.studio2", "/data/com.velka.studio2"},
      {"each variable on its own", "/home/ada", "/cfg", {}, "/cfg/com.velka.studio2",
       "/home/ada/.local/share/com.velka.studio2"},
      {"relative XDG values are ignored", "/home/ada", "cfg", "./data", "/home/ada/.config/com.velka.studio2",
       "/home/ada/.local/share/com.velka.studio2"},
      {"empty XDG values are ignored", "/home/ada", "", "", "/home/ada/.config/com.velka.studio2",
       "/home/ada/.local/share/com.velka.studio2"},
      {"XDG values without HOME", {}, "/cfg", "/data", "/cfg/com.velka.studio2", "/data/com.velka.studio2"},
      {"nothing set", {}, {}, {}, no_home + "XDG_CONFIG_HOME is set to an absolute path",
       no_home + "XDG_DATA_HOME is set to an absolute path"},
      {"relative XDG values without HOME", {}, "cfg", "data", no_home + "XDG_CONFIG_HOME is set to an absolute path",
       no_home + "XDG_DATA_HOME is set to an absolute path"},
      {"a relative HOME", "home/ada", {}, {}, no_home + "XDG_CONFIG_HOME is set to an absolute path",
       no_home + "XDG_DATA_HOME is set to an absolute path"},
  };
  // Each pass sets or removes all three variables, so no row sees a value left by the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set("HOME", c.home);
    set("XDG_CONFIG_HOME", c.config_home);
    set("XDG_DATA_HOME", c.data_home);
    EXPECT_EQ(shown(config_dir(kId)), c.config);
    EXPECT_EQ(shown(data_dir(kId)), c.data);
  }
}

TEST_F(Folders, ABadIdentifierIsRefused) {
  set("HOME", "/home/ada");
  // The explicit length 9 keeps the NUL inside the last identifier (3 + 1 + 5 characters); without
  // it the string would end at "com".
  for (std::string id : {std::string(""), std::string("."), std::string(".."), std::string("com/velka"),
                         std::string("com\0velka", 9)}) {
    SCOPED_TRACE(id);
    auto config = config_dir(id);
    ASSERT_FALSE(config);
    EXPECT_THAT(config.error(), HasSubstr("invalid application identifier"));
    EXPECT_FALSE(data_dir(id));
  }
}

TEST_F(Folders, ApplicationDataRootPrefersAppdata) {
  struct Case {
    const char* what;
    Value appdata, data_home, home;
    std::string root;
  };
  // APPDATA is taken even when it is relative: "roaming" comes back as "roaming". Only an unset or
  // empty one lets XDG_DATA_HOME and then HOME decide, and no identifier is appended to the root.
  const Case cases[] = {
      {"APPDATA wins", "/roaming", "/data", "/home/ada", "/roaming"},
      {"APPDATA as it is", "roaming", {}, "/home/ada", "roaming"},
      {"an empty APPDATA counts as unset", "", "/data", "/home/ada", "/data"},
      {"XDG_DATA_HOME", {}, "/data", "/home/ada", "/data"},
      {"the default under HOME", {}, {}, "/home/ada", "/home/ada/.local/share"},
      {"nothing", {}, {}, {}, "error: no home folder: neither HOME nor XDG_DATA_HOME is set to an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set("APPDATA", c.appdata);
    set("XDG_DATA_HOME", c.data_home);
    set("HOME", c.home);
    EXPECT_EQ(shown(application_data_root()), c.root);
  }
}

TEST_F(Folders, ExeDirIsTheFolderOfThisTestProgram) {
  auto dir = exe_dir();
  ASSERT_TRUE(dir) << dir.error();
  // Both sides are made canonical, so symbolic links in the build path cannot make equal folders
  // look different.
  EXPECT_EQ(fs::canonical(*dir), fs::canonical(fs::path(VELKA_BINARY_DIR) / "platform"));
}

// The per-user runtime folder, with TMPDIR pointing into a fresh folder.
class RuntimeDir : public Folders {
 protected:
  void SetUp() override {
    // Has to come first: it clears TMPDIR, and run later it would undo the value set below.
    Folders::SetUp();
    // mkdtemp writes the final name over the six X characters, so it needs a buffer it may change;
    // afterwards pattern holds the real path.
    std::string pattern = (fs::temp_directory_path() / "velka-rtdir-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    set("TMPDIR", tmp_.string());
    // Only the path is worked out here, for example velka-studio-1000 for user id 1000. The folder
    // is not created, so a test can put something else in its place first.
    fallback_ = tmp_ / ("velka-studio-" + std::to_string(::geteuid()));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so the environment is still
    // restored below.
    fs::remove_all(tmp_, ec);
    Folders::TearDown();
  }
  fs::path make_dir(const std::string& name, mode_t mode) {
    fs::path dir = tmp_ / name;
    // mkdir filters its mode through the umask, so chmod sets the exact bits afterwards. With a
    // umask of 077, mkdir alone could not give 0755.
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(dir.c_str(), mode), 0);
    return dir;
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    // lstat does not follow a link, so a link shows up as a link. The result includes the file
    // type bits, which is why callers compare with S_IFDIR | 0700.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode;
  }

  fs::path tmp_;
  fs::path fallback_;
};

TEST_F(RuntimeDir, UsesAPrivateXdgRuntimeDir) {
  fs::path xdg = make_dir("run-user", 0700);
  set("XDG_RUNTIME_DIR", xdg.string());
  EXPECT_EQ(shown(runtime_dir_for_user()), xdg.string());
  // A usable XDG folder must not leave a fallback folder behind as a side effect.
  EXPECT_FALSE(fs::exists(fallback_));
}

TEST_F(RuntimeDir, AnUnfitXdgRuntimeDirGivesWayToTheTemporaryFolder) {
  fs::path good = make_dir("good", 0700);
  fs::path open = make_dir("open", 0755);
  fs::path group = make_dir("group", 0750);
  fs::path link = tmp_ / "link";
  // The link leads to a folder with mode 0700, so being a link is the only thing wrong with this
  // value.
  fs::create_symlink(good, link);
  fs::path file = tmp_ / "file";
  std::ofstream(file) << "x";
  const std::string cases[] = {open.string(), group.string(), link.string(), file.string(),
                               (tmp_ / "missing").string(), "relative/run"};
  // The first pass has to create the fallback; the later ones find it already there and must
  // accept it.
  for (const std::string& value : cases) {
    SCOPED_TRACE(value);
    set("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(shown(runtime_dir_for_user()), fallback_.string());
  }
}

TEST_F(RuntimeDir, AnXdgRuntimeDirOfAnotherUserGivesWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  fs::path xdg = make_dir("theirs", 0700);
  // The mode stays 0700, so only the owner can be the reason for turning the folder down.
  ASSERT_EQ(::chown(xdg.c_str(), 65534, 65534), 0);
  set("XDG_RUNTIME_DIR", xdg.string());
  EXPECT_EQ(shown(runtime_dir_for_user()), fallback_.string());
}

TEST_F(RuntimeDir, TheFallbackIsCreatedPrivateWhateverTheUmask) {
  // This umask also takes the owner's write bit: mkdir with 0700 alone would leave 0500. The
  // expected 0700 therefore needs the mode to be set after creation. The umask is process-wide, so
  // it is put back before anything is checked.
  mode_t old = ::umask(0277);
  auto dir = runtime_dir_for_user();
  ::umask(old);
  EXPECT_EQ(shown(dir), fallback_.string());
  EXPECT_EQ(mode_of(fallback_), S_IFDIR | 0700);
  // Found again as it is.
  EXPECT_EQ(shown(runtime_dir_for_user()), fallback_.string());
}

TEST_F(RuntimeDir, AHostileFallbackIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    std::string error;
  };
  const fs::path target = make_dir("target", 0700);
  const std::string name = "error: the per-user folder " + fallback_.string();
  // Each row puts something unfit at the fallback path and expects an error, not a repair. The
  // mode appears in the text in octal without a leading zero, so 0710 reads as 710.
  const Case cases[] = {
      {"a link to a private folder", [&](const fs::path& p) { fs::create_symlink(target, p); },
       name + " is a symbolic link"},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(tmp_ / "nowhere", p); },
       name + " is a symbolic link"},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, name + " is not a directory"},
      {"open to others", [](const fs::path& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0755);
       },
       name + " is open to other users (mode 755)"},
      {"open to the group", [](const fs::path& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0710);
       },
       name + " is open to other users (mode 710)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare(fallback_);
    EXPECT_EQ(shown(runtime_dir_for_user()), c.error);
    // Clears the path for the next row. remove takes away a link itself and not its target, and
    // the folders made by the rows are empty, as it requires.
    fs::remove(fallback_);
  }
  EXPECT_EQ(mode_of(target), S_IFDIR | 0700);
}

TEST_F(RuntimeDir, AFallbackOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  ASSERT_EQ(::mkdir(fallback_.c_str(), 0700), 0);
  ASSERT_EQ(::chown(fallback_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(shown(runtime_dir_for_user()),
            "error: the per-user folder " + fallback_.string() + " belongs to another user");
}

TEST_F(RuntimeDir, AMissingTemporaryFolderIsAnError) {
  set("TMPDIR", (tmp_ / "missing").string());
  // Only the last folder of the path is created. A missing parent is reported as an error and not
  // filled in.
  EXPECT_EQ(shown(runtime_dir_for_user()), "error: cannot create the per-user folder " +
                                               (tmp_ / "missing" / fallback_.filename()).string() +
                                               ": No such file or directory");
}

}  // namespace
}  // namespace velka::platform
