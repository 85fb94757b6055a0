// The ladder validator: the passes and their order on one fixture project,
// the rules of each pass, the compile and cell checks, and the reply of
// validate_ladder.
#include <velkac/validate/validator.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <support/toml.hpp>
#include <velkac/project/new_project.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project_reader/reader.hpp>
#include <velkac/sketch/entry.hpp>

namespace velkac {
namespace {

namespace fs = std::filesystem;

// The board files of the source tree. shipped() and the sample project test load from here; the
// test of unloadable boards copies plc2560.toml out of it and writes its damaged files to a
// directory of its own.
const fs::path kBoards = fs::path(VELKA_SOURCE_DIR) / "boards";

// A project file read record by record, without the load's validation, so
// that projects the load would refuse can be validated.
Project read_project(std::string text) {
  // A fixture that fails at either step throws, so a slip in the TOML text ends the test with a
  // message of its own instead of passing an empty project on to the validator. The move in the
  // return hands out the project held by the local result; returning `*project` would copy it.
  auto document = support::toml::parse(std::move(text));
  if (!document) throw std::runtime_error("fixture is no TOML");
  auto project = project_from_toml(std::move(*document));
  if (!project) throw std::runtime_error("fixture does not read");
  return std::move(*project);
}

// Returns a board by value, so that a test may change it, as fixture_board() does, without
// touching what other tests get.
Board shipped(std::string_view id) {
  auto board = load_board_file(kBoards, id);
  if (!board) throw std::runtime_error("shipped board does not load");
  return std::move(*board);
}

// The replace handler matters for cells whose code is not valid UTF-8, such as the bytes ff fe in
// HostileCellsAreReportedNotFatal. With the default strict handler nlohmann::json throws on such a
// string; here the bad bytes become U+FFFD. An indent of -1 gives the compact form on one line.
std::string dump(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One line per diagnostic: severity, kind, ladder and position ("-" where
// absent), English message.
std::vector<std::string> lines(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics) {
    // The position is printed as `row,col` and is tested on its own, not together with the ladder
    // index, so a diagnostic with only one of the two still shows which one is absent. For example
    // `error model - - validation error: ...` belongs to the project as a whole.
    out.push_back(fmt::format(
        "{} {} {} {} {}", severity_text(d.severity), d.kind,
        d.ladder_index ? std::to_string(*d.ladder_index) : "-",
        d.position ? fmt::format("{},{}", d.position->row, d.position->col) : "-",
        localize_diagnostic(d, kLangEn)));
  }
  return out;
}

// Only severity, kind, ladder and position.
std::vector<std::string> kinds(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics) {
    out.push_back(fmt::format(
        "{} {} {}", d.kind, d.ladder_index ? std::to_string(*d.ladder_index) : "-",
        d.position ? fmt::format("{},{}", d.position->row, d.position->col) : "-"));
  }
  return out;
}

// The [board] table has to stay last. ValidationErrorsOfTheBuildThatNoRuleReports cuts this text
// from `[board]` to the end to put another board in its place, and whatever is appended must open
// a table of its own, or its keys would fall into [board].
constexpr std::string_view kHead = R"(
[project]
name = "t"
format_version = 2
created = "2026-12-01T08:00:00Z"
modified = "2026-12-01T08:00:00Z"

[board]
target = "plc2560"
)";

// The loop() calls main_ladder(), the name that one_ladder() gives its ladder. Without this call
// its projects would also draw a ladder-not-called warning, and tests that compare whole lists
// would fail.
constexpr std::string_view kMainTab = R"(
[[code]]
name = "main"
language = "ino"
content = """
void setup() {}
void loop() { main_ladder(); }
"""
)";

// A project of one called ladder holding the given cells (inline tables).
Project one_ladder(std::string_view cells, std::string_view extra = "") {
  // The TOML pieces go in as arguments, not as part of the format string, so the braces of inline
  // tables and of the C code need no doubling. The newline before the closing bracket lets callers
  // end their cells with or without one.
  return read_project(fmt::format("{}{}{}\n[[ladders]]\nname = \"main_ladder\"\ncells = [\n{}\n]\n",
                                  kHead, extra, kMainTab, cells));
}

// ---- One finding per pass --------------------------------------------------

// Pass by pass: a hidden tab (1), two coils on M0 (2), a row of wires (3),
// a coil fed by the rail (4), monitoring on serial3 of a board without it
// (5), a symbol that differs from a variable in case only (6), a Modbus
// station 0 (7), a variable shaped like an address (8), a timer preset
// outside D (9), a switched-off input in an expression (10), a constant
// beyond 16 bits into a word (11), a timer register the ladder uses for PWM
// (12), a ladder nobody calls (13).
constexpr std::string_view kFixture = R"(
[project]
name = "fixture"
format_version = 2
created = "2026-12-01T08:00:00Z"
modified = "2026-12-01T08:00:00Z"

[board]
target = "plc2560"

[monitoring]
enabled = true
port = "serial3"

[comm.serial1]
protocol = "modbus_rtu_slave"
slave_id = 0
baud = 19200

[[pin_overrides]]
pin = "DI5"
usepin = false

[[symbols]]
address = "D7"
name = "Speed"
comment = ""

[[code]]
name = "main"
language = "ino"
content = """
int speed = 0;
int D5 = 0;
void setup() { TCCR3A = 0; }
void loop() { plant(); }
"""

[[code]]
name = ".hidden"
language = "h"
content = ""

