// The web view keeps an undo history of what is typed into the page's
// fields (what Ctrl+Z in a text field takes back), each step holding the
// field's text of its time, for as long as the page lives. Chromium drops
// the steps of a field once the field leaves the page; the desktop
// window's web view keeps them, and lets the whole history go only when a
// frame of the page goes. A field whose typing has no use once it was
// taken (a value written to the board, many times a minute for a day)
// lets it go with this, after the field was made anew; in a browser,
// making the field anew is enough.
//
// A frame made and let go costs the window's own process some 5.5 KB that
// it never gives back, more than the steps of one short field, so a frame
// is made only for typing the web view keeps (a text set by a script makes
// no step) and once for a number of such fields, not for each.

/** Fields typed into by hand whose steps are let go together. */
export const FIELDS_PER_FORGET = 25;

let typedFields = 0;

export function forgetEditHistory(): void {
  if (typeof window === 'undefined' || window.__velka?.transport !== 'webview' || !document.body) return;
  const frame = document.createElement('iframe');
  frame.hidden = true;
  frame.tabIndex = -1;
  frame.setAttribute('aria-hidden', 'true');
  document.body.appendChild(frame);
  frame.remove();
}

/** A field typed into by hand was taken and made anew: the history goes
 * after every FIELDS_PER_FORGET of them. */
export function typedFieldDone(): void {
  typedFields += 1;
  if (typedFields < FIELDS_PER_FORGET) return;
  typedFields = 0;
  forgetEditHistory();
}

// The code editor types into one text area for as long as it is shown and
// takes Ctrl+Z itself, so the web view's steps of that typing are never
// used. At times they held up to 80 KB a key in the web process: six
// minutes of fast typing and undoing took it past a gigabyte, for good.
// They go when the typing pauses, once enough keys came to outweigh the
// frame, or along the way in a long burst.

/** Keys typed before a pause lets their steps go. */
export const TYPED_PER_FORGET = 50;
/** The pause after the last key, in ms. */
export const TYPING_PAUSE_MS = 1000;
/** Keys typed without a pause that let their steps go at once. */
export const TYPED_AT_MOST = 400;

/** Lets the steps of what is typed into `element` (into those of its
 * fields that `counts` takes) go as above; never while a composition is
 * open (the input method's text is not the page's yet). The answer stops
 * it. */
export function forgetAfterTyping(element: EventTarget, counts: (field: EventTarget | null) => boolean): () => void {
  let typed = 0;
  let composing = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const forget = () => {
    clearTimeout(timer);
    timer = undefined;
    if (composing) return;
    typed = 0;
    forgetEditHistory();
  };
  const arm = () => {
    clearTimeout(timer);
    timer = typed >= TYPED_PER_FORGET ? setTimeout(forget, TYPING_PAUSE_MS) : undefined;
  };
  const onInput = (e: Event) => {
    if (!counts(e.target)) return;
    typed += 1;
    if (typed >= TYPED_AT_MOST && !composing) forget();
    else arm();
  };
  const onStart = () => {
    composing = true;
  };
  const onEnd = () => {
    composing = false;
    arm();
  };
  element.addEventListener('input', onInput, true);
  element.addEventListener('compositionstart', onStart, true);
  element.addEventListener('compositionend', onEnd, true);
  return () => {
    clearTimeout(timer);
    element.removeEventListener('input', onInput, true);
    element.removeEventListener('compositionstart', onStart, true);
    element.removeEventListener('compositionend', onEnd, true);
  };
}
