// The one-time notice about automatic error reporting. It shows until the
// settings say it was seen; only OK closes it.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../shell/Modal';
import { useAppSettingsStore } from '../settings/appSettingsStore';

export function FirstRunNotice() {
  const { t } = useTranslation('dialogs');
  const settings = useAppSettingsStore((s) => s.settings);
  useEffect(() => {
    if (!useAppSettingsStore.getState().settings) void useAppSettingsStore.getState().load();
  }, []);
  if (!settings || settings.diagnostics_notice_seen !== false) return null;
  return (
    <Modal labelledBy="first-run-title" role="alertdialog" layer="confirm" kind="info" className="first-run-notice"
      onClose={() => {}}>
      <div className="modal__header" id="first-run-title">{t('firstRunNotice.title')}</div>
      <div className="modal__body report__notice">{t('firstRunNotice.body')}</div>
      <div className="modal__footer">
        <button className="button button--primary" autoFocus
          onClick={() => { void useAppSettingsStore.getState().markNoticeSeen(); }}>
          {t('firstRunNotice.confirm')}
        </button>
      </div>
    </Modal>
  );
}
