// The settings dialog's frame with the interface language.
import { useTranslation } from 'react-i18next';
import { Modal } from '../shell/Modal';
import { LANGUAGES } from '../i18n/catalogue';
import { useSettingsDialogStore, useSettingsStore } from './settingsStore';

export function SettingsDialog() {
  const open = useSettingsDialogStore((s) => s.open);
  const close = useSettingsDialogStore((s) => s.close);
  const error = useSettingsStore((s) => s.error);
  const { t, i18n } = useTranslation('settings');
  if (!open) return null;
  return (
    <Modal labelledBy="settings-title" className="settings" onClose={close}>
      <header className="modal__header">
        <span id="settings-title">{t('modal.title')}</span>
        <button className="modal__close" aria-label={t('modal.close')} onClick={close}>×</button>
      </header>
      <div className="modal__body">
        <div role="tablist" aria-label={t('modal.tablist')}>
          <button role="tab" aria-selected="true" className="settings__tab">{t('modal.tabs.general')}</button>
        </div>
        <fieldset className="settings__group">
          <legend>{t('language.title')}</legend>
          {LANGUAGES.map((lang) => (
            <label key={lang} className="settings__radio">
              <input
                type="radio"
                name="language"
                value={lang}
                checked={i18n.language === lang}
                onChange={() => void useSettingsStore.getState().setLanguage(lang)}
              />
              {t(`language.${lang}`)}
            </label>
          ))}
        </fieldset>
        {error && <div className="field__error" role="alert">{error}</div>}
      </div>
      <footer className="modal__footer">
        <button className="button" onClick={close}>{t('common:actions.close')}</button>
      </footer>
    </Modal>
  );
}
