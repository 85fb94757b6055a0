// The whole project in JSON: what the reader refuses and with which text,
// and what the writer leaves out.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velka/project_io/project_json.hpp>

namespace velka::project_io {
namespace {

using namespace velkac;

// The bare text of the project member, without braces around it or a comma behind it, so that it
// can be joined into larger objects. The writer test compares its output byte for byte against
// this same text, so the key order and the absence of spaces must stay exactly as the writer lays
// them out, and the values must match those in minimal().
constexpr const char* kMeta = R"("project":{"name":"n","format_version":2,"created":"c","modified":"m"})";
// Follows the same rule as kMeta: compact, in the writer's form, and equal to the board set in
// minimal().
constexpr const char* kBoard = R"("board":{"target":"plc128"})";

// A project object holding the two required members and `rest`.
std::string with(const std::string& rest) {
  std::string out = std::string("{") + kMeta + "," + kBoard;
  // The comma is added only when something follows, because a trailing comma is not valid JSON.
  // Callers therefore pass `rest` without a leading comma, and an empty `rest` gives the smallest
  // project the reader accepts.
  if (!rest.empty()) out += "," + rest;
  return out + "}";
}

// The struct that reading with("") should give for project and board, with everything else at its
// default. Tests start from it and set only what their input adds, so a change here must go along
// with kMeta and kBoard.
Project minimal() {
  Project p;
  // Filled by position, so the values depend on the order of the struct's members. The two empty
  // optionals are members that kMeta does not mention.
  p.project = {"n", 2, "c", "m", std::nullopt, std::nullopt};
  p.board.target = "plc128";
  return p;
}

// The whole message is compared, so wording, quoting and the order of listed names are all fixed
// here. The inputs are well-formed JSON handed over as parsed trees; faults in the text itself are
// covered by the ProjectFromJsonText test.
TEST(ProjectFromJson, RefusesWithTheTextOfTheFirstFault) {
  struct Case {
    std::string json;
    std::string message;
  };
  // The 18 member names in the order the message lists them. A new top-level member changes this
  // text and also the count in the "struct Project with 18 elements" case below.
  const std::string all_keys =
      "one of `project`, `board`, `memory`, `comm`, `monitoring`, `retain`, `serial_buffers`, `timer`, `code`, "
      "`ladders`, `ladder_design`, `symbols`, `memory_writes`, `libraries`, `modules`, `modules_memory`, "
      "`pin_overrides`, `board_pins`";
  // Several inputs hold more than one fault to fix which is reported. Members that are present are
  // read before absent ones are looked for: `{"board":7,"zzz":1}` also lacks `project`, yet the
  // answer names the wrong type of `board`. The numeric cases sit just outside their types: 256
  // and -1 for a u8, and 4294967296, which is 2^32, for a u32. 10.0 is refused for an integer
  // although it has no fraction.
  const std::vector<Case> cases = {
      {"{}", "missing field `project`"},
      {R"({"board":{"target":"x"}})", "missing field `project`"},
      {std::string("{") + kMeta + R"(,"board":{}})", "missing field `target`"},
      {std::string("{") + kMeta + "}", "missing field `board`"},
      {R"({"project":{"name":"n","created":"c","modified":"m"},"board":{"target":"x"}})",
       "missing field `format_version`"},
      {"5", "invalid type: integer `5`, expected struct Project"},
      {"null", "invalid type: null, expected struct Project"},
      // Members are read in byte order of their keys: `aaa` comes before
      // the faulty `board`.
      {R"({"aaa":1,"board":7,"project":{}})", "unknown field `aaa`, expected " + all_keys},
      {R"({"board":7,"zzz":1})", "invalid type: integer `7`, expected struct BoardRef"},
      {with(R"("extra":1)"), "unknown field `extra`, expected " + all_keys},
      {with(R"("memory":{"x_count":1})"),
       "unknown field `x_count`, expected one of `p_count`, `m_count`, `d_count`, `c_count`, `t_count`, `r_count`"},
      {with(R"("symbols":[{"address":"M0","name":"a","note":""}])"),
       "unknown field `note`, expected one of `address`, `name`, `comment`"},
      {with(R"("timer":null)"), "invalid type: null, expected struct TimerConfig"},
      {with(R"("memory":null)"), "invalid type: null, expected struct MemoryConfig"},
      {with(R"("code":null)"), "invalid type: null, expected a sequence"},
      {with(R"("comm":{"protocol":null})"), "invalid type: null, expected string or map"},
      {with(R"("comm":{"protocol":"Modbus"})"),
       "unknown variant `Modbus`, expected one of `none`, `modbus`, `cnet`, `mc`, `modbus_rtu_slave`, `cnet_slave`, "
       "`modbus_rtu_master`, `modbus_tcp`"},
      {with(R"("monitoring":{"port":{"serial1":null,"serial2":null}})"),
       "invalid value: map, expected map with a single key"},
      {with(R"("ladders":[{"name":"l","cells":[{"row":0,"col":0,"type":"contactA"}]}])"),
       "unknown variant `contactA`, expected one of `None`, `LineH`, `LineV`, `ContactA`, `ContactB`, `RisingEdge`, "
       "`FallingEdge`, `OutCoil`, `SetCoil`, `ResetCoil`, `Reverse`, `Func`"},
      {with(R"("ladders":[{"name":"l","cells":[{"row":0,"col":0,"type":"LineH","link_to_below":null}]}])"),
       "invalid type: null, expected a boolean"},
      {with(R"("ladders":[{"name":"l","cells":[{"type":"LineH"}]}])"), "missing field `row`"},
      {with(R"("retain":{"power_pin":256})"), "invalid value: integer `256`, expected u8"},
      {with(R"("retain":{"power_pin":-1})"), "invalid value: integer `-1`, expected u8"},
      {with(R"("monitoring":{"period_ms":10.0})"), "invalid type: floating point `10.0`, expected u32"},
      {with(R"("monitoring":{"period_ms":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {with(R"("monitoring":{"enabled":"yes"})"), "invalid type: string \"yes\", expected a boolean"},
      {R"({"project":{"name":"n","format_version":"2","created":"c","modified":"m"},"board":{"target":"x"}})",
       "invalid type: string \"2\", expected u32"},
      {with(R"("board_pins":[])"), "invalid type: sequence, expected a map"},
      {with(R"("board_pins":{"a":{"arduino_pin":"2"}})"), "invalid type: map, expected a sequence"},
      {with(R"("modules_memory":{"b":{"x":300}})"), "invalid value: integer `300`, expected u8"},
      {with(R"("ladder_design":{"line_width":"1"})"), "invalid type: string \"1\", expected f32"},
      // Positional records: too short for a required member, or too long.
      {with(R"("code":[["main","ino"]])"), "invalid length 2, expected struct Code with 3 elements"},
      {with(R"("code":[["main","ino","",1]])"), "invalid length 4, expected fewer elements in array"},
      {R"([{"name":"n","format_version":2,"created":"c","modified":"m"}])",
       "invalid length 1, expected struct Project with 18 elements"},
      {with(R"("timer":[1,100,5])"), "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto r = project_from_json(Json::parse(c.json));
    // Stops the test here if the input was accepted, because the next line may read the error only
    // when there is no value.
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), c.message) << c.json;
  }
}

TEST(ProjectFromJson, TakesDefaultsNullsAndIgnoredKeysAsTheFormSays) {
  // Undeclared keys inside the meta record, the board and a cell are
  // skipped whatever they hold; null optional members are absent.
  auto r = project_from_json(Json::parse(R"({
    "project":{"name":"n","format_version":7,"created":"c","modified":"m","x":[1],"description":null},
    "board":{"target":"plc128","x":{}},
    "timer":{"t_tick_ms":1},
    "comm":{"serial2":{"protocol":"modbus_rtu_slave"},"serial1":null},
    "ladders":[{"name":"l","cells":[{"row":1,"col":2,"type":{"Func":null},"code":"CTU C0 X0 10","x":5}],"y":1}],
    "code":[["main","ino","void loop(){}"]],
    "symbols":null,"memory_writes":[],"ladder_design":{"line_width":1,"colors":{"dark":{"grid":"#000000","x":1}}},
    "modules":{"x":1,"pin_overrides":[{"pin":"X1.1","usepin":true}]}
  })"));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The comparison at the end covers the whole project, so members left untouched here are checked
  // too: they must come out at their defaults.
  Project expected = minimal();
  // Differs from the 2 in minimal() to show that the reader passes the version number on as given.
  expected.project.format_version = 7;
  // The input gives only t_tick_ms; the 100 is the default of the other member.
  expected.timer = {1, 100};
  // Only the protocol is given, so the remaining five values are the channel's defaults. The null
  // serial1 must come out the same as one that was never mentioned.
  expected.comm.serial2 = CommChannel{CommProtocol::ModbusRtuSlave, 1, 115200, 8, 1, Parity::None};
  // The input writes the kind as `{"Func":null}`, an object with a single key, which must read the
  // same as the plain string `"Func"`. The last two values stand for members the cell does not
  // give.
  expected.ladders = {{"l", {{1, 2, CellKind::Func, "CTU C0 X0 10", std::nullopt, false}}}};
  // The input gives this record as an array, whose elements are taken in member order: name,
  // language, content.
  expected.code = {{"main", CodeLanguage::Ino, "void loop(){}"}};
  // Makes the optional present but holding an empty list. An empty array in the input is not the
  // same as null: `symbols` was null and stays absent, and the writer keeps that difference.
  expected.memory_writes.emplace();
  expected.ladder_design = LadderDesignConfig{};
  // The input holds the integer 1, which is accepted where a float is wanted.
  expected.ladder_design->line_width = 1.0f;
  LadderDesignColorSet dark;
  dark.grid = "#000000";
  expected.ladder_design->colors = LadderDesignColors{dark, std::nullopt};
  // Only x is given, so the other counts are 0. The override names just its pin and usepin; the
  // three texts it lacks stay absent.
  expected.modules = ModuleConfig{1, 0, 0, 0, {{"X1.1", std::nullopt, std::nullopt, true, std::nullopt}}};
  EXPECT_EQ(*r, expected);
}

// Each case is read and written again, and the complete output is compared as text, so member
// order and spacing count as well. In these cases memory, code and ladders are written even when
// empty, while most other sections vanish when they hold nothing but defaults.
TEST(ProjectToJson, WritesOnlyWhatTheRulesKeep) {
  struct Case {
    // Has no leading comma, since with() adds it.
    std::string in;    // members beside project and board
    // Must not be empty, because the loop puts a comma in front of it.
    std::string tail;  // what is written after project and board
  };
  // Ends without a comma because it can close the object; sections written after it bring their
  // own leading comma. `memory` below carries a trailing comma instead, so that sections such as
  // timer and comm fit between the two.
  const std::string lists = R"("code":[],"ladders":[])";
  const std::string memory = R"("memory":{},)";
  // What is dropped differs by section. The timer goes as a whole: 10 and 100 are the defaults and
  // write nothing, but t_tick_ms 1 also brings out the unchanged ta_tick_ms 100. Modules drop each
  // zero count by itself, so `{"x":0}` leaves an empty `"modules":{}`. For symbols, memory_writes
  // and libraries an empty list is written and null is not. The keys of board_pins and
  // modules_memory come out sorted, whatever order they were read in.
  const std::vector<Case> cases = {
      {"", memory + lists},
      {R"("timer":{"t_tick_ms":10,"ta_tick_ms":100})", memory + lists},
      {R"("timer":{})", memory + lists},
      {R"("timer":{"t_tick_ms":1})", memory + R"("timer":{"t_tick_ms":1,"ta_tick_ms":100},)" + lists},
      {R"("timer":{"ta_tick_ms":1000})", memory + R"("timer":{"t_tick_ms":10,"ta_tick_ms":1000},)" + lists},
      {R"("comm":{"protocol":"none"})", memory + lists},
      {R"("comm":{"serial1":{"protocol":"modbus_rtu_slave"}})",
       memory +
           R"("comm":{"serial1":{"protocol":"modbus_rtu_slave","slave_id":1,"baud":115200,"data_bits":8,"stop_bits":1,"parity":"none"}},)" +
           lists},
      {R"("monitoring":{"port":"serial2"})", memory + R"("monitoring":{"enabled":false,"port":"serial2"},)" + lists},
      {R"("monitoring":{"period_ms":200})", memory + R"("monitoring":{"enabled":false,"period_ms":200},)" + lists},
      {R"("retain":{"option2":true})", memory + R"("retain":{"option1":false,"option2":true},)" + lists},
      {R"("serial_buffers":{})", memory + lists},
      {R"("symbols":[],"memory_writes":[],"libraries":[])",
       memory + lists + R"(,"symbols":[],"memory_writes":[],"libraries":[])"},
      {R"("symbols":null,"memory_writes":null,"libraries":null)", memory + lists},
      {R"("symbols":[{"address":"M0","name":"a","comment":""},{"address":"M1","name":"b","comment":"x"}])",
       memory + lists + R"(,"symbols":[{"address":"M0","name":"a"},{"address":"M1","name":"b","comment":"x"}])"},
      {R"("modules":{"x":1,"k":2,"pin_overrides":[{"pin":"X1.1"}]})", memory + lists + R"(,"modules":{"x":1,"k":2})"},
      {R"("modules":{"x":0})", memory + lists + R"(,"modules":{})"},
      {R"("modules":{"x":2,"y":0,"f":1})", memory + lists + R"(,"modules":{"x":2,"f":1})"},
      {R"("modules":{"x":1,"y":4,"f":5,"k":2})", memory + lists + R"(,"modules":{"x":1,"y":4,"f":5,"k":2})"},
      {R"("modules":{"x":255})", memory + lists + R"(,"modules":{"x":255})"},
      {R"("comm":{"serial2":{"protocol":"cnet_slave","slave_id":247,"baud":9600,"data_bits":7,"stop_bits":2,"parity":"odd"}})",
       memory +
           R"("comm":{"serial2":{"protocol":"cnet_slave","slave_id":247,"baud":9600,"data_bits":7,"stop_bits":2,"parity":"odd"}},)" +
           lists},
      // Every protocol by its text.
      {R"("comm":{"protocol":"modbus"})", memory + R"("comm":{"protocol":"modbus"},)" + lists},
      {R"("comm":{"protocol":"cnet"})", memory + R"("comm":{"protocol":"cnet"},)" + lists},
      {R"("comm":{"protocol":"mc"})", memory + R"("comm":{"protocol":"mc"},)" + lists},
      {R"("comm":{"protocol":"modbus_rtu_slave"})", memory + R"("comm":{"protocol":"modbus_rtu_slave"},)" + lists},
      {R"("comm":{"protocol":"cnet_slave"})", memory + R"("comm":{"protocol":"cnet_slave"},)" + lists},
      {R"("comm":{"protocol":"modbus_rtu_master"})", memory + R"("comm":{"protocol":"modbus_rtu_master"},)" + lists},
      {R"("comm":{"protocol":"modbus_tcp"})", memory + R"("comm":{"protocol":"modbus_tcp"},)" + lists},
      {R"("ladders":[{"name":"l","cells":[{"row":0,"col":0,"type":"LineV","link_to_below":false},{"row":1,"col":0,"type":"LineV","link_to_below":true}]}])",
       memory +
           R"("code":[],"ladders":[{"name":"l","cells":[{"row":0,"col":0,"type":"LineV"},{"row":1,"col":0,"type":"LineV","link_to_below":true}]}])"},
      {R"("ladder_design":{"line_width":0.1,"colors":{"light":{"grid":"#fff"},"dark":{}}})",
       memory + lists + R"(,"ladder_design":{"line_width":0.1,"colors":{"dark":{},"light":{"grid":"#fff"}}})"},
      {R"("pin_overrides":[])", memory + lists},
      // Kept although they are no derived values: nothing else holds these
      // entries of the user, so leaving them out would lose them.
      {R"("board_pins":{"b":[{"arduino_pin":"2","usepin":false}],"a":[]})",
       memory + lists + R"(,"board_pins":{"a":[],"b":[{"arduino_pin":"2","usepin":false}]})"},
      {R"("modules_memory":{"z":{"x":1,"pin_overrides":[{"pin":"X1.1","name":"n"}]},"a":{}})",
       memory + lists + R"(,"modules_memory":{"a":{},"z":{"x":1,"pin_overrides":[{"pin":"X1.1","name":"n"}]}})"},
  };
  for (const Case& c : cases) {
    auto r = project_from_json(Json::parse(with(c.in)));
    // A refused input ends the test, since the next line dereferences the result.
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error();
    EXPECT_EQ(project_to_json(*r), std::string("{") + kMeta + "," + kBoard + "," + c.tail + "}") << c.in;
  }
}

TEST(ProjectToJson, EscapesTextsAndLaysOutFloats) {
  Project p = minimal();
  p.project.name = "a\nb\tc\"d\\e\x01\x1f\x7f한";
  p.ladder_design = LadderDesignConfig{};
  // Only the start of the output is looked for, up to format_version. The expected text is pieced
  // together because a raw literal would keep `\x7f` as four characters, while the output holds
  // the single byte.
  EXPECT_NE(project_to_json(p).find(R"({"project":{"name":"a\nb\tc\"d\\e\u0001\u001f)" "\x7f한" R"(","format_version":2,)"),
            std::string::npos)
      << project_to_json(p);

  struct F {
    float value;
    const char* text;
  };
  // The text is the short decimal for the float, not the digits of its double value: 0.1f gives
  // 0.1. Whole numbers keep a `.0`, so that they still read as floats. Very large and very small
  // values take an exponent, while 0.001 and 16777216.0 are written out. JSON has no notation for
  // infinity or NaN, so both become null.
  for (const F& f : {F{0.1f, "0.1"}, F{2.0f, "2.0"}, F{1.5f, "1.5"}, F{1e30f, "1e30"}, F{1e-7f, "1e-7"},
                     F{1.25e-7f, "1.25e-7"}, F{0.001f, "0.001"}, F{-3.0f, "-3.0"}, F{0.0f, "0.0"},
                     F{123456.0f, "123456.0"}, F{16777216.0f, "16777216.0"},
                     F{std::numeric_limits<float>::infinity(), "null"},
                     F{std::numeric_limits<float>::quiet_NaN(), "null"}}) {
    EXPECT_EQ(format_json_f32(f.value), f.text) << f.text;
  }
}

TEST(ProjectFromJsonText, RefusesAByteOrderMarkAndBytesThatAreNotUtf8) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The columns are part of the message. In the second case the bad byte is the 22nd and the
  // message names column 23. In the last one the space stands at size + 1 and the `x` at size + 2.
  // The bad byte has its own ordinary literal because raw literals do not process escapes.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF" + with(""), "expected value at line 1 column 1"},
      {R"({"project":{"name":"a)" "\xff" R"("}})", "invalid unicode code point at line 1 column 23"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {with("") + " x", "trailing characters at line 1 column " + std::to_string(with("").size() + 2)},
  };
  for (const Case& c : cases) {
    auto r = project_from_json_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message);
  }
  // A repeated key holds its last value.
  auto r = project_from_json_text(with(R"("timer":{"t_tick_ms":5,"t_tick_ms":1})"));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The 1 is neither the first value, 5, nor the default, 10, so it can only come from the second
  // key.
  EXPECT_EQ(r->timer.t_tick_ms, 1u);
}

// Compares structs rather than texts, because the input's spacing and key order are not the
// writer's. A member that equals its default would come back right even if the writer dropped it,
// so a new member belongs in this input with some other value.
TEST(ProjectJson, ReadsBackWhatItWrites) {
  auto r = project_from_json(Json::parse(with(R"(
    "memory":{"p_count":1,"m_count":2,"d_count":3,"c_count":4,"t_count":5,"r_count":6},
    "comm":{"serial1":{"protocol":"cnet_slave","slave_id":3,"baud":9600,"data_bits":7,"stop_bits":2,"parity":"even"},"protocol":"modbus"},
    "monitoring":{"enabled":true,"period_ms":200,"port":"serial3"},
    "retain":{"option1":true,"option2":false,"power_pin":4,"detect_ms":20,"entries":[{"area":"D","start":1,"end":5,"eeprom_addr":100}]},
    "serial_buffers":{"serial2":256},
    "timer":{"t_tick_ms":1,"ta_tick_ms":1000},
    "code":[{"name":"main","language":"ino","content":"x"},{"name":"b","language":"cpp","content":""}],
    "ladders":[{"name":"l","cells":[{"row":3,"col":1,"type":"OutCoil","code":"M0","pending":"M1"}]}],
    "ladder_design":{"cell_width":1,"cell_height":2,"cell_cols":3,"text_size":4,"line_width":0.30000001192092896},
    "symbols":[{"address":"M2","name":"b"},{"address":"M10","name":"a","comment":"c"}],
    "memory_writes":[{"address":"D0","value":"1"},{"address":"D1"}],
    "libraries":[{"name":"L","files":[{"path":"a.h","content":"x"},{"path":"b.bin","content_base64":"AA=="}]}],
    "modules":{"y":2},
    "modules_memory":{"plc2560":{"f":1}},
    "pin_overrides":[{"pin":"AI0","name":"n","ldindex":"D1","usepin":true,"description":"d"}],
    "board_pins":{"k":[{"arduino_pin":"A0","name":"n","ldindex":"C1","usepin":true,"description":"d"}]})")));
  ASSERT_TRUE(r.has_value()) << r.error();
  // Goes through the text reader, so the output must also be well-formed JSON and valid UTF-8.
  auto again = project_from_json_text(project_to_json(*r));
  ASSERT_TRUE(again.has_value()) << again.error();
  // modules.pin_overrides is never written; this project has none.
  EXPECT_EQ(*again, *r);
  // The input's 0.30000001192092896 is the float 0.3f spelled out as a double, so narrowing it
  // must give exactly that float and an exact comparison is right.
  EXPECT_EQ(*r->ladder_design->line_width, 0.3f);
}

}  // namespace
}  // namespace velka::project_io
