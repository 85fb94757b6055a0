// The layout of a box-function cell: a rounded box over the columns of its
// footprint, a head band naming the function, one column per operand slot
// (shared widths when the footprint is compressed), and the slot texts
// wrapped or shortened to fit.
import { parseBoxText, type BoxParse } from './boxfn';
import type { Footprint } from './grid';

export interface SlotDisplay {
  primary: string;
  secondary?: string;
  value?: string;
  primaryIsSymbol?: boolean;
  /** "text" for a preset's time shown without a live value. */
  valueTone?: 'value' | 'text';
  invalid?: boolean;
}

export interface SlotBox {
  left: number;
  right: number;
  lines: { text: string; y: number; tone: 'text' | 'symbol' | 'error' | 'muted' | 'value'; bold: boolean; wavy: boolean }[];
  shaded: boolean;
  missing: boolean;
}

export interface BoxLayout {
  hitX: number;
  hitWidth: number;
  box: { x: number; y: number; width: number; height: number };
  wireY: number;
  band: { height: number; head: string; fontSize: number } | null;
  slots: SlotBox[];
  dividers: { x: number; dashed: boolean }[];
  isError: boolean;
  summary: boolean;
  freeForm: boolean;
  truncated: boolean;
  /** While monitoring, the operands shown with a live value and that value, for the box's name. */
  liveValues?: [string, string][];
}

export interface Geometry {
  cellWidth: number;
  cellHeight: number;
  textSize: number;
  shift: number;
}

/** Shortening a text to n characters keeps n - 1 and adds an ellipsis. */
export function shorten(text: string, n: number): string {
  if (text.length <= n) return text;
  return n <= 1 ? '…' : `${text.slice(0, n - 1)}…`;
}

const OPERATORS = '+-*/%&|^<>=!';

/** Wraps a text into lines of at most `width` characters, preferring breaks before operators and at spaces. */
export function wrapText(text: string, width: number, rows: number): { lines: string[]; truncated: boolean } {
  const lines: string[] = [];
  let rest = text.trim();
  const C = Math.max(1, width);
  while (rest.length > 0) {
    if (rest.length <= C) {
      lines.push(rest);
      break;
    }
    let cut = -1;
    const min = Math.ceil(C / 2);
    for (let i = C; i >= min && cut < 0; i--) if (OPERATORS.includes(rest[i]) && rest[i - 1] === ' ') cut = i;
    for (let i = C; i >= min && cut < 0; i--) if (rest[i] === ' ') cut = i;
    for (let i = C; i >= min && cut < 0; i--) if (rest[i] === '(' || rest[i - 1] === ',') cut = i;
    if (cut < 0) cut = C;
    lines.push(rest.slice(0, cut).trimEnd());
    rest = rest.slice(cut).trimStart();
  }
  if (lines.length <= rows) return { lines, truncated: false };
  const kept = lines.slice(0, rows - 1);
  kept.push(shorten(lines.slice(rows - 1).join(' '), C));
  return { lines: kept, truncated: true };
}

