// The settings dialog: its tabs, the key-binding editor with the chord
// capture, the command names, and the interface languages.
const commandsEn = {
  file: {
    open: 'Open', save: 'Save', saveAs: 'Save As', new: 'New Project', printCode: 'Print',
    memorySettings: 'Memory Settings', ladderDesign: 'Ladder Design', pinMap: 'Pin Map', memoryMap: 'Used Memory Map',
    eepromRetain: 'EEPROM Retain',
  },
  view: {
    toggleSidebar: 'Toggle Sidebar', togglePanel: 'Toggle Panel', toggleMonitoring: 'Toggle Monitoring',
    toggleSymbols: 'Symbol Table',
  },
  build: { run: 'Build', upload: 'Upload' },
  editor: {
    moveUp: 'Move Up', moveDown: 'Move Down', moveLeft: 'Move Left', moveRight: 'Move Right',
    extendSelectionUp: 'Extend Selection Up', extendSelectionDown: 'Extend Selection Down',
    extendSelectionLeft: 'Extend Selection Left', extendSelectionRight: 'Extend Selection Right',
    deleteCell: 'Delete Cell', copyCells: 'Copy Cells', cutCells: 'Cut Cells', pasteCells: 'Paste Cells',
    undoLadder: 'Undo', redoLadder: 'Redo',
    setCellTypeContactA: 'NO Contact', setCellTypeContactB: 'NC Contact', setCellTypeReverse: 'Invert',
    setCellTypeLineH: 'Horizontal Line', setCellTypeLineV: 'Vertical Line', setCellTypeRisingEdge: 'Rising Edge',
    setCellTypeFallingEdge: 'Falling Edge', setCellTypeOutCoil: 'Output Coil', setCellTypeSetCoil: 'Set Coil',
    setCellTypeResetCoil: 'Reset Coil', setCellTypeFunc: 'Function Box',
    reorderUp: 'Move Tab Up', reorderDown: 'Move Tab Down', insertCell: 'Insert Cell', deleteCellShift: 'Delete Cell (Shift)',
    insertRow: 'Insert Row', deleteRow: 'Delete Row', findInLadder: 'Find / Replace in Ladder',
    writeBitOn: 'Write Bit On', writeBitOff: 'Write Bit Off',
  },
};

const commandsKo = {
  file: {
    open: '열기', save: '저장', saveAs: '다른 이름으로 저장', new: '새 프로젝트', printCode: '인쇄',
    memorySettings: '메모리 설정', ladderDesign: '래더 디자인', pinMap: '핀 맵', memoryMap: '사용 메모리 맵',
    eepromRetain: 'EEPROM 유지',
  },
  view: {
    toggleSidebar: '사이드바 전환', togglePanel: '패널 전환', toggleMonitoring: '모니터링 전환', toggleSymbols: '심볼 테이블',
  },
  build: { run: '빌드', upload: '업로드' },
  editor: {
    moveUp: '위로 이동', moveDown: '아래로 이동', moveLeft: '왼쪽으로 이동', moveRight: '오른쪽으로 이동',
    extendSelectionUp: '위로 선택 확장', extendSelectionDown: '아래로 선택 확장',
    extendSelectionLeft: '왼쪽으로 선택 확장', extendSelectionRight: '오른쪽으로 선택 확장',
    deleteCell: '셀 삭제', copyCells: '셀 복사', cutCells: '셀 잘라내기', pasteCells: '셀 붙여넣기',
    undoLadder: '실행 취소', redoLadder: '다시 실행',
    setCellTypeContactA: 'A접점', setCellTypeContactB: 'B접점', setCellTypeReverse: '반전',
    setCellTypeLineH: '가로선', setCellTypeLineV: '세로선', setCellTypeRisingEdge: '상승 에지',
    setCellTypeFallingEdge: '하강 에지', setCellTypeOutCoil: '출력 코일', setCellTypeSetCoil: '셋 코일',
    setCellTypeResetCoil: '리셋 코일', setCellTypeFunc: '함수 박스',
    reorderUp: '탭 위로 이동', reorderDown: '탭 아래로 이동', insertCell: '셀 삽입', deleteCellShift: '셀 삭제(당기기)',
    insertRow: '행 삽입', deleteRow: '행 삭제', findInLadder: '래더에서 찾기/바꾸기',
    writeBitOn: '비트 켜기 쓰기', writeBitOff: '비트 끄기 쓰기',
  },
};

