// The one context menu of the page.
import { create } from 'zustand';

export type MenuItem =
  | { separator: true }
  | { label: string; action(): void; disabled?: boolean; selected?: boolean; shortcutCommand?: string };

interface ContextMenuState {
  active: { x: number; y: number; items: MenuItem[] } | null;
  open(menu: { x: number; y: number; items: MenuItem[] }): void;
  close(): void;
}

export const useContextMenuStore = create<ContextMenuState>((set) => ({
  active: null,
  open(menu) {
    if (menu.items.length === 0) return;
    set({ active: menu });
  },
  close() {
    set({ active: null });
  },
}));
