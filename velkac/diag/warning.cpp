// Codes and messages of the warnings, and the integer-literal readers.
#include <velkac/diag/warning.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <velkac/diag/compile_error.hpp>

#include "fill.hpp"

namespace velkac {

namespace {

using diag_detail::fill;
using support::Texts;

// Value parse_decimal_i128 gives when support::parse_i128 yields none. A constant with too many
// digits for 128 bits thus still counts as larger than the 16-bit bounds tested in comparison_text
// and division_text.
constexpr __int128 kI128Max = std::numeric_limits<__int128>::max();

// Inherits from a set of lambdas and merges their call operators into one overload set, so
// std::visit picks the lambda by the type held in the variant. The visitors below have no
// catch-all lambda, so a new alternative in a variant fails to compile until it gets its own
// branch.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

std::string num(std::uint64_t value) { return fmt::format("{}", value); }

// Each Texts here holds Korean, English and Japanese in that order. The names in braces are the
// keys handed to fill, so renaming one means changing all three languages and the call that fills
// them.
constexpr Texts kWidthDisabledPins = {
    "{range} 중 래더에서 사용안함으로 설정되어 있습니다 — 핀 편집기에서 '사용'을 켜세요.",
    "Some pins in {range} are set to Not Used in the ladder — turn on 'Use' in the pin editor.",
    "{range} のうち、ラダーで未使用に設定されているピンがあります — ピンエディタで「使用」をオンにしてください。"};
constexpr Texts kDisabledPinRef = {
    "{label}은(는) 래더에서 사용안함으로 설정되어 있습니다 — 핀 편집기에서 이 핀의 '사용'을 켜세요.",
    "{label} is set to Not Used in the ladder — turn on 'Use' for this pin in the pin editor.",
    "{label} はラダーで未使用に設定されています — ピンエディタでこのピンの「使用」をオンにしてください。"};
constexpr Texts kDisabledModuleChannel = {
    "{label}은(는) 래더에서 사용안함으로 설정되어 있습니다 — 핀 편집기에서 이 채널의 '사용'을 켜세요.",
    "{label} is set to Not Used in the ladder — turn on 'Use' for this channel in the pin editor.",
    "{label} はラダーで未使用に設定されています — ピンエディタでこのチャンネルの「使用」をオンにしてください。"};
constexpr Texts kLadderNotCalled = {
    "{ladder}()가 code에 없습니다 — {ladder}()를 호출하지 않으면 래더가 실행되지 않습니다. loop() 안에서 {ladder}(); 를 만들어 주세요.",
    "{ladder}() is not in the code — the ladder does not run unless {ladder}() is called. Add {ladder}(); inside loop().",
    "{ladder}() がコードにありません — {ladder}() を呼び出さないとラダーは実行されません。loop() の中に {ladder}(); を追加してください。"};
constexpr Texts kSymbolShadows = {
    "단일 주소 셀·명령 주소 칸에서는 심볼 `{symbol}` 이 아두이노 변수 `{variable}` 보다 우선합니다 — 이름을 바꾸면 그 칸에서도 변수를 쓸 수 있습니다",
    "in single-address cells and instruction address fields, symbol `{symbol}` takes precedence over the Arduino variable `{variable}` — rename one of them to use the variable there too",
    "単一アドレスのセルと命令のアドレス欄では、シンボル `{symbol}` が Arduino 変数 `{variable}` より優先されます — 名前を変えるとその欄でも変数を使えます"};
// {text} arrives as a finished explanation from arduino_var_problem_text, already in the same
// language; this frame adds just the tab and the line.
constexpr Texts kAddressShaped = {"{tab}.ino {line}행: {text}", "{tab}.ino line {line}: {text}",
                                  "{tab}.ino {line} 行: {text}"};
constexpr Texts kAddressShadows = {
    "이 셀의 `{name}` 는 같은 이름의 아두이노 변수가 아니라 래더 주소로 처리됩니다 — 아두이노 변수를 쓰려면 변수 이름을 바꾸세요",
    "`{name}` in this cell is treated as a ladder address, not the Arduino variable of the same name — rename the variable to use it",
    "このセルの `{name}` は同名の Arduino 変数ではなくラダーアドレスとして扱われます — Arduino 変数を使うには変数名を変えてください"};
// {cell} is the array spelling of {name}: for D100 it reads D[100], which still reaches the PLC
// memory when the header has taken the plain name.
constexpr Texts kLibraryName = {
    "라이브러리 헤더 {header} 가 메모리 이름 {name} 을(를) 자기 이름으로 정의합니다 — 코드 탭의 {name} 은(는) 라이브러리의 것이며, PLC 메모리는 {cell} 로 쓰세요",
    "library header {header} defines the memory name {name} as its own — {name} in the code tabs is the library's; write {cell} for the PLC memory",
    "ライブラリヘッダ {header} がメモリ名 {name} を独自に定義しています — コードタブの {name} はライブラリのものです。PLC メモリには {cell} と書いてください"};
// The same for several names of one header (the Korean and Japanese texts
// read the same for one name or several).
constexpr Texts kLibraryNames = {
    "라이브러리 헤더 {header} 가 메모리 이름 {name} 을(를) 자기 이름으로 정의합니다 — 코드 탭의 {name} 은(는) 라이브러리의 것이며, PLC 메모리는 {cell} 로 쓰세요",
    "library header {header} defines the memory names {name} as its own — {name} in the code tabs are the library's; write {cell} for the PLC memory",
    "ライブラリヘッダ {header} がメモリ名 {name} を独自に定義しています — コードタブの {name} はライブラリのものです。PLC メモリには {cell} と書いてください"};
// {pins} may stand for several pins joined by a middle dot, so the sentences around it have to
// read well for one pin and for many.
constexpr Texts kPwmShared = {
    "{file} {line}행: C 코드가 TIMER{timer} 를 직접 씁니다(`{usage}`) — 래더가 {pins} 출력을 위해 TIMER{timer} 를 16비트 PWM(0~65535)으로 설정하므로 서로 덮어쓸 수 있습니다. C 코드에서 TIMER{timer} 를 쓰려면 핀 편집기에서 {pins} 의 '사용'을 끄세요.",
    "{file} line {line}: the C code uses TIMER{timer} directly (`{usage}`) — the ladder sets TIMER{timer} to 16-bit PWM (0~65535) for {pins}, so they can overwrite each other. To use TIMER{timer} from C code, turn off 'Use' for {pins} in the pin editor.",
    "{file} {line} 行: C コードが TIMER{timer} を直接使っています(`{usage}`) — ラダーが {pins} の出力のために TIMER{timer} を 16 ビット PWM(0~65535)に設定するため、互いに上書きする可能性があります。C コードで TIMER{timer} を使うには、ピンエディタで {pins} の「使用」をオフにしてください。"};

// {remedy} is a whole sentence of its own, taken from one of the next two texts depending on
// whether the board has a menu for the buffer size.
constexpr Texts kSlaveRxBuffer = {
    "Serial{channel}의 {slave} 수신 버퍼({buffer}바이트)에는 이 슬레이브가 받는 가장 긴 요청({request}바이트)이 다 들어가지 않습니다 — 다른 슬레이브 채널이 loop()를 잡고 있는 동안 긴 요청은 버퍼를 넘쳐 응답을 받지 못합니다. {remedy}",
    "The receive buffer of the {slave} on Serial{channel} ({buffer} bytes) cannot hold the longest request it accepts ({request} bytes) — while another slave channel holds loop(), a longer request overflows the buffer and gets no answer. {remedy}",
    "Serial{channel} の {slave}の受信バッファ({buffer} バイト)には、このスレーブが受け付ける最も長い要求({request} バイト)が収まりません — 他のスレーブチャンネルが loop() を占有している間、長い要求はバッファからあふれて応答が返りません。{remedy}"};
constexpr Texts kSlaveRxBufferMenu = {
    "보드 메뉴 {menu}(Serial{channel} 수신 버퍼)에서 {suggested}바이트를 고르세요([serial_buffers] serial{channel} = {suggested}).",
    "Choose {suggested} bytes in the board menu {menu} (Serial{channel} receive buffer; [serial_buffers] serial{channel} = {suggested}).",
    "ボードメニュー {menu}(Serial{channel} 受信バッファ)で {suggested} バイトを選んでください([serial_buffers] serial{channel} = {suggested})。"};
// {fits} is one byte less than the buffer size, see slave_rx_buffer_text.
constexpr Texts kSlaveRxBufferNoMenu = {
    "이 보드에는 Serial{channel} 수신 버퍼를 그만큼 키우는 메뉴가 없으니 슬레이브 채널을 하나만 쓰거나 마스터의 요청을 {fits}바이트 이하로 줄이세요.",
    "This board has no menu that makes the Serial{channel} receive buffer that large, so use one slave channel only, or keep the master's requests to {fits} bytes or less.",
    "このボードには Serial{channel} の受信バッファをそこまで大きくするメニューがないため、スレーブチャンネルを 1 つだけにするか、マスターの要求を {fits} バイト以下にしてください。"};
constexpr Texts kModbusRtuSlave = {"Modbus RTU 슬레이브", "Modbus RTU slave", "Modbus RTU スレーブ"};
constexpr Texts kCnetSlave = {"Cnet 슬레이브", "Cnet slave", "Cnet スレーブ"};

// Becomes the {range} of kWidthDisabledPins when the operand is written differently from its first
// pin.
constexpr Texts kWidthRange = {"{operand} 안의 {first}~{last}", "{operand} ({first}~{last})",
                               "{operand} の {first}~{last}"};

// {value} is the low word as the target reads it, signed or unsigned; word_constant_text chooses
// which.
constexpr Texts kConstantToWord = {
    "상수 {constant}은(는) 16비트 범위를 넘는 더블워드 상수라 워드 {word}에는 하위 16비트만 들어갑니다({word} = {value}). 이 값이 맞다면 {value}을(를) 직접 쓰면 경고가 사라집니다.",
    "Constant {constant} is a double-word constant beyond 16 bits, so only its low 16 bits go into word {word} ({word} = {value}). If that is the value you meant, write {value} directly to clear this warning.",
    "定数 {constant} は 16 ビットを超えるダブルワード定数のため、ワード {word} には下位 16 ビットだけが入ります({word} = {value})。この値で正しければ {value} を直接書くと警告は消えます。"};
// The low 16 bits of a bitwise result depend on nothing but the low 16 bits of its inputs, so
// writing {low_unsigned} instead leaves the stored word the same.
constexpr Texts kCalcBitwise = {
    "상수 {constant}은(는) 16비트 범위를 넘는 더블워드 상수라 워드 {word}에 저장되는 계산에는 하위 16비트({low_unsigned})만 반영됩니다. 이 값이 맞다면 {low_unsigned}을(를) 직접 쓰면 경고가 사라집니다.",
    "Constant {constant} is a double-word constant beyond 16 bits, so only its low 16 bits ({low_unsigned}) count in the calculation stored in word {word}. If that is the value you meant, write {low_unsigned} directly to clear this warning.",
    "定数 {constant} は 16 ビットを超えるダブルワード定数のため、ワード {word} に格納される計算には下位 16 ビット({low_unsigned})だけが反映されます。この値で正しければ {low_unsigned} を直接書くと警告は消えます。"};
// Offers no shorter constant, unlike the bitwise text: the calculation uses the full constant and
// the cut to 16 bits comes after it, so the advice is a double-word destination.
constexpr Texts kCalcArith = {
    "상수 {constant}은(는) 16비트 범위를 넘는 더블워드 상수입니다. 계산은 쓴 그대로 되지만 결과가 16비트로 잘려 워드 {word}에는 하위 16비트만 저장됩니다. 32비트 결과가 필요하면 대상을 더블워드(예: DD0)로 쓰세요.",
    "Constant {constant} is a double-word constant beyond 16 bits. The calculation runs as written, but the result is cut to 16 bits, so only its low 16 bits are stored in word {word}. If you need a 32-bit result, use a double-word destination (for example DD0).",
    "定数 {constant} は 16 ビットを超えるダブルワード定数です。計算は書いたとおりに行われますが、結果は 16 ビットに切り詰められ、ワード {word} には下位 16 ビットだけが格納されます。32 ビットの結果が必要なら、格納先をダブルワード(例: DD0)にしてください。"};
// {hint} follows the last full stop with no space between, because it is often empty; kHint brings
// its own leading space where the language wants one.
constexpr Texts kComparison = {
    "{word}은(는) 16비트 워드(-32768~32767)라 더블워드 상수와 비교하는 `{expr}`은(는) 항상 {always}입니다. 0~65535 값으로 비교하려면 `{rewrite}` 형태로 쓰세요.{hint}",
    "{word} is a 16-bit word (-32768~32767), so `{expr}`, a comparison with a double-word constant, is always {always}. To compare as 0~65535 write `{rewrite}`.{hint}",
    "{word} は 16 ビットワード(-32768~32767)のため、ダブルワード定数と比較する `{expr}` は常に{always}です。0~65535 の値として比較するには `{rewrite}` と書いてください。{hint}"};
// {result} is a sentence fragment, one of kAlwaysUnchanged, kAlwaysZero and kNotComputed. The full
// stop belongs to this text, so the fragments must not end with one.
constexpr Texts kDivision = {
    "{word}은(는) 16비트 워드(-32768~32767)라 더블워드 상수로 나누는 `{expr}`의 결과는 {result}. 0~65535 값으로 계산하려면 `{rewrite}` 형태로 쓰세요.",
    "{word} is a 16-bit word (-32768~32767), so the result of `{expr}`, a division by a double-word constant, {result}. To compute as 0~65535 write `{rewrite}`.",
    "{word} は 16 ビットワード(-32768~32767)のため、ダブルワード定数で割る `{expr}` の結果は{result}。0~65535 の値として計算するには `{rewrite}` と書いてください。"};
constexpr Texts kTrue = {"참", "true", "真"};
constexpr Texts kFalse = {"거짓", "false", "偽"};
constexpr Texts kHint = {" 같은 비트 패턴을 찾는 것이면 `{hint_expr}` 형태로 쓰세요.",
                         " To match the same bit pattern write `{hint_expr}`.",
                         "同じビットパターンを探す場合は `{hint_expr}` と書いてください。"};
constexpr Texts kAlwaysUnchanged = {"항상 {word} 그대로입니다", "is always {word} unchanged",
                                    "常に {word} のままです"};
constexpr Texts kAlwaysZero = {"항상 0입니다", "is always 0", "常に 0 です"};
// The fragment for divisors that do not force a fixed result, such as 32768.
constexpr Texts kNotComputed = {"0~65535 값으로 계산되지 않습니다",
                                "is not computed as a 0~65535 value",
                                "0~65535 の値として計算されません"};

// {label} of the disabled-pin warnings.
std::string pin_label(const std::string& operand, const std::string& address) {
  // Shows the address once when the user wrote the address itself. Otherwise both appear: operand
  // START at address P3 gives START(P3).
  return operand == address ? operand : operand + "(" + address + ")";
}

// Tells the user which fixed result the comparison has. This rests on the constant lying outside
// -32768..32767: then it is above or below every value the word can hold, and the operator and
// that side alone decide the answer. For a constant inside the range the message would be untrue,
// so the warning must not be raised for one.
std::string comparison_text(const Warning::WordConstant& w, const WordConstantKind::Comparison& k,
                            support::Language language) {
  const std::string& op = k.op;
  std::string written, rewrite;
  // Both strings keep the operand order of the source, so the user recognises the expression. The
  // rewrite wraps just the word in UW(), as in UW(D0) < 40000 for D0 < 40000.
  if (k.constant_on_right) {
    written = w.word + " " + op + " " + w.constant;
    rewrite = "UW(" + w.word + ") " + op + " " + w.constant;
  } else {
    written = w.constant + " " + op + " " + w.word;
    rewrite = w.constant + " " + op + " UW(" + w.word + ")";
  }
  // Tells the two sides apart: big means above the word range. With the constant known to be out
  // of range, not big means below it, as for -40000.
  const auto constant = parse_int_constant(w.constant);
  const bool big = constant && constant->value > 32767;
  // The comparison read with the word on the left.
  std::string_view mirrored = op;
  // Turns the operator round so that one table serves both orders: 40000 < D0 is treated as D0 >
  // 40000. The operators == and != mean the same either way and stay as they are.
  if (!k.constant_on_right) {
    if (op == "<")
      mirrored = ">";
    else if (op == ">")
      mirrored = "<";
    else if (op == "<=")
      mirrored = ">=";
    else if (op == ">=")
      mirrored = "<=";
  }
  bool always;
  // A word is always less than a big constant and always greater than one below the range. D0 <
  // 40000 is therefore true, D0 > 40000 false and D0 > -40000 true. An out-of-range constant is
  // never equal to the word, so == is false, and the last branch, reached by !=, is true.
  if (mirrored == "<" || mirrored == "<=")
    always = big;
  else if (mirrored == ">" || mirrored == ">=")
    always = !big;
  else if (mirrored == "==")
    always = false;
  else
    always = true;

  std::string hint;
  // For equality the user may have meant the bit pattern. Constants 32768..65535 fit in 16 bits
  // and have a signed twin 65536 lower: D0 == 40000 gets the hint D0 == -25536, and 65535 becomes
  // -1. Constants outside that span match no 16-bit pattern, so the hint stays empty.
  if (op == "==" || op == "!=") {
    const auto value = parse_decimal_i128(w.constant);
    if (value && *value >= 32768 && *value <= 65535) {
      const std::string pattern = format_i128(*value - 65536);
      const std::string hint_expr = k.constant_on_right ? w.word + " " + op + " " + pattern
                                                        : pattern + " " + op + " " + w.word;
      hint = fill(kHint.in(language), {{"hint_expr", hint_expr}});
    }
  }
  return fill(kComparison.in(language), {{"word", w.word},
                                         {"expr", written},
                                         {"always", (always ? kTrue : kFalse).in(language)},
                                         {"rewrite", rewrite},
                                         {"hint", hint}});
}

// Explains what a division or remainder of a signed word by a double-word constant gives, in the
// form the user wrote it: as an instruction when there is a destination, else as an expression.
std::string division_text(const Warning::WordConstant& w, const WordConstantKind::Division& k,
                          support::Language language) {
  std::string written, rewrite;
  if (k.destination) {
    // An operator other than / is shown as MOD, so the instruction form expects / or % here.
    const std::string mnemonic = k.op == "/" ? "DIV" : "MOD";
    written = mnemonic + " " + w.word + " " + w.constant + " " + *k.destination;
    rewrite = mnemonic + " UW(" + w.word + ") " + w.constant + " " + *k.destination;
  } else {
    written = w.word + " " + k.op + " " + w.constant;
    rewrite = "UW(" + w.word + ") " + k.op + " " + w.constant;
  }
  const auto constant = parse_int_constant(w.constant);
  // The bound is 32768 and not 32767 because a word can be -32768, and -32768 / 32768 is -1, not
  // 0. Beyond that magnitude the divisor exceeds every word, so the quotient truncates to 0 and
  // the remainder is the word itself: D0 / 40000 is 0 and D0 % 40000 is D0. The constant 32768
  // itself falls through to kNotComputed.
  const bool big = constant && (constant->value > 32768 || constant->value < -32768);
  std::string result;
  if (big && k.op == "%")
    result = fill(kAlwaysUnchanged.in(language), {{"word", w.word}});
  else if (big)
    result = std::string(kAlwaysZero.in(language));
  else
    result = std::string(kNotComputed.in(language));
  return fill(kDivision.in(language),
              {{"word", w.word}, {"expr", written}, {"result", result}, {"rewrite", rewrite}});
}

// Builds the message from two parts: the remedy sentence first, then the frame that takes it as
// {remedy}.
std::string slave_rx_buffer_text(const Warning::SlaveRxBufferTooSmall& w, support::Language language) {
  const std::string channel = num(w.channel);
  // The ring buffer of a port keeps one place free.
  const std::string fits = num(w.buffer == 0 ? 0 : w.buffer - 1);
  // An empty menu name means the board offers no setting to choose, so the advice turns to the
  // size of the requests. The suggested size is used just when there is a menu.
  const std::string remedy =
      w.menu.empty() ? fill(kSlaveRxBufferNoMenu.in(language), {{"channel", channel}, {"fits", fits}})
                     : fill(kSlaveRxBufferMenu.in(language), {{"menu", w.menu},
                                                              {"channel", channel},
                                                              {"suggested", num(w.suggested)}});
  // A protocol other than CnetSlave is named as the Modbus RTU slave, so a further slave protocol
  // needs its own case here.
  const Texts& slave = w.slave == CommProtocol::CnetSlave ? kCnetSlave : kModbusRtuSlave;
  return fill(kSlaveRxBuffer.in(language), {{"channel", channel},
                                            {"slave", slave.in(language)},
                                            {"buffer", num(w.buffer)},
                                            {"request", num(w.request)},
                                            {"remedy", remedy}});
}

// Computes the low word once, in both readings, and passes it to the text for the way the constant
// is used. Comparisons and divisions work from the whole constant instead and have their own
// functions.
std::string word_constant_text(const Warning::WordConstant& w, support::Language language) {
  // Taken from the digits of the text, so it is exact even for a constant too long for 128 bits.
  // For 40000 the two readings are 40000 and -25536; for 70000 both are 4464.
  const std::uint16_t low = constant_low_word(w.constant);
  const std::string low_unsigned = num(low);
  const std::string low_signed = fmt::format("{}", static_cast<std::int16_t>(low));
  using K = WordConstantKind;
  return std::visit(
      Overloaded{
          [&](const K::ConstantToWord& k) {
            // The user is told to write this value directly, so it has to match the signedness of
            // the target: an unsigned target gets 40000 where a signed one gets -25536.
            return fill(kConstantToWord.in(language),
                        {{"constant", w.constant},
                         {"word", w.word},
                         {"value", k.unsigned_target ? low_unsigned : low_signed}});
          },
          [&](const K::Calculation& k) {
            // Both texts receive the same values; kCalcArith has no {low_unsigned} to fill.
            return fill(
                (k.bitwise ? kCalcBitwise : kCalcArith).in(language),
                {{"constant", w.constant}, {"word", w.word}, {"low_unsigned", low_unsigned}});
          },
          [&](const K::Comparison& k) { return comparison_text(w, k, language); },
          [&](const K::Division& k) { return division_text(w, k, language); },
      },
      w.kind.value);
}

}  // namespace

// The code does not depend on the language or on the fields of the warning, apart from the kind of
// a WordConstant. The views point at string literals, so they stay valid after the warning is
// gone.
std::string_view warning_code(const Warning& warning) {
  using W = Warning;
  return std::visit(
      Overloaded{
          [](const W::WidthDisabledPins&) -> std::string_view { return "width-disabled-pins"; },
          [](const W::DisabledPinRef&) -> std::string_view { return "disabled-pin-ref"; },
          [](const W::DisabledModuleChannel&) -> std::string_view {
            return "disabled-module-channel";
          },
          [](const W::LadderNotCalled&) -> std::string_view { return "ladder-not-called"; },
          [](const W::WordConstant& w) -> std::string_view {
            // These numbers are positions in the variant of WordConstantKind. Reordering its
            // alternatives would change the codes without a compile error, and a new one would
            // silently take the default code, which the direct store and the calculation share.
            switch (w.kind.value.index()) {
              case 2: return "word-compare-constant";
              case 3: return "word-divide-constant";
              default: return "dword-constant-to-word";
            }
          },
          [](const W::SymbolShadowsArduinoVar&) -> std::string_view {
            return "symbol-shadows-arduino-var";
          },
          [](const W::ArduinoVarAddressShaped&) -> std::string_view {
            return "arduino-var-address-shaped";
          },
          [](const W::AddressShadowsArduinoVar&) -> std::string_view {
            return "address-shadows-arduino-var";
          },
          [](const W::PwmTimerSharedWithCode&) -> std::string_view {
            return "pwm-timer-shared-with-code";
          },
          [](const W::SlaveRxBufferTooSmall&) -> std::string_view {
            return "slave-rx-buffer-too-small";
          },
          [](const W::LibraryNameHidesMemory&) -> std::string_view { return "library-name-hides-memory"; },
      },
      warning.value);
}

// Picks the text by the type held in the warning and fills it from the fields. Fragments put into
// a message are fetched in the same language, so a message never mixes two.
std::string localize_warning(const Warning& warning, support::Language language) {
  using W = Warning;
  return std::visit(
      Overloaded{
          [&](const W::WidthDisabledPins& w) {
            // When the operand is the first pin itself, naming it twice would be noise: P0 with
            // pins P0 to P7 reads P0~P7. Another operand goes in front of the range, in English as
            // operand (P0~P7).
            const std::string range =
                w.operand == w.first
                    ? w.first + "~" + w.last
                    : fill(kWidthRange.in(language),
                           {{"operand", w.operand}, {"first", w.first}, {"last", w.last}});
            return fill(kWidthDisabledPins.in(language), {{"range", range}});
          },
          [&](const W::DisabledPinRef& w) {
            return fill(kDisabledPinRef.in(language), {{"label", pin_label(w.operand, w.address)}});
          },
          [&](const W::DisabledModuleChannel& w) {
            return fill(kDisabledModuleChannel.in(language),
                        {{"label", pin_label(w.operand, w.address)}});
          },
          [&](const W::LadderNotCalled& w) {
            return fill(kLadderNotCalled.in(language), {{"ladder", w.ladder}});
          },
          [&](const W::WordConstant& w) { return word_constant_text(w, language); },
          [&](const W::SymbolShadowsArduinoVar& w) {
            return fill(kSymbolShadows.in(language),
                        {{"symbol", w.symbol}, {"variable", w.variable}});
          },
          [&](const W::ArduinoVarAddressShaped& w) {
            // The reason is fixed to AddressShaped, since the warning carries just the name and
            // the place of the variable.
            const std::string text = arduino_var_problem_text(
                w.name, ArduinoVarProblem{ArduinoVarProblem::Unusable{SkipReason::AddressShaped}},
                language);
            return fill(kAddressShaped.in(language),
                        {{"tab", w.tab}, {"line", num(w.line)}, {"text", text}});
          },
          [&](const W::AddressShadowsArduinoVar& w) {
            return fill(kAddressShadows.in(language), {{"name", w.name}});
          },
          [&](const W::PwmTimerSharedWithCode& w) {
            // The separator is added when text is already there, so none leads the list and a
            // single pin stands bare.
            std::string pins;
            for (const auto& pin : w.pins) {
              if (!pins.empty()) pins += "\u00b7";
              pins += pin;
            }
            return fill(kPwmShared.in(language), {{"file", w.file},
                                                  {"line", num(w.line)},
                                                  {"timer", num(w.timer)},
                                                  {"usage", w.usage},
                                                  {"pins", pins}});
          },
          [&](const W::SlaveRxBufferTooSmall& w) { return slave_rx_buffer_text(w, language); },
          [&](const W::LibraryNameHidesMemory& w) {
            // Splits after the one-letter area: M12 becomes M[12]. The test for an empty name is
            // needed because substr(1) on an empty string throws std::out_of_range.
            const std::string cell =
                w.name.empty() ? std::string() : w.name.substr(0, 1) + "[" + w.name.substr(1) + "]";
            return fill(kLibraryName.in(language), {{"header", w.header}, {"name", w.name}, {"cell", cell}});
          },
      },
      warning.value);
}

// The fixed English form of the message, with the same content as localize_warning.
std::string to_string(const Warning& warning) { return localize_warning(warning, kLangEn); }

// Folds several names of one header into one message. The names are split into area and index,
// sorted, and written out as two parallel lists, the plain names and their array cells, with
// longer runs shortened to a range.
std::string localize_library_names(std::string_view header, const std::vector<std::string>& names,
                                   support::Language language) {
  // A single name takes the ordinary path, so it reads exactly like the single warning, with the
  // singular wording in English.
  if (names.size() == 1) return localize_warning(Warning::LibraryNameHidesMemory{std::string(header), names[0]}, language);
  // The names of the memory's shape by area (in the order P, M, D, C, T,
  // R) and index; any other name after them as given.
  struct Name {
    // Position in kAreas, or kAreas.size() for a name that is not an area letter followed by a
    // number. The larger value sorts such names last and marks them in the loop below.
    std::size_t area;
    std::uint64_t index;
    // The name as given. Output uses this text, not a number formatted from the index.
    std::string text;
  };
  constexpr std::string_view kAreas = "PMDCTR";
  std::vector<Name> sorted;
  for (const std::string& name : names) {
    // An empty name gets npos like an unknown letter, which also keeps the substr(1) below from
    // running on it.
    const std::size_t area = name.empty() ? kAreas.npos : kAreas.find(name[0]);
    std::optional<std::uint64_t> index;
    if (area != kAreas.npos) {
      // The first letter alone is not enough: MOSI begins with M but has no number after it, so it
      // gets no index and goes with the other names.
      if (auto parsed = support::parse_u64(std::string_view(name).substr(1))) index = *parsed;
    }
    sorted.push_back({index ? area : kAreas.size(), index.value_or(0), name});
  }
  // Comparing the index as a number puts D2 before D10. Names outside the areas compare as equal
  // to each other, and the stable sort then leaves them in the order given.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Name& a, const Name& b) {
    return a.area != b.area ? a.area < b.area : a.area < kAreas.size() && a.index < b.index;
  });
  // Must not be given an empty name; the callers below use it just for names with a known area,
  // which have at least their letter.
  const auto cell_of = [](const Name& n) { return n.text.substr(0, 1) + "[" + n.text.substr(1) + "]"; };
  std::string list, cells;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;  // the last of a run of consecutive indices
    // Walks j to the end of the run that starts at i. The sort has placed neighbours side by side,
    // and a change of area ends the run. A repeated name ends it too, since its index is not one
    // higher.
    if (sorted[i].area < kAreas.size()) {
      while (j + 1 < sorted.size() && sorted[j + 1].area == sorted[i].area && sorted[j + 1].index == sorted[j].index + 1) ++j;
    }
    if (!list.empty()) {
      list += ", ";
      cells += ", ";
    }
    const bool cell = sorted[i].area < kAreas.size();
    // A range needs at least three names, as it saves nothing for two. D1, D2, D3, D5 gives D1–D3,
    // D5 with cells D[1]–D[3], D[5], while D1, D2 stays as two entries, the second handled on the
    // next pass.
    if (j >= i + 2) {
      list += sorted[i].text + "\u2013" + sorted[j].text;
      cells += cell_of(sorted[i]) + "\u2013" + cell_of(sorted[j]);
      i = j + 1;
      continue;
    }
    list += sorted[i].text;
    // A name without area and index has no array form, so it is repeated unchanged and the two
    // lists stay in step.
    cells += cell ? cell_of(sorted[i]) : sorted[i].text;
    ++i;
  }
  return fill(kLibraryNames.in(language), {{"header", std::string(header)}, {"name", list}, {"cell", cells}});
}

