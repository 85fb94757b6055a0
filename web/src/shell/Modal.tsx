// A modal dialog over a dimmed backdrop: it takes the focus when it opens
// (one that came by itself, not by the user's doing, leaves a focus the user
// holds where it is: Tab then goes into it), Escape and a press on the
// backdrop close it, Enter in one of its fields presses its one confirming
// button, and the focus goes back where it was (dialogFocus.ts). It opens
// in the middle of the window and then keeps its top edge where it is
// while what it holds grows or shrinks (a list that loads, a tab with more
// fields), as a desktop dialog does: the controls under the pointer stay
// there. A choice changed in one of its drop-downs is announced (the
// desktop window's web view tells a screen reader no change of a drop-down
// inside a dialog).
import { useEffect, useLayoutEffect, useRef, useState, type ChangeEvent, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { announce } from '../services/announce';
import { useDialogFocus } from './dialogFocus';
import { canTakeFocus } from './focusReturn';
import { useModalBackdrop } from './keyboard';

interface ModalProps {
  labelledBy: string;
  /** The element whose text describes the dialog (a question's text). */
  describedBy?: string;
  role?: 'dialog' | 'alertdialog';
  layer?: 'modal' | 'confirm';
  kind?: string;
  className?: string;
  /** Opened by itself: a focus held outside the dialog stays there. */
  keepFocus?: boolean;
  onClose(): void;
  children: ReactNode;
}

const FIELDS = 'input:not([type=hidden]):not([disabled]), select:not([disabled]), textarea:not([disabled])';

/** The dialog's first field that is shown. */
function firstField(dialog: HTMLElement): HTMLElement | undefined {
  return Array.from(dialog.querySelectorAll<HTMLElement>(FIELDS)).find((el) => el.getClientRects().length > 0);
}

/** The element of `dialog` itself, not of a dialog inside it. */
const own = (dialog: HTMLElement) => (el: Element) => el.closest('[aria-modal="true"]') === dialog;

/** The button that Enter presses: the dialog's one primary button in its
 * footer, or the footer's only button; none when that is not one. */
export function confirmButton(dialog: HTMLElement): HTMLButtonElement | undefined {
  const footer = Array.from(dialog.querySelectorAll('.modal__footer')).filter(own(dialog));
  const primary = footer.flatMap((f) => Array.from(f.querySelectorAll<HTMLButtonElement>('button.button--primary')));
  if (primary.length === 1) return primary[0];
  if (primary.length > 1) return undefined;
  const buttons = footer.flatMap((f) => Array.from(f.querySelectorAll<HTMLButtonElement>('button')));
  return buttons.length === 1 ? buttons[0] : undefined;
}

/** Whether Enter in `target` confirms: a single-line field or a choice of
 * its own form-less dialog (never a text area, a button or a form's field). */
function entersConfirm(target: EventTarget): boolean {
  if (target instanceof HTMLSelectElement) return true;
  if (!(target instanceof HTMLInputElement) || target.form) return false;
  return !['button', 'submit', 'reset', 'file', 'image'].includes(target.type);
}

const EDGE = 8;

/**
 * Keeps the dialog's top edge where it first showed while its size changes;
 * only a dialog that would pass the window's bottom edge moves up, as far as
 * it must. A change of the window's size places it in the middle again.
 */
function useSteadyPlace(dialog: { current: HTMLDivElement | null }) {
  useLayoutEffect(() => {
    const box = dialog.current;
    if (!box || typeof ResizeObserver === 'undefined') return undefined;
    let top: number | undefined;
    const place = () => {
      const height = box.getBoundingClientRect().height;
      if (top === undefined) top = box.getBoundingClientRect().top;
      const fitted = Math.max(EDGE, Math.min(top, window.innerHeight - EDGE - height));
      box.style.alignSelf = 'start';
      box.style.marginTop = `${Math.round(fitted)}px`;
    };
    const center = () => {
      box.style.alignSelf = '';
      box.style.marginTop = '';
      top = undefined;
      place();
    };
    place();
    const sizes = new ResizeObserver(() => place());
    sizes.observe(box);
    window.addEventListener('resize', center);
    return () => {
      sizes.disconnect();
      window.removeEventListener('resize', center);
    };
  }, [dialog]);
}

export function Modal({ labelledBy, describedBy, role = 'dialog', layer = 'modal', kind, className, keepFocus = false, onClose, children }: ModalProps) {
  const backdrop = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  // The element that had the focus before the dialog gets it back.
  const { leave } = useDialogFocus(backdrop);
  const leaveRef = useRef(leave);
  leaveRef.current = leave;
  const [kept] = useState(() => keepFocus && canTakeFocus(document.activeElement));
  useModalBackdrop();
  useSteadyPlace(dialog);
  useEffect(() => {
    const box = dialog.current;
    if (box && !kept && !box.contains(document.activeElement)) {
      const field = firstField(box);
      if (field) field.focus();
      else box.focus();
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      const modals = document.querySelectorAll('.modal-backdrop');
      if (modals[modals.length - 1] !== backdrop.current) return;
      // A focus left outside keeps its own Escape (a cell editor cancels).
      if (kept && !backdrop.current?.contains(document.activeElement)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      leaveRef.current(() => onCloseRef.current());
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [kept]);
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Enter' || e.defaultPrevented || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey || e.nativeEvent.isComposing) return;
    if (!entersConfirm(e.target) || !own(e.currentTarget)(e.target as Element)) return;
    const button = confirmButton(e.currentTarget);
    if (!button || button.disabled) return;
    e.preventDefault();
    button.click();
  };
  const onChange = (e: ChangeEvent<HTMLDivElement>) => {
    const target = e.target as EventTarget;
    if (!(target instanceof HTMLSelectElement) || !own(e.currentTarget)(target)) return;
    const chosen = target.selectedOptions[0]?.text;
    if (chosen) announce(chosen);
  };
  return (
    <div
      ref={backdrop}
      className={`modal-backdrop modal-backdrop--${layer}`}
      onMouseDown={(e) => { if (e.target === e.currentTarget) leave(onClose); }}
    >
      <div ref={dialog} className={`modal ${className ?? ''}`} role={role} aria-modal="true" aria-labelledby={labelledBy}
        aria-describedby={describedBy} data-kind={kind} tabIndex={-1} onKeyDown={onKeyDown} onChange={onChange}>
        {children}
      </div>
    </div>
  );
}
