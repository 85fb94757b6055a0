// What a keyboard user sees of the control the focus is on: whether the
// window and its scrolling ancestors show it (wholly, when it fits in the
// window), whether anything lies over its shown part (the engine's own
// hit test at the part's centre), and whether its focus ring shows against
// what is behind the ring. Shared by the browser tests.

/** Installs `window.__focusView()` in the page (run with page.evaluate). */
export function installFocusView() {
  const rgba = (css) => {
    const v = (css.match(/[\d.]+/g) ?? []).map(Number);
    return v.length >= 3 ? [v[0], v[1], v[2], v.length > 3 ? v[3] : 1] : null;
  };
  const lum = ([r, g, b]) => {
    const f = (c) => { const s = c / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  /** The first opaque background from `el` outwards. */
  const behind = (el) => {
    for (let a = el; a; a = a.parentElement) {
      const c = rgba(getComputedStyle(a).backgroundColor);
      if (c && c[3] > 0.5) return c;
    }
    return [30, 30, 30, 1];
  };
  const name = (el) => `${el.tagName.toLowerCase()}${typeof el.className === 'string' && el.className ? `.${el.className.split(' ')[0]}` : ''}`
    + ` "${(el.getAttribute('aria-label') || el.textContent || el.value || '').trim().replace(/\s+/g, ' ').slice(0, 40)}"`;
  // Controls whose focus shows otherwise: a caret (text fields, the code
  // editor) or a drawing of their own (the ladder grid's cursor cell, the
  // panel splitter's bar in the accent colour).
  const ownMark = (el) => el.matches('input:not([type="checkbox"]):not([type="radio"]):not([type="button"]), textarea, [contenteditable="true"], .ladder-grid, .splitter')
    || !!el.closest('.monaco-editor');

  window.__focusView = () => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return null;
    const faults = [];
    const b = el.getBoundingClientRect();
    let [l, t, r, bt] = [b.left, b.top, b.right, b.bottom];
    // A box placed against the window (position fixed) is clipped by no
    // ancestor between it and the window, unless one of them holds such
    // boxes itself (a transform, a filter, paint or layout containment):
    // that one and those outside it clip as they do any box.
    const holdsFixed = (s) => s.transform !== 'none' || s.perspective !== 'none' || s.filter !== 'none'
      || (s.backdropFilter ?? 'none') !== 'none' || /paint|layout|strict|content/.test(s.contain)
      || /transform|perspective|filter/.test(s.willChange);
    let fixed = getComputedStyle(el).position === 'fixed';
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (fixed && !holdsFixed(s)) continue;
      fixed = s.position === 'fixed';
      if (s.overflowX === 'visible' && s.overflowY === 'visible' && !/paint|strict|content/.test(s.contain)) continue;
      const ab = a.getBoundingClientRect();
      [l, t, r, bt] = [Math.max(l, ab.left), Math.max(t, ab.top), Math.min(r, ab.right), Math.min(bt, ab.bottom)];
    }
    [l, t, r, bt] = [Math.max(0, l), Math.max(0, t), Math.min(innerWidth, r), Math.min(innerHeight, bt)];
    const box = JSON.stringify([b.left, b.top, b.right, b.bottom].map(Math.round));
    if (r - l < 1 || bt - t < 1) faults.push(`out of view ${box}`);
    else {
      const fits = b.width <= innerWidth && b.height <= innerHeight;
      if (fits && (b.left < -0.5 || b.top < -0.5 || b.right > innerWidth + 0.5 || b.bottom > innerHeight + 0.5)) faults.push(`not wholly in the window ${box}`);
      const owner = el.closest('.monaco-editor') ?? el;
      const hit = document.elementFromPoint((l + r) / 2, (t + bt) / 2);
      if (!hit || !(owner === hit || owner.contains(hit))) faults.push(`covered by ${hit ? name(hit) : 'nothing'}`);
    }
    if (!ownMark(el)) {
      const s = getComputedStyle(el);
      let ring = s.boxShadow !== 'none';
      if (!ring && s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 1) {
        const colour = rgba(s.outlineColor);
        const under = parseFloat(s.outlineOffset) < 0 ? behind(el) : behind(el.parentElement);
        ring = !!colour && ratio(colour, under) >= 1.5;
      }
      if (!ring) faults.push(`no focus ring that shows (outline ${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}, offset ${s.outlineOffset})`);
    }
    return { name: name(el), faults };
  };
}

/** Tabs through the page from its start until the focus comes back round
 * (or `limit` presses): the faults of every control on the way, and how
 * many it met. */
export async function tabWalk(page, limit = 160) {
  await page.evaluate(installFocusView);
  await page.evaluate(() => {
    window.__walkSeen = new Map();
    document.activeElement?.blur?.();
  });
  const faults = [];
  for (let i = 0; i < limit; i += 1) {
    // The code editor keeps Tab for indenting: the walk steps over it to the
    // next control after it, as a user leaves it with the pointer.
    const inEditor = await page.evaluate(() => {
      const editor = document.activeElement?.closest('.monaco-editor');
      if (!editor) return false;
      const all = [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')]
        .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length && !e.closest('.monaco-editor'));
      const next = all.find((e) => editor.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING);
      (next ?? all[0])?.focus();
      return true;
    });
    if (!inEditor) await page.keyboard.press('Tab');
    const step = await page.evaluate(() => {
      const el = document.activeElement;
      const seen = window.__walkSeen;
      if (!el || el === document.body) return { skip: true };
      if (seen.has(el)) return { again: seen.get(el) };
      seen.set(el, seen.size);
      return { view: window.__focusView() };
    });
    if (step.again === 0) break;
    if (step.view) for (const f of step.view.faults) faults.push(`${step.view.name}: ${f}`);
  }
  const stops = await page.evaluate(() => window.__walkSeen.size);
  return { faults, stops };
}
