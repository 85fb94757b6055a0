// Timer ticks and presets: the project's tick configuration, time literals
// such as 1m10s, and the preview line of a timer preset.
import type { Project } from '../project/types';
import { operandSpec } from './boxfn';
import { parseAddress, symbolByName, type SymbolLike } from '../project/address';

export interface Ticks {
  t: number;
  ta: number;
}

export const DEFAULT_TICKS: Ticks = { t: 10, ta: 100 };

export function timerTicks(project: Pick<Project, 'timer'>): Ticks {
  const timer = project.timer;
  return timer ? { t: timer.t_tick_ms, ta: timer.ta_tick_ms } : DEFAULT_TICKS;
}

export function tickOf(keyword: string, ticks: Ticks): number {
  return /^TA/i.test(keyword) ? ticks.ta : ticks.t;
}

const UNITS: [RegExp, string, number][] = [[/^ms/i, 'ms', 1], [/^h/i, 'h', 3600000], [/^m/i, 'm', 60000], [/^s/i, 's', 1000]];

/** Milliseconds of a time literal (each unit once, any order), or null. */
export function parseTimeLiteral(text: string): number | null {
  let rest = text;
  const used = new Set<string>();
  let total = 0;
  if (rest === '') return null;
  while (rest.length > 0) {
    const digits = /^\d+/.exec(rest);
    if (!digits) return null;
    rest = rest.slice(digits[0].length);
    const unit = UNITS.find(([re]) => re.test(rest));
    if (!unit || used.has(unit[1])) return null;
    used.add(unit[1]);
    total += Number(digits[0]) * unit[2];
    rest = rest.slice(unit[1].length);
  }
  return total;
}

export type PresetCheck =
  | { kind: 'integer'; ticks: number }
  | { kind: 'time'; ms: number; ticks: number }
  | { kind: 'error'; reason: 'syntax' | 'non_multiple' | 'overflow' };

export function limitOf(target: string | undefined): number {
  return target && /^D[TC]/i.test(target) ? 4294967295 : 65535;
}

export function checkTimerPreset(text: string, tick: number, limit: number): PresetCheck {
  if (/^\d+$/.test(text)) {
    const ticks = Number(text);
    return ticks > limit ? { kind: 'error', reason: 'overflow' } : { kind: 'integer', ticks };
  }
  const ms = parseTimeLiteral(text);
  if (ms === null) return { kind: 'error', reason: 'syntax' };
  if (ms % tick !== 0) return { kind: 'error', reason: 'non_multiple' };
  const ticks = ms / tick;
  return ticks > limit ? { kind: 'error', reason: 'overflow' } : { kind: 'time', ms, ticks };
}

export interface Preview {
  kind: 'ok' | 'non_multiple' | 'overflow';
  key: string;
  values: Record<string, string | number>;
  /** The key of the text that fills `limit`. */
  limitKey?: string;
}

const isDefault = (t: Ticks) => t.t === DEFAULT_TICKS.t && t.ta === DEFAULT_TICKS.ta;

/** The preview line under a box-function description for a timer preset, or null. */
export function presetPreview(text: string, ticks: Ticks, symbols: readonly SymbolLike[] = []): Preview | null {
  const tokens = text.trim().split(/\s+/).filter(Boolean);
  if (tokens.length < 2) return null;
  const spec = operandSpec(tokens[0]);
  const periodMs = tickOf(tokens[0], ticks);
  if (tokens.length === 3 && spec?.family === 'timer' && !/^\d/.test(tokens[2])) {
    const symbol = symbolByName(symbols, tokens[2]);
    const addressText = parseAddress(tokens[2].toUpperCase()) ? tokens[2].toUpperCase() : symbol?.address.toUpperCase();
    const a = addressText ? parseAddress(addressText) : null;
    if (a) {
      const presetTok = symbol && !parseAddress(tokens[2].toUpperCase()) ? `${tokens[2]} (${addressText})` : tokens[2];
      if ((a.width === 'Word' || a.width === 'Dword') && a.bit === undefined) {
        const saturates = a.width === 'Dword' && limitOf(tokens[1]) === 65535;
        return { kind: 'ok', key: saturates ? 'boxfn:desc.previewMemorySaturates' : 'boxfn:desc.previewMemory', values: { presetTok, periodMs } };
      }
      return { kind: 'overflow', key: 'boxfn:desc.previewMemoryRejected', values: { presetTok } };
    }
  }
  if (!/^T/i.test(tokens[0])) return null;
  const presetTok = tokens[tokens.length - 1];
  const limit = limitOf(tokens[1]);
  const check = checkTimerPreset(presetTok, periodMs, limit);
  if (check.kind === 'integer') {
    if (isDefault(ticks)) return null;
    return { kind: 'ok', key: 'boxfn:desc.previewOk', values: { presetTok, seconds: (check.ticks * periodMs) / 1000, ticks: check.ticks, periodMs } };
  }
  if (check.kind === 'time') return { kind: 'ok', key: 'boxfn:desc.previewOk', values: { presetTok, seconds: check.ms / 1000, ticks: check.ticks, periodMs } };
  if (check.reason === 'non_multiple') return { kind: 'non_multiple', key: 'boxfn:desc.previewNonMultiple', values: { presetTok, periodMs } };
  if (check.reason === 'overflow') {
    return {
      kind: 'overflow', key: 'boxfn:desc.previewOverflow', values: { presetTok },
      limitKey: limit === 65535 ? 'boxfn:desc.overflow32bit' : 'boxfn:desc.overflowRange',
    };
  }
  return null;
}
