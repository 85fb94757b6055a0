// What the interface knows of a box-function cell's text: the catalogue of
// the box functions the compiler accepts, their operands, the parse of a
// text into a head and operand slots, the place of each slot in the text,
// and the rewrite of symbol names into addresses.
import { classifyOperand, parseAddress, type Address, type SymbolLike } from '../project/address';

export type Category = 'timer' | 'counter' | 'bitlatch' | 'arith' | 'transfer' | 'bit' | 'convert' | 'logic';
export const CATEGORIES: readonly Category[] = ['timer', 'counter', 'bitlatch', 'arith', 'transfer', 'bit', 'convert', 'logic'];

export interface CatalogueEntry {
  keyword: string;
  template: string;
  category: Category;
}

const entry = (keyword: string, category: Category, template: string): CatalogueEntry => ({ keyword, template, category });

export const CATALOGUE: readonly CatalogueEntry[] = [
  ...['TON', 'TOFF', 'TPL', 'TMON', 'TMR', 'TAON', 'TAOFF', 'TAPL', 'TAMON', 'TAMR'].map((k) => entry(k, 'timer', `${k} T0 100`)),
  entry('CTU', 'counter', 'CTU C0 100'),
  entry('CTD', 'counter', 'CTD C0 100'),
  entry('CTUD', 'counter', 'CTUD C0 up down 100'),
  ...['ADD', 'SUB', 'MUL', 'DIV', 'MOD'].map((k) => entry(k, 'arith', `${k} D0 D1 D2`)),
  entry('INC', 'arith', 'INC D0'),
  entry('DEC', 'arith', 'DEC D0'),
  entry('SCALE', 'arith', 'SCALE D0 0 1023 R0 0 100'),
  entry('FLOOR', 'arith', 'FLOOR R0 R1'),
  entry('SQRT', 'arith', 'SQRT D0 R0'),
  entry('MOV', 'transfer', 'MOV D0 D1'),
  entry('GMOV', 'transfer', 'GMOV D0 D10 1'),
  entry('FMOV', 'transfer', 'FMOV D0 D10 1'),
  ...['WAND', 'WOR', 'WXOR'].map((k) => entry(k, 'bit', `${k} D0 D1 D2`)),
  entry('WNOT', 'bit', 'WNOT D0 D1'),
  entry('SHL', 'bit', 'SHL D0 2 D1'),
  entry('SHR', 'bit', 'SHR D0 1 D1'),
  entry('ROL', 'bit', 'ROL D0 2 D1'),
  entry('ROR', 'bit', 'ROR D0 1 D1'),
  ...['INV', 'NEG', 'H2D', 'D2H'].map((k) => entry(k, 'convert', `${k} D0 D1`)),
  entry('SET', 'bitlatch', 'SET M0'),
  entry('RST', 'bitlatch', 'RST M0'),
  entry('JMP', 'logic', 'JMP L1'),
  entry('JMPN', 'logic', 'JMPN L1'),
  entry('MCS', 'logic', 'MCS 0'),
  entry('MCSCLR', 'logic', 'MCSCLR 0'),
];

export type Family = 'timer' | 'counter' | 'setrst' | 'math' | 'logic';

export interface OperandSpec {
  keyword: string;
  family: Family;
  arity: number;
  targetSlot: number | null;
  bitInputSlots: readonly number[];
  argsAreAddresses: boolean;
}

export type SlotKind = 'timerPreset' | 'counterPreset' | 'word16Source' | 'word16Dest' | 'blockWord' | 'blockCount';

const TIMERS = ['TON', 'TOFF', 'TPL', 'TMON', 'TMR', 'TAON', 'TAOFF', 'TAPL', 'TAMON', 'TAMR'];
const MATH: Record<string, [number, number]> = {
  INC: [1, 0], DEC: [1, 0], MOV: [2, 1], WNOT: [2, 1], INV: [2, 1], NEG: [2, 1], FLOOR: [2, 1], SQRT: [2, 1],
  H2D: [2, 1], D2H: [2, 1], GMOV: [3, 1], FMOV: [3, 1], ADD: [3, 2], SUB: [3, 2], MUL: [3, 2], DIV: [3, 2],
  MOD: [3, 2], WAND: [3, 2], WOR: [3, 2], WXOR: [3, 2], SHL: [3, 2], SHR: [3, 2], ROL: [3, 2], ROR: [3, 2],
  SCALE: [6, 3],
};

