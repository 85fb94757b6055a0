// A tooltip in a fixed layer at the body, 8 px beyond the element's edge.
import { cloneElement, useState, type ReactElement } from 'react';
import { createPortal } from 'react-dom';

type Position = 'top' | 'right' | 'left' | 'bottom';

function place(rect: DOMRect, position: Position): { left: number; top: number; transform: string } {
  switch (position) {
    case 'right': return { left: rect.right + 8, top: rect.top + rect.height / 2, transform: 'translateY(-50%)' };
    case 'left': return { left: rect.left - 8, top: rect.top + rect.height / 2, transform: 'translate(-100%, -50%)' };
    case 'bottom': return { left: rect.left + rect.width / 2, top: rect.bottom + 8, transform: 'translateX(-50%)' };
    default: return { left: rect.left + rect.width / 2, top: rect.top - 8, transform: 'translate(-50%, -100%)' };
  }
}

interface TooltipProps {
  content: string;
  position?: Position;
  children: ReactElement;
}

export function Tooltip({ content, position = 'top', children }: TooltipProps) {
  const [rect, setRect] = useState<DOMRect | null>(null);
  const show = (e: { currentTarget: Element }) => setRect(e.currentTarget.getBoundingClientRect());
  const hide = () => setRect(null);
  const child = cloneElement(children, {
    onMouseEnter: show, onMouseLeave: hide, onFocus: show, onBlur: hide,
  });
  return (
    <>
      {child}
      {rect && content && createPortal(<div className="tooltip" role="tooltip" style={place(rect, position)}>{content}</div>, document.body)}
    </>
  );
}
