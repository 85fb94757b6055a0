import { describe, expect, it } from 'vitest';
import { createCatalogue } from '../i18n/catalogue';
import type { Symbol as ProjectSymbol } from '../project/types';
import { cellAddress, collisions, refusal, rowsOf, symbolIssues } from './rules';

const en = createCatalogue('en');
const s = (address: string, name: string, comment?: string): ProjectSymbol => (comment ? { address, name, comment } : { address, name });
/** The findings as "row field: English message". */
const findings = (list: ProjectSymbol[]) =>
  symbolIssues(list).map((i) => `${i.index + 1} ${i.field}: ${en.t(i.key, i.params)}`);

describe('symbol table rules', () => {
  it.each([
    ['valid rows', [s('P0', 'Start'), s('D10', '_x'), s('M3', 'モーター'), s('R1', 'p0')], []],
    ['lower-case or bit addresses', [s('d5', 'A'), s('D5.1', 'B'), s('X1', 'C'), s('DD3', 'D')], [
      "1 address: Invalid symbol address syntax 'd5'", "2 address: Invalid symbol address syntax 'D5.1'",
      "3 address: Invalid symbol address syntax 'X1'", "4 address: Invalid symbol address syntax 'DD3'"]],
    ['bad names', [s('P0', ''), s('P1', '1x'), s('P2', '@on'), s('P3', 'M10')], [
      '1 name: Symbol name is empty', '2 name: Invalid first character in symbol name `1x`',
      '3 name: Invalid first character in symbol name `@on`', '4 name: Symbol name `M10` matches address syntax']],
    ['duplicates, ASCII case ignored for names only', [s('P0', 'motor'), s('P1', 'MOTOR'), s('P0', 'Other'), s('P2', 'Ä'), s('P3', 'ä')], [
      '2 name: Duplicate symbol name `MOTOR`', '3 address: Duplicate symbol address `P0`']],
    ['a row failing early claims nothing; a duplicate name has claimed its address', [
      s('P0', ''), s('P0', 'a'), s('P1', 'a'), s('P1', 'b')], [
      '1 name: Symbol name is empty', '3 name: Duplicate symbol name `a`', '4 address: Duplicate symbol address `P1`']],
  ])('%s', (_name, list, expected) => {
    expect(findings(list)).toEqual(expected);
  });

  it.each([
    ['a valid new row', [s('P0', 'a')], [s('P0', 'a'), s('D5', 'Motor')], 1, null],
    ['a new bit address', [s('P0', 'a')], [s('P0', 'a'), s('D5.1', 'x')], 1, "Invalid symbol address syntax 'D5.1'"],
    ['a rename that makes a case pair', [s('P0', 'motor'), s('P1', 'b')], [s('P0', 'motor'), s('P1', 'MOTOR')], 1,
      'Duplicate symbol name `MOTOR`'],
    ['an edit that moves a finding onto an earlier row', [s('P0', 'a'), s('P1', 'b')], [s('P0', 'b'), s('P1', 'b')], 0,
      'Duplicate symbol name `b`'],
    ['an edit that fixes its own row while others stay broken', [s('P0', ''), s('P1', 'x'), s('P1', 'y')],
      [s('P0', 'ok'), s('P1', 'x'), s('P1', 'y')], 0, null],
  ])('%s', (_name, current, changed, index, expected) => {
    const problem = refusal(current, changed, index);
    expect(problem === null ? null : en.t(problem.key, problem.params)).toBe(expected);
  });

  it('collisions go to the first row of exactly that name, an error is never replaced', () => {
    const list = [s('P0', 'speed'), s('P1', 'Speed'), s('P2', 'led')];
    const hits = collisions(list, [
      { symbol: 'speed', cName: 'speed', severity: 'error' },
      { symbol: 'speed', cName: 'Speed', severity: 'warning' },
      { symbol: 'led', cName: 'led', severity: 'warning' },
      { symbol: 'led', cName: 'LED', severity: 'error' },
      { symbol: 'none', cName: 'none', severity: 'error' },
    ]);
    expect([...hits].map(([i, h]) => [i, h.severity, en.t(h.key, h.params)])).toEqual([
      [0, 'error', 'symbol `speed` has the same name as `speed` in the Arduino code; rename one of them'],
      [2, 'error', 'symbol `led` has the same name as `LED` in the Arduino code; rename one of them'],
    ]);
  });

  it('rows of a tab sort by address with numbers as numbers, or by name then address', () => {
    const list = [s('P10', 'b'), s('D1', 'x'), s('P2', 'c'), s('P1', 'b'), s('P3', 'a')];
    expect(rowsOf(list, 'P', 'address').map((r) => `${r.index}:${r.symbol.address}`)).toEqual(['3:P1', '2:P2', '4:P3', '0:P10']);
    expect(rowsOf(list, 'P', 'name').map((r) => r.symbol.address)).toEqual(['P3', 'P1', 'P10', 'P2']);
    expect(rowsOf(list, 'T', 'address')).toEqual([]);
  });

  it.each([
    ['', null], ['p3', 'P3'], ['motor', 'D7'], ['MOTOR', 'D7'], ['D0.3', null], ['@500', null],
    ['unknown + m4', 'M4'], ['MOV motor D2', 'D7'], ['T0 10s', 'T0'],
  ])('the cell text %j points at %s', (code, address) => {
    expect(cellAddress(code, [s('D7', 'Motor'), s('D8', 'motor')])).toBe(address);
  });
});

describe('symbol table findings', () => {
  it('gives one issue per row, the first failing rule winning, and only passing rows claim names and addresses', () => {
    const rows = [
      { address: 'M0', name: 'Motor' }, { address: 'M1', name: 'MOTOR' }, { address: 'm2', name: 'x' }, { address: 'M3', name: '' },
      { address: 'M4', name: '1st' }, { address: 'M5', name: 'P0' }, { address: 'M6', name: 'p0' }, { address: 'M0', name: 'Other' },
      { address: 'M7', name: '_ok' }, { address: 'M8', name: '시작' }, { address: 'M1', name: 'Again' },
    ];
    expect(symbolIssues(rows).map((i) => [i.index, i.field, i.key.split('.')[1]])).toEqual([
      [1, 'name', 'duplicateName'], [2, 'address', 'addressSyntax'], [3, 'name', 'nameEmpty'], [4, 'name', 'nameFirstChar'],
      [5, 'name', 'nameIsAddress'], [7, 'address', 'duplicateAddress'], [10, 'address', 'duplicateAddress'],
    ]);
  });
});
