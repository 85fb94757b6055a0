// Rules of the memory area dialog: the six area counts as typed, the least
// counts the pins in use need, the SRAM the areas allocate, and the timer
// units.
import type { Project } from '../project/types';
import {
  allocatedSram, MEMORY_AREAS as BOARD_MEMORY_AREAS, type AreaLetter, type CountKey, type LeastCounts,
} from '../boards/rules';

export { ALLOCATED_BYTES, leastCountsOf, projectSramEstimate, type AreaLetter, type CountKey, type LeastCounts } from '../boards/rules';
export type AreaUnit = 'bit' | 'word' | 'float';

export interface AreaDef {
  area: AreaLetter;
  key: CountKey;
  unit: AreaUnit;
}

// The six areas, their count keys and units, as the board panel shows them.
export const MEMORY_AREAS: readonly AreaDef[] = BOARD_MEMORY_AREAS;

/** Board facts as get_board_meta answers them (the fields used here). */
export interface BoardFacts {
  chip: string;
  ram_size: number | null;
  memory_defaults: Partial<Record<CountKey, number>>;
  serial_channels: { id: string; name: string }[];
}

// The project reader keeps every count in 32 bits; a larger number could
// be saved but never opened again.
const MAX_COUNT = 0xffff_ffff;

export type EntryValue = { kind: 'blank' } | { kind: 'value'; value: number } | { kind: 'invalid' };

export function parseEntry(text: string): EntryValue {
  const trimmed = text.trim();
  if (trimmed === '') return { kind: 'blank' };
  if (!/^\d+$/.test(trimmed)) return { kind: 'invalid' };
  const value = Number(trimmed);
  return value <= MAX_COUNT ? { kind: 'value', value } : { kind: 'invalid' };
}

export type EntryTexts = Record<CountKey, string>;

export function entryTextsOf(memory: Project['memory'] | undefined): EntryTexts {
  const out = {} as EntryTexts;
  for (const a of MEMORY_AREAS) {
    const v = memory?.[a.key];
    out[a.key] = typeof v === 'number' ? String(v) : '';
  }
  return out;
}

/** The count typed (the board default when blank, 0 when invalid), before the pins' least. */
export function typedCount(entries: EntryTexts, defaults: BoardFacts['memory_defaults'], a: Pick<AreaDef, 'key'>): number {
  const e = parseEntry(entries[a.key]);
  return e.kind === 'value' ? e.value : e.kind === 'blank' ? defaults[a.key] ?? 0 : 0;
}

/** Bytes the six areas allocate for the counts as typed: the boards panel's
 * estimate (`allocatedSram`) over the entries. */
export function sramEstimate(entries: EntryTexts, defaults: BoardFacts['memory_defaults'], least: LeastCounts = {}): number {
  return allocatedSram((key) => typedCount(entries, defaults, { key }), least);
}

/** Pin indices as ranges of the area: C80–C93, or P0–P15, P32–P43. */
export function pinRanges(area: AreaLetter, pins: readonly number[]): string {
  const sorted = [...new Set(pins)].sort((x, y) => x - y);
  const parts: string[] = [];
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j += 1;
    parts.push(j > i ? `${area}${sorted[i]}–${area}${sorted[j]}` : `${area}${sorted[i]}`);
    i = j + 1;
  }
  return parts.join(', ');
}

/** Bytes as KiB with one decimal: 2048 reads "2.0KB". */
export function kib(bytes: number): string {
  return `${(bytes / 1024).toFixed(1)}KB`;
}

export function hasInvalidEntry(entries: EntryTexts): boolean {
  return MEMORY_AREAS.some((a) => parseEntry(entries[a.key]).kind === 'invalid');
}

export function memoryChanged(opened: Project['memory'] | undefined, entries: EntryTexts): boolean {
  return MEMORY_AREAS.some((a) => {
    const e = parseEntry(entries[a.key]);
    const before = opened?.[a.key];
    if (e.kind === 'invalid') return true;
    if (e.kind === 'blank') return typeof before === 'number';
    return e.value !== before;
  });
}

