// The board rules the dialogs and the sidebar share: option-module limits
// and budgets, turning pin edits into project pin overrides, the serial
// receive-buffer choices, pin descriptions by language, the order of the
// pin table, the SRAM the memory areas allocate and its line. Pure
// functions; texts come through `t`.
import type { BoardPin, SerialRxMenu } from './boardData';
import { mergeModuleMemory } from '../project/boardTarget';
import type { PinOverride } from '../project/projectStore';
import type { ModuleCounts } from '../project/types';

export type { ModuleCounts, PinOverride };

export type ModuleKey = 'x' | 'y' | 'f' | 'k';
export const MODULE_KEYS: readonly ModuleKey[] = ['x', 'y', 'f', 'k'];
export const MODULE_MAX: Record<ModuleKey, number> = { x: 5, y: 4, f: 5, k: 2 };

export type Counts = Record<ModuleKey, number>;
export type ModuleViolation = 'x-max' | 'y-max' | 'f-max' | 'k-max' | 'analog-budget' | 'timer-budget';
type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The four counts; absent (or not a number) counts as 0. */
export function countsOf(config: ModuleCounts | null | undefined): Counts {
  const out: Counts = { x: 0, y: 0, f: 0, k: 0 };
  for (const key of MODULE_KEYS) {
    const n = config?.[key];
    if (typeof n === 'number' && Number.isFinite(n)) out[key] = n;
  }
  return out;
}

/** Every rule the counts break, in rule order. */
export function checkModules(config: ModuleCounts | null | undefined): ModuleViolation[] {
  const c = countsOf(config);
  const out: ModuleViolation[] = [];
  for (const key of MODULE_KEYS) {
    if (c[key] < 0 || c[key] > MODULE_MAX[key]) out.push(`${key}-max` as ModuleViolation);
  }
  if (c.x + c.f > 5) out.push('analog-budget');
  if (3 * c.y + 6 * c.k > 12) out.push('timer-budget');
  return out;
}

export function violationText(code: ModuleViolation, t: Translate): string {
  if (code === 'analog-budget') return t('dialogs:boardSelect.modules.analogBudget');
  if (code === 'timer-budget') return t('dialogs:boardSelect.modules.timerBudget');
  const key = code[0] as ModuleKey;
  return t('dialogs:boardSelect.modules.maxExceeded', { module: t(`dialogs:boardSelect.modules.${key}`), max: MODULE_MAX[key] });
}

export function violationTexts(codes: readonly ModuleViolation[], t: Translate): string {
  return codes.map((c) => violationText(c, t)).join(' ');
}

/** With pulse outputs beside analog outputs, or two pulse outputs, the digital inputs move. */
export function inputTerminalsMove(config: ModuleCounts | null | undefined): boolean {
  const c = countsOf(config);
  return (c.k >= 1 && c.y >= 1) || c.k === 2;
}

export function isEmptyModules(config: ModuleCounts | null | undefined): boolean {
  const c = countsOf(config);
  return MODULE_KEYS.every((k) => c[k] === 0);
}

/** "none" for a count of 0 or less, else the letter and the count ("X2"). */
export function moduleCountLabel(key: ModuleKey, count: number, t: Translate): string {
  return count <= 0 ? t('dialogs:boardSelect.modules.none') : `${key.toUpperCase()}${count}`;
}

function asOverrides(list: unknown): PinOverride[] {
  return Array.isArray(list)
    ? list.filter((o): o is PinOverride => !!o && typeof o === 'object' && typeof (o as PinOverride).pin === 'string')
    : [];
}

export function sameModuleConfig(a: ModuleCounts | null | undefined, b: ModuleCounts | null | undefined): boolean {
  const ca = countsOf(a);
  const cb = countsOf(b);
  return MODULE_KEYS.every((k) => ca[k] === cb[k]) && sameOverrideLists(asOverrides(a?.pin_overrides), asOverrides(b?.pin_overrides));
}

export function sameModuleMemory(a: Record<string, ModuleCounts> | undefined, b: Record<string, ModuleCounts> | undefined): boolean {
  const ka = Object.keys(a ?? {}).sort();
  const kb = Object.keys(b ?? {}).sort();
  return ka.length === kb.length && ka.every((k, i) => k === kb[i] && sameModuleConfig(a?.[k], b?.[k]));
}

