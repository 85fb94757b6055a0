// The keys of the menu bar and of a menu, as a model without the page: which
// title or item has the focus after a key, and whether the key chooses the
// item or leaves the menu bar. The menu bar's view and the context menu follow it.

/** Where the focus is in the menu bar: the title of menu `menu`, its menu
 * open or not, and the focused item of the open menu (-1: the title). */
export interface MenuBarState {
  menu: number;
  open: boolean;
  item: number;
}

/** What a key does: the new state, and `choose` (the focused item runs) or
 * `leave` (the focus goes back where it was before the menu bar). */
export interface MenuBarStep {
  state: MenuBarState;
  choose?: boolean;
  leave?: boolean;
  /** The key keeps its own meaning too (Tab goes on from the title). */
  passOn?: boolean;
}

/** The next enabled index from `from` in direction `dir`, wrapping around; -1 when none is enabled. */
export function nextEnabled(enabled: readonly boolean[], from: number, dir: 1 | -1): number {
  const n = enabled.length;
  for (let k = 1; k <= n; k++) {
    const i = (((from + dir * k) % n) + n) % n;
    if (enabled[i]) return i;
  }
  return -1;
}

export const firstEnabled = (enabled: readonly boolean[]) => nextEnabled(enabled, -1, 1);
export const lastEnabled = (enabled: readonly boolean[]) => nextEnabled(enabled, enabled.length, -1);

/** Keys of a list of items (a menu of the bar or the context menu): the item focused after `key`, or undefined when the key is not a list key. */
export function listKey(enabled: readonly boolean[], item: number, key: string): number | undefined {
  switch (key) {
    case 'ArrowDown': return nextEnabled(enabled, item, 1);
    case 'ArrowUp': return nextEnabled(enabled, item < 0 ? enabled.length : item, -1);
    case 'Home': return firstEnabled(enabled);
    case 'End': return lastEnabled(enabled);
    default: return undefined;
  }
}

/** One key in the menu bar. `enabled(menu)` gives which items of a menu are
 * enabled (separators count as disabled). Undefined: the key is not the
 * menu bar's. */
export function menuBarKey(
  s: MenuBarState, key: string, menuCount: number, enabled: (menu: number) => readonly boolean[],
): MenuBarStep | undefined {
  const beside = (dir: 1 | -1) => (s.menu + dir + menuCount) % menuCount;
  if (!s.open) {
    switch (key) {
      case 'ArrowRight': return { state: { menu: beside(1), open: false, item: -1 } };
      case 'ArrowLeft': return { state: { menu: beside(-1), open: false, item: -1 } };
      case 'Home': return { state: { menu: 0, open: false, item: -1 } };
      case 'End': return { state: { menu: menuCount - 1, open: false, item: -1 } };
      case 'ArrowDown': case 'Enter': case ' ':
        return { state: { menu: s.menu, open: true, item: firstEnabled(enabled(s.menu)) } };
      case 'ArrowUp': return { state: { menu: s.menu, open: true, item: lastEnabled(enabled(s.menu)) } };
      case 'Escape': return { state: s, leave: true };
      default: return undefined;
    }
  }
  switch (key) {
    case 'ArrowRight': case 'ArrowLeft': {
      const menu = beside(key === 'ArrowRight' ? 1 : -1);
      return { state: { menu, open: true, item: firstEnabled(enabled(menu)) } };
    }
    case 'Escape': return { state: { menu: s.menu, open: false, item: -1 } };
    case 'Tab': return { state: { menu: s.menu, open: false, item: -1 }, passOn: true };
    case 'Enter': case ' ':
      if (s.item >= 0) return { state: s, choose: true };
      return { state: { ...s, item: firstEnabled(enabled(s.menu)) } };
    default: {
      const item = listKey(enabled(s.menu), s.item, key);
      return item === undefined ? undefined : { state: { ...s, item } };
    }
  }
}