export function memoryValid(facts: BoardFacts | null, entries: EntryTexts, least: LeastCounts = {}): boolean {
  if (!facts || hasInvalidEntry(entries)) return false;
  return facts.ram_size === null || sramEstimate(entries, facts.memory_defaults, least) <= facts.ram_size;
}

/** The memory section to store: the valid counts only, blank areas omitted. */
export function memorySection(entries: EntryTexts): Project['memory'] {
  const out: Project['memory'] = {};
  for (const a of MEMORY_AREAS) {
    const e = parseEntry(entries[a.key]);
    if (e.kind === 'value') out[a.key] = e.value;
  }
  return out;
}

export interface Ticks {
  t_tick_ms: number;
  ta_tick_ms: number;
}

export const DEFAULT_TICKS: Ticks = { t_tick_ms: 10, ta_tick_ms: 100 };
export const T_UNITS = [1, 10] as const;
export const TA_UNITS = [10, 100, 1000] as const;

export function ticksValid(ticks: Ticks): boolean {
  return (T_UNITS as readonly number[]).includes(ticks.t_tick_ms)
    && (TA_UNITS as readonly number[]).includes(ticks.ta_tick_ms)
    && ticks.ta_tick_ms > ticks.t_tick_ms;
}

export function sameTicks(a: Ticks, b: Ticks): boolean {
  return a.t_tick_ms === b.t_tick_ms && a.ta_tick_ms === b.ta_tick_ms;
}

export function canSaveMemory(args: {
  opened: Project['memory'] | undefined;
  entries: EntryTexts;
  facts: BoardFacts | null;
  openedTicks: Ticks;
  ticks: Ticks;
  busy: boolean;
  least?: LeastCounts;
}): boolean {
  const memChanged = memoryChanged(args.opened, args.entries);
  const timerChanged = !sameTicks(args.openedTicks, args.ticks);
  if (!memChanged && !timerChanged) return false;
  if (!ticksValid(args.ticks) || args.busy) return false;
  return !memChanged || memoryValid(args.facts, args.entries, args.least);
}

/** Why Save does nothing now, as the dialog's text that tells it (its
 * i18n key and values); null when it saves. A busy dialog says nothing. */
export function saveRefusal(args: Parameters<typeof canSaveMemory>[0]): { key: string; values?: Record<string, unknown> } | null {
  if (canSaveMemory(args)) return null;
  const memChanged = memoryChanged(args.opened, args.entries);
  if (args.busy) return { key: '' };
  if (!memChanged && sameTicks(args.openedTicks, args.ticks)) return { key: 'memory.unchanged' };
  if (!ticksValid(args.ticks)) return { key: 'memory.timerConflict' };
  if (!args.facts) return { key: 'memory.loading' };
  if (hasInvalidEntry(args.entries)) return { key: 'memory.invalidInt' };
  const needed = sramEstimate(args.entries, args.facts.memory_defaults, args.least);
  const sram = args.facts.ram_size ?? 0;
  return { key: 'memory.sramOverBytes', values: { needed, sram, over: needed - sram } };
}

/** A timer plan of plan_timer_tick_change. */
export interface PlanPlace {
  ladder: string;
  row: number;
  col: number;
}
export interface TimerPlan {
  convertible: (PlanPlace & { old_code: string; new_code: string })[];
  not_convertible: (PlanPlace & { code: string; reason: string })[];
  time_notation_issues: (PlanPlace & { code: string; reason: string })[];
  memory_presets: (PlanPlace & { code: string })[];
}

export function planOf(answer: unknown): TimerPlan {
  const a = (answer ?? {}) as Partial<Record<keyof TimerPlan, unknown>>;
  const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
  return {
    convertible: list(a.convertible),
    not_convertible: list(a.not_convertible),
    time_notation_issues: list(a.time_notation_issues),
    memory_presets: list(a.memory_presets),
  };
}

export function planIsEmpty(plan: TimerPlan): boolean {
  return plan.convertible.length + plan.not_convertible.length + plan.time_notation_issues.length
    + plan.memory_presets.length === 0;
}
