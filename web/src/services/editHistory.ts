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