const SPECS = new Map<string, OperandSpec>();
function spec(keyword: string, family: Family, arity: number, targetSlot: number | null, bitInputSlots: number[] = [], argsAreAddresses = true): void {
  SPECS.set(keyword, { keyword, family, arity, targetSlot, bitInputSlots, argsAreAddresses });
}
for (const k of TIMERS) spec(k, 'timer', 2, 0);
spec('CTU', 'counter', 2, 0);
spec('CTD', 'counter', 2, 0);
spec('CTUD', 'counter', 4, 0, [1, 2]);
spec('SET', 'setrst', 1, 0);
spec('RST', 'setrst', 1, 0);
for (const [k, [arity, target]] of Object.entries(MATH)) spec(k, 'math', arity, target);
for (const k of ['JMP', 'JMPN', 'MCS', 'MCSCLR']) spec(k, 'logic', 1, null, [], false);

export function operandSpec(keyword: string): OperandSpec | undefined {
  return SPECS.get(keyword);
}

export function categoryOf(keyword: string): Category | undefined {
  return CATALOGUE.find((e) => e.keyword === keyword)?.category;
}

export function entriesForPrefix(prefix: string): CatalogueEntry[] {
  if (!/^[A-Za-z]*$/.test(prefix)) return [];
  const upper = prefix.toUpperCase();
  return CATALOGUE.filter((e) => e.keyword.startsWith(upper));
}

const SLOT_KINDS: Record<string, (SlotKind | null)[]> = {
  GMOV: ['blockWord', 'blockWord', 'blockCount'],
  FMOV: ['word16Source', 'blockWord', 'blockCount'],
  ROL: ['word16Source', null, 'word16Dest'],
  ROR: ['word16Source', null, 'word16Dest'],
  H2D: ['word16Source', 'word16Dest'],
  D2H: ['word16Source', 'word16Dest'],
};

export function slotKind(s: OperandSpec, slot: number): SlotKind | null {
  if (s.family === 'timer' && slot === s.arity - 1) return 'timerPreset';
  if (s.family === 'counter' && slot === s.arity - 1) return 'counterPreset';
  return SLOT_KINDS[s.keyword]?.[slot] ?? null;
}

export function isAddressSlot(s: OperandSpec, slot: number): boolean {
  return s.argsAreAddresses && slot < s.arity;
}

/** Whether an address has the width a typed slot needs. */
export function fitsSlotKind(kind: SlotKind, a: Address): boolean {
  const wordish = (a.width === 'Word' || a.width === 'Dword') && a.bit === undefined;
  switch (kind) {
    case 'timerPreset':
    case 'counterPreset':
      return wordish;
    case 'word16Source':
    case 'word16Dest':
      return a.width === 'Word' && a.bit === undefined;
    case 'blockWord':
      return a.width === 'Word' && a.bit === undefined && a.area !== 'P' && a.area !== 'M';
    case 'blockCount':
      return true;
  }
}

/** The symbol areas an operand slot may take a symbol from; null = all. */
export function allowedSymbolAreas(s: OperandSpec, slot: number): string[] | null {
  if (!isAddressSlot(s, slot)) return [];
  if (slot === s.targetSlot && s.family === 'timer') return ['T'];
  if (slot === s.targetSlot && s.family === 'counter') return ['C'];
  const kind = slotKind(s, slot);
  if (kind && kind !== 'blockCount') return ['D', 'C', 'T'];
  if (s.bitInputSlots.includes(slot)) return ['P', 'M', 'T', 'C'];
  return null;
}

// ------------------------------------------------------------------ parse

