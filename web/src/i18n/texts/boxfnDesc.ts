// Descriptions of the 44 box functions and the palette's category labels.
// Texts of one family share their shape; placeholders: tickMs (the timer
// tick of the keyword), exampleMs and exampleSec.
type Lang = 'ko' | 'en' | 'ja';
interface Desc {
  fullName: string;
  detail: string;
  summary: string;
  args: string[];
  example: string;
}
type Tri<T> = Record<Lang, T>;
const LANGS: Lang[] = ['ko', 'en', 'ja'];

const categories: Tri<Record<string, string>> = {
  ko: { timer: '타이머', counter: '카운터', bitlatch: '비트/래치', arith: '산술', transfer: '전송', bit: '비트 연산', convert: '변환', logic: '논리 제어' },
  en: { timer: 'Timer', counter: 'Counter', bitlatch: 'Bit/Latch', arith: 'Arithmetic', transfer: 'Transfer', bit: 'Bitwise', convert: 'Convert', logic: 'Logic Control' },
  ja: { timer: 'タイマー', counter: 'カウンター', bitlatch: 'ビット/ラッチ', arith: '算術', transfer: '転送', bit: 'ビット演算', convert: '変換', logic: '論理制御' },
};

const out: Tri<Record<string, Desc>> = { ko: {}, en: {}, ja: {} };
const put = (keyword: string, d: Tri<Desc>) => {
  for (const l of LANGS) out[l][keyword] = d[l];
};

// ---------------------------------------------------------------- timers

const timerKinds: [string, Tri<string>, Tri<string>, Tri<string>][] = [
  ['ON', { ko: '온 딜레이 타이머', en: 'On Delay Timer', ja: 'オンディレイタイマー' }, { ko: '온 딜레이', en: 'on-delay', ja: 'オンディレイ' }, {
    ko: '입력이 ON인 동안 경과 시간이 올라가고, 프리셋에 도달하면 완료 비트(T<n>)가 ON이 됩니다.\n입력이 OFF가 되면 경과 시간은 0으로 돌아가고 완료 비트(T<n>)는 OFF가 됩니다.',
    en: 'While the input is ON the elapsed time counts up, and when it reaches the preset the done bit (T<n>) turns ON.\nWhen the input turns OFF the elapsed time resets to 0 and the done bit (T<n>) turns OFF.',
    ja: '入力が ON の間経過時間が増え、プリセットに達すると完了ビット (T<n>) が ON になります。\n入力が OFF になると経過時間は 0 に戻り、完了ビット (T<n>) は OFF になります。',
  }],
  ['OFF', { ko: '오프 딜레이 타이머', en: 'Off Delay Timer', ja: 'オフディレイタイマー' }, { ko: '오프 딜레이', en: 'off-delay', ja: 'オフディレイ' }, {
    ko: '입력이 ON이면 완료 비트가 바로 ON이 되고, 입력이 OFF가 된 뒤 프리셋 시간이 지나면 OFF가 됩니다.',
    en: 'The done bit turns ON with the input and is released once the preset has elapsed after the input turned OFF.',
    ja: '入力が ON になると完了ビットはすぐ ON になり、入力が OFF になってからプリセット時間が経つと OFF になります。',
  }],
  ['PL', { ko: '펄스 타이머', en: 'Pulse Timer', ja: 'パルスタイマー' }, { ko: '펄스', en: 'pulse', ja: 'パルス' }, {
    ko: '입력이 ON이 되면 출력이 ON이 되고, 입력 OFF와 프리셋 경과 중 먼저 오는 쪽에서 OFF가 됩니다.',
    en: 'The output turns ON with the input and OFF at whichever comes first: the input turning OFF or the preset elapsing.',
    ja: '入力が ON になると出力が ON になり、入力 OFF とプリセット経過のうち早い方で OFF になります。',
  }],
  ['MON', { ko: '모노스테이블 / 원숏 타이머', en: 'Monostable / One-shot Timer', ja: 'モノステーブル / ワンショットタイマー' }, { ko: '모노스테이블(원숏)', en: 'monostable (one-shot)', ja: 'モノステーブル(ワンショット)' }, {
    ko: '입력이 ON이 되면 입력과 관계없이 프리셋 시간 동안 출력이 ON을 유지합니다(재트리거 없음).',
    en: 'When the input turns ON the output stays ON for the preset regardless of the input (non-retriggerable).',
    ja: '入力が ON になると入力に関係なくプリセット時間だけ出力が ON を保ちます (再トリガなし)。',
  }],
  ['MR', { ko: '적산 타이머', en: 'Retentive Timer', ja: '積算タイマー' }, { ko: '적산', en: 'retentive', ja: '積算' }, {
    ko: '입력이 OFF가 되어도 경과 값을 유지하고, 다시 ON이 되면 이어서 셉니다(리셋 코일로 지웁니다).',
    en: 'Keeps the elapsed value when the input turns OFF and resumes when it turns ON again (clear it with a reset coil).',
    ja: '入力が OFF になっても経過値を保持し、再び ON になると続きから数えます (リセットコイルで消去)。',
  }],
];

const tailDetail: Tri<Record<string, string>> = {
  ko: {
    ON: '입력 ON 동안 카운트, OFF면 0으로 리셋, 프리셋에서 완료', OFF: '입력 OFF 후 프리셋이 지나면 완료 해제',
    PL: '입력 ON에 출력 ON, [입력 OFF]와 [프리셋] 중 먼저 오는 쪽에서 OFF', MON: '입력과 무관하게 프리셋 동안 출력 ON (재트리거 없음)',
    MR: '입력 OFF 시 경과 값 유지, 다시 ON이면 이어서 (리셋 코일로 지움)',
  },
  en: {
    ON: 'Counts while input ON, resets to 0 when OFF, done at preset', OFF: 'Done released after preset elapses past input OFF',
    PL: 'Output ON on input ON, OFF at whichever first: [input OFF] or [preset]', MON: 'Output stays ON for preset regardless of input (non-retriggerable)',
    MR: 'Retains elapsed value on input OFF, resumes on re-ON (clear via reset coil)',
  },
  ja: {
    ON: '入力 ON の間カウント、OFF で 0 にリセット、プリセットで完了', OFF: '入力 OFF 後プリセット経過で完了解除',
    PL: '入力 ON で出力 ON、[入力 OFF] と [プリセット] の早い方で OFF', MON: '入力に関係なくプリセットの間出力 ON (再トリガなし)',
    MR: '入力 OFF で経過値を保持、再 ON で続行 (リセットコイルで消去)',
  },
};

