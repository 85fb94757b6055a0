// Every code and every message of the compile errors and warnings, in
// Korean, English and Japanese.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <velkac/diag/compile_error.hpp>
#include <velkac/diag/warning.hpp>

namespace velkac {
namespace {

using E = CompileError;
using W = Warning;
using K = WordConstantKind;

// Pins the code and the exact wording of the compile errors and warnings. Two constant tables pair
// a built value with its expected code and its text in three languages, and a table-driven test
// for each renders the rows and compares whole strings. Both tests also collect the variant
// indexes they meet and compare the count with the number of alternatives, so an alternative
// without a row fails. The smaller tests cover the codes by index, the runs of pin units,
// rendering without side effects, and the joined message for the names of one library header.
struct ErrorCase {
  // The input of the row. Its fields are filled by position in the alternative's own order, so
  // numbers of one type are easy to swap: McsNest takes the inner level first, and 1, 3 reads "MCS
  // 1 cannot nest inside MCS 3".
  CompileError error;
  // Filled by position, and all four are strings, so two swapped texts still compile and show up
  // only as a failed comparison. The English text has two more uses in the test: it labels the row
  // in a failure report and it is the expected result of to_string.
  std::string code, ko, en, ja;
};

// An alternative has several rows where its message branches. UnknownPin with P0, P1, P2, P3, P7,
// D0, D1 prints "P0~P3, P7, D0~D1", and with no units it prints "(none)". A memory area of 200
// words prints the valid range 0..199, and one of 0 words has no range to print. BitOutOfRange
// turns a width of 16 into 0~15, and a width of 0 stays at 0~0 instead of going below zero. The
// last Rung row carries a contact count, 33024, which selects the wording about the 32768 limit in
// place of the one about 512 paths.
const ErrorCase kErrorCases[] = {
    {E::Model{"bad ladder"}, "model", "모델 오류: bad ladder", "model error: bad ladder",
     "モデルエラー: bad ladder"},
    {E::UnknownPin{"P20",
                   {{0, LdArea::P},
                    {1, LdArea::P},
                    {2, LdArea::P},
                    {3, LdArea::P},
                    {7, LdArea::P},
                    {0, LdArea::D},
                    {1, LdArea::D}}},
     "unknown-pin", "알 수 없는 핀: P20. 사용 가능: P0~P3, P7, D0~D1.",
     "unknown pin: P20. available: P0~P3, P7, D0~D1.",
     "不明なピン: P20. 使用可能: P0~P3, P7, D0~D1."},
    {E::UnknownPin{"P20", {}}, "unknown-pin", "알 수 없는 핀: P20. 사용 가능: (없음).",
     "unknown pin: P20. available: (none).", "不明なピン: P20. 使用可能: (なし)."},
    {E::DisabledPin{"P3", "LAMP"}, "disabled-pin",
     "핀 P3 (LAMP)은(는) 보드 정의에서 비활성화되어 있습니다(usepin = false). 보드 핀 편집기에서 활성화하거나 다른 핀을 사용하세요.",
     "pin P3 (LAMP) is disabled in board definition (usepin = false). Enable it in the board pin editor or use a different pin.",
     "ピン P3 (LAMP) はボード定義で無効化されています(usepin = false)。ボードピンエディタで有効にするか、別のピンを使用してください。"},
    {E::UnsupportedChip{"atmega328p"}, "unsupported-chip",
     "지원하지 않는 MCU: atmega328p (지원 목록: atmega128, atmega2560, atmega2560s)",
     "unsupported MCU: atmega328p (supported: atmega128, atmega2560, atmega2560s)",
     "サポートされていない MCU: atmega328p (対応: atmega128, atmega2560, atmega2560s)"},
    {E::BoardPinOverlay{ModelError{ModelError::Validation{"bad pin"}}}, "board-pin-overlay",
     "저장파일의 핀 설정을 적용한 결과가 유효하지 않습니다: 보드 검증 오류: bad pin. 보드 핀 편집기에서 수정하세요.",
     "the pin settings stored in this project produced an invalid board: validation: bad pin. Fix them in the board pin editor.",
     "保存ファイルのピン設定を適用した結果が無効です: ボード検証エラー: bad pin。ボードピンエディタで修正してください。"},
    {E::PwmTimerSetup{"TIMER2 is not a 16-bit PWM timer on atmega2560 (allowed: 1, 3, 4, 5)"},
     "pwm-timer",
     "16비트 PWM 타이머 설정을 만들 수 없습니다: TIMER2 is not a 16-bit PWM timer on atmega2560 (allowed: 1, 3, 4, 5). 보드 .toml 의 [[pwm_timers]] 를 확인하세요.",
     "16-bit PWM timer setup failed: TIMER2 is not a 16-bit PWM timer on atmega2560 (allowed: 1, 3, 4, 5)",
     "16 ビット PWM タイマー設定を生成できません: TIMER2 is not a 16-bit PWM timer on atmega2560 (allowed: 1, 3, 4, 5)。ボード .toml の [[pwm_timers]] を確認してください。"},
    {E::UnmappedPinCombination{"P5", "atmega2560", "PA", "DIGITAL", "IN", "read"}, "unmapped-pin",
     "핀 P5 (atmega2560/PA/DIGITAL/IN)에 read 템플릿이 prefix_mapping.toml에 없습니다. velkac/config/prefix_mapping.toml에 [atmega2560.PA.DIGITAL.IN] 항목을 추가하세요.",
     "pin P5 (atmega2560/PA/DIGITAL/IN) has no read template in prefix_mapping.toml. Add a [atmega2560.PA.DIGITAL.IN] entry to velkac/config/prefix_mapping.toml.",
     "ピン P5 (atmega2560/PA/DIGITAL/IN) には prefix_mapping.toml に read テンプレートがありません。velkac/config/prefix_mapping.toml に [atmega2560.PA.DIGITAL.IN] エントリを追加してください。"},
    {E::FuncExpr{"row=2,col=5", "unexpected end"}, "func-expr",
     "row=2,col=5 박스함수 식 문법 오류: unexpected end",
     "Func expression syntax error at row=2,col=5: unexpected end",
     "row=2,col=5 のボックス関数式の構文エラー: unexpected end"},
    {E::McsNest{"row=4,col=0", 1, 3}, "mcs-nest",
     "row=4,col=0 MCS 중첩 순서 오류: MCS 1은(는) MCS 3 안에 중첩할 수 없습니다 — 안쪽 중첩 레벨이 더 커야 합니다 (역순/동일 중첩 금지)",
     "row=4,col=0: MCS 1 cannot nest inside MCS 3 — nested MCS level must be strictly greater",
     "row=4,col=0 MCS ネスト順序エラー: MCS 1 は MCS 3 の内側にネストできません — 内側のネストレベルはより大きくする必要があります"},
    {E::FuncArgCount{"row=1,col=2", "ADD", 3, 2}, "func-arg-count",
     "row=1,col=2 박스함수 인자 개수 불일치: ADD는 인자 3개를 기대하지만 2개를 받음",
     "Func arg count mismatch at row=1,col=2: ADD expects 3 args, got 2",
     "row=1,col=2 のボックス関数の引数の数が一致しません: ADD は引数 3 個を期待していますが、2 個を受け取りました"},
    {E::Expression{"bad token", 7, 1}, "expression", "7행 1열 식 파싱 오류: bad token",
     "expression parse error at row 7, col 1: bad token", "7 行 1 列の式の解析エラー: bad token"},
    {E::UnresolvedSymbol{"MOTOR", 3, 4}, "unresolved-symbol", "3행 4열 미해결 심볼 'MOTOR'",
     "unresolved symbol 'MOTOR' at row 3, col 4", "3 行 4 列の未解決シンボル 'MOTOR'"},
    {E::DuplicateOutputFile{"main.ino"}, "duplicate-output-file", "출력 파일 이름 충돌: main.ino",
     "duplicate output file name: main.ino", "出力ファイル名の重複: main.ino"},
    {E::SetupNotFound{"main"}, "setup-not-found",
     "사용자 코드 `main.ino`에 `void setup()` 함수가 없습니다(래더 setup 호출을 주입할 수 없음)",
     "user code `main.ino` has no `void setup()` function (cannot inject ladder setup calls)",
     "ユーザーコード `main.ino` に `void setup()` 関数がありません(ラダー setup 呼び出しを注入できません)"},
    {E::MultipleSetup{"main", 2}, "multiple-setup",
     "사용자 코드 `main.ino`에 `void setup()` 함수가 둘 이상(2개) 매칭됩니다. 모호하여 거부합니다(래더 setup 호출을 주입할 수 없음)",
     "user code `main.ino` has multiple `void setup()` matches (2); ambiguous (cannot inject ladder setup calls)",
     "ユーザーコード `main.ino` に `void setup()` が複数(2 個)一致します。曖昧なため拒否します(ラダー setup 呼び出しを注入できません)"},
    {E::LoopNotFound{"main"}, "loop-not-found",
     "사용자 코드 `main.ino`에 `void loop()` 함수가 없습니다(통신 poll 호출을 주입할 수 없음)",
     "user code `main.ino` has no `void loop()` function (cannot inject comm poll calls)",
     "ユーザーコード `main.ino` に `void loop()` 関数がありません(通信 poll 呼び出しを注入できません)"},
    {E::DuplicateCoil{"M10"}, "duplicate-coil",
     "이중 코일: 메모리 'M10'를 두 개 이상의 코일에서 사용했습니다.",
     "duplicate coil: memory `M10` is used by more than one coil",
     "二重コイル: メモリ 'M10' が複数のコイルで使用されています。"},
    {E::DanglingLine{5, 2}, "dangling-line", "이 줄에 접점·코일 없이 선만 있습니다",
     "this rung has only wires — no contact or coil", "この行は接点・コイルがなく配線のみです"},
    {E::EmptyNode{0, 1}, "empty-node",
     "이 노드에 접점이 없습니다 — 노드마다 접점이 최소 1개 필요합니다",
     "this junction has no contacts — every node needs at least one contact",
     "このノードに接点がありません — ノードごとに接点が最低1つ必要です"},
    {E::RetainLayout{RetainLayoutProblem{RetainLayoutProblem::StartAfterEnd{9, 3}}},
     "retain-layout", "정전유지(retain) 항목 범위 오류: 시작 인덱스(9)가 끝 인덱스(3)보다 큽니다.",
     "retain layout error: start index (9) is greater than end index (3)",
     "保持(retain) 範囲エラー: 開始インデックス(9)が終了インデックス(3)より大きいです。"},
    {E::RetainLayout{RetainLayoutProblem{RetainLayoutProblem::EepromOverlap{0, 2}}},
     "retain-layout",
     "정전유지(retain) EEPROM 주소 중복: 항목 0와 항목 2의 주소 범위가 겹칩니다. 주소를 겹치지 않게 조정하세요.",
     "retain layout error: EEPROM address overlap between entries 0 and 2",
     "保持(retain) EEPROM アドレス重複: エントリ 0 と 2 のアドレス範囲が重なっています。アドレスを調整してください。"},
    {E::RetainLayout{RetainLayoutProblem{RetainLayoutProblem::EepromCapacity{4100, 4096}}},
     "retain-layout",
     "정전유지(retain) EEPROM 용량 초과: 4100바이트를 사용하지만 EEPROM은 4096바이트입니다. 항목 수나 범위를 줄이세요.",
     "retain layout error: EEPROM capacity exceeded (4100 bytes used, 4096 bytes available)",
     "保持(retain) EEPROM 容量超過: 4100 バイトを使用しますが、EEPROM は 4096 バイトです。項目数や範囲を減らしてください。"},
    {E::RetainLayout{RetainLayoutProblem{RetainLayoutProblem::MemoryRange{1, 'D', 250, 200}}},
     "retain-layout",
     "정전유지(retain) 메모리 범위 초과: 1번 D 항목의 인덱스 끝(250)이 D 영역 크기(200)를 벗어납니다(유효 범위 0..199). 범위를 줄이거나 메모리 크기를 늘리세요.",
     "retain layout error: entry 1 D range end (250) exceeds D memory size (200, valid 0..199)",
     "保持(retain) メモリ範囲超過: エントリ 1 の D 範囲終端(250)が D メモリサイズ(200, 有効範囲 0..199)を超えています。範囲を減らすかメモリサイズを増やしてください。"},
    // An area of no word has no valid address.
    {E::RetainLayout{RetainLayoutProblem{RetainLayoutProblem::MemoryRange{0, 'C', 3, 0}}},
     "retain-layout",
     "정전유지(retain) 메모리 범위 초과: 0번 C 항목의 인덱스 끝(3)이 C 영역 크기(0)를 벗어납니다(유효 범위 (없음)). 범위를 줄이거나 메모리 크기를 늘리세요.",
     "retain layout error: entry 0 C range end (3) exceeds C memory size (0, valid (none))",
     "保持(retain) メモリ範囲超過: エントリ 0 の C 範囲終端(3)が C メモリサイズ(0, 有効範囲 (なし))を超えています。範囲を減らすかメモリサイズを増やしてください。"},
    {E::RetainLayout{RetainLayoutProblem{RetainLayoutProblem::PowerPinMissing{}}},
     "retain-layout",
     "정전유지(retain) 설정 오류: 옵션2(정전 감지)가 켜져 있지만 정전 감지 핀(power_pin)이 없습니다. 핀 0은 Serial 수신선(RX0)이라 시리얼 통신만으로도 정전으로 잘못 감지됩니다. 정전 감지 핀을 지정하거나 옵션2를 끄세요.",
     "retain layout error: option 2 (power-failure detection) is on but no power-sense pin (power_pin) is set; pin 0 is the Serial receive line (RX0), so serial traffic would be taken for a power failure. Set power_pin or turn option 2 off",
     "保持(retain) 設定エラー: オプション2(停電検出)がオンですが停電検出ピン(power_pin)がありません。ピン0は Serial の受信線(RX0)のため、シリアル通信だけで停電と誤検出されます。停電検出ピンを指定するかオプション2をオフにしてください。"},
    {E::Validation{ProjectFileError{ProjectFileError::Io{"disk full"}}}, "validation",
     "입출력 오류: disk full", "I/O error: disk full", "入出力エラー: disk full"},
    {E::ArduinoVar{"foo", ArduinoVarProblem{ArduinoVarProblem::NotFound{}}, 2, 5}, "arduino-var",
     "2행 5열: `foo` 를 찾을 수 없습니다 — 래더 주소, 심볼, 아두이노 전역 변수 어느 것도 아닙니다",
     "row 2, col 5: `foo` was not found — it is not a ladder address, a symbol, or an Arduino global variable",
     "2 行 5 列: `foo` が見つかりません — ラダーアドレス、シンボル、Arduino グローバル変数のいずれでもありません"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::Unusable{SkipReason::Static}}, 2, 5},
     "arduino-var",
     "2행 5열: `x` 는 `static` 변수라 래더에서 쓸 수 없습니다 — `static` 을 지우세요",
     "row 2, col 5: `x` is a `static` variable and cannot be used in the ladder — remove `static`",
     "2 行 5 列: `x` は `static` 変数のため、ラダーで使えません — `static` を削除してください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::Unusable{SkipReason::MultiDeclarator}},
                   2, 5},
     "arduino-var",
     "2행 5열: `x` 는 한 문장에 변수 여러 개를 선언해 래더에서 쓸 수 없습니다 — 한 줄에 변수 하나씩 선언하세요",
     "row 2, col 5: `x` is declared together with other variables and cannot be used in the ladder — declare one variable per line",
     "2 行 5 列: `x` は複数の変数と一緒に宣言されているため、ラダーで使えません — 1 行に 1 つずつ宣言してください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::Unusable{SkipReason::Array}}, 2, 5},
     "arduino-var", "2행 5열: `x` 는 배열이라 래더에서 쓸 수 없습니다",
     "row 2, col 5: `x` is an array and cannot be used in the ladder",
     "2 行 5 列: `x` は配列のため、ラダーで使えません"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::Unusable{SkipReason::Aggregate}}, 2,
                   5},
     "arduino-var",
     "2행 5열: `x` 는 중괄호로 초기화되어 래더에서 쓸 수 없습니다 — `= 값` 으로 초기화하세요",
     "row 2, col 5: `x` is brace-initialized and cannot be used in the ladder — initialize it with `= value`",
     "2 行 5 列: `x` は波括弧で初期化されているため、ラダーで使えません — `= 値` で初期化してください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::Unusable{SkipReason::ReservedName}}, 2,
                   5},
     "arduino-var", "2행 5열: `x` 는 래더에서 쓸 수 없는 이름입니다 — 이름을 바꾸세요",
     "row 2, col 5: `x` is a name that cannot be used in the ladder — rename it",
     "2 行 5 列: `x` はラダーで使えない名前です — 名前を変えてください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::Unusable{SkipReason::AddressShaped}},
                   2, 5},
     "arduino-var",
     "2행 5열: `x` 는 래더 주소와 같은 모양이라 래더에서 아두이노 변수로 쓸 수 없습니다 — 이름을 바꾸세요",
     "row 2, col 5: `x` looks like a ladder address, so it cannot be used as an Arduino variable in the ladder — rename it",
     "2 行 5 列: `x` はラダーアドレスと同じ形のため、ラダーで Arduino 変数として使えません — 名前を変えてください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::Unusable{SkipReason::Unparsed}}, 2, 5},
     "arduino-var",
     "2행 5열: `x` 의 선언을 해석할 수 없어 래더에서 쓸 수 없습니다(`#if` 블록 안, `constexpr`, 템플릿 형 등)",
     "row 2, col 5: the declaration of `x` cannot be read, so it cannot be used in the ladder (inside `#if`, `constexpr`, template types, ...)",
     "2 行 5 列: `x` の宣言を解釈できないため、ラダーで使えません(`#if` ブロック内、`constexpr`、テンプレート型など)"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::UnsupportedType{"String"}}, 2, 5},
     "arduino-var", "2행 5열: `x` 는 `String` 형이라 래더에서 쓸 수 없습니다",
     "row 2, col 5: `x` has type `String`, which cannot be used in the ladder",
     "2 行 5 列: `x` は `String` 型のため、ラダーで使えません"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotAContact{TypeClass::Bit}}, 2, 5},
     "arduino-var",
     "2행 5열: 비트 변수 `x` 는 접점에 바로 쓸 수 없습니다 — `x.3` 처럼 비트를 고르거나 `x != 0` 비교를 쓰세요",
     "row 2, col 5: the bit variable `x` cannot be used as a contact directly — pick a bit like `x.3` or use a comparison such as `x != 0`",
     "2 行 5 列: ビット変数 `x` は接点に直接使えません — `x.3` のようにビットを選ぶか、`x != 0` のような比較を使ってください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotACoil{TypeClass::Bit}}, 2, 5},
     "arduino-var", "2행 5열: 비트 변수 `x` 는 코일이 될 수 없습니다 — `x.3` 처럼 비트를 고르세요",
     "row 2, col 5: the bit variable `x` cannot be a coil — pick a bit like `x.3`",
     "2 行 5 列: ビット変数 `x` はコイルにできません — `x.3` のようにビットを選んでください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotAContact{TypeClass::Byte}}, 2, 5},
     "arduino-var",
     "2행 5열: 바이트 변수 `x` 는 접점에 바로 쓸 수 없습니다 — `x.3` 처럼 비트를 고르거나 `x != 0` 비교를 쓰세요",
     "row 2, col 5: the byte variable `x` cannot be used as a contact directly — pick a bit like `x.3` or use a comparison such as `x != 0`",
     "2 行 5 列: バイト変数 `x` は接点に直接使えません — `x.3` のようにビットを選ぶか、`x != 0` のような比較を使ってください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotACoil{TypeClass::Byte}}, 2, 5},
     "arduino-var",
     "2행 5열: 바이트 변수 `x` 는 코일이 될 수 없습니다 — `x.3` 처럼 비트를 고르세요",
     "row 2, col 5: the byte variable `x` cannot be a coil — pick a bit like `x.3`",
     "2 行 5 列: バイト変数 `x` はコイルにできません — `x.3` のようにビットを選んでください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotAContact{TypeClass::Word}}, 2, 5},
     "arduino-var",
     "2행 5열: 워드 변수 `x` 는 접점에 바로 쓸 수 없습니다 — `x.3` 처럼 비트를 고르거나 `x != 0` 비교를 쓰세요",
     "row 2, col 5: the word variable `x` cannot be used as a contact directly — pick a bit like `x.3` or use a comparison such as `x != 0`",
     "2 行 5 列: ワード変数 `x` は接点に直接使えません — `x.3` のようにビットを選ぶか、`x != 0` のような比較を使ってください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotACoil{TypeClass::Word}}, 2, 5},
     "arduino-var", "2행 5열: 워드 변수 `x` 는 코일이 될 수 없습니다 — `x.3` 처럼 비트를 고르세요",
     "row 2, col 5: the word variable `x` cannot be a coil — pick a bit like `x.3`",
     "2 行 5 列: ワード変数 `x` はコイルにできません — `x.3` のようにビットを選んでください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotAContact{TypeClass::Dword}}, 2, 5},
     "arduino-var",
     "2행 5열: 더블워드 변수 `x` 는 접점에 바로 쓸 수 없습니다 — `x.3` 처럼 비트를 고르거나 `x != 0` 비교를 쓰세요",
     "row 2, col 5: the double-word variable `x` cannot be used as a contact directly — pick a bit like `x.3` or use a comparison such as `x != 0`",
     "2 行 5 列: ダブルワード変数 `x` は接点に直接使えません — `x.3` のようにビットを選ぶか、`x != 0` のような比較を使ってください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotACoil{TypeClass::Dword}}, 2, 5},
     "arduino-var",
     "2행 5열: 더블워드 변수 `x` 는 코일이 될 수 없습니다 — `x.3` 처럼 비트를 고르세요",
     "row 2, col 5: the double-word variable `x` cannot be a coil — pick a bit like `x.3`",
     "2 行 5 列: ダブルワード変数 `x` はコイルにできません — `x.3` のようにビットを選んでください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotAContact{TypeClass::Float}}, 2, 5},
     "arduino-var",
     "2행 5열: 실수 변수 `x` 는 접점에 바로 쓸 수 없습니다 — `x > 0` 같은 비교를 쓰세요",
     "row 2, col 5: the floating-point variable `x` cannot be used as a contact directly — use a comparison such as `x > 0`",
     "2 行 5 列: 実数変数 `x` は接点に直接使えません — `x > 0` のような比較を使ってください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotACoil{TypeClass::Float}}, 2, 5},
     "arduino-var", "2행 5열: 실수 변수 `x` 는 코일이 될 수 없습니다",
     "row 2, col 5: the floating-point variable `x` cannot be a coil",
     "2 行 5 列: 実数変数 `x` はコイルにできません"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotAContact{TypeClass::Unsupported}},
                   2, 5},
     "arduino-var",
     "2행 5열: 지원하지 않는 형 변수 `x` 는 접점에 바로 쓸 수 없습니다 — `x.3` 처럼 비트를 고르거나 `x != 0` 비교를 쓰세요",
     "row 2, col 5: the unsupported variable `x` cannot be used as a contact directly — pick a bit like `x.3` or use a comparison such as `x != 0`",
     "2 行 5 列: 未対応の型変数 `x` は接点に直接使えません — `x.3` のようにビットを選ぶか、`x != 0` のような比較を使ってください"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::NotACoil{TypeClass::Unsupported}}, 2,
                   5},
     "arduino-var",
     "2행 5열: 지원하지 않는 형 변수 `x` 는 코일이 될 수 없습니다 — `x.3` 처럼 비트를 고르세요",
     "row 2, col 5: the unsupported variable `x` cannot be a coil — pick a bit like `x.3`",
     "2 行 5 列: 未対応の型変数 `x` はコイルにできません — `x.3` のようにビットを選んでください"},
    {E::ArduinoVar{"flag", ArduinoVarProblem{ArduinoVarProblem::BoolBitIndex{}}, 2, 5},
     "arduino-var", "2행 5열: `bool` 변수에는 비트 번호를 붙일 수 없습니다 — `flag` 그대로 쓰세요",
     "row 2, col 5: a `bool` variable cannot take a bit number — use `flag` as is",
     "2 行 5 列: `bool` 変数にはビット番号を付けられません — `flag` のまま使ってください"},
    {E::ArduinoVar{"speed", ArduinoVarProblem{ArduinoVarProblem::FloatBitIndex{}}, 2, 5},
     "arduino-var", "2행 5열: 실수 변수 `speed` 에는 비트 번호를 붙일 수 없습니다",
     "row 2, col 5: the floating-point variable `speed` cannot take a bit number",
     "2 行 5 列: 実数変数 `speed` にはビット番号を付けられません"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::BitOutOfRange{16}}, 2, 5},
     "arduino-var", "2행 5열: `x` 는 16비트라 비트 번호는 0~15 입니다",
     "row 2, col 5: `x` is 16 bits wide, so the bit number must be 0~15",
     "2 行 5 列: `x` は 16 ビットなので、ビット番号は 0~15 です"},
    {E::ArduinoVar{"x", ArduinoVarProblem{ArduinoVarProblem::BitOutOfRange{0}}, 2, 5},
     "arduino-var", "2행 5열: `x` 는 0비트라 비트 번호는 0~0 입니다",
     "row 2, col 5: `x` is 0 bits wide, so the bit number must be 0~0",
     "2 行 5 列: `x` は 0 ビットなので、ビット番号は 0~0 です"},
    {E::ArduinoVar{"limit", ArduinoVarProblem{ArduinoVarProblem::ReadOnly{}}, 2, 5}, "arduino-var",
     "2행 5열: `limit` 는 읽기 전용(`const`) 변수라 쓸 수 없습니다",
     "row 2, col 5: `limit` is a read-only (`const`) variable — it cannot be written",
     "2 行 5 列: `limit` は読み取り専用(`const`)変数のため書き込めません"},
    {E::ArduinoVar{"bits", ArduinoVarProblem{ArduinoVarProblem::LadderMemoryOnly{"SHL"}}, 2, 5}, "arduino-var", "2행 5열: `SHL` 명령은 래더 메모리만 받습니다 — 아두이노 변수 `bits` 는 박스함수 식(`bits = bits >> 1` 처럼)으로 쓰세요", "row 2, col 5: the `SHL` instruction only takes ladder memory — write the Arduino variable `bits` as a box-function expression (like `bits = bits >> 1`)", "2 行 5 列: `SHL` 命令はラダーメモリのみ受け付けます — Arduino 変数 `bits` はボックス関数式(`bits = bits >> 1` のように)で書いてください"},
    {E::Rung{RungError{RungErrorKind::TooComplex, "main", 4, 6, 9, 0, 0}}, "rung-too-complex",
     "래더 `main` 4행 렁: 6행 9열 출력의 배선은 접점 경로가 512개를 넘어 그려진 그대로 컴파일할 수 없습니다. 더 단순한 렁으로 나누세요",
     "ladder `main`, rung at row 4: the wiring of the output at row 6, col 9 has more than 512 contact paths and cannot be compiled as drawn. Split it into simpler rungs",
     "ラダー `main` の 4 行のラング: 6 行 9 列の出力の配線は接点経路が 512 個を超え、描かれたとおりにコンパイルできません。より単純なラングに分けてください"},
    {E::Rung{RungError{RungErrorKind::TooComplex, "main", 4, 70, 9, 0, 0, std::nullopt, 0, 33024}},
     "rung-too-complex",
     "래더 `main` 4행 렁: 70행 9열 출력까지의 조건이 읽는 접점이 모두 33024개로, 한 렁에서 컴파일할 수 있는 32768개를 넘습니다. 더 작은 렁으로 나누세요",
     "ladder `main`, rung at row 4: the conditions of the outputs up to the one at row 70, col 9 read 33024 contacts "
     "together, more than the 32768 one rung can compile to. Split it into smaller rungs",
     "ラダー `main` の 4 行のラング: 70 行 9 列の出力までの条件が読む接点は合わせて 33024 個で、1 つのラングでコンパイルできる 32768 個を超えています。より小さいラングに分けてください"},
};

