// The bug report and improvement request dialogs: a description, the
// attachments to tick and Send. Cancel closes at once and detaches a send
// still running; its toast still shows.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../shell/Modal';
import { useReportDialogStore } from './reportDialogStore';
import { canSend, emptyFields, isCurrent, nextToken, sendReport, type ReportFields, type ReportKind } from './reportSend';
import './reports.css';

export function ReportDialog({ kind }: { kind: ReportKind }) {
  const open = useReportDialogStore((s) => (kind === 'bug' ? s.bugReportOpen : s.improvementOpen));
  if (!open) return null;
  return <ReportForm kind={kind} />;
}

function ReportForm({ kind }: { kind: ReportKind }) {
  const { t } = useTranslation('dialogs');
  const [fields, setFields] = useState<ReportFields>(emptyFields);
  const [sending, setSending] = useState(false);
  const ns = kind === 'bug' ? 'bugReport' : 'improvementReport';
  const close = () => {
    const store = useReportDialogStore.getState();
    if (kind === 'bug') store.closeBugReport();
    else store.closeImprovement();
  };
  const cancel = () => {
    nextToken(kind);
    setFields(emptyFields());
    setSending(false);
    close();
  };
  const send = async () => {
    const token = nextToken(kind);
    setSending(true);
    await sendReport(kind, fields);
    if (!isCurrent(kind, token)) return;
    setFields(emptyFields());
    setSending(false);
    close();
  };
  const change = (patch: Partial<ReportFields>) => setFields((f) => ({ ...f, ...patch }));
  const titleId = `${kind}-report-title`;
  return (
    <Modal labelledBy={titleId} layer="confirm" kind="info" className={kind === 'bug' ? 'bug-report' : 'improvement-report'}
      onClose={cancel}>
      <div className="modal__header" id={titleId}>{t(`${ns}.title`)}</div>
      <div className="modal__body report__body">
        <textarea className="field__input report__description" rows={7} value={fields.description}
          placeholder={t(`${ns}.descPlaceholder`)} aria-label={t(`${ns}.descPlaceholder`)}
          onChange={(e) => change({ description: e.target.value })} autoFocus />
        {kind === 'bug' && (
          <label className="report__check">
            <input type="checkbox" checked disabled /> {t('bugReport.diagnostics')}
          </label>
        )}
        {kind === 'bug' && (
          <label className="report__check">
            <input type="checkbox" data-box="project" checked={fields.includeProject}
              onChange={(e) => change({ includeProject: e.target.checked })} /> {t('bugReport.project')}
          </label>
        )}
        <label className="report__check">
          <input type="checkbox" data-box="screenshot" checked={fields.includeScreenshot}
            onChange={(e) => change({ includeScreenshot: e.target.checked })} /> {t(`${ns}.screenshot`)}
        </label>
        <label className="report__check">
          <input type="checkbox" data-box="contact" checked={fields.includeContact}
            onChange={(e) => change({ includeContact: e.target.checked })} /> {t(`${ns}.contact`)}
        </label>
        {fields.includeContact && (
          <input className="field__input report__contact" value={fields.contact}
            placeholder={t(`${ns}.contactPlaceholder`)} aria-label={t(`${ns}.contactPlaceholder`)}
            onChange={(e) => change({ contact: e.target.value })} />
        )}
      </div>
      <div className="modal__footer">
        <button className="button button--primary" disabled={!canSend(fields.description, sending)}
          onClick={() => { void send(); }}>
          {t(`${ns}.send`)}
        </button>
        <button className="button" onClick={cancel}>{t('common:actions.cancel')}</button>
      </div>
    </Modal>
  );
}
