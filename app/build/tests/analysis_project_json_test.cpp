// The whole project read from its JSON form: defaults of the smallest
// project, the precedence of faults, and the positional form.
#include <gtest/gtest.h>

#include <velka/build/analysis_project_json.hpp>

namespace velka::build {
namespace {

// Only `project` and `board` are given, so the other sections must equal those of a default
// Project. The undeclared key `other` inside `project` is ignored, unlike an undeclared key at the
// top level, which is a fault.
TEST(ProjectJson, TheSmallestProjectTakesEveryDefault) {
  const auto project = read_project_json(nlohmann::json::parse(
      R"({"project":{"name":"P","format_version":7,"created":"c","modified":"m","other":1},"board":{"target":"b"}})"));
  // Fatal, because the lines below dereference the result; the streamed error shows why the read
  // failed.
  ASSERT_TRUE(project) << project.error();
  velkac::Project expected;
  expected.project = {"P", 7, "c", "m", std::nullopt, std::nullopt};
  expected.board.target = "b";
  EXPECT_EQ(*project, expected);
  // The ticks are also checked as plain numbers, since the comparison above would still pass if
  // the default itself changed on both sides.
  EXPECT_EQ(project->timer.t_tick_ms, 10u);
  EXPECT_EQ(project->timer.ta_tick_ms, 100u);
}

// Sections may be partly filled, and each missing field takes its own default: serial1 has no baud
// here and reads as 115200, and the timer gives t_tick_ms alone and keeps 100 for ta_tick_ms. A
// null description is accepted.
TEST(ProjectJson, ReadsEverySection) {
  const auto project = read_project_json(nlohmann::json::parse(R"({
    "project":{"name":"P","format_version":2,"created":"c","modified":"m","description":null},
    "board":{"target":"plc2560"},
    "memory":{"d_count":5},
    "comm":{"serial1":{"protocol":"modbus_rtu_slave"},"protocol":"none"},
    "monitoring":{"enabled":true,"port":"serial2"},
    "retain":{"option1":true,"entries":[{"area":"D","start":1,"end":2,"eeprom_addr":3}]},
    "serial_buffers":{"serial2":256},
    "timer":{"t_tick_ms":1},
    "code":[{"name":"main","language":"ino","content":"x"}],
    "ladders":[{"name":"L","cells":[{"row":1,"col":2,"type":"Func","code":"MOV 1 D0"}]}],
    "ladder_design":{"line_width":1.5,"colors":{"dark":{"grid":"#000000"}}},
    "symbols":[],
    "modules":{"x":1},
    "modules_memory":{"plc2560":{"y":2}},
    "pin_overrides":[{"pin":"AI0","usepin":true}],
    "board_pins":{"a":[{"arduino_pin":"A0"}]}})"));
  ASSERT_TRUE(project) << project.error();
  EXPECT_EQ(project->memory.d_count, 5u);
  ASSERT_TRUE(project->comm.serial1);
  EXPECT_EQ(project->comm.serial1->baud, 115200u);
  EXPECT_EQ(project->monitoring.port, velkac::MonitorPort::Serial2);
  EXPECT_EQ(project->retain.entries.at(0).eeprom_addr, 3u);
  EXPECT_EQ(project->serial_buffers.serial2, 256u);
  EXPECT_EQ(project->timer.t_tick_ms, 1u);
  EXPECT_EQ(project->timer.ta_tick_ms, 100u);
  EXPECT_EQ(project->code.at(0).content, "x");
  EXPECT_EQ(project->ladders.at(0).cells.at(0).code, "MOV 1 D0");
  // 1.5 has an exact binary form, so comparing floats for equality is sound here.
  EXPECT_EQ(project->ladder_design->line_width, 1.5f);
  EXPECT_EQ(project->ladder_design->colors->dark->grid, "#000000");
  // An empty list is kept apart from a missing key: symbols is present and empty, while
  // memory_writes was never given and stays unset.
  EXPECT_TRUE(project->symbols && project->symbols->empty());
  EXPECT_FALSE(project->memory_writes);
  EXPECT_EQ(project->modules->x, 1);
  EXPECT_EQ(project->modules_memory.at("plc2560").y, 2);
  EXPECT_EQ(project->pin_overrides.at(0).usepin, true);
  EXPECT_EQ(project->board_pins.at("a").at(0).arduino_pin, "A0");
}

// The JSON library keeps object keys sorted, so `board` is read before `project` whatever their
// order in the text, and the first fault met is the one returned.
TEST(ProjectJson, ReportsTheFirstFaultInKeyOrder) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Missing sections are noticed after the present keys have been read: {"board":{}} complains
  // about `target` and not about the absent `project`. A null timer is refused rather than taken
  // as the default. In the last case the array is read by position, so its 1 is tried as the
  // project section.
  const Case cases[] = {
      {R"({})", "missing field `project`"},
      {R"({"board":{}})", "missing field `target`"},
      {R"({"project":{"name":"P","format_version":2,"created":"c","modified":"m"},"board":{}})",
       "missing field `target`"},
      // An undeclared key that sorts before `board` is met first.
      {R"({"aaa":1,"board":5})",
       "unknown field `aaa`, expected one of `project`, `board`, `memory`, `comm`, `monitoring`, `retain`, "
       "`serial_buffers`, `timer`, `code`, `ladders`, `ladder_design`, `symbols`, `memory_writes`, `libraries`, "
       "`modules`, `modules_memory`, `pin_overrides`, `board_pins`"},
      {R"({"board":{"target":"b"},"project":{"name":"P","format_version":"2","created":"c","modified":"m"}})",
       "invalid type: string \"2\", expected u32"},
      {R"({"board":{"target":"b"},"project":{"name":"P","format_version":2,"created":"c","modified":"m"},"timer":null})",
       "invalid type: null, expected struct TimerConfig"},
      {R"({"board":{"target":"b"},"project":{"name":"P","format_version":2,"created":"c","modified":"m"},
           "code":[["main","ino"]]})",
       "invalid length 2, expected struct Code with 3 elements"},
      {R"({"board":{"target":"b"},"project":{"name":"P","format_version":2,"created":"c","modified":"m"},
           "ladder_design":{"line_width":"wide"}})",
       "invalid type: string \"wide\", expected f32"},
      {R"([1])", "invalid type: integer `1`, expected struct ProjectMeta"},
  };
  for (const auto& c : cases) {
    const auto project = read_project_json(nlohmann::json::parse(c.json));
    // Must come before error() is read, as a result that holds a project has no error to compare.
    ASSERT_FALSE(project) << c.json;
    EXPECT_EQ(project.error(), c.message) << c.json;
  }
}

// An array fills the sections in their declared order: project, board, then memory. Sections past
// its end keep their defaults, as do the optional fields after the four project values, and a
// keyed object may still stand inside the array, as memory does.
TEST(ProjectJson, ReadsThePositionalForm) {
  const auto project = read_project_json(nlohmann::json::parse(R"([["P",2,"c","m"],["b"],{"r_count":3}])"));
  ASSERT_TRUE(project) << project.error();
  EXPECT_EQ(project->project.name, "P");
  EXPECT_EQ(project->board.target, "b");
  EXPECT_EQ(project->memory.r_count, 3u);
}

}  // namespace
}  // namespace velka::build