// The counterpart of ErrorCase for warnings. It is a separate type because the two values go
// through different functions, compile_error_code and localize_compile_error there, warning_code
// and localize_warning here, and because the warning test also looks inside the value for its
// kind.
struct WarningCase {
  // The input of the row. A WordConstant nests a second variant, its kind, and the short names W
  // and K keep the two levels apart: W picks the warning, K the kind of use of the constant. The
  // boolean inside a kind changes the wording, so rows that differ only there are not duplicates.
  Warning warning;
  // The same order as in ErrorCase: code first, then Korean, English, Japanese. The code does not
  // identify a row, since many rows share dword-constant-to-word and the texts alone tell them
  // apart.
  std::string code, ko, en, ja;
};

// The WordConstant rows carry worked numbers. For ConstantToWord the flag chooses the reading of
// the low 16 bits: -70000 gives 61072 with true and 61072 - 65536 = -4464 with false, while 70000
// gives 4464 either way, being below 32768. For Comparison it tells whether the word stands on the
// left: 40000 with false prints `40000 != D0`. A word lies in -32768~32767, so dividing by 40000
// always gives 0, but -32768 / 32768 is -1, hence the different sentence for 32768. A Division
// with a destination is printed as a DIV or MOD instruction.
const WarningCase
    kWarningCases
        [] =
            {
                {W::WidthDisabledPins{"WP0", "P0", "P15"}, "width-disabled-pins",
                 "WP0 안의 P0~P15 중 래더에서 사용안함으로 설정되어 있습니다 — 핀 편집기에서 '사용'을 켜세요.",
                 "Some pins in WP0 (P0~P15) are set to Not Used in the ladder — turn on 'Use' in the pin editor.",
                 "WP0 の P0~P15 のうち、ラダーで未使用に設定されているピンがあります — ピンエディタで「使用」をオンにしてください。"},
                {W::WidthDisabledPins{"P0", "P0", "P15"}, "width-disabled-pins",
                 "P0~P15 중 래더에서 사용안함으로 설정되어 있습니다 — 핀 편집기에서 '사용'을 켜세요.",
                 "Some pins in P0~P15 are set to Not Used in the ladder — turn on 'Use' in the pin editor.",
                 "P0~P15 のうち、ラダーで未使用に設定されているピンがあります — ピンエディタで「使用」をオンにしてください。"},
                {W::DisabledPinRef{"P3", "P3"}, "disabled-pin-ref",
                 "P3은(는) 래더에서 사용안함으로 설정되어 있습니다 — 핀 편집기에서 이 핀의 '사용'을 켜세요.",
                 "P3 is set to Not Used in the ladder — turn on 'Use' for this pin in the pin editor.",
                 "P3 はラダーで未使用に設定されています — ピンエディタでこのピンの「使用」をオンにしてください。"},
                {W::DisabledPinRef{"LAMP", "P3"}, "disabled-pin-ref",
                 "LAMP(P3)은(는) 래더에서 사용안함으로 설정되어 있습니다 — 핀 편집기에서 이 핀의 '사용'을 켜세요.",
                 "LAMP(P3) is set to Not Used in the ladder — turn on 'Use' for this pin in the pin editor.",
                 "LAMP(P3) はラダーで未使用に設定されています — ピンエディタでこのピンの「使用」をオンにしてください。"},
                {W::DisabledModuleChannel{"AI0", "D100"}, "disabled-module-channel",
                 "AI0(D100)은(는) 래더에서 사용안함으로 설정되어 있습니다 — 핀 편집기에서 이 채널의 '사용'을 켜세요.",
                 "AI0(D100) is set to Not Used in the ladder — turn on 'Use' for this channel in the pin editor.",
                 "AI0(D100) はラダーで未使用に設定されています — ピンエディタでこのチャンネルの「使用」をオンにしてください。"},
                {W::LadderNotCalled{"ladderLoop"}, "ladder-not-called",
                 "ladderLoop()가 code에 없습니다 — ladderLoop()를 호출하지 않으면 래더가 실행되지 않습니다. loop() 안에서 ladderLoop(); 를 만들어 주세요.",
                 "ladderLoop() is not in the code — the ladder does not run unless ladderLoop() is called. Add ladderLoop(); inside loop().",
                 "ladderLoop() がコードにありません — ladderLoop() を呼び出さないとラダーは実行されません。loop() の中に ladderLoop(); を追加してください。"},
                {W::SymbolShadowsArduinoVar{"Counter", "counter"}, "symbol-shadows-arduino-var",
                 "단일 주소 셀·명령 주소 칸에서는 심볼 `Counter` 이 아두이노 변수 `counter` 보다 우선합니다 — 이름을 바꾸면 그 칸에서도 변수를 쓸 수 있습니다",
                 "in single-address cells and instruction address fields, symbol `Counter` takes precedence over the Arduino variable `counter` — rename one of them to use the variable there too",
                 "単一アドレスのセルと命令のアドレス欄では、シンボル `Counter` が Arduino 変数 `counter` より優先されます — 名前を変えるとその欄でも変数を使えます"},
                {W::ArduinoVarAddressShaped{"D10", "main", 12}, "arduino-var-address-shaped",
                 "main.ino 12행: `D10` 는 래더 주소와 같은 모양이라 래더에서 아두이노 변수로 쓸 수 없습니다 — 이름을 바꾸세요",
                 "main.ino line 12: `D10` looks like a ladder address, so it cannot be used as an Arduino variable in the ladder — rename it",
                 "main.ino 12 行: `D10` はラダーアドレスと同じ形のため、ラダーで Arduino 変数として使えません — 名前を変えてください"},
                {W::AddressShadowsArduinoVar{"D10"}, "address-shadows-arduino-var",
                 "이 셀의 `D10` 는 같은 이름의 아두이노 변수가 아니라 래더 주소로 처리됩니다 — 아두이노 변수를 쓰려면 변수 이름을 바꾸세요",
                 "`D10` in this cell is treated as a ladder address, not the Arduino variable of the same name — rename the variable to use it",
                 "このセルの `D10` は同名の Arduino 変数ではなくラダーアドレスとして扱われます — Arduino 変数を使うには変数名を変えてください"},
                {W::PwmTimerSharedWithCode{{"P12", "P13"}, "main.ino", "TCCR1A", 7, 1},
                 "pwm-timer-shared-with-code",
                 "main.ino 7행: C 코드가 TIMER1 를 직접 씁니다(`TCCR1A`) — 래더가 P12·P13 출력을 위해 TIMER1 를 16비트 PWM(0~65535)으로 설정하므로 서로 덮어쓸 수 있습니다. C 코드에서 TIMER1 를 쓰려면 핀 편집기에서 P12·P13 의 '사용'을 끄세요.",
                 "main.ino line 7: the C code uses TIMER1 directly (`TCCR1A`) — the ladder sets TIMER1 to 16-bit PWM (0~65535) for P12·P13, so they can overwrite each other. To use TIMER1 from C code, turn off 'Use' for P12·P13 in the pin editor.",
                 "main.ino 7 行: C コードが TIMER1 を直接使っています(`TCCR1A`) — ラダーが P12·P13 の出力のために TIMER1 を 16 ビット PWM(0~65535)に設定するため、互いに上書きする可能性があります。C コードで TIMER1 を使うには、ピンエディタで P12·P13 の「使用」をオフにしてください。"},
                {W::SlaveRxBufferTooSmall{1, CommProtocol::ModbusRtuSlave, 64, 255, "rx1", 256},
                 "slave-rx-buffer-too-small",
                 "Serial1의 Modbus RTU 슬레이브 수신 버퍼(64바이트)에는 이 슬레이브가 받는 가장 긴 요청(255바이트)이 다 들어가지 않습니다 — 다른 슬레이브 채널이 loop()를 잡고 있는 동안 긴 요청은 버퍼를 넘쳐 응답을 받지 못합니다. 보드 메뉴 rx1(Serial1 수신 버퍼)에서 256바이트를 고르세요([serial_buffers] serial1 = 256).",
                 "The receive buffer of the Modbus RTU slave on Serial1 (64 bytes) cannot hold the longest request it accepts (255 bytes) — while another slave channel holds loop(), a longer request overflows the buffer and gets no answer. Choose 256 bytes in the board menu rx1 (Serial1 receive buffer; [serial_buffers] serial1 = 256).",
                 "Serial1 の Modbus RTU スレーブの受信バッファ(64 バイト)には、このスレーブが受け付ける最も長い要求(255 バイト)が収まりません — 他のスレーブチャンネルが loop() を占有している間、長い要求はバッファからあふれて応答が返りません。ボードメニュー rx1(Serial1 受信バッファ)で 256 バイトを選んでください([serial_buffers] serial1 = 256)。"},
                {W::SlaveRxBufferTooSmall{3, CommProtocol::CnetSlave, 256, 260, "", 0},
                 "slave-rx-buffer-too-small",
                 "Serial3의 Cnet 슬레이브 수신 버퍼(256바이트)에는 이 슬레이브가 받는 가장 긴 요청(260바이트)이 다 들어가지 않습니다 — 다른 슬레이브 채널이 loop()를 잡고 있는 동안 긴 요청은 버퍼를 넘쳐 응답을 받지 못합니다. 이 보드에는 Serial3 수신 버퍼를 그만큼 키우는 메뉴가 없으니 슬레이브 채널을 하나만 쓰거나 마스터의 요청을 255바이트 이하로 줄이세요.",
                 "The receive buffer of the Cnet slave on Serial3 (256 bytes) cannot hold the longest request it accepts (260 bytes) — while another slave channel holds loop(), a longer request overflows the buffer and gets no answer. This board has no menu that makes the Serial3 receive buffer that large, so use one slave channel only, or keep the master's requests to 255 bytes or less.",
                 "Serial3 の Cnet スレーブの受信バッファ(256 バイト)には、このスレーブが受け付ける最も長い要求(260 バイト)が収まりません — 他のスレーブチャンネルが loop() を占有している間、長い要求はバッファからあふれて応答が返りません。このボードには Serial3 の受信バッファをそこまで大きくするメニューがないため、スレーブチャンネルを 1 つだけにするか、マスターの要求を 255 バイト以下にしてください。"},
                {W::LibraryNameHidesMemory{"PCF8574.h", "P7"},
                 "library-name-hides-memory",
                 "라이브러리 헤더 PCF8574.h 가 메모리 이름 P7 을(를) 자기 이름으로 정의합니다 — 코드 탭의 P7 은(는) 라이브러리의 것이며, PLC 메모리는 P[7] 로 쓰세요",
                 "library header PCF8574.h defines the memory name P7 as its own — P7 in the code tabs is the library's; write P[7] for the PLC memory",
                 "ライブラリヘッダ PCF8574.h がメモリ名 P7 を独自に定義しています — コードタブの P7 はライブラリのものです。PLC メモリには P[7] と書いてください"},
                {W::WordConstant{"D0", "70000", K{K::ConstantToWord{false}}},
                 "dword-constant-to-word",
                 "상수 70000은(는) 16비트 범위를 넘는 더블워드 상수라 워드 D0에는 하위 16비트만 들어갑니다(D0 = 4464). 이 값이 맞다면 4464을(를) 직접 쓰면 경고가 사라집니다.",
                 "Constant 70000 is a double-word constant beyond 16 bits, so only its low 16 bits go into word D0 (D0 = 4464). If that is the value you meant, write 4464 directly to clear this warning.",
                 "定数 70000 は 16 ビットを超えるダブルワード定数のため、ワード D0 には下位 16 ビットだけが入ります(D0 = 4464)。この値で正しければ 4464 を直接書くと警告は消えます。"},
                {W::WordConstant{"D0", "70000", K{K::ConstantToWord{true}}}, "dword-constant-to-word", "상수 70000은(는) 16비트 범위를 넘는 더블워드 상수라 워드 D0에는 하위 16비트만 들어갑니다(D0 = 4464). 이 값이 맞다면 4464을(를) 직접 쓰면 경고가 사라집니다.", "Constant 70000 is a double-word constant beyond 16 bits, so only its low 16 bits go into word D0 (D0 = 4464). If that is the value you meant, write 4464 directly to clear this warning.",
                 "定数 70000 は 16 ビットを超えるダブルワード定数のため、ワード D0 には下位 16 ビットだけが入ります(D0 = 4464)。この値で正しければ 4464 を直接書くと警告は消えます。"},
                {W::WordConstant{"D0", "-70000", K{K::ConstantToWord{true}}},
                 "dword-constant-to-word",
                 "상수 -70000은(는) 16비트 범위를 넘는 더블워드 상수라 워드 D0에는 하위 16비트만 들어갑니다(D0 = 61072). 이 값이 맞다면 61072을(를) 직접 쓰면 경고가 사라집니다.",
                 "Constant -70000 is a double-word constant beyond 16 bits, so only its low 16 bits go into word D0 (D0 = 61072). If that is the value you meant, write 61072 directly to clear this warning.",
                 "定数 -70000 は 16 ビットを超えるダブルワード定数のため、ワード D0 には下位 16 ビットだけが入ります(D0 = 61072)。この値で正しければ 61072 を直接書くと警告は消えます。"},
                {W::WordConstant{"D0", "-70000", K{K::ConstantToWord{false}}},
                 "dword-constant-to-word",
                 "상수 -70000은(는) 16비트 범위를 넘는 더블워드 상수라 워드 D0에는 하위 16비트만 들어갑니다(D0 = -4464). 이 값이 맞다면 -4464을(를) 직접 쓰면 경고가 사라집니다.",
                 "Constant -70000 is a double-word constant beyond 16 bits, so only its low 16 bits go into word D0 (D0 = -4464). If that is the value you meant, write -4464 directly to clear this warning.",
                 "定数 -70000 は 16 ビットを超えるダブルワード定数のため、ワード D0 には下位 16 ビットだけが入ります(D0 = -4464)。この値で正しければ -4464 を直接書くと警告は消えます。"},
                {W::WordConstant{"D0", "32768", K{K::ConstantToWord{false}}},
                 "dword-constant-to-word",
                 "상수 32768은(는) 16비트 범위를 넘는 더블워드 상수라 워드 D0에는 하위 16비트만 들어갑니다(D0 = -32768). 이 값이 맞다면 -32768을(를) 직접 쓰면 경고가 사라집니다.",
                 "Constant 32768 is a double-word constant beyond 16 bits, so only its low 16 bits go into word D0 (D0 = -32768). If that is the value you meant, write -32768 directly to clear this warning.",
                 "定数 32768 は 16 ビットを超えるダブルワード定数のため、ワード D0 には下位 16 ビットだけが入ります(D0 = -32768)。この値で正しければ -32768 を直接書くと警告は消えます。"},
                {W::WordConstant{"D1", "70000", K{K::Calculation{true}}}, "dword-constant-to-word",
                 "상수 70000은(는) 16비트 범위를 넘는 더블워드 상수라 워드 D1에 저장되는 계산에는 하위 16비트(4464)만 반영됩니다. 이 값이 맞다면 4464을(를) 직접 쓰면 경고가 사라집니다.",
                 "Constant 70000 is a double-word constant beyond 16 bits, so only its low 16 bits (4464) count in the calculation stored in word D1. If that is the value you meant, write 4464 directly to clear this warning.",
                 "定数 70000 は 16 ビットを超えるダブルワード定数のため、ワード D1 に格納される計算には下位 16 ビット(4464)だけが反映されます。この値で正しければ 4464 を直接書くと警告は消えます。"},
                {W::WordConstant{"D1", "70000", K{K::Calculation{false}}},
                 "dword-constant-to-word", "상수 70000은(는) 16비트 범위를 넘는 더블워드 상수입니다. 계산은 쓴 그대로 되지만 결과가 16비트로 잘려 워드 D1에는 하위 16비트만 저장됩니다. 32비트 결과가 필요하면 대상을 더블워드(예: DD0)로 쓰세요.", "Constant 70000 is a double-word constant beyond 16 bits. The calculation runs as written, but the result is cut to 16 bits, so only its low 16 bits are stored in word D1. If you need a 32-bit result, use a double-word destination (for example DD0).",
                 "定数 70000 は 16 ビットを超えるダブルワード定数です。計算は書いたとおりに行われますが、結果は 16 ビットに切り詰められ、ワード D1 には下位 16 ビットだけが格納されます。32 ビットの結果が必要なら、格納先をダブルワード(例: DD0)にしてください。"},
                {W::WordConstant{"D1", "-1", K{K::Calculation{true}}}, "dword-constant-to-word",
                 "상수 -1은(는) 16비트 범위를 넘는 더블워드 상수라 워드 D1에 저장되는 계산에는 하위 16비트(65535)만 반영됩니다. 이 값이 맞다면 65535을(를) 직접 쓰면 경고가 사라집니다.",
                 "Constant -1 is a double-word constant beyond 16 bits, so only its low 16 bits (65535) count in the calculation stored in word D1. If that is the value you meant, write 65535 directly to clear this warning.",
                 "定数 -1 は 16 ビットを超えるダブルワード定数のため、ワード D1 に格納される計算には下位 16 ビット(65535)だけが反映されます。この値で正しければ 65535 を直接書くと警告は消えます。"},
                {W::WordConstant{"D0", "65535", K{K::Comparison{"==", true}}},
                 "word-compare-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수와 비교하는 `D0 == 65535`은(는) 항상 거짓입니다. 0~65535 값으로 비교하려면 `UW(D0) == 65535` 형태로 쓰세요. 같은 비트 패턴을 찾는 것이면 `D0 == -1` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so `D0 == 65535`, a comparison with a double-word constant, is always false. To compare as 0~65535 write `UW(D0) == 65535`. To match the same bit pattern write `D0 == -1`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数と比較する `D0 == 65535` は常に偽です。0~65535 の値として比較するには `UW(D0) == 65535` と書いてください。同じビットパターンを探す場合は `D0 == -1` と書いてください。"},
                {W::WordConstant{"D0", "40000", K{K::Comparison{"!=", false}}},
                 "word-compare-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수와 비교하는 `40000 != D0`은(는) 항상 참입니다. 0~65535 값으로 비교하려면 `40000 != UW(D0)` 형태로 쓰세요. 같은 비트 패턴을 찾는 것이면 `-25536 != D0` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so `40000 != D0`, a comparison with a double-word constant, is always true. To compare as 0~65535 write `40000 != UW(D0)`. To match the same bit pattern write `-25536 != D0`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数と比較する `40000 != D0` は常に真です。0~65535 の値として比較するには `40000 != UW(D0)` と書いてください。同じビットパターンを探す場合は `-25536 != D0` と書いてください。"},
                {W::WordConstant{"D0", "40000", K{K::Comparison{">", false}}},
                 "word-compare-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수와 비교하는 `40000 > D0`은(는) 항상 참입니다. 0~65535 값으로 비교하려면 `40000 > UW(D0)` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so `40000 > D0`, a comparison with a double-word constant, is always true. To compare as 0~65535 write `40000 > UW(D0)`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数と比較する `40000 > D0` は常に真です。0~65535 の値として比較するには `40000 > UW(D0)` と書いてください。"},
                {W::WordConstant{"D0", "-40000", K{K::Comparison{"<", true}}}, "word-compare-constant", "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수와 비교하는 `D0 < -40000`은(는) 항상 거짓입니다. 0~65535 값으로 비교하려면 `UW(D0) < -40000` 형태로 쓰세요.", "D0 is a 16-bit word (-32768~32767), so `D0 < -40000`, a comparison with a double-word constant, is always false. To compare as 0~65535 write `UW(D0) < -40000`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数と比較する `D0 < -40000` は常に偽です。0~65535 の値として比較するには `UW(D0) < -40000` と書いてください。"},
                {W::WordConstant{"D0", "40000", K{K::Comparison{"<=", true}}},
                 "word-compare-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수와 비교하는 `D0 <= 40000`은(는) 항상 참입니다. 0~65535 값으로 비교하려면 `UW(D0) <= 40000` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so `D0 <= 40000`, a comparison with a double-word constant, is always true. To compare as 0~65535 write `UW(D0) <= 40000`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数と比較する `D0 <= 40000` は常に真です。0~65535 の値として比較するには `UW(D0) <= 40000` と書いてください。"},
                {W::WordConstant{"D0", "40000", K{K::Comparison{">=", true}}},
                 "word-compare-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수와 비교하는 `D0 >= 40000`은(는) 항상 거짓입니다. 0~65535 값으로 비교하려면 `UW(D0) >= 40000` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so `D0 >= 40000`, a comparison with a double-word constant, is always false. To compare as 0~65535 write `UW(D0) >= 40000`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数と比較する `D0 >= 40000` は常に偽です。0~65535 の値として比較するには `UW(D0) >= 40000` と書いてください。"},
                {W::WordConstant{"D0", "70000", K{K::Comparison{"==", true}}},
                 "word-compare-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수와 비교하는 `D0 == 70000`은(는) 항상 거짓입니다. 0~65535 값으로 비교하려면 `UW(D0) == 70000` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so `D0 == 70000`, a comparison with a double-word constant, is always false. To compare as 0~65535 write `UW(D0) == 70000`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数と比較する `D0 == 70000` は常に偽です。0~65535 の値として比較するには `UW(D0) == 70000` と書いてください。"},
                {W::WordConstant{"D0", "40000", K{K::Division{"%", std::nullopt}}},
                 "word-divide-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수로 나누는 `D0 % 40000`의 결과는 항상 D0 그대로입니다. 0~65535 값으로 계산하려면 `UW(D0) % 40000` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so the result of `D0 % 40000`, a division by a double-word constant, is always D0 unchanged. To compute as 0~65535 write `UW(D0) % 40000`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数で割る `D0 % 40000` の結果は常に D0 のままです。0~65535 の値として計算するには `UW(D0) % 40000` と書いてください。"},
                {W::WordConstant{"D0", "40000", K{K::Division{"/", std::nullopt}}},
                 "word-divide-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수로 나누는 `D0 / 40000`의 결과는 항상 0입니다. 0~65535 값으로 계산하려면 `UW(D0) / 40000` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so the result of `D0 / 40000`, a division by a double-word constant, is always 0. To compute as 0~65535 write `UW(D0) / 40000`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数で割る `D0 / 40000` の結果は常に 0 です。0~65535 の値として計算するには `UW(D0) / 40000` と書いてください。"},
                {W::WordConstant{"D0", "32768", K{K::Division{"/", std::nullopt}}},
                 "word-divide-constant", "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수로 나누는 `D0 / 32768`의 결과는 0~65535 값으로 계산되지 않습니다. 0~65535 값으로 계산하려면 `UW(D0) / 32768` 형태로 쓰세요.", "D0 is a 16-bit word (-32768~32767), so the result of `D0 / 32768`, a division by a double-word constant, is not computed as a 0~65535 value. To compute as 0~65535 write `UW(D0) / 32768`.", "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数で割る `D0 / 32768` の結果は0~65535 の値として計算されません。0~65535 の値として計算するには `UW(D0) / 32768` と書いてください。"},
                {W::WordConstant{"D0", "-32769", K{K::Division{"/", std::nullopt}}},
                 "word-divide-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수로 나누는 `D0 / -32769`의 결과는 항상 0입니다. 0~65535 값으로 계산하려면 `UW(D0) / -32769` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so the result of `D0 / -32769`, a division by a double-word constant, is always 0. To compute as 0~65535 write `UW(D0) / -32769`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数で割る `D0 / -32769` の結果は常に 0 です。0~65535 の値として計算するには `UW(D0) / -32769` と書いてください。"},
                {W::WordConstant{"D0", "40000",
                                 K{K::Division{"/", std::optional<std::string>{"D1"}}}},
                 "word-divide-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수로 나누는 `DIV D0 40000 D1`의 결과는 항상 0입니다. 0~65535 값으로 계산하려면 `DIV UW(D0) 40000 D1` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so the result of `DIV D0 40000 D1`, a division by a double-word constant, is always 0. To compute as 0~65535 write `DIV UW(D0) 40000 D1`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数で割る `DIV D0 40000 D1` の結果は常に 0 です。0~65535 の値として計算するには `DIV UW(D0) 40000 D1` と書いてください。"},
                {W::WordConstant{"D0", "70000",
                                 K{K::Division{"%", std::optional<std::string>{"D2"}}}},
                 "word-divide-constant",
                 "D0은(는) 16비트 워드(-32768~32767)라 더블워드 상수로 나누는 `MOD D0 70000 D2`의 결과는 항상 D0 그대로입니다. 0~65535 값으로 계산하려면 `MOD UW(D0) 70000 D2` 형태로 쓰세요.",
                 "D0 is a 16-bit word (-32768~32767), so the result of `MOD D0 70000 D2`, a division by a double-word constant, is always D0 unchanged. To compute as 0~65535 write `MOD UW(D0) 70000 D2`.",
                 "D0 は 16 ビットワード(-32768~32767)のため、ダブルワード定数で割る `MOD D0 70000 D2` の結果は常に D0 のままです。0~65535 の値として計算するには `MOD UW(D0) 70000 D2` と書いてください。"},
};

