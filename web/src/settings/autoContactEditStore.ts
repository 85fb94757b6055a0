// Whether placing a contact opens its input box at once, kept in web
// storage under velka:auto-contact-edit ("off"; the key is removed for on).
import { create } from 'zustand';
import { readStorage, writeStorage } from '../services/storage';

const KEY = 'velka:auto-contact-edit';

interface AutoContactEditState {
  enabled: boolean;
  setEnabled(value: boolean): void;
}

export const useAutoContactEditStore = create<AutoContactEditState>((set, get) => ({
  enabled: readStorage(KEY) !== 'off',
  setEnabled(value) {
    if (get().enabled === value) return;
    set({ enabled: value });
    writeStorage(KEY, value ? null : 'off');
  },
}));
