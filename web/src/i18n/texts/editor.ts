// The code editor's context menu and header viewer.
export const editor = {
  ko: {
    contextMenu: { upload: '업로드' },
    headerViewer: { title: '헤더 보기', closeAria: '헤더 보기 닫기' },
    textArea: { codeTab: '코드 탭 {{name}}', diagnostic: '{{severity}}: {{message}}, {{line}}행', keysHint: 'Tab은 들여쓰기를 합니다. Esc를 누르면 편집기에서 다음 요소로 포커스가 이동합니다.' },
  },
  en: {
    contextMenu: { upload: 'Upload' },
    headerViewer: { title: 'Header Viewer', closeAria: 'Close header viewer' },
    textArea: { codeTab: 'Code tab {{name}}', diagnostic: '{{severity}}: {{message}}, line {{line}}', keysHint: 'Tab indents. Escape moves the focus out of the editor to the next element.' },
  },
  ja: {
    contextMenu: { upload: 'アップロード' },
    headerViewer: { title: 'ヘッダービューア', closeAria: 'ヘッダービューアを閉じる' },
    textArea: { codeTab: 'コードタブ {{name}}', diagnostic: '{{severity}}: {{message}}、{{line}} 行目', keysHint: 'Tab でインデントします。Esc を押すと、エディターから次の要素へフォーカスが移ります。' },
  },
};
