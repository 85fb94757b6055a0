// The cell editors: contact, symbol and box-function dialogs, completion
// and the description panel of the box-function editor.
export const boxfn = {
  ko: {
    cvar: { description: '아두이노 변수 · {{ctype}} {{name}} ({{tab}}:{{line}})', kind: '변수' },
    cellMetadata: {
      noDesc: '(설명 없음)', specialContact: '특수 접점 — {{ms}}ms {{kind}} 펄스', kindCyclic: '주기', kindOneShot: '단발',
      constantOn: '상수 접점 — 항상 ON', constantOff: '상수 접점 — 항상 OFF',
    },
    pin: {
      title: '접점 편집', ariaLabel: '접점 편집', metaSymbol: '심볼', metaAddress: '주소', metaDescription: '설명',
      addressAriaLabel: '주소 또는 심볼', addressPlaceholder: '주소(P0), 심볼 또는 비교식(D0 > 100)',
      unresolvedWarning: '등록되지 않은 주소/심볼입니다. 그대로 저장되며 심볼/핀이 정의되면 해결됩니다.',
    },
    symbol: {
      title: '심볼로 편집', ariaLabel: '심볼로 편집', inputAriaLabel: '심볼 이름', placeholder: '심볼 이름',
      unresolvedWarning: '후보 목록에 없습니다. 새 심볼은 만들어지지 않습니다.',
    },
    field: { tcLabel: '타이머/카운터 완료 비트', tcHint: '{{address}}\n타이머/카운터 완료 비트', funcSourceUser: '사용자', funcSourceBuiltin: '내장' },
    func: {
      title: '박스 함수 편집', ariaLabel: '박스 함수 편집', codeAriaLabel: '박스 함수 코드',
      codePlaceholder: '예: TON T0 1m10s, setMotor(100), D0 = readSensor()',
    },
    desc: {
      example: '예) {{example}}',
      placeholder: 'PLC 타이머/카운터 명령을 입력하면 설명이 표시됩니다',
      previewOk: '{{presetTok}} = {{seconds}}초 = {{ticks}}틱 (×{{periodMs}}ms)',
      previewNonMultiple: '{{presetTok}}: {{periodMs}}ms 틱의 배수가 아닙니다',
      previewOverflow: '{{presetTok}}: {{limit}}',
      overflow32bit: '65535틱 초과 — 32비트 DT/DC 대상이 필요합니다',
      overflowRange: '틱 범위 초과',
      previewMemory: '{{presetTok}} = 메모리 값 (카운트 × {{periodMs}}ms)',
      previewMemorySaturates: '{{presetTok}} = 메모리 값 (카운트 × {{periodMs}}ms). T 대상은 65535 카운트에서 멈춥니다',
      previewMemoryRejected: '{{presetTok}}: 프리셋이 될 수 없습니다 — 워드와 더블워드 메모리만 됩니다',
    },
    palette: { freeCategory: '수식 (자유)', ariaLabel: '박스 함수 팔레트' },
  },
  en: {
    cvar: { description: 'Arduino variable · {{ctype}} {{name}} ({{tab}}:{{line}})', kind: 'Variable' },
    cellMetadata: {
      noDesc: '(no description)', specialContact: 'Special contact — {{ms}}ms {{kind}} pulse', kindCyclic: 'cyclic', kindOneShot: 'one-shot',
      constantOn: 'Constant contact — always ON', constantOff: 'Constant contact — always OFF',
    },
    pin: {
      title: 'Edit Contact', ariaLabel: 'Edit Contact', metaSymbol: 'Symbol', metaAddress: 'Address', metaDescription: 'Description',
      addressAriaLabel: 'Address or symbol', addressPlaceholder: 'Address (P0), symbol, or comparison (D0 > 100)',
      unresolvedWarning: 'Unregistered address/symbol. It will still be saved and resolved once the symbol/pin is defined.',
    },
    symbol: {
      title: 'Edit by Symbol', ariaLabel: 'Edit by Symbol', inputAriaLabel: 'Symbol name', placeholder: 'Symbol name',
      unresolvedWarning: 'Not in the candidate list. No new symbol will be created.',
    },
    field: { tcLabel: 'Timer/counter done bit', tcHint: '{{address}}\nTimer/counter done bit', funcSourceUser: 'User', funcSourceBuiltin: 'Built-in' },
    func: {
      title: 'Edit Box Function', ariaLabel: 'Edit Box Function', codeAriaLabel: 'Box function code',
      codePlaceholder: 'e.g. TON T0 1m10s, setMotor(100), D0 = readSensor()',
    },
    desc: {
      example: 'e.g.) {{example}}',
      placeholder: 'Enter a PLC timer/counter instruction to see its description',
      previewOk: '{{presetTok}} = {{seconds}}s = {{ticks}} ticks (×{{periodMs}}ms)',
      previewNonMultiple: '{{presetTok}}: not a multiple of the {{periodMs}}ms tick',
      previewOverflow: '{{presetTok}}: {{limit}}',
      overflow32bit: 'Exceeds 65535 ticks — requires a 32-bit DT/DC target',
      overflowRange: 'Tick range exceeded',
      previewMemory: '{{presetTok}} = memory value (count × {{periodMs}}ms)',
      previewMemorySaturates: '{{presetTok}} = memory value (count × {{periodMs}}ms). A T target stops at 65535 counts',
      previewMemoryRejected: '{{presetTok}}: cannot be a preset — only word and double-word memory is accepted',
    },
    palette: { freeCategory: 'Expression (free)', ariaLabel: 'Box function palette' },
  },
  ja: {
    cvar: { description: 'Arduino 変数 · {{ctype}} {{name}} ({{tab}}:{{line}})', kind: '変数' },
    cellMetadata: {
      noDesc: '(説明なし)', specialContact: '特殊接点 — {{ms}}ms {{kind}} パルス', kindCyclic: '周期', kindOneShot: 'ワンショット',
      constantOn: '定数接点 — 常時 ON', constantOff: '定数接点 — 常時 OFF',
    },
    pin: {
      title: '接点の編集', ariaLabel: '接点の編集', metaSymbol: 'シンボル', metaAddress: 'アドレス', metaDescription: '説明',
      addressAriaLabel: 'アドレスまたはシンボル', addressPlaceholder: 'アドレス (P0)、シンボル、または比較 (D0 > 100)',
      unresolvedWarning: '未登録のアドレス/シンボルです。そのまま保存され、シンボル/ピンが定義されると解決されます。',
    },
    symbol: {
      title: 'シンボルで編集', ariaLabel: 'シンボルで編集', inputAriaLabel: 'シンボル名', placeholder: 'シンボル名',
      unresolvedWarning: '候補一覧にありません。新しいシンボルは作られません。',
    },
    field: { tcLabel: 'タイマ/カウンタ完了ビット', tcHint: '{{address}}\nタイマ/カウンタ完了ビット', funcSourceUser: 'ユーザー', funcSourceBuiltin: '組み込み' },
    func: {
      title: 'ボックス関数の編集', ariaLabel: 'ボックス関数の編集', codeAriaLabel: 'ボックス関数コード',
      codePlaceholder: '例: TON T0 1m10s, setMotor(100), D0 = readSensor()',
    },
    desc: {
      example: '例) {{example}}',
      placeholder: 'PLC のタイマ/カウンタ命令を入力すると説明が表示されます',
      previewOk: '{{presetTok}} = {{seconds}}秒 = {{ticks}} ティック (×{{periodMs}}ms)',
      previewNonMultiple: '{{presetTok}}: {{periodMs}}ms ティックの倍数ではありません',
      previewOverflow: '{{presetTok}}: {{limit}}',
      overflow32bit: '65535 ティック超過 — 32ビットの DT/DC ターゲットが必要です',
      overflowRange: 'ティック範囲を超えています',
      previewMemory: '{{presetTok}} = メモリ値 (カウント × {{periodMs}}ms)',
      previewMemorySaturates: '{{presetTok}} = メモリ値 (カウント × {{periodMs}}ms)。T ターゲットは 65535 カウントで止まります',
      previewMemoryRejected: '{{presetTok}}: プリセットにできません — ワードとダブルワードのメモリのみ',
    },
    palette: { freeCategory: '式 (自由)', ariaLabel: 'ボックス関数パレット' },
  },
};
