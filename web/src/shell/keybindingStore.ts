// The user's key-binding overrides, kept in web storage under
// velka:keybindings (the key is removed when there are none), and whether
// the chord capture is open.
import { create } from 'zustand';
import { readStorage, writeStorage } from '../services/storage';
import { effectiveBindings, parseOverrides, type Binding, type Chord, type Overrides } from './keybindings';

export const KEYBINDINGS_KEY = 'velka:keybindings';

function store(overrides: Overrides): void {
  writeStorage(KEYBINDINGS_KEY, Object.keys(overrides).length === 0 ? null : JSON.stringify(overrides));
}

interface KeybindingState {
  userOverrides: Overrides;
  captureActive: boolean;
  setOverride(command: string, chord: Chord): void;
  resetOverride(command: string): void;
  resetAll(): void;
  setCaptureActive(flag: boolean): void;
  effectiveBindings(): Binding[];
}

/** The table for the overrides last asked for: it is looked up on every key. */
let effective: { overrides: Overrides; bindings: Binding[] } | null = null;

export const useKeybindingStore = create<KeybindingState>((set, get) => ({
  userOverrides: parseOverrides(readStorage(KEYBINDINGS_KEY)),
  captureActive: false,
  setOverride(command, chord) {
    const next = { ...get().userOverrides, [command]: { ...chord } };
    set({ userOverrides: next });
    store(next);
  },
  resetOverride(command) {
    const current = get().userOverrides;
    if (!(command in current)) return;
    const next = { ...current };
    delete next[command];
    set({ userOverrides: next });
    store(next);
  },
  resetAll() {
    if (Object.keys(get().userOverrides).length === 0) return;
    set({ userOverrides: {} });
    store({});
  },
  setCaptureActive(flag) {
    if (get().captureActive !== flag) set({ captureActive: flag });
  },
  effectiveBindings() {
    const overrides = get().userOverrides;
    if (effective?.overrides !== overrides) effective = { overrides, bindings: effectiveBindings(overrides) };
    return effective.bindings;
  },
}));
