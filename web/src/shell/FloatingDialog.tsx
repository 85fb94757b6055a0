// A small window that floats over the studio without a backdrop, drawn over
// the page's body: a header to move it by, with its title, the dialog's own
// tools and a close button, over the dialog's content. Where it stands is the
// dialog's to keep, so that it can place the window itself; the window is
// shown inside the page's window all the same. It takes the focus when it
// opens, keeps Tab inside while it has the focus, and gives the focus back.
import {
  useCallback, useEffect, useLayoutEffect, useRef, useState,
  type KeyboardEvent as ReactKeyboardEvent, type ReactNode, type Ref, type RefObject,
  type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent,
} from 'react';
import { createPortal } from 'react-dom';
import { useDialogFocus } from './dialogFocus';
import { focusables } from './keyboard';

export interface FloatingPosition {
  x: number;
  y: number;
}

export interface FloatingDialogProps {
  /** The dialog's name, also the title in its header. */
  label: string;
  closeLabel: string;
  position: FloatingPosition;
  onMove(position: FloatingPosition): void;
  onClose(): void;
  /** The class names of the window, its header, the title in it and the close button. */
  classes: { root: string; header: string; title?: string; close: string };
  /** A press on the header leaves the focus where it was (in the dialog's fields) and selects no text. */
  keepFocus?: boolean;
  /** Buttons of the dialog's own in the header, between the title and the close button. */
  tools?: ReactNode;
  rootRef?: Ref<HTMLDivElement>;
  children: ReactNode;
}

/** Whether a press starts moving the window: the primary button, outside the header's buttons. */
const movesWindow = (e: ReactPointerEvent | ReactMouseEvent) => e.button === 0 && !(e.target as HTMLElement).closest('button');

/** Moves a floating window with the pointer from a primary press on its header. */
function startDrag(e: ReactPointerEvent, position: FloatingPosition, move: (p: FloatingPosition) => void): void {
  if (!movesWindow(e)) return;
  const dx = e.clientX - position.x;
  const dy = e.clientY - position.y;
  const onMove = (m: PointerEvent) => move({ x: m.clientX - dx, y: m.clientY - dy });
  const onUp = () => {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onUp);
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
}

/** Whether the focus is inside the window or nowhere: then the window's keys (Escape) are its own. */
export function focusInsideOrNowhere(root: HTMLElement | null): boolean {
  const focus = document.activeElement;
  return !focus || focus === document.body || (root?.contains(focus) ?? false);
}

/** A key listener: Escape with the focus inside the window or nowhere closes it and goes no further. */
export function escapeCloses(root: RefObject<HTMLElement>, close: () => void): (e: KeyboardEvent) => void {
  return (e) => {
    if (e.key !== 'Escape' || !focusInsideOrNowhere(root.current)) return;
    e.stopPropagation();
    close();
  };
}

/** `position` moved as little as needed to show a window of `size` inside the page's window. */
export function insideWindow(position: FloatingPosition, size: { width: number; height: number }, view: { width: number; height: number }): FloatingPosition {
  return {
    x: Math.max(0, Math.min(position.x, view.width - size.width)),
    y: Math.max(0, Math.min(position.y, view.height - size.height)),
  };
}

/** Tab on the last focusable element of `root` goes to the first, Shift+Tab on the first to the last. */
function keepTabInside(e: ReactKeyboardEvent<HTMLElement>): void {
  if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
  // The Tab stops only: a grid's or a strip's other cells are reached by their own keys.
  const items = focusables(e.currentTarget).filter((el) => el.tabIndex >= 0);
  if (items.length === 0) { e.preventDefault(); return; }
  const at = items.indexOf(document.activeElement as HTMLElement);
  if (at < 0 || (!e.shiftKey && at === items.length - 1) || (e.shiftKey && at === 0)) {
    e.preventDefault();
    items[e.shiftKey ? items.length - 1 : 0].focus();
  }
}

export function FloatingDialog(p: FloatingDialogProps) {
  const own = useRef<HTMLDivElement | null>(null);
  const { rootRef } = p;
  const setRoot = useCallback((el: HTMLDivElement | null) => {
    own.current = el;
    if (typeof rootRef === 'function') rootRef(el);
    else if (rootRef) (rootRef as { current: HTMLDivElement | null }).current = el;
  }, [rootRef]);
  // The element that had the focus before the window opened gets it back.
  useDialogFocus(own);
  useEffect(() => {
    const root = own.current;
    if (root && !root.contains(document.activeElement)) {
      const field = focusables(root).find((el) => el.matches('input, select, textarea'));
      (field ?? root).focus();
    }
  }, []);
  const [view, setView] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const onResize = () => setView({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  const [shown, setShown] = useState(p.position);
  useLayoutEffect(() => {
    const r = own.current?.getBoundingClientRect();
    const next = r ? insideWindow(p.position, r, view) : p.position;
    setShown((s) => (s.x === next.x && s.y === next.y ? s : next));
  }, [p.position, view]);
  return createPortal(
    <div ref={setRoot} className={p.classes.root} role="dialog" aria-label={p.label} tabIndex={-1}
      style={{ left: shown.x, top: shown.y, maxWidth: '100vw', maxHeight: '100vh', overflow: 'auto' }}
      onKeyDown={keepTabInside}>
      <div
        className={p.classes.header}
        onPointerDown={(e) => startDrag(e, shown, p.onMove)}
        onMouseDown={p.keepFocus ? (e) => { if (movesWindow(e)) e.preventDefault(); } : undefined}
      >
        <span className={p.classes.title}>{p.label}</span>
        {p.tools}
        <button className={p.classes.close} aria-label={p.closeLabel} onClick={p.onClose}>✕</button>
      </div>
      {p.children}
    </div>,
    document.body,
  );
}
