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
    createUploader: { pickFolderTitle: 'アップローダーの保存先フォルダーを選択' },
  },
};
