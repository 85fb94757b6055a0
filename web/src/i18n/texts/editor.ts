// The code editor's context menu and header viewer.
export const editor = {
  ko: {
    contextMenu: { upload: '업로드' },
    headerViewer: { title: '헤더 보기', closeAria: '헤더 보기 닫기' },
  },
  en: {
    contextMenu: { upload: 'Upload' },
    headerViewer: { title: 'Header Viewer', closeAria: 'Close header viewer' },
  },
  ja: {
    contextMenu: { upload: 'アップロード' },
    headerViewer: { title: 'ヘッダービューア', closeAria: 'ヘッダービューアを閉じる' },
  },
};
