// The application settings as the interface knows them, and the language
// switch: the native side stores the language, the interface follows the
// language it answers.
import { create } from 'zustand';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { switchLanguage } from '../i18n/catalogue';

interface SettingsState {
  settings: native.AppSettings | null;
  error: string | null;
  setLanguage(language: string): Promise<void>;
}

export const useSettingsStore = create<SettingsState>((set) => ({
  settings: null,
  error: null,
  async setLanguage(language) {
    try {
      const answer = await native.setAppLanguage(language);
      set({ settings: answer, error: null });
      await switchLanguage(answer?.language);
    } catch (e) {
      set({ error: errorText(e) });
    }
  },
}));

export const useSettingsDialogStore = create<{ open: boolean; show(): void; close(): void }>((set) => ({
  open: false,
  show: () => set({ open: true }),
  close: () => set({ open: false }),
}));
