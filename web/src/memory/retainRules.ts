// Rules of the EEPROM retain dialog: the table as typed, the layout of the
// ranges in the EEPROM, and the section that Save writes.
import { allocatedAreaCount, type LeastCounts } from '../boards/rules';

export type RetainArea = 'M' | 'D' | 'C' | 'T';
export const RETAIN_AREAS: readonly RetainArea[] = ['M', 'D', 'C', 'T'];

/** 4096 bytes, the last 8 reserved. */
export const EEPROM_LIMIT = 4088;

// The project reader keeps addresses, ranges and the detect time in 32 bits.
const MAX_U32 = 0xffff_ffff;

export interface RetainEntry {
  area: RetainArea;
  start: number;
  end: number;
  eeprom_addr: number;
}

export interface RetainSection {
  option1: boolean;
  option2: boolean;
  power_pin: number | null;
  detect_ms: number;
  entries: RetainEntry[];
}

export interface AreaRow {
  enabled: boolean;
  start: string;
  end: string;
  addr: string;
}

export interface RetainForm {
  option1: boolean;
  option2: boolean;
  powerPin: string;
  detectMs: string;
  rows: Record<RetainArea, AreaRow>;
}

const digits = (s: string) => /^\d+$/.test(s) && Number(s) <= MAX_U32;

/** A non-negative integer written in decimal digits (surrounding blanks allowed), or null. */
export function nonNegativeInt(text: string): number | null {
  const s = text.trim();
  return digits(s) ? Number(s) : null;
}

export function formOf(retain: unknown): RetainForm {
  const r = (retain && typeof retain === 'object' ? retain : {}) as Partial<RetainSection>;
  const entries = Array.isArray(r.entries) ? r.entries : [];
  const rows = {} as Record<RetainArea, AreaRow>;
  for (const area of RETAIN_AREAS) {
    const e = entries.find((x) => x && x.area === area);
    rows[area] = e
      ? { enabled: true, start: String(e.start), end: String(e.end), addr: String(e.eeprom_addr) }
      : { enabled: false, start: '', end: '', addr: '' };
  }
  return {
    option1: r.option1 === true,
    option2: r.option2 === true,
    powerPin: typeof r.power_pin === 'number' ? String(r.power_pin) : '',
    detectMs: String(typeof r.detect_ms === 'number' ? r.detect_ms : 0),
    rows,
  };
}

const rowCounts = (form: RetainForm, area: RetainArea) => form.rows[area].enabled && (area !== 'T' || form.option2);

function validRange(row: AreaRow): { start: number; end: number } | null {
  if (!digits(row.start) || !digits(row.end)) return null;
  const start = Number(row.start);
  const end = Number(row.end);
  return start <= end ? { start, end } : null;
}

/** The entries the table stands for, in the order M, D, C, T. */
export function entriesOf(form: RetainForm): RetainEntry[] {
  const out: RetainEntry[] = [];
  for (const area of RETAIN_AREAS) {
    if (!rowCounts(form, area)) continue;
    const range = validRange(form.rows[area]);
    const addr = nonNegativeInt(form.rows[area].addr);
    if (range && addr !== null) out.push({ area, ...range, eeprom_addr: addr });
  }
  return out;
}

export type FieldError = 'range_non_numeric' | 'range_start_gt_end' | 'addr_invalid';

export function fieldErrors(form: RetainForm): Partial<Record<RetainArea, FieldError[]>> {
  const out: Partial<Record<RetainArea, FieldError[]>> = {};
  for (const area of RETAIN_AREAS) {
    if (!rowCounts(form, area)) continue;
    const row = form.rows[area];
    const errors: FieldError[] = [];
    if (!digits(row.start) || !digits(row.end)) errors.push('range_non_numeric');
    else if (Number(row.start) > Number(row.end)) errors.push('range_start_gt_end');
    if (nonNegativeInt(row.addr) === null) errors.push('addr_invalid');
    if (errors.length) out[area] = errors;
  }
  return out;
}

export function entryBytes(e: Pick<RetainEntry, 'area' | 'start' | 'end'>): number {
  const count = Math.max(0, e.end - e.start) + 1;
  return e.area === 'M' ? Math.ceil(count / 8) : count * 2;
}

export const lastByte = (e: RetainEntry) => e.eeprom_addr + entryBytes(e) - 1;

export type LayoutFailure =
  | { kind: 'start_gt_end'; area: RetainArea }
  | { kind: 'range_exceeds_memory'; area: RetainArea; size: number }
  | { kind: 'exceeds'; area: RetainArea }
  | { kind: 'overlap'; areas: [RetainArea, RetainArea] };

