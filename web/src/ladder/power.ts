// Live values and power flow: the value of a cell's operand in the
// monitored memory, number formats, and the power through each rung.
import type { LadderCell } from '../project/types';
import { constantValue, isComparison, parseAddress, asciiLower } from '../project/address';
import { isContactLike, posKey, linkKey } from './grid';

export type PowerState = 'off' | 'unknown' | 'on';
export type NumType = 'u8' | 'u16' | 'u32' | 'i16' | 'i32' | 'f32';
export type LiveValue = { kind: 'bit'; on: boolean } | { kind: 'num'; value: number | null; dtype?: NumType };
export type NumberFormat = 'signed-decimal' | 'unsigned-decimal' | 'hex' | 'binary' | 'float';

export interface LiveInput {
  enabled: boolean;
  byAddress: ReadonlyMap<string, LiveValue>;
  lastFrameAt: number;
  boardMillis: number;
  /** Symbol name in ASCII lower case to address. */
  symbols: ReadonlyMap<string, string>;
  arduinoVars: ReadonlySet<string>;
}

const rank: Record<PowerState, number> = { off: 0, unknown: 1, on: 2 };
export const maxState = (a: PowerState, b: PowerState): PowerState => (rank[a] >= rank[b] ? a : b);
export const andState = (a: PowerState, b: PowerState): PowerState =>
  a === 'off' || b === 'off' ? 'off' : a === 'unknown' || b === 'unknown' ? 'unknown' : 'on';
export const notState = (a: PowerState): PowerState => (a === 'on' ? 'off' : a === 'off' ? 'on' : 'unknown');

const bit = (m: ReadonlyMap<string, LiveValue>, key: string): boolean | undefined => {
  const v = m.get(key);
  return v?.kind === 'bit' ? v.on : undefined;
};
const num = (m: ReadonlyMap<string, LiveValue>, key: string): number | undefined => {
  const v = m.get(key);
  return v?.kind === 'num' && v.value !== null ? v.value : undefined;
};

/** The value of an address text (already upper-cased) in the monitored memory. */
export function addressValue(text: string, m: ReadonlyMap<string, LiveValue>): LiveValue | undefined {
  const a = parseAddress(text);
  if (!a) return undefined;
  if (a.area === 'P' || a.area === 'M') {
    if (a.width === 'Bit') {
      const b = bit(m, `${a.area}${a.index}`);
      return b === undefined ? undefined : { kind: 'bit', on: b };
    }
    const w = a.width === 'Byte' ? 8 : a.width === 'Word' ? 16 : a.width === 'Dword' ? 32 : 0;
    if (w === 0) return undefined;
    if (a.bit !== undefined) {
      const b = bit(m, `${a.area}${a.index * w + a.bit}`);
      return b === undefined ? undefined : { kind: 'bit', on: b };
    }
    let value = 0;
    for (let i = 0; i < w; i++) {
      const b = bit(m, `${a.area}${a.index * w + i}`);
      if (b === undefined) return undefined;
      if (b) value += 2 ** i;
    }
    return { kind: 'num', value, dtype: w === 8 ? 'u8' : w === 16 ? 'u16' : 'u32' };
  }
  if (a.area === 'R') {
    if (a.bit !== undefined) return undefined;
    const v = m.get(`R${a.index}`);
    return v?.kind === 'num' ? { kind: 'num', value: v.value, dtype: 'f32' } : undefined;
  }
  if (a.width === 'Word') {
    const v = m.get(`${a.area}${a.index}`);
    if (v?.kind !== 'num') return undefined;
    if (a.bit === undefined) return v;
    if (a.area === 'T' || v.value === null) return undefined;
    return { kind: 'bit', on: ((v.value & 0xffff) >> a.bit & 1) === 1 };
  }
  if (a.width === 'Dword') {
    const lo = num(m, `${a.area}${a.index * 2}`);
    const hi = num(m, `${a.area}${a.index * 2 + 1}`);
    if (lo === undefined || hi === undefined) return undefined;
    const value = ((hi & 0xffff) << 16) | (lo & 0xffff);
    if (a.bit === undefined) return { kind: 'num', value, dtype: 'i32' };
    if (a.area === 'T') return undefined;
    return { kind: 'bit', on: ((value >>> a.bit) & 1) === 1 };
  }
  return undefined;
}