for (const [suffix, name, first, summary] of timerKinds) {
  for (const ta of [false, true]) {
    const kw = `${ta ? 'TA' : 'T'}${suffix}`;
    const base = `T${suffix}`;
    const fullName: Tri<string> = ta
      ? { ko: `${name.ko} · {{tickMs}}ms`, en: `${name.en.replace(' / One-shot', '')} · {{tickMs}}ms`, ja: `${name.ja} · {{tickMs}}ms` }
      : name;
    const detail: Tri<string> = ta
      ? {
        ko: `${first.ko}, {{tickMs}}ms 틱. ${base}와 같고 틱 분해능만 {{tickMs}}ms입니다`,
        en: `${first.en}, {{tickMs}}ms tick. Same as ${base}, only the tick resolution is {{tickMs}}ms`,
        ja: `${first.ja}、{{tickMs}}ms ティック。${base} と同じで、ティック分解能だけが {{tickMs}}ms です`,
      }
      : {
        ko: `${first.ko}, {{tickMs}}ms 틱. ${tailDetail.ko[suffix]}`,
        en: `${first.en}, {{tickMs}}ms tick. ${tailDetail.en[suffix]}`,
        ja: `${first.ja}、{{tickMs}}ms ティック。${tailDetail.ja[suffix]}`,
      };
    const sum: Tri<string> = ta
      ? {
        ko: `${base}와 같게 동작하며 틱 분해능이 {{tickMs}}ms입니다.`,
        en: `Behaves the same as ${base} but with {{tickMs}}ms tick resolution.`,
        ja: `${base} と同じ動作で、ティック分解能が {{tickMs}}ms です。`,
      }
      : summary;
    put(kw, {
      ko: {
        fullName: fullName.ko, detail: detail.ko, summary: sum.ko,
        args: [
          '인수 1 = 대상: 타이머 메모리 T<n>(16비트) / DT<n>(32비트), 경과 값을 저장',
          '인수 2 = 시간: {{tickMs}}ms 틱. 100(=100틱={{exampleSec}}초), 1m10s 같은 시간 표기, 또는 워드/더블워드 메모리(D10, DD0). 메모리 값은 카운트로 읽습니다',
          `메모리 프리셋 예) ${kw} T0 D10 (D10 값 × {{tickMs}}ms)`,
        ],
        example: `${kw} T0 100 (타이머 메모리 T0을 쓰는 {{exampleMs}}ms ${fullName.ko.split(' · ')[0]})`,
      },
      en: {
        fullName: fullName.en, detail: detail.en, summary: sum.en,
        args: [
          'Arg 1 = target: timer memory T<n> (16-bit) / DT<n> (32-bit), stores the elapsed value',
          'Arg 2 = time: {{tickMs}}ms ticks. Accepts 100 (=100 ticks={{exampleSec}}s), a time literal like 1m10s, or word/double-word memory (D10, DD0). Memory values are read as counts',
          `Memory preset e.g.) ${kw} T0 D10 (D10 value × {{tickMs}}ms)`,
        ],
        example: `${kw} T0 100 (a {{exampleMs}}ms ${fullName.en.split(' · ')[0]} using timer memory T0)`,
      },
      ja: {
        fullName: fullName.ja, detail: detail.ja, summary: sum.ja,
        args: [
          '引数 1 = 対象: タイマーメモリ T<n> (16ビット) / DT<n> (32ビット)、経過値を格納',
          '引数 2 = 時間: {{tickMs}}ms ティック。100 (=100 ティック={{exampleSec}}秒)、1m10s のような時間表記、またはワード/ダブルワードメモリ (D10, DD0)。メモリ値はカウントとして読みます',
          `メモリプリセット例) ${kw} T0 D10 (D10 の値 × {{tickMs}}ms)`,
        ],
        example: `${kw} T0 100 (タイマーメモリ T0 を使う {{exampleMs}}ms の${fullName.ja.split(' · ')[0]})`,
      },
    });
  }
}

// -------------------------------------------------------------- counters