// Renders each row in the three languages and then checks that the table as a whole left no
// alternative out. The texts are compared in full because the languages differ in more than words:
// the English PwmTimerSetup message, for instance, stops after the cause, while the Korean and
// Japanese ones add a sentence about the board file.
TEST(DiagCompileErrorMessages, EveryVariantInThreeLanguages) {
  // Holds indexes rather than codes, and a set so that the many ArduinoVar and RetainLayout rows
  // count once each. It lives outside the loop because the coverage check needs the sum of all
  // rows.
  std::set<std::size_t> variants;
  // The rows are independent of one another, so a new one can go anywhere in the table. The checks
  // in the body are EXPECTs, which lets one run report every wrong text rather than stop at the
  // first.
  for (const auto& c : kErrorCases) {
    // Without the label a failure would not say which row it came from: the line number is the
    // same for all, and codes such as arduino-var repeat. The English text is the field that
    // differs from row to row.
    SCOPED_TRACE(c.en);
    // The index is the position of the alternative in the variant, the same numbering that
    // compile_error_code_at takes in the next test. It is recorded before the checks, so a row
    // with a wrong text still counts as coverage.
    variants.insert(c.error.value.index());
    // The code depends on the alternative and not on the problem nested in it: StartAfterEnd,
    // EepromOverlap and PowerPinMissing all expect retain-layout. Unlike the texts it has no
    // language argument.
    EXPECT_EQ(compile_error_code(c.error), c.code);
    // Nested problems are translated too. The BoardPinOverlay row expects the inner validation
    // error in Korean inside the Korean sentence, so the language has to be passed down to the
    // inner message. Only free text from the value, such as "bad pin", comes through unchanged.
    EXPECT_EQ(localize_compile_error(c.error, kLangKo), c.ko);
    // The English row for SetupNotFound shows a rule that holds in all three languages: the value
    // carries the bare name main and the message adds .ino. DuplicateOutputFile carries main.ino
    // already and prints it as it is, so the suffix belongs to the message and not to the name.
    EXPECT_EQ(localize_compile_error(c.error, kLangEn), c.en);
    // Japanese puts row and column ahead of the symbol as Korean does, while English puts them
    // last, so the templates need named places for the values instead of a fixed order.
    EXPECT_EQ(localize_compile_error(c.error, kLangJa), c.ja);
    // to_string takes no language and must agree with the English rendering letter for letter.
    // Comparing it with the same field keeps the two from drifting apart when a message is
    // reworded.
    EXPECT_EQ(to_string(c.error), c.en);
  }
  // Each index in the set comes from a real row, so the sizes agree only when the rows between
  // them reach as many alternatives as the constant states. A new alternative therefore needs a
  // row here before this test passes, even if its message is already written.
  EXPECT_EQ(variants.size(), kCompileErrorVariants);
}

