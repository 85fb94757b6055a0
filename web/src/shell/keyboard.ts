// Document-wide key handling: function keys never reach the page's default
// actions (F5 never reloads), Tab stays inside the topmost modal, key chords
// run their commands, F10 and Alt alone take the focus to the menu bar, and
// Shift+F10 or the menu key open the context menu of the focused element.
import { useLayoutEffect } from 'react';
import { commandById, runCommand } from './commandMap';
import { matchBinding, mayFire, type Binding } from './keybindings';
import { useKeybindingStore } from './keybindingStore';
import { useToastStore } from '../services/toastStore';
import { keyboardContextMenu } from '../services/contextMenuStore';

/** The elements that can take the focus by Tab, as a selector. */
export const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type=hidden])', 'select:not([disabled])',
  'textarea:not([disabled])', 'summary', '[tabindex]:not([tabindex="-1"])',
].join(',');

/** How many modal backdrops are open, counted by the components that draw
 * them (`useModalBackdrop`): with none open, a key looks no further. The
 * page has no index of its classes, so a look-up by class walks the whole
 * document, and a large ladder draws thousands of elements. */
let backdropsOpen = 0;

/** Counts the calling component's modal backdrop as open while it is mounted;
 * counted before the page can dispatch another key. */
export function useModalBackdrop(): void {
  useLayoutEffect(() => {
    backdropsOpen += 1;
    return () => { backdropsOpen -= 1; };
  }, []);
}

/** The last modal in document order: the dialog (marked aria-modal) of the
 * last backdrop, or the backdrop itself. Every modal of the studio sits in a
 * backdrop; this runs on every key. */
export function topmostModal(): HTMLElement | null {
  if (backdropsOpen === 0) return null;
  const backdrops = document.getElementsByClassName('modal-backdrop');
  if (backdrops.length === 0) return null;
  const last = backdrops[backdrops.length - 1] as HTMLElement;
  const dialogs = last.querySelectorAll<HTMLElement>('[aria-modal="true"]');
  return dialogs.length > 0 ? dialogs[dialogs.length - 1] : last;
}

function insideModal(el: Element | null): boolean {
  return !!el?.closest('.modal-backdrop, [aria-modal="true"]');
}

function inFloating(el: Element | null): boolean {
  const floating = el?.closest('[role="dialog"], [role="alertdialog"], [role="menu"]');
  return !!floating && !insideModal(floating);
}

function visible(el: HTMLElement): boolean {
  if (el.closest('details:not([open])') && el.tagName !== 'SUMMARY') return false;
  return el.getClientRects().length > 0;
}

export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(visible);
}

function focusInto(modal: HTMLElement, last: boolean): void {
  const items = focusables(modal);
  if (items.length === 0) {
    if (!modal.hasAttribute('tabindex')) modal.tabIndex = -1;
    modal.focus();
    return;
  }
  items[last ? items.length - 1 : 0].focus();
}

// Widgets that take the plain keys themselves (arrows, Enter, Space, Home,
// End, F2, Delete: the project tree, the port list, and a grid that marks
// itself so, as the symbol table does): while one has the focus, a key
// without Ctrl or Alt runs a command only when its binding also fires in a
// text field. Chords with Ctrl or Alt keep their commands.
const OWN_KEYS = '[role="tree"], [role="listbox"], [data-own-keys]';

function ownsKeys(el: Element | null, e: KeyboardEvent): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  return typeof el?.closest === 'function' && el.closest(OWN_KEYS) !== null;
}

/** The event the menu bar listens to for taking the focus on its first title. */
export const MENUBAR_FOCUS_EVENT = 'velka:menubar-focus';

/** Asks the menu bar to take the focus on its first title. */
export function focusMenuBar(): void {
  window.dispatchEvent(new Event(MENUBAR_FOCUS_EVENT));
}

// The keys a menu (of the menu bar, or the context menu) handles itself while it has the focus.
const MENU_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'Enter', ' ', 'Escape', 'Tab']);