const counterTarget: Tri<string> = {
  ko: '대상 — 카운터 메모리 C<n>(16비트) 또는 DC<n>(32비트)',
  en: 'Target — counter memory C<n> (16-bit) or DC<n> (32-bit)',
  ja: '対象 — カウンターメモリ C<n> (16ビット) または DC<n> (32ビット)',
};
put('CTU', {
  ko: {
    fullName: '업 카운터', detail: '업 카운트. 입력 상승 에지마다 +1, count>=프리셋에서 완료, 계속 셈(포화)',
    summary: '입력의 상승 에지마다 1씩 셉니다. count가 프리셋 이상이면 완료 비트가 ON이 되고, 최대값에서 멈춥니다.',
    args: [counterTarget.ko, '프리셋 — 정수 또는 워드/더블워드 메모리(D10, DD0). 시간 표기는 쓸 수 없습니다'],
    example: 'CTU C0 100 (카운터 메모리 C0을 쓰는 업 카운터, 100에서 완료)',
  },
  en: {
    fullName: 'Count Up Counter', detail: 'count-up. +1 on input rising edge; done at count>=preset, keeps counting (saturate)',
    summary: 'Counts +1 on every input rising edge. The done bit turns ON when count >= preset; the count saturates at its maximum.',
    args: [counterTarget.en, 'preset — an integer or word/double-word memory (D10, DD0); time notation is not allowed'],
    example: 'CTU C0 100 (a Count Up Counter using counter memory C0, done at 100)',
  },
  ja: {
    fullName: 'アップカウンター', detail: 'アップカウント。入力立上りで +1、count>=プリセットで完了、カウント継続 (飽和)',
    summary: '入力の立上りごとに +1 します。count がプリセット以上で完了ビットが ON になり、最大値で飽和します。',
    args: [counterTarget.ja, 'プリセット — 整数またはワード/ダブルワードメモリ (D10, DD0)。時間表記は使えません'],
    example: 'CTU C0 100 (カウンターメモリ C0 を使うアップカウンター、100 で完了)',
  },
});
put('CTD', {
  ko: {
    fullName: '다운 카운터', detail: '다운 카운트. 리셋 시 프리셋 로드, 상승 에지마다 −1, count==0에서 완료(0에서 포화)',
    summary: '리셋 시 count = 프리셋을 로드한 뒤 입력 상승 에지마다 1씩 줄입니다. count == 0이면 완료 비트가 ON이 되고 0에서 멈춥니다(음수 없음).',
    args: [counterTarget.ko, '프리셋 — 리셋 시 로드되는 시작 값. 정수 또는 워드/더블워드 메모리(D10, DD0). 메모리 값은 부호 없는 카운트로 부팅과 리셋 때 읽습니다. 0은 완료되지 않으며, 나중에 쓴 값은 리셋 뒤에만 로드됩니다(시간 표기 불가)'],
    example: 'CTD C0 100 (카운터 메모리 C0을 쓰는 다운 카운터, 100부터 0까지)',
  },
  en: {
    fullName: 'Count Down Counter', detail: 'count-down. Loads preset on reset, −1 on rising edge; done at count==0 (saturate at 0)',
    summary: 'On reset it loads count = preset, then counts −1 on every input rising edge. The done bit turns ON when count == 0, saturating at 0 (no negatives).',
    args: [counterTarget.en, 'preset — starting count loaded on reset. An integer or word/double-word memory (D10, DD0). Memory values are unsigned counts, read at boot and on reset. A value of 0 does not complete, and a value written later is loaded only after a reset (time notation is not allowed)'],
    example: 'CTD C0 100 (a Count Down Counter using counter memory C0, from 100 down to 0)',
  },
  ja: {
    fullName: 'ダウンカウンター', detail: 'ダウンカウント。リセットでプリセットをロード、立上りで −1、count==0 で完了 (0 で飽和)',
    summary: 'リセット時に count = プリセットをロードし、入力の立上りごとに −1 します。count == 0 で完了ビットが ON になり、0 で止まります (負にならない)。',
    args: [counterTarget.ja, 'プリセット — リセット時にロードする開始値。整数またはワード/ダブルワードメモリ (D10, DD0)。メモリ値は符号なしカウントとして起動時とリセット時に読みます。0 は完了せず、後から書いた値はリセット後にのみロードされます (時間表記不可)'],
    example: 'CTD C0 100 (カウンターメモリ C0 を使うダウンカウンター、100 から 0 まで)',
  },
});
put('CTUD', {
  ko: {
    fullName: '업/다운 카운터', detail: '업다운 카운트. up 상승 에지 +1 / down 상승 에지 −1. 렁 입력 = 인에이블',
    summary: 'up 접점의 상승 에지마다 +1, down 접점의 상승 에지마다 −1 합니다. 렁의 입력은 인에이블입니다.',
    args: [counterTarget.ko, 'up — 증가시킬 비트 접점(예: P0/M1)', 'down — 감소시킬 비트 접점(예: P1/M2)', '프리셋 — 정수 또는 워드/더블워드 메모리(D10, DD0)', '메모리 프리셋 예) CTUD C8 P0 P1 D10 (카운트가 D10 값에 도달하면 완료)'],
    example: 'CTUD C0 P0 P1 100 (카운터 메모리 C0을 쓰는 업/다운 카운터: P0 상승 에지 +1 / P1 상승 에지 −1, 100에서 완료)',
  },
  en: {
    fullName: 'Count Up/Down Counter', detail: 'count-up-down. +1 on up rising edge / −1 on down rising edge. rung source = enable',
    summary: 'Counts +1 on every rising edge of the up contact and −1 on every rising edge of the down contact. The rung input is the enable.',
    args: [counterTarget.en, 'up — the bit contact to increment (e.g. P0/M1)', 'down — the bit contact to decrement (e.g. P1/M2)', 'preset — an integer or word/double-word memory (D10, DD0)', 'Memory preset e.g.) CTUD C8 P0 P1 D10 (done when the count reaches the value of D10)'],
    example: 'CTUD C0 P0 P1 100 (a Count Up/Down Counter using counter memory C0: +1 on P0 rising edge / −1 on P1 rising edge, done at 100)',
  },
  ja: {
    fullName: 'アップ/ダウンカウンター', detail: 'アップダウンカウント。up 立上りで +1 / down 立上りで −1。ラング入力 = イネーブル',
    summary: 'up 接点の立上りごとに +1、down 接点の立上りごとに −1 します。ラングの入力はイネーブルです。',
    args: [counterTarget.ja, 'up — 増やすビット接点 (例: P0/M1)', 'down — 減らすビット接点 (例: P1/M2)', 'プリセット — 整数またはワード/ダブルワードメモリ (D10, DD0)', 'メモリプリセット例) CTUD C8 P0 P1 D10 (カウントが D10 の値に達すると完了)'],
    example: 'CTUD C0 P0 P1 100 (カウンターメモリ C0 を使うアップ/ダウンカウンター: P0 立上りで +1 / P1 立上りで −1、100 で完了)',
  },
});

// --------------------------------------------------- two-source word boxes

