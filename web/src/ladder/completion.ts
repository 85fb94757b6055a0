// Completion sources of the cell editors: board pins, the timer and
// counter done bits the ladders use, callable functions of the code tabs
// and the Arduino built-ins, and the option lists of the contact editor and
// the box-function editor.
import type { BoardPin as StoredPin } from '../boards/boardData';
import type { Ladder, Symbol as ProjectSymbol } from '../project/types';
import { asciiLower, isPlainAddress } from '../project/address';
import { allowedSymbolAreas, entriesForPrefix, operandSpec, slotKind } from './boxfn';
import { cvarCandidates, type GlobalsReport, type Role } from './arduinoVars';
import { callableFunctions, type CallableFunction } from '../code/arduinoApi';

export type OptionType = 'pin' | 'symbol' | 'tc' | 'cvar' | 'plc' | 'function';

export interface Option {
  key: string;
  type: OptionType;
  commit: string;
  index: string;
  name: string;
  kind: string;
  title?: string;
  /** plc: the catalogue keyword. */
  keyword?: string;
  /** cvar: a bit number is still to be typed. */
  needsBit?: boolean;
  /** function: its parameter list in parentheses. */
  detail?: string;
}

// ------------------------------------------------------------ board pins

/** The pin fields completion reads; the boards store's pins have them. */
export type BoardPin = Pick<StoredPin, 'ldindex' | 'name' | 'arduino_pin' | 'kind' | 'description' | 'description_en' | 'description_ja' | 'usepin'>;

const AREA_ORDER = 'PMDCTR';

