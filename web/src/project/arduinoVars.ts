// Arduino variables as the project store needs them: the report of
// list_arduino_globals, whether a cell text is accepted as a variable for
// the cell's role, and the resolution of cells that wait for a variable.
import type { CellKind, Ladder, Project, Symbol as ProjectSymbol } from './types';

export type ArduinoVarClass = 'bit' | 'byte' | 'word' | 'dword' | 'float' | 'unsupported';

export interface ArduinoGlobal {
  name: string;
  ctype: string;
  class: ArduinoVarClass;
  isConst: boolean;
  isVolatile?: boolean;
  tab: string;
  line: number;
  externDecl?: string;
}

export interface ArduinoGlobalsReport {
  vars: ArduinoGlobal[];
  skipped: { name: string; tab: string; line: number; reason: string }[];
  functionNames: string[];
  symbolConflicts: { symbol: string; cName: string; severity: 'warning' | 'error' }[];
}

export const EMPTY_GLOBALS: ArduinoGlobalsReport = { vars: [], skipped: [], functionNames: [], symbolConflicts: [] };

/** Where the store reads the Arduino-globals scan: the scan's owner
 * registers itself here. `report` is the latest scan or null when none
 * exists; `isFresh` tells whether it answers this very project and epoch. */
export interface ArduinoGlobalsSource {
  report(): ArduinoGlobalsReport | null;
  isFresh(project: Project, epoch: number): boolean;
}

let source: ArduinoGlobalsSource = { report: () => null, isFresh: () => false };

export function setArduinoGlobalsSource(next: ArduinoGlobalsSource): void {
  source = next;
}

export function arduinoGlobalsSource(): ArduinoGlobalsSource {
  return source;
}

/** Lower case for A–Z only; other characters compare exactly. */
export function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

const WIDTH_BITS = { Bit: 1, Byte: 8, Word: 16, Dword: 32, Float: 32 } as const;
type Width = keyof typeof WIDTH_BITS;

/** Whether an upper-case text is a full address ("DD3", "BM0.7", "D0.15"). */
export function isFullAddress(text: string): boolean {
  const dot = text.indexOf('.');
  const head = dot < 0 ? text : text.slice(0, dot);
  const bit = dot < 0 ? null : text.slice(dot + 1);
  let area: string;
  let width: Width;
  let view = false;
  let rest: string;
  const m2 = /^([BWD])([PMDCTR])(.*)$/.exec(head);
  if (m2 && /^\d/.test(m2[3])) {
    const [, prefix, a, idx] = m2;
    if ((prefix === 'B' || prefix === 'W') && !(a === 'P' || a === 'M')) return false;
    if (prefix === 'D' && !'PMDCT'.includes(a)) return false;
    area = a;
    width = prefix === 'B' ? 'Byte' : prefix === 'W' ? 'Word' : 'Dword';
    view = true;
    rest = idx;
  } else {
    const m1 = /^([PMDCTR])(.*)$/.exec(head);
    if (!m1) return false;
    area = m1[1];
    width = area === 'P' || area === 'M' ? 'Bit' : area === 'R' ? 'Float' : 'Word';
    rest = m1[2];
  }
  if (!/^\d+$/.test(rest)) return false;
  if (bit === null) return true;
  if (!/^\d+$/.test(bit)) return false;
  const bitAllowed = (view && (area === 'P' || area === 'M')) || ((area === 'D' || area === 'C') && (width === 'Word' || width === 'Dword'));
  return bitAllowed && Number(bit) <= WIDTH_BITS[width] - 1;
}

/** A plain address, a full address or a special contact, in upper case. */
export function isAddressShaped(upper: string): boolean {
  return /^[PMDCTR]\d+$/.test(upper) || /^@F?\d+$/.test(upper) || isFullAddress(upper);
}

export type CellRole = 'contact' | 'coil';

export function roleOf(type: CellKind): CellRole | null {
  if (type === 'ContactA' || type === 'ContactB' || type === 'RisingEdge' || type === 'FallingEdge') return 'contact';
  if (type === 'OutCoil' || type === 'SetCoil' || type === 'ResetCoil') return 'coil';
  return null;
}