const binary: [string, string, Tri<string>, Tri<string>][] = [
  ['ADD', '+', { ko: '덧셈', en: 'Add', ja: '加算' }, { ko: '덧셈. D = S1 + S2 (1번째=S1, 2번째=S2, 3번째=D 저장처)', en: 'add. D = S1 + S2 (1st=S1, 2nd=S2, 3rd=D destination)', ja: '加算。D = S1 + S2 (1番目=S1、2番目=S2、3番目=D 格納先)' }],
  ['SUB', '−', { ko: '뺄셈', en: 'Subtract', ja: '減算' }, { ko: '뺄셈. D = S1 − S2', en: 'subtract. D = S1 − S2', ja: '減算。D = S1 − S2' }],
  ['MUL', '×', { ko: '곱셈', en: 'Multiply', ja: '乗算' }, { ko: '곱셈. D = S1 × S2', en: 'multiply. D = S1 × S2', ja: '乗算。D = S1 × S2' }],
  ['DIV', '/', { ko: '나눗셈', en: 'Divide', ja: '除算' }, { ko: '나눗셈. D = S1 / S2 (정수 몫)', en: 'divide. D = S1 / S2 (integer quotient)', ja: '除算。D = S1 / S2 (整数の商)' }],
  ['MOD', '%', { ko: '나머지', en: 'Modulo', ja: '剰余' }, { ko: '나머지. D = S1 % S2', en: 'modulo. D = S1 % S2', ja: '剰余。D = S1 % S2' }],
  ['WAND', '&', { ko: '워드 AND', en: 'Word AND', ja: 'ワード AND' }, { ko: '워드 AND. D = S1 & S2 (워드 비트 AND)', en: 'word AND. D = S1 & S2 (word bit-AND)', ja: 'ワード AND。D = S1 & S2 (ワードのビット AND)' }],
  ['WOR', '|', { ko: '워드 OR', en: 'Word OR', ja: 'ワード OR' }, { ko: '워드 OR. D = S1 | S2 (워드 비트 OR)', en: 'word OR. D = S1 | S2 (word bit-OR)', ja: 'ワード OR。D = S1 | S2 (ワードのビット OR)' }],
  ['WXOR', '^', { ko: '워드 XOR', en: 'Word XOR', ja: 'ワード XOR' }, { ko: '워드 XOR. D = S1 ^ S2 (배타적 비트 OR)', en: 'word XOR. D = S1 ^ S2 (exclusive bit-OR)', ja: 'ワード XOR。D = S1 ^ S2 (排他的ビット OR)' }],
];
for (const [kw, op, name, detail] of binary) {
  put(kw, {
    ko: {
      fullName: name.ko, detail: detail.ko, summary: `S1 ${op} S2를 계산해 D에 저장합니다.`,
      args: ['1번째 = S1: 첫 번째 원본(주소 또는 상수)', '2번째 = S2: 두 번째 원본(주소 또는 상수)', '3번째 = D: 결과 저장처'],
      example: `${kw} D0 D1 D2 (D2 = D0 ${op} D1)`,
    },
    en: {
      fullName: name.en, detail: detail.en, summary: `Computes S1 ${op} S2 and stores it in D.`,
      args: ['1st = S1: first source (address or constant)', '2nd = S2: second source (address or constant)', '3rd = D: result destination'],
      example: `${kw} D0 D1 D2 (D2 = D0 ${op} D1)`,
    },
    ja: {
      fullName: name.ja, detail: detail.ja, summary: `S1 ${op} S2 を計算して D に格納します。`,
      args: ['1番目 = S1: 1つ目のソース (アドレスまたは定数)', '2番目 = S2: 2つ目のソース (アドレスまたは定数)', '3番目 = D: 結果の格納先'],
      example: `${kw} D0 D1 D2 (D2 = D0 ${op} D1)`,
    },
  });
}

// ------------------------------------------------------ one source, one D

