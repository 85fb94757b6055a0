// A modal dialog over a dimmed backdrop: Escape and a press on the backdrop
// close it, and the focus goes back where it was.
import { useEffect, useRef, type ReactNode } from 'react';

interface ModalProps {
  labelledBy: string;
  role?: 'dialog' | 'alertdialog';
  layer?: 'modal' | 'confirm';
  kind?: string;
  className?: string;
  onClose(): void;
  children: ReactNode;
}

export function Modal({ labelledBy, role = 'dialog', layer = 'modal', kind, className, onClose, children }: ModalProps) {
  const backdrop = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      const modals = document.querySelectorAll('.modal-backdrop');
      if (modals[modals.length - 1] !== backdrop.current) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onCloseRef.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      if (before && document.contains(before)) before.focus();
    };
  }, []);
  return (
    <div
      ref={backdrop}
      className={`modal-backdrop modal-backdrop--${layer}`}
      onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}
    >
      <div className={`modal ${className ?? ''}`} role={role} aria-modal="true" aria-labelledby={labelledBy} data-kind={kind}>
        {children}
      </div>
    </div>
  );
}
