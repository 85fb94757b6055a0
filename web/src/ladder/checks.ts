// Interface-side judgements of operands and symbol rows: memory presets of
// timers and counters, the operand a typed box-function slot takes, which
// box operands the view marks as invalid, the symbol table's rules, and
// the time notation of timer values.
import type { Ladder, LadderCell } from '../project/types';
import { sortCells } from './grid';
import { classifyOperand, parseAddress, symbolByName, type Address, type SymbolLike } from '../project/address';
import { fitsSlotKind, isAddressSlot, operandSpec, slotKind, type BoxParse, type SlotKind } from './boxfn';
import { DEFAULT_TICKS, limitOf, parseTimeLiteral, tickOf, type Ticks } from './presets';
import type { GlobalsReport } from './arduinoVars';

// ---------------------------------------------------------- memory presets

export type MemoryPreset =
  | { kind: 'literal' }
  | { kind: 'memory'; address: string; viaSymbol: boolean; parsed: Address }
  | { kind: 'wrongWidth'; address: string; viaSymbol: boolean }
  | { kind: 'unresolved' };

/** Upper case, with a "+" between a letter or "." and a digit dropped (D+10 reads as D10). */
const normalised = (text: string) => text.toUpperCase().replace(/([A-Z.])\+(?=\d)/g, '$1');

function resolveMemory(text: string, symbols: readonly SymbolLike[]): MemoryPreset {
  const direct = normalised(text);
  let parsed = parseAddress(direct);
  let address = direct;
  let viaSymbol = false;
  if (!parsed) {
    const s = symbolByName(symbols, text);
    if (!s) return { kind: 'unresolved' };
    address = s.address.toUpperCase();
    parsed = parseAddress(address);
    viaSymbol = true;
    if (!parsed) return { kind: 'unresolved' };
  }
  if ((parsed.width === 'Word' || parsed.width === 'Dword') && parsed.bit === undefined) return { kind: 'memory', address, viaSymbol, parsed };
  return { kind: 'wrongWidth', address, viaSymbol };
}

export function timerMemoryPreset(text: string, symbols: readonly SymbolLike[]): MemoryPreset {
  return /^\d/.test(text) ? { kind: 'literal' } : resolveMemory(text, symbols);
}

export function counterMemoryPreset(text: string, symbols: readonly SymbolLike[]): MemoryPreset {
  if (/^\d/.test(text)) return /^\d+$/.test(text) ? { kind: 'literal' } : { kind: 'unresolved' };
  return resolveMemory(text, symbols);
}

/** Whether a text is accepted in a slot of a typed kind. */
export function operandValid(kind: SlotKind, text: string, symbols: readonly SymbolLike[]): boolean {
  const addressTest = () => {
    const a = parseAddress(normalised(text));
    return a !== null && fitsSlotKind(kind, a);
  };
  switch (kind) {
    case 'timerPreset': {
      const k = timerMemoryPreset(text, symbols).kind;
      return k === 'literal' || k === 'memory';
    }
    case 'counterPreset': {
      const k = counterMemoryPreset(text, symbols).kind;
      return k === 'literal' || k === 'memory';
    }
    case 'word16Source':
      return /^-?\d+$/.test(text) || addressTest();
    case 'blockCount':
      return /^\+?\d+$/.test(text) || addressTest();
    case 'word16Dest':
    case 'blockWord':
      return addressTest();
  }
}

