import { describe, expect, it } from 'vitest';
import { fromAscii } from './asciiGrid';
import { findMatches, replaceInCell } from './find';

const ladders = [
  { name: 'a', cells: fromAscii('A:M1 A:M10 A:DM1 A:M1.2 F:TON_T0_100 F:TONX_1 A:TON') },
  { name: 'b', cells: fromAscii('A:P0 O:M1') },
];
const opts = { wholeWord: false, boxFunction: false, scope: 'all' as 'all' | 'current' };
const where = (m: { ladderIndex: number; col: number }[]) => m.map((x) => `${x.ladderIndex}:${x.col}`);

describe('find', () => {
  it.each<[string, Partial<typeof opts>, string[], { address: string; name: string }[]?]>([
    ['m1', {}, ['0:0', '0:1', '0:2', '0:3', '1:1']],
    ['m1', { wholeWord: true }, ['0:0', '1:1']],
    ['m1', { scope: 'current' }, ['0:0', '0:1', '0:2', '0:3']],
    ['ton', { boxFunction: true }, ['0:4']],
    ['start', {}, ['1:0'], [{ address: 'P0', name: 'Start' }]],
    ['  ', {}, []],
  ])('%s %j', (query, o, expected, symbols = []) => {
    expect(where(findMatches(ladders, 0, query, { ...opts, ...o }, symbols))).toEqual(expected);
  });
});

describe('replace in one cell', () => {
  it.each<[string, string, string, boolean, { code: string; pending?: string } | null, { address: string; name: string }[]?]>([
    ['A:M1', 'm1', 'M2', false, { code: 'M2' }],
    ['n:M1', 'M1', 'M2', false, { code: 'M2' }],
    ['n:M1', 'M1', 'word', false, null],
    ['A:P0', 'start', 'P1', false, { code: 'P1' }, [{ address: 'P0', name: 'Start' }]],
    ['A:M1.2', 'M1', 'M5', true, null],
    ['F:MOV_D1_D10', 'D1', 'D2', true, { code: 'MOV D2 D10' }],
    ['A:M1', 'M1', 'M1', false, null],
  ])('%s: %s → %s', (grid, query, replacement, whole, expected, symbols = []) => {
    expect(replaceInCell(fromAscii(grid)[0], query, replacement, whole, symbols)).toEqual(expected);
  });
});
