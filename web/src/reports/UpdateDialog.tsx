// The update dialog: the offered version with its notes and Update Now /
// Later, then the download and install progress. An offer the user asked
// for takes the focus onto Update Now (which asks about unsaved changes
// first); one that came by itself leaves the keyboard where the user has it,
// and with nothing focused takes it on its frame, where Enter presses nothing.
import { useTranslation } from 'react-i18next';
import { Modal } from '../shell/Modal';
import { installUpdate, useUpdaterStore } from './updaterStore';

export function UpdateDialog() {
  const { t } = useTranslation('dialogs');
  const { status, meta, progress, dismiss } = useUpdaterStore();
  const busy = status === 'downloading' || status === 'installing';
  if (!meta || (status !== 'available' && !busy)) return null;
  return (
    <Modal labelledBy="update-title" layer="confirm" className="update-dialog" keepFocus={meta.unasked}
      onClose={() => { if (!busy) dismiss(); }}>
      <div className="modal__header" id="update-title">{t('updateCheck.title')}</div>
      <div className="modal__body update-dialog__body">
        {status === 'available' ? (
          <>
            <p className="update-dialog__available">{t('updateCheck.available', { version: meta.version })}</p>
            <p className="update-dialog__current">{t('updateCheck.current', { version: meta.currentVersion })}</p>
            {meta.notes !== '' && <pre className="update-dialog__notes">{meta.notes}</pre>}
          </>
        ) : (
          <>
            <p className="update-dialog__stage">
              {t(status === 'downloading' ? 'updateCheck.downloading' : 'updateCheck.installing')}
            </p>
            <div className="update-dialog__progress" role="progressbar" aria-valuemin={0} aria-valuemax={100}
              aria-valuenow={progress}>
              <div className="update-dialog__bar" style={{ width: `${progress}%` }} />
            </div>
          </>
        )}
      </div>
      {status === 'available' && (
        <div className="modal__footer">
          <button className="button button--primary" autoFocus={!meta.unasked} onClick={() => { void installUpdate(); }}>
            {t('updateCheck.install')}
          </button>
          <button className="button" onClick={dismiss}>{t('updateCheck.later')}</button>
        </div>
      )}
    </Modal>
  );
}