/** Address order: area P, M, D, C, T, R, then index; other texts after all addresses, in string order. */
export function compareAddressText(a: string, b: string): number {
  const pa = isPlainAddress(a) ? [AREA_ORDER.indexOf(a[0]), Number(a.slice(1))] : null;
  const pb = isPlainAddress(b) ? [AREA_ORDER.indexOf(b[0]), Number(b.slice(1))] : null;
  if (pa && pb) return pa[0] - pb[0] || pa[1] - pb[1];
  if (pa) return -1;
  if (pb) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The pins completion offers: those the program uses, in address order. */
export function completionPins(pins: readonly BoardPin[]): BoardPin[] {
  return pins.filter((p) => p.usepin).sort((a, b) => compareAddressText(a.ldindex, b.ldindex));
}

/** A pin's description in the interface language; an empty text counts as missing. */
export function pinDescription(pin: BoardPin, language: string): string {
  if (language === 'en' && pin.description_en) return pin.description_en;
  if (language === 'ja' && pin.description_ja) return pin.description_ja;
  return pin.description;
}

// ------------------------------------------------------- timer/counter bits

const DONE_RE = /^D?([TC])(\d+)$/i;

/** The done bits of the timers and counters that box functions use ("T<n>", "C<n>"), in address order. */
export function usedDoneBits(ladders: readonly Pick<Ladder, 'cells'>[]): string[] {
  const found = new Set<string>();
  for (const l of ladders) {
    for (const c of l.cells) {
      if (c.type !== 'Func') continue;
      const tokens = (c.code ?? '').trim().split(/\s+/);
      if (!operandSpec(tokens[0]?.toUpperCase() ?? '') || tokens.length < 2) continue;
      const m = DONE_RE.exec(tokens[1]);
      if (m) found.add(`${m[1].toUpperCase()}${Number(m[2])}`);
    }
  }
  return [...found].sort(compareAddressText);
}

// --------------------------------------------------------------- functions

/** The functions a rung can call: the code editor's callable list over the
 * `ino` tabs' texts, less the sketch's entry points, which the generated
 * sketch itself runs. A built-in's detail is its parameter list, as a tab's
 * function has it, so that its option reads as a call ("map(value, …)"). */
export function rungCallableFunctions(codeTexts: readonly string[]): CallableFunction[] {
  return callableFunctions(codeTexts).filter((f) => f.name !== 'setup' && f.name !== 'loop')
    .map((f) => (f.source === 'builtin' && f.detail.includes('(') ? { ...f, detail: f.detail.slice(f.detail.indexOf('(')) } : f));
}

/** Splits at commas that stand outside parentheses and square brackets. */
export function splitTopLevel(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '(' || ch === '[') depth++;
    else if (ch === ')' || ch === ']') depth = Math.max(0, depth - 1);
    else if (ch === ',' && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

/** The text a function option puts in place of the identifier, and what to select in it. */
export function callText(name: string, detail: string): { text: string; select: [number, number]; stepping: boolean } {
  const open = detail.indexOf('(');
  if (open < 0) return { text: `${name}()`, select: [name.length + 1, name.length + 1], stepping: false };
  let depth = 0;
  let close = -1;
  for (let i = open; i < detail.length; i++) {
    if (detail[i] === '(') depth++;
    else if (detail[i] === ')' && --depth === 0) {
      close = i;
      break;
    }
  }
  const inner = detail.slice(open + 1, close < 0 ? detail.length : close).trim();
  if (inner === '' || inner === 'void') return { text: `${name}()`, select: [name.length + 2, name.length + 2], stepping: false };
  const names = splitTopLevel(inner).map((p) => /([A-Za-z_]\w*)[^A-Za-z_]*$/.exec(p.trim())?.[1] ?? p.trim());
  const text = `${name}(${names.join(', ')})`;
  return { text, select: [name.length + 1, name.length + 1 + names[0].length], stepping: true };
}

/** The operand ranges of a call whose "(" is at `open`: trimmed comma-separated parts up to the matching ")". */
export function callSlots(text: string, open: number): { slots: { start: number; end: number }[]; close: number } | null {
  if (text[open] !== '(') return null;
  const slots: { start: number; end: number }[] = [];
  let depth = 0;
  let start = open + 1;
  const push = (end: number) => {
    let s = start;
    let e = end;
    while (s < e && /\s/.test(text[s])) s++;
    while (e > s && /\s/.test(text[e - 1])) e--;
    slots.push({ start: s, end: e });
  };
  for (let i = open; i < text.length; i++) {
    const ch = text[i];
    if (ch === '(' || ch === '[') depth++;
    else if (ch === ')' || ch === ']') {
      depth--;
      if (depth === 0) {
        push(i);
        return { slots, close: i };
      }
    } else if (ch === ',' && depth === 1) {
      push(i);
      start = i + 1;
    }
  }
  push(text.length);
  return { slots, close: text.length - 1 };
}

// ------------------------------------------------------------- option lists

type T = (key: string, values?: Record<string, unknown>) => string;

export interface Sources {
  pins: readonly BoardPin[];
  symbols: readonly ProjectSymbol[];
  report: GlobalsReport;
  doneBits: readonly string[];
  functions: readonly CallableFunction[];
  language: string;
}

export function symbolOption(s: ProjectSymbol): Option {
  return {
    key: `sym:${s.address}:${s.name}`, type: 'symbol', commit: s.name, index: s.name, name: s.address, kind: s.comment ?? '',
    title: s.comment ? `${s.address}\n${s.comment}` : s.address,
  };
}

function pinOption(p: BoardPin, language: string): Option {
  const desc = pinDescription(p, language);
  return { key: `pin:${p.ldindex}`, type: 'pin', commit: p.ldindex, index: p.ldindex, name: p.name, kind: p.kind, title: desc ? `${p.arduino_pin}\n${desc}` : p.arduino_pin };
}

function cvarOptions(report: GlobalsReport, symbols: readonly ProjectSymbol[], role: Role | 'funcRead' | 'funcWrite', prefix: string, t: T): Option[] {
  const key = asciiLower(prefix);
  return cvarCandidates(report, symbols, role)
    .filter((c) => asciiLower(c.commit).startsWith(key))
    .map((c) => ({
      key: `cvar:${c.commit}`, type: 'cvar' as const, commit: c.commit, index: c.commit, name: c.variable.ctype,
      kind: `${t('boxfn:cvar.kind')} · ${c.variable.tab}`, needsBit: c.needsBit,
      title: t('boxfn:cvar.description', { ctype: c.variable.ctype, name: c.variable.name, tab: c.variable.tab, line: c.variable.line }),
    }));
}

/** The contact and coil editor's options for the trimmed text f. */
export function contactOptions(f: string, src: Sources, role: Role | null, t: T): Option[] {
  if (f === '') return [];
  const upper = f.toUpperCase();
  const key = asciiLower(f);
  const pins = src.pins.filter((p) => p.ldindex !== '');
  const out: Option[] = [];
  const exact = isPlainAddress(upper) ? pins.find((p) => p.ldindex === upper) : undefined;
  if (exact) out.push(pinOption(exact, src.language));
  for (const s of src.symbols) if (asciiLower(s.name).startsWith(key)) out.push(symbolOption(s));
  if ('PMDCTR'.includes(upper[0]) && /^\d*$/.test(upper.slice(1))) {
    for (const p of pins) if (p !== exact && p.ldindex.startsWith(upper)) out.push(pinOption(p, src.language));
  }
  if (role) out.push(...cvarOptions(src.report, src.symbols, role, f, t));
  for (const a of src.doneBits) {
    if (a.startsWith(upper)) {
      out.push({ key: `tc:${a}`, type: 'tc', commit: a, index: a, name: t('boxfn:field.tcLabel'), kind: 'T/C', title: t('boxfn:field.tcHint', { address: a }) });
    }
  }
  return out;
}

const NO_CVAR_KEYWORDS = new Set(['SHL', 'SHR', 'ROL', 'ROR', 'WNOT', 'INV', 'H2D', 'D2H', 'GMOV', 'FMOV', 'SCALE', 'FLOOR', 'SQRT']);

/** The word before the caret: letters, digits and "_" of any script, starting with a letter or "_". */
export function wordBefore(before: string): string {
  const run = /[\p{L}\p{N}_]*$/u.exec(before)?.[0] ?? '';
  const start = run.search(/[\p{L}_]/u);
  return start < 0 ? '' : run.slice(start);
}

/** The box-function editor's options for a text and caret. */
export function boxOptions(value: string, caret: number, src: Sources, t: T): Option[] {
  const out: Option[] = [];
  if (/^[A-Za-z]*$/.test(value)) {
    for (const e of entriesForPrefix(value)) {
      out.push({ key: `plc:${e.keyword}`, type: 'plc', commit: e.template, index: e.keyword, name: e.template, kind: 'PLC', keyword: e.keyword, title: `${e.keyword}\n${t(`boxfnDesc:${e.keyword}.detail`)}` });
    }
  }
  const before = value.slice(0, caret);
  const word = wordBefore(before);
  const tokens = before.trimStart().split(/\s+/);
  const spec = tokens.length >= 2 ? operandSpec(tokens[0]) : undefined;
  const slot = spec ? tokens.length - 2 : null;
  const areas = spec && slot !== null ? allowedSymbolAreas(spec, slot) : null;
  const typed = spec && slot !== null ? slotKind(spec, slot) !== null : false;
  if (word !== '') {
    if (!areas || areas.length > 0) {
      for (const s of src.symbols) {
        if (!asciiLower(s.name).startsWith(asciiLower(word))) continue;
        if (areas && !areas.includes(s.address[0]?.toUpperCase() ?? '')) continue;
        out.push(symbolOption(s));
      }
    }
    const noCvar = spec && slot !== null && (NO_CVAR_KEYWORDS.has(spec.keyword) || areas !== null);
    if (!noCvar) {
      const writes = spec && slot === spec.targetSlot;
      const role = writes ? (spec.family === 'setrst' ? 'coil' : 'funcWrite') : 'funcRead';
      out.push(...cvarOptions(src.report, src.symbols, role, word, t));
    }
  }
  if (!typed) {
    const ident = /(?<![\p{L}\p{N}_])[A-Za-z_][A-Za-z0-9_]*$/u.exec(value)?.[0] ?? '';
    const key = asciiLower(ident);
    for (const f of src.functions) {
      if (!asciiLower(f.name).startsWith(key)) continue;
      out.push({
        key: `fn:${f.name}`, type: 'function', commit: f.name, index: f.name, name: f.detail, detail: f.detail,
        kind: t(f.source === 'ino' ? 'boxfn:field.funcSourceUser' : 'boxfn:field.funcSourceBuiltin'), title: `${f.name}${f.detail}`,
      });
    }
  }
  return out;
}
