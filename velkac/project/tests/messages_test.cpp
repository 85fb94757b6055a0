// Every ValidationError message in Korean, English and Japanese, and the
// messages of the file and board errors.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <velkac/project/errors.hpp>
#include <velkac/project/validation_error.hpp>

namespace velkac {
namespace {

using V = ValidationError;

// One sample of every alternative, in declaration order.
std::vector<ValidationError> samples() {
  // Position is the contract: sample i, row i of kExpected and alternative i of the variant must
  // be the same error, so an alternative added in the middle needs its sample and its row at that
  // same place. ControlCharacterInName, the last alternative, is not in this list and has its own
  // test below. Differing numbers expose swapped arguments: DuplicateCell with 3 and 7 must print
  // row 3 and column 7, and TimerTickOrder with 7 and 10 must print 7 for TA* and 10 for T*.
  // C:\a.h and Q"3 hold characters that the messages must print escaped.
  return {
      V::EmptyLadderName{},
      V::InvalidLadderName{"9x"},
      V::DuplicateLadderName{"Main"},
      V::ReservedLadderName{"setup"},
      V::LadderSymbolCollision{"ASetup"},
      V::DuplicateCell{"Main", 3, 7},
      V::EmptyCellOperand{"Main", 2, 5, CellKind::OutCoil},
      V::TimerValueNotAllowed{"ta_tick_ms", 50, "10, 100, 1000"},
      V::TimerTickOrder{7, 10},
      V::EmptyCodeTabName{},
      V::CodeTabPathTraversal{"dir/x"},
      V::DuplicateCodeTabName{"main"},
      V::InvalidLibraryName{"a/b"},
      V::DuplicateLibraryName{"Servo"},
      V::InvalidLibraryFilePath{"C:\\a.h"},
      V::LibraryFileContentForm{"src/a.h"},
      V::InvalidSymbolAddress{"d10"},
      V::EmptySymbolName{},
      V::InvalidSymbolNameStart{"1abc"},
      V::SymbolNameIsAddress{"D10"},
      V::SymbolNameStartsWithAt{"@x"},
      V::DuplicateSymbolAddress{"M0"},
      V::DuplicateSymbolName{"motor"},
      V::SymbolShadowsArduinoName{"led"},
      V::InvalidMemoryWriteAddress{"X1"},
      V::DuplicateMemoryWriteAddress{"D1"},
      V::InvalidDataBits{"serial1", 9},
      V::InvalidStopBits{"serial2", 3},
      V::InvalidSlaveId{"serial3", 0},
      V::ModuleCountExceeded{'X', 6, 5},
      V::AnalogInputBudget{3, 3},
      V::OutputTimerBudget{5, 0},
      V::PulseK2WithAnalogOutput{1, 2},
      V::PulseKWithAnalogOutputs{3, 1},
      V::UnknownModulePin{"X9.1"},
      V::DuplicateModulePinOverride{"AI0"},
      V::InvalidModuleLdIndex{"AI3", "Q\"3"},
      V::ModuleLdIndexClearedInUse{"AI1"},
      V::ModuleLdIndexPrefix{"AI2", "P3"},
      V::DuplicateModuleLdIndex{LdAddress{10, LdArea::D}},
      V::BoardWithoutModules{"velka-mini"},
      V::ModuleLdIndexOnBoardPin{LdAddress{4, LdArea::C}},
      V::NoSerialBufferOption{"velka-mini", 2},
      V::SerialBufferSizeNotOffered{1, 512, "velka-mini", "64, 128, 256"},
      V::MonitoringPortUnavailable{"serial3", "velka-mini"},
      V::ModuleLdIndexOutOfRange{"AI0", "C300", 255},
  };
}

// Korean, English, Japanese for each sample above.
const std::vector<std::array<std::string, 3>> kExpected = {
    // 0 EmptyLadderName
    {"래더 이름이 비어 있습니다",
     "ladder name is empty",
     "ラダー名が空です"},
    // 1 InvalidLadderName
    {"래더 이름 `9x`은(는) 유효한 C 식별자가 아닙니다",
     "ladder name `9x` is not a valid C identifier",
     "ラダー名 `9x` は有効な C 識別子ではありません"},
    // 2 DuplicateLadderName
    {"래더 이름 중복 `Main`",
     "duplicate ladder name `Main`",
     "ラダー名の重複 `Main`"},
    // 3 ReservedLadderName
    {"래더 이름 `setup`은(는) 예약어이거나 런타임 심볼과 충돌합니다 — 다른 이름을 쓰세요",
     "ladder name `setup` is a reserved keyword or runtime symbol; choose a different name",
     "ラダー名 `setup` は予約語またはランタイムシンボルと衝突します — 別の名前を使ってください"},
    // 4 LadderSymbolCollision
    {"래더에서 파생된 함수 이름 `ASetup`이(가) 다른 래더와 충돌합니다 — 래더 이름 하나를 바꾸세요",
     "ladder-derived symbol `ASetup` collides between ladders; rename one of the ladders",
     "ラダーから派生した関数名 `ASetup` が他のラダーと衝突します — いずれかのラダー名を変更してください"},
    // 5 DuplicateCell
    {"래더 `Main`의 좌표 (행=3, 열=7)에 셀이 중복됩니다 — 한 셀만 남기세요",
     "ladder `Main` has duplicate cell at (row=3, col=7)",
     "ラダー `Main` の座標 (行=3, 列=7) にセルが重複しています — セルを 1 つだけ残してください"},
    // 6 EmptyCellOperand
    {"래더 `Main`의 셀 (행=2, 열=5, 종류 OutCoil)에 주소·표현식이 비어 있습니다 — 셀에 주소나 표현식을 입력하세요",
     "ladder `Main` cell (row=2, col=5) of type OutCoil has an empty expression (address/expression required)",
     "ラダー `Main` のセル (行=2, 列=5, 種類 OutCoil) にアドレス・式が空です — セルにアドレスまたは式を入力してください"},
    // 7 TimerValueNotAllowed
    {"[timer] ta_tick_ms = 50 은(는) 쓸 수 없습니다 — 허용값: 10, 100, 1000",
     "[timer] ta_tick_ms = 50 is not allowed (allowed: 10, 100, 1000)",
     "[timer] ta_tick_ms = 50 は使用できません — 許容値: 10, 100, 1000"},
    // 8 TimerTickOrder
    {"[timer] TA* 틱(7ms)은 T* 틱(10ms)보다 커야 합니다",
     "[timer] ta_tick_ms (7) must be greater than t_tick_ms (10)",
     "[timer] TA* のティック(7ms)は T* のティック(10ms)より大きくなければなりません"},
    // 9 EmptyCodeTabName
    {"코드 탭 이름이 비어 있습니다",
     "code tab name is empty",
     "コードタブ名が空です"},
    // 10 CodeTabPathTraversal
    {"코드 탭 이름 `dir/x`에 경로 탈출 문자가 포함되어 있습니다(.. / \\ 또는 점으로 시작)",
     "code tab name `dir/x` contains path-traversal characters (.. / \\ or leading dot)",
     "コードタブ名 `dir/x` にパストラバーサル文字が含まれています(.. / \\ または先頭のドット)"},
    // 11 DuplicateCodeTabName
    {"코드 탭 이름 중복 `main`",
     "duplicate code tab name `main`",
     "コードタブ名の重複 `main`"},
    // 12 InvalidLibraryName
    {"유효하지 않은 임베드 라이브러리 이름: \"a/b\"",
     "invalid embedded library name: \"a/b\"",
     "無効な埋め込みライブラリ名: \"a/b\""},
    // 13 DuplicateLibraryName
    {"임베드 라이브러리 이름 중복: \"Servo\"",
     "duplicate embedded library name: \"Servo\"",
     "埋め込みライブラリ名の重複: \"Servo\""},
    // 14 InvalidLibraryFilePath
    {"유효하지 않은 임베드 파일 경로: \"C:\\\\a.h\"",
     "invalid embedded file path: \"C:\\\\a.h\"",
     "無効な埋め込みファイルパス: \"C:\\\\a.h\""},
    // 15 LibraryFileContentForm
    {"임베드 파일은 content/content_base64 중 정확히 하나만 가져야 합니다: \"src/a.h\"",
     "embedded file must have exactly one of content/content_base64: \"src/a.h\"",
     "埋め込みファイルは content/content_base64 のうち正確に 1 つだけを持つ必要があります: \"src/a.h\""},
    // 16 InvalidSymbolAddress
    {"심볼주소 'd10' 문법 위반",
     "symbol address 'd10' has invalid syntax",
     "シンボルアドレス 'd10' の構文が不正です"},
    // 17 EmptySymbolName
    {"심볼명이 비어 있음",
     "symbol name is empty",
     "シンボル名が空です"},
    // 18 InvalidSymbolNameStart
    {"심볼명 `1abc` 첫 글자 위반",
     "symbol name `1abc` has an invalid first character",
     "シンボル名 `1abc` の先頭文字が不正です"},
    // 19 SymbolNameIsAddress
    {"심볼명 `D10` 이 주소 문법과 일치",
     "symbol name `D10` collides with address syntax",
     "シンボル名 `D10` がアドレス構文と一致します"},
    // 20 SymbolNameStartsWithAt
    {"심볼명 `@x` 이 `@`로 시작",
     "symbol name `@x` starts with `@`",
     "シンボル名 `@x` が `@` で始まっています"},
    // 21 DuplicateSymbolAddress
    {"심볼 주소 중복 `M0`",
     "duplicate symbol address `M0`",
     "シンボルアドレスの重複 `M0`"},
    // 22 DuplicateSymbolName
    {"심볼명 중복 `motor`",
     "duplicate symbol name `motor`",
     "シンボル名の重複 `motor`"},
    // 23 SymbolShadowsArduinoName
    {"심볼 `led` 가 아두이노 코드의 `led` 와 이름이 같습니다 — 둘 중 하나의 이름을 바꾸세요",
     "symbol `led` has the same name as `led` in the Arduino code; rename one of them",
     "シンボル `led` が Arduino コードの `led` と同じ名前です — どちらかの名前を変更してください"},
    // 24 InvalidMemoryWriteAddress
    {"메모리쓰기 주소 'X1' 문법 위반",
     "memory-write address 'X1' has invalid syntax",
     "メモリ書き込みアドレス 'X1' の構文が不正です"},
    // 25 DuplicateMemoryWriteAddress
    {"메모리쓰기 주소 중복 'D1'",
     "duplicate memory-write address 'D1'",
     "メモリ書き込みアドレスの重複 'D1'"},
    // 26 InvalidDataBits
    {"통신 채널 `serial1`의 데이터 비트 9이(가) 유효하지 않습니다(5, 6, 7, 8만 허용)",
     "comm channel `serial1` has invalid data_bits 9 (must be 5, 6, 7, or 8)",
     "通信チャネル `serial1` のデータビット 9 が不正です(5, 6, 7, 8 のみ)"},
    // 27 InvalidStopBits
    {"통신 채널 `serial2`의 정지 비트 3이(가) 유효하지 않습니다(1 또는 2만 허용)",
     "comm channel `serial2` has invalid stop_bits 3 (must be 1 or 2)",
     "通信チャネル `serial2` のストップビット 3 が不正です(1 または 2 のみ)"},
    // 28 InvalidSlaveId
    {"통신 채널 `serial3`의 Modbus 국번 0이(가) 유효하지 않습니다(1~247만 허용 — 0은 브로드캐스트, 248~255는 예약)",
     "comm channel `serial3` has invalid Modbus slave id 0 (must be 1 to 247)",
     "通信チャネル `serial3` の Modbus 局番 0 が不正です(1~247 のみ — 0 はブロードキャスト、248~255 は予約)"},
    // 29 ModuleCountExceeded
    {"옵션 모듈 X 개수 6이(가) 상한 5을(를) 초과합니다",
     "module X count 6 exceeds max 5",
     "オプションモジュール X の個数 6 が上限 5 を超えています"},
    // 30 AnalogInputBudget
    {"아날로그 입력(X)과 PT100Ω 입력(F)은 합계 5모듈까지입니다 (X=3, F=3) — X 또는 F 개수를 줄여 합계를 5 이하로 맞추세요",
     "analog input modules X(3) + F(3) exceed the shared budget of 5 — reduce X or F so the total is 5 or fewer",
     "アナログ入力(X)とPT100Ω入力(F)は合計5モジュールまでです (X=3, F=3) — X または F の個数を減らして合計5以下にしてください"},
    // 31 OutputTimerBudget
    {"아날로그 출력(Y)과 펄스 출력(K)은 3×Y + 6×K ≤ 12 채널까지입니다 (Y=5, K=0) — Y 또는 K 개수를 줄이세요",
     "output modules exceed the timer budget: 3*Y(5) + 6*K(0) > 12 — reduce Y or K",
     "アナログ出力(Y)とパルス出力(K)は 3×Y + 6×K ≤ 12 チャンネルまでです (Y=5, K=0) — Y または K の個数を減らしてください"},
    // 32 PulseK2WithAnalogOutput
    {"펄스 출력 K2(2모듈)는 아날로그 출력(Y)과 함께 쓸 수 없습니다 (Y=1, K=2) — K를 1로 줄이거나 Y를 0으로 하세요",
     "pulse output K2 cannot be combined with an analog output (Y) module (Y=1, K=2) — lower K to 1, or set Y to 0",
     "パルス出力 K2(2モジュール)はアナログ出力(Y)と併用できません (Y=1, K=2) — K を 1 に減らすか Y を 0 にしてください"},
    // 33 PulseKWithAnalogOutputs
    {"펄스 출력 K(1모듈)는 아날로그 출력 Y 또는 Y2 까지만 함께 쓸 수 있습니다 (Y=3, K=1) — Y를 2 이하로 줄이세요",
     "pulse output K can be combined only with analog output Y or Y2 (Y=3, K=1) — lower Y to 2 or fewer",
     "パルス出力 K(1モジュール)はアナログ出力 Y または Y2 までしか併用できません (Y=3, K=1) — Y を 2 以下に減らしてください"},
    // 34 UnknownModulePin
    {"존재하지 않는 모듈 핀 X9.1에 대한 오버라이드입니다",
     "module pin override references unknown pin X9.1",
     "存在しないモジュールピン X9.1 へのオーバーライドです"},
    // 35 DuplicateModulePinOverride
    {"모듈 핀 AI0 오버라이드가 중복되었습니다",
     "duplicate module pin override for AI0",
     "モジュールピン AI0 のオーバーライドが重複しています"},
    // 36 InvalidModuleLdIndex
    {"모듈 핀 AI3의 LD 주소 \"Q\\\"3\"가 유효하지 않습니다",
     "module pin AI3 has invalid ldindex \"Q\\\"3\"",
     "モジュールピン AI3 の LD アドレス \"Q\\\"3\" が無効です"},
    // 37 ModuleLdIndexClearedInUse
    {"모듈 핀 AI1의 LD를 비우려면 사용 체크를 해제해야 합니다",
     "module pin AI1 clears ldindex but usepin is not false",
     "モジュールピン AI1 の LD を空にするには使用チェックを外す必要があります"},
    // 38 ModuleLdIndexPrefix
    {"모듈 핀 AI2의 LD P3 prefix는 이 종류에 허용되지 않습니다 (D/C/R만 가능)",
     "module pin AI2 ldindex P3 has a prefix not allowed for its kind (D/C/R only)",
     "モジュールピン AI2 の LD P3 の prefix はこの種類では許可されません (D/C/R のみ)"},
    // 39 DuplicateModuleLdIndex
    {"모듈 LD 주소 중복 D10",
     "duplicate module ldindex D10",
     "モジュール LD アドレスの重複 D10"},
    // 40 BoardWithoutModules
    {"보드 velka-mini는 DOLMIR 제품군이 아닙니다 — [modules] 구성을 지원하지 않습니다",
     "board velka-mini is not a DOLMIR board; [modules] is not supported",
     "ボード velka-mini は DOLMIR 製品群ではありません — [modules] 構成はサポートされません"},
    // 41 ModuleLdIndexOnBoardPin
    {"모듈 LD 주소 C4가 보드 핀 LD와 충돌합니다",
     "module ldindex C4 collides with a board pin",
     "モジュール LD アドレス C4 がボードピンの LD と衝突します"},
    // 42 NoSerialBufferOption
    {"보드 velka-mini에는 Serial2 RX 버퍼 선택지가 없습니다 — [serial_buffers]에서 serial2을(를) 지우세요",
     "board velka-mini has no Serial2 RX buffer option; remove serial2 from [serial_buffers]",
     "ボード velka-mini には Serial2 RX バッファの選択肢がありません — [serial_buffers] から serial2 を削除してください"},
    // 43 SerialBufferSizeNotOffered
    {"Serial1 RX 버퍼 크기 512은(는) 보드 velka-mini가 제공하지 않습니다 (선택 가능: 64, 128, 256)",
     "Serial1 RX buffer size 512 is not offered by board velka-mini (available: 64, 128, 256)",
     "Serial1 RX バッファサイズ 512 はボード velka-mini では選択できません (選択可能: 64, 128, 256)"},
    // 44 MonitoringPortUnavailable
    {"모니터링 포트 serial3은(는) 이 보드(velka-mini)에 없습니다",
     "monitoring port serial3 is not available on board velka-mini",
     "モニタリングポート serial3 はこのボード(velka-mini)にはありません"},
    // 45 ModuleLdIndexOutOfRange
    {"모듈 핀 AI0의 LD 주소 C300가 메모리 범위를 벗어납니다 (허용 0..255)",
     "module pin AI0 ldindex C300 is out of memory range (allowed 0..255)",
     "モジュールピン AI0 の LD アドレス C300 がメモリ範囲外です (許容 0..255)"},
};

// Walks samples and expected rows in step. The language codes 0, 1 and 2 match the column order of
// kExpected: Korean, English, Japanese. Each message is compared as a whole, so a change of a
// single space, dash or bracket in the wording must be made in the table too.
TEST(ValidationMessages, EveryVariantInThreeLanguages) {
  const auto errors = samples();
  // Has to hold before the loop, which uses one index for both vectors; with a row too few,
  // kExpected[i] would read past its end. ASSERT stops the test here, where EXPECT would carry on
  // into the loop.
  ASSERT_EQ(errors.size(), kExpected.size());
  // Ties the list to the type itself: 46 samples plus the separately tested ControlCharacterInName
  // make 47 alternatives. Adding an alternative to the variant without a sample here fails at this
  // line, even though the two lists still agree with each other.
  ASSERT_EQ(errors.size() + 1, std::variant_size_v<ValidationError::Variant>);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // The index printed on failure is the number in the comment above the row in kExpected.
    SCOPED_TRACE(i);
    // Catches samples that are out of declaration order. Equal sizes alone would not notice two
    // swapped entries, or one alternative listed twice while another is left out.
    EXPECT_EQ(errors[i].value.index(), i);
    EXPECT_EQ(localize_validation_error(errors[i], 0), kExpected[i][0]);
    EXPECT_EQ(localize_validation_error(errors[i], 1), kExpected[i][1]);
    EXPECT_EQ(localize_validation_error(errors[i], 2), kExpected[i][2]);
    // Any other code is Japanese; the plain text is English.
    EXPECT_EQ(localize_validation_error(errors[i], 9), kExpected[i][2]);
    // A negative code has to take the same fallback as one that is too large, so the code must not
    // be used as an array index without a range check.
    EXPECT_EQ(localize_validation_error(errors[i], -1), kExpected[i][2]);
    // to_string takes no language, and its result must stay identical to the English column.
    EXPECT_EQ(to_string(errors[i]), kExpected[i][1]);
  }
}

TEST(ValidationMessages, ControlCharacterNamesAreShownEscaped) {
  struct Case {
    FileNameKind kind;
    // A std::string and not a C string, because one of the names holds a NUL in the middle and
    // would be cut there.
    std::string name;
    // The index is the language code: Korean at 0, English at 1, Japanese at 2.
    std::array<std::string, 3> expected;
  };
  // The explicit length 20 in the first row counts the 18 characters of ladder_generated.h, the
  // NUL and the x. Without it the constructor would stop at the NUL, and the name would hold no
  // control character. In the expected texts the doubled backslash is a single one in the message,
  // so the reader sees the escape spelled out.
  const Case cases[] = {
      {FileNameKind::CodeTab,
       std::string("ladder_generated.h\0x", 20),
       {"코드 탭 이름 \"ladder_generated.h\\0x\"에 제어 문자가 포함되어 있습니다",
        "code tab name \"ladder_generated.h\\0x\" contains a control character",
        "コードタブ名 \"ladder_generated.h\\0x\" に制御文字が含まれています"}},
      {FileNameKind::Library,
       "Servo\n",
       {"임베드 라이브러리 이름 \"Servo\\n\"에 제어 문자가 포함되어 있습니다",
        "embedded library name \"Servo\\n\" contains a control character",
        "埋め込みライブラリ名 \"Servo\\n\" に制御文字が含まれています"}},
      {FileNameKind::LibraryFile,
       "src/a\x1b.h",
       {"임베드 파일 경로 \"src/a\\u{1b}.h\"에 제어 문자가 포함되어 있습니다",
        "embedded file path \"src/a\\u{1b}.h\" contains a control character",
        "埋め込みファイルパス \"src/a\\u{1b}.h\" に制御文字が含まれています"}},
  };
  for (const auto& c : cases) {
    // The alternative converts to a ValidationError, the type that both the index check and the
    // localizer work on.
    const ValidationError error = V::ControlCharacterInName{c.kind, c.name};
    // Index 46 is the place right after the 46 samples, which run from 0 to 45. This is the one
    // alternative that the size check in EveryVariantInThreeLanguages adds with its + 1, so an
    // alternative appended after it, or one inserted before it, has to be reflected in both tests.
    EXPECT_EQ(error.value.index(), 46u);
    for (int language = 0; language < 3; ++language) {
      EXPECT_EQ(localize_validation_error(error, language), c.expected[language]);
    }
  }
}

// The match is exact and case-sensitive, so "EN" is not English. A setting that is empty or not
// recognized gives 0, Korean. That differs from the localizers, which turn an unknown numeric code
// into Japanese: the two fallbacks apply at different steps and should not be merged.
TEST(ValidationMessages, LanguageCodeOfSetting) {
  EXPECT_EQ(language_code("en"), 1);
  EXPECT_EQ(language_code("ja"), 2);
  EXPECT_EQ(language_code("ko"), 0);
  EXPECT_EQ(language_code(""), 0);
  EXPECT_EQ(language_code("EN"), 0);
}

// The localizer translates the frame of the message, while a detail string carried by the error
// goes in unchanged. The migration row shows this: its English detail stands behind the Korean and
// the Japanese prefix alike.
TEST(FileErrorMessages, EveryVariantInThreeLanguages) {
  struct Case {
    // Each row starts from one alternative of ProjectFileError, which converts to the error type
    // when the table is built.
    ProjectFileError error;
    std::array<std::string, 3> expected;
  };
  // Validation differs from the other rows, as it carries a ValidationError and not a finished
  // string. Its inner text must therefore follow the requested language too: Korean prefix with
  // Korean reason, Japanese with Japanese. FormatVersionTooNew takes the file's version first and
  // the supported one second, so {3, 2} reads as 3 being newer than 2; the numbers differ so that
  // a swap shows in the text.
  const Case cases[] = {
      {ProjectFileError::Io{"No such file"},
       {"입출력 오류: No such file", "I/O error: No such file", "入出力エラー: No such file"}},
      {ProjectFileError::TomlParse{"x"},
       {"TOML 파싱 오류: x", "TOML parse error: x", "TOML 解析エラー: x"}},
      {ProjectFileError::TomlSerialize{"y"},
       {"TOML 직렬화 오류: y", "TOML serialize error: y", "TOML シリアライズエラー: y"}},
      {ProjectFileError::Migration{"no migration step defined for format_version 0 -> 1"},
       {"마이그레이션 오류: no migration step defined for format_version 0 -> 1",
        "migration error: no migration step defined for format_version 0 -> 1",
        "マイグレーションエラー: no migration step defined for format_version 0 -> 1"}},
      {ProjectFileError::Validation{V::EmptyLadderName{}},
       {"모델 검증 오류: 래더 이름이 비어 있습니다", "validation error: ladder name is empty",
        "モデル検証エラー: ラダー名が空です"}},
      {ProjectFileError::FormatVersionTooNew{3, 2},
       {"이 파일의 format_version(3)이 지원 버전(2)보다 높습니다 — VELKA Studio 를 업데이트하세요",
        "format_version 3 is newer than the supported version 2; update VELKA Studio",
        "このファイルの format_version(3) はサポートされているバージョン(2)より新しいです — "
        "VELKA Studio を更新してください"}},
  };
  for (const auto& c : cases) {
    // The English text names the failing row in the test output.
    SCOPED_TRACE(c.expected[1]);
    for (int language = 0; language < 3; ++language) {
      EXPECT_EQ(localize_project_file_error(c.error, language), c.expected[language]);
    }
    // A code outside 0 to 2 falls back to Japanese here as well, the same rule as for validation
    // messages.
    EXPECT_EQ(localize_project_file_error(c.error, 7), c.expected[2]);
    // The text without a language is the English one. For the Validation row this includes the
    // nested reason, so the whole string is in one language.
    EXPECT_EQ(to_string(c.error), c.expected[1]);
  }
}

// Board errors have a localizer of their own, and its wording is close to that of the project file
// errors but not equal. The same kind of failure reads "TOML parse: bad" here and "TOML parse
// error: x" there, so sharing one set of strings between the two would change messages that these
// tests fix.
TEST(FileErrorMessages, ModelErrorInThreeLanguages) {
  struct Case {
    // Every alternative used here carries a plain string. Unlike in ProjectFileError, Validation
    // holds finished text, so there is no nested message to translate.
    ModelError error;
    std::array<std::string, 3> expected;
  };
  // The Korean and Japanese validation prefixes name the board, where those of the project file
  // name the model; the English ones differ by the word "error". The I/O prefixes are the same in
  // both families.
  const Case cases[] = {
      {ModelError::Io{"denied"}, {"입출력 오류: denied", "I/O error: denied", "入出力エラー: denied"}},
      {ModelError::TomlParse{"bad"}, {"TOML 파싱 오류: bad", "TOML parse: bad", "TOML 解析エラー: bad"}},
      {ModelError::Validation{"pin"},
       {"보드 검증 오류: pin", "validation: pin", "ボード検証エラー: pin"}},
  };
  for (const auto& c : cases) {
    for (int language = 0; language < 3; ++language) {
      EXPECT_EQ(localize_model_error(c.error, language), c.expected[language]);
    }
    // Again an unknown code must give the Japanese text.
    EXPECT_EQ(localize_model_error(c.error, 5), c.expected[2]);
    // Both functions without a language argument must give the same English text, so a change in
    // one has to be carried over to the other.
    EXPECT_EQ(fmt_model_error(c.error), c.expected[1]);
    EXPECT_EQ(to_string(c.error), c.expected[1]);
  }
}

}  // namespace
}  // namespace velkac
