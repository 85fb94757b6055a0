import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { appWindow } from '../native/commands';
import { chordOf, commandById, runCommand } from './commandMap';
import { useKeybindingStore } from './keybindingStore';
import { MENUS, menuActionOf, type MenuEntry } from './menus';
import { closeMainWindow } from './windowClose';

function Mark() {
  return (
    <svg className="titlebar__mark" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <defs>
        <linearGradient id="mark-gradient" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#82beff" />
          <stop offset="1" stopColor="#1d4ed8" />
        </linearGradient>
      </defs>
      <path d="M2 3 L8 13 L14 3" fill="none" stroke="url(#mark-gradient)" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function MenuBar() {
  const { t } = useTranslation('menu');
  // The shown chords follow the user's overrides.
  useKeybindingStore((s) => s.userOverrides);
  const [open, setOpen] = useState<string | null>(null);
  const bar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => { if (!bar.current?.contains(e.target as Node)) setOpen(null); };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.preventDefault(); e.stopImmediatePropagation(); setOpen(null); }
    };
    window.addEventListener('mousedown', down, true);
    window.addEventListener('keydown', key, true);
    return () => { window.removeEventListener('mousedown', down, true); window.removeEventListener('keydown', key, true); };
  }, [open]);
  const choose = (item: MenuEntry) => {
    setOpen(null);
    if (item.kind === 'command') void runCommand(item.command);
    else menuActionOf(item)?.();
  };
  return (
    <div className="menubar" ref={bar}>
      {MENUS.map((menu) => (
        <div key={menu.id} className="menubar__menu">
          <button
            className={`menubar__title${open === menu.id ? ' is-open' : ''}`}
            data-menu={menu.id}
            aria-haspopup="menu"
            aria-expanded={open === menu.id}
            onClick={() => setOpen(open === menu.id ? null : menu.id)}
            onMouseEnter={() => { if (open && open !== menu.id) setOpen(menu.id); }}
          >
            {t(menu.title)}
          </button>
          {open === menu.id && (
            <div className="menubar__dropdown" role="menu">
              {menu.items.map((item, i) => {
                if (item.kind === 'separator') return <div key={i} className="menu__separator" role="separator" />;
                const enabled = item.kind === 'command' ? commandById(item.command) !== undefined : menuActionOf(item) !== undefined;
                return (
                  <button key={i} role="menuitem" className="menu__item" disabled={!enabled} onClick={() => choose(item)}>
                    <span>{t(item.label)}</span>
                    {item.kind === 'command' && <span className="menu__chord">{chordOf(item.command)}</span>}
                  </button>
                );
              })}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}

export function TitleBar({ title }: { title: string }) {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const read = () => { appWindow.isMaximized().then((m) => setMaximized(m === true), () => {}); };
    read();
    return appWindow.onResized(read);
  }, []);
  return (
    <header className="titlebar" aria-label={t('common:landmarks.titleBar')}>
      <Mark />
      <MenuBar />
      <div
        className="titlebar__drag"
        data-drag-region
        onMouseDown={(e) => { if (e.button === 0 && e.detail === 1) appWindow.startDragging().catch(() => {}); }}
        onDoubleClick={() => appWindow.toggleMaximize().catch(() => {})}
      >
        <span className="titlebar__title" data-drag-region>{title}</span>
      </div>
      <div className="titlebar__buttons">
        <button className="winbutton" aria-label={t('menu:window.minimize')} onClick={() => appWindow.minimize().catch(() => {})}>
          <svg width="10" height="10" aria-hidden="true"><path d="M0 5 H10" stroke="currentColor" /></svg>
        </button>
        <button
          className="winbutton"
          aria-label={t(maximized ? 'menu:window.restore' : 'menu:window.maximize')}
          onClick={() => appWindow.toggleMaximize().catch(() => {})}
        >
          {maximized ? (
            <svg width="10" height="10" aria-hidden="true"><path d="M2.5 0.5 H9.5 V7.5 M0.5 2.5 H7.5 V9.5 H0.5 Z" fill="none" stroke="currentColor" /></svg>
          ) : (
            <svg width="10" height="10" aria-hidden="true"><rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" /></svg>
          )}
        </button>
        <button className="winbutton winbutton--close" aria-label={t('menu:window.close')} onClick={() => void closeMainWindow()}>
          <svg width="10" height="10" aria-hidden="true"><path d="M0 0 L10 10 M10 0 L0 10" stroke="currentColor" /></svg>
        </button>
      </div>
    </header>
  );
}
