// The message templates of every validation error in Korean, English and
// Japanese, filled with the error's values.
#include "velkac/project/validation_error.hpp"

#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <support/enum_text.hpp>
#include <support/language.hpp>
#include <support/text.hpp>

namespace velkac {

namespace {

// Message templates, one row per alternative in declaration order, each
// row Korean, English, Japanese. {0}, {1} ... stand for the arguments.
constexpr std::array<support::Texts, 46> kTemplates = {{
    // 0 EmptyLadderName
    {"래더 이름이 비어 있습니다",
     "ladder name is empty",
     "ラダー名が空です"},
    // 1 InvalidLadderName
    {"래더 이름 `{0}`은(는) 유효한 C 식별자가 아닙니다",
     "ladder name `{0}` is not a valid C identifier",
     "ラダー名 `{0}` は有効な C 識別子ではありません"},
    // 2 DuplicateLadderName
    {"래더 이름 중복 `{0}`",
     "duplicate ladder name `{0}`",
     "ラダー名の重複 `{0}`"},
    // 3 ReservedLadderName
    {"래더 이름 `{0}`은(는) 예약어이거나 런타임 심볼과 충돌합니다 — 다른 이름을 쓰세요",
     "ladder name `{0}` is a reserved keyword or runtime symbol; choose a different name",
     "ラダー名 `{0}` は予約語またはランタイムシンボルと衝突します — 別の名前を使ってください"},
    // 4 LadderSymbolCollision
    {"래더에서 파생된 함수 이름 `{0}`이(가) 다른 래더와 충돌합니다 — 래더 이름 하나를 바꾸세요",
     "ladder-derived symbol `{0}` collides between ladders; rename one of the ladders",
     "ラダーから派生した関数名 `{0}` が他のラダーと衝突します — いずれかのラダー名を変更してください"},
    // 5 DuplicateCell
    {"래더 `{0}`의 좌표 (행={1}, 열={2})에 셀이 중복됩니다 — 한 셀만 남기세요",
     "ladder `{0}` has duplicate cell at (row={1}, col={2})",
     "ラダー `{0}` の座標 (行={1}, 列={2}) にセルが重複しています — セルを 1 つだけ残してください"},
    // 6 EmptyCellOperand
    {"래더 `{0}`의 셀 (행={1}, 열={2}, 종류 {3})에 주소·표현식이 비어 있습니다 — 셀에 주소나 표현식을 입력하세요",
     "ladder `{0}` cell (row={1}, col={2}) of type {3} has an empty expression (address/expression required)",
     "ラダー `{0}` のセル (行={1}, 列={2}, 種類 {3}) にアドレス・式が空です — セルにアドレスまたは式を入力してください"},
    // 7 TimerValueNotAllowed
    {"[timer] {0} = {1} 은(는) 쓸 수 없습니다 — 허용값: {2}",
     "[timer] {0} = {1} is not allowed (allowed: {2})",
     "[timer] {0} = {1} は使用できません — 許容値: {2}"},
    // 8 TimerTickOrder
    {"[timer] TA* 틱({0}ms)은 T* 틱({1}ms)보다 커야 합니다",
     "[timer] ta_tick_ms ({0}) must be greater than t_tick_ms ({1})",
     "[timer] TA* のティック({0}ms)は T* のティック({1}ms)より大きくなければなりません"},
    // 9 EmptyCodeTabName
    {"코드 탭 이름이 비어 있습니다",
     "code tab name is empty",
     "コードタブ名が空です"},
    // 10 CodeTabPathTraversal
    {"코드 탭 이름 `{0}`에 경로 탈출 문자가 포함되어 있습니다(.. / \\ 또는 점으로 시작)",
     "code tab name `{0}` contains path-traversal characters (.. / \\ or leading dot)",
     "コードタブ名 `{0}` にパストラバーサル文字が含まれています(.. / \\ または先頭のドット)"},
    // 11 DuplicateCodeTabName
    {"코드 탭 이름 중복 `{0}`",
     "duplicate code tab name `{0}`",
     "コードタブ名の重複 `{0}`"},
    // 12 InvalidLibraryName
    {"유효하지 않은 임베드 라이브러리 이름: {0}",
     "invalid embedded library name: {0}",
     "無効な埋め込みライブラリ名: {0}"},
    // 13 DuplicateLibraryName
    {"임베드 라이브러리 이름 중복: {0}",
     "duplicate embedded library name: {0}",
     "埋め込みライブラリ名の重複: {0}"},
    // 14 InvalidLibraryFilePath
    {"유효하지 않은 임베드 파일 경로: {0}",
     "invalid embedded file path: {0}",
     "無効な埋め込みファイルパス: {0}"},
    // 15 LibraryFileContentForm
    {"임베드 파일은 content/content_base64 중 정확히 하나만 가져야 합니다: {0}",
     "embedded file must have exactly one of content/content_base64: {0}",
     "埋め込みファイルは content/content_base64 のうち正確に 1 つだけを持つ必要があります: {0}"},
    // 16 InvalidSymbolAddress
    {"심볼주소 '{0}' 문법 위반",
     "symbol address '{0}' has invalid syntax",
     "シンボルアドレス '{0}' の構文が不正です"},
    // 17 EmptySymbolName
    {"심볼명이 비어 있음",
     "symbol name is empty",
     "シンボル名が空です"},
    // 18 InvalidSymbolNameStart
    {"심볼명 `{0}` 첫 글자 위반",
     "symbol name `{0}` has an invalid first character",
     "シンボル名 `{0}` の先頭文字が不正です"},
    // 19 SymbolNameIsAddress
    {"심볼명 `{0}` 이 주소 문법과 일치",
     "symbol name `{0}` collides with address syntax",
     "シンボル名 `{0}` がアドレス構文と一致します"},
    // 20 SymbolNameStartsWithAt
    {"심볼명 `{0}` 이 `@`로 시작",
     "symbol name `{0}` starts with `@`",
     "シンボル名 `{0}` が `@` で始まっています"},
    // 21 DuplicateSymbolAddress
    {"심볼 주소 중복 `{0}`",
     "duplicate symbol address `{0}`",
     "シンボルアドレスの重複 `{0}`"},
    // 22 DuplicateSymbolName
    {"심볼명 중복 `{0}`",
     "duplicate symbol name `{0}`",
     "シンボル名の重複 `{0}`"},
    // 23 SymbolShadowsArduinoName
    {"심볼 `{0}` 가 아두이노 코드의 `{0}` 와 이름이 같습니다 — 둘 중 하나의 이름을 바꾸세요",
     "symbol `{0}` has the same name as `{0}` in the Arduino code; rename one of them",
     "シンボル `{0}` が Arduino コードの `{0}` と同じ名前です — どちらかの名前を変更してください"},
    // 24 InvalidMemoryWriteAddress
    {"메모리쓰기 주소 '{0}' 문법 위반",
     "memory-write address '{0}' has invalid syntax",
     "メモリ書き込みアドレス '{0}' の構文が不正です"},
    // 25 DuplicateMemoryWriteAddress
    {"메모리쓰기 주소 중복 '{0}'",
     "duplicate memory-write address '{0}'",
     "メモリ書き込みアドレスの重複 '{0}'"},
    // 26 InvalidDataBits
    {"통신 채널 `{0}`의 데이터 비트 {1}이(가) 유효하지 않습니다(5, 6, 7, 8만 허용)",
     "comm channel `{0}` has invalid data_bits {1} (must be 5, 6, 7, or 8)",
     "通信チャネル `{0}` のデータビット {1} が不正です(5, 6, 7, 8 のみ)"},
    // 27 InvalidStopBits
    {"통신 채널 `{0}`의 정지 비트 {1}이(가) 유효하지 않습니다(1 또는 2만 허용)",
     "comm channel `{0}` has invalid stop_bits {1} (must be 1 or 2)",
     "通信チャネル `{0}` のストップビット {1} が不正です(1 または 2 のみ)"},
    // 28 InvalidSlaveId
    {"통신 채널 `{0}`의 Modbus 국번 {1}이(가) 유효하지 않습니다(1~247만 허용 — 0은 브로드캐스트, 248~255는 예약)",
     "comm channel `{0}` has invalid Modbus slave id {1} (must be 1 to 247)",
     "通信チャネル `{0}` の Modbus 局番 {1} が不正です(1~247 のみ — 0 はブロードキャスト、248~255 は予約)"},
    // 29 ModuleCountExceeded
    {"옵션 모듈 {0} 개수 {1}이(가) 상한 {2}을(를) 초과합니다",
     "module {0} count {1} exceeds max {2}",
     "オプションモジュール {0} の個数 {1} が上限 {2} を超えています"},
    // 30 AnalogInputBudget
    {"아날로그 입력(X)과 PT100Ω 입력(F)은 합계 5모듈까지입니다 (X={0}, F={1}) — X 또는 F 개수를 줄여 합계를 5 이하로 맞추세요",
     "analog input modules X({0}) + F({1}) exceed the shared budget of 5 — reduce X or F so the total is 5 or fewer",
     "アナログ入力(X)とPT100Ω入力(F)は合計5モジュールまでです (X={0}, F={1}) — X または F の個数を減らして合計5以下にしてください"},
    // 31 OutputTimerBudget
    {"아날로그 출력(Y)과 펄스 출력(K)은 3×Y + 6×K ≤ 12 채널까지입니다 (Y={0}, K={1}) — Y 또는 K 개수를 줄이세요",
     "output modules exceed the timer budget: 3*Y({0}) + 6*K({1}) > 12 — reduce Y or K",
     "アナログ出力(Y)とパルス出力(K)は 3×Y + 6×K ≤ 12 チャンネルまでです (Y={0}, K={1}) — Y または K の個数を減らしてください"},
    // 32 PulseK2WithAnalogOutput
    {"펄스 출력 K2(2모듈)는 아날로그 출력(Y)과 함께 쓸 수 없습니다 (Y={0}, K={1}) — K를 1로 줄이거나 Y를 0으로 하세요",
     "pulse output K2 cannot be combined with an analog output (Y) module (Y={0}, K={1}) — lower K to 1, or set Y to 0",
     "パルス出力 K2(2モジュール)はアナログ出力(Y)と併用できません (Y={0}, K={1}) — K を 1 に減らすか Y を 0 にしてください"},
    // 33 PulseKWithAnalogOutputs
    {"펄스 출력 K(1모듈)는 아날로그 출력 Y 또는 Y2 까지만 함께 쓸 수 있습니다 (Y={0}, K={1}) — Y를 2 이하로 줄이세요",
     "pulse output K can be combined only with analog output Y or Y2 (Y={0}, K={1}) — lower Y to 2 or fewer",
     "パルス出力 K(1モジュール)はアナログ出力 Y または Y2 までしか併用できません (Y={0}, K={1}) — Y を 2 以下に減らしてください"},
    // 34 UnknownModulePin
    {"존재하지 않는 모듈 핀 {0}에 대한 오버라이드입니다",
     "module pin override references unknown pin {0}",
     "存在しないモジュールピン {0} へのオーバーライドです"},
    // 35 DuplicateModulePinOverride
    {"모듈 핀 {0} 오버라이드가 중복되었습니다",
     "duplicate module pin override for {0}",
     "モジュールピン {0} のオーバーライドが重複しています"},
    // 36 InvalidModuleLdIndex
    {"모듈 핀 {0}의 LD 주소 {1}가 유효하지 않습니다",
     "module pin {0} has invalid ldindex {1}",
     "モジュールピン {0} の LD アドレス {1} が無効です"},
    // 37 ModuleLdIndexClearedInUse
    {"모듈 핀 {0}의 LD를 비우려면 사용 체크를 해제해야 합니다",
     "module pin {0} clears ldindex but usepin is not false",
     "モジュールピン {0} の LD を空にするには使用チェックを外す必要があります"},
    // 38 ModuleLdIndexPrefix
    {"모듈 핀 {0}의 LD {1} prefix는 이 종류에 허용되지 않습니다 (D/C/R만 가능)",
     "module pin {0} ldindex {1} has a prefix not allowed for its kind (D/C/R only)",
     "モジュールピン {0} の LD {1} の prefix はこの種類では許可されません (D/C/R のみ)"},
    // 39 DuplicateModuleLdIndex
    {"모듈 LD 주소 중복 {0}",
     "duplicate module ldindex {0}",
     "モジュール LD アドレスの重複 {0}"},
    // 40 BoardWithoutModules
    {"보드 {0}는 DOLMIR 제품군이 아닙니다 — [modules] 구성을 지원하지 않습니다",
     "board {0} is not a DOLMIR board; [modules] is not supported",
     "ボード {0} は DOLMIR 製品群ではありません — [modules] 構成はサポートされません"},
    // 41 ModuleLdIndexOnBoardPin
    {"모듈 LD 주소 {0}가 보드 핀 LD와 충돌합니다",
     "module ldindex {0} collides with a board pin",
     "モジュール LD アドレス {0} がボードピンの LD と衝突します"},
    // 42 NoSerialBufferOption
    {"보드 {0}에는 Serial{1} RX 버퍼 선택지가 없습니다 — [serial_buffers]에서 serial{1}을(를) 지우세요",
     "board {0} has no Serial{1} RX buffer option; remove serial{1} from [serial_buffers]",
     "ボード {0} には Serial{1} RX バッファの選択肢がありません — [serial_buffers] から serial{1} を削除してください"},
    // 43 SerialBufferSizeNotOffered
    {"Serial{0} RX 버퍼 크기 {1}은(는) 보드 {2}가 제공하지 않습니다 (선택 가능: {3})",
     "Serial{0} RX buffer size {1} is not offered by board {2} (available: {3})",
     "Serial{0} RX バッファサイズ {1} はボード {2} では選択できません (選択可能: {3})"},
    // 44 MonitoringPortUnavailable
    {"모니터링 포트 {0}은(는) 이 보드({1})에 없습니다",
     "monitoring port {0} is not available on board {1}",
     "モニタリングポート {0} はこのボード({1})にはありません"},
    // 45 ModuleLdIndexOutOfRange
    {"모듈 핀 {0}의 LD 주소 {1}가 메모리 범위를 벗어납니다 (허용 0..{2})",
     "module pin {0} ldindex {1} is out of memory range (allowed 0..{2})",
     "モジュールピン {0} の LD アドレス {1} がメモリ範囲外です (許容 0..{2})"},
}};

// The control-character message, by the kind of name.
constexpr std::array<support::Texts, 3> kControlCharacterTemplates = {{
    {"코드 탭 이름 {0}에 제어 문자가 포함되어 있습니다",
     "code tab name {0} contains a control character",
     "コードタブ名 {0} に制御文字が含まれています"},
    {"임베드 라이브러리 이름 {0}에 제어 문자가 포함되어 있습니다",
     "embedded library name {0} contains a control character",
     "埋め込みライブラリ名 {0} に制御文字が含まれています"},
    {"임베드 파일 경로 {0}에 제어 문자가 포함되어 있습니다",
     "embedded file path {0} contains a control character",
     "埋め込みファイルパス {0} に制御文字が含まれています"},
}};

// The variant has one alternative more than the table has rows: ControlCharacterInName, which has
// its own table. The row is chosen by the variant's index, so the other 46 alternatives must hold
// indexes 0 to 45 and ControlCharacterInName must come last. This checks only the count; a new
// alternative also needs its row at the matching position.
static_assert(std::variant_size_v<ValidationError::Variant> == kTemplates.size() + 1);

// The argument lists hold strings, so numbers are turned into plain decimal text here, without
// digit grouping.
std::string num(std::uint32_t value) { return fmt::format("{}", value); }

// Fills {0}, {1} ... of a template. A brace that does not open a known
// placeholder is kept as it is.
std::string fill(std::string_view pattern, const std::vector<std::string>& args) {
  std::string out;
  // Room for short arguments; the string still grows when they are longer.
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A placeholder is exactly three characters with one digit, so a template can use at most ten
    // arguments. The size test comes before the reads at i + 1 and i + 2, which keeps a '{' near
    // the end of the pattern from reading past it.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' &&
        pattern[i + 1] >= '0' && pattern[i + 1] <= '9') {
      const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '0');
      // A number without an argument falls through, and its text is copied as it stands: with one
      // argument, "{1}" stays "{1}".
      if (n < args.size()) {
        // The argument goes straight to the output and is not scanned again, so a ladder named
        // "{1}" shows up under that name and is not replaced by the second argument.
        out += args[n];
        // Skips the digit and the closing brace together with the loop's own ++i: a '{' at 8 leads
        // on to 11.
        i += 2;
        continue;
      }
    }
    // Copying byte by byte keeps the Korean and Japanese text intact, because no byte of a
    // multi-byte UTF-8 character equals '{'.
    out += pattern[i];
  }
  return out;
}