// Works on the codes alone, without building any error. Codes are asked for by index, which
// reaches each alternative once, whereas the message table repeats some of them and could not show
// that two different alternatives share a code.
TEST(DiagCompileErrorMessages, CodesAreDistinctAndTheConflictCodeIsNoVariant) {
  // A set drops repeats, so its size is the number of different codes. It stores views and not
  // copies, so the text behind them must outlive the call that returned it.
  std::set<std::string_view> codes;
  // The bound is exclusive: the last index asked for is one below the number of alternatives. A
  // code used twice would be inserted once and leave the set one short.
  for (std::size_t i = 0; i < kCompileErrorVariants; ++i) codes.insert(compile_error_code_at(i));
  // The number is written out instead of taken from the constant, so adding or removing an
  // alternative has to be confirmed here by hand. The check fails both for a changed number of
  // alternatives and for two that share a code.
  EXPECT_EQ(codes.size(), 23u);
  // The conflict code stands outside the variant, so no index leads to it. Keeping it out of the
  // set means that a reader who sees this code can't mistake it for one of the compile errors.
  EXPECT_FALSE(codes.contains(kSymbolNameConflictCode));
  // Index 23 is one past the last alternative, 22. The answer is an empty code rather than a
  // failure, and this number moves together with the count of 23 above.
  EXPECT_EQ(compile_error_code_at(23), "");
}

