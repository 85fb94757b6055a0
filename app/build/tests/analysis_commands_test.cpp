// The editor analyses through the dispatcher: their answers compared byte
// for byte (key order included) and their rejections, against the shipped
// boards copied beside the test program.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <velka/shell/commands.hpp>

#include "fake_host.hpp"

namespace velka::build {
namespace {

using shell::testing::Captured;

// What one command replied: ok tells an answer from a rejection, and json holds the serialized
// text of either, so a rejection message is a quoted JSON string.
struct Answer {
  bool ok = false;
  std::string json;
};

// Sends commands through the real dispatcher to an app built on a fake host. The test framework
// makes a new fixture for each test, so the cases looped over inside one test share an app while
// separate tests do not.
class Analyses : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so app has to stay declared after host and
  // runtime, which its constructor is given. It is also destroyed before them.
  Analyses() : app(host, runtime, shell::FolderSource{}) {}

  // Dispatches one request and returns its reply. There is no wait between the dispatch and the
  // check of done, so this helper suits commands that have answered by the time dispatch_command
  // returns. The checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a
  // function that returns a value; after a failed one the caller still gets whatever was captured.
  Answer call(const char* command, const nlohmann::json& arguments) {
    auto captured = std::make_shared<Captured>();
    platform::Request request{command, "main", arguments, shell::testing::capture(captured)};
    EXPECT_TRUE(shell::dispatch_command(app, request));
    // Held until the reply has been copied into the returned Answer, so the fields are read as one
    // consistent set.
    std::lock_guard lock(captured->mutex);
    EXPECT_TRUE(captured->done);
    return {captured->ok, captured->json};
  }

