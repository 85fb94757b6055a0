// What a live region says, also where the web view does not say it. The
// desktop window's web view sends screen readers no event when the text of
// a live region changes, so on that transport the text also goes to the
// window's own accessibility layer, which announces it. In a browser the
// live region speaks for itself and nothing is sent.
import { useEffect, useRef } from 'react';
import { invoke } from '../native/bridge';

export type Politeness = 'polite' | 'assertive';

// Texts that follow each other quickly (the cursor held on an arrow key)
// are said once, the last of them.
const SETTLE_MS = 120;

let pending: { text: string; assertive: boolean } | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;

function send(): void {
  timer = null;
  const next = pending;
  pending = null;
  // An event to the host, which tells it from the window's accessibility layer.
  if (next) invoke('plugin:event|emit', { event: 'a11y:announce', payload: next }).catch(() => {});
}

/** Whether announcements go to the native window (the desktop web view). */
export function announcesNatively(): boolean {
  return typeof window !== 'undefined' && window.__velka?.transport === 'webview';
}

/** Announces `text` to a screen reader in the desktop window. An assertive
 * text goes at once, in place of a polite one still waiting. */
export function announce(text: string, politeness: Politeness = 'polite'): void {
  const trimmed = text.trim();
  if (trimmed === '' || !announcesNatively()) return;
  pending = { text: trimmed, assertive: politeness === 'assertive' };
  if (timer) clearTimeout(timer);
  if (politeness === 'assertive') send();
  else timer = setTimeout(send, SETTLE_MS);
}

/** Announces a polite `text` at once, not replaced by a text that follows
 * it quickly: the start of work whose end can come soon after (a text
 * still waiting goes first). */
export function announceAtOnce(text: string): void {
  const trimmed = text.trim();
  if (trimmed === '' || !announcesNatively()) return;
  if (timer) {
    clearTimeout(timer);
    send();
  }
  pending = { text: trimmed, assertive: false };
  send();
}

/** Announces the text of a live region whenever it changes after the first
 * render (a live region says nothing of the text it starts with). */
export function useAnnounced(text: string | null, politeness: Politeness = 'polite'): void {
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (text) announce(text, politeness);
  }, [text, politeness]);
}

/** Runs `then` once the web view has told screen readers of a selection
 * made now (a tree row's): after the frame that draws it and after the task
 * that follows that frame. The web view tells a selection from a timer it
 * sets with that frame, while a focus is told at once: a focus moved before
 * would be followed by the selection, which takes the reader back. On a
 * busy machine that timer can still be waiting when the next frame starts;
 * a timer set after it runs after it. */
export function afterSelectionTold(then: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(then, 0)));
}

/** Runs `then` once elements put into the page now have been drawn and the
 * web view has put them on its accessibility tree, by the same frames and
 * task: a focus moved onto one of them before that is told on an object a
 * screen reader cannot find, and the reader stays where it was. */
export const afterDrawnAndTold = afterSelectionTold;