const wordNote: Tri<string> = { ko: '정수 상수 또는 16비트 워드 주소(D/C/T, WM, WP)', en: 'An integer constant or a 16-bit word address (D/C/T, WM, WP)', ja: '整数定数または 16ビットワードアドレス (D/C/T, WM, WP)' };
const unary: [string, Tri<string>, Tri<string>, string, boolean][] = [
  ['MOV', { ko: '전송', en: 'Move', ja: '転送' }, { ko: '전송. D = S (1번째=S, 2번째=D). 실수(REAL)를 정수 저장처에 넣으면 0 쪽으로 버리고, 범위를 넘으면 저장처의 한계값, NaN이면 가장 작은 값(워드 -32768)이 됩니다. 더블워드(DD) 저장처는 DW()와 같이 부호 있는 범위(-2147483648..2147483647)로 포화하며, 부호 없는 범위(0..4294967295)는 UD()로 씁니다', en: 'move. D = S (1st=S, 2nd=D). A REAL stored into an integer destination is truncated toward zero, outside its range it takes the destination\'s limit, and NaN gives its lowest value (-32768 for a word). A double-word destination (DD) saturates as DW() does, in the signed range (-2147483648..2147483647); UD() gives the unsigned range (0..4294967295)', ja: '転送。D = S (1番目=S、2番目=D)。実数 (REAL) を整数の格納先に入れると 0 方向に切り捨て、範囲外は格納先の限界値、NaN は最小値 (ワードは -32768) になります。ダブルワード (DD) の格納先は DW() と同じく符号付きの範囲 (-2147483648..2147483647) で飽和し、符号なしの範囲 (0..4294967295) は UD() を使います' }, 'D1 = D0', false],
  ['WNOT', { ko: '워드 NOT', en: 'Word NOT', ja: 'ワード NOT' }, { ko: '워드 NOT. D = ~S (워드 비트 반전)', en: 'word NOT. D = ~S (word bit inversion)', ja: 'ワード NOT。D = ~S (ワードのビット反転)' }, 'D1 = ~D0', false],
  ['INV', { ko: '반전', en: 'Invert', ja: '反転' }, { ko: '반전. D = ~S (WNOT과 같음, 변환 분류 이름)', en: 'invert. D = ~S (same as WNOT, convert-category name)', ja: '反転。D = ~S (WNOT と同じ、変換分類の名前)' }, 'D1 = ~D0', false],
  ['NEG', { ko: '부호 반전', en: 'Negate', ja: '符号反転' }, { ko: '부호 반전(2의 보수). D = -S', en: "negate (two's complement). D = -S", ja: '符号反転 (2の補数)。D = -S' }, 'D1 = -D0', false],
  ['H2D', { ko: 'BCD 디코드 (16진→10진)', en: 'BCD Decode (Hex to Decimal)', ja: 'BCD デコード (16進→10進)' }, { ko: '16진 자리를 10진 값으로 (BCD 디코드). 0x1234 → 1234', en: 'hex digits to decimal value (BCD decode). 0x1234 → 1234', ja: '16進の桁を10進値に (BCD デコード)。0x1234 → 1234' }, '0x1234 → 1234', true],
  ['D2H', { ko: 'BCD 인코드 (10진→16진)', en: 'BCD Encode (Decimal to Hex)', ja: 'BCD エンコード (10進→16進)' }, { ko: '10진 값을 16진 자리로 (BCD 인코드). D2H 1234 → 0x1234', en: 'decimal value to hex digits (BCD encode). D2H 1234 → 0x1234', ja: '10進値を16進の桁に (BCD エンコード)。D2H 1234 → 0x1234' }, '1234 → 0x1234', true],
  ['FLOOR', { ko: '내림', en: 'Floor', ja: '切り捨て' }, { ko: '내림. D = floor(S) (S 이하의 가장 큰 정수: FLOOR(-1.5) = -2, 실수 결과 → 보통 R)', en: 'floor. D = floor(S) (the largest whole number not above S: FLOOR(-1.5) = -2; float result → usually R)', ja: '切り捨て。D = floor(S) (S 以下の最大の整数: FLOOR(-1.5) = -2、実数結果 → 通常 R)' }, 'R1 = floor(R0)', false],
  ['SQRT', { ko: '제곱근', en: 'Square Root', ja: '平方根' }, { ko: '제곱근. D = sqrt(S) (실수 결과 → 보통 R)', en: 'square root. D = sqrt(S) (float result → usually R)', ja: '平方根。D = sqrt(S) (実数結果 → 通常 R)' }, 'R0 = sqrt(D0)', false],
];
for (const [kw, name, detail, effect, wordOnly] of unary) {
  const template = kw === 'FLOOR' ? 'FLOOR R0 R1' : kw === 'SQRT' ? 'SQRT D0 R0' : `${kw} D0 D1`;
  put(kw, {
    ko: {
      fullName: name.ko, detail: detail.ko, summary: `원본 S를 읽어 결과를 D에 저장합니다 (${effect}).`,
      args: [`1번째 = S: 원본${wordOnly ? ` — ${wordNote.ko}` : '(주소 또는 상수)'}`, `2번째 = D: 결과 저장처${wordOnly ? ` — ${wordNote.ko}` : ''}`],
      example: `${template} (${effect})`,
    },
    en: {
      fullName: name.en, detail: detail.en, summary: `Reads the source S and stores the result in D (${effect}).`,
      args: [`1st = S: source${wordOnly ? ` — ${wordNote.en}` : ' (address or constant)'}`, `2nd = D: result destination${wordOnly ? ` — ${wordNote.en}` : ''}`],
      example: `${template} (${effect})`,
    },
    ja: {
      fullName: name.ja, detail: detail.ja, summary: `ソース S を読み、結果を D に格納します (${effect})。`,
      args: [`1番目 = S: ソース${wordOnly ? ` — ${wordNote.ja}` : ' (アドレスまたは定数)'}`, `2番目 = D: 結果の格納先${wordOnly ? ` — ${wordNote.ja}` : ''}`],
      example: `${template} (${effect})`,
    },
  });
}

for (const [kw, sign, name] of [['INC', '+', { ko: '증가', en: 'Increment', ja: 'インクリメント' }], ['DEC', '−', { ko: '감소', en: 'Decrement', ja: 'デクリメント' }]] as const) {
  put(kw, {
    ko: { fullName: name.ko, detail: `${kw === 'INC' ? '증가' : '감소'}. D = D ${sign} 1`, summary: `조건이 참인 스캔마다 D를 1 ${kw === 'INC' ? '늘립니다' : '줄입니다'}.`, args: ['1번째 = D: 대상 주소'], example: `${kw} D0 (D0 = D0 ${sign} 1)` },
    en: { fullName: name.en, detail: `${kw === 'INC' ? 'increment' : 'decrement'}. D = D ${sign} 1`, summary: `${kw === 'INC' ? 'Adds 1 to' : 'Subtracts 1 from'} D on every scan in which the condition is true.`, args: ['1st = D: target address'], example: `${kw} D0 (D0 = D0 ${sign} 1)` },
    ja: { fullName: name.ja, detail: `${kw === 'INC' ? 'インクリメント' : 'デクリメント'}。D = D ${sign} 1`, summary: `条件が真のスキャンごとに D を 1 ${kw === 'INC' ? '増やします' : '減らします'}。`, args: ['1番目 = D: 対象アドレス'], example: `${kw} D0 (D0 = D0 ${sign} 1)` },
  });
}

// ------------------------------------------------------------ shifts

