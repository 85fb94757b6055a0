// Arduino variables in the editor: the latest report of list_arduino_globals
// on the project's code tabs, the messages for a misused variable, and
// completion candidates. References such as `speed` or `flags.3` and the
// check of a variable's use in a contact or coil are the project's rule.
import { create } from 'zustand';
import type { CellKind, Project } from '../project/types';
import { listArduinoGlobals } from '../native/commands';
import { errorText } from '../native/errors';
import {
  CLASS_BITS, checkArduinoVar, parseVarReference, roleOf, type ArduinoGlobal, type ArduinoVarCheck, type ArduinoVarClass,
  type ArduinoVarProblem, type CellRole,
} from '../project/arduinoVars';
import { asciiLower, type SymbolLike } from '../project/address';

export type VarClass = ArduinoVarClass;
export type { ArduinoGlobal };
export { roleOf };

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

export const cvarReference = (text: string): Reference | null => parseVarReference(text);

export type Role = CellRole;
export type Problem = ArduinoVarProblem;
export type VarCheck = ArduinoVarCheck;

export const checkCvar = (type: CellKind | null | undefined, text: string, report: GlobalsReport): VarCheck => checkArduinoVar(type, text, report);

/** The message key and values of a problem, in namespace boxfn. */
export function problemText(check: Extract<VarCheck, { kind: 'invalid' }>): { key: string; values: Record<string, string | number>; labelKey: string } {
  const v = check.variable;
  const float = v.class === 'float';
  const key = check.problem === 'notABit' && float ? 'notABitFloat' : check.problem === 'notACoil' && float ? 'notACoilFloat' : check.problem;
  const bits = CLASS_BITS[v.class] ?? 0;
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

const SKIP_REASONS = new Set(['static', 'multiDeclarator', 'array', 'aggregate', 'reservedName', 'addressShaped', 'unparsed']);

/** The skip message for a text whose base name (before the first ".") is a skipped declaration, or null. */
export function skipText(report: GlobalsReport, text: string): { key: string; values: { name: string } } | null {
  const base = text.trim().split('.')[0];
  if (base === '') return null;
  const skip = report.skipped.find((s) => s.name === base);
  if (!skip || !SKIP_REASONS.has(skip.reason)) return null;
  return { key: `boxfn:cvar.skipped.${skip.reason}`, values: { name: base } };
}

// ------------------------------------------------------------------ store

interface GlobalsState {
  globals: GlobalsReport;
  status: 'idle' | 'pending' | 'ready' | 'error';
  source: { epoch: number; code: Project['code']; symbols: Project['symbols'] } | null;
  error: string | null;
  refreshNow(project: Project, epoch: number): Promise<GlobalsReport>;
  scheduleRefresh(project: Project, epoch: number): void;
}

export function isFresh(s: Pick<GlobalsState, 'source' | 'status'>, project: Project, epoch: number): boolean {
  return s.status === 'ready' && !!s.source && s.source.epoch === epoch && s.source.code === project.code && s.source.symbols === project.symbols;
}

export const REFRESH_DEBOUNCE_MS = 300;

let sequence = 0;
let lastEpoch: number | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;

export const useArduinoGlobalsStore = create<GlobalsState>((set, get) => {
  /** Another project drops the report at once; a waiting request is cancelled. */
  const markPending = (epoch: number): boolean => {
    const changed = lastEpoch !== null && lastEpoch !== epoch;
    lastEpoch = epoch;
    if (changed) set({ globals: EMPTY_REPORT, source: null, error: null });
    if (timer !== null) clearTimeout(timer);
    timer = null;
    set({ status: 'pending' });
    return changed;
  };
  const request = async (project: Project, epoch: number): Promise<GlobalsReport> => {
    const mine = ++sequence;
    try {
      const report = readReport(await listArduinoGlobals(project));
      if (mine === sequence) set({ globals: report, status: 'ready', source: { epoch, code: project.code, symbols: project.symbols }, error: null });
    } catch (e) {
      if (mine === sequence) set({ status: 'error', error: errorText(e) });
    }
    return get().globals;
  };
  return {
    globals: EMPTY_REPORT,
    status: 'idle',
    source: null,
    error: null,
    async refreshNow(project, epoch) {
      if (isFresh(get(), project, epoch)) return get().globals;
      markPending(epoch);
      return request(project, epoch);
    },
    scheduleRefresh(project, epoch) {
      if (markPending(epoch)) {
        void request(project, epoch);
        return;
      }
      timer = setTimeout(() => {
        timer = null;
        void request(project, epoch);
      }, REFRESH_DEBOUNCE_MS);
    },
  };
});

/** For tests: forget the module's request state. */
export function resetArduinoGlobalsModule(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  sequence = 0;
  lastEpoch = null;
  useArduinoGlobalsStore.setState({ globals: EMPTY_REPORT, status: 'idle', source: null, error: null });
}