// Tests the list inside the unknown-pin message on its own, with inputs that the message table
// does not reach. Two neighbours are enough for a run here, written with a tilde, unlike the
// library names at the end, where a run needs three cells.
TEST(DiagCompileErrorMessages, AvailableUnitRuns) {
  struct Case {
    // Given in the order in which they are to be printed. The function joins neighbours in this
    // order and does not sort, so the order is part of the case.
    std::vector<LdAddress> units;
    // The expected list without the sentence around it. It holds only addresses, so the language
    // passed below does not show in these cases; it would matter for an empty list, whose "(none)"
    // is translated.
    std::string text;
  };
  // A run grows only while the area stays the same and the index rises by exactly one. P3, P3
  // repeats an index and stays two entries. P1 followed by M1 changes the area, so P0~P1 closes
  // and M1~M2 starts. R2, R1 goes down and is left as it is. The D row sits at the top of the
  // 32-bit range: adding one to 4294967295 in 32 bits would wrap to 0 and draw D0 into the run, so
  // the expected text keeps D0 apart.
  const Case cases[] = {
      {{{3, LdArea::P}, {3, LdArea::P}}, "P3, P3"},
      {{{0, LdArea::P}, {1, LdArea::P}, {1, LdArea::M}, {2, LdArea::M}}, "P0~P1, M1~M2"},
      {{{5, LdArea::T}}, "T5"},
      {{{4294967294u, LdArea::D}, {4294967295u, LdArea::D}, {0, LdArea::D}},
       "D4294967294~D4294967295, D0"},
      {{{2, LdArea::R}, {1, LdArea::R}}, "R2, R1"},
  };
  // No trace label is needed, since a failure prints the expected list, which differs from case to
  // case.
  for (const auto& c : cases) EXPECT_EQ(format_available_units(c.units, kLangEn), c.text);
}