const commandsJa = {
  file: {
    open: '開く', save: '保存', saveAs: '名前を付けて保存', new: '新規プロジェクト', printCode: '印刷',
    memorySettings: 'メモリ設定', ladderDesign: 'ラダーデザイン', pinMap: 'ピンマップ', memoryMap: '使用メモリマップ',
    eepromRetain: 'EEPROM 保持',
  },
  view: {
    toggleSidebar: 'サイドバー切り替え', togglePanel: 'パネル切り替え', toggleMonitoring: 'モニタリング切り替え',
    toggleSymbols: 'シンボルテーブル',
  },
  build: { run: 'ビルド', upload: 'アップロード' },
  editor: {
    moveUp: '上へ移動', moveDown: '下へ移動', moveLeft: '左へ移動', moveRight: '右へ移動',
    extendSelectionUp: '選択を上へ拡張', extendSelectionDown: '選択を下へ拡張',
    extendSelectionLeft: '選択を左へ拡張', extendSelectionRight: '選択を右へ拡張',
    deleteCell: 'セル削除', copyCells: 'セルをコピー', cutCells: 'セルを切り取り', pasteCells: 'セルを貼り付け',
    undoLadder: '元に戻す', redoLadder: 'やり直し',
    setCellTypeContactA: 'a接点', setCellTypeContactB: 'b接点', setCellTypeReverse: '反転',
    setCellTypeLineH: '横線', setCellTypeLineV: '縦線', setCellTypeRisingEdge: '立ち上がりエッジ',
    setCellTypeFallingEdge: '立ち下がりエッジ', setCellTypeOutCoil: '出力コイル', setCellTypeSetCoil: 'セットコイル',
    setCellTypeResetCoil: 'リセットコイル', setCellTypeFunc: 'ファンクションボックス',
    reorderUp: 'タブを上へ移動', reorderDown: 'タブを下へ移動', insertCell: 'セル挿入', deleteCellShift: 'セル削除(詰める)',
    insertRow: '行挿入', deleteRow: '行削除', findInLadder: 'ラダー内検索/置換',
    writeBitOn: 'ビットON書き込み', writeBitOff: 'ビットOFF書き込み',
  },
};

