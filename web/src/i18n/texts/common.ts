// Shared buttons, copy, severities and landmark names.
export const common = {
  ko: {
    actions: { confirm: '확인', cancel: '취소', save: '저장', delete: '삭제', close: '닫기' },
    copy: { copy: '복사', copied: '복사됨' },
    severity: { error: '오류', warning: '경고', info: '정보', hint: '힌트' },
    panelSplitter: { resizeAria: '빌드 패널 크기 조절' },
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
    landmarks: {
      titleBar: 'タイトルバー', activityBar: 'アクティビティバー', sidebar: 'サイドバー', editor: 'エディター',
      ladderEditor: 'ラダーエディター', statusBar: 'ステータスバー',
      menuBar: 'メニューバー',
    },
  },
};
