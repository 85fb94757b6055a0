import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { appWindow } from '../native/commands';
import { chordOf, commandById, runCommand } from './commandMap';
import { useKeybindingStore } from './keybindingStore';
import { MENUS, menuActionOf, type MenuEntry } from './menus';
import { closeMainWindow } from './windowClose';
import { restoreFocus } from './focusReturn';
import { noteMenuChoice } from './dialogFocus';
import { MENUBAR_FOCUS_EVENT, topmostModal } from './keyboard';
import { menuBarKey, type MenuBarState } from './menuNav';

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

/** Whether a menu entry can be chosen: separators and entries not built yet cannot. */
function entryEnabled(item: MenuEntry): boolean {
  if (item.kind === 'separator') return false;
  return item.kind === 'command' ? commandById(item.command) !== undefined : menuActionOf(item) !== undefined;
}

const enabledItems = (menu: number) => MENUS[menu].items.map(entryEnabled);

function MenuBar() {
  const { t } = useTranslation('menu');
  // The shown chords follow the user's overrides.
  useKeybindingStore((s) => s.userOverrides);
  const [nav, setNavState] = useState<MenuBarState | null>(null);
  // The state as the keys see it: set at once, so that keys pressed before the next render build on it.
  const navNow = useRef<MenuBarState | null>(null);
  const setNav = (next: MenuBarState | null) => { navNow.current = next; setNavState(next); };
  // The title in the Tab order: the one the focus was on last.
  const [tabStop, setTabStop] = useState(0);
  const bar = useRef<HTMLDivElement>(null);
  // The element that had the focus before the menu bar took it; it gets it back.
  const origin = useRef<Element | null>(null);
  // A state set by a key moves the focus to its title or item; one set by
  // the pointer does not. Held as the state itself: on a busy machine the
  // effect of the state before can run only as the next key's state is
  // rendered, and must not take that state's move of the focus.
  const focusFollows = useRef<MenuBarState | null>(null);
  const open = nav?.open ? nav.menu : null;
  const inBar = (el: EventTarget | null) => !!el && !!bar.current?.contains(el as Node);
  const go = (next: MenuBarState | null) => {
    focusFollows.current = next;
    setNav(next);
    if (next) setTabStop(next.menu);
  };
  useEffect(() => {
    if (!nav || focusFollows.current !== nav) return;
    focusFollows.current = null;
    const el = nav.item >= 0
      ? bar.current?.querySelector<HTMLElement>(`.menubar__dropdown [data-item="${nav.item}"]`)
      : bar.current?.querySelector<HTMLElement>(`.menubar__title[data-menu="${MENUS[nav.menu].id}"]`);
    el?.focus();
  }, [nav]);
  useEffect(() => {
    const take = () => {
      if (topmostModal()) return;
      const focus = document.activeElement;
      if (!focus || !bar.current?.contains(focus)) origin.current = focus;
      const first = { menu: 0, open: false, item: -1 };
      focusFollows.current = first;
      navNow.current = first;
      setNavState(first);
      setTabStop(0);
      // At once, not after the next render: the key that asked is answered now.
      bar.current?.querySelector<HTMLElement>('.menubar__title')?.focus();
    };
    window.addEventListener(MENUBAR_FOCUS_EVENT, take);
    return () => window.removeEventListener(MENUBAR_FOCUS_EVENT, take);
  }, []);
  useEffect(() => {
    if (open === null) return;
    const down = (e: MouseEvent) => { if (!inBar(e.target)) setNav(null); };
    // Escape closes a menu opened by the pointer while the focus stayed outside the bar.
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !inBar(document.activeElement)) { e.preventDefault(); e.stopImmediatePropagation(); setNav(null); }
    };
    window.addEventListener('mousedown', down, true);
    window.addEventListener('keydown', key, true);
    return () => { window.removeEventListener('mousedown', down, true); window.removeEventListener('keydown', key, true); };
  }, [open]);
  const leave = () => {
    setNav(null);
    restoreFocus(origin.current);
    origin.current = null;
  };
  const choose = (item: MenuEntry) => {
    // The focus goes back before the item runs, so that a dialog it opens
    // gives the focus back to where it was before the menu; the dialog is
    // told where that was as well.
    noteMenuChoice(origin.current);
    leave();
    if (item.kind === 'command') void runCommand(item.command);
    else menuActionOf(item)?.();
  };
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.ctrlKey || e.altKey || e.metaKey || e.nativeEvent.isComposing) return;
    const here = navNow.current ?? { menu: tabStop, open: false, item: -1 };
    const step = menuBarKey(here, e.key, MENUS.length, enabledItems);
    if (!step) return;
    if (!step.passOn) e.preventDefault();
    e.stopPropagation();
    if (step.leave) return leave();
    if (step.choose) {
      const item = MENUS[here.menu].items[here.item];
      if (item && entryEnabled(item)) choose(item);
      return;
    }
    go(step.state);
  };
  return (
    <div
      className="menubar" ref={bar} role="menubar" aria-label={t('common:landmarks.menuBar')}
      onKeyDown={onKeyDown}
      onKeyUp={(e) => { if (e.key === ' ') e.preventDefault(); }}
      // The focus comes in from the element that had it. Within the bar it
      // can also come from nowhere (the item that had it went with its menu
      // as the menu closed or changed): that keeps the origin already saved.
      onFocus={(e) => {
        if (inBar(e.relatedTarget)) return;
        if (e.relatedTarget || !origin.current?.isConnected) origin.current = e.relatedTarget;
      }}
      onBlur={(e) => {
        if (!e.relatedTarget || inBar(e.relatedTarget)) return;
        setNav(null);
        origin.current = null;
      }}
      onMouseDown={() => { if (!inBar(document.activeElement)) origin.current = document.activeElement; }}
    >
      {MENUS.map((menu, m) => (
        <div key={menu.id} className="menubar__menu" role="none">
          <button
            className={`menubar__title${open === m ? ' is-open' : ''}`}
            data-menu={menu.id}
            role="menuitem"
            tabIndex={m === tabStop ? 0 : -1}
            aria-haspopup="menu"
            aria-expanded={open === m}
            onClick={() => { setTabStop(m); setNav(open === m ? null : { menu: m, open: true, item: -1 }); }}
            // The pointer moving onto another title opens its menu; one that a title
            // slid under as the page scrolled (the focus of an item in a low window)
            // is not moving, and the keyboard's menu stays.
            onMouseMove={() => { if (open !== null && open !== m) setNav({ menu: m, open: true, item: -1 }); }}
          >
            {t(menu.title)}
          </button>
          {open === m && (
            <div className="menubar__dropdown" role="menu" aria-label={t(menu.title)} ref={keepInWindow}>
              {menu.items.map((item, i) => {
                if (item.kind === 'separator') return <div key={i} className="menu__separator" role="separator" />;
                return (
                  <button key={i} role="menuitem" className="menu__item" data-item={i} tabIndex={-1}
                    disabled={!entryEnabled(item)} onClick={() => choose(item)}>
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

/** Moves an open menu left as far as it reaches past the window's right
 * edge, so that no part of it is out of view: otherwise the focus of an item
 * there, or a pointer aimed at it, scrolls the bar, and a title slides under
 * a resting pointer and opens its own menu in place of this one. */
function keepInWindow(menu: HTMLDivElement | null) {
  if (!menu) return;
  menu.style.left = '';
  const box = menu.getBoundingClientRect();
  const over = box.right - document.documentElement.clientWidth;
  if (over > 0) menu.style.left = `${-Math.min(over, box.left)}px`;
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