export type ParseKind = 'command' | 'label' | 'assign' | 'call' | 'unknown';

export interface Slot {
  text: string;
  address: { text: string; parsed: Address } | null;
  isTarget: boolean;
  isBitInput: boolean;
  isMissing: boolean;
  isExcess: boolean;
  hasExprError: boolean;
  isEmptyCall: boolean;
}

export interface BoxParse {
  kind: ParseKind;
  head: string | null;
  family: Family | null;
  spec: OperandSpec | null;
  slots: Slot[];
  text: string;
}

const IDENT = /^[A-Za-z_][A-Za-z0-9_]*$/;

function slot(text: string, extra: Partial<Slot> = {}): Slot {
  return { text, address: null, isTarget: false, isBitInput: false, isMissing: false, isExcess: false, hasExprError: false, isEmptyCall: false, ...extra };
}

function addressOf(text: string): Slot['address'] {
  const upper = text.toUpperCase();
  const parsed = parseAddress(upper);
  return parsed ? { text: upper, parsed } : null;
}

/** The jump labels of a ladder: the operand of every two-token JMP/JMPN box. */
export function labelSet(cells: readonly { type: string; code?: string }[]): Set<string> {
  const out = new Set<string>();
  for (const c of cells) {
    if (c.type !== 'Func' || !c.code) continue;
    const words = c.code.trim().split(/\s+/);
    if (words.length === 2 && (words[0] === 'JMP' || words[0] === 'JMPN') && IDENT.test(words[1])) out.add(words[1]);
  }
  return out;
}

const ASSIGN_TAKEN = ['+=', '-=', '*=', '/=', '%=', '&=', '|=', '^='];

/** Position and operator of an assignment at parenthesis depth 0, or null. */
function findAssignment(text: string): { at: number; op: string } | null {
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '(') depth++;
    else if (c === ')') depth--;
    if (depth !== 0) continue;
    const three = text.slice(i, i + 3);
    if (three === '<<=' || three === '>>=') return { at: i, op: three };
    const two = text.slice(i, i + 2);
    if (two === '==' || two === '<=' || two === '>=' || two === '!=') {
      i++;
      continue;
    }
    if (ASSIGN_TAKEN.includes(two)) return { at: i, op: two };
    if (c === '=') return { at: i, op: '=' };
  }
  return null;
}

function exprError(text: string): boolean {
  let depth = 0;
  for (const c of text) {
    if (c === '(') depth++;
    else if (c === ')' && --depth < 0) return true;
  }
  if (depth !== 0) return true;
  return /[+\-*/%&|^<>=!(,]$/.test(text);
}

/** Splits at commas outside parentheses and brackets; positions are kept. */
function splitArgs(inner: string): { text: string; start: number }[] {
  const parts: { text: string; start: number }[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i <= inner.length; i++) {
    const c = inner[i];
    if (i === inner.length || (c === ',' && depth === 0)) {
      parts.push({ text: inner.slice(start, i), start });
      start = i + 1;
    } else if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
  }
  return parts;
}

function matchingClose(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === '(') depth++;
    else if (text[i] === ')' && --depth === 0) return i;
  }
  return -1;
}