[[ladders]]
name = "plant"
cells = [
  { row = 0, col = 0, type = "ContactA", code = "P0" },
  { row = 0, col = 1, type = "OutCoil", code = "M0" },
  { row = 1, col = 0, type = "ContactA", code = "P1" },
  { row = 1, col = 1, type = "OutCoil", code = "M0" },
  { row = 2, col = 0, type = "LineH" },
  { row = 2, col = 1, type = "LineH" },
  { row = 3, col = 0, type = "OutCoil", code = "M1" },
  { row = 4, col = 0, type = "ContactA", code = "P0" },
  { row = 4, col = 1, type = "Func", code = "TON T0 D300" },
  { row = 5, col = 0, type = "ContactA", code = "P0" },
  { row = 5, col = 1, type = "Func", code = "M2 = P5" },
  { row = 6, col = 0, type = "ContactA", code = "P0" },
  { row = 6, col = 1, type = "Func", code = "D20 = 70000" },
  { row = 7, col = 0, type = "ContactA", code = "P0" },
  { row = 7, col = 1, type = "Func", code = "MOV 100 C91" },
]

[[ladders]]
name = "spare"
cells = [
  { row = 0, col = 0, type = "ContactA", code = "P2" },
  { row = 0, col = 1, type = "OutCoil", code = "M3" },
]
)";

// The shipped 2560 board without its third serial port.
Board fixture_board() {
  Board board = shipped("plc2560");
  auto& channels = board.communication.serial_channels;
  // The fixture monitors on serial3, so taking that channel away is what makes the monitoring port
  // unavailable and gives the fifth pass its finding.
  std::erase_if(channels, [](const auto& channel) { return channel.id == "serial3"; });
  return board;
}

// Comparing whole vectors fixes three things at once: that each of the thirteen passes finds its
// fault, that no pass adds a second finding, and that the results come in pass order. A new cell
// or tab in kFixture must therefore not trip another pass, and the Korean, English and Japanese
// texts below have to follow any change.
TEST(Validator, OneFindingPerPassInPassOrder) {
  const auto diagnostics = validate_project_ladders(read_project(std::string(kFixture)),
                                                    fixture_board(), true);
  // The kind `model` stands here three times, for the tab name, the monitoring port and the Modbus
  // station, with other passes between them. The kinds alone cannot tell these apart; the messages
  // in ReplyInThreeLanguages do.
  const std::vector<std::string> expected = {
      "model - -",
      "duplicate-coil - -",
      "dangling-line 0 2,0",
      "empty-node 0 3,0",
      "model - -",
      "symbol-shadows-arduino-var - -",
      "model - -",
      "arduino-var-address-shaped - -",
      "func-expr 0 4,1",
      "disabled-pin-ref 0 5,1",
      "dword-constant-to-word 0 6,1",
      "pwm-timer-shared-with-code - -",
      "ladder-not-called 1 -",
  };
  EXPECT_EQ(kinds(diagnostics), expected);
}

// The Korean reply, byte for byte (laid out with an indent of 2 here; the
// key order is the reply's own).
constexpr std::string_view kKoreanReply = R"json([
  {
    "severity": "error",
    "message": "모델 검증 오류: 코드 탭 이름 `.hidden`에 경로 탈출 문자가 포함되어 있습니다(.. / \\ 또는 점으로 시작)",
    "ladder_index": null,
    "row": null,
    "col": null,
    "kind": "model"
  },
  {
    "severity": "error",
    "message": "이중 코일: 메모리 'M0'를 두 개 이상의 코일에서 사용했습니다.",
    "ladder_index": null,
    "row": null,
    "col": null,
    "kind": "duplicate-coil"
  },
  {
    "severity": "error",
    "message": "이 줄에 접점·코일 없이 선만 있습니다",
    "ladder_index": 0,
    "row": 2,
    "col": 0,
    "kind": "dangling-line"
  },
  {
    "severity": "error",
    "message": "이 노드에 접점이 없습니다 — 노드마다 접점이 최소 1개 필요합니다",
    "ladder_index": 0,
    "row": 3,
    "col": 0,
    "kind": "empty-node"
  },
  {
    "severity": "error",
    "message": "모델 검증 오류: 모니터링 포트 Serial3은(는) 이 보드(VELKA PLC 2560)에 없습니다",
    "ladder_index": null,
    "row": null,
    "col": null,
    "kind": "model"
  },
  {
    "severity": "warning",
    "message": "단일 주소 셀·명령 주소 칸에서는 심볼 `Speed` 이 아두이노 변수 `speed` 보다 우선합니다 — 이름을 바꾸면 그 칸에서도 변수를 쓸 수 있습니다",
    "ladder_index": null,
    "row": null,
    "col": null,
    "kind": "symbol-shadows-arduino-var"
  },
  {
    "severity": "error",
    "message": "모델 검증 오류: 통신 채널 `serial1`의 Modbus 국번 0이(가) 유효하지 않습니다(1~247만 허용 — 0은 브로드캐스트, 248~255는 예약)",
    "ladder_index": null,
    "row": null,
    "col": null,
    "kind": "model"
  },
  {
    "severity": "warning",
    "message": "main.ino 2행: `D5` 는 래더 주소와 같은 모양이라 래더에서 아두이노 변수로 쓸 수 없습니다 — 이름을 바꾸세요",
    "ladder_index": null,
    "row": null,
    "col": null,
    "kind": "arduino-var-address-shaped"
  },
  {
    "severity": "error",
    "message": "row=4,col=1 박스함수 식 문법 오류: memory reference `D300` out of range: accesses D[300] but d_count = 200 (valid D element index < 200)",
    "ladder_index": 0,
    "row": 4,
    "col": 1,
    "kind": "func-expr"
  },
  {
    "severity": "warning",
    "message": "P5은(는) 래더에서 사용안함으로 설정되어 있습니다 — 핀 편집기에서 이 핀의 '사용'을 켜세요.",
    "ladder_index": 0,
    "row": 5,
    "col": 1,
    "kind": "disabled-pin-ref"
  },
  {
    "severity": "warning",
    "message": "상수 70000은(는) 16비트 범위를 넘는 더블워드 상수라 워드 D20에는 하위 16비트만 들어갑니다(D20 = 4464). 이 값이 맞다면 4464을(를) 직접 쓰면 경고가 사라집니다.",
    "ladder_index": 0,
    "row": 6,
    "col": 1,
    "kind": "dword-constant-to-word"
  },
  {
    "severity": "warning",
    "message": "main.ino 3행: C 코드가 TIMER3 를 직접 씁니다(`TCCR3A`) — 래더가 C91·C92·C93 출력을 위해 TIMER3 를 16비트 PWM(0~65535)으로 설정하므로 서로 덮어쓸 수 있습니다. C 코드에서 TIMER3 를 쓰려면 핀 편집기에서 C91·C92·C93 의 '사용'을 끄세요.",
    "ladder_index": null,
    "row": null,
    "col": null,
    "kind": "pwm-timer-shared-with-code"
  },
  {
    "severity": "warning",
    "message": "spare()가 code에 없습니다 — spare()를 호출하지 않으면 래더가 실행되지 않습니다. loop() 안에서 spare(); 를 만들어 주세요.",
    "ladder_index": 1,
    "row": null,
    "col": null,
    "kind": "ladder-not-called"
  }
])json";