// ------------------------------------------------------ pin overrides

/** Rule 1: letter X, Y, F or K, a module number from 1 to that letter's count, a point, a channel. */
export function isModuleKey(pin: string, config: ModuleCounts | null | undefined): boolean {
  const m = /^([XYFK])(\d+)\.\d+$/.exec(pin);
  if (!m) return false;
  const n = Number(m[2]);
  return n >= 1 && n <= countsOf(config)[m[1].toLowerCase() as ModuleKey];
}

/** Rule 2: the module memory with `config` remembered for `boardId`. */
export const rememberModules = mergeModuleMemory;

/** Rule 3: the overrides whose pin is one of `keys`; the same list when none is dropped. */
export function keepModuleOverrides(list: PinOverride[], keys: ReadonlySet<string>): PinOverride[] {
  const kept = list.filter((o) => keys.has(o.pin));
  return kept.length === list.length ? list : kept;
}

/** Rule 4: overrides of `first`, then of `second`, with a pin in `keys`; `second`
 * wins for the same pin. `second` itself when the result equals it. */
export function combineModuleOverrides(first: PinOverride[], second: PinOverride[], keys: ReadonlySet<string>): PinOverride[] {
  const out = new Map<string, PinOverride>();
  for (const o of first) if (keys.has(o.pin)) out.set(o.pin, o);
  for (const o of second) if (keys.has(o.pin)) out.set(o.pin, o);
  const result = [...out.values()];
  return result.length === second.length && result.every((o, i) => o === second[i]) ? second : result;
}

export interface PinPatch {
  arduino_pin: string;
  new_ldindex: string;
  name?: string;
  usepin?: boolean;
  description?: string;
}

const FIELDS = ['name', 'ldindex', 'usepin', 'description'] as const;

/** Rule 5: the overrides after the editor's patches. `shown` are the pins
 * the editor showed; pins whose stable key is in `restored` were reset to
 * their factory values (`factory`), so fields equal to those are dropped. */
export function applyPinPatches(
  overrides: PinOverride[], patches: PinPatch[], shown: BoardPin[],
  restored?: { keys: ReadonlySet<string>; factory: BoardPin[] },
): PinOverride[] {
  const out = new Map<string, PinOverride>(overrides.map((o) => [o.pin, o]));
  for (const patch of patches) {
    const pin = shown.find((p) => p.arduino_pin === patch.arduino_pin);
    const key = pin?.stable_key || patch.arduino_pin;
    const next: PinOverride = { ...(out.get(key) ?? { pin: key }) };
    if (!pin || patch.new_ldindex !== pin.ldindex) next.ldindex = patch.new_ldindex;
    if (patch.name !== undefined) next.name = patch.name;
    if (patch.usepin !== undefined) next.usepin = patch.usepin;
    if (patch.description !== undefined) next.description = patch.description;
    if (restored?.keys.has(key)) {
      const f = restored.factory.find((p) => p.stable_key === key);
      if (f) {
        if (next.name === f.name) delete next.name;
        if (next.ldindex === f.ldindex) delete next.ldindex;
        if (next.usepin === f.usepin) delete next.usepin;
        if (next.description === (f.description ?? '')) delete next.description;
      }
    }
    out.set(key, next);
  }
  return [...out.values()].filter((o) => FIELDS.some((f) => o[f] !== undefined));
}

/** Rule 6: the project's overrides that are not current module pins, then every module override. */
export function mergeModuleOverrides(project: PinOverride[], modulePins: BoardPin[], moduleOverrides: PinOverride[]): PinOverride[] {
  const moduleKeys = new Set(modulePins.map((p) => p.stable_key));
  const replaced = new Set(moduleOverrides.map((o) => o.pin));
  return [...project.filter((o) => !moduleKeys.has(o.pin) && !replaced.has(o.pin)), ...moduleOverrides];
}

/** Rule 7: the same overrides, order aside. */
export function sameOverrideLists(a: PinOverride[], b: PinOverride[]): boolean {
  if (a.length !== b.length) return false;
  const byPin = (x: PinOverride, y: PinOverride) => (x.pin < y.pin ? -1 : x.pin > y.pin ? 1 : 0);
  const sa = [...a].sort(byPin);
  const sb = [...b].sort(byPin);
  return sa.every((o, i) => o.pin === sb[i].pin && FIELDS.every((f) => o[f] === sb[i][f]));
}

