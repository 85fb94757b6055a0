// The studio's serial session and memory writes against sample projects
// running in the simulator: live frames follow the inputs, writes of every
// width are confirmed by the firmware's own frames, a rung that keeps its
// value gives a mismatch, and a port held elsewhere gives the in-use hint.
//
// The simulator runs at a fraction of real time, so each write is given a
// monitoring period of 1000 ms (waits of 2.5 s and 3.5 s) instead of the
// project's 50 ms: the waits are real time, the firmware's period is not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

#include <velka/monitor/memory_write.hpp>

#include "firmware_bench/bench.hpp"
#include "runtime_sketches/project_sketch.hpp"
#include "serial_rig.hpp"

namespace velka::monitor {
namespace {

namespace bench = velka::firmware_bench;
using namespace std::chrono_literals;
using firmware_test::ProjectFirmware;
using testing::Event;

const ProjectFirmware* firmware(const std::string& name, const std::filesystem::path& file) {
  static std::map<std::string, std::expected<ProjectFirmware, std::string>> built;
  auto it = built.find(name);
  if (it == built.end()) {
    auto project = velkac::load_project_toml(firmware_test::read_text_file(file));
    if (!project) return nullptr;
    it = built.emplace(name, firmware_test::build_project(name, *project)).first;
  }
  if (!it->second) {
    ADD_FAILURE() << it->second.error();
    return nullptr;
  }
  return &*it->second;
}

// The firmware a studio built before P writes were accepted: the same
// program with the capability byte of its frames cleared.
std::expected<ProjectFirmware, std::string> build_without_p_writes(const std::string& name,
                                                                   const std::filesystem::path& file) {
  auto project = velkac::load_project_toml(firmware_test::read_text_file(file));
  if (!project) return std::unexpected(name + ": does not load");
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  auto board = velkac::load_board(root / "boards" / (project->board.target + ".toml"));
  if (!board) return std::unexpected(name + ": the board does not load");
  auto out = velkac::sketch::generate_project_sketch(*project, *board, {}, velkac::scan_arduino_globals(project->code));
  if (!out) return std::unexpected(name + ": " + velkac::to_string(out.error()));
  int patched = 0;
  for (auto& [file_name, text] : out->files) {
    for (std::size_t at = text.find("b = 0x01;"); at != std::string::npos; at = text.find("b = 0x01;", at)) {
      text.replace(at, 9, "b = 0x00;");
      ++patched;
    }
  }
  if (patched != 1) return std::unexpected(name + ": the capability byte was found " + std::to_string(patched) + " times");
  const std::filesystem::path dir =
      std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / ("monitor-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [file_name, text] : out->files) std::ofstream(dir / file_name, std::ios::binary) << text;
  ProjectFirmware fw{*project, *board, velkac::effective_area_sizes(project->memory, board->memory_defaults),
                     velkac::build_board_fqbn(*board, project->modules ? &*project->modules : nullptr,
                                              project->serial_buffers),
                     {}, out->warnings};
  bench::BuildRequest request;
  request.sketch_dir = dir;
  request.main_file = "main.ino";
  request.fqbn = fw.fqbn;
  auto built = bench::build_sketch(request);
  std::error_code ignored;
  std::filesystem::remove_all(dir.parent_path(), ignored);
  if (!built) return std::unexpected(name + ": " + built.error().message + "\n" + built.error().messages);
  fw.elf = built->elf;
  return fw;
}

// flock(1) holding the lock of a port until it is destroyed; it prints
// "held" once it has the lock (it waits up to 30 s for it).
class PortHolder {
 public:
  explicit PortHolder(const std::string& port) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* argv[] = {"flock", "--timeout", "30", "--no-fork", port.c_str(),
                          "sh", "-c", "echo held && exec sleep 60", nullptr};
    if (::posix_spawnp(&pid_, "flock", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    read_ = out[0];
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (read_ >= 0) ::close(read_);
  }
  bool wait_held(std::chrono::milliseconds limit) {
    if (pid_ <= 0 || read_ < 0) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string said;
    while (said.find("held\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{read_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[64];
      const ssize_t n = ::read(read_, chunk, sizeof chunk);
      if (n <= 0) return false;  // flock gave up and exited
      said.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int read_ = -1;
};

class BoardSession : public ::testing::Test {
 protected:
  void start(const std::string& name, const std::filesystem::path& file) {
    fw = firmware(name, file);
    ASSERT_TRUE(fw);
    run(*fw);
  }
  void run(const ProjectFirmware& firmware) {
    fw = &firmware;
    bench::SimulatorOptions options;
    options.elf = fw->elf;
    options.mcu = bench::simulator_mcu(fw->fqbn);
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();
    sim_.emplace(std::move(*sim));
    port = sim_->uart_path(0);
  }
  void TearDown() override {
    studio.call("serial_close");
    if (sim_) (void)sim_->stop();
  }
  void open() {
    const auto answer = studio.call("serial_open", {{"port", port}, {"baud", 115200}});
    ASSERT_TRUE(answer.ok) << answer.value;
  }
  testing::Studio::Answer write(const std::string& address, const std::string& value,
                                const nlohmann::json& fallback = nullptr) {
    return studio.call("serial_write_memory", {{"address", address},
                                               {"value", value},
                                               {"boardId", fw->project.board.target},
                                               {"modules", nullptr},
                                               {"pinOverrides", nullptr},
                                               {"memory", {{"m_count", 64}, {"d_count", 32}, {"t_count", 16}, {"r_count", 8}}},
                                               {"fallbackPort", fallback},
                                               {"channelLabel", "Serial"},
                                               {"monitoringPeriodMs", 1000}});
  }
  // Waits for a frame event after the ones seen so far that satisfies `want`.
  nlohmann::ordered_json wait_frame(const std::function<bool(const nlohmann::ordered_json&)>& want) {
    nlohmann::ordered_json found;
    const bool ok = studio.host.wait_until(
        [&](const std::vector<Event>& events) {
          for (std::size_t i = seen_; i < events.size(); ++i) {
            if (events[i].name != "ladder:monitoring") continue;
            if (want(events[i].payload["frame"]["snapshot"])) {
              found = events[i].payload["frame"]["snapshot"];
              seen_ = i + 1;
              return true;
            }
          }
          return false;
        },
        60s);
    EXPECT_TRUE(ok) << "no such frame";
    return found;
  }

  testing::Studio studio{testing::scratch_dir("board-config")};
  const ProjectFirmware* fw = nullptr;
  std::optional<bench::Simulator> sim_;
  std::string port;
  std::size_t seen_ = 0;
};

const std::filesystem::path kSamples = std::filesystem::path(VELKA_SOURCE_DIR) / "tests" / "projects";
const std::filesystem::path kFixtures = std::filesystem::path(VELKA_SOURCE_DIR) / "app" / "monitor" / "tests" / "projects";

TEST_F(BoardSession, LiveFramesFollowTheInputsAndWritesAreConfirmed) {
  ASSERT_NO_FATAL_FAILURE(start("motor_start_stop", kSamples / "motor_start_stop.vk2"));
  ASSERT_NO_FATAL_FAILURE(open());
  auto s = wait_frame([](const auto&) { return true; });
  EXPECT_EQ(s["p"][32], false);
  EXPECT_EQ(s["caps"], 1);
  ASSERT_TRUE(sim_->set_pin("A0", true).has_value());  // start
  wait_frame([](const auto& f) { return f["p"][32] == true; });
  ASSERT_TRUE(sim_->set_pin("A0", false).has_value());
  s = wait_frame([](const auto& f) { return f["p"][0] == false; });
  EXPECT_EQ(s["p"][32], true) << "seal-in";
  ASSERT_TRUE(sim_->set_pin("A1", true).has_value());  // stop
  wait_frame([](const auto& f) { return f["p"][32] == false; });

  // a bit, a word, a double word, a float and a free P bit, each confirmed
  for (const auto& [address, value] :
       {std::pair{"M5", "1"}, {"D3", "-1234"}, {"DD2", "70000"}, {"R2", "1.5"}, {"P20", "1"}}) {
    SCOPED_TRACE(address);
    const auto answer = write(address, value);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value.dump(), R"({"kind":"confirmed"})");
  }
  s = wait_frame([](const auto& f) { return f["p"][20] == true; });
  EXPECT_EQ(s["m"][5], true);
  EXPECT_EQ(s["d"][3], -1234);
  EXPECT_EQ(s["d"][4], 0x1170);
  EXPECT_EQ(s["d"][5], 1);
  EXPECT_EQ(s["r"][2], 1.5);
}

TEST_F(BoardSession, ARungThatKeepsD10GivesMismatch) {
  ASSERT_NO_FATAL_FAILURE(start("keeps_d10", kFixtures / "keeps_d10.vk2"));
  ASSERT_NO_FATAL_FAILURE(open());
  wait_frame([](const auto& f) { return f["d"][10] == 5; });
  const auto answer = write("D10", "7");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.dump(), R"({"kind":"mismatch","current":[["D10","5"]]})");
}

TEST_F(BoardSession, WithoutASessionThePortIsOpenedForTheWriteUnlessHeldElsewhere) {
  ASSERT_NO_FATAL_FAILURE(start("motor_start_stop", kSamples / "motor_start_stop.vk2"));
  const auto answer = write("M7", "1", port);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.dump(), R"({"kind":"confirmed"})");

  // Another program holds the port. It waits for the lock the write above
  // may still hold while it closes the port, and says when it has it.
  PortHolder holder(port);
  ASSERT_TRUE(holder.wait_held(40s)) << "flock never held " << port;
  const auto busy = write("M7", "0", port);
  ASSERT_FALSE(busy.ok) << busy.value;
  // no interface language set: Korean
  EXPECT_EQ(busy.value, port + " 를 열 수 없습니다: 다른 프로그램(시리얼 모니터·업로드 등)이 포트를 쓰고 있습니다");
}

TEST_F(BoardSession, AProgramWithoutPWritesIsNotSentOne) {
  static const auto old = build_without_p_writes("no_p_writes", kSamples / "motor_start_stop.vk2");
  ASSERT_TRUE(old.has_value()) << old.error();
  ASSERT_NO_FATAL_FAILURE(run(*old));
  ASSERT_NO_FATAL_FAILURE(open());
  const auto s = wait_frame([](const auto&) { return true; });
  EXPECT_EQ(s["caps"], 0);
  const auto refused = write("P20", "1");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "보드의 프로그램이 P 쓰기를 지원하지 않습니다. 다시 업로드한 뒤 시도하세요.");
  // the board never saw it; other areas are still written
  const auto m = write("M6", "1");
  EXPECT_EQ(m.value.dump(), R"({"kind":"confirmed"})");
  const auto after = wait_frame([](const auto& f) { return f["m"][6] == true; });
  EXPECT_EQ(after["p"][20], false);
}

}  // namespace
}  // namespace velka::monitor