// Gives no value for a number of several digits with a leading zero, such as 010, which C reads as
// octal; a lone 0 passes. Whatever support::parse_i128 refuses becomes kI128Max instead of an
// empty result, so callers that need to reject text that is no number must check the characters
// first, as parse_int_constant does.
std::optional<__int128> parse_decimal_i128(std::string_view text) {
  if (text.size() >= 2 && text.front() == '0') return std::nullopt;
  const auto value = support::parse_i128(text);
  return value ? *value : kI128Max;
}

// Accepts an optional minus followed by decimal digits and nothing else: an empty text, a lone
// minus, +5 and 12a give no value. The original text is kept beside the number because the number
// may have been capped.
std::optional<IntConstant> parse_int_constant(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  // The sign comes off before the digits are read, so the rule on leading zeros holds for -010 as
  // well as for 010.
  if (negative) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto magnitude = parse_decimal_i128(digits);
  if (!magnitude) return std::nullopt;
  // Negating cannot overflow: the magnitude is at most kI128Max, whose negative still fits.
  return IntConstant{negative ? -*magnitude : *magnitude, std::string(text)};
}

// Low 16 bits of a decimal constant in two's complement, for any number of digits. Characters
// other than digits are skipped, so the caller has to pass a text already known to be a constant.
std::uint16_t constant_low_word(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  std::uint32_t low = 0;
  for (const char c : text) {
    // Reducing after each digit keeps low below 65536, so low * 10 + 9 fits easily in 32 bits. For
    // 70000 the steps are 7, 70, 700, 7000 and then 70000 - 65536 = 4464.
    if (c >= '0' && c <= '9') low = (low * 10 + static_cast<std::uint32_t>(c - '0')) % 65536;
  }
  // Two's complement of the magnitude: -40000 gives 65536 - 40000 = 25536. The second remainder
  // matters when low is 0, as for -65536, where the difference would be 65536 and not 0.
  if (negative) low = (65536 - low) % 65536;
  return static_cast<std::uint16_t>(low);
}

std::string format_i128(__int128 value) {
  // The loop below writes no digit for zero, so zero is answered here.
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Work on the magnitude as unsigned so the smallest value has one too.
  unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude != 0) {
    // The remainders come out with the last digit first, so each goes in at the front: -25536
    // yields 6, 3, 5, 5, 2, and the sign is added at the end.
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

}  // namespace velkac
