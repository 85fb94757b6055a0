import { describe, expect, it } from 'vitest';
import { fromAscii } from './asciiGrid';
import { cellValue, comparisonState, formatNumber, powerMap, type LiveInput, type LiveValue, type NumberFormat } from './power';
import { buildByAddress } from '../serial/liveMonitorStore';

function live(values: Record<string, boolean | number>, extra: Partial<LiveInput> = {}): LiveInput {
  const byAddress = new Map<string, LiveValue>(Object.entries(values).map(([k, v]) =>
    [k, typeof v === 'boolean' ? { kind: 'bit', on: v } : { kind: 'num', value: v }]));
  return { enabled: true, byAddress, lastFrameAt: 1, boardMillis: 1, symbols: new Map(), arduinoVars: new Set(), ...extra };
}

/** The energised positions of a grid as text: "r:c" and "r:c:v" keys that are on. */
function energised(grid: string, input: LiveInput): string[] {
  return [...powerMap(fromAscii(grid), input)].filter(([, s]) => s === 'on').map(([k]) => k).sort();
}

describe('power flow', () => {
  it.each<[string, string, Record<string, boolean | number>, string[]]>([
    ['a ContactB without a value conducts, a ContactA does not',
      'B:M0 - O:M1\nA:M0 - O:M2', { M5: true }, ['1:0', '1:1', '1:2'].filter((k) => k !== '1:2')],
    ['a closed contact feeds the wires; the coil shows the board\'s own bit',
      'A:M0 - - - - - - - - - - O:M1', { M0: true, M1: false }, ['1:0', '1:1', '1:10', '1:2', '1:3', '1:4', '1:5', '1:6', '1:7', '1:8', '1:9']],
    ['a contact away from the rail is never fed', '. A:M0 - O:M1', { M0: true }, ['1:1']],
    ['a parallel branch feeds the junction',
      'A:M0| - O:M1\nA:M2 . .', { M0: false, M2: true }, ['1:0:v', '1:1', '2:0']],
    ['a single invert on an open contact is energised and feeds on', 'A:M0 I - O:M1', { M0: false }, ['1:1', '1:2']],
    ['seal-in: the coil\'s own contact holds the rung',
      'A:P0| B:P1 - O:M0\nA:M0 . . .', { P0: false, P1: false, M0: true }, ['1:0:v', '1:1', '1:2', '1:3', '2:0']],
    ['seal-in released: stop opens the rung', 'A:P0| B:P1 - O:M0\nA:M0 . . .', { P0: false, P1: true, M0: true }, ['1:0:v', '1:3', '2:0']],
  ])('%s', (_name, grid, values, on) => {
    expect(energised(grid, live(values))).toEqual([...on].sort());
  });

  it('is empty while monitoring is off', () => {
    expect(powerMap(fromAscii('A:M0 O:M1'), live({ M0: true }, { enabled: false })).size).toBe(0);
  });
});

describe('cell values and formats', () => {
  it.each<[number, string, string, string]>([
    [-1, 'i16', 'signed-decimal', '-1'], [-1, 'i16', 'unsigned-decimal', '65535'], [-1, 'i16', 'hex', '0xFFFF'],
    [-1, 'i16', 'float', 'NaN'], [-1, 'u16', 'signed-decimal', '65535'], [31744, 'i16', 'float', 'Infinity'],
    [5, 'i16', 'binary', '0b0000000000000101'], [1.5, 'f32', 'hex', '0x3FC00000'], [0.1, 'f32', 'signed-decimal', '0.1'],
  ])('%d as %s in %s is %s', (v, t, f, text) => {
    expect(formatNumber(v, t as never, f as never)).toBe(text);
  });

  it.each<[number, number, boolean | undefined]>([[1250, 1, true], [1700, 1, false], [1250, 0, undefined]])(
    'a flicker contact @F500 at board time %d', (boardMillis, lastFrameAt, on) => {
      const v = cellValue({ row: 1, col: 0, type: 'ContactA', code: '@F500' }, live({}, { boardMillis, lastFrameAt }));
      expect(v?.kind === 'bit' ? v.on : undefined).toBe(on);
    });

  it('reads views, double words and done bits from a snapshot', () => {
    const values = buildByAddress({ p: [true, false, true, false, false, false, false, false], m: [], c: [], t: [7], d: [1, 0, 5, 1], r: [null], board_millis: 9, c_done: [], t_done: [true], caps: 0 }, new Set());
    const input = live({}, { byAddress: values });
    const v = (type: string, code: string) => cellValue({ row: 1, col: 0, type: type as never, code }, input);
    expect(v('None', 'BP0')).toEqual({ kind: 'num', value: 5, dtype: 'u8' });
    expect(v('None', 'DD1')).toEqual({ kind: 'num', value: 65541, dtype: 'i32' });
    expect(v('ContactA', 'T0')).toEqual({ kind: 'bit', on: true });
    expect(v('None', 'T0')).toMatchObject({ kind: 'num', value: 7 });
    expect(v('None', 'R0')).toEqual({ kind: 'num', value: null, dtype: 'f32' });
  });
});

describe('comparison texts', () => {
  it.each<[NumberFormat, string]>([
    ['signed-decimal', '-1 > 100'], ['unsigned-decimal', '65535 > 100'], ['hex', '0xFFFF > 100'],
    ['binary', '0b1111111111111111\n> 100'], ['float', 'NaN > 100'],
  ])('D0 = -1 in %s reads %j', (format, text) => {
    const cell = { row: 1, col: 0, type: 'ContactA' as const, code: 'D0 > 100' };
    expect(comparisonState(cell, live({ D0: -1 }), format)).toEqual({ state: 'off', text });
  });
});