export type AreaSizes = Partial<Record<RetainArea, number>>;

/** The retained areas' sizes as the build allocates them: the project's
 * count (else the board default), raised to what the pins in use need;
 * an area whose count is unknown is left out. */
export function retainAreaSizes(
  memory: Record<string, number | undefined> | undefined,
  defaults: Partial<Record<string, number>> | undefined,
  least: LeastCounts = {},
): AreaSizes {
  const sizes: AreaSizes = {};
  for (const area of RETAIN_AREAS) {
    const size = allocatedAreaCount(area, memory, defaults, least);
    if (size !== null) sizes[area] = size;
  }
  return sizes;
}

export function layoutCheck(entries: RetainEntry[], sizes: AreaSizes): LayoutFailure | null {
  for (const e of entries) {
    if (e.start > e.end) return { kind: 'start_gt_end', area: e.area };
    const size = sizes[e.area];
    if (size !== undefined && (e.start >= size || e.end >= size)) return { kind: 'range_exceeds_memory', area: e.area, size };
    if (lastByte(e) >= EEPROM_LIMIT) return { kind: 'exceeds', area: e.area };
  }
  for (let i = 0; i < entries.length; i += 1) {
    for (let j = i + 1; j < entries.length; j += 1) {
      const a = entries[i];
      const b = entries[j];
      if (a.eeprom_addr <= lastByte(b) && b.eeprom_addr <= lastByte(a)) return { kind: 'overlap', areas: [a.area, b.area] };
    }
  }
  return null;
}

/** Areas whose EEPROM field is marked: beyond the capacity, or in an overlapping pair. */
export function markedAreas(entries: RetainEntry[]): Set<RetainArea> {
  const out = new Set<RetainArea>();
  entries.forEach((a, i) => {
    if (lastByte(a) >= EEPROM_LIMIT) out.add(a.area);
    entries.slice(i + 1).forEach((b) => {
      if (a.eeprom_addr <= lastByte(b) && b.eeprom_addr <= lastByte(a)) { out.add(a.area); out.add(b.area); }
    });
  });
  return out;
}

export interface RetainVerdict {
  entries: RetainEntry[];
  fields: Partial<Record<RetainArea, FieldError[]>>;
  layout: LayoutFailure | null;
  pinInvalid: boolean;
  noEntries: boolean;
  detectInvalid: boolean;
  used: number;
  canSave: boolean;
}

export function judge(form: RetainForm, sizes: AreaSizes): RetainVerdict {
  const entries = entriesOf(form);
  const fields = fieldErrors(form);
  const layout = layoutCheck(entries, sizes);
  const pinInvalid = form.option2 && nonNegativeInt(form.powerPin) === null;
  const noEntries = form.option2 && entries.length === 0;
  // The detect time is asked for only with option 2; a text that is not a
  // whole number of milliseconds refuses Save instead of becoming 0.
  const detectInvalid = form.option2 && nonNegativeInt(form.detectMs) === null;
  const used = entries.reduce((sum, e) => sum + entryBytes(e), 0);
  const canSave = Object.keys(fields).length === 0 && layout === null && !pinInvalid && !noEntries && !detectInvalid;
  return { entries, fields, layout, pinInvalid, noEntries, detectInvalid, used, canSave };
}

/** The section Save writes; `openedDetectMs` is kept when option 2 is off
 * and its hidden field holds no number. */
export function sectionOf(form: RetainForm, openedDetectMs: number): RetainSection {
  const detect = nonNegativeInt(form.detectMs);
  return {
    option1: form.option1,
    option2: form.option2,
    power_pin: form.option2 ? nonNegativeInt(form.powerPin) : null,
    detect_ms: detect ?? openedDetectMs,
    entries: entriesOf(form),
  };
}

/** Places the counted areas with valid ranges one after another from 0. */
export function autoAssign(form: RetainForm): RetainForm {
  const rows = { ...form.rows };
  let next = 0;
  for (const area of RETAIN_AREAS) {
    if (!rowCounts(form, area)) continue;
    const range = validRange(rows[area]);
    if (!range) continue;
    rows[area] = { ...rows[area], addr: String(next) };
    next += entryBytes({ area, ...range });
  }
  return { ...form, rows };
}

/** Last byte and size shown in a row, or null when it has no valid range and start. */
export function rowSpan(form: RetainForm, area: RetainArea): { last: number; bytes: number } | null {
  const range = validRange(form.rows[area]);
  const addr = nonNegativeInt(form.rows[area].addr);
  if (!range || addr === null) return null;
  const bytes = entryBytes({ area, ...range });
  return { last: addr + bytes - 1, bytes };
}