export const settings = {
  ko: {
    modal: {
      title: '설정', close: '설정 닫기', tablist: '설정 분류',
      tabs: { general: '일반', shortcuts: '단축키', ladderDisplay: '래더 설정', ladderDesign: '래더 디자인' },
    },
    general: {
      libraryFolder: {
        title: '사용자 라이브러리 폴더',
        hint: '라이브러리 설치, 가져오기, 폴더 열기에 쓰는 위치입니다. 바꿔도 기존 파일은 옮겨지지 않습니다.',
        browse: '찾아보기', restoreDefault: '기본값 복원',
      },
      platformFolder: {
        title: '플랫폼 폴더',
        hint: 'KESTRAN 보드 코어와 툴체인 폴더입니다. 빌드와 자동 완성이 이 폴더를 참조하며, 직접 수정하거나 버전을 바꿀 수 있습니다.',
        open: '플랫폼 폴더 열기',
      },
      uploadVerify: {
        title: '업로드', label: '업로드 후 검증',
        hint: '보드에서 프로그램을 다시 읽어 비교합니다. 업로드 시간이 약 두 배로 늘어납니다. 프로그램/EEPROM 초기화와 새로 만드는 프로그램 업로더에도 적용됩니다.',
      },
      autoSend: {
        title: '오류 보고', label: '오류 보고 자동 전송',
        hint: '충돌이나 오류가 나면 진단 정보를 자동으로 보냅니다. 도움말 메뉴의 수동 버그 보고는 이 설정과 관계없이 전송됩니다.',
      },
    },
    language: {
      title: '언어', ko: '한국어', en: 'English', ja: '日本語',
      editorRestart: '코드 편집기 자체의 메뉴와 메시지는 스튜디오를 다음에 시작할 때 이 언어로 바뀝니다.',
    },
    ladderDisplay: {
      monitoringPort: {
        title: '모니터링 포트', hint: '펌웨어가 선택한 포트로 래더 모니터링 데이터를 보냅니다 (다음 빌드/업로드부터 적용).',
        none: '끄기', serial: 'Serial', serial1: 'Serial1', serial2: 'Serial2', serial3: 'Serial3',
      },
      desc: '래더 셀에 심볼(주소 별칭)을 표시하는 방법입니다. 이 PC의 전역 사용자 설정이며 프로젝트별 래더 디자인과는 별개입니다.',
      groupAria: '래더 심볼 표시 방식',
      addrSym: { label: '주소 + 심볼', hint: '셀에 심볼(위)과 주소(아래)를 두 줄로 표시합니다.' },
      sym: { label: '심볼만', hint: '심볼이 있으면 심볼만 표시합니다(없으면 주소).' },
      ladderEnabled: { label: '래더 사용', hint: '해제하면 Arduino 코드만 사용합니다.' },
      doubleCoilCheck: {
        label: '중복 코일 검사',
        hint: '켜면 같은 메모리(P, M, D 비트, Arduino 변수)를 두 개 이상의 출력 코일이 쓰거나 같은 타이머/카운터 번호를 두 개 이상의 박스가 쓸 때 오류로 보고합니다. SET/RESET 코일은 세지 않습니다.',
      },
      autoContactEdit: {
        label: '접점 생성 시 입력 상자 자동 열기',
        hint: 'F2, F3 등으로 접점을 만들면 입력 상자가 자동으로 열립니다.',
      },
    },
    ladderDesign: {
      notice: '현재 테마({{theme}})에만 적용됩니다. 비워 두면 기본값을 씁니다.',
      theme: { dark: '다크', light: '라이트' },
      colors: {
        legend: '색상', grid: '셀 색상', cellSelected: '선택된 셀 색상', diagram: '선 색상', text: '글자 색상',
        symbol: '심볼 색상', monitor: '모니터링 색상', future: '(예정)', hexAria: '{{label}} 16진수', pickAria: '{{label}} 선택',
        invalid: '⚠ 색상은 6자리 #RRGGBB로 입력하세요.',
      },
      numbers: {
        legend: '셀 크기 / 격자 / 글자 / 굵기', cellWidth: '너비(px)', cellHeight: '높이(px)', cellCols: '열 수',
        textSize: '글자 크기(px)', lineWidth: '선 굵기', range: '(기본 {{def}} · {{min}}–{{max}})',
        rangeAria: '{{label}} (기본 {{def}}, {{min}}–{{max}})', invalid: '⚠ 표시된 범위 안의 값만 입력하세요.',
      },
      factoryReset: '초기화', save: '저장',
    },
    keybindings: {
      rootAria: '단축키 사용자 지정', subtitle: '단축키 매핑', resetAll: '모두 기본값으로',
      resetAllTitle: '모든 단축키를 기본값으로 되돌립니다', conflictsAria: '단축키 충돌', conflictsTitle: '충돌하는 단축키',
      conflictLine: '{{display}}: {{labels}} — 먼저 나온 것이 우선합니다', change: '변경',
      changeTitle: '이 단축키를 다른 키로 바꿉니다', reset: '초기화', resetTitle: '이 단축키를 기본값으로 되돌립니다',
      commands: commandsKo,
    },
    capture: {
      title: '단축키 변경', prompt: '새 단축키를 누르세요. Enter로 확인, Esc로 취소합니다.', pressKey: '키를 누르세요…',
      hint: 'F1–F12 / Ctrl·Shift·Alt 조합을 쓸 수 있습니다. F 키는 웹뷰 기본 동작이 막혀 있으니 마음껏 누르세요.',
      confirm: '확인', conflict: '이 키는 이미 ‘{{label}}’에 지정되어 있습니다 — 적용해도 충돌이 남습니다',
    },
  },
  en: {
    modal: {
      title: 'Settings', close: 'Close settings', tablist: 'Settings categories',
      tabs: { general: 'General', shortcuts: 'Shortcuts', ladderDisplay: 'Ladder Settings', ladderDesign: 'Ladder Design' },
    },
    general: {
      libraryFolder: {
        title: 'User Library Folder',
        hint: 'The location used by library install, import, and open-folder actions. Changing it does not move existing files.',
        browse: 'Browse', restoreDefault: 'Restore Default',
      },
      platformFolder: {
        title: 'Platform Folder',
        hint: 'The KESTRAN board core and toolchain folder. Build and autocomplete reference this folder, and you can edit it or swap versions directly.',
        open: 'Open Platform Folder',
      },
      uploadVerify: {
        title: 'Upload', label: 'Verify after upload',
        hint: 'Reads the program back from the board and compares it. Uploads take about twice as long. Also applies to program/EEPROM reset and to newly created program uploaders.',
      },
      autoSend: {
        title: 'Error reporting', label: 'Send error reports automatically',
        hint: 'Automatically sends diagnostics on crashes or errors. Manual bug reports (Help menu) are sent regardless of this setting.',
      },
    },
    language: {
      title: 'Language', ko: '한국어', en: 'English', ja: '日本語',
      editorRestart: 'The code editor\'s own menus and messages change to this language when the studio next starts.',
    },
    ladderDisplay: {
      monitoringPort: {
        title: 'Monitoring port', hint: 'The firmware sends ladder monitoring data over the selected port (from the next build/upload).',
        none: 'Off', serial: 'Serial', serial1: 'Serial1', serial2: 'Serial2', serial3: 'Serial3',
      },
      desc: 'How symbols (address aliases) are shown in ladder cells — a global user setting (this PC). Separate from the per-project ladder design.',
      groupAria: 'Ladder symbol display mode',
      addrSym: { label: 'Address + symbol', hint: 'Shows the symbol (top) and address (bottom) on two lines in the cell.' },
      sym: { label: 'Symbol only', hint: 'Shows just the symbol if present (address otherwise).' },
      ladderEnabled: { label: 'Use Ladder', hint: 'When unchecked, only the Arduino code is used.' },
      doubleCoilCheck: {
        label: 'Duplicate coil check',
        hint: 'When checked, an error is reported if the same memory (P, M, D bits, Arduino variables) is used by two or more output coils, or the same timer/counter number by two or more boxes. SET/RESET coils are not counted.',
      },
      autoContactEdit: {
        label: 'Auto input box on contact creation',
        hint: 'Automatically opens the input box when you create a contact with F2, F3, etc.',
      },
    },
    ladderDesign: {
      notice: 'Applies only to the current theme ({{theme}}). Leave blank to use the default.',
      theme: { dark: 'Dark', light: 'Light' },
      colors: {
        legend: 'Colors', grid: 'Cell color', cellSelected: 'Selected cell color', diagram: 'Line color', text: 'Text color',
        symbol: 'Symbol color', monitor: 'Monitoring color', future: '(planned)', hexAria: '{{label}} hex', pickAria: 'Pick {{label}}',
        invalid: '⚠ Enter colors as 6-digit #RRGGBB.',
      },
      numbers: {
        legend: 'Cell size / grid / text / width', cellWidth: 'Width (px)', cellHeight: 'Height (px)', cellCols: 'Columns',
        textSize: 'Text size (px)', lineWidth: 'Line width', range: '(default {{def}} · {{min}}–{{max}})',
        rangeAria: '{{label}} (default {{def}}, {{min}}–{{max}})', invalid: '⚠ Enter values within the shown range only.',
      },
      factoryReset: 'Factory Reset', save: 'Save',
    },
    keybindings: {
      rootAria: 'Customize shortcuts', subtitle: 'Shortcut mapping', resetAll: 'Reset all to default',
      resetAllTitle: 'Reset all shortcuts to default', conflictsAria: 'Shortcut conflicts', conflictsTitle: 'Conflicting shortcuts',
      conflictLine: '{{display}}: {{labels}} — the first takes priority', change: 'Change',
      changeTitle: 'Change this shortcut to another key', reset: 'reset', resetTitle: 'Reset this shortcut to default',
      commands: commandsEn,
    },
    capture: {
      title: 'Change Shortcut', prompt: 'Press the new shortcut. Enter to confirm, Esc to cancel.', pressKey: 'Press a key…',
      hint: 'F1–F12 / Ctrl·Shift·Alt combinations allowed. F-keys have their webview default action blocked, so press freely.',
      confirm: 'Confirm', conflict: 'This key is already assigned to ‘{{label}}’ — applying it will still conflict',
    },
  },
  ja: {
    modal: {
      title: '設定', close: '設定を閉じる', tablist: '設定カテゴリ',
      tabs: { general: '一般', shortcuts: 'ショートカット', ladderDisplay: 'ラダー設定', ladderDesign: 'ラダーデザイン' },
    },
    general: {
      libraryFolder: {
        title: 'ユーザーライブラリフォルダ',
        hint: 'ライブラリのインストール、インポート、フォルダを開く操作で使う場所です。変更しても既存のファイルは移動しません。',
        browse: '参照', restoreDefault: '既定に戻す',
      },
      platformFolder: {
        title: 'プラットフォームフォルダ',
        hint: 'KESTRAN ボードコアとツールチェーンのフォルダです。ビルドと自動補完はこのフォルダを参照し、直接編集やバージョンの入れ替えができます。',
        open: 'プラットフォームフォルダを開く',
      },
      uploadVerify: {
        title: 'アップロード', label: 'アップロード後に検証',
        hint: 'ボードからプログラムを読み戻して比較します。アップロードに約2倍の時間がかかります。プログラム/EEPROM リセットと新しく作るプログラムアップローダーにも適用されます。',
      },
      autoSend: {
        title: 'エラー報告', label: 'エラー報告を自動送信',
        hint: 'クラッシュやエラーの際に診断情報を自動で送信します。ヘルプメニューからの手動バグ報告はこの設定に関係なく送信されます。',
      },
    },
    language: {
      title: '言語', ko: '한국어', en: 'English', ja: '日本語',
      editorRestart: 'コードエディター自体のメニューとメッセージは、次にスタジオを起動したときにこの言語に切り替わります。',
    },
    ladderDisplay: {
      monitoringPort: {
        title: 'モニタリングポート', hint: 'ファームウェアは選択したポートでラダーのモニタリングデータを送信します (次回のビルド/アップロードから反映)。',
        none: 'オフ', serial: 'Serial', serial1: 'Serial1', serial2: 'Serial2', serial3: 'Serial3',
      },
      desc: 'ラダーセルでのシンボル(アドレスの別名)の表示方法です。この PC のグローバルなユーザー設定で、プロジェクトごとのラダーデザインとは別です。',
      groupAria: 'ラダーシンボル表示モード',
      addrSym: { label: 'アドレス + シンボル', hint: 'セルにシンボル(上)とアドレス(下)を2行で表示します。' },
      sym: { label: 'シンボルのみ', hint: 'シンボルがあればシンボルだけを表示します(なければアドレス)。' },
      ladderEnabled: { label: 'ラダーを使用', hint: 'オフにすると Arduino コードだけを使います。' },
      doubleCoilCheck: {
        label: '二重コイルチェック',
        hint: 'オンにすると、同じメモリ(P、M、D ビット、Arduino 変数)を2つ以上の出力コイルが使う場合、または同じタイマー/カウンター番号を2つ以上のボックスが使う場合にエラーを報告します。SET/RESET コイルは数えません。',
      },
      autoContactEdit: {
        label: '接点作成時に入力ボックスを自動で開く',
        hint: 'F2、F3 などで接点を作ると入力ボックスが自動で開きます。',
      },
    },
    ladderDesign: {
      notice: '現在のテーマ({{theme}})にのみ適用されます。空欄にすると既定値を使います。',
      theme: { dark: 'ダーク', light: 'ライト' },
      colors: {
        legend: '色', grid: 'セルの色', cellSelected: '選択セルの色', diagram: '線の色', text: '文字の色',
        symbol: 'シンボルの色', monitor: 'モニタリングの色', future: '(予定)', hexAria: '{{label}} 16進', pickAria: '{{label}}を選択',
        invalid: '⚠ 色は6桁の #RRGGBB で入力してください。',
      },
      numbers: {
        legend: 'セルサイズ / グリッド / 文字 / 太さ', cellWidth: '幅(px)', cellHeight: '高さ(px)', cellCols: '列数',
        textSize: '文字サイズ(px)', lineWidth: '線の太さ', range: '(既定 {{def}} · {{min}}–{{max}})',
        rangeAria: '{{label}} (既定 {{def}}、{{min}}–{{max}})', invalid: '⚠ 表示された範囲内の値だけを入力してください。',
      },
      factoryReset: '初期化', save: '保存',
    },
    keybindings: {
      rootAria: 'ショートカットのカスタマイズ', subtitle: 'ショートカットの割り当て', resetAll: 'すべて既定に戻す',
      resetAllTitle: 'すべてのショートカットを既定に戻します', conflictsAria: 'ショートカットの競合', conflictsTitle: '競合するショートカット',
      conflictLine: '{{display}}: {{labels}} — 先のものが優先されます', change: '変更',
      changeTitle: 'このショートカットを別のキーに変更します', reset: 'リセット', resetTitle: 'このショートカットを既定に戻します',
      commands: commandsJa,
    },
    capture: {
      title: 'ショートカットの変更', prompt: '新しいショートカットを押してください。Enter で確定、Esc で取り消し。', pressKey: 'キーを押してください…',
      hint: 'F1–F12 / Ctrl·Shift·Alt の組み合わせが使えます。F キーは Web ビューの既定動作が止めてあるので自由に押せます。',
      confirm: '確定', conflict: 'このキーはすでに「{{label}}」に割り当てられています — 適用しても競合は残ります',
    },
  },
};