function inMenu(el: Element | null): boolean {
  return !!el?.closest('[role="menubar"], [role="menu"]');
}

// Alt pressed and released with no other key between takes the focus to the menu bar.
let altAlone = false;
// Set from the menu key's press until just after its release: the page's own
// context-menu event of that press is dropped, the studio sent its own.
let dropNativeMenu = false;

function isTextTarget(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (el as HTMLElement).isContentEditable;
}

/** Whether a matched binding may fire where the focus is now. */
function bindingAllowed(b: Binding, e: KeyboardEvent, active: Element | null, modal: HTMLElement | null): boolean {
  const where = {
    inTextInput: isTextTarget(active) || !!active?.closest('.monaco-editor') || ownsKeys(active, e),
    inLadderGrid: !!active?.closest('.ladder-grid'),
    noFocus: !active || active === document.body || active === document.documentElement,
    modalOpen: modal !== null,
  };
  return mayFire(b, where) && commandById(b.command) !== undefined;
}

/** The command a key press runs: the first binding of the effective table
 * that matches decides alone. */
function commandOfEvent(e: KeyboardEvent, active: Element | null, modal: HTMLElement | null): string | undefined {
  const binding = matchBinding(e, useKeybindingStore.getState().effectiveBindings());
  return binding && bindingAllowed(binding, e, active, modal) ? binding.command : undefined;
}

function first(e: KeyboardEvent): void {
  noteInput('keyboard');
  if (!e.repeat) altAlone = e.key === 'Alt' && !e.ctrlKey && !e.shiftKey && !e.metaKey;
  const fnKey = /^F([1-9]|1[0-2])$/.test(e.key);
  if (fnKey) e.preventDefault();
  // The chord capture takes every key itself.
  if (useKeybindingStore.getState().captureActive) return;
  const modal = topmostModal();
  const active = document.activeElement;
  if (e.key === 'Tab' && modal && !modal.contains(active) && !inFloating(active)) {
    e.preventDefault();
    e.stopImmediatePropagation();
    focusInto(modal, e.shiftKey);
    return;
  }
  const plain = !e.ctrlKey && !e.altKey && !e.metaKey;
  if (plain && !e.shiftKey && MENU_KEYS.has(e.key) && inMenu(active)) return;
  const command = commandOfEvent(e, active, modal);
  if (command) {
    e.preventDefault();
    e.stopImmediatePropagation();
    void runCommand(command);
    return;
  }
  if (plain && ((e.key === 'F10' && e.shiftKey) || (e.key === 'ContextMenu' && !e.shiftKey)) && !active?.closest('.monaco-editor')) {
    e.preventDefault();
    e.stopImmediatePropagation();
    dropNativeMenu = true;
    if (!inMenu(active)) keyboardContextMenu(active);
    return;
  }
  if (plain && !e.shiftKey && e.key === 'F10' && !modal) {
    e.stopImmediatePropagation();
    focusMenuBar();
    return;
  }
  if (fnKey) {
    // The code editor keeps its own function keys (F12 goes to a definition),
    // and so do the widgets that take their own keys (F2 renames in the tree).
    const target = e.target as Element | null;
    if (!target?.closest?.('.monaco-editor') && !ownsKeys(target, e)) e.stopImmediatePropagation();
    return;
  }
  const target = e.target as Element | null;
  if (modal && e.key !== 'Escape' && target && target !== document.body && !insideModal(target) && !inFloating(target)) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }
}

/** The first or the last element of the page that Tab reaches. */
function pageEnd(last: boolean): HTMLElement | undefined {
  const all = document.body.querySelectorAll<HTMLElement>(FOCUSABLE);
  for (let i = 0; i < all.length; i++) {
    const el = all[last ? all.length - 1 - i : i];
    if (el.tabIndex >= 0 && visible(el) && !inFloating(el)) return el;
  }
  return undefined;
}

/** Tab on the page's last element goes round to its first, and Shift+Tab on
 * the first to the last: the focus stays in the page rather than leaving it
 * for the window around the web view, which shows nothing of its own. */
