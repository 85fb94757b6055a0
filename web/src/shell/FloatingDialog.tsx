// A small window that floats over the studio without a backdrop, drawn over
// the page's body: a header to move it by, with its title, the dialog's own
// tools and a close button, over the dialog's content. Where it stands is the
// dialog's to keep, so that it can place the window itself.
import type { ReactNode, Ref, RefObject, MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from 'react';
import { createPortal } from 'react-dom';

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
  /** The header's element (a header element or a plain division). */
  headerElement?: 'header' | 'div';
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

export function FloatingDialog(p: FloatingDialogProps) {
  const Header = p.headerElement ?? 'div';
  return createPortal(
    <div ref={p.rootRef} className={p.classes.root} role="dialog" aria-label={p.label} style={{ left: p.position.x, top: p.position.y }}>
      <Header
        className={p.classes.header}
        onPointerDown={(e) => startDrag(e, p.position, p.onMove)}
        onMouseDown={p.keepFocus ? (e) => { if (movesWindow(e)) e.preventDefault(); } : undefined}
      >
        <span className={p.classes.title}>{p.label}</span>
        {p.tools}
        <button className={p.classes.close} aria-label={p.closeLabel} onClick={p.onClose}>✕</button>
      </Header>
      {p.children}
    </div>,
    document.body,
  );
}
