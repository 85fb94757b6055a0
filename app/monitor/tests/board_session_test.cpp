// The studio's serial session and memory writes against sample projects
// running in the simulator: live frames follow the inputs, writes of every
// width are confirmed by the firmware's own frames, a rung that keeps its
// value gives a mismatch, and a port held elsewhere gives the in-use hint.
//
// The simulator runs at a fraction of real time, so each write is given a
// monitoring period of 1000 ms (waits of 2.5 s and 3.5 s) instead of the
// project's 50 ms: the waits are real time, the firmware's period is not.
#include <gtest/gtest.h>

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

class BoardSession : public ::testing::Test {
 protected:
  void start(const std::string& name, const std::filesystem::path& file) {
    fw = firmware(name, file);
    ASSERT_TRUE(fw);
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

  // another program holds the port
  const char* argv[] = {"flock", "--nonblock", "--no-fork", port.c_str(), "sleep", "60", nullptr};
  pid_t holder = -1;
  ASSERT_EQ(::posix_spawnp(&holder, "flock", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  testing::Studio::Answer busy;
  for (int i = 0; i < 200; ++i) {
    busy = write("M7", "0", port);
    if (!busy.ok && busy.value.get<std::string>().find("다른 프로그램") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  // no interface language set: Korean
  EXPECT_EQ(busy.value, port + " 를 열 수 없습니다: 다른 프로그램(시리얼 모니터·업로드 등)이 포트를 쓰고 있습니다");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace velka::monitor
