import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useContextMenuStore } from '../services/contextMenuStore';
import { chordOf } from './commandMap';
import { useKeybindingStore } from './keybindingStore';

export function ContextMenu() {
  const active = useContextMenuStore((s) => s.active);
  const close = useContextMenuStore((s) => s.close);
  useKeybindingStore((s) => s.userOverrides);
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  useLayoutEffect(() => {
    if (!active || !ref.current) return setPos(null);
    const r = ref.current.getBoundingClientRect();
    const x = Math.max(8, Math.min(active.x, window.innerWidth - 8 - r.width));
    const y = Math.max(8, Math.min(active.y, window.innerHeight - 8 - r.height));
    setPos({ x, y });
  }, [active]);
  useEffect(() => {
    if (!active) return;
    const down = (e: MouseEvent) => { if (!ref.current?.contains(e.target as Node)) close(); };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.preventDefault(); e.stopImmediatePropagation(); close(); }
    };
    window.addEventListener('mousedown', down, true);
    window.addEventListener('keydown', key, true);
    return () => { window.removeEventListener('mousedown', down, true); window.removeEventListener('keydown', key, true); };
  }, [active, close]);
  if (!active) return null;
  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{ left: pos?.x ?? active.x, top: pos?.y ?? active.y }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {active.items.map((item, i) =>
        'separator' in item ? (
          <div key={i} className="menu__separator" role="separator" />
        ) : (
          <button
            key={i}
            role="menuitem"
            className="menu__item"
            disabled={item.disabled}
            onClick={() => { close(); item.action(); }}
          >
            <span>{item.selected === undefined ? item.label : `${item.selected ? '✓ ' : '  '}${item.label}`}</span>
            {item.shortcutCommand && <span className="menu__chord">{chordOf(item.shortcutCommand)}</span>}
          </button>
        ),
      )}
    </div>
  );
}
