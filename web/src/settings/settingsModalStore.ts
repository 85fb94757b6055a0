// Whether the settings dialog is open, on which tab, and whether that tab
// holds unsaved edits.
import { create } from 'zustand';

export const SETTINGS_TABS = ['general', 'shortcuts', 'ladderDisplay', 'ladderDesign'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

/** The tab a key on the tab strip selects: the previous or next one
 * (wrapping around), the first or the last; null for other keys. */
export function tabOfKey(key: string, current: SettingsTab): SettingsTab | null {
  const at = SETTINGS_TABS.indexOf(current);
  const n = SETTINGS_TABS.length;
  switch (key) {
    case 'ArrowLeft': return SETTINGS_TABS[(at - 1 + n) % n];
    case 'ArrowRight': return SETTINGS_TABS[(at + 1) % n];
    case 'Home': return SETTINGS_TABS[0];
    case 'End': return SETTINGS_TABS[n - 1];
    default: return null;
  }
}

interface SettingsModalState {
  isOpen: boolean;
  activeTab: SettingsTab;
  dirty: boolean;
  open(tab?: SettingsTab): void;
  close(): void;
  setTab(tab: SettingsTab): void;
  setDirty(flag: boolean): void;
}

export const useSettingsModalStore = create<SettingsModalState>((set, get) => ({
  isOpen: false,
  activeTab: 'shortcuts',
  dirty: false,
  open(tab) {
    const next = tab ?? get().activeTab;
    if (get().isOpen && get().activeTab === next) return;
    set({ isOpen: true, activeTab: next });
  },
  close() {
    if (get().isOpen) set({ isOpen: false, dirty: false });
  },
  setTab(tab) {
    if (get().activeTab !== tab) set({ activeTab: tab });
  },
  setDirty(flag) {
    if (get().dirty !== flag) set({ dirty: flag });
  },
}));
