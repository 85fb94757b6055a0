// The commands that read or write a file the user names, given what is no
// ordinary file: a FIFO without a writer, a character device, a link to one,
// a sparse file far above the size limit, a path holding U+0000. Each is
// answered at once with a clear rejection, nothing in place of the target
// is replaced and the process's memory stays where it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "project_files_support.hpp"
#include "resident_memory.hpp"

namespace velka::project_io {
namespace {

using namespace testing;

struct Identity {
  mode_t type = 0;
  ino_t inode = 0;
  dev_t rdev = 0;
  bool operator==(const Identity&) const = default;
};
Identity identity(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<mode_t>(st.st_mode & S_IFMT), st.st_ino, st.st_rdev};
}

TEST(HostileFiles, AreRefusedAtOnceAndNothingIsReplaced) {
  Scratch scratch("hostile");
  CommandRig rig(scratch.path / "home");
  const fs::path& d = scratch.path;
  for (const char* name : {"fifo.vk2", "fifo.csv", "fifo.xlsx", "fifo", "target.vk2", "target.csv"}) {
    ASSERT_EQ(::mkfifo((d / name).c_str(), 0600), 0) << name;
  }
  for (const char* name : {"sparse.vk2", "sparse.csv", "sparse.xlsx"}) {
    const int fd = ::open((d / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);  // 1 GiB of holes
    ::close(fd);
  }
  fs::create_symlink("/dev/zero", d / "zero.vk2");
  fs::create_symlink("/dev/zero", d / "zero.csv");
  // The device node target. As root a save that did replace it would
  // replace the system's /dev/null: a node of the same device in the
  // scratch folder stands in for it then.
  fs::path device = "/dev/null";
  if (::geteuid() == 0 && ::mknod((d / "null-device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    device = d / "null-device";
  }
  fs::create_symlink(device, d / "null.vk2");
  fs::create_directories(d / "x");

  const auto p = [&](const char* name) { return (d / name).string(); };
  const nlohmann::json project = nlohmann::json::parse(kSmallProject);
  const nlohmann::json symbols = {{{"address", "D0"}, {"name", "a"}}};
  const nlohmann::json writes = {{{"address", "D0"}, {"value", "1"}}};
  const std::string nul_path = (d / "x").string() + std::string("/a\0b.vk2", 8);
  const std::string nul_shown = (d / "x").string() + "/a\\0b.vk2";
  const std::string io = "입출력 오류: ";
  const auto save_refusal = [](const std::string& path, const std::string& why) {
    return nlohmann::json{{"message", "save_project(" + path + "): I/O error: " + why}, {"kind", "other"}};
  };

  struct Case {
    std::string command;
    nlohmann::json arguments;
    nlohmann::json rejection;
  };
  const std::vector<Case> cases = {
      // Reading.
      {"open_project", {{"path", "/dev/zero"}}, io + "/dev/zero: not a regular file (a character device)"},
      {"open_project", {{"path", p("zero.vk2")}}, io + p("zero.vk2") + ": not a regular file (a character device)"},
      {"open_project", {{"path", p("fifo.vk2")}}, io + p("fifo.vk2") + ": not a regular file (a FIFO)"},
      {"open_project", {{"path", p("sparse.vk2")}},
       io + p("sparse.vk2") + ": the file is 1 GiB, larger than the limit of 64 MiB"},
      {"import_symbols", {{"path", p("fifo.csv")}},
       "import_symbols: 파일 읽기 실패 (" + p("fifo.csv") + "): not a regular file (a FIFO)"},
      {"import_symbols", {{"path", p("zero.csv")}},
       "import_symbols: 파일 읽기 실패 (" + p("zero.csv") + "): not a regular file (a character device)"},
      {"import_symbols", {{"path", p("sparse.csv")}},
       "import_symbols: 파일 읽기 실패 (" + p("sparse.csv") + "): the file is 1 GiB, larger than the limit of 128 MiB"},
      {"import_symbols", {{"path", p("fifo.xlsx")}},
       "import_symbols: 워크북 열기 실패 (" + p("fifo.xlsx") + "): not a regular file (a FIFO)"},
      {"import_symbols", {{"path", p("fifo")}},
       "import_symbols: 워크북 열기 실패 (" + p("fifo") + "): not a regular file (a FIFO)"},
      {"import_symbols", {{"path", p("sparse.xlsx")}},
       "import_symbols: 워크북 열기 실패 (" + p("sparse.xlsx") + "): the file is 1 GiB, larger than the limit of 64 MiB"},
      {"import_memory_writes", {{"path", p("fifo.csv")}},
       "import_memory_writes: 파일 읽기 실패 (" + p("fifo.csv") + "): not a regular file (a FIFO)"},
      {"import_memory_writes", {{"path", p("zero.csv")}},
       "import_memory_writes: 파일 읽기 실패 (" + p("zero.csv") + "): not a regular file (a character device)"},
      // A path the system would cut at U+0000.
      {"open_project", {{"path", nul_path}},
       "invalid args `path` for command `open_project`: 경로에 NUL 문자가 있습니다: " + nul_shown},
      {"save_project", {{"path", nul_path}, {"project", project}},
       "invalid args `path` for command `save_project`: 경로에 NUL 문자가 있습니다: " + nul_shown},
      {"project_file_exists", {{"path", nul_path}},
       "invalid args `path` for command `project_file_exists`: 경로에 NUL 문자가 있습니다: " + nul_shown},
      {"import_symbols", {{"path", nul_path}},
       "invalid args `path` for command `import_symbols`: 경로에 NUL 문자가 있습니다: " + nul_shown},
      {"export_symbols", {{"symbols", symbols}, {"path", nul_path}},
       "invalid args `path` for command `export_symbols`: 경로에 NUL 문자가 있습니다: " + nul_shown},
      {"export_memory_writes", {{"memoryWrites", writes}, {"path", nul_path}},
       "invalid args `path` for command `export_memory_writes`: 경로에 NUL 문자가 있습니다: " + nul_shown},
      {"import_memory_writes", {{"path", nul_path}},
       "invalid args `path` for command `import_memory_writes`: 경로에 NUL 문자가 있습니다: " + nul_shown},
      // Writing over what is no regular file.
      {"save_project", {{"path", p("target.vk2")}, {"project", project}},
       save_refusal(p("target.vk2"), "not a regular file (a FIFO)")},
      {"save_project", {{"path", device.string()}, {"project", project}},
       save_refusal(device.string(), "not a regular file (a character device)")},
      {"save_project", {{"path", p("null.vk2")}, {"project", project}},
       save_refusal(p("null.vk2"), "not a regular file (a character device)")},
      {"export_symbols", {{"symbols", symbols}, {"path", p("target.csv")}},
       "export_symbols: CSV 쓰기 실패 (" + p("target.csv") + "): not a regular file (a FIFO)"},
      {"export_symbols", {{"symbols", symbols}, {"path", device.string()}},
       "export_symbols: xlsx 쓰기 실패 (" + device.string() + "): not a regular file (a character device)"},
      {"export_memory_writes", {{"memoryWrites", writes}, {"path", device.string()}},
       "export_memory_writes: CSV 쓰기 실패 (" + device.string() + "): not a regular file (a character device)"},
  };

  const Identity device_before = identity(device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.arguments.dump());
    const double before = resident_mib();
    const auto start = std::chrono::steady_clock::now();
    auto answer = std::async(std::launch::async, [&] { return rig.call(c.command, c.arguments); });
    if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within a second";
      // A reader stuck on a FIFO gets its end of file.
      for (const char* name : {"fifo.vk2", "fifo.csv", "fifo.xlsx", "fifo", "target.vk2", "target.csv"}) {
        const int fd = ::open((d / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
    const CommandRig::Answer got = answer.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_LT(resident_mib() - before, 32.0) << "MiB resident added";
    EXPECT_FALSE(got.ok) << got.text;
    EXPECT_EQ(nlohmann::json::parse(got.text, nullptr, false), c.rejection) << got.text;
  }

  // Every FIFO is still one, the device node is the same, the link stays a
  // link, and the path with U+0000 wrote nothing under its first part.
  for (const char* name : {"fifo.vk2", "fifo.csv", "fifo.xlsx", "fifo", "target.vk2", "target.csv"}) {
    EXPECT_EQ(fs::symlink_status(d / name).type(), fs::file_type::fifo) << name;
  }
  EXPECT_EQ(identity(device), device_before);
  EXPECT_TRUE(fs::is_symlink(d / "null.vk2"));
  EXPECT_TRUE(fs::is_empty(d / "x"));
  EXPECT_TRUE(temp_files(d).empty());
}

// A link to a regular file stays as before: the file it names is replaced,
// the link kept.
TEST(HostileFiles, ASaveThroughALinkToAFileReplacesThatFile) {
  Scratch scratch("linked");
  CommandRig rig(scratch.path / "home");
  const fs::path real = scratch.path / "real.vk2";
  spill(real, "old\n");
  fs::create_symlink("real.vk2", scratch.path / "link.vk2");
  const auto answer =
      rig.call("save_project", {{"path", (scratch.path / "link.vk2").string()}, {"project", nlohmann::json::parse(kSmallProject)}});
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(fs::is_symlink(scratch.path / "link.vk2"));
  EXPECT_NE(slurp(real).find("name = \"Lamp\""), std::string::npos) << slurp(real);
}

}  // namespace
}  // namespace velka::project_io