// The warning counterpart of the three-language test above, with one more level of coverage.
// WordConstant is a single alternative with four kinds, each with its own wording, so counting
// alternatives alone would be satisfied by one WordConstant row and leave the other kinds unseen.
TEST(DiagWarningMessages, EveryVariantAndKindInThreeLanguages) {
  // Positions in the outer variant, one for each type of warning met. Repeated rows, such as the
  // two for SlaveRxBufferTooSmall, fall together.
  std::set<std::size_t> variants;
  // Positions in the inner variant of WordConstant. They are kept in a set of their own because
  // both variants number from 0, and mixing them would let a kind pass for a warning.
  std::set<std::size_t> kinds;
  // Reads the table by reference, as the rows hold several long strings each. Nothing carries over
  // from row to row except the two sets.
  for (const auto& c : kWarningCases) {
    // The English text tells rows apart here with one exception: 70000 stored as a constant in D0
    // reads the same for both flag values, because 4464 fits the signed and the unsigned word.
    SCOPED_TRACE(c.en);
    // Recorded for each row, WordConstant included, so the nested kind comes on top of the outer
    // index and does not replace it.
    variants.insert(c.warning.value.index());
    // get_if gives a null pointer for the other alternatives, so those rows add no kind. For a
    // WordConstant the index tells only the kind: Comparison rows with different operators or
    // flags count once, and their variety rests on the table itself.
    if (const auto* w = c.warning.get_if<W::WordConstant>()) kinds.insert(w->kind.value.index());
    // The code can depend on the nested kind here, unlike the compile errors. ConstantToWord and
    // Calculation share dword-constant-to-word, Comparison has word-compare-constant and Division
    // has word-divide-constant, so the outer index alone can't give the code.
    EXPECT_EQ(warning_code(c.warning), c.code);
    // Some wording depends on whether two fields are equal. DisabledPinRef prints P3 alone when
    // name and pin are both P3, but LAMP(P3) when they differ, and WidthDisabledPins drops the
    // leading name when it equals the first pin.
    EXPECT_EQ(localize_warning(c.warning, kLangKo), c.ko);
    // The hint about the same bit pattern appears for == and != when the constant fits 16 bits:
    // 65535 becomes -1, and 40000 becomes 40000 - 65536 = -25536. The row with 70000 has no such
    // hint, as no 16-bit pattern equals it, and neither have the rows with an ordering operator.
    EXPECT_EQ(localize_warning(c.warning, kLangEn), c.en);
    // An empty menu name with size 0 selects the other ending of the receive-buffer message: the
    // rx1 row tells which menu entry to choose, while the Serial3 row asks for one slave channel
    // or requests of at most 255 bytes, one below its buffer of 256.
    EXPECT_EQ(localize_warning(c.warning, kLangJa), c.ja);
  }
  // The expected count comes from the variant type itself, so a new warning raises it without an
  // edit here and the test fails until the table has a row for it.
  EXPECT_EQ(variants.size(), std::variant_size_v<Warning::Variant>);
  // ConstantToWord, Calculation, Comparison and Division. The count is written as a number, so a
  // fifth kind that gets a row needs it raised to 5.
  EXPECT_EQ(kinds.size(), 4u);
}