  shell::testing::FakeHost host;
  platform::Runtime runtime{1, 1};
  shell::App app;
};

// A project in its JSON form with the given ladders, code tabs and extra
// sections.
nlohmann::json project_json(nlohmann::json ladders = nlohmann::json::array(),
                            nlohmann::json code = nlohmann::json::array(),
                            nlohmann::json extra = nlohmann::json::object()) {
  // A caller that writes {} for a section it does not care about passes a JSON null, not an empty
  // list. Turning it into an array here keeps calls such as project_json({}, {}, extra) valid
  // projects.
  if (ladders.is_null()) ladders = nlohmann::json::array();
  if (code.is_null()) code = nlohmann::json::array();
  nlohmann::json p = {{"project", {{"name", "P"}, {"format_version", 2}, {"created", "c"}, {"modified", "m"}}},
                      {"board", {{"target", "plc2560"}}},
                      {"ladders", std::move(ladders)},
                      {"code", std::move(code)}};
  // Runs last, so an extra key replaces a section of the same name set above. Keys are not
  // checked, which lets the rejection test plant an undeclared one.
  for (auto& [key, value] : extra.items()) p[key] = value;
  return p;
}

// Type and code go in unchecked, so a test can also build a cell the reader must refuse, such as
// the type "contactA" with a small first letter.
nlohmann::json cell(unsigned row, unsigned col, const char* type, const char* code) {
  return {{"row", row}, {"col", col}, {"type", type}, {"code", code}};
}

nlohmann::json ladder(const char* name, nlohmann::json cells) { return {{"name", name}, {"cells", std::move(cells)}}; }

// A list with a single tab, which is why the expected answers refer to code as codeIndex 0 and
// fileName "main". Line numbers in those answers count from 1 within this content.
nlohmann::json main_tab(const char* content) {
  return nlohmann::json::array({{{"name", "main"}, {"language", "ino"}, {"content", content}}});
}


// Two coils on M0, a ladder that loop() never calls, and a tab that calls
// nothing: findings with cells, without cells and project-wide.
nlohmann::json duplicate_coil_project(nlohmann::json extra = nlohmann::json::object()) {
  // The two coils sit in column 1 of rows 0 and 1 and share the address M0. The tab defines loop()
  // with an empty body, so nothing calls L().
  return project_json(nlohmann::json::array({ladder("L", {cell(0, 0, "ContactA", "P0"), cell(0, 1, "OutCoil", "M0"),
                                                           cell(1, 0, "ContactA", "P1"), cell(1, 1, "OutCoil", "M0")})}),
                      main_tab("void setup() {}\nvoid loop() {}\n"), std::move(extra));
}

// Pins the text and the place of each finding. The duplicate coil belongs to no single cell, so
// its ladder_index, row and col are null; the uncalled ladder carries ladder_index 0 but no cell.
// Languages match exactly: "en" and "ja" are recognised, while a missing language, "JA" and
// "en-US" all give Korean.
TEST_F(Analyses, ValidateLadderAnswersTheFindingsInTheRequestedLanguage) {
  struct Case {
    const char* what;
    nlohmann::json arguments;
    const char* answer;
  };
  const nlohmann::json clean = project_json();
  // The raw strings need the delimiter j because some messages end in a parenthesis followed by a
  // quote, as in "(allowed: 1, 10)", which would close a plain raw string early. Turning the
  // ladder off drops the warning about the uncalled ladder but keeps the duplicate coil error. A
  // tick of 5 ms is read without complaint and comes back as a finding of kind "model", not as a
  // rejection.
  const std::vector<Case> cases = {
      {"no findings", {{"project", clean}}, "[]"},
      {"korean when absent", {{"project", duplicate_coil_project()}}, R"j([{"severity":"error","message":"이중 코일: 메모리 'M0'를 두 개 이상의 코일에서 사용했습니다.","ladder_index":null,"row":null,"col":null,"kind":"duplicate-coil"},{"severity":"warning","message":"L()가 code에 없습니다 — L()를 호출하지 않으면 래더가 실행되지 않습니다. loop() 안에서 L(); 를 만들어 주세요.","ladder_index":0,"row":null,"col":null,"kind":"ladder-not-called"}])j"},
      {"english", {{"project", duplicate_coil_project()}, {"language", "en"}}, R"j([{"severity":"error","message":"duplicate coil: memory `M0` is used by more than one coil","ladder_index":null,"row":null,"col":null,"kind":"duplicate-coil"},{"severity":"warning","message":"L() is not in the code — the ladder does not run unless L() is called. Add L(); inside loop().","ladder_index":0,"row":null,"col":null,"kind":"ladder-not-called"}])j"},
      {"japanese", {{"project", duplicate_coil_project()}, {"language", "ja"}}, R"j([{"severity":"error","message":"二重コイル: メモリ 'M0' が複数のコイルで使用されています。","ladder_index":null,"row":null,"col":null,"kind":"duplicate-coil"},{"severity":"warning","message":"L() がコードにありません — L() を呼び出さないとラダーは実行されません。loop() の中に L(); を追加してください。","ladder_index":0,"row":null,"col":null,"kind":"ladder-not-called"}])j"},
      {"upper case is korean", {{"project", duplicate_coil_project()}, {"language", "JA"}}, R"j([{"severity":"error","message":"이중 코일: 메모리 'M0'를 두 개 이상의 코일에서 사용했습니다.","ladder_index":null,"row":null,"col":null,"kind":"duplicate-coil"},{"severity":"warning","message":"L()가 code에 없습니다 — L()를 호출하지 않으면 래더가 실행되지 않습니다. loop() 안에서 L(); 를 만들어 주세요.","ladder_index":0,"row":null,"col":null,"kind":"ladder-not-called"}])j"},
      {"a region tag is korean", {{"project", duplicate_coil_project()}, {"language", "en-US"}}, R"j([{"severity":"error","message":"이중 코일: 메모리 'M0'를 두 개 이상의 코일에서 사용했습니다.","ladder_index":null,"row":null,"col":null,"kind":"duplicate-coil"},{"severity":"warning","message":"L()가 code에 없습니다 — L()를 호출하지 않으면 래더가 실행되지 않습니다. loop() 안에서 L(); 를 만들어 주세요.","ladder_index":0,"row":null,"col":null,"kind":"ladder-not-called"}])j"},
      {"with the board", {{"project", duplicate_coil_project()}, {"language", "en"}, {"boardId", "plc2560"}}, R"j([{"severity":"error","message":"duplicate coil: memory `M0` is used by more than one coil","ladder_index":null,"row":null,"col":null,"kind":"duplicate-coil"},{"severity":"warning","message":"L() is not in the code — the ladder does not run unless L() is called. Add L(); inside loop().","ladder_index":0,"row":null,"col":null,"kind":"ladder-not-called"}])j"},
      {"ladder disabled", {{"project", duplicate_coil_project()}, {"language", "en"}, {"ladderEnabled", false}}, R"j([{"severity":"error","message":"duplicate coil: memory `M0` is used by more than one coil","ladder_index":null,"row":null,"col":null,"kind":"duplicate-coil"}])j"},
      {"check off still reports coils",
       {{"project", duplicate_coil_project()}, {"language", "en"}, {"checkDuplicateCoils", false}}, R"j([{"severity":"error","message":"duplicate coil: memory `M0` is used by more than one coil","ladder_index":null,"row":null,"col":null,"kind":"duplicate-coil"},{"severity":"warning","message":"L() is not in the code — the ladder does not run unless L() is called. Add L(); inside loop().","ladder_index":0,"row":null,"col":null,"kind":"ladder-not-called"}])j"},
      {"project-wide finding",
       {{"project", project_json(nlohmann::json::array(), nlohmann::json::array(), {{"timer", {{"t_tick_ms", 5}}}})},
        {"language", "en"}},
       R"j([{"severity":"error","message":"validation error: [timer] t_tick_ms = 5 is not allowed (allowed: 1, 10)","ladder_index":null,"row":null,"col":null,"kind":"model"}])j"},
  };
  for (const auto& c : cases) {
    const Answer answer = call("validate_ladder", c.arguments);
    EXPECT_TRUE(answer.ok) << c.what;
    EXPECT_EQ(answer.json, c.answer) << c.what;
  }
}

// The reference is a live answer without boardId, not a literal, so this test holds whatever the
// wording of the messages. A blank id, an unknown one, ids shaped like paths and the empty string
// must all succeed with that same answer and not turn into a rejection.
TEST_F(Analyses, ValidateLadderWithABoardThatDoesNotLoadAnswersAsWithoutABoard) {
  const Answer none = call("validate_ladder", {{"project", duplicate_coil_project()}});
  for (const char* id : {" ", "no-such-board", "../boards/plc2560", "/etc/passwd", ""}) {
    const Answer answer = call("validate_ladder", {{"project", duplicate_coil_project()}, {"boardId", id}});
    EXPECT_TRUE(answer.ok) << id;
    EXPECT_EQ(answer.json, none.json) << id;
  }
}

// Each case has a single fault, and the rejection must name both the argument key and the command.
// Faults deep inside the project, such as a bad cell type, are still reported under the key
// `project`, because the whole project is read as one argument.
TEST_F(Analyses, RejectsMalformedArgumentsNamingKeyAndCommand) {
  struct Case {
    const char* command;
    nlohmann::json arguments;
    // The reply as serialized JSON, so a quote inside the message is escaped once for JSON and
    // again for C++: the source text \\\"no\\\" stands for \"no\" in the reply.
    const char* rejection;
  };
  // The unknown field and unknown variant messages list the accepted names in a fixed order, so
  // adding, renaming or moving a project section or cell type changes these strings. A tick of 1.0
  // is refused although it is a whole number, because the JSON value is a floating point one and
  // the field wants an unsigned integer.
  const std::vector<Case> cases = {
      {"validate_ladder", nlohmann::json::object(),
       "\"invalid args `project` for command `validate_ladder`: command validate_ladder missing required key project\""},
      {"validate_ladder", {{"project", duplicate_coil_project()}, {"checkDuplicateCoils", "no"}},
       "\"invalid args `checkDuplicateCoils` for command `validate_ladder`: invalid type: string \\\"no\\\", expected a "
       "boolean\""},
      {"validate_ladder", {{"project", duplicate_coil_project()}, {"language", 1}},
       "\"invalid args `language` for command `validate_ladder`: invalid type: integer `1`, expected a string\""},
      {"list_arduino_globals", {{"project", {{"board", {{"target", "x"}}}}}},
       "\"invalid args `project` for command `list_arduino_globals`: missing field `project`\""},
      {"list_arduino_globals", {{"project", project_json({}, {}, {{"extra", 1}})}},
       "\"invalid args `project` for command `list_arduino_globals`: unknown field `extra`, expected one of "
       "`project`, `board`, `memory`, `comm`, `monitoring`, `retain`, `serial_buffers`, `timer`, `code`, `ladders`, "
       "`ladder_design`, `symbols`, `memory_writes`, `libraries`, `modules`, `modules_memory`, `pin_overrides`, "
       "`board_pins`\""},
      {"collect_memory_usage", {{"project", duplicate_coil_project()}, {"boardId", 7}},
       "\"invalid args `boardId` for command `collect_memory_usage`: invalid type: integer `7`, expected a string\""},
      {"collect_memory_usage",
       {{"project", project_json(nlohmann::json::array({ladder("L", {cell(0, 0, "contactA", "P0")})}))}},
       "\"invalid args `project` for command `collect_memory_usage`: unknown variant `contactA`, expected one of "
       "`None`, `LineH`, `LineV`, `ContactA`, `ContactB`, `RisingEdge`, `FallingEdge`, `OutCoil`, `SetCoil`, "
       "`ResetCoil`, `Reverse`, `Func`\""},
      {"plan_timer_tick_change", {{"project", project_json()}},
       "\"invalid args `timer` for command `plan_timer_tick_change`: command plan_timer_tick_change missing required "
       "key timer\""},
      {"plan_timer_tick_change", {{"project", project_json()}, {"timer", {{"t_tick_ms", 1.0}}}},
       "\"invalid args `timer` for command `plan_timer_tick_change`: invalid type: floating point `1.0`, expected "
       "u32\""},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.arguments);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.arguments;
    EXPECT_EQ(answer.json, c.rejection) << c.command << " " << c.arguments;
  }
}

