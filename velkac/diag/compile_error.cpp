// Codes and messages of the compile errors.
#include <velkac/diag/compile_error.hpp>

#include <array>
#include <string>

#include <fmt/format.h>

#include "fill.hpp"

namespace velkac {

namespace {

using diag_detail::fill;
using support::Texts;

// One code per CompileError alternative, indexed by the variant's index(), so a new alternative
// needs its code at the same position. The array type rejects too many entries, but too few would
// compile and leave empty codes at the end. Reordering either side shifts codes without a compile
// error.
constexpr std::array<std::string_view, kCompileErrorVariants> kCodes = {
    "model",
    "unknown-pin",
    "disabled-pin",
    "unsupported-chip",
    "board-pin-overlay",
    "pwm-timer",
    "unmapped-pin",
    "func-expr",
    "mcs-nest",
    "func-arg-count",
    "expression",
    "unresolved-symbol",
    "duplicate-output-file",
    "setup-not-found",
    "multiple-setup",
    "loop-not-found",
    "duplicate-coil",
    "dangling-line",
    "empty-node",
    "retain-layout",
    "validation",
    "arduino-var",
    "rung-too-large",
};

// The sentences of the variants 0 to 18, in variant order.
constexpr Texts kSimple[] = {
    // model
    {"모델 오류: {message}", "model error: {message}", "モデルエラー: {message}"},
    // unknown-pin
    {"알 수 없는 핀: {address}. 사용 가능: {available}.",
     "unknown pin: {address}. available: {available}.",
     "不明なピン: {address}. 使用可能: {available}."},
    // disabled-pin
    {"핀 {address} ({pin_name})은(는) 보드 정의에서 비활성화되어 있습니다(usepin = false). 보드 핀 편집기에서 활성화하거나 다른 핀을 사용하세요.",
     "pin {address} ({pin_name}) is disabled in board definition (usepin = false). Enable it in the board pin editor or use a different pin.",
     "ピン {address} ({pin_name}) はボード定義で無効化されています(usepin = false)。ボードピンエディタで有効にするか、別のピンを使用してください。"},
    // unsupported-chip
    {"지원하지 않는 MCU: {mcu} (지원 목록: atmega128, atmega2560, atmega2560s)",
     "unsupported MCU: {mcu} (supported: atmega128, atmega2560, atmega2560s)",
     "サポートされていない MCU: {mcu} (対応: atmega128, atmega2560, atmega2560s)"},
    // board-pin-overlay
    {"저장파일의 핀 설정을 적용한 결과가 유효하지 않습니다: {error}. 보드 핀 편집기에서 수정하세요.",
     "the pin settings stored in this project produced an invalid board: {error}. Fix them in the board pin editor.",
     "保存ファイルのピン設定を適用した結果が無効です: {error}。ボードピンエディタで修正してください。"},
    // pwm-timer
    {"16비트 PWM 타이머 설정을 만들 수 없습니다: {error}. 보드 .toml 의 [[pwm_timers]] 를 확인하세요.",
     "16-bit PWM timer setup failed: {error}",
     "16 ビット PWM タイマー設定を生成できません: {error}。ボード .toml の [[pwm_timers]] を確認してください。"},
    // unmapped-pin
    {"핀 {pin} ({chip}/{prefix}/{kind}/{direction})에 {template} 템플릿이 prefix_mapping.toml에 없습니다. velkac/config/prefix_mapping.toml에 [{chip}.{prefix}.{kind}.{direction}] 항목을 추가하세요.",
     "pin {pin} ({chip}/{prefix}/{kind}/{direction}) has no {template} template in prefix_mapping.toml. Add a [{chip}.{prefix}.{kind}.{direction}] entry to velkac/config/prefix_mapping.toml.",
     "ピン {pin} ({chip}/{prefix}/{kind}/{direction}) には prefix_mapping.toml に {template} テンプレートがありません。velkac/config/prefix_mapping.toml に [{chip}.{prefix}.{kind}.{direction}] エントリを追加してください。"},
    // func-expr
    {"{location} 박스함수 식 문법 오류: {message}",
     "Func expression syntax error at {location}: {message}",
     "{location} のボックス関数式の構文エラー: {message}"},
    // mcs-nest
    {"{location} MCS 중첩 순서 오류: MCS {level}은(는) MCS {outer_level} 안에 중첩할 수 없습니다 — 안쪽 중첩 레벨이 더 커야 합니다 (역순/동일 중첩 금지)",
     "{location}: MCS {level} cannot nest inside MCS {outer_level} — nested MCS level must be strictly greater",
     "{location} MCS ネスト順序エラー: MCS {level} は MCS {outer_level} の内側にネストできません — 内側のネストレベルはより大きくする必要があります"},
    // func-arg-count
    {"{location} 박스함수 인자 개수 불일치: {function}는 인자 {expected}개를 기대하지만 {got}개를 받음",
     "Func arg count mismatch at {location}: {function} expects {expected} args, got {got}",
     "{location} のボックス関数の引数の数が一致しません: {function} は引数 {expected} 個を期待していますが、{got} 個を受け取りました"},
    // expression
    {"{row}행 {col}열 식 파싱 오류: {message}",
     "expression parse error at row {row}, col {col}: {message}",
     "{row} 行 {col} 列の式の解析エラー: {message}"},
    // unresolved-symbol
    {"{row}행 {col}열 미해결 심볼 '{symbol}'",
     "unresolved symbol '{symbol}' at row {row}, col {col}",
     "{row} 行 {col} 列の未解決シンボル '{symbol}'"},
    // duplicate-output-file
    {"출력 파일 이름 충돌: {file}", "duplicate output file name: {file}",
     "出力ファイル名の重複: {file}"},
    // setup-not-found
    {"사용자 코드 `{tab}.ino`에 `void setup()` 함수가 없습니다(래더 setup 호출을 주입할 수 없음)",
     "user code `{tab}.ino` has no `void setup()` function (cannot inject ladder setup calls)",
     "ユーザーコード `{tab}.ino` に `void setup()` 関数がありません(ラダー setup 呼び出しを注入できません)"},
    // multiple-setup
    {"사용자 코드 `{tab}.ino`에 `void setup()` 함수가 둘 이상({count}개) 매칭됩니다. 모호하여 거부합니다(래더 setup 호출을 주입할 수 없음)",
     "user code `{tab}.ino` has multiple `void setup()` matches ({count}); ambiguous (cannot inject ladder setup calls)",
     "ユーザーコード `{tab}.ino` に `void setup()` が複数({count} 個)一致します。曖昧なため拒否します(ラダー setup 呼び出しを注入できません)"},
    // loop-not-found
    {"사용자 코드 `{tab}.ino`에 `void loop()` 함수가 없습니다(통신 poll 호출을 주입할 수 없음)",
     "user code `{tab}.ino` has no `void loop()` function (cannot inject comm poll calls)",
     "ユーザーコード `{tab}.ino` に `void loop()` 関数がありません(通信 poll 呼び出しを注入できません)"},
    // duplicate-coil
    {"이중 코일: 메모리 '{address}'를 두 개 이상의 코일에서 사용했습니다.",
     "duplicate coil: memory `{address}` is used by more than one coil",
     "二重コイル: メモリ '{address}' が複数のコイルで使用されています。"},
    // dangling-line
    {"이 줄에 접점·코일 없이 선만 있습니다", "this rung has only wires — no contact or coil",
     "この行は接点・コイルがなく配線のみです"},
    // empty-node
    {"이 노드에 접점이 없습니다 — 노드마다 접점이 최소 1개 필요합니다",
     "this junction has no contacts — every node needs at least one contact",
     "このノードに接点がありません — ノードごとに接点が最低1つ必要です"},
};
// kSimple takes its length from its rows, so this catches a dropped or extra row at compile time.
// It can't catch two swapped rows: localize_compile_error picks the sentence by variant index
// alone, and the order must still be kept by hand.
static_assert(std::size(kSimple) == 19);

// By RetainLayoutProblem alternative.
constexpr Texts kRetain[] = {
    // StartAfterEnd
    {"정전유지(retain) 항목 범위 오류: 시작 인덱스({start})가 끝 인덱스({end})보다 큽니다.",
     "retain layout error: start index ({start}) is greater than end index ({end})",
     "保持(retain) 範囲エラー: 開始インデックス({start})が終了インデックス({end})より大きいです。"},
    // EepromOverlap
    {"정전유지(retain) EEPROM 주소 중복: 항목 {first}와 항목 {second}의 주소 범위가 겹칩니다. 주소를 겹치지 않게 조정하세요.",
     "retain layout error: EEPROM address overlap between entries {first} and {second}",
     "保持(retain) EEPROM アドレス重複: エントリ {first} と {second} のアドレス範囲が重なっています。アドレスを調整してください。"},
    // EepromCapacity
    {"정전유지(retain) EEPROM 용량 초과: {used}바이트를 사용하지만 EEPROM은 {available}바이트입니다. 항목 수나 범위를 줄이세요.",
     "retain layout error: EEPROM capacity exceeded ({used} bytes used, {available} bytes available)",
     "保持(retain) EEPROM 容量超過: {used} バイトを使用しますが、EEPROM は {available} バイトです。項目数や範囲を減らしてください。"},
    // MemoryRange
    {"정전유지(retain) 메모리 범위 초과: {entry}번 {area} 항목의 인덱스 끝({end})이 {area} 영역 크기({size})를 벗어납니다(유효 범위 {valid}). 범위를 줄이거나 메모리 크기를 늘리세요.",
     "retain layout error: entry {entry} {area} range end ({end}) exceeds {area} memory size ({size}, valid {valid})",
     "保持(retain) メモリ範囲超過: エントリ {entry} の {area} 範囲終端({end})が {area} メモリサイズ({size}, 有効範囲 {valid})を超えています。範囲を減らすかメモリサイズを増やしてください。"},
    // PowerPinMissing
    {"정전유지(retain) 설정 오류: 옵션2(정전 감지)가 켜져 있지만 정전 감지 핀(power_pin)이 없습니다. 핀 0은 Serial 수신선(RX0)이라 시리얼 통신만으로도 정전으로 잘못 감지됩니다. 정전 감지 핀을 지정하거나 옵션2를 끄세요.",
     "retain layout error: option 2 (power-failure detection) is on but no power-sense pin (power_pin) is set; pin 0 is the Serial receive line (RX0), so serial traffic would be taken for a power failure. Set power_pin or turn option 2 off",
     "保持(retain) 設定エラー: オプション2(停電検出)がオンですが停電検出ピン(power_pin)がありません。ピン0は Serial の受信線(RX0)のため、シリアル通信だけで停電と誤検出されます。停電検出ピンを指定するかオプション2をオフにしてください。"},
};

// NotFound, Unusable by reason (7), UnsupportedType, NotAContact (floating
// point, other), NotACoil (floating point, other), BoolBitIndex,
// FloatBitIndex, BitOutOfRange, ReadOnly, LadderMemoryOnly.
constexpr Texts kArduinoVar[] = {
    // NotFound
    {"`{name}` 를 찾을 수 없습니다 — 래더 주소, 심볼, 아두이노 전역 변수 어느 것도 아닙니다",
     "`{name}` was not found — it is not a ladder address, a symbol, or an Arduino global variable",
     "`{name}` が見つかりません — ラダーアドレス、シンボル、Arduino グローバル変数のいずれでもありません"},
    // Unusable static
    {"`{name}` 는 `static` 변수라 래더에서 쓸 수 없습니다 — `static` 을 지우세요",
     "`{name}` is a `static` variable and cannot be used in the ladder — remove `static`",
     "`{name}` は `static` 変数のため、ラダーで使えません — `static` を削除してください"},
    // Unusable multiDeclarator
    {"`{name}` 는 한 문장에 변수 여러 개를 선언해 래더에서 쓸 수 없습니다 — 한 줄에 변수 하나씩 선언하세요",
     "`{name}` is declared together with other variables and cannot be used in the ladder — declare one variable per line",
     "`{name}` は複数の変数と一緒に宣言されているため、ラダーで使えません — 1 行に 1 つずつ宣言してください"},
    // Unusable array
    {"`{name}` 는 배열이라 래더에서 쓸 수 없습니다",
     "`{name}` is an array and cannot be used in the ladder",
     "`{name}` は配列のため、ラダーで使えません"},
    // Unusable aggregate
    {"`{name}` 는 중괄호로 초기화되어 래더에서 쓸 수 없습니다 — `= 값` 으로 초기화하세요",
     "`{name}` is brace-initialized and cannot be used in the ladder — initialize it with `= value`",
     "`{name}` は波括弧で初期化されているため、ラダーで使えません — `= 値` で初期化してください"},
    // Unusable reservedName
    {"`{name}` 는 래더에서 쓸 수 없는 이름입니다 — 이름을 바꾸세요",
     "`{name}` is a name that cannot be used in the ladder — rename it",
     "`{name}` はラダーで使えない名前です — 名前を変えてください"},
    // Unusable addressShaped
    {"`{name}` 는 래더 주소와 같은 모양이라 래더에서 아두이노 변수로 쓸 수 없습니다 — 이름을 바꾸세요",
     "`{name}` looks like a ladder address, so it cannot be used as an Arduino variable in the ladder — rename it",
     "`{name}` はラダーアドレスと同じ形のため、ラダーで Arduino 変数として使えません — 名前を変えてください"},
    // Unusable unparsed
    {"`{name}` 의 선언을 해석할 수 없어 래더에서 쓸 수 없습니다(`#if` 블록 안, `constexpr`, 템플릿 형 등)",
     "the declaration of `{name}` cannot be read, so it cannot be used in the ladder (inside `#if`, `constexpr`, template types, ...)",
     "`{name}` の宣言を解釈できないため、ラダーで使えません(`#if` ブロック内、`constexpr`、テンプレート型など)"},
    // UnsupportedType
    {"`{name}` 는 `{ctype}` 형이라 래더에서 쓸 수 없습니다",
     "`{name}` has type `{ctype}`, which cannot be used in the ladder",
     "`{name}` は `{ctype}` 型のため、ラダーで使えません"},
    // NotAContact, class floating point
    {"{class} 변수 `{name}` 는 접점에 바로 쓸 수 없습니다 — `{name} > 0` 같은 비교를 쓰세요",
     "the {class} variable `{name}` cannot be used as a contact directly — use a comparison such as `{name} > 0`",
     "{class}変数 `{name}` は接点に直接使えません — `{name} > 0` のような比較を使ってください"},
    // NotAContact, any other class
    {"{class} 변수 `{name}` 는 접점에 바로 쓸 수 없습니다 — `{name}.3` 처럼 비트를 고르거나 `{name} != 0` 비교를 쓰세요",
     "the {class} variable `{name}` cannot be used as a contact directly — pick a bit like `{name}.3` or use a comparison such as `{name} != 0`",
     "{class}変数 `{name}` は接点に直接使えません — `{name}.3` のようにビットを選ぶか、`{name} != 0` のような比較を使ってください"},
    // NotACoil, class floating point
    {"{class} 변수 `{name}` 는 코일이 될 수 없습니다",
     "the {class} variable `{name}` cannot be a coil", "{class}変数 `{name}` はコイルにできません"},
    // NotACoil, any other class
    {"{class} 변수 `{name}` 는 코일이 될 수 없습니다 — `{name}.3` 처럼 비트를 고르세요",
     "the {class} variable `{name}` cannot be a coil — pick a bit like `{name}.3`",
     "{class}変数 `{name}` はコイルにできません — `{name}.3` のようにビットを選んでください"},
    // BoolBitIndex
    {"`bool` 변수에는 비트 번호를 붙일 수 없습니다 — `{name}` 그대로 쓰세요",
     "a `bool` variable cannot take a bit number — use `{name}` as is",
     "`bool` 変数にはビット番号を付けられません — `{name}` のまま使ってください"},
    // FloatBitIndex
    {"실수 변수 `{name}` 에는 비트 번호를 붙일 수 없습니다",
     "the floating-point variable `{name}` cannot take a bit number",
     "実数変数 `{name}` にはビット番号を付けられません"},
    // BitOutOfRange
    {"`{name}` 는 {width}비트라 비트 번호는 0~{max_bit} 입니다",
     "`{name}` is {width} bits wide, so the bit number must be 0~{max_bit}",
     "`{name}` は {width} ビットなので、ビット番号は 0~{max_bit} です"},
    // ReadOnly
    {"`{name}` 는 읽기 전용(`const`) 변수라 쓸 수 없습니다",
     "`{name}` is a read-only (`const`) variable — it cannot be written",
     "`{name}` は読み取り専用(`const`)変数のため書き込めません"},
    // LadderMemoryOnly
    {"`{instruction}` 명령은 래더 메모리만 받습니다 — 아두이노 변수 `{name}` 는 박스함수 식(`{name} = {name} >> 1` 처럼)으로 쓰세요",
     "the `{instruction}` instruction only takes ladder memory — write the Arduino variable `{name}` as a box-function expression (like `{name} = {name} >> 1`)",
     "`{instruction}` 命令はラダーメモリのみ受け付けます — Arduino 変数 `{name}` はボックス関数式(`{name} = {name} >> 1` のように)で書いてください"},
};
// arduino_var_problem_text addresses this table with literal row numbers, 0 to 17, and not by
// variant index, because some problems own several rows. Inserting a row in the middle means
// renumbering every later literal there as well as this count.
static_assert(std::size(kArduinoVar) == 18);

// Indexed by the numeric value of TypeClass, so the rows follow the enumerator order. The last row
// also serves as the fallback in type_class_word, so it has to stay last when a class is added.
constexpr Texts kTypeClass[] = {
    {"비트", "bit", "ビット"},          {"바이트", "byte", "バイト"},
    {"워드", "word", "ワード"},         {"더블워드", "double-word", "ダブルワード"},
    {"실수", "floating-point", "実数"}, {"지원하지 않는 형", "unsupported", "未対応の型"},
};

// Outer frame for an Arduino variable error: {text} receives a whole sentence already produced by
// arduino_var_problem_text in the same language. Keeping the position here lets that function give
// the bare sentence to callers that have no row and column.
constexpr Texts kArduinoVarPosition = {"{row}행 {col}열: {text}", "row {row}, col {col}: {text}",
                                       "{row} 行 {col} 列: {text}"};
// Stands in for an empty list of units in format_available_units and for the valid range of a
// zero-sized memory area in retain_text.
constexpr Texts kNone = {"(없음)", "(none)", "(なし)"};

// Takes the widest unsigned type so that the differently sized counters and indices of the error
// structs share one helper. A negative argument would convert to a huge number, so pass only
// non-negative values.
std::string num(std::uint64_t value) { return fmt::format("{}", value); }

// Merges several lambdas into one visitor for std::visit. The using-declaration brings each base's
// call operator into one overload set; without it the call would be ambiguous between the bases.
// No deduction guide is declared, so Overloaded{...} relies on C++20 deduction for aggregates.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Picks the sentence by the index of the problem's alternative, then visits the same variant to
// supply the values for its placeholders. The two steps agree only while the rows of kRetain
// follow the order of the alternatives, and no static_assert guards that table's length.
std::string retain_text(const RetainLayoutProblem& problem, support::Language language) {
  const std::string_view tmpl = kRetain[problem.value.index()].in(language);
  // std::visit needs the same return type from every lambda. That is why the PowerPinMissing case,
  // which has no values to insert, still wraps the template in a std::string instead of returning
  // the view.
  return std::visit(
      Overloaded{
          [&](const RetainLayoutProblem::StartAfterEnd& p) {
            return fill(tmpl, {{"start", num(p.start)}, {"end", num(p.end)}});
          },
          [&](const RetainLayoutProblem::EepromOverlap& p) {
            return fill(tmpl, {{"first", num(p.first)}, {"second", num(p.second)}});
          },
          [&](const RetainLayoutProblem::EepromCapacity& p) {
            return fill(tmpl, {{"used", num(p.used)}, {"available", num(p.available)}});
          },
          [&](const RetainLayoutProblem::MemoryRange& p) {
            // The area is a single character, so it is turned into a one-character string first.
            // Its placeholder occurs more than once in the sentence, for the entry and for the
            // memory size.
            const std::string area(1, p.area);
            // The addresses the build allocates: 0 to the size less one.
            const std::string valid =
                p.size == 0 ? std::string(kNone.in(language)) : fmt::format("0..{}", p.size - 1);
            // With size 100 and end 120 the sentence reports end 120, size 100 and valid range
            // 0..99. With size 0 the range becomes the localized "(none)", since size - 1 has no
            // meaningful value there.
            return fill(tmpl, {{"entry", num(p.entry)},
                               {"area", area},
                               {"end", num(p.end)},
                               {"size", num(p.size)},
                               {"valid", valid}});
          },
          [&](const RetainLayoutProblem::PowerPinMissing&) { return std::string(tmpl); },
      },
      problem.value);
}

}  // namespace

// Gives the language-independent code of an error. The returned view points at static literals for
// codes from kCodes; for a rung error the result comes from rung_error_code.
std::string_view compile_error_code(const CompileError& error) {
  // A rung error wraps another error with its own code, so it is handled before the table lookup.
  // The fixed kCodes entry for that alternative is therefore not what this function returns; it is
  // reachable through compile_error_code_at.
  if (const auto* rung = error.get_if<CompileError::Rung>()) return rung_error_code(rung->error);
  return kCodes[error.value.index()];
}

// Looks up a code by position without needing an error object. An index at or past the end gives
// an empty view instead of reading outside the array, so a caller can count up from 0 until it
// gets an empty result.
std::string_view compile_error_code_at(std::size_t index) {
  return index < kCodes.size() ? kCodes[index] : std::string_view{};
}

// Returns the localized word for a type class. A value outside the table, for example 9 with six
// rows, is mapped to the last row and reads "unsupported", so an unexpected enum value can't index
// past the end.
std::string_view type_class_word(TypeClass cls, support::Language language) {
  const auto index = static_cast<std::size_t>(cls);
  return kTypeClass[index < std::size(kTypeClass) ? index : std::size(kTypeClass) - 1].in(language);
}

// Shortens a list of addresses by joining consecutive ones into ranges. Indices 0, 1, 2, 5 in one
// area come out as two parts, 0~2 and 5, each end written by fmt_ld_address. The list is neither
// sorted nor deduplicated here: 3, 2, 1 stays three separate parts, and 1, 1, 2 becomes 1 and 1~2.
// An empty list gives the localized "(none)".
std::string format_available_units(const std::vector<LdAddress>& units, support::Language language) {
  if (units.empty()) return std::string(kNone.in(language));
  std::string out;
  std::size_t start = 0;
  while (start < units.size()) {
    // Inclusive, unlike the usual past-the-end position, so a run of one unit has end equal to
    // start.
    std::size_t end = start;  // last unit of the run
    // The run grows while the next unit is in the same area and exactly one higher. The bound is
    // tested first so units[end + 1] is not read past the list. The UINT32_MAX test stops the run
    // before index + 1 could wrap to 0 in 32-bit arithmetic and join the highest index to a
    // following 0.
    while (end + 1 < units.size() && units[end + 1].area == units[start].area &&
           units[end].index != UINT32_MAX && units[end + 1].index == units[end].index + 1) {
      ++end;
    }
    if (!out.empty()) out += ", ";
    out += fmt_ld_address(units[start]);
    // A lone unit is written once; from two units on, the last one follows after a tilde, so 4 and
    // 5 become 4~5 and not "4, 5".
    if (end > start) {
      out += '~';
      out += fmt_ld_address(units[end]);
    }
    // Continues behind the run just written. As end is at least start, each pass consumes one unit
    // or more and the loop must finish.
    start = end + 1;
  }
  return out;
}

// Builds the sentence for a problem with an Arduino variable, without row and column. Each lambda
// names its kArduinoVar row directly, because Unusable spreads over seven rows and NotAContact and
// NotACoil over two each, so the variant index doesn't match the row number.
std::string arduino_var_problem_text(std::string_view name, const ArduinoVarProblem& problem,
                                     support::Language language) {
  using P = ArduinoVarProblem;
  // Shared by the four contact and coil rows, the ones whose sentence also names the type class.
  // The class word is looked up in the same language as the sentence around it.
  const auto with_class = [&](std::size_t row, TypeClass cls) {
    return fill(kArduinoVar[row].in(language),
                {{"name", name}, {"class", type_class_word(cls, language)}});
  };
  return std::visit(
      Overloaded{
          [&](const P::NotFound&) {
            return fill(kArduinoVar[0].in(language), {{"name", name}});
          },
          [&](const P::Unusable& p) {
            // The reasons take rows 1 to 7 in enumerator order, so reason 2 reads row 3, the array
            // sentence. A value above 6 is lowered to 6 and reads row 7, the general "cannot be
            // read" sentence; otherwise it would run into the rows of other problems.
            auto reason = static_cast<std::size_t>(p.reason);
            if (reason > 6) reason = 6;
            return fill(kArduinoVar[1 + reason].in(language), {{"name", name}});
          },
          [&](const P::UnsupportedType& p) {
            return fill(kArduinoVar[8].in(language), {{"name", name}, {"ctype", p.ctype}});
          },
          [&](const P::NotAContact& p) {
            // The advice differs by class: a floating-point variable has no selectable bits, so
            // row 9 suggests only a comparison, while row 10 also offers a bit such as `.3`. The
            // class itself is still passed on for the wording.
            return with_class(p.cls == TypeClass::Float ? 9 : 10, p.cls);
          },
          [&](const P::NotACoil& p) {
            // Same split as for contacts. Row 11 gives no advice for floating point, because a
            // comparison can't be written to and no bit can be picked; row 12 suggests a bit.
            return with_class(p.cls == TypeClass::Float ? 11 : 12, p.cls);
          },
          [&](const P::BoolBitIndex&) {
            return fill(kArduinoVar[13].in(language), {{"name", name}});
          },
          [&](const P::FloatBitIndex&) {
            return fill(kArduinoVar[14].in(language), {{"name", name}});
          },
          [&](const P::BitOutOfRange& p) {
            // Bits are numbered from 0, so a width of 16 allows 0 to 15. Width 0 is kept at 0,
            // since subtracting one would turn into 4294967295 in the unsigned result.
            const std::uint32_t max_bit = p.width == 0 ? 0 : p.width - 1;
            return fill(kArduinoVar[15].in(language),
                        {{"name", name}, {"width", num(p.width)}, {"max_bit", num(max_bit)}});
          },
          [&](const P::ReadOnly&) {
            return fill(kArduinoVar[16].in(language), {{"name", name}});
          },
          [&](const P::LadderMemoryOnly& p) {
            // The variable name fills several places in this sentence, including the sample
            // expression, so the user sees the suggested form with the real name.
            return fill(kArduinoVar[17].in(language),
                        {{"name", name}, {"instruction", p.instruction}});
          },
      },
      problem.value);
}

// Turns any compile error into a sentence in the given language. Most alternatives fill their
// kSimple row; retain, validation, Arduino variable and rung errors go to their own formatters.
// The lambdas have to cover every alternative of the variant, so adding one without a case here
// fails to compile.
std::string localize_compile_error(const CompileError& error, support::Language language) {
  using E = CompileError;
  // A lambda and not a value computed up front, because kSimple ends at index 18. The alternatives
  // after that have no row, and reading one for them would go past the array, so their cases must
  // not call it.
  const auto simple = [&]() { return kSimple[error.value.index()].in(language); };
  return std::visit(
      Overloaded{
          [&](const E::Model& e) {
            // The message is inserted as it was stored; only the sentence around it follows the
            // language. The PWM timer, function expression and expression cases treat their detail
            // text the same way.
            return fill(simple(), {{"message", e.message}});
          },
          [&](const E::UnknownPin& e) {
            // With no units available the list part reads "(none)" in the chosen language, so the
            // sentence stays complete.
            return fill(simple(), {{"address", e.address},
                                   {"available", format_available_units(e.available, language)}});
          },
          [&](const E::DisabledPin& e) {
            return fill(simple(), {{"address", e.address}, {"pin_name", e.pin_name}});
          },
          [&](const E::UnsupportedChip& e) {
            return fill(simple(), {{"mcu", e.mcu}});
          },
          [&](const E::BoardPinOverlay& e) {
            // The nested model error is localized first and then placed in the outer sentence, so
            // both parts are in the same language.
            return fill(simple(), {{"error", localize_model_error(e.error, language)}});
          },
          [&](const E::PwmTimerSetup& e) {
            return fill(simple(), {{"error", e.error}});
          },
          [&](const E::UnmappedPinCombination& e) {
            // The keys must match the placeholder names in the table, not the member names:
            // {template} is filled from template_name, as template is a reserved word in C++.
            // Chip, prefix, kind and direction appear twice in the sentence, once to describe the
            // pin and once as the section key to add.
            return fill(simple(), {{"pin", e.pin},
                                   {"chip", e.chip},
                                   {"prefix", e.prefix},
                                   {"kind", e.kind},
                                   {"direction", e.direction},
                                   {"template", e.template_name}});
          },
          [&](const E::FuncExpr& e) {
            return fill(simple(), {{"location", e.location}, {"message", e.message}});
          },
          [&](const E::McsNest& e) {
            return fill(simple(), {{"location", e.location},
                                   {"level", num(e.level)},
                                   {"outer_level", num(e.outer_level)}});
          },
          [&](const E::FuncArgCount& e) {
            return fill(simple(), {{"location", e.location},
                                   {"function", e.function},
                                   {"expected", num(e.expected)},
                                   {"got", num(e.got)}});
          },
          [&](const E::Expression& e) {
            // Values are tied to placeholders by name, so the order of the pairs is free. The
            // translations depend on that: the English sentence starts with the fixed text and
            // ends with the message, while the Korean and Japanese ones begin with row and column.
            return fill(simple(),
                        {{"message", e.message}, {"row", num(e.row)}, {"col", num(e.col)}});
          },
          [&](const E::UnresolvedSymbol& e) {
            return fill(simple(), {{"symbol", e.symbol}, {"row", num(e.row)}, {"col", num(e.col)}});
          },
          [&](const E::DuplicateOutputFile& e) {
            return fill(simple(), {{"file", e.file}});
          },
          [&](const E::SetupNotFound& e) {
            return fill(simple(), {{"tab", e.tab}});
          },
          [&](const E::MultipleSetup& e) {
            return fill(simple(), {{"tab", e.tab}, {"count", num(e.count)}});
          },
          [&](const E::LoopNotFound& e) {
            return fill(simple(), {{"tab", e.tab}});
          },
          [&](const E::DuplicateCoil& e) {
            return fill(simple(), {{"address", e.address}});
          },
          [&](const E::DanglingLine&) { return std::string(simple()); },
          [&](const E::EmptyNode&) { return std::string(simple()); },
          [&](const E::RetainLayout& e) { return retain_text(e.problem, language); },
          [&](const E::Validation& e) { return localize_project_file_error(e.error, language); },
          [&](const E::ArduinoVar& e) {
            // Done in two steps: the problem sentence is completed first, then set into the
            // position frame. An error at row 3, column 5 reads "row 3, col 5: " followed by that
            // sentence.
            const std::string text = arduino_var_problem_text(e.name, e.problem, language);
            return fill(kArduinoVarPosition.in(language),
                        {{"row", num(e.row)}, {"col", num(e.col)}, {"text", text}});
          },
          [&](const E::Rung& e) {
            // The wrapped error goes to the rung formatter, matching compile_error_code, which
            // also takes the code from the wrapped error. Code and text thus describe the same
            // inner problem.
            return localize_rung_error(e.error, language);
          },
      },
      error.value);
}

// Fixed to English whatever language the user has chosen; use localize_compile_error for text that
// should follow that choice.
std::string to_string(const CompileError& error) { return localize_compile_error(error, kLangEn); }

}  // namespace velkac