function wrapPage(e: KeyboardEvent): void {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const active = document.activeElement;
  if (!active || active === document.body || inFloating(active)) return;
  if (active !== pageEnd(!e.shiftKey)) return;
  const target = pageEnd(e.shiftKey);
  if (!target) return;
  e.preventDefault();
  target.focus();
}

function second(e: KeyboardEvent): void {
  if (e.defaultPrevented) return;
  if (e.key === 'Tab') {
    const modal = topmostModal();
    if (!modal) {
      wrapPage(e);
      return;
    }
    const items = focusables(modal);
    if (items.length === 0) {
      e.preventDefault();
      focusInto(modal, false);
      return;
    }
    const active = document.activeElement;
    if (!e.shiftKey && active === items[items.length - 1]) {
      e.preventDefault();
      items[0].focus();
    } else if (e.shiftKey && active === items[0]) {
      e.preventDefault();
      items[items.length - 1].focus();
    }
    return;
  }
  if (e.key === 'Escape' && useToastStore.getState().toasts.length > 0) {
    e.preventDefault();
    useToastStore.getState().dismissTopmost();
  }
}

function keyUp(e: KeyboardEvent): void {
  if (e.key === 'ContextMenu' || e.key === 'F10') setTimeout(() => { dropNativeMenu = false; }, 0);
  if (e.key !== 'Alt') return;
  const alone = altAlone;
  altAlone = false;
  if (!alone || useKeybindingStore.getState().captureActive || topmostModal()) return;
  e.preventDefault();
  focusMenuBar();
}

function nativeMenu(e: MouseEvent): void {
  if (dropNativeMenu && e.isTrusted) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }
}

/** The last way the user worked the page, on the root element as
 * `data-input` ("keyboard" or "pointer"): the web view draws no focus ring
 * for a focus the page gives, as a dialog or a menu does while the user
 * works the keys, so the style sheet draws one for it from this. */
function noteInput(how: 'keyboard' | 'pointer'): void {
  const root = document.documentElement;
  if (root.dataset.input !== how) root.dataset.input = how;
}

const pointerDown = () => {
  altAlone = false;
  noteInput('pointer');
};

let installed = false;

export function installKeyboard(): () => void {
  if (installed) return () => {};
  installed = true;
  window.addEventListener('keydown', first, true);
  window.addEventListener('keydown', second, false);
  window.addEventListener('keyup', keyUp, true);
  window.addEventListener('contextmenu', nativeMenu, true);
  window.addEventListener('mousedown', pointerDown, true);
  return () => {
    installed = false;
    window.removeEventListener('keydown', first, true);
    window.removeEventListener('keydown', second, false);
    window.removeEventListener('keyup', keyUp, true);
    window.removeEventListener('contextmenu', nativeMenu, true);
    window.removeEventListener('mousedown', pointerDown, true);
  };
}

/** Wheel turns over scrollable lists scroll the list, then its scrollable ancestors. */
function wheel(e: WheelEvent): void {
  const target = e.target as Element | null;
  if (!target || target.closest('.monaco-editor')) return;
  const factor = e.deltaMode === 1 ? 16 : 1;
  const dx = e.deltaX * factor;
  const dy = e.deltaY * factor;
  if (dx === 0 && dy === 0) return;
  for (let el: Element | null = target; el && el !== document.body; el = el.parentElement) {
    const style = getComputedStyle(el);
    const before = [el.scrollLeft, el.scrollTop];
    if (dy !== 0 && el.scrollHeight > el.clientHeight && /auto|scroll/.test(style.overflowY)) el.scrollTop += dy;
    if (dx !== 0 && el.scrollWidth > el.clientWidth && /auto|scroll/.test(style.overflowX)) el.scrollLeft += dx;
    if (el.scrollLeft !== before[0] || el.scrollTop !== before[1]) {
      e.preventDefault();
      return;
    }
  }
}

export function installWheel(): void {
  document.addEventListener('wheel', wheel, { capture: true, passive: false });
}