TEST(Validator, ReplyInThreeLanguages) {
  // Validation runs once and its result is rendered in each language afterwards. Diagnostics hold
  // data, not finished text, and the language is chosen only when the reply is made.
  const auto diagnostics = validate_project_ladders(read_project(std::string(kFixture)),
                                                    fixture_board(), true);
  // No language given means Korean. The comparison is on the dumped text, so key order, the nulls
  // for an absent ladder or position, and escapes count too: the two backslashes in the raw string
  // are one backslash in JSON.
  EXPECT_EQ(diagnostics_json(diagnostics, validation_language(std::nullopt)).dump(2), kKoreanReply);
  // The selector is case-sensitive: `EN` is not taken for `en` and falls back to the Korean reply.
  EXPECT_EQ(diagnostics_json(diagnostics, validation_language("ko")),
            diagnostics_json(diagnostics, validation_language("EN")));
  // One message for each diagnostic, in pass order. The number in the constant warning is what
  // remains of 70000 in 16 bits: 70000 - 65536 = 4464. The timer preset fails because D300 needs
  // index 300 while d_count is 200, which makes 199 the last valid element.
  const std::vector<std::string> english = {
      "validation error: code tab name `.hidden` contains path-traversal characters (.. / \\ or leading dot)",
      "duplicate coil: memory `M0` is used by more than one coil",
      "this rung has only wires — no contact or coil",
      "this junction has no contacts — every node needs at least one contact",
      "validation error: monitoring port Serial3 is not available on board VELKA PLC 2560",
      "in single-address cells and instruction address fields, symbol `Speed` takes precedence over the Arduino variable `speed` — rename one of them to use the variable there too",
      "validation error: comm channel `serial1` has invalid Modbus slave id 0 (must be 1 to 247)",
      "main.ino line 2: `D5` looks like a ladder address, so it cannot be used as an Arduino variable in the ladder — rename it",
      "Func expression syntax error at row=4,col=1: memory reference `D300` out of range: accesses D[300] but d_count = 200 (valid D element index < 200)",
      "P5 is set to Not Used in the ladder — turn on 'Use' for this pin in the pin editor.",
      "Constant 70000 is a double-word constant beyond 16 bits, so only its low 16 bits go into word D20 (D20 = 4464). If that is the value you meant, write 4464 directly to clear this warning.",
      "main.ino line 3: the C code uses TIMER3 directly (`TCCR3A`) — the ladder sets TIMER3 to 16-bit PWM (0~65535) for C91·C92·C93, so they can overwrite each other. To use TIMER3 from C code, turn off 'Use' for C91·C92·C93 in the pin editor.",
      "spare() is not in the code — the ladder does not run unless spare() is called. Add spare(); inside loop().",
  };
  // Only the frame of the func-expr message is translated. The detail after the colon, `memory
  // reference ...`, is the same English text in the three languages, so a change to that wording
  // has to be made in all three lists.
  const std::vector<std::string> japanese = {
      "モデル検証エラー: コードタブ名 `.hidden` にパストラバーサル文字が含まれています(.. / \\ または先頭のドット)",
      "二重コイル: メモリ 'M0' が複数のコイルで使用されています。",
      "この行は接点・コイルがなく配線のみです",
      "このノードに接点がありません — ノードごとに接点が最低1つ必要です",
      "モデル検証エラー: モニタリングポート Serial3 はこのボード(VELKA PLC 2560)にはありません",
      "単一アドレスのセルと命令のアドレス欄では、シンボル `Speed` が Arduino 変数 `speed` より優先されます — 名前を変えるとその欄でも変数を使えます",
      "モデル検証エラー: 通信チャネル `serial1` の Modbus 局番 0 が不正です(1~247 のみ — 0 はブロードキャスト、248~255 は予約)",
      "main.ino 2 行: `D5` はラダーアドレスと同じ形のため、ラダーで Arduino 変数として使えません — 名前を変えてください",
      "row=4,col=1 のボックス関数式の構文エラー: memory reference `D300` out of range: accesses D[300] but d_count = 200 (valid D element index < 200)",
      "P5 はラダーで未使用に設定されています — ピンエディタでこのピンの「使用」をオンにしてください。",
      "定数 70000 は 16 ビットを超えるダブルワード定数のため、ワード D20 には下位 16 ビットだけが入ります(D20 = 4464)。この値で正しければ 4464 を直接書くと警告は消えます。",
      "main.ino 3 行: C コードが TIMER3 を直接使っています(`TCCR3A`) — ラダーが C91·C92·C93 の出力のために TIMER3 を 16 ビット PWM(0~65535)に設定するため、互いに上書きする可能性があります。C コードで TIMER3 を使うには、ピンエディタで C91·C92·C93 の「使用」をオフにしてください。",
      "spare() がコードにありません — spare() を呼び出さないとラダーは実行されません。loop() の中に spare(); を追加してください。",
  };
  // Takes the message of each item in reply order and leaves the other fields out; those do not
  // depend on the language and are already fixed by the Korean reply.
  const auto messages = [&](std::string_view language) {
    std::vector<std::string> out;
    for (const auto& item : diagnostics_json(diagnostics, validation_language(language))) {
      out.push_back(item["message"]);
    }
    return out;
  };
  EXPECT_EQ(messages("en"), english);
  EXPECT_EQ(messages("ja"), japanese);
}

