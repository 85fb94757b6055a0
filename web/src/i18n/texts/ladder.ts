// The ladder editor: tool bar, grid, cells, status line, context menu and
// the find bar; and the editor's notifications, kept in the toast namespace.
const kinds = {
  ko: { setCoil: '셋 코일', resetCoil: '리셋 코일', reverse: '신호 반전' },
  en: { setCoil: 'Set Coil', resetCoil: 'Reset Coil', reverse: 'Signal Invert' },
  ja: { setCoil: 'セットコイル', resetCoil: 'リセットコイル', reverse: '信号反転' },
};

// What screen readers hear of the grid: the name of every cell kind, the
// cell's name around it, the name of a stretch of empty positions in a row,
// and the context menu's number formats.
const named = {
  ko: {
    itemType: {
      none: '빈 칸', contactA: 'A접점', contactB: 'B접점', lineH: '가로선', lineV: '세로선', outCoil: '출력 코일',
      risingEdge: '상승 에지', fallingEdge: '하강 에지', func: '박스 함수',
    },
    cell: { ariaLabel: '{{kind}}, {{row}}행 {{col}}열', ariaLinkedSuffix: ' (아래 행과 연결됨)', ariaEmptyRun: '빈 칸, {{row}}행 {{from}}~{{to}}열', ariaWireRun: '가로선, {{row}}행 {{from}}~{{to}}열',
      ariaLive: ', {{state}}', liveOn: '켜짐', liveOff: '꺼짐', liveUnknown: '알 수 없음', ariaOperandValue: '{{operand}} = {{value}}' },
    format: {
      signedDecimal: '부호 있는 10진수', unsignedDecimal: '부호 없는 10진수', hex: '16진수', binary: '2진수', float: '부동소수점',
    },
  },
  en: {
    itemType: {
      none: 'Empty', contactA: 'NO Contact', contactB: 'NC Contact', lineH: 'Horizontal Line', lineV: 'Vertical Line',
      outCoil: 'Output Coil', risingEdge: 'Rising Edge', fallingEdge: 'Falling Edge', func: 'Box Function',
    },
    cell: { ariaLabel: '{{kind}} cell at row {{row}}, col {{col}}', ariaLinkedSuffix: ' (linked to below)', ariaEmptyRun: 'Empty cells at row {{row}}, col {{from}} to {{to}}', ariaWireRun: 'Horizontal lines at row {{row}}, col {{from}} to {{to}}',
      ariaLive: ', {{state}}', liveOn: 'on', liveOff: 'off', liveUnknown: 'unknown', ariaOperandValue: '{{operand}} = {{value}}' },
    format: {
      signedDecimal: 'Signed Decimal', unsignedDecimal: 'Unsigned Decimal', hex: 'Hexdecimal', binary: 'Binary', float: 'Floating Point',
    },
  },
  ja: {
    itemType: {
      none: '空き', contactA: 'a接点', contactB: 'b接点', lineH: '横線', lineV: '縦線', outCoil: '出力コイル',
      risingEdge: '立上りエッジ', fallingEdge: '立下りエッジ', func: 'ボックス関数',
    },
    cell: { ariaLabel: '{{kind}}、{{row}} 行 {{col}} 列', ariaLinkedSuffix: ' (下の行と接続)', ariaEmptyRun: '空き、{{row}} 行 {{from}}〜{{to}} 列', ariaWireRun: '横線、{{row}} 行 {{from}}〜{{to}} 列',
      ariaLive: '、{{state}}', liveOn: 'オン', liveOff: 'オフ', liveUnknown: '不明', ariaOperandValue: '{{operand}} = {{value}}' },
    format: {
      signedDecimal: '符号付き 10 進数', unsignedDecimal: '符号なし 10 進数', hex: '16 進数', binary: '2 進数', float: '浮動小数点',
    },
  },
};