export function layoutBox(code: string, fp: Footprint, geo: Geometry, displays?: SlotDisplay[], parse: BoxParse = parseBoxText(code)): BoxLayout {
  const W = geo.cellWidth;
  const H = geo.cellHeight;
  const t = geo.textSize;
  const charW = t * 0.6;
  const lineH = t + 1;
  const margin = H >= 48 ? 3 : 2;
  const S = Math.max(1, parse.slots.length);
  const f = (fp.first - fp.anchor) * W;
  const left = f + 6;
  const right = f + fp.span * W - 6;
  const h = right - left;
  const isError = parse.kind === 'unknown';
  const freeForm = parse.kind === 'assign';
  const shared = fp.compressed || fp.span !== S;
  const summary = !freeForm && fp.compressed && Math.floor((h / S - 6) / charW) < 3;
  let bandH = t + 5;
  let headSize = t;
  let rows = Math.floor((H - 2 * margin - bandH - 6) / lineH);
  if (rows < 2) {
    headSize = Math.max(9, t - 2);
    bandH = headSize + 3;
    rows = Math.floor((H - 2 * margin - bandH - 6) / lineH);
  }
  let M = Math.max(1, rows);
  if (isError) M += Math.floor(bandH / lineH);
  const usedBand = isError ? 0 : bandH;
  let truncated = false;
  const headRaw = freeForm ? 'code' : parse.head ?? '';
  const headFit = Math.max(1, Math.floor((h - 8 - charW - 8) / charW));
  const head = shorten(headRaw, headFit);
  if (head !== headRaw) truncated = true;

  const slotTexts = parse.slots.map((s, i) => displays?.[i] ?? { primary: s.text });
  const inner = shared ? 3 : 5;
  const slotBounds: { l: number; r: number }[] = [];
  if (summary || freeForm || isError) slotBounds.push({ l: left, r: right });
  else if (shared) for (let i = 0; i < S; i++) slotBounds.push({ l: left + (h * i) / S, r: left + (h * (i + 1)) / S });
  else for (let i = 0; i < S; i++) slotBounds.push({ l: i === 0 ? left : f + i * W, r: i === S - 1 ? right : f + (i + 1) * W });

  const material: { text: string; value?: string; valueTone?: 'value' | 'text'; secondary?: string; tone: SlotBox['lines'][number]['tone']; bold: boolean; wavy: boolean; missing: boolean; shaded: boolean }[] = [];
  const multi = S > 1 && !summary && !isError && !freeForm;
  if (summary) {
    material.push({ text: slotTexts.map((d) => d.primary).filter(Boolean).join(' '), tone: slotTexts.some((d) => d.invalid) ? 'error' : 'text', bold: false, wavy: false, missing: false, shaded: false });
  } else if (freeForm || isError) {
    const target = parse.slots.findIndex((s) => s.isTarget);
    material.push({
      text: parse.text, value: slotTexts[Math.max(0, target)]?.value, tone: isError ? 'error' : 'text', bold: false,
      wavy: isError || parse.slots.some((s) => s.hasExprError || s.isExcess), missing: false, shaded: false,
    });
  } else {
    parse.slots.forEach((s, i) => {
      const d = slotTexts[i];
      material.push({
        text: d.primary, value: d.value, valueTone: d.valueTone, secondary: d.secondary,
        tone: d.invalid ? 'error' : d.primaryIsSymbol ? 'symbol' : s.isEmptyCall ? 'muted' : 'text',
        bold: multi && s.isTarget, wavy: s.hasExprError || s.isExcess || d.invalid === true, missing: s.isMissing, shaded: multi && s.isTarget,
      });
    });
  }
  const perSlot = material.map((m, i) => {
    const b = slotBounds[i];
    const C = Math.max(1, Math.floor((b.r - b.l - 2 * inner) / charW));
    const lines: { text: string; tone: SlotBox['lines'][number]['tone'] }[] = [];
    if (m.value !== undefined && M === 1) {
      if (m.value.length + 3 <= C) lines.push({ text: `${shorten(m.text, C - m.value.length - 1)} ${m.value}`, tone: m.tone });
      else {
        lines.push({ text: shorten(m.value, C), tone: m.valueTone === 'text' ? 'text' : 'value' });
        truncated = true;
      }
    } else {
      const valueLines = m.value !== undefined ? [shorten(m.value, C)] : [];
      let avail = M - valueLines.length;
      const secondary: string[] = [];
      if (m.secondary && avail >= 2) {
        secondary.push(shorten(m.secondary, C));
        avail--;
      } else if (m.secondary) truncated = true;
      const wrapped = wrapText(m.text, C, Math.max(1, avail));
      if (wrapped.truncated) truncated = true;
      for (const l of wrapped.lines) lines.push({ text: l, tone: m.tone });
      for (const l of secondary) lines.push({ text: l, tone: 'muted' });
      for (const l of valueLines) lines.push({ text: l, tone: m.valueTone === 'text' ? 'text' : 'value' });
    }
    return lines;
  });
  const L = Math.min(Math.max(2, ...perSlot.map((l) => l.length)), M);
  let boxH = Math.min(usedBand + L * lineH + 6, H - 2);
  let boxY = (H - boxH) / 2;
  const wireY = H / 2 + geo.shift;
  if (boxY + boxH - wireY < 5) boxY = Math.min(wireY + 5 - boxH, H - 1 - boxH);
  if (boxY < 0) {
    boxY = 0;
    boxH = Math.min(boxH, H - 1);
  }
  const areaTop = boxY + usedBand;
  const areaCentre = areaTop + (boxH - usedBand) / 2;
  const slots: SlotBox[] = perSlot.map((lines, i) => ({
    left: slotBounds[i].l,
    right: slotBounds[i].r,
    shaded: material[i].shaded,
    missing: material[i].missing,
    lines: lines.slice(0, L).map((l, k, all) => ({
      text: l.text,
      y: areaCentre + (k - (all.length - 1) / 2) * lineH,
      tone: l.tone,
      bold: material[i].bold && l.tone !== 'value',
      wavy: material[i].wavy && l.text !== '',
    })),
  }));
  const dividers = multi ? slotBounds.slice(1).map((b) => ({ x: b.l, dashed: shared })) : [];
  return {
    hitX: f, hitWidth: fp.span * W, box: { x: left, y: boxY, width: h, height: boxH }, wireY,
    band: isError ? null : { height: bandH, head, fontSize: headSize },
    slots, dividers, isError, summary, freeForm, truncated,
  };
}

/** The slot under a pointer x (relative to the anchor cell); null for summary and free-form boxes. */
export function slotAt(layout: BoxLayout, x: number): number | null {
  if (layout.summary || layout.freeForm || layout.isError) return null;
  for (let i = 0; i < layout.slots.length; i++) if (layout.slots[i].right > x) return i;
  return layout.slots.length - 1;
}
