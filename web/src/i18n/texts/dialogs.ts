// Dialog texts of the shell: confirmation, error boundary, file pickers,
// update check.
export const dialogs = {
  ko: {
    confirm: { defaultTitle: '확인' },
    errorBoundary: {
      title: '문제가 발생했습니다', message: '오류는 자동으로 보고되었습니다. 다시 시도해 주세요.', retry: '다시 시도',
    },
    fileDialog: {
      openProject: '프로젝트 열기', saveProjectAs: '다른 이름으로 프로젝트 저장', exportSymbols: '심볼 내보내기',
      importSymbols: '심볼 가져오기', exportMemoryWrites: '메모리 쓰기 목록 내보내기',
      importMemoryWrites: '메모리 쓰기 목록 가져오기', importLibraryFolder: '라이브러리 폴더 가져오기',
      selectLibraryFolder: '라이브러리 폴더 선택', importLibraryFiles: '라이브러리 파일/ZIP 가져오기',
      libraryFileFilter: '라이브러리 파일',
    },
    updateCheck: { upToDate: '최신 버전을 사용 중입니다.', checkFailed: '업데이트 서버에 연결할 수 없습니다.' },
    resetProgram: {
      title: '프로그램 초기화',
      body: '보드({{board}}, {{port}})의 현재 프로그램이 빈 프로그램으로 바뀝니다. 모든 출력이 꺼지고 보드는 아무 동작도 하지 않습니다. 유지 메모리 값(EEPROM)은 지워지지 않고 그대로 남습니다. 프로젝트 파일은 바뀌지 않으므로 다시 업로드하면 원래 프로그램으로 되돌릴 수 있습니다. 계속할까요?',
      confirm: '초기화',
    },
    resetEeprom: {
      title: 'EEPROM 초기화',
      body: 'EEPROM을 초기화하면 보드에 업로드된 프로그램도 초기화됩니다. 진행할까요?',
      confirm: '초기화',
    },
    createUploader: { pickFolderTitle: '업로더를 저장할 폴더 선택' },
  },
  en: {
    confirm: { defaultTitle: 'Confirm' },
    errorBoundary: {
      title: 'Something went wrong', message: 'The error was reported automatically. Please try again.', retry: 'Try again',
    },
    fileDialog: {
      openProject: 'Open Project', saveProjectAs: 'Save Project As', exportSymbols: 'Export Symbols',
      importSymbols: 'Import Symbols', exportMemoryWrites: 'Export Memory Write List',
      importMemoryWrites: 'Import Memory Write List', importLibraryFolder: 'Import Library Folder',
      selectLibraryFolder: 'Select Library Folder', importLibraryFiles: 'Import Library File/ZIP',
      libraryFileFilter: 'Library files',
    },
    updateCheck: { upToDate: 'You are using the latest version.', checkFailed: 'Unable to connect to the update server.' },
    resetProgram: {
      title: 'Reset Program',
      body: 'The current program on the board ({{board}}, {{port}}) will be replaced with an empty program. All outputs turn off and the board does nothing. Retained memory values (EEPROM) are not erased and are kept. The project file is not changed, so you can restore the original program by uploading it again. Continue?',
      confirm: 'Reset',
    },
    resetEeprom: {
      title: 'Reset EEPROM',
      body: 'Resetting the EEPROM also resets the program uploaded to the board. Proceed?',
      confirm: 'Reset',
    },
    createUploader: { pickFolderTitle: 'Choose a folder for the uploader' },
  },
  ja: {
    confirm: { defaultTitle: '確認' },
    errorBoundary: {
      title: '問題が発生しました', message: 'エラーは自動的に報告されました。もう一度お試しください。', retry: '再試行',
    },
    fileDialog: {
      openProject: 'プロジェクトを開く', saveProjectAs: 'プロジェクトに名前を付けて保存', exportSymbols: 'シンボルのエクスポート',
      importSymbols: 'シンボルのインポート', exportMemoryWrites: 'メモリ書き込みリストのエクスポート',
      importMemoryWrites: 'メモリ書き込みリストのインポート', importLibraryFolder: 'ライブラリフォルダーのインポート',
      selectLibraryFolder: 'ライブラリフォルダーの選択', importLibraryFiles: 'ライブラリファイル/ZIP のインポート',
      libraryFileFilter: 'ライブラリファイル',
    },
    updateCheck: { upToDate: '最新バージョンを使用しています。', checkFailed: '更新サーバーに接続できません。' },
    resetProgram: {
      title: 'プログラムのリセット',
      body: 'ボード ({{board}}, {{port}}) の現在のプログラムが空のプログラムに置き換えられます。すべての出力がオフになり、ボードは何も動作しなくなります。保持メモリの値 (EEPROM) は消去されず、そのまま残ります。プロジェクトファイルは変更されないため、もう一度アップロードすれば元のプログラムに戻せます。続行しますか?',
      confirm: 'リセット',
    },
    resetEeprom: {
      title: 'EEPROM のリセット',
      body: 'EEPROM をリセットすると、ボードにアップロードされたプログラムもリセットされます。続行しますか?',
      confirm: 'リセット',
    },
    createUploader: { pickFolderTitle: 'アップローダーの保存先フォルダーを選択' },
  },
};