const CONTACTS = new Set(['ContactA', 'ContactB', 'RisingEdge', 'FallingEdge']);

/** The live value of a cell other than a box function. */
export function cellValue(cell: LadderCell, live: LiveInput): LiveValue | undefined {
  const code = cell.code?.trim();
  if (!code) return undefined;
  if (cell.type === 'ContactA' || cell.type === 'ContactB') {
    const c = constantValue(code);
    if (c !== null) return { kind: 'bit', on: c };
  }
  if (/^@F/i.test(code)) {
    const p = Number(code.slice(2));
    if (!live.lastFrameAt || !live.boardMillis || !Number.isInteger(p) || p <= 0) return undefined;
    return { kind: 'bit', on: live.boardMillis % (2 * p) < p };
  }
  if (live.byAddress.size === 0) return undefined;
  const upper = code.toUpperCase();
  const a = parseAddress(upper);
  if (a) {
    const plainTC = (a.area === 'C' || a.area === 'T') && a.width === 'Word' && a.bit === undefined;
    if (plainTC && CONTACTS.has(cell.type)) {
      const b = bit(live.byAddress, `${a.area}${a.index}#done`);
      return b === undefined ? undefined : { kind: 'bit', on: b };
    }
    if (plainTC && (cell.type === 'SetCoil' || cell.type === 'ResetCoil')) return undefined;
    return addressValue(upper, live.byAddress);
  }
  return live.byAddress.get(code);
}

// ----------------------------------------------------------------- format

function shortest(v: number): string {
  if (Number.isNaN(v)) return 'NaN';
  if (!Number.isFinite(v)) return v > 0 ? 'Infinity' : '-Infinity';
  return String(v);
}

function f32Shortest(v: number): string {
  if (!Number.isFinite(v)) return shortest(v);
  const f = Math.fround(v);
  for (let p = 1; p <= 17; p++) {
    const s = Number(f.toPrecision(p));
    if (Math.fround(s) === f) return shortest(s);
  }
  return shortest(f);
}

function half(bits: number): number {
  const sign = bits & 0x8000 ? -1 : 1;
  const exp = (bits >> 10) & 0x1f;
  const frac = bits & 0x3ff;
  if (exp === 0) return sign * frac * 2 ** -24;
  if (exp === 31) return frac ? NaN : sign * Infinity;
  return sign * (1 + frac / 1024) * 2 ** (exp - 15);
}

const f32Bits = (v: number) => {
  const b = new DataView(new ArrayBuffer(4));
  b.setFloat32(0, v, true);
  return b.getUint32(0, true);
};
const bitsF32 = (u: number) => {
  const b = new DataView(new ArrayBuffer(4));
  b.setUint32(0, u >>> 0, true);
  return b.getFloat32(0, true);
};

export function formatNumber(value: number | null, dtype: NumType = 'i16', format: NumberFormat = 'signed-decimal'): string {
  if (value === null) return shortest(NaN);
  if (dtype === 'f32') {
    if (format === 'hex') return `0x${f32Bits(value).toString(16).toUpperCase().padStart(8, '0')}`;
    if (format === 'binary') return `0b${f32Bits(value).toString(2).padStart(32, '0')}`;
    return f32Shortest(value);
  }
  const width = dtype === 'u8' ? 8 : dtype === 'u16' || dtype === 'i16' ? 16 : 32;
  const unsigned = width === 32 ? Math.trunc(value) >>> 0 : Math.trunc(value) & (width === 8 ? 0xff : 0xffff);
  switch (format) {
    case 'signed-decimal':
      return dtype.startsWith('u') ? String(unsigned) : String(value);
    case 'unsigned-decimal':
      return String(unsigned);
    case 'hex':
      return `0x${unsigned.toString(16).toUpperCase().padStart(width / 4, '0')}`;
    case 'binary':
      return `0b${unsigned.toString(2).padStart(width, '0')}`;
    case 'float':
      return width === 32 ? f32Shortest(bitsF32(unsigned)) : shortest(half(unsigned & 0xffff));
  }
}

export function formatValue(v: LiveValue, format: NumberFormat): string {
  return v.kind === 'bit' ? (v.on ? 'ON' : 'OFF') : formatNumber(v.value, v.dtype, format);
}

// ------------------------------------------------------------ comparison

const OPS = ['>=', '<=', '==', '!=', '<', '>'];

