// The interface options the settings dialog shows that other views read:
// verify after upload ("on"; off by default), the duplicate-coil check
// ("off"; on by default) and the ladder's symbol display ("sym"; address
// and symbol by default). Each key holds only a non-default value.
import { create } from 'zustand';
import { readStorage, writeStorage } from '../shell/storage';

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

export type SymbolDisplayMode = 'addr+sym' | 'sym';
const MODE_KEY = 'velka:symbol-display';

export const useSymbolDisplayModeStore = create<{ mode: SymbolDisplayMode; setMode(m: SymbolDisplayMode): void }>((set, get) => ({
  mode: readStorage(MODE_KEY) === 'sym' ? 'sym' : 'addr+sym',
  setMode(mode) {
    if (mode === get().mode) return;
    writeStorage(MODE_KEY, mode === 'addr+sym' ? null : mode);
    set({ mode });
  },
}));