export const ladder = {
  ko: {
    tool: {
      ariaLabel: '래더 도구',
      clickDrag: '클릭/드래그',
      noContact: 'A접점', noContactHint: 'A접점 (NO 접점)',
      ncContact: 'B접점', ncContactHint: 'B접점 (NC 접점)',
      line: '가로선', lineHint: '가로선 (수평 배선)',
      vertical: '세로선', verticalHint: '세로선 토글 (셀 오른쪽 세로선 — 기존 접점 유지)',
      setCoil: '셋 코일', setCoilHint: '셋 코일 (래치)',
      resetCoil: '리셋 코일', resetCoilHint: '리셋 코일 (래치 해제)',
      outCoil: '출력 코일', outCoilHint: '출력 코일',
      reverse: '반전', reverseHint: '신호 반전 NOT (Phase 2b codegen)',
      risingEdge: '상승 에지', risingEdgeHint: '상승 에지 (rising)',
      fallingEdge: '하강 에지', fallingEdgeHint: '하강 에지 (falling)',
      boxFunc: '박스 함수', boxFuncHint: '박스 함수 (TON, CTU 등)',
    },
    itemType: { ...kinds.ko, ...named.ko.itemType },
    format: named.ko.format,
    grid: { ariaLabel: '래더 그리드' },
    cell: {
      ...named.ko.cell,
      ariaUnresolvedSuffix: ': {{pending}} (미해결 심볼)',
      unresolvedTitle: '{{pending}} (미해결 심볼)',
      arduinoVarUnmonitored: 'Arduino 변수 값은 모니터링되지 않습니다',
      editorAriaLabel: '셀 편집 R{{row}} C{{col}}',
    },
    status: {
      hint: '셀을 클릭하거나 화살표 키로 이동하세요. Enter로 편집, F 키로 도구, Delete로 지우기.',
      selected: '선택',
      emptyCell: '빈 셀',
    },
    contextMenu: {
      monitoringOn: '모니터링 ON', monitoringOff: '모니터링 OFF', upload: '업로드', writeMemory: 'Arduino에 값 쓰기',
      insertCell: '셀 삽입', deleteCellShift: '셀 삭제', insertRow: '행 삽입', deleteRow: '행 삭제',
    },
    find: {
      searchLabel: '찾기', searchPlaceholder: '검색', search: '검색', prev: '이전', next: '다음', noResults: '결과 없음', close: '닫기',
      replaceLabel: '바꾸기', replacePlaceholder: '바꿀 내용', replace: '바꾸기', replaceAll: '모두 바꾸기',
      wholeWord: '단어 단위', boxFunction: '박스 함수', scopeAll: '모든 래더', scopeCurrent: '현재 래더', replacedCount: '{{count}}개 바뀜',
    },
  },
  en: {
    tool: {
      ariaLabel: 'Ladder Tools',
      clickDrag: 'Click/Drag',
      noContact: 'NO Contact', noContactHint: 'NO Contact (A contact)',
      ncContact: 'NC Contact', ncContactHint: 'NC Contact (B contact)',
      line: 'Line', lineHint: 'Line (horizontal wire)',
      vertical: 'Vertical', verticalHint: 'Toggle vertical wire (cell right vertical — keeps existing contact)',
      setCoil: 'Set Coil', setCoilHint: 'Set Coil (latch)',
      resetCoil: 'Reset Coil', resetCoilHint: 'Reset Coil (un-latch)',
      outCoil: 'Output Coil', outCoilHint: 'Output Coil',
      reverse: 'Invert', reverseHint: 'Signal Invert NOT (Phase 2b codegen)',
      risingEdge: 'Rising Edge', risingEdgeHint: 'Positive Edge (rising)',
      fallingEdge: 'Falling Edge', fallingEdgeHint: 'Negative Edge (falling)',
      boxFunc: 'Box Function', boxFuncHint: 'Box Function (TON, CTU, etc.)',
    },
    itemType: { ...kinds.en, ...named.en.itemType },
    format: named.en.format,
    grid: { ariaLabel: 'Ladder Grid' },
    cell: {
      ...named.en.cell,
      ariaUnresolvedSuffix: ': {{pending}} (unresolved symbol)',
      unresolvedTitle: '{{pending}} (unresolved symbol)',
      arduinoVarUnmonitored: 'Arduino variable values are not monitored',
      editorAriaLabel: 'Edit cell R{{row}} C{{col}}',
    },
    status: {
      hint: 'Click a cell or move with arrow keys, Enter to edit, F-keys for tools, Delete to clear.',
      selected: 'Selected',
      emptyCell: 'Empty cell',
    },
    contextMenu: {
      monitoringOn: 'Monitoring ON', monitoringOff: 'Monitoring OFF', upload: 'Upload', writeMemory: 'Write Value to Arduino',
      insertCell: 'Insert Cell', deleteCellShift: 'Delete Cell', insertRow: 'Insert Row', deleteRow: 'Delete Row',
    },
    find: {
      searchLabel: 'Find', searchPlaceholder: 'Search', search: 'Search', prev: 'Previous', next: 'Next', noResults: 'No results', close: 'Close',
      replaceLabel: 'Replace', replacePlaceholder: 'Replace with', replace: 'Replace', replaceAll: 'Replace All',
      wholeWord: 'Whole word', boxFunction: 'Box function', scopeAll: 'All ladders', scopeCurrent: 'Current ladder', replacedCount: '{{count}} replaced',
    },
  },
  ja: {
    tool: {
      ariaLabel: 'ラダーツール',
      clickDrag: 'クリック/ドラッグ',
      noContact: 'a接点', noContactHint: 'a接点 (NO 接点)',
      ncContact: 'b接点', ncContactHint: 'b接点 (NC 接点)',
      line: '横線', lineHint: '横線 (水平配線)',
      vertical: '縦線', verticalHint: '縦線の切替 (セル右側の縦線 — 既存の接点は保持)',
      setCoil: 'セットコイル', setCoilHint: 'セットコイル (ラッチ)',
      resetCoil: 'リセットコイル', resetCoilHint: 'リセットコイル (ラッチ解除)',
      outCoil: '出力コイル', outCoilHint: '出力コイル',
      reverse: '反転', reverseHint: '信号反転 NOT (Phase 2b codegen)',
      risingEdge: '立上り', risingEdgeHint: '立上りエッジ (rising)',
      fallingEdge: '立下り', fallingEdgeHint: '立下りエッジ (falling)',
      boxFunc: 'ボックス関数', boxFuncHint: 'ボックス関数 (TON, CTU など)',
    },
    itemType: { ...kinds.ja, ...named.ja.itemType },
    format: named.ja.format,
    grid: { ariaLabel: 'ラダーグリッド' },
    cell: {
      ...named.ja.cell,
      ariaUnresolvedSuffix: ': {{pending}} (未解決シンボル)',
      unresolvedTitle: '{{pending}} (未解決シンボル)',
      arduinoVarUnmonitored: 'Arduino 変数の値はモニタリングされません',
      editorAriaLabel: 'セル編集 R{{row}} C{{col}}',
    },
    status: {
      hint: 'セルをクリックするか矢印キーで移動します。Enter で編集、F キーでツール、Delete で消去。',
      selected: '選択',
      emptyCell: '空セル',
    },
    contextMenu: {
      monitoringOn: 'モニタリング ON', monitoringOff: 'モニタリング OFF', upload: 'アップロード', writeMemory: 'Arduino に値を書き込む',
      insertCell: 'セル挿入', deleteCellShift: 'セル削除', insertRow: '行挿入', deleteRow: '行削除',
    },
    find: {
      searchLabel: '検索', searchPlaceholder: '検索', search: '検索', prev: '前へ', next: '次へ', noResults: '結果なし', close: '閉じる',
      replaceLabel: '置換', replacePlaceholder: '置換後', replace: '置換', replaceAll: 'すべて置換',
      wholeWord: '単語単位', boxFunction: 'ボックス関数', scopeAll: 'すべてのラダー', scopeCurrent: '現在のラダー', replacedCount: '{{count}} 件置換',
    },
  },
};

