import { useTranslation } from 'react-i18next';
import { useToastStore } from '../services/toastStore';
import { ErrorText } from './ErrorText';
import { Tooltip } from './Tooltip';

export function Toasts() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  const { t } = useTranslation();
  const shown = toasts.slice(-3);
  return (
    <section className="toasts" aria-label={t('toast:region')}>
      {shown.map((toast) => (
        <div
          key={toast.id}
          data-toast-id={toast.id}
          className={`toast toast--${toast.kind}`}
          role={toast.kind === 'error' ? 'alert' : 'status'}
          aria-live={toast.kind === 'error' ? 'assertive' : 'polite'}
        >
          <div className="toast__message"><ErrorText text={toast.message} /></div>
          {toast.action && (
            <button className="toast__action" onClick={() => { toast.action!.run(); dismiss(toast.id); }}>
              {toast.action.label}
            </button>
          )}
          <Tooltip content={t('common:actions.close')}>
            <button className="toast__close" aria-label={t('toast:dismiss')} onClick={() => dismiss(toast.id)}>×</button>
          </Tooltip>
        </div>
      ))}
    </section>
  );
}
