// Arduino variables in cells: the latest report of list_arduino_globals on
// the project's code tabs, references such as `speed` or `flags.3`, the
// check of a variable's use in a contact or coil, and completion candidates.
import { create } from 'zustand';
import type { CellKind, Project } from '../project/types';
import { listArduinoGlobals } from '../native/commands';
import { errorText } from '../native/errors';
import { asciiLower, isAddressShaped, type SymbolLike } from './address';

export type VarClass = 'bit' | 'byte' | 'word' | 'dword' | 'float' | 'unsupported';

export interface ArduinoGlobal {
  name: string;
  ctype: string;
  class: VarClass;
  isConst: boolean;
  tab: string;
  line: number;
}

export interface SkippedGlobal {
  name: string | null;
  reason: string;
}

export interface GlobalsReport {
  vars: ArduinoGlobal[];
  skipped: SkippedGlobal[];
  functionNames: string[];
}

export const EMPTY_REPORT: GlobalsReport = { vars: [], skipped: [], functionNames: [] };

/** Reads the command's answer; anything malformed counts as no variables. */
export function readReport(value: unknown): GlobalsReport {
  const v = (value ?? {}) as Record<string, unknown>;
  const vars = Array.isArray(v.vars) ? v.vars.filter((x): x is ArduinoGlobal => !!x && typeof (x as ArduinoGlobal).name === 'string') : [];
  const skipped = Array.isArray(v.skipped) ? (v.skipped as SkippedGlobal[]).filter((x) => !!x && typeof x.reason === 'string') : [];
  const functionNames = Array.isArray(v.functionNames) ? v.functionNames.filter((x): x is string => typeof x === 'string') : [];
  return { vars, skipped, functionNames };
}

export interface Reference {
  base: string;
  bit?: number;
}

const IDENT = /^[A-Za-z_][A-Za-z0-9_]*$/;

export function cvarReference(text: string): Reference | null {
  const s = text.trim();
  if (s === '' || isAddressShaped(s.toUpperCase())) return null;
  const dot = s.indexOf('.');
  if (dot < 0) return IDENT.test(s) ? { base: s } : null;
  const base = s.slice(0, dot);
  const bit = s.slice(dot + 1);
  if (!IDENT.test(base) || !/^\d+$/.test(bit)) return null;
  const n = Number(bit);
  return { base, bit: Number.isSafeInteger(n) ? n : Infinity };
}

export type Role = 'contact' | 'coil';

export function roleOf(type: CellKind | null | undefined): Role | null {
  if (type === 'ContactA' || type === 'ContactB' || type === 'RisingEdge' || type === 'FallingEdge') return 'contact';
  if (type === 'OutCoil' || type === 'SetCoil' || type === 'ResetCoil') return 'coil';
  return null;
}

export type Problem = 'unsupportedType' | 'readOnly' | 'bitOnBool' | 'bitOnFloat' | 'notABit' | 'notACoil' | 'bitOutOfRange';
export type VarCheck = { kind: 'none' } | { kind: 'ok'; variable: ArduinoGlobal } | { kind: 'invalid'; variable: ArduinoGlobal; problem: Problem };

const WIDTH: Partial<Record<VarClass, number>> = { byte: 8, word: 16, dword: 32 };

export function checkCvar(type: CellKind | null | undefined, text: string, report: GlobalsReport): VarCheck {
  const role = roleOf(type);
  const ref = cvarReference(text);
  const variable = ref ? report.vars.find((v) => v.name === ref.base) : undefined;
  if (!role || !ref || !variable) return { kind: 'none' };
  const bad = (problem: Problem): VarCheck => ({ kind: 'invalid', variable, problem });
  if (variable.class === 'unsupported') return bad('unsupportedType');
  if (role === 'coil' && variable.isConst) return bad('readOnly');
  if (variable.class === 'bit') return ref.bit === undefined ? { kind: 'ok', variable } : bad('bitOnBool');
  if (variable.class === 'float' && ref.bit !== undefined) return bad('bitOnFloat');
  if (ref.bit === undefined) return bad(role === 'contact' ? 'notABit' : 'notACoil');
  return ref.bit < (WIDTH[variable.class] ?? 0) ? { kind: 'ok', variable } : bad('bitOutOfRange');
}

/** The message key and values of a problem, in namespace boxfn. */
export function problemText(check: Extract<VarCheck, { kind: 'invalid' }>): { key: string; values: Record<string, string | number>; labelKey: string } {
  const v = check.variable;
  const float = v.class === 'float';
  const key = check.problem === 'notABit' && float ? 'notABitFloat' : check.problem === 'notACoil' && float ? 'notACoilFloat' : check.problem;
  const bits = WIDTH[v.class] ?? 0;
  return { key: `boxfn:cvar.problem.${key}`, values: { name: v.name, ctype: v.ctype, bits, max: bits - 1 }, labelKey: `boxfn:cvar.class.${v.class}` };
}

export interface Candidate {
  commit: string;
  variable: ArduinoGlobal;
  needsBit: boolean;
}

export function cvarCandidates(report: GlobalsReport, symbols: readonly SymbolLike[], role: Role | 'funcRead' | 'funcWrite'): Candidate[] {
  const names = new Set(symbols.map((s) => asciiLower(s.name)));
  const out: Candidate[] = [];
  for (const v of report.vars) {
    if (v.class === 'unsupported' || names.has(asciiLower(v.name))) continue;
    if ((role === 'funcWrite' || role === 'coil') && v.isConst) continue;
    if (role === 'funcRead' || role === 'funcWrite') out.push({ commit: v.name, variable: v, needsBit: false });
    else if (v.class === 'bit') out.push({ commit: v.name, variable: v, needsBit: false });
    else if (v.class !== 'float') out.push({ commit: `${v.name}.`, variable: v, needsBit: true });
  }
  return out;
}

// ------------------------------------------------------------------ store

interface GlobalsState {
  globals: GlobalsReport;
  status: 'idle' | 'pending' | 'ready' | 'error';
  source: { epoch: number; code: Project['code']; symbols: Project['symbols'] } | null;
  error: string | null;
  refreshNow(project: Project, epoch: number): Promise<GlobalsReport>;
}

export function isFresh(s: Pick<GlobalsState, 'source' | 'status'>, project: Project, epoch: number): boolean {
  return s.status === 'ready' && !!s.source && s.source.epoch === epoch && s.source.code === project.code && s.source.symbols === project.symbols;
}

export const useArduinoGlobalsStore = create<GlobalsState>((set, get) => ({
  globals: EMPTY_REPORT,
  status: 'idle',
  source: null,
  error: null,
  async refreshNow(project, epoch) {
    if (isFresh(get(), project, epoch)) return get().globals;
    set({ status: 'pending' });
    try {
      const report = readReport(await listArduinoGlobals(project));
      set({ globals: report, status: 'ready', source: { epoch, code: project.code, symbols: project.symbols }, error: null });
      return report;
    } catch (e) {
      set({ status: 'error', error: errorText(e) });
      return get().globals;
    }
  },
}));