/** The ladder editor's notifications, in the toast namespace under `ladder`. */
export const ladderToasts = {
  ko: {
    insertCellFull: '더 밀 수 없습니다 — 맨 오른쪽 열이 가득 찼습니다.',
    clipboardVersionTooNew: '클립보드의 래더 복사본은 더 새로운 버전에서 온 것이라 붙여 넣을 수 없습니다. VELKA Studio 2를 최신 버전으로 업데이트한 뒤 다시 시도하세요.',
    clipboardCorrupt: '클립보드의 래더 복사본이 손상되어 붙여 넣을 수 없습니다. 원본에서 다시 복사하세요.',
    slotPasteNoRange: '이 함수 박스는 인수 위치를 알 수 없어 값을 붙여 넣을 수 없습니다. Enter로 박스를 열어 직접 편집하세요.',
    slotPasteFirstLineOnly: '클립보드에 여러 줄이 있어 첫 줄만 인수에 붙여 넣었습니다.',
    boxPasteNoRoom: '함수 박스를 놓을 자리가 부족합니다 — 커서부터 {{cols}}열이 필요합니다. 더 왼쪽이나 빈 행에 붙여 넣으세요.',
  },
  en: {
    insertCellFull: 'Cannot shift further — the rightmost column is full.',
    clipboardVersionTooNew: 'The ladder copy on the clipboard comes from a newer version and cannot be pasted. Update VELKA Studio 2 to the latest version and try again.',
    clipboardCorrupt: 'The ladder copy on the clipboard is damaged and cannot be pasted. Copy it again from the original.',
    slotPasteNoRange: 'This function box does not expose its argument positions, so a value cannot be pasted into it. Press Enter to open the box and edit it directly.',
    slotPasteFirstLineOnly: 'The clipboard held several lines, so only the first line was pasted into the argument.',
    boxPasteNoRoom: 'There is not enough room for the function box — it needs {{cols}} columns starting at the cursor. Paste it further left or on an empty row.',
  },
  ja: {
    insertCellFull: 'これ以上ずらせません — 右端の列がいっぱいです。',
    clipboardVersionTooNew: 'クリップボードのラダーコピーは新しいバージョンのもので、貼り付けできません。VELKA Studio 2 を最新版に更新してからもう一度お試しください。',
    clipboardCorrupt: 'クリップボードのラダーコピーが壊れているため貼り付けできません。元からもう一度コピーしてください。',
    slotPasteNoRange: 'この関数ボックスは引数の位置を示さないため、値を貼り付けできません。Enter でボックスを開いて直接編集してください。',
    slotPasteFirstLineOnly: 'クリップボードに複数行があったため、最初の行だけを引数に貼り付けました。',
    boxPasteNoRoom: '関数ボックスを置く場所が足りません — カーソルから {{cols}} 列が必要です。もっと左か空の行に貼り付けてください。',
  },
};

/** The toast namespace with the ladder editor's notifications added. */
export function withLadderToasts<T extends Record<'ko' | 'en' | 'ja', object>>(toast: T): T {
  return {
    ko: { ...toast.ko, ladder: ladderToasts.ko },
    en: { ...toast.en, ladder: ladderToasts.en },
    ja: { ...toast.ja, ladder: ladderToasts.ja },
  } as T;
}