const shifts: [string, Tri<string>, Tri<string>, string][] = [
  ['SHL', { ko: '왼쪽 시프트', en: 'Shift Left', ja: '左シフト' }, { ko: '논리 왼쪽 시프트. D = S << N (N비트, 0 채움)', en: 'logical shift left. D = S << N (N bits, zero-fill)', ja: '論理左シフト。D = S << N (N ビット、0 埋め)' }, '2'],
  ['SHR', { ko: '오른쪽 시프트', en: 'Shift Right', ja: '右シフト' }, { ko: '오른쪽 시프트. D = S >> N (N비트): D 워드, 비트 묶음과 더블 워드는 0 채움, 부호 있는 C·T 워드는 부호 유지(산술 시프트)', en: 'shift right. D = S >> N (N bits): D words, bit views and double words fill with 0; the signed C and T words keep their sign (arithmetic shift)', ja: '右シフト。D = S >> N (N ビット): D ワード、ビットまとめとダブルワードは 0 埋め、符号付きの C・T ワードは符号を保持 (算術シフト)' }, '1'],
  ['ROL', { ko: '왼쪽 회전', en: 'Rotate Left', ja: '左ローテート' }, { ko: '왼쪽 회전. D = S를 N비트 왼쪽으로 회전(밀려난 비트가 오른쪽으로 들어옴)', en: 'rotate left. D = S rotated left by N bits (bits shifted out re-enter on the right)', ja: '左ローテート。D = S を N ビット左へ回転 (押し出されたビットは右から戻る)' }, '2'],
  ['ROR', { ko: '오른쪽 회전', en: 'Rotate Right', ja: '右ローテート' }, { ko: '오른쪽 회전. D = S를 N비트 오른쪽으로 회전(밀려난 비트가 왼쪽으로 들어옴)', en: 'rotate right. D = S rotated right by N bits (bits shifted out re-enter on the left)', ja: '右ローテート。D = S を N ビット右へ回転 (押し出されたビットは左から戻る)' }, '1'],
];
for (const [kw, name, detail, n] of shifts) {
  const rot = kw.startsWith('RO');
  put(kw, {
    ko: { fullName: name.ko, detail: detail.ko, summary: detail.ko.split('. ').slice(1).join('. '), args: [`1번째 = S: 원본${rot ? ` — ${wordNote.ko}` : ''}`, rot ? '2번째 = N: 비트 수 (0 이상의 수 또는 워드 주소)' : '2번째 = N: 비트 수', `3번째 = D: 결과 저장처${rot ? ` — ${wordNote.ko}` : ''}`], example: `${kw} D0 ${n} D1` },
    en: { fullName: name.en, detail: detail.en, summary: detail.en.split('. ').slice(1).join('. '), args: [`1st = S: source${rot ? ` — ${wordNote.en}` : ''}`, rot ? '2nd = N: number of bits (a number of 0 or more, or a word address)' : '2nd = N: number of bits', `3rd = D: result destination${rot ? ` — ${wordNote.en}` : ''}`], example: `${kw} D0 ${n} D1` },
    ja: { fullName: name.ja, detail: detail.ja, summary: detail.ja.split('。').slice(1).join('。'), args: [`1番目 = S: ソース${rot ? ` — ${wordNote.ja}` : ''}`, rot ? '2番目 = N: ビット数 (0 以上の数またはワードアドレス)' : '2番目 = N: ビット数', `3番目 = D: 結果の格納先${rot ? ` — ${wordNote.ja}` : ''}`], example: `${kw} D0 ${n} D1` },
  });
}

// ------------------------------------------------------- block transfers

for (const [kw, fill] of [['GMOV', false], ['FMOV', true]] as const) {
  put(kw, {
    ko: {
      fullName: fill ? '채우기 전송' : '그룹 전송',
      detail: fill ? '채우기 전송. N개 워드 D~D+N−1을 S 값으로 채움' : '그룹 전송. S~S+N−1의 N개 워드를 D~D+N−1로 복사',
      summary: fill ? 'D부터 N개 워드를 S의 값으로 채웁니다.' : 'S부터 N개 워드를 D부터의 N개 워드로 복사합니다.',
      args: [fill ? '1번째 = S: 채울 값(상수 또는 워드)' : '1번째 = S: 원본 블록의 첫 워드', '2번째 = D: 대상 블록의 첫 워드', `3번째 = N: ${fill ? '채울' : '복사할'} 워드 수. 숫자 또는 메모리(예: D7). 메모리면 영역 끝까지만 전송하며, 음수나 0이면 아무것도 전송하지 않습니다`],
      example: `${kw} D0 D10 1`,
    },
    en: {
      fullName: fill ? 'Fill Move' : 'Group Move',
      detail: fill ? 'fill move. Fills N words D~D+N−1 with the value of S' : 'group move. Copies N words from S~S+N−1 to D~D+N−1',
      summary: fill ? 'Fills N words starting at D with the value of S.' : 'Copies N words starting at S to the N words starting at D.',
      args: [fill ? '1st = S: the value to fill with (constant or word)' : '1st = S: first word of the source block', '2nd = D: first word of the destination block', `3rd = N: number of words ${fill ? 'to fill' : 'to copy'}. A number or memory (e.g. D7). With memory, transfers only up to the end of the area; a negative value or 0 transfers nothing`],
      example: `${kw} D0 D10 1`,
    },
    ja: {
      fullName: fill ? 'フィル転送' : 'グループ転送',
      detail: fill ? 'フィル転送。N ワード D~D+N−1 を S の値で埋める' : 'グループ転送。S~S+N−1 の N ワードを D~D+N−1 にコピー',
      summary: fill ? 'D から N ワードを S の値で埋めます。' : 'S からの N ワードを D からの N ワードにコピーします。',
      args: [fill ? '1番目 = S: 埋める値 (定数またはワード)' : '1番目 = S: 転送元ブロックの先頭ワード', '2番目 = D: 転送先ブロックの先頭ワード', `3番目 = N: ${fill ? '埋める' : 'コピーする'}ワード数。数値またはメモリ (例: D7)。メモリの場合は領域の終わりまでだけ転送し、負の値や 0 は何も転送しません`],
      example: `${kw} D0 D10 1`,
    },
  });
}

// ------------------------------------------------------------------ scale

