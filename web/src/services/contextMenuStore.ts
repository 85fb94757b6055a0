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

let keyboardMenu = false;

/** Whether the context-menu event being handled comes from the keyboard
 * (Shift+F10 or the menu key): then it belongs to the focused element and
 * its cursor, not to a pointer position. */
export function openedByKeyboard(): boolean {
  return keyboardMenu;
}

/** Sends `el` the context-menu event of a keyboard press, placed at its top-left corner. */
export function keyboardContextMenu(el: Element | null): void {
  if (!el || el === document.body) return;
  const r = el.getBoundingClientRect();
  keyboardMenu = true;
  try {
    el.dispatchEvent(new MouseEvent('contextmenu', {
      bubbles: true, cancelable: true, composed: true, button: 2, clientX: r.left + 1, clientY: r.top + 1,
    }));
  } finally {
    keyboardMenu = false;
  }
}