// ------------------------------------------------- serial receive buffers

export type SerialBuffers = { serial1?: number; serial2?: number; serial3?: number };
export const BUFFER_KEYS = ['serial1', 'serial2', 'serial3'] as const;

/** The menus a board offers: channels 1 to 3, the first menu of each, its
 * usable sizes without repeats, sorted by channel. */
export function serialMenus(menus: readonly SerialRxMenu[] | undefined): SerialRxMenu[] {
  const seen = new Set<number>();
  const out: SerialRxMenu[] = [];
  for (const m of menus ?? []) {
    if (![1, 2, 3].includes(m.channel) || seen.has(m.channel)) continue;
    seen.add(m.channel);
    const sizes = [...new Set(m.sizes.filter((s) => Number.isFinite(s) && s > 0))];
    if (sizes.length > 0) out.push({ ...m, sizes });
  }
  return out.sort((a, b) => a.channel - b.channel);
}

const bufferKey = (channel: number) => `serial${channel}` as (typeof BUFFER_KEYS)[number];

export function shownBufferSize(menu: SerialRxMenu, buffers: SerialBuffers | undefined): number {
  const chosen = buffers?.[bufferKey(menu.channel)];
  return chosen !== undefined && menu.sizes.includes(chosen) ? chosen : menu.sizes[0];
}