put('SCALE', {
  ko: {
    fullName: '스케일 (선형 보간)', detail: '스케일(선형 보간). OUT = Kscale/Kscalef(IN, IN_MIN, IN_MAX, OUT_MIN, OUT_MAX). 4번째 = OUT 저장처',
    summary: '입력 범위 [IN_MIN, IN_MAX]의 값을 출력 범위 [OUT_MIN, OUT_MAX]로 선형 보간해 저장처에 씁니다. 피연산자 중 실수(R 영역 주소나 소수 리터럴)가 있으면 실수용 Kscalef(float 반환), 아니면 정수용 Kscale(int32_t 반환)을 자동으로 고릅니다. OUT = Kscalef(IN, IN_MIN, IN_MAX, OUT_MIN, OUT_MAX).\nOUT = (IN - IN_MIN) * (OUT_MAX - OUT_MIN) / (IN_MAX - IN_MIN) + OUT_MIN\n결과는 [OUT_MIN, OUT_MAX]로 제한됩니다. 단 입력이 NaN이면 결과도 NaN이며, 정수 저장처에는 실수 저장 규칙에 따라 가장 작은 값(워드 -32768)이 들어갑니다.\nIN_MIN == IN_MAX이면 OUT_MIN입니다.',
    args: ['1번째 = IN: 변환할 입력 값(주소 또는 상수)', '2번째 = IN_MIN: 입력 최소', '3번째 = IN_MAX: 입력 최대', '4번째 = OUT: 결과 저장처(★4번째 토큰이 저장처, 보통 R 레지스터)', '5번째 = OUT_MIN: 출력 최소', '6번째 = OUT_MAX: 출력 최대'],
    example: 'SCALE D0 0 1023 R0 0 100 (D0의 0~1023 ADC 값을 0~100으로 바꿔 R0에 저장)',
  },
  en: {
    fullName: 'Scale (Linear Interpolation)', detail: 'scale (linear interpolation). OUT = Kscale/Kscalef(IN, IN_MIN, IN_MAX, OUT_MIN, OUT_MAX). 4th = OUT destination',
    summary: 'Linearly interpolates a value from the input range [IN_MIN, IN_MAX] to the output range [OUT_MIN, OUT_MAX] and stores it in the destination. Calls the built-in scale function - the float variant Kscalef (returns float) is chosen automatically when any operand is real (an R-area address or a decimal literal), otherwise the integer variant Kscale (returns int32_t). OUT = Kscalef(IN, IN_MIN, IN_MAX, OUT_MIN, OUT_MAX).\nOUT = (IN - IN_MIN) * (OUT_MAX - OUT_MIN) / (IN_MAX - IN_MIN) + OUT_MIN\nThe result is clamped to [OUT_MIN, OUT_MAX], except that a NaN input gives NaN; an integer destination then stores its lowest value (-32768 for a word), by the REAL store rule.\nWhen IN_MIN == IN_MAX the result is OUT_MIN.',
    args: ['1st = IN: input value to convert (address or constant)', '2nd = IN_MIN: input minimum', '3rd = IN_MAX: input maximum', '4th = OUT: result destination (★the 4th token is the destination, usually an R register)', '5th = OUT_MIN: output minimum', '6th = OUT_MAX: output maximum'],
    example: "SCALE D0 0 1023 R0 0 100 (scales D0's 0~1023 ADC value to 0~100 and stores it in R0)",
  },
  ja: {
    fullName: 'スケール (線形補間)', detail: 'スケール (線形補間)。OUT = Kscale/Kscalef(IN, IN_MIN, IN_MAX, OUT_MIN, OUT_MAX)。4番目 = OUT 格納先',
    summary: '入力範囲 [IN_MIN, IN_MAX] の値を出力範囲 [OUT_MIN, OUT_MAX] に線形補間して格納先に書きます。オペランドに実数 (R 領域アドレスか小数リテラル) があれば実数版 Kscalef (float を返す)、なければ整数版 Kscale (int32_t を返す) を自動で選びます。OUT = Kscalef(IN, IN_MIN, IN_MAX, OUT_MIN, OUT_MAX)。\nOUT = (IN - IN_MIN) * (OUT_MAX - OUT_MIN) / (IN_MAX - IN_MIN) + OUT_MIN\n結果は [OUT_MIN, OUT_MAX] に制限されます。ただし入力が NaN なら結果も NaN で、整数の格納先には実数の格納規則により最小値 (ワードは -32768) が入ります。\nIN_MIN == IN_MAX のときは OUT_MIN です。',
    args: ['1番目 = IN: 変換する入力値 (アドレスまたは定数)', '2番目 = IN_MIN: 入力最小', '3番目 = IN_MAX: 入力最大', '4番目 = OUT: 結果の格納先 (★4番目のトークンが格納先、通常 R レジスタ)', '5番目 = OUT_MIN: 出力最小', '6番目 = OUT_MAX: 出力最大'],
    example: 'SCALE D0 0 1023 R0 0 100 (D0 の 0~1023 の ADC 値を 0~100 に変換して R0 に格納)',
  },
});

// --------------------------------------------------------- latch, logic

for (const [kw, set] of [['SET', true], ['RST', false]] as const) {
  put(kw, {
    ko: { fullName: set ? '셋 코일 (래치)' : '리셋 코일 (래치 해제)', detail: set ? '래치(셋 코일). 조건이 참이면 비트를 ON으로 유지(자기 유지)' : '래치 해제(리셋 코일). 조건이 참이면 비트를 OFF로 지움', summary: set ? '조건이 참이 되면 비트를 ON으로 하고, 조건이 거짓이 되어도 유지합니다.' : '조건이 참이 되면 비트를 OFF로 합니다.', args: ['1번째 = 대상 비트: P, M, D5.3·C2.15 같은 워드의 비트, 또는 Arduino 변수의 bool이나 비트 (타이머와 카운터는 T/C 리셋 코일로 리셋합니다)'], example: `${kw} M0` },
    en: { fullName: set ? 'Set Coil (Latch)' : 'Reset Coil (Unlatch)', detail: set ? 'latch (set coil). Holds the bit ON when the condition is true (self-holding)' : 'unlatch (reset coil). Clears the bit OFF when the condition is true', summary: set ? 'Turns the bit ON when the condition is true and keeps it ON after the condition turns false.' : 'Turns the bit OFF when the condition is true.', args: ['1st = target bit: P, M, a bit of a word such as D5.3 or C2.15, or a bool or bit of an Arduino variable (timers and counters are reset by a reset coil on T/C)'], example: `${kw} M0` },
    ja: { fullName: set ? 'セットコイル (ラッチ)' : 'リセットコイル (ラッチ解除)', detail: set ? 'ラッチ (セットコイル)。条件が真のときビットを ON に保持 (自己保持)' : 'ラッチ解除 (リセットコイル)。条件が真のときビットを OFF に', summary: set ? '条件が真になるとビットを ON にし、条件が偽になっても保持します。' : '条件が真になるとビットを OFF にします。', args: ['1番目 = 対象ビット: P、M、D5.3・C2.15 のようなワードのビット、または Arduino 変数の bool かビット (タイマーとカウンターは T/C のリセットコイルでリセットします)'], example: `${kw} M0` },
  });
}