const EXPRESSION_CHARS = /[\s+\-*/%&|^<>=!~()[\]{},?:;\\'"]/;

/**
 * The operand slots of a command the view marks in the error tone (only
 * once an Arduino-variable scan exists; without one nothing is marked).
 */
export function invalidSlots(parse: BoxParse, symbols: readonly SymbolLike[], report: GlobalsReport | null): Set<number> {
  const out = new Set<number>();
  if (!report || parse.kind !== 'command' || !parse.spec) return out;
  const spec = operandSpec(parse.spec.keyword) ?? parse.spec;
  const variables = new Set(report.vars.map((v) => v.name));
  parse.slots.forEach((slot, i) => {
    if (!isAddressSlot(spec, i) || slot.isMissing) return;
    const text = slot.text.trim();
    const kind = slotKind(spec, i);
    if (kind) {
      if (!operandValid(kind, text, symbols)) out.add(i);
      return;
    }
    if (text === '' || /^[+-]?\.?\d/.test(text) || EXPRESSION_CHARS.test(text)) return;
    if (classifyOperand(text, symbols, true).kind !== 'unresolved') return;
    if (variables.has(text)) return;
    out.add(i);
  });
  return out;
}

// ----------------------------------------------------------- time notation

/** A tick count as hours, minutes, seconds and milliseconds ("1m10s"); a plain number when either input is unusable. */
export function ticksAsTime(count: number, tick: number): string {
  if (!Number.isInteger(count) || count < 0 || !Number.isInteger(tick) || tick <= 0) return String(count);
  let ms = count * tick;
  if (ms === 0) return '0ms';
  const parts: string[] = [];
  for (const [unit, size] of [['h', 3600000], ['m', 60000], ['s', 1000]] as const) {
    const n = Math.floor(ms / size);
    if (n > 0) parts.push(`${n}${unit}`);
    ms -= n * size;
  }
  if (ms > 0) parts.push(`${ms}ms`);
  return parts.join('');
}

const TIMER_KEYWORDS = new Set(['TON', 'TOFF', 'TPL', 'TMON', 'TMR', 'TAON', 'TAOFF', 'TAPL', 'TAMON', 'TAMR']);
const isDefault = (t: Ticks) => t.t === DEFAULT_TICKS.t && t.ta === DEFAULT_TICKS.ta;

/** The timers whose preset is written as a time ("T<n>" to the keyword's tick); the first cell in row, then column order wins. */
/** The timers whose presets a list of cells writes as times, in list order: each timer's number key and its keyword. */
export function timeNotationEntries(cells: readonly LadderCell[]): [string, string][] {
  const out: [string, string][] = [];
  for (const c of cells) {
    if (c.type !== 'Func') continue;
    const tokens = (c.code ?? '').trim().split(/\s+/);
    const keyword = tokens[0]?.toUpperCase() ?? '';
    if (!TIMER_KEYWORDS.has(keyword) || tokens.length < 3) continue;
    const m = /^D?T(\d+)$/i.exec(tokens[1]);
    if (!m || parseTimeLiteral(tokens[tokens.length - 1]) === null) continue;
    out.push([`T${Number(m[1])}`, keyword]);
  }
  return out;
}

/** The tick of each timer whose preset is written as a time; the first box of a timer, in grid order, decides. */
export function timeNotationTimers(ladders: readonly Pick<Ladder, 'cells'>[], ticks: Ticks): Map<string, number> {
  return timeNotationTimersOf(ladders.map((l) => [timeNotationEntries(sortCells(l.cells.filter((c) => c.type === 'Func')))]), ticks);
}

/** As `timeNotationTimers`, from the entries of each ladder's rows in grid order. */
export function timeNotationTimersOf(ladders: readonly (readonly (readonly [string, string][])[])[], ticks: Ticks): Map<string, number> {
  const out = new Map<string, number>();
  for (const rows of ladders) for (const entries of rows) for (const [key, keyword] of entries) if (!out.has(key)) out.set(key, tickOf(keyword, ticks));
  return out;
}

/** An integer preset as a time, only when the project's ticks differ from the default. */
export function presetAsTime(preset: string, keyword: string, ticks: Ticks): string | null {
  if (isDefault(ticks) || !/^\d+$/.test(preset)) return null;
  return ticksAsTime(Number(preset), tickOf(keyword, ticks));
}

/** A current value as a time, only when the ticks differ from the default: unsigned, capped at the target's limit. */
export function currentAsTime(value: number, double: boolean, target: string | undefined, tick: number, ticks: Ticks): string | null {
  if (isDefault(ticks)) return null;
  const unsigned = double ? value >>> 0 : value & 0xffff;
  return ticksAsTime(Math.min(unsigned, limitOf(target)), tick);
}

/** The timer a cell shows: its own T address, or a box function's T/DT target other than SET/RST. */
export function timerOfCode(code: string, isFunc: boolean): string | null {
  const own = parseAddress(code.trim().toUpperCase());
  if (own) return own.area === 'T' && own.bit === undefined && own.width !== 'Bit' ? `T${own.index}` : null;
  if (!isFunc) return null;
  const tokens = code.trim().split(/\s+/);
  const spec = operandSpec(tokens[0] ?? '');
  if (!spec || spec.family === 'setrst' || spec.targetSlot === null) return null;
  const m = /^D?T(\d+)$/i.exec(tokens[spec.targetSlot + 1] ?? '');
  return m ? `T${Number(m[1])}` : null;
}
