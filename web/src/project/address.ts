// The address grammar of cell texts: plain addresses (P0, D12), width views
// (WM0, DD3), bit numbers (D0.3), special contacts (@500, @F500), constants
// and comparisons. Callers upper-case a text before parsing it as an address.
import { trimWhiteSpace } from './whiteSpace';

export type Area = 'P' | 'M' | 'D' | 'C' | 'T' | 'R';
export type Width = 'Bit' | 'Byte' | 'Word' | 'Dword' | 'Float';

export interface Address {
  area: Area;
  width: Width;
  index: number;
  bit?: number;
}

const AREAS = new Set<string>(['P', 'M', 'D', 'C', 'T', 'R']);
const OWN_WIDTH: Record<Area, Width> = { P: 'Bit', M: 'Bit', D: 'Word', C: 'Word', T: 'Word', R: 'Float' };
const WIDTH_BITS: Record<Width, number> = { Bit: 1, Byte: 8, Word: 16, Dword: 32, Float: 32 };

export function widthBits(width: Width): number {
  return WIDTH_BITS[width];
}

const DIGITS = /^\d+$/;

export function isPlainAddress(text: string): boolean {
  return /^[PMDCTR]\d+$/.test(text);
}

export function isSpecialContact(text: string): boolean {
  return /^@F?\d+$/.test(text);
}

/** TRUE/@ON are always on, FALSE/@OFF always off (any letter case). */
export function constantValue(text: string): boolean | null {
  const upper = trimWhiteSpace(text).toUpperCase();
  if (upper === '@ON' || upper === 'TRUE') return true;
  if (upper === '@OFF' || upper === 'FALSE') return false;
  return null;
}

export function isComparison(text: string): boolean {
  return /<=|>=|==|!=|<|>/.test(text);
}

/** A full address: an optional width prefix, the area, the index and an optional bit number. */
export function parseAddress(text: string): Address | null {
  const dot = text.indexOf('.');
  const head = dot < 0 ? text : text.slice(0, dot);
  const bitText = dot < 0 ? undefined : text.slice(dot + 1);
  let area: Area;
  let width: Width;
  let indexText: string;
  const prefix = head[0];
  if ((prefix === 'B' || prefix === 'W' || prefix === 'D') && head.length > 1 && AREAS.has(head[1])) {
    const over = head[1] as Area;
    const allowed = prefix === 'D' ? ['P', 'M', 'D', 'C', 'T'] : ['P', 'M'];
    if (!allowed.includes(over)) return null;
    area = over;
    width = prefix === 'B' ? 'Byte' : prefix === 'W' ? 'Word' : 'Dword';
    indexText = head.slice(2);
  } else {
    if (!AREAS.has(prefix ?? '')) return null;
    area = prefix as Area;
    width = OWN_WIDTH[area];
    indexText = head.slice(1);
  }
  if (!DIGITS.test(indexText)) return null;
  const address: Address = { area, width, index: Number(indexText) };
  if (bitText !== undefined) {
    if (!DIGITS.test(bitText)) return null;
    const viewOverBits = (area === 'P' || area === 'M') && width !== 'Bit';
    const wordOfDC = (area === 'D' || area === 'C') && (width === 'Word' || width === 'Dword');
    if (!viewOverBits && !wordOfDC) return null;
    const bit = Number(bitText);
    if (bit > WIDTH_BITS[width] - 1) return null;
    address.bit = bit;
  }
  return address;
}

export function isAddressShaped(text: string): boolean {
  return isPlainAddress(text) || isSpecialContact(text) || parseAddress(text) !== null;
}

export type OperandClass =
  | { kind: 'empty' }
  | { kind: 'constant' }
  | { kind: 'address'; address: string }
  | { kind: 'symbol'; address: string }
  | { kind: 'unresolved' };

export interface SymbolLike {
  address: string;
  name: string;
  comment?: string;
}

/** Symbol names compare with ASCII letters folded; other characters exactly. */
export function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

export function symbolByName(symbols: readonly SymbolLike[], name: string): SymbolLike | undefined {
  const key = asciiLower(name);
  return symbols.find((s) => asciiLower(s.name) === key);
}

export function classifyOperand(text: string, symbols: readonly SymbolLike[], constants: boolean): OperandClass {
  const s = trimWhiteSpace(text);
  if (s === '') return { kind: 'empty' };
  if (constants && constantValue(s) !== null) return { kind: 'constant' };
  const upper = s.toUpperCase();
  if (isAddressShaped(upper)) return { kind: 'address', address: upper };
  const symbol = symbolByName(symbols, s);
  if (symbol) return { kind: 'symbol', address: symbol.address };
  return { kind: 'unresolved' };
}