// ---- Project rules and the passes around them --------------------------------

TEST(Validator, NewProjectWithoutLaddersOrTabsIsClean) {
  // A default project brings ladders and tabs of its own, so both are emptied first. With nothing
  // to report the reply must be the empty array `[]`; a JSON value that was never made an array
  // would print as `null`.
  Project project = default_project("plc2560");
  project.ladders.clear();
  project.code.clear();
  EXPECT_EQ(dump(diagnostics_json(validate_project_ladders(project, std::nullopt, true), 0)), "[]");
}

// The cases run without a board, which shows that these project rules do not depend on one. They
// compare lines(), so severity and English wording are fixed along with the order of the findings.
TEST(Validator, ProjectRulesReportEveryFailure) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
  };
  // `Main` and `main` differ in case only and count as the same tab name. The message names the
  // later of the two, and the check goes on to report `.hidden` as well.
  const std::string tabs = R"(
[[code]]
name = "Main"
language = "ino"
content = ""
[[code]]
name = "main"
language = "ino"
content = ""
[[code]]
name = ".hidden"
language = "h"
content = ""
)";
  // Two entries, one expected message: checking the symbols ends at the first failure. The address
  // X1 is reported, and the second entry, whose name begins with a digit, gives nothing.
  const std::string symbols = R"(
[[symbols]]
address = "X1"
name = "a"
comment = ""
[[symbols]]
address = "D1"
name = "1b"
comment = ""
)";
  // Two bad values on one channel give two errors, data_bits first. The channel check carries on
  // after a failure, where the symbol check stops.
  const std::string comm = R"(
[comm.serial1]
protocol = "modbus"
data_bits = 9
stop_bits = 3
baud = 9600
)";
  const std::vector<Case> cases = {
      {"reserved name and duplicate cell",
       std::string(kHead) + R"(
[[ladders]]
name = "while"
cells = [
  { row = 0, col = 0, type = "ContactA", code = "P0" },
  { row = 0, col = 0, type = "ContactA", code = "P1" },
]
)",
       {"error model - - validation error: ladder name `while` is a reserved keyword or runtime "
        "symbol; choose a different name",
        "error model - - validation error: ladder `while` has duplicate cell at (row=0, col=0)"}},
      {"tabs: duplicate in ASCII case and a hidden name", std::string(kHead) + tabs,
       {"error model - - validation error: duplicate code tab name `main`",
        "error model - - validation error: code tab name `.hidden` contains path-traversal "
        "characters (.. / \\ or leading dot)"}},
      {"symbols: first failure only", std::string(kHead) + symbols,
       {"error model - - validation error: symbol address 'X1' has invalid syntax"}},
      {"channels: every failure", std::string(kHead) + comm,
       {"error model - - validation error: comm channel `serial1` has invalid data_bits 9 (must "
        "be 5, 6, 7, or 8)",
        "error model - - validation error: comm channel `serial1` has invalid stop_bits 3 (must "
        "be 1 or 2)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines(validate_project_ladders(read_project(c.text), std::nullopt, true)), c.expected)
        << c.name;
  }
}

TEST(Validator, DuplicateCoilsAlwaysReported) {
  const Project project = one_ladder(R"(
  { row = 0, col = 0, type = "ContactA", code = "P0" },
  { row = 0, col = 1, type = "OutCoil", code = "P32" },
  { row = 1, col = 0, type = "ContactA", code = "P1" },
  { row = 1, col = 1, type = "OutCoil", code = "P32" },
)");
  // The result has to be the same with and without a board, so the check does not rest on a
  // compile. Two coils on P32 make one diagnostic, not one per coil, and it has neither ladder nor
  // position because it concerns the address and not a single cell.
  for (const auto& board : {std::optional<Board>(), std::optional<Board>(shipped("plc2560"))}) {
    EXPECT_EQ(kinds(validate_project_ladders(project, board, true)),
              std::vector<std::string>{"duplicate-coil - -"});
  }
}

TEST(Validator, LadderDisabledDropsOnlyTimerRegistersAndUncalledLadders) {
  const Project project = read_project(std::string(kFixture));
  const Board board = fixture_board();
  // Both runs use the same project and board, so the ladder switch is the only difference between
  // the two lists.
  auto enabled = kinds(validate_project_ladders(project, board, true));
  const auto disabled = kinds(validate_project_ladders(project, board, false));
  // Takes out the two kinds that may vanish when the ladder is off. The match is on the beginning
  // of the string because ladder index and position follow the kind. What is left must equal the
  // other list in content and order.
  std::erase_if(enabled, [](const std::string& line) {
    return line.starts_with("pwm-timer-shared-with-code") || line.starts_with("ladder-not-called");
  });
  EXPECT_EQ(disabled, enabled);
  // Makes sure the equality above is not met by two lists that both lack the compile: the D300
  // preset is found only by compiling, so its presence shows that the cells are still compiled
  // with the ladder disabled.
  EXPECT_NE(std::find(disabled.begin(), disabled.end(), "func-expr 0 4,1"), disabled.end());
}

