import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useContextMenuStore, type MenuItem } from '../services/contextMenuStore';
import { chordOf } from './commandMap';
import { restoreFocus } from './focusReturn';
import { useKeybindingStore } from './keybindingStore';
import { firstEnabled, listKey } from './menuNav';

const enabledOf = (items: MenuItem[]) => items.map((item) => !('separator' in item) && !item.disabled);

export function ContextMenu() {
  const active = useContextMenuStore((s) => s.active);
  const close = useContextMenuStore((s) => s.close);
  useKeybindingStore((s) => s.userOverrides);
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  // The element that had the focus when the menu opened; Escape gives it back.
  const origin = useRef<Element | null>(null);
  useLayoutEffect(() => {
    if (!active || !ref.current) return setPos(null);
    const r = ref.current.getBoundingClientRect();
    const x = Math.max(8, Math.min(active.x, window.innerWidth - 8 - r.width));
    const y = Math.max(8, Math.min(active.y, window.innerHeight - 8 - r.height));
    setPos({ x, y });
  }, [active]);
  useEffect(() => {
    if (!active) return;
    if (!ref.current?.contains(document.activeElement)) origin.current = document.activeElement;
    const first = firstEnabled(enabledOf(active.items));
    const target = first >= 0 ? ref.current?.querySelector<HTMLElement>(`[data-item="${first}"]`) : ref.current;
    target?.focus({ preventScroll: true });
    const down = (e: MouseEvent) => { if (!ref.current?.contains(e.target as Node)) close(); };
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close();
      restoreFocus(origin.current);
    };
    window.addEventListener('mousedown', down, true);
    window.addEventListener('keydown', key, true);
    return () => { window.removeEventListener('mousedown', down, true); window.removeEventListener('keydown', key, true); };
  }, [active, close]);
  if (!active) return null;
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === 'Tab') {
      // The menu holds no Tab stop: Tab closes it and the focus goes back.
      e.preventDefault();
      close();
      restoreFocus(origin.current);
      return;
    }
    const at = Number((document.activeElement as HTMLElement | null)?.dataset.item ?? -1);
    const next = listKey(enabledOf(active.items), at, e.key);
    if (next === undefined) return;
    e.preventDefault();
    e.stopPropagation();
    if (next >= 0) ref.current?.querySelector<HTMLElement>(`[data-item="${next}"]`)?.focus();
  };
  const choose = (item: Exclude<MenuItem, { separator: true }>) => {
    close();
    restoreFocus(origin.current);
    item.action();
  };
  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      tabIndex={-1}
      style={{ left: pos?.x ?? active.x, top: pos?.y ?? active.y }}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
    >
      {active.items.map((item, i) =>
        'separator' in item ? (
          <div key={i} className="menu__separator" role="separator" />
        ) : (
          <button
            key={i}
            role={item.selected === undefined ? 'menuitem' : 'menuitemradio'}
            aria-checked={item.selected}
            className="menu__item"
            data-item={i}
            tabIndex={-1}
            disabled={item.disabled}
            onClick={() => choose(item)}
          >
            <span>{item.selected === undefined ? item.label : `${item.selected ? '✓ ' : '  '}${item.label}`}</span>
            {item.shortcutCommand && <span className="menu__chord">{chordOf(item.shortcutCommand)}</span>}
          </button>
        ),
      )}
    </div>
  );
}