for (const [kw, inverted] of [['JMP', false], ['JMPN', true]] as const) {
  put(kw, {
    ko: {
      fullName: inverted ? '조건 불성립 점프' : '점프', detail: inverted ? '반전 조건 점프. 왼쪽 접점이 OFF이면 레이블로 점프' : '조건 점프. 왼쪽 접점이 ON이면 레이블로 점프(건너뛴 출력은 유지)',
      summary: `왼쪽 접점 입력이 ${inverted ? 'OFF' : 'ON'}이면 같은 래더 안의 지정한 레이블로 점프합니다. 점프하면 레이블 앞의 렁은 건너뛰어 그 출력은 이전 상태를 유지합니다. 레이블은 다른 셀에 입력한 영숫자 식별자입니다.`,
      args: ['1번째 = 레이블: 영숫자 식별자'], example: `${kw} L1 (레이블 L1로 점프)`,
    },
    en: {
      fullName: inverted ? 'Jump if Not' : 'Jump', detail: inverted ? 'inverted conditional jump. Jumps to the label if the left contact is OFF' : 'conditional jump. Jumps to the label if the left contact is ON (skipped outputs hold)',
      summary: `If the left contact input is ${inverted ? 'OFF' : 'ON'}, jumps to the specified label within the same ladder. On the jump the rungs before the label are skipped, so their outputs hold (keep) their previous state. The label is any alphanumeric identifier entered in another cell.`,
      args: ['1st = label: an alphanumeric identifier'], example: `${kw} L1 (jumps to the label L1)`,
    },
    ja: {
      fullName: inverted ? '条件不成立ジャンプ' : 'ジャンプ', detail: inverted ? '反転条件ジャンプ。左の接点が OFF ならラベルへジャンプ' : '条件ジャンプ。左の接点が ON ならラベルへジャンプ (飛ばした出力は保持)',
      summary: `左の接点入力が ${inverted ? 'OFF' : 'ON'} なら、同じラダー内の指定ラベルへジャンプします。ジャンプするとラベルより前のラングは飛ばされ、その出力は前の状態を保持します。ラベルは別のセルに入力した英数字の識別子です。`,
      args: ['1番目 = ラベル: 英数字の識別子'], example: `${kw} L1 (ラベル L1 へジャンプ)`,
    },
  });
}

put('MCS', {
  ko: { fullName: '마스터 컨트롤 셋', detail: '마스터 컨트롤 셋(중첩 레벨 0~15). 입력이 OFF이면 MCSCLR까지의 영역 코일을 OFF로 강제', summary: '중첩 레벨 N(0~15)의 마스터 컨트롤 영역을 시작합니다. MCS 0이 최상위(가장 높은 우선순위)이고 안쪽 중첩일수록 큰 번호를 씁니다. 이 렁의 왼쪽 접점 입력이 OFF이면 짝이 되는 MCSCLR까지 영역의 코일이 OFF로 강제됩니다. 영역의 게이트는 이 렁의 왼쪽 접점 입력으로 정해집니다.', args: ['1번째 = 중첩 레벨 0~15'], example: 'MCS 0' },
  en: { fullName: 'Master Control Set', detail: 'master control set (nesting level 0~15). Forces zone coils OFF up to MCSCLR when input is OFF', summary: "Starts a master control zone at nesting level N (0~15). MCS 0 is the top level (highest priority) and inner nestings use larger numbers. If this rung's left contact input is OFF, the zone coils are forced OFF up to the matching MCSCLR. The zone gate is determined by this rung's left contact input.", args: ['1st = nesting level 0~15'], example: 'MCS 0' },
  ja: { fullName: 'マスタコントロールセット', detail: 'マスタコントロールセット (ネストレベル 0~15)。入力が OFF なら MCSCLR までのゾーンのコイルを OFF に強制', summary: 'ネストレベル N (0~15) のマスタコントロールゾーンを開始します。MCS 0 が最上位 (最優先) で、内側のネストほど大きい番号を使います。このラングの左の接点入力が OFF なら、対応する MCSCLR までのゾーンのコイルが OFF に強制されます。ゾーンのゲートはこのラングの左の接点入力で決まります。', args: ['1番目 = ネストレベル 0~15'], example: 'MCS 0' },
});
put('MCSCLR', {
  ko: { fullName: '마스터 컨트롤 해제', detail: '마스터 컨트롤 해제. MCSCLR N은 레벨 N과 그 안쪽 영역을 모두 끝냄', summary: '마스터 컨트롤 영역을 끝냅니다. MCSCLR N은 레벨 N과 그 안쪽에 열린 모든 영역(번호 ≥ N)을 끝냅니다.', args: ['1번째 = 중첩 레벨 0~15'], example: 'MCSCLR 0' },
  en: { fullName: 'Master Control Clear', detail: 'master control clear. MCSCLR N ends level N and all of its inner zones', summary: 'Ends a master control zone. MCSCLR N ends level N and all of its inner open zones (numbers ≥ N).', args: ['1st = nesting level 0~15'], example: 'MCSCLR 0' },
  ja: { fullName: 'マスタコントロールクリア', detail: 'マスタコントロールクリア。MCSCLR N はレベル N とその内側のゾーンをすべて終了', summary: 'マスタコントロールゾーンを終了します。MCSCLR N はレベル N とその内側で開いているすべてのゾーン (番号 ≥ N) を終了します。', args: ['1番目 = ネストレベル 0~15'], example: 'MCSCLR 0' },
});

export const boxfnDesc = {
  ko: { category: categories.ko, ...out.ko },
  en: { category: categories.en, ...out.en },
  ja: { category: categories.ja, ...out.ja },
};
