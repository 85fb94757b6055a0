// Whether the ladder is part of the program at all, kept in web storage
// under velka:ladder-enabled ("off"; the key is removed for on).
import { create } from 'zustand';
import { readStorage, writeStorage } from '../services/storage';

const KEY = 'velka:ladder-enabled';

interface LadderEnabledState {
  enabled: boolean;
  setEnabled(value: boolean): void;
}

export const useLadderEnabledStore = create<LadderEnabledState>((set, get) => ({
  enabled: readStorage(KEY) !== 'off',
  setEnabled(value) {
    if (get().enabled === value) return;
    set({ enabled: value });
    writeStorage(KEY, value ? null : 'off');
  },
}));
