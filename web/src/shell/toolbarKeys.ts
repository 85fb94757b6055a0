// The one keyboard pattern of every tool bar (role toolbar): the bar is one
// Tab stop, held by the control last used in it; the arrow keys of the
// bar's orientation move the focus to the previous and next control
// (wrapping around), Home and End to the first and the last. Keys held
// with a modifier are left alone.
import { useState, type FocusEvent, type KeyboardEvent as ReactKeyboardEvent } from 'react';

export type Orientation = 'horizontal' | 'vertical';

/** The control a key moves to from `index` among `count`; null for other keys. */
export function toolbarIndex(key: string, index: number, count: number, orientation: Orientation): number | null {
  if (count <= 0) return null;
  const [back, forth] = orientation === 'vertical' ? ['ArrowUp', 'ArrowDown'] : ['ArrowLeft', 'ArrowRight'];
  switch (key) {
    case back: return (index - 1 + count) % count;
    case forth: return (index + 1) % count;
    case 'Home': return 0;
    case 'End': return count - 1;
    default: return null;
  }
}

/** The bar's controls, in order: its buttons that can take the focus. */
function controls(bar: HTMLElement): HTMLElement[] {
  return Array.from(bar.querySelectorAll<HTMLElement>('button:not([disabled])'));
}

/**
 * A tool bar's roving Tab stop: `stop(i)` is the tabIndex of its control at
 * `i`; `onKeyDown` and `onFocus` go on the bar. A control that takes the
 * focus (by a key, a click or a script) becomes the bar's stop.
 */
export function useToolbarKeys(orientation: Orientation) {
  const [current, setCurrent] = useState(0);
  const stop = (index: number) => (index === current ? 0 : -1);
  const onFocus = (e: FocusEvent<HTMLElement>) => {
    const index = controls(e.currentTarget).indexOf(e.target as HTMLElement);
    if (index >= 0) setCurrent(index);
  };
  const onKeyDown = (e: ReactKeyboardEvent<HTMLElement>) => {
    if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
    const items = controls(e.currentTarget);
    const from = items.indexOf(e.target as HTMLElement);
    if (from < 0) return;
    const next = toolbarIndex(e.key, from, items.length, orientation);
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    items[next].focus();
    setCurrent(next);
  };
  return { stop, onFocus, onKeyDown };
}