using V = ValidationError;

// The arguments of an alternative, quoted where its message quotes them.
struct Args {
  // Element n of a returned list fills {n} in all three languages, so the order here must match
  // the templates. std::visit needs a call for each alternative, so one without a matching
  // overload does not compile. A message without placeholders gets an empty list.
  std::vector<std::string> operator()(const V::EmptyLadderName&) const { return {}; }
  // The name goes in as it is, because the template already puts backticks around {0}.
  std::vector<std::string> operator()(const V::InvalidLadderName& e) const { return {e.name}; }
  std::vector<std::string> operator()(const V::DuplicateLadderName& e) const { return {e.name}; }
  std::vector<std::string> operator()(const V::ReservedLadderName& e) const { return {e.name}; }
  // This is the function name that clashed, such as "MainSetup", which need not be the name of a
  // ladder.
  std::vector<std::string> operator()(const V::LadderSymbolCollision& e) const { return {e.name}; }
  std::vector<std::string> operator()(const V::DuplicateCell& e) const {
    // Row comes before column, as {1} and {2} expect. Both are numbers, so a swap would compile
    // and show the wrong position.
    return {e.ladder, num(e.row), num(e.col)};
  }
  std::vector<std::string> operator()(const V::EmptyCellOperand& e) const {
    // The cell type is shown by its enum text. The explicit std::string gives it the element type
    // of the list.
    return {e.ladder, num(e.row), num(e.col), std::string(support::enum_text(e.kind))};
  }
  std::vector<std::string> operator()(const V::TimerValueNotAllowed& e) const {
    // The key and the list of allowed values arrive as text from validate_timer_config. For T = 5
    // the English message is "[timer] t_tick_ms = 5 is not allowed (allowed: 1, 10)".
    return {e.key, num(e.value), e.allowed};
  }
  std::vector<std::string> operator()(const V::TimerTickOrder& e) const {
    // TA comes first, as in the sentence: for 10 and 10 it reads "ta_tick_ms (10) must be greater
    // than t_tick_ms (10)".
    return {num(e.ta_tick_ms), num(e.t_tick_ms)};
  }
  std::vector<std::string> operator()(const V::EmptyCodeTabName&) const { return {}; }
  // The name is shown as the tab has it; the template supplies the backticks.
  std::vector<std::string> operator()(const V::CodeTabPathTraversal& e) const { return {e.name}; }
  std::vector<std::string> operator()(const V::DuplicateCodeTabName& e) const { return {e.name}; }
  std::vector<std::string> operator()(const V::InvalidLibraryName& e) const {
    // The library templates have no quotation marks around {0}, so the quoting is done here.
    // Adding marks to the template as well would quote the name twice.
    return {support::debug_quote(e.name)};
  }
  std::vector<std::string> operator()(const V::DuplicateLibraryName& e) const {
    return {support::debug_quote(e.name)};
  }
  std::vector<std::string> operator()(const V::InvalidLibraryFilePath& e) const {
    // Quoted here for the same reason as the library names: the path stands bare in the template.
    return {support::debug_quote(e.path)};
  }
  std::vector<std::string> operator()(const V::LibraryFileContentForm& e) const {
    // Names only the file. The message is the same whether both content forms were present or
    // neither.
    return {support::debug_quote(e.path)};
  }
  std::vector<std::string> operator()(const V::InvalidSymbolAddress& e) const {
    // Not quoted here, because the template sets the address between apostrophes.
    return {e.address};
  }
  std::vector<std::string> operator()(const V::EmptySymbolName&) const { return {}; }
  std::vector<std::string> operator()(const V::InvalidSymbolNameStart& e) const {
    return {e.name};
  }
  std::vector<std::string> operator()(const V::SymbolNameIsAddress& e) const { return {e.name}; }
  std::vector<std::string> operator()(const V::SymbolNameStartsWithAt& e) const {
    // The name still includes its leading '@'.
    return {e.name};
  }
  std::vector<std::string> operator()(const V::DuplicateSymbolAddress& e) const {
    // The address as the second of the two rows spells it.
    return {e.address};
  }
  std::vector<std::string> operator()(const V::DuplicateSymbolName& e) const { return {e.name}; }
  std::vector<std::string> operator()(const V::SymbolShadowsArduinoName& e) const {
    // One argument is enough although the message names both sides: the template uses {0} twice,
    // for the symbol and for the Arduino name.
    return {e.name};
  }
  std::vector<std::string> operator()(const V::InvalidMemoryWriteAddress& e) const {
    // The memory-write templates put apostrophes around the address, so it goes in bare.
    return {e.address};
  }
  std::vector<std::string> operator()(const V::DuplicateMemoryWriteAddress& e) const {
    return {e.address};
  }
  std::vector<std::string> operator()(const V::InvalidDataBits& e) const {
    // The channel is the settings key, such as "serial2". With 9 data bits the English text begins
    // "comm channel `serial2` has invalid data_bits 9".
    return {e.channel, num(e.data_bits)};
  }
  std::vector<std::string> operator()(const V::InvalidStopBits& e) const {
    // The allowed values stand in the template text, so a change to the range in
    // validate_comm_channels also needs new wording in three languages.
    return {e.channel, num(e.stop_bits)};
  }
  std::vector<std::string> operator()(const V::InvalidSlaveId& e) const {
    // The range 1 to 247 is likewise part of the template and is not passed in.
    return {e.channel, num(e.slave_id)};
  }
  std::vector<std::string> operator()(const V::ModuleCountExceeded& e) const {
    // The module is a single character, and std::string(1, c) makes a one-letter string of it. The
    // count comes before the limit: {1} is what the project has, {2} what is allowed.
    return {std::string(1, e.module), num(e.count), num(e.limit)};
  }
  std::vector<std::string> operator()(const V::AnalogInputBudget& e) const {
    // Passes the two counts, not their sum. The shared limit of 5 is fixed in the template text.
    return {num(e.x), num(e.f)};
  }
  std::vector<std::string> operator()(const V::OutputTimerBudget& e) const {
    // The weights 3 and 6 and the limit 12 are in the template; only the counts are passed, Y
    // first. For Y = 2 and K = 1 the formula gives 6 + 6 = 12, which still fits, while Y = 3 and K
    // = 1 gives 15.
    return {num(e.y), num(e.k)};
  }
  std::vector<std::string> operator()(const V::PulseK2WithAnalogOutput& e) const {
    // Y comes before K although the message is mainly about K, the same order as in the other two
    // output messages.
    return {num(e.y), num(e.k)};
  }
  std::vector<std::string> operator()(const V::PulseKWithAnalogOutputs& e) const {
    // The same two counts as for PulseK2WithAnalogOutput; only the template and its advice differ.
    return {num(e.y), num(e.k)};
  }
  std::vector<std::string> operator()(const V::UnknownModulePin& e) const { return {e.pin}; }
  std::vector<std::string> operator()(const V::DuplicateModulePinOverride& e) const {
    return {e.pin};
  }
  std::vector<std::string> operator()(const V::InvalidModuleLdIndex& e) const {
    // The pin is shown bare, but the ldindex is quoted, since the template puts no marks around
    // {1}. An empty or blank value can then still be seen in the message.
    return {e.pin, support::debug_quote(e.ldindex)};
  }
  std::vector<std::string> operator()(const V::ModuleLdIndexClearedInUse& e) const {
    // The pin is enough here, because the fault is that its ldindex was cleared.
    return {e.pin};
  }
  std::vector<std::string> operator()(const V::ModuleLdIndexPrefix& e) const {
    // Here the ldindex goes in without quotes, unlike in InvalidModuleLdIndex.
    return {e.pin, e.ldindex};
  }
  std::vector<std::string> operator()(const V::DuplicateModuleLdIndex& e) const {
    // This alternative carries an address that is not yet text, so fmt_ld_address has to write it
    // out.
    return {fmt_ld_address(e.address)};
  }
  std::vector<std::string> operator()(const V::BoardWithoutModules& e) const { return {e.board}; }
  std::vector<std::string> operator()(const V::ModuleLdIndexOnBoardPin& e) const {
    // Formatted as in DuplicateModuleLdIndex, so the same address looks the same in both messages.
    return {fmt_ld_address(e.address)};
  }
  std::vector<std::string> operator()(const V::NoSerialBufferOption& e) const {
    // The channel is a bare number, because the template builds both "Serial{1}" and the settings
    // key "serial{1}" from it.
    return {e.board, num(e.channel)};
  }
  std::vector<std::string> operator()(const V::SerialBufferSizeNotOffered& e) const {
    // The board is {2} here but {0} in NoSerialBufferOption, so the two lists cannot be swapped.
    // The sizes on offer arrive as finished text.
    return {num(e.channel), num(e.size), e.board, e.offered};
  }
  std::vector<std::string> operator()(const V::MonitoringPortUnavailable& e) const {
    // Port first, then board, in all three languages.
    return {e.port, e.board};
  }
  std::vector<std::string> operator()(const V::ModuleLdIndexOutOfRange& e) const {
    // The last value is the highest index still allowed, because the message gives the range as
    // 0..{2} and a reader takes both ends as included.
    return {e.pin, e.ldindex, num(e.max_index)};
  }
  std::vector<std::string> operator()(const V::ControlCharacterInName& e) const {
    // Only the name is passed. The kind is not an argument: localize_validation_error uses it to
    // choose the template.
    return {support::debug_quote(e.name)};
  }
};

}  // namespace

// Takes the arguments from the error through Args, picks a template in the given language and lets
// fill join the two. The arguments do not depend on the language, so a translation may place them
// in a different order.
std::string localize_validation_error(const ValidationError& error, support::Language language) {
  const std::vector<std::string> args = std::visit(Args{}, error.value);
  // Must come before the general lookup: this alternative has index 46, one past the last row of
  // kTemplates. The kind is used as an array index, so the values of FileNameKind must follow the
  // rows: code tab, library, library file.
  if (const auto* e = error.get_if<V::ControlCharacterInName>()) {
    return fill(kControlCharacterTemplates[static_cast<std::size_t>(e->kind)].in(language), args);
  }
  // The variant's index is the row number, which is why the rows must stay in declaration order.
  return fill(kTemplates[error.value.index()].in(language), args);
}

// The English text whatever language the user has set. Callers that show errors in the user's
// language need localize_validation_error.
std::string to_string(const ValidationError& error) {
  return localize_validation_error(error, support::kLangEn);
}

// Goes through the Language value instead of comparing the setting here, so language_of_code alone
// decides how a setting is read, including one it does not know.
int language_code(std::string_view setting) { return support::language_index(support::language_of_code(setting)); }

}  // namespace velkac