const IDENT = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** The variable reference a cell text makes: base name and optional bit. */
export function parseVarReference(text: string): { base: string; bit?: number } | null {
  if (text === '' || isAddressShaped(text.toUpperCase())) return null;
  const dot = text.indexOf('.');
  if (dot < 0) return IDENT.test(text) ? { base: text } : null;
  const base = text.slice(0, dot);
  const bit = text.slice(dot + 1);
  if (!IDENT.test(base) || !/^\d+$/.test(bit)) return null;
  const n = Number(bit);
  return { base, bit: Number.isSafeInteger(n) ? n : Infinity };
}

const CLASS_BITS: Partial<Record<ArduinoVarClass, number>> = { byte: 8, word: 16, dword: 32 };

/** True when the text names an Arduino variable that a cell of this kind may use as it is written. */
export function acceptsArduinoVar(type: CellKind, text: string, report: ArduinoGlobalsReport): boolean {
  const role = roleOf(type);
  const ref = role ? parseVarReference(text) : null;
  if (!role || !ref) return false;
  const v = report.vars.find((g) => g.name === ref.base);
  if (!v || v.class === 'unsupported') return false;
  if (role === 'coil' && v.isConst) return false;
  if (v.class === 'bit') return ref.bit === undefined;
  if (v.class === 'float' || ref.bit === undefined) return false;
  return ref.bit < (CLASS_BITS[v.class] ?? 0);
}

const CONSTANTS = new Set(['TRUE', 'FALSE', '@ON', '@OFF']);

/** Cells with a pending name and no code whose trimmed name is now an
 * Arduino variable the cell accepts get that name as their code. Ladders
 * and the list are rebuilt only where a cell changed. */
export function resolvePendingVars(ladders: Ladder[], report: ArduinoGlobalsReport, symbols: ProjectSymbol[] = []): Ladder[] {
  if (report.vars.length === 0) return ladders;
  const symbolNames = new Set(symbols.map((s) => asciiLower(s.name)));
  let changed = false;
  const out = ladders.map((ladder) => {
    let touched = false;
    const cells = ladder.cells.map((cell) => {
      if (cell.pending === undefined || (cell.code ?? '') !== '') return cell;
      const name = cell.pending.trim();
      // A symbol name keeps its pending text; a constant is not a variable.
      if (symbolNames.has(asciiLower(name)) || CONSTANTS.has(name.toUpperCase())) return cell;
      if (!acceptsArduinoVar(cell.type, name, report)) return cell;
      touched = true;
      const next = { ...cell, code: name };
      delete next.pending;
      return next;
    });
    if (!touched) return ladder;
    changed = true;
    return { ...ladder, cells };
  });
  return changed ? out : ladders;
}

/** Box-function texts that still spell a renamed symbol's old name get its
 * address instead (whole words, A–Z case ignored; names of Arduino
 * variables are left alone). */
export function replaceOldSymbolInFuncs(ladders: Ladder[], oldName: string, address: string, report: ArduinoGlobalsReport): Ladder[] {
  if (!IDENT.test(oldName) && !/^[\p{L}_][\p{L}\p{N}_]*$/u.test(oldName)) return ladders;
  const lower = asciiLower(oldName);
  const varNames = new Set(report.vars.map((v) => v.name));
  const word = /(?<![\p{L}\p{N}_])[\p{L}_][\p{L}\p{N}_]*/gu;
  let changed = false;
  const out = ladders.map((ladder) => {
    let touched = false;
    const cells = ladder.cells.map((cell) => {
      if (cell.type !== 'Func' || !cell.code) return cell;
      // The first word is the box function's keyword, not an operand.
      const keywordEnd = cell.code.search(/\S(\s|$)/) + 1;
      const head = cell.code.slice(0, keywordEnd);
      const operands = cell.code.slice(keywordEnd).replace(word, (w) => (asciiLower(w) === lower && !varNames.has(w) ? address : w));
      const code = head + operands;
      if (code === cell.code) return cell;
      touched = true;
      return { ...cell, code };
    });
    if (!touched) return ladder;
    changed = true;
    return { ...ladder, cells };
  });
  return changed ? out : ladders;
}
