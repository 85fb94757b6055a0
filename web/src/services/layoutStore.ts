// The layout of the shell: sidebar, active tab, bottom panel.
import { create } from 'zustand';
import { readStorage, writeStorage } from './storage';

export type SidebarPanel = 'explorer' | 'boards' | 'library' | 'serial';
export type BottomTab = 'build' | 'problems' | 'mnemonic' | 'monitor';
export interface ActiveTab {
  kind: 'code' | 'ladder';
  index: number;
}

const HEIGHT_KEY = 'velka:panelHeight';
const OPEN_KEY = 'velka:panelOpen';
export const DEFAULT_PANEL_HEIGHT = 200;

function windowHeight(): number {
  const h = typeof window !== 'undefined' ? window.innerHeight : NaN;
  return Number.isFinite(h) && h > 0 ? h : 400;
}

/** Nearest whole number held between 80 and max(80, window height − 120). */
export function clampPanelHeight(value: number, height: number = windowHeight()): number {
  const upper = Math.max(80, height - 120);
  return Math.min(upper, Math.max(80, Math.round(value)));
}

export function readPanelHeight(stored: string | null, height?: number): number {
  if (stored === null || !/^\s*-?\d+\s*$/.test(stored)) return clampPanelHeight(DEFAULT_PANEL_HEIGHT, height);
  return clampPanelHeight(Number(stored), height);
}

interface LayoutState {
  sidebarOpen: boolean;
  activePanel: SidebarPanel;
  activeTab: ActiveTab;
  panelHeight: number;
  panelOpen: boolean;
  bottomPanelTab: BottomTab;
  selectPanel(panel: SidebarPanel): void;
  toggleSidebar(): void;
  setActiveTab(tab: ActiveTab): void;
  setPanelHeight(px: number): void;
  togglePanel(): void;
  openBottomPanel(): void;
  setBottomPanelTab(tab: BottomTab): void;
  toggleMonitorFocus(): void;
}

export const useLayoutStore = create<LayoutState>((set, get) => ({
  sidebarOpen: true,
  activePanel: 'explorer',
  activeTab: { kind: 'code', index: 0 },
  panelHeight: readPanelHeight(readStorage(HEIGHT_KEY)),
  panelOpen: readStorage(OPEN_KEY) !== '0',
  bottomPanelTab: 'build',
  selectPanel(panel) {
    const s = get();
    if (s.activePanel === panel) set({ sidebarOpen: !s.sidebarOpen });
    else set({ activePanel: panel, sidebarOpen: true });
  },
  toggleSidebar() {
    set({ sidebarOpen: !get().sidebarOpen });
  },
  setActiveTab(tab) {
    const cur = get().activeTab;
    if (cur.kind === tab.kind && cur.index === tab.index) return;
    set({ activeTab: { kind: tab.kind, index: tab.index } });
  },
  setPanelHeight(px) {
    if (!Number.isFinite(px)) return;
    const next = clampPanelHeight(px);
    if (next === get().panelHeight) return;
    set({ panelHeight: next });
    writeStorage(HEIGHT_KEY, String(next));
  },
  togglePanel() {
    const open = !get().panelOpen;
    set({ panelOpen: open });
    writeStorage(OPEN_KEY, open ? '1' : '0');
  },
  openBottomPanel() {
    if (get().panelOpen) return;
    set({ panelOpen: true });
    writeStorage(OPEN_KEY, '1');
  },
  setBottomPanelTab(tab) {
    set({ bottomPanelTab: tab });
  },
  toggleMonitorFocus() {
    const s = get();
    if (s.panelOpen && s.bottomPanelTab === 'monitor') {
      set({ panelOpen: false });
      writeStorage(OPEN_KEY, '0');
    } else if (s.panelOpen) {
      set({ bottomPanelTab: 'monitor' });
    } else {
      set({ panelOpen: true, bottomPanelTab: 'monitor' });
      writeStorage(OPEN_KEY, '1');
    }
  },
}));
