// Shared buttons, copy, severities and landmark names.
export const common = {
  ko: {
    actions: { confirm: '확인', cancel: '취소', save: '저장', delete: '삭제', close: '닫기' },
    copy: { copy: '복사', copied: '복사됨' },
    severity: { error: '오류', warning: '경고', info: '정보', hint: '힌트' },
    panelSplitter: { resizeAria: '빌드 패널 크기 조절' },
    located: {
      place: '{{line}}번째 줄, {{column}}번째 열',
      expectedFound: '{{expected}}이(가) 와야 할 자리에 {{found}}이(가) 있습니다.',
      duplicateKey: '테이블 {{table}}에 키 {{key}}이(가) 두 번 있습니다.',
      duplicateKeyRoot: '파일 최상위에 키 {{key}}이(가) 두 번 있습니다.',
      needsQuotes: '잘못된 값 {{value}}: 문자열 값은 따옴표로 감싸야 합니다.',
      found: { lineBreak: '줄 바꿈', endOfFile: '파일 끝', key: '키', value: '값', keyOrHeader: '키 또는 테이블 머리글' },
    },
    landmarks: {
      titleBar: '제목 표시줄', activityBar: '활동 표시줄', sidebar: '사이드바', editor: '편집기',
      ladderEditor: '래더 편집기', statusBar: '상태 표시줄',
      menuBar: '메뉴 표시줄',
    },
  },
  en: {
    actions: { confirm: 'OK', cancel: 'Cancel', save: 'Save', delete: 'Delete', close: 'Close' },
    copy: { copy: 'Copy', copied: 'Copied' },
    severity: { error: 'Error', warning: 'Warning', info: 'Info', hint: 'Hint' },
    panelSplitter: { resizeAria: 'Resize build panel' },
    located: {
      place: 'Line {{line}}, column {{column}}',
      expectedFound: 'Expected {{expected}}, found {{found}}.',
      duplicateKey: 'Duplicate key {{key}} in table {{table}}.',
      duplicateKeyRoot: 'Duplicate key {{key}} at the top level of the file.',
      needsQuotes: 'Invalid value {{value}}: a text value needs quotes.',
      found: { lineBreak: 'a line break', endOfFile: 'the end of the file', key: 'a key', value: 'a value', keyOrHeader: 'a key or a table header' },
    },
    landmarks: {
      titleBar: 'Title Bar', activityBar: 'Activity Bar', sidebar: 'Sidebar', editor: 'Editor',
      ladderEditor: 'Ladder Editor', statusBar: 'Status Bar',
      menuBar: 'Menu Bar',
    },
  },
  ja: {
    actions: { confirm: 'OK', cancel: 'キャンセル', save: '保存', delete: '削除', close: '閉じる' },
    copy: { copy: 'コピー', copied: 'コピーしました' },
    severity: { error: 'エラー', warning: '警告', info: '情報', hint: 'ヒント' },
    panelSplitter: { resizeAria: 'ビルドパネルのサイズ変更' },
    located: {
      place: '{{line}} 行目、{{column}} 列目',
      expectedFound: '{{expected}} が必要な位置に {{found}} があります。',
      duplicateKey: 'テーブル {{table}} でキー {{key}} が重複しています。',
      duplicateKeyRoot: 'ファイルの最上位でキー {{key}} が重複しています。',
      needsQuotes: '無効な値 {{value}}: 文字列の値は引用符で囲む必要があります。',
      found: { lineBreak: '改行', endOfFile: 'ファイルの終わり', key: 'キー', value: '値', keyOrHeader: 'キーまたはテーブル見出し' },
    },
    landmarks: {
      titleBar: 'タイトルバー', activityBar: 'アクティビティバー', sidebar: 'サイドバー', editor: 'エディター',
      ladderEditor: 'ラダーエディター', statusBar: 'ステータスバー',
      menuBar: 'メニューバー',
    },
  },
};
