import { describe, expect, it } from 'vitest';
import type { CellKind, LadderCell } from '../project/types';
import { symbolCandidates, symbolModel } from './symbolModel';

const SYMBOLS = [
  { address: 'P0', name: 'Start' },
  { address: 'M0', name: 'Motor' },
  { address: 'D10', name: 'Speed', comment: 'Belt speed' },
  { address: 'C3', name: 'Count' },
  { address: 't0', name: 'Delay' },
  { address: 'R1', name: 'Ratio' },
  { address: 'T4', name: 'Wait' },
];

const cell = (type: CellKind, code: string, pending?: string): LadderCell => ({ row: 1, col: 0, type, code, pending });
const func = (code: string, slot: number | null) => symbolModel(cell('Func', code), slot, SYMBOLS);
const names = (list: { name: string }[]) => list.map((s) => s.name);

describe('symbol model: when it applies', () => {
  it.each<[string, LadderCell | null, number | null, boolean]>([
    ['a timer slot', cell('Func', 'TON T0 100'), 0, true],
    ['a missing operand', cell('Func', 'TON T0'), 1, true],
    ['a box with no slot selected', cell('Func', 'TON T0 100'), null, false],
    ['a label operand', cell('Func', 'JMP L1'), 0, false],
    ['an operand past the arity', cell('Func', 'TON T0 100 7'), 2, false],
    ['an assignment', cell('Func', 'D0 = D1'), 0, false],
    ['a box whose operands cannot be located', cell('Func', 'MOV D0\tD1'), 1, false],
    ['a contact on an address', cell('ContactA', 'p0'), null, true],
    ['a coil waiting for its name', cell('OutCoil', '', 'Later'), null, true],
    ['a comparison contact', cell('ContactA', 'D0 > 5'), null, false],
    ['an empty position', null, null, true],
    ['a wire', cell('LineH', ''), null, false],
  ])('%s', (_, c, slot, applies) => {
    expect(symbolModel(c, slot, SYMBOLS) !== null).toBe(applies);
  });
});

describe('symbol model: the initial name', () => {
  it.each<[string, string, number, string]>([
    ['an address with a symbol', 'TON T0 100', 0, 'Delay'],
    ['an address without one', 'TON T1 100', 0, ''],
    ['a symbol name in any case', 'MOV speed D1', 0, 'Speed'],
    ['an unresolved text', 'MOV Nope D1', 0, 'Nope'],
    ['a number in an untyped slot is kept as text', 'MOV 5 D1', 0, '5'],
    ['a number in a typed slot', 'TON T0 1m10s', 1, ''],
    ['a signed number in a typed slot', 'CTU C3 -5', 1, ''],
    ['an empty slot', 'TON T0', 1, ''],
    ['a constant', 'MOV TRUE D1', 0, ''],
  ])('%s', (_, code, slot, expected) => {
    expect(func(code, slot)?.initialName).toBe(expected);
  });

  it('a contact opens with the name at its address, or with its waiting name', () => {
    expect(symbolModel(cell('ContactA', 'm0'), null, SYMBOLS)?.initialName).toBe('Motor');
    expect(symbolModel(cell('OutCoil', '', 'Later'), null, SYMBOLS)?.initialName).toBe('Later');
  });
});

describe('symbol model: the candidates', () => {
  it.each<[string, string, number, string[]]>([
    ['timer target: timers only, the current one first', 'TON T4 100', 0, ['Wait', 'Delay']],
    ['counter target: counters only', 'CTU C0 10', 0, ['Count']],
    ['typed slot: D, C and T', 'H2D D0 D1', 1, ['Speed', 'Count', 'Delay', 'Wait']],
    ['bit input: P, M, T and C, the current one first', 'CTUD C0 M0 P0 100', 1, ['Motor', 'Start', 'Count', 'Delay', 'Wait']],
    ['unrestricted slot: every symbol, the current one first', 'MOV D10 D1', 0, ['Speed', 'Start', 'Motor', 'Count', 'Delay', 'Ratio', 'Wait']],
    ['a current symbol the slot does not allow is not added', 'TON M0 100', 0, ['Delay', 'Wait']],
  ])('%s', (_, code, slot, expected) => {
    expect(names(func(code, slot)!.candidates)).toEqual(expected);
  });

  it('the options narrow once the text differs from the initial name', () => {
    const model = func('MOV D10 D1', 0)!;
    expect(symbolCandidates(model, 'Speed')).toHaveLength(7);
    expect(names(symbolCandidates(model, ' s '))).toEqual(['Speed', 'Start']);
    expect(symbolCandidates(model, 'zz')).toEqual([]);
  });
});

describe('symbol model: the committed text', () => {
  it.each<[string, string, number, string, string]>([
    ['a chosen symbol becomes its address', 'TON T0 100', 0, 'Wait', 'TON T4 100'],
    ['a name in any case', 'MOV D0 D1', 1, ' speed ', 'MOV D0 D10'],
    ['a text naming no symbol goes in as typed', 'MOV D0 D1', 1, 'xyz', 'MOV D0 xyz'],
    ['a missing operand gets a space before it', 'TON T0', 1, 'Speed', 'TON T0 D10'],
    ['leading white space and the other operands stay', '  ADD D0  D1 D2', 2, 'Count', '  ADD D0  D1 C3'],
    ['an empty name changes nothing', 'TON T0 100', 0, '  ', ''],
  ])('%s', (_, code, slot, name, expected) => {
    expect(func(code, slot)!.commitValue(name)).toBe(expected);
  });

  it.each<[CellKind | null, string, string]>([
    ['ContactA', 'start', 'start'],
    ['None', 'motor', 'M0'],
    ['None', 'zz', 'zz'],
    [null, 'Start', 'P0'],
  ])('%s takes %s as %s', (type, name, expected) => {
    expect(symbolModel(type ? cell(type, '') : null, null, SYMBOLS)!.commitValue(name)).toBe(expected);
  });
});
