import { describe, expect, it } from 'vitest';
import {
  counterMemoryPreset, currentAsTime, invalidSlots, operandValid, presetAsTime, ticksAsTime, timeNotationTimers,
  timerMemoryPreset, timerOfCode,
} from './checks';
import { parseBoxText, type SlotKind } from './boxfn';

const symbols = [{ address: 'D10', name: 'Speed' }, { address: 'M0', name: 'Flag' }, { address: 'DD2', name: 'Long' }];
const report = { vars: [{ name: 'level', ctype: 'int', class: 'word' as const, isConst: false, tab: 'main', line: 1 }], skipped: [], functionNames: [] };

describe('memory presets and typed slots', () => {
  it.each<[string, 'timer' | 'counter', string]>([
    ['100', 'timer', 'literal'], ['10s', 'timer', 'literal'], ['10s', 'counter', 'unresolved'], ['100', 'counter', 'literal'],
    ['Speed', 'timer', 'memory'], ['Flag', 'timer', 'wrongWidth'], ['D+10', 'timer', 'memory'], ['DD4', 'counter', 'memory'],
    ['D0.3', 'timer', 'wrongWidth'], ['nothing', 'timer', 'unresolved'],
  ])('%j as a %s preset', (text, family, kind) => {
    expect((family === 'timer' ? timerMemoryPreset : counterMemoryPreset)(text, symbols).kind).toBe(kind);
  });

  it.each<[SlotKind, string, boolean]>([
    ['word16Source', '-5', true], ['word16Source', 'D3', true], ['word16Source', 'DD3', false], ['word16Source', 'Speed', false],
    ['blockCount', '+4', true], ['blockCount', '-4', false], ['blockWord', 'M0', false], ['blockWord', 'D+1', true],
    ['word16Dest', 'WM0', true], ['timerPreset', '1m', true], ['counterPreset', 'M3', false],
  ])('%s takes %j: %s', (kind, text, ok) => expect(operandValid(kind, text, symbols)).toBe(ok));
});

describe('invalid box operands', () => {
  it.each<[string, number[]]>([
    ['MOV D0 D1', []],
    ['MOV Speed Nope', [1]],
    ['MOV level D1', []],
    ['MOV D0+1 D1', []],
    ['ADD 5 x D2', [1]],
    ['TON T0 M4', [1]],
    ['TON T0 1m10s', []],
    ['H2D DD0 D1', [0]],
    ['JMP L1', []],
  ])('%j marks %j', (code, slots) => {
    expect([...invalidSlots(parseBoxText(code), symbols, report)]).toEqual(slots);
  });

  it('marks nothing before any Arduino-variable scan exists', () => {
    expect(invalidSlots(parseBoxText('MOV Nope D1'), symbols, null).size).toBe(0);
  });
});

describe('time notation', () => {
  it.each<[number, number, string]>([
    [7000, 10, '1m10s'], [0, 10, '0ms'], [3600001, 1, '1h1ms'], [5, 0, '5'], [-1, 10, '-1'], [1.5, 10, '1.5'], [12, 100, '1s200ms'],
  ])('%d ticks of %d ms', (count, tick, text) => expect(ticksAsTime(count, tick)).toBe(text));

  it('registers timers whose preset is a time, the first cell winning, with the keyword\'s tick', () => {
    const cells = [
      { row: 2, col: 0, type: 'Func' as const, code: 'TON T0 100' },
      { row: 3, col: 0, type: 'Func' as const, code: 'TAON T0 5s' },
      { row: 1, col: 0, type: 'Func' as const, code: 'TON T0 1s' },
      { row: 4, col: 0, type: 'Func' as const, code: 'ton dt2 1m' },
      { row: 5, col: 0, type: 'Func' as const, code: 'CTU C0 1s' },
    ];
    expect([...timeNotationTimers([{ cells }], { t: 10, ta: 100 })]).toEqual([['T0', 10], ['T2', 10]]);
  });

  it.each<[string, boolean, string | null]>([
    ['T3', false, 'T3'], ['DT1', false, 'T1'], ['T3.1', false, null], ['TON T4 1s', true, 'T4'], ['RST T4', true, null], ['MOV D0 T6', true, 'T6'],
    ['D0', false, null],
  ])('timer shown by %j', (code, isFunc, timer) => expect(timerOfCode(code, isFunc)).toBe(timer));

  it('shows presets and current values as times only with non-default ticks, capped at the target\'s limit', () => {
    expect(presetAsTime('100', 'TON', { t: 10, ta: 100 })).toBeNull();
    expect(presetAsTime('100', 'TON', { t: 1, ta: 10 })).toBe('100ms');
    expect(presetAsTime('100', 'TAON', { t: 1, ta: 10 })).toBe('1s');
    expect(currentAsTime(-1, false, 'T0', 1, { t: 1, ta: 10 })).toBe('1m5s535ms');
    expect(currentAsTime(70000, true, 'T0', 1, { t: 1, ta: 10 })).toBe('1m5s535ms');
    expect(currentAsTime(70000, true, 'DT0', 1, { t: 1, ta: 10 })).toBe('1m10s');
  });
});
