// Where the focus goes when a dialog closes: back to the control that had
// it when the dialog opened, wherever that was (a field of the sidebar, the
// code editor, the ladder grid), while the dialog is still in the page. A
// screen reader whose focus is on an element just removed takes the focus
// that follows without a word, and one that comes back to the text field it
// was in, with its caret where it was, takes that for no change and says
// nothing (Orca, back in the library view's search field): a dialog closed
// from the keyboard goes only once that focus has been told, and the field
// is told by its name and text. One shared by every dialog of the studio.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { afterDrawnAndTold, announce } from '../services/announce';
import { canTakeFocus, restoreFocus, shown } from './focusReturn';
import { FOCUSABLE, focusables } from './keyboard';

/** The kinds of input that hold a text the user typed. */
const TEXT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'number', 'password']);

/** The parts of the shell (and the dialogs) a lost control's place is looked for in, no further. */
const AREAS = 'nav, aside, main, section[aria-label], [role="toolbar"], [role="menubar"], .statusbar, [aria-modal="true"], [role="dialog"], [role="alertdialog"]';

/** Whether `el` is a single-line field with a text the user typed. */
export function holdsTypedText(el: Element | null): el is HTMLInputElement {
  return el instanceof HTMLInputElement && TEXT_TYPES.has(el.type);
}

/** The control that had the focus as a dialog opened, and the elements it lay in, nearest first. */
export interface Opener {
  el: Element | null;
  within: Element[];
}

/** How long after a menu's item was chosen a dialog that opens counts as opened by it. */
const MENU_CHOICE_MS = 2000;

/** The control that had the focus before the menu whose item was chosen last, and when. */
let menuChoice: { el: Element; at: number } | null = null;

/** A menu's item is chosen now: the control that had the focus before the
 * menu opened is the opener of a dialog the item opens. The menu gives it
 * the focus back before the item runs, but that can fail or come late (the
 * item then has the focus and goes with its menu, and the dialog would give
 * the focus back to some other control of the bar). */
export function noteMenuChoice(origin: Element | null): void {
  menuChoice = canTakeFocus(origin) ? { el: origin, at: performance.now() } : null;
}

/** The control the focus was on before a menu whose item was chosen just now, taken once. */
function menuOrigin(now: Element | null): Element | null {
  const choice = menuChoice;
  if (!choice || performance.now() - choice.at > MENU_CHOICE_MS || !choice.el.isConnected) return null;
  if (canTakeFocus(now) && now !== choice.el && !now.closest('[role="menubar"], [role="menu"]')) return null;
  menuChoice = null;
  return choice.el;
}

/** The opener of a dialog that opens now: the control with the focus, or
 * the one before the menu whose item opened the dialog. */
export function openerNow(): Opener {
  const el = menuOrigin(document.activeElement) ?? document.activeElement;
  const within: Element[] = [];
  if (!canTakeFocus(el)) return { el, within };
  for (let at = el.parentElement; at && at !== document.body && at !== document.documentElement; at = at.parentElement) {
    within.push(at);
    if (at.matches(AREAS)) break;
  }
  return { el, within };
}

/**
 * Where the focus goes back to: the opener while it is in the page; when it
 * has gone (a row's button replaced as the dialog worked), the first control
 * of the nearest part of the page that held it and is still shown, within
 * its sidebar, panel, bar or dialog; null for the editor shown (an opener
 * in the editor area, or the page itself).
 */
export function returnTarget(o: Opener): HTMLElement | null {
  if (canTakeFocus(o.el)) return o.el;
  for (const at of o.within) {
    if (!at.isConnected || !(at instanceof HTMLElement)) continue;
    if (at.closest('.editorarea') && !at.closest('.modal-backdrop, [role="dialog"]')) return null;
    const control = (at.matches(FOCUSABLE) && shown(at) ? at : undefined)
      ?? focusables(at).find((c) => c.tabIndex >= 0);
    if (control) return control;
    if (at.matches(AREAS)) return null;
  }
  return null;
}

/** A text field that has the focus back is told by its name and text. */
export function tellFieldBack(el: Element | null): void {
  if (!holdsTypedText(el) || document.activeElement !== el) return;
  const name = el.getAttribute('aria-label') ?? el.labels?.[0]?.textContent ?? '';
  announce([name, el.value].filter((x) => x.trim() !== '').join(', '));
}

/** The focus back where the dialog was opened from (or the editor shown), a text field told. */
export function giveFocusBack(o: Opener): void {
  const target = returnTarget(o);
  restoreFocus(target);
  tellFieldBack(target);
}

/** Whether no element holds the focus, or one that has left the page: a focus that went with the dialog. */
function focusGone(): boolean {
  const now = document.activeElement;
  return !now || now === document.body || !now.isConnected;
}

export interface DialogFocus {
  /** The control that had the focus as the dialog opened. */
  opener: Opener;
  /** Closes the dialog by `close`: a focus inside it goes back first and,
   * when that is a text field, the dialog goes once that focus was told. */
  leave(close: () => void): void;
}

/**
 * The focus of the dialog whose outermost element is `box`, read at its
 * first render (before its own parts move the focus). However it closes (by
 * a key, one of its buttons, or from outside), a focus inside it goes back
 * while it is still in the page; a focus that went with it (left on the page
 * itself) goes back after. A focus its action put elsewhere stays there.
 */
export function useDialogFocus(box: RefObject<HTMLElement | null>): DialogFocus {
  const [opener] = useState(openerNow);
  const leaving = useRef(false);
  const alive = useRef(true);
  useLayoutEffect(() => {
    const el = box.current;
    alive.current = true;
    return () => {
      alive.current = false;
      const now = document.activeElement;
      if (el && now && el.contains(now)) giveFocusBack(opener);
    };
  }, [box, opener]);
  useEffect(() => () => { if (focusGone()) giveFocusBack(opener); }, [opener]);
  const leave = (close: () => void) => {
    if (leaving.current) return;
    const now = document.activeElement;
    const target = returnTarget(opener);
    if (!box.current || !now || !box.current.contains(now) || !holdsTypedText(target)) {
      close();
      return;
    }
    leaving.current = true;
    restoreFocus(target);
    afterDrawnAndTold(() => {
      leaving.current = false;
      // Closed meanwhile some other way: nothing of it is left to close.
      if (!alive.current) return;
      close();
      tellFieldBack(target);
    });
  };
  return { opener, leave };
}