// Without the ladder the main tab gets no set-up call: its setup() and
// loop() are not looked for.
TEST(Validator, LadderDisabledLooksForNoSetup) {
  Project project = one_ladder(R"(
  { row = 0, col = 0, type = "ContactA", code = "P0" },
  { row = 0, col = 1, type = "OutCoil", code = "P32" },
)");
  const Board board = shipped("plc2560");
  // The first text has neither setup() nor loop(), the second defines setup() twice; each names
  // the kind it must bring about when the ladder is enabled.
  for (const auto& [content, kind] : std::vector<std::pair<std::string, std::string>>{
           {"int main() { return 0; }\n", "setup-not-found"},
           {"void setup() {}\nvoid setup() {}\nvoid loop() {}\n", "multiple-setup"}}) {
    project.code = {{"main", CodeLanguage::Ino, content}};
    const auto enabled = kinds(validate_project_ladders(project, board, true));
    // Looks for the kind among the findings and does not compare the whole list: neither text
    // calls main_ladder(), so an enabled run may report more than the set-up error.
    EXPECT_TRUE(std::any_of(enabled.begin(), enabled.end(), [&](const std::string& l) { return l.starts_with(kind); }))
        << kind;
    // With the ladder off the list must be empty, which covers both the set-up error and a warning
    // about the uncalled ladder.
    EXPECT_TRUE(kinds(validate_project_ladders(project, board, false)).empty()) << kind;
  }
}

TEST(Validator, LanguageSelector) {
  // Only the exact strings `en` and `ja` choose another language. Upper case, region forms such as
  // `en-US`, the empty string and no value at all give index 0, Korean; `en-US` is not shortened
  // to `en`.
  const std::vector<std::pair<std::optional<std::string_view>, int>> cases = {
      {std::nullopt, 0}, {"ko", 0}, {"EN", 0}, {"ko-KR", 0}, {"en-US", 0}, {"", 0},
      {"en", 1},         {"ja", 2}};
  for (const auto& [language, index] : cases) {
    EXPECT_EQ(validation_language(language), index) << language.value_or("(none)");
  }
}

// ---- Boards ---------------------------------------------------------------

TEST(Validator, UnloadableBoardCountsAsNoBoard) {
  const fs::path dir = fs::path(testing::TempDir()) / "validate-boards";
  fs::create_directories(dir);
  // An unclosed table header, which no TOML parser accepts. The stream is a temporary, so the file
  // is closed at the end of the statement and complete before it is loaded.
  std::ofstream(dir / "broken.toml") << "[board\n";
  std::ifstream shipped_file(kBoards / "plc2560.toml");
  std::stringstream text;
  text << shipped_file.rdbuf();
  std::string invalid = text.str();
  invalid.replace(invalid.find("chip = \"atmega2560\""), 18, "chip = \"z80\"");
  std::ofstream(dir / "invalid.toml") << invalid;
  // The good board lies beside the bad ones, so that the last check can show that loading from
  // this directory works. The overwrite option is needed because the directory may still hold the
  // copy of an earlier run, on which copy_file would otherwise fail.
  fs::copy_file(kBoards / "plc2560.toml", dir / "plc2560.toml",
                fs::copy_options::overwrite_existing);

  // TON T0 D300 lies outside D: only a compile shows it.
  const Project project = one_ladder(R"(
  { row = 0, col = 0, type = "ContactA", code = "P0" },
  { row = 0, col = 1, type = "Func", code = "TON T0 D300" },
)");
  // The yardstick for the loop below. With no board there is no compile, so the D300 preset goes
  // unreported and the list is empty.
  const auto without = kinds(validate_project_ladders(project, std::nullopt, true));
  EXPECT_TRUE(without.empty());
  // No id, an id that is a path, an unknown one, the two damaged files and the empty string: each
  // must come back as no board, without an exception, and validation must then give what it gives
  // when no board was asked for.
  for (const std::optional<std::string_view> id :
       {std::optional<std::string_view>(), std::optional<std::string_view>("../boards/plc2560"),
        std::optional<std::string_view>("missing"), std::optional<std::string_view>("broken"),
        std::optional<std::string_view>("invalid"), std::optional<std::string_view>("")}) {
    const auto board = load_validation_board(dir, id);
    EXPECT_FALSE(board.has_value()) << id.value_or("(none)");
    EXPECT_EQ(kinds(validate_project_ladders(project, board, true)), without);
  }
  // The counterpart to the loop: same project, same directory, but a board that loads. Now the
  // compile runs and finds the preset, so the empty lists above came from the absent board and not
  // from a harmless fixture.
  const auto board = load_validation_board(dir, "plc2560");
  ASSERT_TRUE(board.has_value());
  EXPECT_EQ(kinds(validate_project_ladders(project, board, true)),
            std::vector<std::string>{"func-expr 0 0,1"});
}

// ---- Compile and cell checks -------------------------------------------------

