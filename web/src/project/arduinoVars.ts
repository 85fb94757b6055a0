// Arduino variables in cells: the report of list_arduino_globals, the one
// rule for whether a cell text is a variable the cell's role may use (the
// ladder editor's checks and messages use it too), and the resolution of
// cells that wait for a variable. Address shapes are the ladder grammar's.
import { asciiLower, isAddressShaped } from './address';
import type { CellKind, Ladder, Project, Symbol as ProjectSymbol } from './types';
import { trimWhiteSpace } from './whiteSpace';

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

export { asciiLower };

export type CellRole = 'contact' | 'coil';

export function roleOf(type: CellKind | null | undefined): CellRole | null {
  if (type === 'ContactA' || type === 'ContactB' || type === 'RisingEdge' || type === 'FallingEdge') return 'contact';
  if (type === 'OutCoil' || type === 'SetCoil' || type === 'ResetCoil') return 'coil';
  return null;
}

const IDENT = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** The variable reference a cell text makes (surrounding blanks ignored): base name and optional bit. */
export function parseVarReference(text: string): { base: string; bit?: number } | null {
  const s = trimWhiteSpace(text);
  if (s === '' || isAddressShaped(s.toUpperCase())) return null;
  const dot = s.indexOf('.');
  if (dot < 0) return IDENT.test(s) ? { base: s } : null;
  const base = s.slice(0, dot);
  const bit = s.slice(dot + 1);
  if (!IDENT.test(base) || !/^\d+$/.test(bit)) return null;
  const n = Number(bit);
  return { base, bit: Number.isSafeInteger(n) ? n : Infinity };
}

/** The bit width of the variables that take a bit number. */
export const CLASS_BITS: Partial<Record<ArduinoVarClass, number>> = { byte: 8, word: 16, dword: 32 };

export type ArduinoVarProblem = 'unsupportedType' | 'readOnly' | 'bitOnBool' | 'bitOnFloat' | 'notABit' | 'notACoil' | 'bitOutOfRange';
export type ArduinoVarCheck =
  | { kind: 'none' }
  | { kind: 'ok'; variable: ArduinoGlobal }
  | { kind: 'invalid'; variable: ArduinoGlobal; problem: ArduinoVarProblem };

/** Whether a cell of this kind may use the text as an Arduino variable of the
 * report: `none` when it names no variable (or the cell takes none). */
export function checkArduinoVar(type: CellKind | null | undefined, text: string, report: { vars: readonly ArduinoGlobal[] }): ArduinoVarCheck {
  const role = roleOf(type);
  const ref = parseVarReference(text);
  const variable = ref ? report.vars.find((v) => v.name === ref.base) : undefined;
  if (!role || !ref || !variable) return { kind: 'none' };
  const bad = (problem: ArduinoVarProblem): ArduinoVarCheck => ({ kind: 'invalid', variable, problem });
  if (variable.class === 'unsupported') return bad('unsupportedType');
  if (role === 'coil' && variable.isConst) return bad('readOnly');
  if (variable.class === 'bit') return ref.bit === undefined ? { kind: 'ok', variable } : bad('bitOnBool');
  if (variable.class === 'float' && ref.bit !== undefined) return bad('bitOnFloat');
  if (ref.bit === undefined) return bad(role === 'contact' ? 'notABit' : 'notACoil');
  return ref.bit < (CLASS_BITS[variable.class] ?? 0) ? { kind: 'ok', variable } : bad('bitOutOfRange');
}

/** True when the text names an Arduino variable that a cell of this kind may use as it is written. */
export function acceptsArduinoVar(type: CellKind, text: string, report: ArduinoGlobalsReport): boolean {
  return checkArduinoVar(type, text, report).kind === 'ok';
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
      const name = trimWhiteSpace(cell.pending);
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
