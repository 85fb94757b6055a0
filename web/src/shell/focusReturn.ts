// Where the focus goes back to after a menu or a dialog: the element that had
// it, or, when that one is gone or was the page itself, the editor shown.

/** Whether `el` is drawn (has a box in the page). */
export function shown(el: Element): el is HTMLElement {
  return el instanceof HTMLElement && el.getClientRects().length > 0;
}

/** The editor shown in the editor area: the ladder grid, or the code editor's text field. */
export function activeEditorElement(): HTMLElement | null {
  const area = document.querySelector('.editorarea');
  if (!area) return null;
  const grid = area.querySelector('.ladder-grid');
  if (grid && shown(grid)) return grid;
  // The code editor's text field is a point-sized element; its editor shows.
  for (const editor of area.querySelectorAll('.monaco-editor')) {
    const field = editor.querySelector('textarea');
    if (field && shown(editor)) return field;
  }
  return null;
}

/** Whether `el` can take the focus back: still in the page and not the page itself. */
export function canTakeFocus(el: Element | null): el is HTMLElement {
  return !!el && el !== document.body && el !== document.documentElement && el.isConnected && el instanceof HTMLElement;
}

/** The focus back on `el`, or on the editor shown when `el` cannot take it, or on the page itself. */
export function restoreFocus(el: Element | null): void {
  const target = canTakeFocus(el) ? el : activeEditorElement();
  if (target) {
    target.focus({ preventScroll: true });
    showInWindow(target);
  } else (document.activeElement as HTMLElement | null)?.blur?.();
}

/** A control that has the focus back is scrolled into the window when it
 * lies outside it (a window too low for the whole shell scrolls the shell);
 * the editors, and anything larger than the window, keep their own scrolling. */
function showInWindow(el: HTMLElement): void {
  if (el.closest('.monaco-editor')) return;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0 || r.width > window.innerWidth || r.height > window.innerHeight) return;
  if (r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight) return;
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

/** After a project the user opened: a focus left on the page itself (as at
 * start, before anything had it) goes to the new project's editor once that
 * shows, within about half a second; a focus anywhere else, or an open
 * dialog, is left alone. */
export function focusEditorWhenShown(frames = 30): void {
  const step = (left: number) => {
    const now = document.activeElement;
    if (canTakeFocus(now) || document.querySelector('.modal-backdrop')) return;
    const editor = activeEditorElement();
    if (editor) editor.focus({ preventScroll: true });
    else if (left > 0) requestAnimationFrame(() => step(left - 1));
  };
  requestAnimationFrame(() => step(frames));
}
