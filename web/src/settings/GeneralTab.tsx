// General settings: the user library folder, the platform folder, the
// interface language, verify after upload and automatic error reports.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { LANGUAGES, normaliseLanguage } from '../i18n/catalogue';
import * as native from '../native/commands';
import { useAppSettingsStore } from './appSettingsStore';
import { useUploadVerifyStore } from '../build/options';
import { useEditorTextLanguageStore } from '../i18n/editorTextLanguage';
import { ErrorText } from '../shell/ErrorText';

async function browse(): Promise<void> {
  let folder: string | null;
  try {
    folder = await native.pickers.libraryRootFolder();
  } catch (e) {
    console.error('library folder picker failed:', e);
    return;
  }
  if (folder !== null) await useAppSettingsStore.getState().changeRoot(folder);
}

export function GeneralTab() {
  const { t } = useTranslation('settings');
  const settings = useAppSettingsStore((s) => s.settings);
  const error = useAppSettingsStore((s) => s.error);
  const verify = useUploadVerifyStore((s) => s.enabled);
  useEffect(() => { void useAppSettingsStore.getState().load(); }, []);
  const libraryDir = typeof settings?.library_dir === 'string' ? settings.library_dir : '…';
  const userRoot = settings?.user_root;
  const language = normaliseLanguage(settings?.language);
  const editorLanguage = useEditorTextLanguageStore((s) => s.language);
  const autoSend = settings ? settings.diagnostics_auto_send !== false : true;
  return (
    <div className="settings__general">
      <section className="settings__section" data-section="libraryFolder">
        <h3>{t('general.libraryFolder.title')}</h3>
        <p className="settings__hint">{t('general.libraryFolder.hint')}</p>
        <code className="settings__path" data-field="libraryDir">{libraryDir}</code>
        <div className="settings__row">
          <button className="button" data-action="browse" onClick={() => void browse()}>{t('general.libraryFolder.browse')}</button>
          <button
            className="button"
            data-action="restoreDefault"
            disabled={!settings || userRoot === null || userRoot === undefined}
            onClick={() => void useAppSettingsStore.getState().restoreDefault()}
          >
            {t('general.libraryFolder.restoreDefault')}
          </button>
        </div>
      </section>
      <section className="settings__section" data-section="platformFolder">
        <h3>{t('general.platformFolder.title')}</h3>
        <p className="settings__hint">{t('general.platformFolder.hint')}</p>
        <button
          className="button"
          onClick={() => { native.platformOpenDir().catch((e) => console.error('platform_open_dir failed:', e)); }}
        >
          {t('general.platformFolder.open')}
        </button>
      </section>
      <fieldset className="settings__group" data-section="language">
        <legend>{t('language.title')}</legend>
        {LANGUAGES.map((lang) => (
          <label key={lang} className="settings__radio">
            <input
              type="radio"
              name="language"
              value={lang}
              checked={language === lang}
              onChange={() => void useAppSettingsStore.getState().changeLanguage(lang)}
            />
            {t(`language.${lang}`)}
          </label>
        ))}
        {editorLanguage !== null && editorLanguage !== language && (
          <p className="settings__hint" data-hint="editorRestart">{t('language.editorRestart')}</p>
        )}
      </fieldset>
      <section className="settings__section" data-section="uploadVerify">
        <h3>{t('general.uploadVerify.title')}</h3>
        <label className="settings__check">
          <input
            type="checkbox"
            name="uploadVerify"
            checked={verify}
            onChange={(e) => useUploadVerifyStore.getState().setEnabled(e.target.checked)}
          />
          {t('general.uploadVerify.label')}
        </label>
        <p className="settings__hint">{t('general.uploadVerify.hint')}</p>
      </section>
      <section className="settings__section" data-section="autoSend">
        <h3>{t('general.autoSend.title')}</h3>
        <label className="settings__check">
          <input
            type="checkbox"
            name="autoSend"
            checked={autoSend}
            onChange={(e) => void useAppSettingsStore.getState().setAutoSend(e.target.checked)}
          />
          {t('general.autoSend.label')}
        </label>
        <p className="settings__hint">{t('general.autoSend.hint')}</p>
      </section>
      {error && <div className="field__error" role="alert"><ErrorText text={error} /></div>}
    </div>
  );
}
