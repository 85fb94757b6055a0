// Board change with per-board module memory: the option-module set-up last
// used on each board is remembered in modules_memory, so that going back
// to a board finds its modules and their pin overrides again.
import type { ModuleCounts, Project } from './types';

const LETTERS = ['x', 'y', 'f', 'k'] as const;

interface PinOverrideLike {
  pin?: unknown;
}

function counts(config: ModuleCounts | undefined): Record<(typeof LETTERS)[number], number> {
  const out = { x: 0, y: 0, f: 0, k: 0 };
  for (const l of LETTERS) {
    const n = config?.[l];
    if (typeof n === 'number' && Number.isFinite(n) && n > 0) out[l] = n;
  }
  return out;
}

function overrides(config: ModuleCounts | undefined): PinOverrideLike[] {
  return Array.isArray(config?.pin_overrides) ? (config.pin_overrides as PinOverrideLike[]) : [];
}

function hasModules(config: ModuleCounts | undefined): boolean {
  const c = counts(config);
  return LETTERS.some((l) => c[l] > 0) || overrides(config).length > 0;
}

/** A module pin key ("X1.0") of a module that the configuration has. */
function isPinOfConfiguredModule(pin: unknown, config: ModuleCounts): boolean {
  if (typeof pin !== 'string') return false;
  const m = /^([XYFK])(\d+)\./.exec(pin);
  if (!m) return false;
  const n = Number(m[2]);
  return n >= 1 && n <= counts(config)[m[1].toLowerCase() as (typeof LETTERS)[number]];
}

/** Stores `config` as the memory of `board`: its counts and overrides,
 * plus the remembered overrides it does not replace or cover. */
export function mergeModuleMemory(
  memory: Record<string, ModuleCounts>, board: string, config: ModuleCounts | undefined,
): Record<string, ModuleCounts> {
  const stored: ModuleCounts = config ?? {};
  const own = overrides(stored);
  const present = new Set(own.map((o) => o.pin));
  const kept = overrides(memory[board]).filter((o) => !present.has(o.pin) && !isPinOfConfiguredModule(o.pin, stored));
  const c = counts(stored);
  const entry: ModuleCounts = {};
  for (const l of LETTERS) if (stored[l] !== undefined) entry[l] = stored[l];
  const pins = [...own, ...kept];
  if (pins.length > 0) entry.pin_overrides = pins;
  const next = { ...memory };
  if (LETTERS.every((l) => c[l] === 0) && pins.length === 0) delete next[board];
  else next[board] = entry;
  return next;
}

/** A module configuration as the project stores it: only the fields given. */
function moduleRecord(config: ModuleCounts | undefined): ModuleCounts | undefined {
  if (!config) return undefined;
  const out: ModuleCounts = {};
  for (const l of LETTERS) if (config[l] !== undefined) out[l] = config[l];
  if (config.pin_overrides !== undefined && config.pin_overrides.length > 0) out.pin_overrides = config.pin_overrides;
  return Object.keys(out).length > 0 ? out : undefined;
}

/** JSON text with the keys of every record in sorted order. */
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const entries = Object.entries(value as Record<string, unknown>).filter(([, v]) => v !== undefined);
    entries.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonical(v)}`).join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

function equal(a: unknown, b: unknown): boolean {
  return canonical(a) === canonical(b);
}

function emptyRecord(value: Record<string, unknown> | undefined): boolean {
  return !value || Object.keys(value).length === 0;
}

/** The project on `board` with `modules` and `serialBuffers`; the same
 * object when nothing would change. */
export function withBoardTarget(
  project: Project, board: string, modules?: ModuleCounts, serialBuffers?: Record<string, number>,
): Project {
  const oldBoard = project.board.target;
  const oldModules = project.modules;
  const newModules = moduleRecord(modules);
  let memory: Record<string, ModuleCounts> = { ...(project.modules_memory ?? {}) };
  if (board !== oldBoard && hasModules(oldModules)) memory = mergeModuleMemory(memory, oldBoard, oldModules);
  if (!(board === oldBoard && equal(moduleRecord(oldModules), newModules))) {
    memory = mergeModuleMemory(memory, board, newModules);
  }
  const buffers = emptyRecord(serialBuffers) ? undefined : serialBuffers;
  if (board === oldBoard && equal(moduleRecord(oldModules), newModules)
    && equal(emptyRecord(project.modules_memory) ? undefined : project.modules_memory, emptyRecord(memory) ? undefined : memory)
    && equal(emptyRecord(project.serial_buffers) ? undefined : project.serial_buffers, buffers)) {
    return project;
  }
  const next: Project = { ...project, board: { ...project.board, target: board } };
  if (newModules) next.modules = newModules;
  else delete next.modules;
  if (emptyRecord(memory)) delete next.modules_memory;
  else next.modules_memory = memory;
  if (buffers) next.serial_buffers = { ...buffers };
  else delete next.serial_buffers;
  return next;
}
