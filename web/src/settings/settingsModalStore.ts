// Whether the settings dialog is open, on which tab, and whether that tab
// holds unsaved edits.
import { create } from 'zustand';
import { tabStripIndex } from '../shell/tabStrip';

export const SETTINGS_TABS = ['general', 'shortcuts', 'ladderDisplay', 'ladderDesign'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

/** The tab a key on the tab strip selects: the previous or next one
 * (wrapping around), the first or the last; null for other keys. */
export function tabOfKey(key: string, current: SettingsTab): SettingsTab | null {
  const next = tabStripIndex(key, SETTINGS_TABS.indexOf(current), SETTINGS_TABS.length);
  return next === null ? null : SETTINGS_TABS[next];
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