// Checks both halves of the answer: what the scan finds in the tabs, and how the project's symbols
// clash with those C names. A clash with a function or with the exact name of a variable is an
// error; one that differs from a variable in letter case alone is a warning.
TEST_F(Analyses, ListArduinoGlobalsAnswersTheScanAndTheSymbolConflicts) {
  struct Case {
    const char* what;
    nlohmann::json project;
    const char* answer;
  };
  const char* tab =
      "int counter = 0;\n"
      "static int hidden;\n"
      "int a, b;\n"
      "struct { int x; } s;\n"
      "const x;\n"
      "void pump() {}\n"
      "void setup() {}\n"
      "void loop() {}\n";
  // Builds a symbols section in which each entry has the address M0, as the clashes under test
  // depend on the names.
  const auto symbols = [](std::vector<const char*> names) {
    nlohmann::json list = nlohmann::json::array();
    for (const char* n : names) list.push_back({{"address", "M0"}, {"name", n}});
    return list;
  };
  // In the third case Counter is declared twice but reported once, and it comes before pump
  // although pump is first in the symbol list. In the last case the variable is spelled exactly
  // like the symbol, so the error must appear without a second, case-folded warning beside it.
  const std::vector<Case> cases = {
      {"empty", project_json(), R"j({"vars":[],"skipped":[],"functionNames":[],"symbolConflicts":[]})j"},
      {"scan without symbols", project_json({}, main_tab(tab)), R"j({"vars":[{"name":"counter","ctype":"int","class":"word","isConst":false,"isVolatile":false,"tab":"main","line":1,"externDecl":"extern int counter;"}],"skipped":[{"name":"hidden","tab":"main","line":2,"reason":"static"},{"name":"a","tab":"main","line":3,"reason":"multiDeclarator"},{"name":"b","tab":"main","line":3,"reason":"multiDeclarator"},{"name":null,"tab":"main","line":5,"reason":"unparsed"}],"functionNames":["pump","setup","loop"],"symbolConflicts":[]})j"},
      {"a function name is an error, a case-folded variable a warning",
       project_json({}, main_tab(tab), {{"symbols", symbols({"pump", "Counter", "Counter"})}}), R"j({"vars":[{"name":"counter","ctype":"int","class":"word","isConst":false,"isVolatile":false,"tab":"main","line":1,"externDecl":"extern int counter;"}],"skipped":[{"name":"hidden","tab":"main","line":2,"reason":"static"},{"name":"a","tab":"main","line":3,"reason":"multiDeclarator"},{"name":"b","tab":"main","line":3,"reason":"multiDeclarator"},{"name":null,"tab":"main","line":5,"reason":"unparsed"}],"functionNames":["pump","setup","loop"],"symbolConflicts":[{"symbol":"Counter","cName":"counter","severity":"warning"},{"symbol":"pump","cName":"pump","severity":"error"}]})j"},
      {"the exact name is an error and no warning",
       project_json({}, main_tab("int Counter;\nvoid setup() {}\nvoid loop() {}\n"),
                    {{"symbols", symbols({"Counter"})}}),
       R"j({"vars":[{"name":"Counter","ctype":"int","class":"word","isConst":false,"isVolatile":false,"tab":"main","line":1,"externDecl":"extern int Counter;"}],"skipped":[],"functionNames":["setup","loop"],"symbolConflicts":[{"symbol":"Counter","cName":"Counter","severity":"error"}]})j"},
  };
  for (const auto& c : cases) {
    const Answer answer = call("list_arduino_globals", {{"project", c.project}});
    EXPECT_TRUE(answer.ok) << c.what;
    EXPECT_EQ(answer.json, c.answer) << c.what;
  }
}

