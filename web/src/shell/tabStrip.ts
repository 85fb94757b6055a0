// The one keyboard pattern of every tab strip (role tablist): the selected
// tab is the strip's one Tab stop; Left and Right select the previous and
// next tab (wrapping around), Home and End the first and the last, and the
// focus goes with the selection. Keys held with a modifier, and keys in
// anything but a tab (a field inside the strip), are left alone.
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';

/** The tab a key moves to from `index` among `count` tabs; null for other keys. */
export function tabStripIndex(key: string, index: number, count: number): number | null {
  if (count <= 0) return null;
  switch (key) {
    case 'ArrowLeft': return (index - 1 + count) % count;
    case 'ArrowRight': return (index + 1) % count;
    case 'Home': return 0;
    case 'End': return count - 1;
    default: return null;
  }
}

/** The Tab stop of a tab: the selected one only. */
export const tabStop = (selected: boolean) => (selected ? 0 : -1);

/** The tab strip's key handler, for its onKeyDown: `select` selects the tab
 * at an index (of the strip's tabs in order). When it answers later (a
 * question may come first), the focus follows in the frame after its answer,
 * if that is yes. */
export function tabStripKey(
  e: ReactKeyboardEvent<HTMLElement>, index: number, count: number, select: (index: number) => void | Promise<boolean>,
): void {
  if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
  if ((e.target as HTMLElement).getAttribute('role') !== 'tab') return;
  const next = tabStripIndex(e.key, index, count);
  if (next === null) return;
  e.preventDefault();
  e.stopPropagation();
  const strip = e.currentTarget;
  const focus = () => strip.querySelectorAll<HTMLElement>('[role="tab"]')[next]?.focus();
  const done = select(next);
  if (done instanceof Promise) void done.then((selected) => { if (selected) requestAnimationFrame(focus); });
  else focus();
}