export function parseBoxText(raw: string, labels: ReadonlySet<string> = new Set()): BoxParse {
  const text = raw.trim();
  const words = text === '' ? [] : text.split(/\s+/);
  const s = words.length > 0 ? operandSpec(words[0]) : undefined;
  if (s) {
    const operands = words.slice(1);
    const count = Math.max(operands.length, s.arity);
    const slots: Slot[] = [];
    for (let i = 0; i < count; i++) {
      const t = operands[i];
      const base = slot(t ?? '', {
        isTarget: i === s.targetSlot,
        isBitInput: s.bitInputSlots.includes(i),
        isExcess: i >= s.arity,
        isMissing: t === undefined,
      });
      if (t !== undefined && s.argsAreAddresses) {
        const address = addressOf(t);
        const kind = slotKind(s, i);
        base.address = address && kind && !fitsSlotKind(kind, address.parsed) ? null : address;
      }
      slots.push(base);
    }
    return { kind: 'command', head: s.keyword, family: s.family, spec: s, slots, text };
  }
  if (IDENT.test(text) && labels.has(text)) {
    return { kind: 'label', head: 'LABEL', family: null, spec: null, slots: [slot(text)], text };
  }
  const assignment = findAssignment(text);
  if (assignment) {
    const left = text.slice(0, assignment.at).trim();
    if (/^[A-Za-z_][A-Za-z0-9_]*(\.\d+)?$/.test(left)) {
      const right = text.slice(assignment.at + assignment.op.length).trim();
      const target = slot(left, { isTarget: true, address: addressOf(left) });
      const value = right === ''
        ? slot('', { isMissing: true })
        : slot(right, { address: addressOf(right), hasExprError: exprError(right) });
      return { kind: 'assign', head: assignment.op, family: null, spec: null, slots: [target, value], text };
    }
  }
  const call = /^([A-Za-z_][A-Za-z0-9_]*)\s*\(/.exec(text);
  if (call) {
    const open = call[0].length - 1;
    if (matchingClose(text, open) === text.length - 1) {
      const inner = text.slice(open + 1, -1);
      const slots = inner.trim() === ''
        ? [slot('()', { isEmptyCall: true })]
        : splitArgs(inner).map((p) => {
          const t = p.text.trim();
          return t === '' ? slot('', { isMissing: true }) : slot(t, { address: addressOf(t), hasExprError: exprError(t) });
        });
      return { kind: 'call', head: call[1], family: null, spec: null, slots, text };
    }
  }
  return { kind: 'unknown', head: null, family: null, spec: null, slots: [slot(text)], text };
}

/** The number of operand slots a box shows, at least 1. */
export function slotCount(code: string | undefined, labels?: ReadonlySet<string>): number {
  return Math.max(1, parseBoxText(code ?? '', labels).slots.length);
}

// ------------------------------------------------------------ slot ranges

export interface Range {
  start: number;
  end: number;
}

/** Where each slot sits in the raw cell text, or null when they cannot be located. */
export function slotRanges(raw: string, parse: BoxParse): Range[] | null {
  const lead = raw.length - raw.trimStart().length;
  const text = parse.text;
  const ranges: Range[] = [];
  if (parse.kind === 'command') {
    let pos = 0;
    const tokens: Range[] = [];
    for (const part of text.split(' ')) {
      if (part !== '') tokens.push({ start: pos, end: pos + part.length });
      pos += part.length + 1;
    }
    ranges.push(...tokens.slice(1));
  } else if (parse.kind === 'call') {
    const open = text.indexOf('(');
    const inner = text.slice(open + 1, -1);
    if (parse.slots[0]?.isEmptyCall) ranges.push({ start: open + 1, end: text.length - 1 });
    else {
      for (const p of splitArgs(inner)) {
        const lt = p.text.length - p.text.trimStart().length;
        const t = p.text.trim();
        const start = open + 1 + p.start + lt;
        ranges.push({ start, end: start + t.length });
      }
    }
  } else if (parse.kind === 'assign') {
    const a = findAssignment(text)!;
    const leftText = text.slice(0, a.at);
    ranges.push({ start: 0, end: leftText.trimEnd().length });
    const rightStart = a.at + a.op.length;
    const right = text.slice(rightStart);
    if (right.trim() === '') ranges.push({ start: text.length, end: text.length });
    else {
      const s = rightStart + (right.length - right.trimStart().length);
      ranges.push({ start: s, end: s + right.trim().length });
    }
  } else {
    ranges.push({ start: 0, end: text.length });
  }
  while (ranges.length < parse.slots.length && parse.slots[ranges.length].isMissing) ranges.push({ start: text.length, end: text.length });
  if (ranges.length > parse.slots.length) return null;
  for (let i = 0; i < ranges.length; i++) {
    const r = ranges[i];
    const sl = parse.slots[i];
    if (r.start < 0 || r.end > text.length || r.start > r.end) return null;
    const inside = text.slice(r.start, r.end);
    if (sl.isMissing ? inside !== '' : sl.isEmptyCall ? inside.trim() !== '' : inside !== sl.text) return null;
  }
  if (ranges.length !== parse.slots.length) return null;
  return ranges.map((r) => ({ start: r.start + lead, end: r.end + lead }));
}

export function replaceSlot(raw: string, parse: BoxParse, index: number, next: string): string | null {
  const ranges = slotRanges(raw, parse);
  const r = ranges?.[index];
  if (!r) return null;
  const before = raw.slice(0, r.start);
  const space = parse.slots[index].isMissing && before !== '' && !/\s$/.test(before) ? ' ' : '';
  return before + space + next + raw.slice(r.end);
}

export function slotTextToCopy(parse: BoxParse, index: number): string | null {
  if (parse.kind !== 'command' && parse.kind !== 'call') return null;
  const s = parse.slots[index];
  if (!s || s.isEmptyCall) return null;
  const t = s.text.trim();
  return t === '' ? null : t;
}

/** The first non-empty line of a pasted text, and whether more were dropped. */
export function firstLine(text: string): { line: string; dropped: boolean } | null {
  const lines = text.split(/\r\n|\r|\n/).map((l) => l.trim()).filter((l) => l !== '');
  if (lines.length === 0) return null;
  return { line: lines[0], dropped: lines.length > 1 };
}

/** Symbol names in the address operands of a command become their addresses. */
export function rewriteSymbols(raw: string, symbols: readonly SymbolLike[], protectedNames: ReadonlySet<string> = new Set()): string {
  if (symbols.length === 0) return raw;
  const lead = raw.slice(0, raw.length - raw.trimStart().length);
  const parts = raw.slice(lead.length).split(/(\s+)/);
  const s = operandSpec(parts[0] ?? '');
  if (!s) return raw;
  let operand = -1;
  for (let i = 2; i < parts.length; i += 2) {
    operand++;
    const token = parts[i];
    if (token === '' || !isAddressSlot(s, operand)) continue;
    if (protectedNames.has(token) && slotKind(s, operand) === null) continue;
    const cls = classifyOperand(token, symbols, true);
    if (cls.kind === 'symbol') parts[i] = cls.address;
  }
  return lead + parts.join('');
}

// --------------------------------------------------------- monitor target

export interface MonitorTarget {
  address: string;
  prefix: string;
  index: number;
  isBoxFunction: boolean;
  isSetRst: boolean;
}

const TARGET_RE = /^(DT|DC|D|R|T|C|M|P)(\d+)$/;
const ASSIGN_OPS = new Set(['=', '+=', '-=', '*=', '/=', '%=', '&=', '|=', '^=', '<<=', '>>=']);

function target(token: string | undefined, box: boolean, setRst: boolean): MonitorTarget | null {
  const m = token ? TARGET_RE.exec(token.toUpperCase()) : null;
  return m ? { address: m[1] + m[2], prefix: m[1], index: Number(m[2]), isBoxFunction: box, isSetRst: setRst } : null;
}

export function monitorTarget(raw: string): MonitorTarget | null {
  const words = raw.trim().split(/\s+/);
  const s = operandSpec(words[0]);
  if (s?.family === 'timer' || s?.family === 'counter') return target(words[1], true, false);
  if (s?.family === 'setrst') return target(words[1], false, true);
  if (s?.family === 'math') {
    return target(words[(s.targetSlot ?? 0) + 1], false, false);
  }
  if (s) return null;
  const first = target(words[0], false, false);
  if (first && (words.length === 1 || ASSIGN_OPS.has(words[1]))) return first;
  const m = /^(DT|DC|D|R|T|C|M|P)(\d+)(?![A-Za-z0-9_])/i.exec(words[0] ?? '');
  if (m && m[0].length < (words[0] ?? '').length) return target(m[1] + m[2], false, false);
  return null;
}
