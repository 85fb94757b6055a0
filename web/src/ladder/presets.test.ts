import { describe, expect, it } from 'vitest';
import { checkTimerPreset, parseTimeLiteral, presetPreview } from './presets';

describe('time literals and timer presets', () => {
  it.each<[string, number | null]>([
    ['1m10s', 70000], ['500ms', 500], ['2h', 7200000], ['10s1m', 70000], ['1m1m', null], ['1', null], ['s', null], ['1.5s', null], ['1M10S', 70000],
  ])('%s is %s ms', (text, ms) => expect(parseTimeLiteral(text)).toBe(ms));

  it.each<[string, number, number, string]>([
    ['100', 10, 65535, 'integer'], ['70000', 10, 65535, 'error:overflow'], ['15ms', 10, 65535, 'error:non_multiple'],
    ['abc', 10, 65535, 'error:syntax'], ['1m10s', 10, 65535, 'time'], ['70000', 10, 4294967295, 'integer'],
  ])('%s with a %i ms tick', (text, tick, limit, kind) => {
    const r = checkTimerPreset(text, tick, limit);
    expect(r.kind === 'error' ? `error:${r.reason}` : r.kind).toBe(kind);
  });
});

describe('preset preview', () => {
  const def = { t: 10, ta: 100 };
  it.each<[string, { t: number; ta: number }, string | null, Record<string, unknown>?]>([
    ['TON T0 1m10s', def, 'boxfn:desc.previewOk', { presetTok: '1m10s', seconds: 70, ticks: 7000, periodMs: 10 }],
    ['TON T0 100', def, null],
    ['TON T0 15ms', def, 'boxfn:desc.previewNonMultiple', { periodMs: 10 }],
    ['TON T0 70000', def, 'boxfn:desc.previewOverflow'],
    ['TAON T0 150ms', def, 'boxfn:desc.previewNonMultiple', { periodMs: 100 }],
    ['TON T0 100', { t: 1, ta: 10 }, 'boxfn:desc.previewOk', { seconds: 0.1, ticks: 100, periodMs: 1 }],
    ['TON T0 DD4', def, 'boxfn:desc.previewMemorySaturates'],
    ['TON DT0 DD4', def, 'boxfn:desc.previewMemory'],
    ['TON T0 M4', def, 'boxfn:desc.previewMemoryRejected'],
    ['CTU C0 100', def, null],
  ])('%s', (text, ticks, key, values) => {
    const p = presetPreview(text, ticks);
    expect(p?.key ?? null).toBe(key);
    if (values) expect(p?.values).toMatchObject(values);
  });
  it('an overflow names the 32-bit hint for a 16-bit target', () => {
    expect(presetPreview('TON T0 70000', { t: 10, ta: 100 })?.limitKey).toBe('boxfn:desc.overflow32bit');
    expect(presetPreview('TON DT0 99999999999', { t: 10, ta: 100 })?.limitKey).toBe('boxfn:desc.overflowRange');
  });
});