TEST(Validator, CompileAndCellErrors) {
  // Two sources feed these lists. The compile stops at its first error; after it, checks of the
  // single cells add the faults in other cells, so that a user sees more than one at a time. A
  // cell the compile has already reported is not listed again.
  struct Case {
    std::string name;
    std::string cells;
    std::vector<std::string> expected;
  };
  // Contacts that start rows 0 and 1, shared by the cases whose boxes or coils sit in column 1.
  // Cases that need other contacts write their cells out in full.
  const std::string contact = R"(  { row = 0, col = 0, type = "ContactA", code = "P0" },
  { row = 1, col = 0, type = "ContactA", code = "P0" },
)";
  // How to read the lists: a kind that the cell checks leave to the compile shows up once, however
  // many cells have the fault. `TON T0 99999` and `TON T1 99999` give one entry, while D300 and
  // D400 give two. Where a compile error comes first, order is not by row: in the contacts case
  // (1,0) leads, then follow (0,0), (0,1), (1,1) and (2,1), with (1,0) left out the second time.
  const std::vector<Case> cases = {
      {"two faulty cells: one diagnostic each",
       contact + R"(  { row = 0, col = 1, type = "Func", code = "TON T0 D300" },
  { row = 1, col = 1, type = "Func", code = "TON T1 D400" },)",
       {"func-expr 0 0,1", "func-expr 0 1,1"}},
      {"decimal timer presets are left to the compile",
       contact + R"(  { row = 0, col = 1, type = "Func", code = "TON T0 99999" },
  { row = 1, col = 1, type = "Func", code = "TON T1 99999" },)",
       {"func-expr 0 0,1"}},
      {"counters of the wrong shape are left to the compile",
       contact + R"(  { row = 0, col = 1, type = "Func", code = "CTU C0" },
  { row = 1, col = 1, type = "Func", code = "CTUD C1 P0 P1" },)",
       {"func-arg-count 0 0,1"}},
      {"counter presets in memory are lowered",
       contact + R"(  { row = 0, col = 1, type = "Func", code = "CTU C0 D300" },
  { row = 1, col = 1, type = "Func", code = "CTD C1 D301" },)",
       {"func-expr 0 1,1", "func-expr 0 0,1"}},  // the compile meets the CTD preset first
      {"coils, resets, edges and contacts",
       R"(  { row = 0, col = 0, type = "ContactA", code = "M5000" },
  { row = 0, col = 1, type = "OutCoil", code = "M6000" },
  { row = 1, col = 0, type = "RisingEdge", code = "T500" },
  { row = 1, col = 1, type = "ResetCoil", code = "C500" },
  { row = 2, col = 0, type = "ContactA", code = "P0" },
  { row = 2, col = 1, type = "ResetCoil", code = "T900" },)",
       {"expression 0 1,0", "expression 0 0,0", "expression 0 0,1", "expression 0 1,1",
        "expression 0 2,1"}},  // the compile's first error, then the cells in order
      {"every other box is lowered as a build lowers it",
       contact + R"(  { row = 0, col = 1, type = "OutCoil", code = "M9999" },
  { row = 1, col = 1, type = "Func", code = "FROB T0 10" },
  { row = 2, col = 0, type = "ContactA", code = "P0" },
  { row = 2, col = 1, type = "Func", code = "MOV 1 D9999" },)",
       {"expression 0 0,1", "func-expr 0 1,1", "func-expr 0 2,1"}},
      {"jumps, labels, master control and SET boxes are left to the compile",
       R"(  { row = 0, col = 0, type = "ContactA", code = "P0" },
  { row = 0, col = 1, type = "Func", code = "MCS 0" },
  { row = 1, col = 0, type = "ContactA", code = "P2" },
  { row = 1, col = 1, type = "Func", code = "SET M2" },
  { row = 2, col = 0, type = "ContactA", code = "@ON" },
  { row = 2, col = 1, type = "Func", code = "MCSCLR 0" },
  { row = 3, col = 0, type = "ContactA", code = "P1" },
  { row = 3, col = 1, type = "Func", code = "JMP SKIP" },
  { row = 4, col = 0, type = "ContactA", code = "P4" },
  { row = 4, col = 1, type = "OutCoil", code = "M4" },
  { row = 5, col = 0, type = "ContactA", code = "@ON" },
  { row = 5, col = 1, type = "Func", code = "SKIP" },
  { row = 6, col = 0, type = "ContactA", code = "P5" },
  { row = 6, col = 1, type = "Func", code = "D0 = D1 + 1" },)",
       {}},
  };
  const Board board = shipped("plc2560");
  for (const auto& c : cases) {
    // one_ladder() supplies a tab that calls the ladder, so the lists hold cell findings and
    // nothing about the project around them. The last case expects an empty list, which makes any
    // false alarm on jumps, labels or master control fail here.
    EXPECT_EQ(kinds(validate_project_ladders(one_ladder(c.cells), board, true)), c.expected)
        << c.name;
  }
}

TEST(Validator, PendingNameOfBlankCoil) {
  // The code of the coil is a single blank, which counts as empty, so the name still waiting in
  // `pending` is the one reported. Its outer spaces are dropped: `  lamp  ` appears as `lamp`.
  const Project project = one_ladder(R"(
  { row = 0, col = 0, type = "ContactA", code = "P0" },
  { row = 0, col = 1, type = "OutCoil", code = " ", pending = "  lamp  " },
)");
  // The expected text is made by the localizer itself, from the trimmed name, row 0 and col 1. The
  // test thus fixes which error is reported and with which values, and leaves its wording free to
  // change.
  EXPECT_EQ(lines(validate_project_ladders(project, shipped("plc2560"), true)),
            std::vector<std::string>{
                "error unresolved-symbol 0 0,1 " +
                localize_compile_error(CompileError::UnresolvedSymbol{"lamp", 0, 1}, kLangEn)});
}

