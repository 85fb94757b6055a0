// The editor keeps the lines around its cursor in its hidden text area,
// with the text area's caret where the cursor is, and reads what a key
// press typed from how the text area changed. WebKit (the desktop window's
// web view) moves the caret of a text area that has just taken the focus to
// its end, after the focus event: the editor would then read the next key
// as the whole text before the caret typed again. The editor itself puts
// the caret back only when it knows a screen reader is running; this does
// it in every case, to where the editor last put it.

/** Watches `area` from now on; the returned function stops it. */
export function keepCaretAfterFocus(area: HTMLTextAreaElement): () => void {
  const ownSetSelectionRange = area.setSelectionRange;
  let wanted: { start: number; end: number; value: string } | null = null;
  const note = () => {
    wanted = { start: area.selectionStart, end: area.selectionEnd, value: area.value };
  };
  area.setSelectionRange = function (start, end, direction) {
    ownSetSelectionRange.call(this, start, end, direction);
    note();
  };
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Added after the editor's own listener: the editor has written the text
  // area (or found it as it wants it) by the time this runs.
  const onFocus = () => {
    note();
    clearTimeout(timer);
    timer = setTimeout(() => {
      // Only a move of the caret alone is undone: once the text changed,
      // or the editor put the caret somewhere since, it stands.
      if (!wanted || area.ownerDocument.activeElement !== area || area.value !== wanted.value) return;
      if (area.selectionStart === wanted.start && area.selectionEnd === wanted.end) return;
      ownSetSelectionRange.call(area, wanted.start, wanted.end);
    }, 0);
  };
  area.addEventListener('focus', onFocus);
  // A text area that had the focus when it was made (the editor makes a
  // new one for every document it shows, and gives it the focus the old
  // one had) is watched as from its focus.
  if (area.ownerDocument.activeElement === area) onFocus();
  return () => {
    clearTimeout(timer);
    area.removeEventListener('focus', onFocus);
    area.setSelectionRange = ownSetSelectionRange;
  };
}
