// Menu bar, activity bar and window buttons.
export const menu = {
  ko: {
    file: {
      title: '파일', new: '새로 만들기', open: '열기', save: '저장', saveAs: '다른 이름으로 저장',
      printCode: '인쇄', memorySettings: '메모리 영역 설정', ladderDesign: '래더 디자인 설정',
      pinMap: '래더 핀 맵 설정', memoryMap: '사용 메모리', eepromRetain: 'EEPROM 유지',
      changeBoard: '보드 변경', settings: '환경 설정', quit: '종료',
    },
    edit: { title: '편집', undo: '실행 취소', redo: '다시 실행', cut: '잘라내기', copy: '복사', paste: '붙여넣기', delete: '삭제' },
    view: { title: '보기', toggleSidebar: '사이드바 전환', togglePanel: '패널 전환', toggleMonitoring: '모니터링 전환' },
    run: {
      title: '실행', build: '빌드', upload: '업로드', resetProgram: '프로그램 초기화...', resetEeprom: 'EEPROM 초기화...',
      cancelUpload: '업로드 취소', communication: '통신', writeValueToArduino: 'Arduino에 값 쓰기',
      memoryWriteTable: '메모리 쓰기 목록', createUploader: '프로그램 업로더 만들기...',
    },
    settings: { title: '설정' },
    help: { title: '도움말', reportBug: '버그 신고', requestImprovement: '개선 요청', checkUpdate: '업데이트 확인', about: '정보' },
    activity: {
      explorer: '탐색기', boards: '래더 설정', library: '라이브러리', symbols: '심볼', serial: '시리얼 모니터',
      memory: '래더 핀 맵 설정', settings: '설정',
    },
    window: { minimize: '최소화', maximize: '최대화', restore: '이전 크기로', close: '닫기' },
  },
  en: {
    file: {
      title: 'File', new: 'New', open: 'Open', save: 'Save', saveAs: 'Save As', printCode: 'Print',
      memorySettings: 'Memory Area Settings', ladderDesign: 'Ladder Design Settings', pinMap: 'Ladder Pin Map Settings',
      memoryMap: 'Used Memory', eepromRetain: 'EEPROM Retain', changeBoard: 'Change Board', settings: 'Preferences',
      quit: 'Quit',
    },
    edit: { title: 'Edit', undo: 'Undo', redo: 'Redo', cut: 'Cut', copy: 'Copy', paste: 'Paste', delete: 'Delete' },
    view: { title: 'View', toggleSidebar: 'Toggle Sidebar', togglePanel: 'Toggle Panel', toggleMonitoring: 'Toggle Monitoring' },
    run: {
      title: 'Run', build: 'Build', upload: 'Upload', resetProgram: 'Reset Program...', resetEeprom: 'Reset EEPROM...',
      cancelUpload: 'Cancel Upload', communication: 'Communication', writeValueToArduino: 'Write Value to Arduino',
      memoryWriteTable: 'Memory Write List', createUploader: 'Create Program Uploader...',
    },
    settings: { title: 'Settings' },
    help: {
      title: 'Help', reportBug: 'Report a Bug', requestImprovement: 'Request an Improvement',
      checkUpdate: 'Check for Updates', about: 'About',
    },
    activity: {
      explorer: 'Explorer', boards: 'Ladder Settings', library: 'Library', symbols: 'Symbols', serial: 'Serial Monitor',
      memory: 'Ladder Pin Map Settings', settings: 'Settings',
    },
    window: { minimize: 'Minimize', maximize: 'Maximize', restore: 'Restore', close: 'Close' },
  },
  ja: {
    file: {
      title: 'ファイル', new: '新規作成', open: '開く', save: '保存', saveAs: '名前を付けて保存', printCode: '印刷',
      memorySettings: 'メモリ領域設定', ladderDesign: 'ラダーデザイン設定', pinMap: 'ラダーピンマップ設定',
      memoryMap: '使用メモリ', eepromRetain: 'EEPROM 保持', changeBoard: 'ボード変更', settings: '環境設定', quit: '終了',
    },
    edit: { title: '編集', undo: '元に戻す', redo: 'やり直し', cut: '切り取り', copy: 'コピー', paste: '貼り付け', delete: '削除' },
    view: {
      title: '表示', toggleSidebar: 'サイドバーの切り替え', togglePanel: 'パネルの切り替え',
      toggleMonitoring: 'モニタリングの切り替え',
    },
    run: {
      title: '実行', build: 'ビルド', upload: 'アップロード', resetProgram: 'プログラムのリセット...',
      resetEeprom: 'EEPROM のリセット...', cancelUpload: 'アップロードの取り消し', communication: '通信',
      writeValueToArduino: 'Arduino に値を書き込む', memoryWriteTable: 'メモリ書き込みリスト',
      createUploader: 'プログラムアップローダーの作成...',
    },
    settings: { title: '設定' },
    help: { title: 'ヘルプ', reportBug: 'バグを報告', requestImprovement: '改善を要望', checkUpdate: '更新を確認', about: 'バージョン情報' },
    activity: {
      explorer: 'エクスプローラー', boards: 'ラダー設定', library: 'ライブラリ', symbols: 'シンボル',
      serial: 'シリアルモニター', memory: 'ラダーピンマップ設定', settings: '設定',
    },
    window: { minimize: '最小化', maximize: '最大化', restore: '元のサイズに戻す', close: '閉じる' },
  },
};