TEST(Validator, CellErrorNamesTheFirstLadderWithThatCell) {
  // Here the TOML is the format string, so its braces are doubled. The `\n` in the content are
  // untouched by the raw string and become line breaks when the TOML is parsed.
  const Project project = read_project(fmt::format(R"({}
[[code]]
name = "main"
language = "ino"
content = "void setup() {{}}\nvoid loop() {{ a(); b(); }}\n"
[[ladders]]
name = "a"
cells = [
  {{ row = 0, col = 0, type = "ContactA", code = "P0" }},
  {{ row = 0, col = 1, type = "OutCoil", code = "M0" }},
]
[[ladders]]
name = "b"
cells = [
  {{ row = 0, col = 0, type = "ContactA", code = "P0" }},
  {{ row = 0, col = 1, type = "Func", code = "TON T0 D300" }},
]
)", kHead));
  // The faulty TON is in ladder b, index 1, yet index 0 is expected. The ladder is looked up by
  // position, and ladder a, which comes first, has a cell at (0,1) too. The finding appears once,
  // not a second time under b. Rung errors differ: rung_error_test.cpp expects them to carry the
  // index of their own ladder.
  EXPECT_EQ(kinds(validate_project_ladders(project, shipped("plc2560"), true)),
            std::vector<std::string>{"func-expr 0 0,1"});
}

// A build stops at a receive-buffer size the board does not offer (an
// error of code validation that no project rule sees); the validator must
// show it, while a validation error that a project rule has already
// reported is not repeated. An option-module pin above a small memory
// count is no such error: the area is raised to cover it.
TEST(Validator, ValidationErrorsOfTheBuildThatNoRuleReports) {
  // Brings its own [board] table and keeps c_count at 10, below what the switched-on pin Y1.1 of
  // the module needs.
  const std::string modules = R"(
[board]
target = "dolmir2560s"
[memory]
c_count = 10
[modules]
y = 1
[[pin_overrides]]
pin = "Y1.1"
usepin = true
)";
  const std::string ladder = R"(
[[ladders]]
name = "main_ladder"
cells = [
  { row = 0, col = 0, type = "ContactA", code = "P0" },
  { row = 0, col = 1, type = "OutCoil", code = "M0" },
]
)";
  std::string head(kHead);
  // Cuts off the plc2560 table, since TOML refuses a table that is defined twice and `modules` has
  // its own [board].
  head.erase(head.find("[board]"));
  const Board board = shipped("dolmir2560s");
  sketch::BuildOptions options;
  const Project small = read_project(head + modules + std::string(kMainTab) + ladder);
  // Runs the same generator a build uses, with the globals scanned from the same tabs, so that the
  // validator is measured against the build and not against a fixed list.
  const auto raised = sketch::generate_project_sketch(small, board, options, scan_arduino_globals(small.code));
  ASSERT_TRUE(raised.has_value()) << to_string(raised.error());
  // The generated array shows the raised area: c_count asks for 10 elements, and 21 are declared,
  // so the last index is 20. The validator must then report nothing for this project.
  EXPECT_NE(raised->files.at("velka_runtime.cpp").find("int16_t C[21];"), std::string::npos);
  EXPECT_EQ(lines(validate_project_ladders(small, board, true)), std::vector<std::string>{});

  const Project project =
      read_project(head + modules + "[serial_buffers]\nserial1 = 100\n" + std::string(kMainTab) + ladder);
  const auto built = sketch::generate_project_sketch(project, board, options,
                                                     scan_arduino_globals(project.code));
  // These two are ASSERTs because the lines after them read built.error(), which exists only when
  // the build has failed. The code check also makes sure the build stopped at validation and not
  // at some other error.
  ASSERT_FALSE(built.has_value());
  ASSERT_EQ(compile_error_code(built.error()), "validation");
  // The validator has to give the very text of the build's error, as an error without ladder or
  // position, and nothing beside it.
  EXPECT_EQ(lines(validate_project_ladders(project, board, true)),
            std::vector<std::string>{"error validation - - " + to_string(built.error())});

  // The same kind of error, already a project rule's finding: once.
  const Project reserved = read_project(std::string(kHead) + R"(
[[ladders]]
name = "setup"
cells = [{ row = 0, col = 0, type = "ContactA", code = "P0" }, { row = 0, col = 1, type = "OutCoil", code = "M0" }]
)");
  // The ladder name `setup` is refused by a project rule, which reports it as `model`. A second
  // entry of kind `validation` would mean that the same fault is told twice.
  EXPECT_EQ(kinds(validate_project_ladders(reserved, shipped("plc2560"), true)),
            std::vector<std::string>{"model - -"});
}

