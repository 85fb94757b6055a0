import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useConfirmStore } from '../services/confirmStore';
import { Modal } from './Modal';

export function ConfirmDialog() {
  const active = useConfirmStore((s) => s.active);
  const resolve = useConfirmStore((s) => s.resolveActive);
  const { t } = useTranslation();
  const ok = useRef<HTMLButtonElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!active) return;
    (active.options.defaultFocus === 'cancel' ? cancel : ok).current?.focus();
  }, [active]);
  if (!active) return null;
  const o = active.options;
  return (
    <Modal labelledBy="confirm-title" describedBy="confirm-body" role="alertdialog" layer="confirm" kind={o.kind} onClose={() => resolve(false)}>
      <div className="modal__header" id="confirm-title">{o.title ?? t('dialogs:confirm.defaultTitle')}</div>
      <div className="modal__body confirm__body" id="confirm-body">{o.body}</div>
      <div className="modal__footer">
        <button ref={ok} className="button button--primary" onClick={() => resolve(true)}>
          {o.confirmLabel ?? t('common:actions.confirm')}
        </button>
        <button ref={cancel} className="button" onClick={() => resolve(false)}>
          {o.cancelLabel ?? t('common:actions.cancel')}
        </button>
      </div>
    </Modal>
  );
}
