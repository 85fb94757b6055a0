// A one-line name prompt: validated on every change, confirmed with the trimmed text.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from './Modal';

export interface NamePromptProps {
  title: string;
  label: string;
  initialValue?: string;
  confirmLabel?: string;
  validate(value: string): string | null;
  onConfirm(value: string): void;
  onCancel(): void;
}

export function NamePrompt({ title, label, initialValue = '', confirmLabel, validate, onConfirm, onCancel }: NamePromptProps) {
  const { t } = useTranslation();
  const [value, setValue] = useState(initialValue);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const submit = () => {
    const trimmed = value.trim();
    const problem = validate(trimmed);
    setError(problem);
    if (problem === null) onConfirm(trimmed);
  };
  return (
    <Modal labelledBy="name-prompt-title" onClose={onCancel}>
      <form onSubmit={(e) => { e.preventDefault(); submit(); }}>
        <div className="modal__header" id="name-prompt-title">{title}</div>
        <div className="modal__body">
          <label className="field">
            <span>{label}</span>
            <input
              ref={input}
              className="field__input mono"
              value={value}
              spellCheck={false}
              autoComplete="off"
              aria-invalid={error !== null}
              onChange={(e) => { setValue(e.target.value); setError(validate(e.target.value)); }}
            />
          </label>
          {error !== null && <div className="field__error" role="alert">{error}</div>}
        </div>
        <div className="modal__footer">
          <button type="submit" className="button button--primary" disabled={error !== null}>
            {confirmLabel ?? t('common:actions.confirm')}
          </button>
          <button type="button" className="button" onClick={onCancel}>{t('common:actions.cancel')}</button>
        </div>
      </form>
    </Modal>
  );
}