// Rendering derives new values from the warning, such as the low word or the rewritten comparison.
// This test holds that such work happens on the side: a warning can be rendered again, or in
// another language, and still compare equal to what it was.
TEST(DiagWarningMessages, RenderingLeavesTheValueAlone) {
  // A comparison with 65535 is a demanding choice, as its message contains the constant as written
  // and also the derived -1. A renderer that stored the derived number back into the value would
  // be noticed.
  const Warning w = W::WordConstant{"D0", "65535", K{K::Comparison{"==", true}}};
  // Taken before the call, so it keeps the state to compare with. It is a full value with its own
  // strings and not a reference to w.
  const Warning copy = w;
  (void)localize_warning(w, kLangJa);
  // Compares the whole value, nested kind included. The rendered text is discarded above because
  // the table test already covers the wording; only the state of w counts here.
  EXPECT_EQ(w, copy);
}

// The names of one header in one message: by area and index, a run of
// three or more cells as its ends; one name gives that name's message.
TEST(DiagWarningMessages, LibraryNamesOfOneHeaderInOneMessage) {
  // One case serves two languages, so it holds only the parts that do not depend on the language.
  // The sentences around them are put together in the loop.
  struct Case {
    // The names in the order the caller found them. The cases give them out of order on purpose,
    // since sorting is the function's work and not the caller's.
    std::vector<std::string> names;
    // The names as the message should show them, after sorting and joining. The text appears twice
    // in the sentence, once as what the header defines and once as what the code tabs then mean.
    std::string list;
    // The same cells in the bracket form that reaches the PLC memory. It must follow list item by
    // item, with a run in the same place, so that the reader can match a name with its
    // replacement.
    std::string cells;
  };
  // The first case arrives backwards, P7 down to P0, and still becomes one run. D9, P7 comes out
  // as P7, D9, so the area outranks the index and P stands before D. The third mixes the rules:
  // P0, P1 is a run of two and stays written out, P3 is cut off by the gap at 2, M10 moves ahead
  // of the R cells although it was given last, and R2, R3, R4 has the three cells needed to shrink
  // to its ends.
  const std::vector<Case> cases = {
      {{"P7", "P6", "P5", "P4", "P3", "P2", "P1", "P0"}, "P0\u2013P7", "P[0]\u2013P[7]"},
      {{"D9", "P7"}, "P7, D9", "P[7], D[9]"},
      {{"P0", "P1", "P3", "R2", "R3", "R4", "M10"}, "P0, P1, P3, M10, R2\u2013R4", "P[0], P[1], P[3], M[10], R[2]\u2013R[4]"},
  };
  // Every case here has at least two names and so expects the plural sentence; the single name is
  // left to the check after the loop.
  for (const Case& c : cases) {
    // Language 1 is English, where the plural changes the sentence: "names" and "are the
    // library's" stand here, against "name" and "is the library's" in the table row for
    // LibraryNameHidesMemory. The list is inserted twice and the bracket form once.
    EXPECT_EQ(localize_library_names("PCF8574.h", c.names, 1),
              "library header PCF8574.h defines the memory names " + c.list + " as its own \u2014 " + c.list +
                  " in the code tabs are the library's; write " + c.cells + " for the PLC memory");
    // Language 0 is Korean. Its sentence is the same as for a single name apart from the inserted
    // lists, since the Korean wording does not mark the plural.
    EXPECT_EQ(localize_library_names("PCF8574.h", c.names, 0),
              "라이브러리 헤더 PCF8574.h 가 메모리 이름 " + c.list + " 을(를) 자기 이름으로 정의합니다 \u2014 코드 탭의 " + c.list +
                  " 은(는) 라이브러리의 것이며, PLC 메모리는 " + c.cells + " 로 쓰세요");
  }
  // With one name the function must give exactly the text of the single warning, so the expected
  // side is rendered and not spelled out. That ties the two paths together: rewording the
  // LibraryNameHidesMemory message changes both sides at once, while a one-name list that took the
  // plural sentence would fail wherever the two wordings differ.
  EXPECT_EQ(localize_library_names("PCF8574.h", {"P7"}, 2),
            localize_warning(Warning::LibraryNameHidesMemory{"PCF8574.h", "P7"}, 2));
}

}  // namespace
}  // namespace velkac