// Checks the size, the least size and the used addresses of the six areas. The sizes come from the
// project's memory section or the defaults, and the board adds the least size its pins demand.
// Without a board, least is 0 and leastPins is empty in each area.
TEST_F(Analyses, CollectMemoryUsageAnswersTheMapSizedByProjectAndBoard) {
  struct Case {
    const char* what;
    nlohmann::json arguments;
    const char* answer;
  };
  // D7.3 and D7 are separate entries with index 7, the whole word listed before bit 3. "MOV D5 D5"
  // names D5 twice yet gives one source for its cell. In "MOV my_D3 D5" the D3 at the end of the
  // longer name is counted as well, so index 3 is expected. The cell at row 1, column 1 stands
  // before the one at column 0 on purpose of mixing the order, while used entries are still
  // expected by index.
  const nlohmann::json cells = nlohmann::json::array(
      {ladder("L", {cell(0, 0, "ContactA", "D7.3"), cell(0, 1, "Func", "MOV D5 D5"), cell(1, 1, "Func", "MOV my_D3 D5"),
                    cell(1, 0, "ContactA", "D7"), cell(2, 0, "OutCoil", "M1")})});
  const char* tab = "D[12] = 1;\r\nD [ 12 ] = d[12] + xD[12];\r\nint x = D[900 + my_D3;\n";
  // The least size is the highest pin in use plus one: pin 43 gives 44 for P and pin 93 gives 94
  // for C. A c_count of 4 would cut off those pins, so the total is raised to 94, whereas a
  // d_count of 500 is taken as it stands.
  const std::vector<Case> cases = {
      {"nothing used, no board", {{"project", project_json()}}, R"j({"areas":[{"area":"P","total":64,"least":0,"leastPins":[],"width":"bit","used":[]},{"area":"M","total":1024,"least":0,"leastPins":[],"width":"bit","used":[]},{"area":"D","total":200,"least":0,"leastPins":[],"width":"word","used":[]},{"area":"C","total":100,"least":0,"leastPins":[],"width":"word","used":[]},{"area":"T","total":128,"least":0,"leastPins":[],"width":"word","used":[]},{"area":"R","total":50,"least":0,"leastPins":[],"width":"float","used":[]}]})j"},
      {"with the board and a D count", {{"project", project_json({}, {}, {{"memory", {{"d_count", 500}}}})},
                                        {"boardId", "plc2560"}}, R"j({"areas":[{"area":"P","total":64,"least":44,"leastPins":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,32,33,34,35,36,37,38,39,40,41,42,43],"width":"bit","used":[]},{"area":"M","total":1024,"least":0,"leastPins":[],"width":"bit","used":[]},{"area":"D","total":500,"least":0,"leastPins":[],"width":"word","used":[]},{"area":"C","total":100,"least":94,"leastPins":[80,81,82,83,84,85,86,87,88,89,90,91,92,93],"width":"word","used":[]},{"area":"T","total":128,"least":0,"leastPins":[],"width":"word","used":[]},{"area":"R","total":50,"least":0,"leastPins":[],"width":"float","used":[]}]})j"},
      {"a count below the pins in use is raised to them",
       {{"project", project_json({}, {}, {{"memory", {{"c_count", 4}}}})}, {"boardId", "plc2560"}},
       R"j({"areas":[{"area":"P","total":64,"least":44,"leastPins":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,32,33,34,35,36,37,38,39,40,41,42,43],"width":"bit","used":[]},{"area":"M","total":1024,"least":0,"leastPins":[],"width":"bit","used":[]},{"area":"D","total":200,"least":0,"leastPins":[],"width":"word","used":[]},{"area":"C","total":94,"least":94,"leastPins":[80,81,82,83,84,85,86,87,88,89,90,91,92,93],"width":"word","used":[]},{"area":"T","total":128,"least":0,"leastPins":[],"width":"word","used":[]},{"area":"R","total":50,"least":0,"leastPins":[],"width":"float","used":[]}]})j"},
      {"cells and a tab", {{"project", project_json(cells, main_tab(tab))}}, R"j({"areas":[{"area":"P","total":64,"least":0,"leastPins":[],"width":"bit","used":[]},{"area":"M","total":1024,"least":0,"leastPins":[],"width":"bit","used":[{"index":1,"bit":null,"sources":[{"kind":"ladder","ladderIndex":0,"ladderName":"L","row":2,"col":0,"itemType":"OutCoil"}]}]},{"area":"D","total":200,"least":0,"leastPins":[],"width":"word","used":[{"index":3,"bit":null,"sources":[{"kind":"ladder","ladderIndex":0,"ladderName":"L","row":1,"col":1,"itemType":"Func"}]},{"index":5,"bit":null,"sources":[{"kind":"ladder","ladderIndex":0,"ladderName":"L","row":0,"col":1,"itemType":"Func"},{"kind":"ladder","ladderIndex":0,"ladderName":"L","row":1,"col":1,"itemType":"Func"}]},{"index":7,"bit":null,"sources":[{"kind":"ladder","ladderIndex":0,"ladderName":"L","row":1,"col":0,"itemType":"ContactA"}]},{"index":7,"bit":3,"sources":[{"kind":"ladder","ladderIndex":0,"ladderName":"L","row":0,"col":0,"itemType":"ContactA"}]},{"index":12,"bit":null,"sources":[{"kind":"code","codeIndex":0,"fileName":"main","line":1},{"kind":"code","codeIndex":0,"fileName":"main","line":2}]},{"index":900,"bit":null,"sources":[{"kind":"code","codeIndex":0,"fileName":"main","line":3}]}]},{"area":"C","total":100,"least":0,"leastPins":[],"width":"word","used":[]},{"area":"T","total":128,"least":0,"leastPins":[],"width":"word","used":[]},{"area":"R","total":50,"least":0,"leastPins":[],"width":"float","used":[]}]})j"},
  };
  for (const auto& c : cases) {
    const Answer answer = call("collect_memory_usage", c.arguments);
    EXPECT_TRUE(answer.ok) << c.what;
    EXPECT_EQ(answer.json, c.answer) << c.what;
  }
  // A board that does not load gives the sizes without a board.
  const Answer none = call("collect_memory_usage", {{"project", project_json()}});
  // A board that did load would show at once, since the least size of P would be 44 instead of 0.
  for (const char* id : {"no-such-board", "../boards/plc2560", ""}) {
    EXPECT_EQ(call("collect_memory_usage", {{"project", project_json()}, {"boardId", id}}).json, none.json) << id;
  }
}