/** What the project stores: the valid non-default choices, or nothing. */
export function storedBuffers(menus: SerialRxMenu[], chosen: SerialBuffers | undefined): SerialBuffers | undefined {
  const out: SerialBuffers = {};
  for (const m of menus) {
    const size = chosen?.[bufferKey(m.channel)];
    if (size !== undefined && m.sizes.includes(size) && size !== m.sizes[0]) out[bufferKey(m.channel)] = size;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

export function sameBuffers(a: SerialBuffers | undefined, b: SerialBuffers | undefined): boolean {
  return BUFFER_KEYS.every((k) => a?.[k] === b?.[k]);
}

// ------------------------------------------------------ pins and memory

/** The description in the interface language, the Korean one as fall-back. */
export function pinDescription(pin: Pick<BoardPin, 'description' | 'description_en' | 'description_ja'>, language: string): string {
  if (language === 'en' && pin.description_en) return pin.description_en;
  if (language === 'ja' && pin.description_ja) return pin.description_ja;
  return pin.description ?? '';
}

const AREAS = ['P', 'M', 'D', 'C', 'T', 'R'];

/** Pin-table order: P, M, D, C, T, R addresses by letter then number, then
 * other texts in text order, then pins without an address. */
export function compareAddresses(a: string, b: string): number {
  const rank = (s: string): [number, number, number, string] => {
    const m = /^([PMDCTR])(\d+)$/.exec(s);
    if (m) return [0, AREAS.indexOf(m[1]), Number(m[2]), ''];
    return [s === '' ? 2 : 1, 0, 0, s];
  };
  const ra = rank(a);
  const rb = rank(b);
  for (let i = 0; i < 3; i += 1) if (ra[i] !== rb[i]) return (ra[i] as number) - (rb[i] as number);
  return ra[3] < rb[3] ? -1 : ra[3] > rb[3] ? 1 : 0;
}

export function sortPinsByAddress<T extends { ldindex: string }>(pins: readonly T[]): T[] {
  return [...pins].sort((a, b) => compareAddresses(a.ldindex, b.ldindex));
}

export type AreaLetter = 'P' | 'M' | 'D' | 'C' | 'T' | 'R';
export type CountKey = 'p_count' | 'm_count' | 'd_count' | 'c_count' | 't_count' | 'r_count';

// The six areas, their count keys and units.
export const MEMORY_AREAS = [
  { area: 'P', key: 'p_count', unit: 'bit' },
  { area: 'M', key: 'm_count', unit: 'bit' },
  { area: 'D', key: 'd_count', unit: 'word' },
  { area: 'C', key: 'c_count', unit: 'word' },
  { area: 'T', key: 't_count', unit: 'word' },
  { area: 'R', key: 'r_count', unit: 'float' },
] as const;

/** The count of an area: the project's value, else the board default. */
export function areaCount(key: string, memory: Record<string, unknown> | undefined, defaults: Record<string, number>): number {
  const own = memory?.[key];
  return typeof own === 'number' && Number.isFinite(own) ? own : defaults[key] ?? 0;
}

/** The least count of each area that the board's and modules' pins in use
 * need (their words are read and written every scan; the build raises a
 * smaller count to it), and those pins' indices, as collect_memory_usage
 * tells them; absent areas need nothing. */
export type LeastCounts = Partial<Record<AreaLetter, { least: number; pins: number[] }>>;

/** The least counts of a collect_memory_usage answer, read defensively. */
export function leastCountsOf(answer: unknown): LeastCounts {
  const out: LeastCounts = {};
  const areas = (answer as { areas?: unknown } | null)?.areas;
  if (!Array.isArray(areas)) return out;
  for (const a of areas as { area?: unknown; least?: unknown; leastPins?: unknown }[]) {
    if (!a || typeof a !== 'object' || typeof a.area !== 'string' || !MEMORY_AREAS.some((m) => m.area === a.area)) continue;
    if (!Number.isInteger(a.least) || (a.least as number) <= 0) continue;
    const pins = Array.isArray(a.leastPins) ? (a.leastPins as unknown[]).filter((n): n is number => Number.isInteger(n)) : [];
    out[a.area as AreaLetter] = { least: a.least as number, pins };
  }
  return out;
}

/** Bytes the runtime allocates per element: a counter also keeps its done
 * bit and two edge bits (`COUNTER_STATE_BYTES`), a timer its done bit, its
 * start time (4 bytes) and its previous input. */
export const ALLOCATED_BYTES: Record<AreaLetter, number> = { P: 1, M: 1, D: 2, C: 5, T: 8, R: 4 };

/** A counter's state beside its word: the done byte and two edge bytes. The
 * C words an area is raised by for the pins in use are plain words (2 B):
 * only the count as set (or the board default) keeps counters. */
export const COUNTER_STATE_BYTES = 3;

/** The count the build allocates: a count raised to the area's least count. */
export function raisedCount(area: AreaLetter, count: number, least: LeastCounts = {}): number {
  return Math.max(count, least[area]?.least ?? 0);
}

/** The count key of each area. */
export const COUNT_KEY_OF = Object.fromEntries(MEMORY_AREAS.map((a) => [a.area, a.key])) as Record<AreaLetter, CountKey>;

/** The count the build allocates for `area` (a letter of the address typed)
 * from the project's memory section as stored: its count, else the board
 * default, raised to the area's least count; null when the letter names no
 * area or neither count is known. */
export function allocatedAreaCount(
  area: string, memory: Record<string, unknown> | undefined, defaults: Partial<Record<string, number>> | null | undefined,
  least: LeastCounts = {},
): number | null {
  const key = COUNT_KEY_OF[area as AreaLetter];
  if (!key) return null;
  const own = memory?.[key];
  const count = typeof own === 'number' ? own : defaults?.[key];
  return typeof count === 'number' ? raisedCount(area as AreaLetter, count, least) : null;
}

/** The SRAM the six areas allocate, the one estimate of the boards panel
 * and the memory dialog: each area's count (`countOf`: as stored, or as
 * typed in the dialog) raised to its least count, times its bytes per element
 * (the raised C words without a counter's state). */
export function allocatedSram(countOf: (key: CountKey) => number, least: LeastCounts = {}): number {
  let total = 0;
  for (const a of MEMORY_AREAS) {
    const count = countOf(a.key);
    const raised = raisedCount(a.area, count, least);
    total += a.area === 'C'
      ? raised * (ALLOCATED_BYTES.C - COUNTER_STATE_BYTES) + count * COUNTER_STATE_BYTES
      : raised * ALLOCATED_BYTES[a.area];
  }
  return total;
}

/** The estimate for the project's memory section as stored (the boards panel). */
export function projectSramEstimate(memory: Record<string, unknown> | undefined, defaults: Record<string, number>, least: LeastCounts = {}): number {
  return allocatedSram((key) => areaCount(key, memory, defaults), least);
}

export function kb(bytes: number): string {
  return `${(bytes / 1024).toFixed(1)}KB`;
}

export function sramLine(estimate: number, ramSize: number | null, chip: string): string {
  return ramSize === null ? `SRAM ~${kb(estimate)} (${chip})` : `SRAM ~${kb(estimate)} / ${kb(ramSize)} (${chip})`;
}