export function splitComparison(code: string): { left: string; op: string; right: string } | null {
  for (let i = 0; i < code.length; i++) {
    const two = code.slice(i, i + 2);
    if (OPS.slice(0, 4).includes(two)) return { left: code.slice(0, i), op: two, right: code.slice(i + 2) };
    if (code[i] === '<' || code[i] === '>') return { left: code.slice(0, i), op: code[i], right: code.slice(i + 1) };
  }
  return null;
}

function operandNumber(text: string, live: LiveInput, format: NumberFormat): { n: number | undefined; shown: string | null } {
  const t = text.trim();
  if (t === '') return { n: undefined, shown: null };
  const address = parseAddress(t) ? t : parseAddress(t.toUpperCase()) ? t.toUpperCase() : live.symbols.get(asciiLower(t));
  if (address && parseAddress(address.toUpperCase())) {
    const v = addressValue(address.toUpperCase(), live.byAddress);
    if (!v) return { n: undefined, shown: null };
    const n = v.kind === 'bit' ? (v.on ? 1 : 0) : v.value ?? undefined;
    return { n, shown: v.kind === 'bit' ? (v.on ? '1' : '0') : formatNumber(v.value, v.dtype, format) };
  }
  const n = Number(t);
  return { n: Number.isFinite(n) ? n : undefined, shown: null };
}

function compare(a: number, op: string, b: number): boolean {
  switch (op) {
    case '>=': return a >= b;
    case '<=': return a <= b;
    case '==': return a === b;
    case '!=': return a !== b;
    case '<': return a < b;
    default: return a > b;
  }
}

/** The state of a comparison contact and its text with live values. */
export function comparisonState(cell: LadderCell, live: LiveInput, format: NumberFormat = 'signed-decimal'): { state: PowerState; text: string } | null {
  const parts = splitComparison(cell.code ?? '');
  if (!parts) return null;
  const l = operandNumber(parts.left, live, format);
  const r = operandNumber(parts.right, live, format);
  let state: PowerState = 'off';
  if (l.n !== undefined && r.n !== undefined) {
    const holds = compare(l.n, parts.op, r.n);
    state = (cell.type === 'ContactA' ? holds : !holds) ? 'on' : 'off';
  }
  const left = l.shown ?? parts.left.trim();
  const right = r.shown ?? parts.right.trim();
  const text = format === 'binary' ? `${left}\n${parts.op} ${right}` : `${left} ${parts.op} ${right}`;
  return { state, text };
}

export const isComparisonContact = (cell: LadderCell) =>
  (cell.type === 'ContactA' || cell.type === 'ContactB') && isComparison(cell.code ?? '');

const IDENT_BIT = /^([A-Za-z_][A-Za-z0-9_]*)(\.\d+)?$/;

export function contactState(cell: LadderCell, live: LiveInput): PowerState {
  const code = (cell.code ?? '').trim();
  if (isComparisonContact(cell)) {
    const idents = code.match(/[A-Za-z_][A-Za-z0-9_]*/g) ?? [];
    if (idents.some((i) => live.arduinoVars.has(i))) return 'unknown';
    return comparisonState(cell, live)?.state ?? 'off';
  }
  if (code !== '' && live.arduinoVars.has(code.split('.')[0])) return 'unknown';
  const m = IDENT_BIT.exec(code);
  if (m && constantValue(code) === null && !parseAddress(code.toUpperCase()) && !/^@/.test(code)) {
    if (!live.symbols.has(asciiLower(code)) && !live.symbols.has(asciiLower(m[1]))) return 'unknown';
  }
  const v = cellValue(cell, live);
  const on = v?.kind === 'bit' && v.on;
  if (cell.type === 'ContactB') return on ? 'off' : 'on';
  return on ? 'on' : 'off';
}

// ------------------------------------------------------------ power flow

