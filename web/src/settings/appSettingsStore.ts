// The application settings of settings.toml as the native side answers
// them. Each operation calls one settings command; a failure keeps the
// shown settings and holds the command's text in `error`.
import { create } from 'zustand';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { switchLanguage } from '../i18n/catalogue';

interface AppSettingsState {
  settings: native.AppSettings | null;
  error: string | null;
  load(): Promise<void>;
  changeRoot(folder: string): Promise<boolean>;
  restoreDefault(): Promise<boolean>;
  changeLanguage(code: string): Promise<void>;
  setAutoSend(flag: boolean): Promise<void>;
  markNoticeSeen(): Promise<void>;
}

export const useAppSettingsStore = create<AppSettingsState>((set) => {
  /** Runs one command; true when it answered settings. */
  async function apply(call: () => Promise<native.AppSettings>, switchTo = false): Promise<boolean> {
    try {
      const answer = await call();
      set({ settings: answer, error: null });
      if (switchTo) await switchLanguage(answer?.language);
      return true;
    } catch (e) {
      set({ error: errorText(e) });
      return false;
    }
  }
  return {
    settings: null,
    error: null,
    load: async () => { await apply(native.getAppSettings, true); },
    changeRoot: (folder) => apply(() => native.setLibraryRoot(folder)),
    restoreDefault: () => apply(() => native.setLibraryRoot(null)),
    changeLanguage: async (code) => { await apply(() => native.setAppLanguage(code), true); },
    setAutoSend: async (flag) => { await apply(() => native.setDiagnosticsAutoSend(flag)); },
    markNoticeSeen: async () => { await apply(native.markDiagnosticsNoticeSeen); },
  };
});