// Checks the plan for moving a project from its present ticks to new ones. Presets are rescaled so
// that the times stay the same, and those that cannot be are listed with a reason. Ticks that
// break the rules produce a rejection in the requested language instead of a plan.
TEST_F(Analyses, PlanTimerTickChangeAnswersThePlanOrTheTickRule) {
  struct Case {
    const char* what;
    // The whole timer section of the project. An empty object means the default ticks, 10 ms for t
    // and 100 ms for ta, and the same defaults fill whatever new_timer leaves out.
    nlohmann::json project_timer;
    nlohmann::json new_timer;
    // Null leaves the language key out of the request, which is not the same as sending an empty
    // one.
    const char* language;
    bool ok;
    const char* answer;
  };
  // From 10 ms to 1 ms the presets grow tenfold: 50 becomes 500, and 7000 becomes 70000, which is
  // out of range for T2 but accepted for DT3. From 1 ms to 10 ms they shrink: 50 becomes 5, but 55
  // would be 5.5 and is refused as not_integer. The preset 0 is never listed, D10 is reported as a
  // memory preset, and the two spaces after T7's 50 must survive. Cells are out of order here, but
  // the plan lists them by row and column.
  const nlohmann::json timers = nlohmann::json::array(
      {ladder("T", {cell(0, 1, "Func", "TON T0 50"), cell(0, 0, "Func", "TON T1 55"), cell(1, 0, "Func", "TON T2 7000"),
                    cell(1, 1, "Func", "TON DT3 7000"), cell(2, 0, "Func", "TAON T4 1500ms"),
                    cell(2, 1, "Func", "TON T5 0"), cell(3, 0, "Func", "TON T6 D10"), cell(3, 1, "Func", "TON T7 50  ")})});
  // An unchanged tick leaves all four lists empty, even the memory presets. A ta tick of 1000 ms
  // cannot express 1500ms, hence not_multiple, and the TON cells stay out of that plan because t
  // keeps its 10 ms. Two ticks of 10 ms fail because ta must be greater than t, not equal to it.
  // The last case has a valid new tick and is refused for the project's own ta tick of 20. "EN" in
  // capitals again falls back to Korean.
  const std::vector<Case> cases = {
      {"same ticks", {{"t_tick_ms", 10}}, {{"t_tick_ms", 10}}, nullptr, true,
       R"j({"convertible":[],"not_convertible":[],"time_notation_issues":[],"memory_presets":[]})j"},
      {"t 10 to 1", {{"t_tick_ms", 10}}, {{"t_tick_ms", 1}}, nullptr, true, R"j({"convertible":[{"ladder":"T","row":0,"col":0,"old_code":"TON T1 55","new_code":"TON T1 550"},{"ladder":"T","row":0,"col":1,"old_code":"TON T0 50","new_code":"TON T0 500"},{"ladder":"T","row":1,"col":1,"old_code":"TON DT3 7000","new_code":"TON DT3 70000"},{"ladder":"T","row":3,"col":1,"old_code":"TON T7 50  ","new_code":"TON T7 500  "}],"not_convertible":[{"ladder":"T","row":1,"col":0,"code":"TON T2 7000","reason":"out_of_range"}],"time_notation_issues":[],"memory_presets":[{"ladder":"T","row":3,"col":0,"code":"TON T6 D10"}]})j"},
      {"t 1 to 10", {{"t_tick_ms", 1}}, {{"t_tick_ms", 10}}, nullptr, true, R"j({"convertible":[{"ladder":"T","row":0,"col":1,"old_code":"TON T0 50","new_code":"TON T0 5"},{"ladder":"T","row":1,"col":0,"old_code":"TON T2 7000","new_code":"TON T2 700"},{"ladder":"T","row":1,"col":1,"old_code":"TON DT3 7000","new_code":"TON DT3 700"},{"ladder":"T","row":3,"col":1,"old_code":"TON T7 50  ","new_code":"TON T7 5  "}],"not_convertible":[{"ladder":"T","row":0,"col":0,"code":"TON T1 55","reason":"not_integer"}],"time_notation_issues":[],"memory_presets":[{"ladder":"T","row":3,"col":0,"code":"TON T6 D10"}]})j"},
      {"ta 100 to 1000", nlohmann::json::object(), {{"ta_tick_ms", 1000}}, nullptr, true, R"j({"convertible":[],"not_convertible":[],"time_notation_issues":[{"ladder":"T","row":2,"col":0,"code":"TAON T4 1500ms","reason":"not_multiple"}],"memory_presets":[]})j"},
      {"new t 5 in english", nlohmann::json::object(), {{"t_tick_ms", 5}}, "en", false,
       "\"[timer] t_tick_ms = 5 is not allowed (allowed: 1, 10)\""},
      {"new t 5 in korean", nlohmann::json::object(), {{"t_tick_ms", 5}}, "EN", false, R"j("[timer] t_tick_ms = 5 은(는) 쓸 수 없습니다 — 허용값: 1, 10")j"},
      {"both ticks 10 in japanese", nlohmann::json::object(), {{"t_tick_ms", 10}, {"ta_tick_ms", 10}}, "ja", false,
       R"j("[timer] TA* のティック(10ms)は T* のティック(10ms)より大きくなければなりません")j"},
      {"the project's ticks are bad", {{"ta_tick_ms", 20}}, {{"t_tick_ms", 1}}, "en", false, R"j("[timer] ta_tick_ms = 20 is not allowed (allowed: 10, 100, 1000)")j"},
  };
  for (const auto& c : cases) {
    nlohmann::json args = {{"project", project_json(timers, {}, {{"timer", c.project_timer}})}, {"timer", c.new_timer}};
    // The test for null is needed: building a JSON string from a null pointer is undefined.
    if (c.language) args["language"] = c.language;
    const Answer answer = call("plan_timer_tick_change", args);
    EXPECT_EQ(answer.ok, c.ok) << c.what;
    EXPECT_EQ(answer.json, c.answer) << c.what;
  }
}

}  // namespace
}  // namespace velka::build