/** The power state of every cell and link of a ladder; empty while monitoring is off. */
export function powerMap(cells: readonly LadderCell[], live: LiveInput): Map<string, PowerState> {
  const out = new Map<string, PowerState>();
  if (!live.enabled) return out;
  const rows = new Map<number, LadderCell[]>();
  for (const c of cells) {
    if (!rows.has(c.row)) rows.set(c.row, []);
    rows.get(c.row)!.push(c);
  }
  const taken = [...rows.entries()].filter(([, cs]) => cs.some((c) => c.type !== 'None')).sort((a, b) => a[0] - b[0]);
  for (const [, cs] of taken) cs.sort((a, b) => a.col - b.col);
  const rungs: [number, LadderCell[]][][] = [];
  for (let i = 0; i < taken.length; i++) {
    const prev = rungs[rungs.length - 1];
    const last = prev?.[prev.length - 1];
    if (last && taken[i][0] === last[0] + 1 && last[1].some((c) => c.link_to_below)) prev.push(taken[i]);
    else rungs.push([taken[i]]);
  }
  const own = new Map<LadderCell, PowerState>();
  for (const c of cells) if (CONTACTS.has(c.type)) own.set(c, contactState(c, live));
  for (const rung of rungs) {
    const rowState = new Map<number, PowerState>();
    for (const [r, cs] of rung) {
      const contacts = cs.filter((c) => CONTACTS.has(c.type));
      const reverses = cs.filter((c) => c.type === 'Reverse').length;
      let s: PowerState;
      if (contacts.length > 0) {
        s = contacts.reduce<PowerState>((acc, c) => andState(acc, own.get(c)!), 'on');
        if (reverses === 1) s = notState(s);
      } else s = cs.some((c) => c.type === 'Func') && reverses === 0 ? 'on' : 'off';
      rowState.set(r, s);
    }
    const inject = new Map<string, PowerState>();
    const edges = new Map<string, PowerState>();
    const walk = () => {
      edges.clear();
      for (const [r, cs] of rung) {
        const set = (k: number, s: PowerState) => {
          const key = `${r}:${k}`;
          edges.set(key, maxState(edges.get(key) ?? 'off', s));
        };
        let power: PowerState = 'off';
        let prevCol = -1;
        cs.forEach((c, i) => {
          if (i === 0) power = c.col === 0 && c.type !== 'None' ? 'on' : 'off';
          else if (c.col !== prevCol + 1) power = 'off';
          power = maxState(power, inject.get(`${r}:${c.col}`) ?? 'off');
          set(c.col, power);
          let outPower: PowerState;
          if (CONTACTS.has(c.type)) outPower = power === 'off' ? 'off' : andState(power, own.get(c)!);
          else if (c.type === 'Reverse') outPower = rowState.get(r)!;
          else if (c.type === 'None') outPower = c.link_to_below ? power : 'off';
          else outPower = power;
          power = outPower;
          set(c.col + 1, power);
          prevCol = c.col;
        });
      }
    };
    for (let pass = 0; pass < 1000; pass++) {
      walk();
      let raised = false;
      for (let i = 0; i < rung.length - 1; i++) {
        const [r, cs] = rung[i];
        for (const c of cs) {
          if (!c.link_to_below || c.type === 'Func') continue;
          const j = maxState(edges.get(`${r}:${c.col + 1}`) ?? 'off', edges.get(`${r + 1}:${c.col + 1}`) ?? 'off');
          if (j === 'off') continue;
          for (const key of [`${r}:${c.col + 1}`, `${r + 1}:${c.col + 1}`]) {
            const before = inject.get(key) ?? 'off';
            const after = maxState(before, j);
            if (after !== before) {
              inject.set(key, after);
              raised = true;
            }
          }
        }
      }
      if (!raised) break;
    }
    for (const [r, cs] of rung) {
      for (const c of cs) {
        const left = edges.get(`${r}:${c.col}`) ?? 'off';
        const right = edges.get(`${r}:${c.col + 1}`) ?? 'off';
        let s: PowerState = 'off';
        if (CONTACTS.has(c.type)) s = own.get(c)!;
        else if (c.type === 'OutCoil' || c.type === 'SetCoil' || c.type === 'ResetCoil') {
          if (c.code && live.arduinoVars.has(c.code.trim())) s = 'unknown';
          else {
            const v = cellValue(c, live);
            s = v?.kind === 'bit' && v.on ? 'on' : 'off';
          }
        } else if (c.type === 'Func' || c.type === 'Reverse') s = rowState.get(r)!;
        else if (c.type === 'LineH' || c.type === 'LineV' || (c.type === 'None' && c.link_to_below)) s = maxState(left, right);
        out.set(posKey(r, c.col), s);
        if (c.link_to_below) out.set(linkKey(r, c.col), maxState(right, edges.get(`${r + 1}:${c.col + 1}`) ?? 'off'));
      }
    }
  }
  return out;
}

export { isContactLike };
