// The settings dialog's frame and the interface languages.
export const settings = {
  ko: {
    modal: { title: '설정', close: '설정 닫기', tablist: '설정 탭', tabs: { general: '일반' } },
    language: { title: '언어', ko: '한국어', en: 'English', ja: '日本語' },
    ladderDisplay: { monitoringPort: { none: '끄기', serial: 'Serial', serial1: 'Serial1', serial2: 'Serial2', serial3: 'Serial3' } },
  },
  en: {
    modal: { title: 'Settings', close: 'Close settings', tablist: 'Settings tabs', tabs: { general: 'General' } },
    language: { title: 'Language', ko: '한국어', en: 'English', ja: '日本語' },
    ladderDisplay: { monitoringPort: { none: 'Off', serial: 'Serial', serial1: 'Serial1', serial2: 'Serial2', serial3: 'Serial3' } },
  },
  ja: {
    modal: { title: '設定', close: '設定を閉じる', tablist: '設定タブ', tabs: { general: '一般' } },
    language: { title: '言語', ko: '한국어', en: 'English', ja: '日本語' },
    ladderDisplay: { monitoringPort: { none: 'オフ', serial: 'Serial', serial1: 'Serial1', serial2: 'Serial2', serial3: 'Serial3' } },
  },
};
