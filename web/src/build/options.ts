// The two build options kept in web storage: verify after writing the
// board (off unless "on"), and the duplicate-coil check (on unless "off").
import { create } from 'zustand';
import { readStorage, writeStorage } from '../services/storage';

interface OptionState {
  enabled: boolean;
  setEnabled(value: boolean): void;
}

function optionStore(key: string, defaultOn: boolean) {
  const stored = readStorage(key);
  return create<OptionState>((set, get) => ({
    enabled: defaultOn ? stored !== 'off' : stored === 'on',
    setEnabled(value) {
      if (get().enabled === value) return;
      set({ enabled: value });
      writeStorage(key, value === defaultOn ? null : value ? 'on' : 'off');
    },
  }));
}

export const useUploadVerifyStore = optionStore('velka:upload-verify', false);
export const useDoubleCoilCheckStore = optionStore('velka:double-coil-check', true);