// Odd cells of every kind never stop the validator: each pass reports or
// skips them.
TEST(Validator, HostileCellsAreReportedNotFatal) {
  // Operands cut short, unknown forms, unbalanced brackets and bytes that are not UTF-8. The
  // number 4294967295 is the largest 32-bit unsigned value: adding 1 to it wraps to 0, so a range
  // check that computes an end index in 32 bits would let it through. 99999999999 does not fit 32
  // bits at all.
  const std::vector<std::string> codes = {
      "", " ", "TON", "TON T0", "TON T0 D", "TON DT4294967295 D0", "CTUD C0 P0 P1 D",
      "CTU DC4294967295 D4294967295", "GMOV D4294967295 D0 99999999999", "FMOV 0 D0 +",
      "JMP", "JMPN 1x", "MCS 99", "SET", "RST T", "D0 = ", "((((", "\xff\xfe", "@", "@99",
      "DD4294967295.31", "WP4294967295", "M4294967295", "P0.99"};
  const std::vector<CellKind> kinds_of_cell = {
      CellKind::ContactA, CellKind::ContactB, CellKind::RisingEdge, CellKind::FallingEdge,
      CellKind::OutCoil,  CellKind::SetCoil,  CellKind::ResetCoil,  CellKind::Func};
  // The ladder starts from one ordinary cell, and the odd ones are pushed into the project
  // directly. They cannot all come through TOML, which must be valid UTF-8.
  Project project = one_ladder(R"(  { row = 0, col = 0, type = "ContactA", code = "P0" },)");
  std::uint32_t row = 1;
  for (const std::string& code : codes) {
    std::uint32_t col = 0;
    // Each code takes one row and is tried as each of the eight cell kinds in columns 0 to 7, so a
    // box text also ends up in a contact and an address in a box. With 24 codes this fills rows 1
    // to 24.
    for (const CellKind kind : kinds_of_cell) {
      LadderCell cell;
      cell.row = row;
      cell.col = col++;
      cell.type = kind;
      cell.code = code;
      project.ladders[0].cells.push_back(cell);
    }
    ++row;
  }
  // A cell at the highest row and column that the type can hold. Code that computes row + 1 gets 0
  // here, and a grid sized by the largest position could not be allocated.
  LadderCell far;
  far.row = 4294967295u;
  far.col = 4294967295u;
  far.type = CellKind::OutCoil;
  far.code = "M0";
  project.ladders[0].cells.push_back(far);
  const auto diagnostics = validate_project_ladders(project, shipped("plc2560"), true);
  // The findings themselves are not fixed, only that there are some. The point is that the call
  // returns, with no exception or crash.
  EXPECT_FALSE(diagnostics.empty());
  // Rendering is part of the test, since messages may quote the odd codes. It goes through dump(),
  // whose replace handler accepts bytes that are not UTF-8.
  for (int language : {kLangKo, kLangEn, kLangJa}) {
    EXPECT_FALSE(dump(diagnostics_json(diagnostics, language)).empty());
  }
}

// Every sample project builds, and the validator finds no error in it:
// the samples are drawn the way a user should draw, so the wiring checks
// (which the build does not make) pass as well.
TEST(Validator, SampleProjectsBuildAndValidateClean) {
  for (const auto& entry : fs::directory_iterator(fs::path(VELKA_SOURCE_DIR) / "tests/projects")) {
    if (entry.path().extension() != ".vk2") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    const Project project = read_project(text.str());
    // Each sample is checked against the board it names itself. The ASSERT is needed because the
    // board is dereferenced for the build below.
    const auto board = load_validation_board(kBoards, project.board.target);
    ASSERT_TRUE(board.has_value()) << entry.path();
    sketch::BuildOptions options;
    const auto built = sketch::generate_project_sketch(project, *board, options,
                                                       scan_arduino_globals(project.code));
    // An EXPECT, so that one failing sample does not hide the others; the file name in the message
    // tells which it was.
    EXPECT_TRUE(built.has_value()) << entry.path().filename() << ": "
                                   << (built ? std::string() : to_string(built.error()));
    for (const auto& d : validate_project_ladders(project, board, true)) {
      // Warnings are allowed in a sample, errors are not. The loop reports each error with kind,
      // position and English text, so a failure can be traced to its cell without running the
      // validator by hand.
      EXPECT_NE(d.severity, Severity::Error)
          << entry.path().filename() << ": " << d.kind << " "
          << (d.position ? fmt::format("{},{}", d.position->row, d.position->col) : "")
          << " " << localize_diagnostic(d, kLangEn);
    }
  }
}

// The receive buffers of two slaves sharing loop() are checked as the build
// checks them, with the ladder (which brings the slave code) enabled only.
TEST(Validator, SlaveReceiveBuffers) {
  std::ifstream file(fs::path(VELKA_SOURCE_DIR) / "tests/projects/modbus_slave.vk2");
  std::stringstream text;
  text << file.rdbuf();
  // Not const, because the buffer sizes are set further down to show the warnings go away.
  Project project = read_project(text.str());
  const Board board = shipped("plc2560");
  // Keeps the lines of this one kind, so the test does not depend on what else the validator says
  // about the sample.
  const auto of_kind = [](const std::vector<Diagnostic>& diagnostics) {
    std::vector<std::string> out;
    for (const auto& line : lines(diagnostics)) {
      if (line.find("slave-rx-buffer-too-small") != std::string::npos) out.push_back(line);
    }
    return out;
  };
  const auto found = of_kind(validate_project_ladders(project, board, true));
  // The count is asserted first, since the two elements are indexed right after. Only the
  // beginning of each message is compared: severity, slave, port and the 64 bytes in effect, not
  // the advice that follows.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].starts_with(
      "warning slave-rx-buffer-too-small - - The receive buffer of the Modbus RTU slave on Serial1 "
      "(64 bytes)"))
      << found[0];
  EXPECT_TRUE(found[1].starts_with(
      "warning slave-rx-buffer-too-small - - The receive buffer of the Cnet slave on Serial2 "
      "(64 bytes)"))
      << found[1];
  // No warning without the ladder, and none without a board either, although the project is
  // unchanged.
  EXPECT_TRUE(of_kind(validate_project_ladders(project, board, false)).empty());
  EXPECT_TRUE(of_kind(validate_project_ladders(project, std::nullopt, true)).empty());
  // Larger buffers settle both findings: 256 bytes for the slave on Serial1 and 512 for the one on
  // Serial2. Members not named in the initializer take their default values.
  project.serial_buffers = {.serial1 = 256, .serial2 = 512};
  EXPECT_TRUE(of_kind(validate_project_ladders(project, board, true)).empty());
}

}  // namespace
}  // namespace velkac
