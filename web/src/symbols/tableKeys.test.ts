import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useProjectStore } from '../project/projectStore';
import { ladderActions } from '../ladder/ladderActions';
import type { Symbol as ProjectSymbol } from '../project/types';
import { describeChange, useSymbolHistoryStore, watchProjectForSymbolHistory } from './symbolHistory';
import { cellAction, keptCell, movedCell } from './tableKeys';

const key = (k: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) => ({
  key: k, ctrlKey: mods.ctrl ?? false, metaKey: false, shiftKey: mods.shift ?? false, altKey: mods.alt ?? false,
});

describe('the keys of the symbol table', () => {
  // A table of 10 rows by 4 cells, 3 rows a view.
  it.each<[string, ReturnType<typeof key>, [number, number], [number, number] | null]>([
    ['ArrowDown goes a row down', key('ArrowDown'), [2, 1], [3, 1]],
    ['ArrowDown stays on the last row', key('ArrowDown'), [9, 1], [9, 1]],
    ['ArrowUp stays on the first row', key('ArrowUp'), [0, 2], [0, 2]],
    ['ArrowRight goes to the delete cell, and no further', key('ArrowRight'), [4, 3], [4, 3]],
    ['ArrowLeft goes a cell left', key('ArrowLeft'), [4, 2], [4, 1]],
    ['Home goes to the row\'s first cell', key('Home'), [4, 2], [4, 0]],
    ['End goes to the row\'s last cell', key('End'), [4, 0], [4, 3]],
    ['Ctrl+Home goes to the first cell', key('Home', { ctrl: true }), [6, 2], [0, 0]],
    ['Ctrl+End goes to the last cell', key('End', { ctrl: true }), [1, 1], [9, 3]],
    ['PageDown goes a view down', key('PageDown'), [1, 1], [4, 1]],
    ['PageUp stops at the first row', key('PageUp'), [1, 1], [0, 1]],
    ['Shift+ArrowDown is not a move', key('ArrowDown', { shift: true }), [1, 1], null],
    ['Ctrl+ArrowDown is not a move (it is a command\'s)', key('ArrowDown', { ctrl: true }), [1, 1], null],
    ['a letter is not a move', key('a'), [1, 1], null],
  ])('%s', (_what, e, [row, col], to) => {
    expect(movedCell(e, { row, col }, 10, 4, 3)).toEqual(to && { row: to[0], col: to[1] });
  });

  it.each<[ReturnType<typeof key>, string | null]>([
    [key('F2'), 'edit'], [key('Delete'), 'clear'], [key('z', { ctrl: true }), 'undo'], [key('Z', { ctrl: true }), 'undo'],
    [key('y', { ctrl: true }), 'redo'], [key('z', { ctrl: true, shift: true }), null], [key('Enter'), null], [key('F3'), null],
  ])('%o does %s', (e, action) => {
    expect(cellAction(e)).toBe(action);
  });

  it('keeps the Tab stop inside a table that shrank, on its last row', () => {
    expect(keptCell({ row: 5, col: 2 }, 3, 4)).toEqual({ row: 2, col: 2 });
  });
});

describe('undo and redo of the symbol table', () => {
  const project = () => useProjectStore.getState().vk2.project;
  const history = () => useSymbolHistoryStore.getState();
  beforeAll(() => {
    watchProjectForSymbolHistory();
  });
  beforeEach(() => {
    useProjectStore.getState().newProject();
    ladderActions.setLadderCell(0, { row: 1, col: 0 }, { type: 'ContactA', code: 'P3' });
    history().clear();
  });

  it('takes back an added symbol, and a moved address with the cells that followed it; redo brings both again', () => {
    useProjectStore.getState().addSymbol('P3', 'Start', '');
    const added = project();
    useProjectStore.getState().setSymbolAddress('P3', 'P4');
    expect(project().ladders[0].cells[0].code).toBe('P4');
    expect(history().undo()).toBe(true);
    expect([project().symbols, project().ladders]).toEqual([added.symbols, added.ladders]);
    expect(history().undo()).toBe(true);
    expect(project().symbols).toBeUndefined();
    expect(history().undo()).toBe(false);
    expect(history().redo()).toBe(true);
    expect(history().redo()).toBe(true);
    expect([project().symbols, project().ladders[0].cells[0].code]).toEqual([[{ address: 'P4', name: 'Start' }], 'P4']);
  });

  it('an edit of the ladder in between ends the history: an undo then changes nothing', () => {
    useProjectStore.getState().addSymbol('P3', 'Start', '');
    ladderActions.setLadderCell(0, { row: 1, col: 1 }, { type: 'LineH' });
    const now = project();
    expect(history().undo()).toBe(false);
    expect(project()).toBe(now);
  });

  it('a new change empties the redo stack; another project empties both', () => {
    useProjectStore.getState().addSymbol('P3', 'Start', '');
    history().undo();
    useProjectStore.getState().addSymbol('P5', 'Stop', '');
    expect(history().redo()).toBe(false);
    useProjectStore.getState().newProject();
    expect(history().undo()).toBe(false);
  });
});

describe('what a step of the symbol table changed', () => {
  const p0 = { address: 'P0', name: 'Start', comment: 'start button' };
  const m9 = { address: 'M9', name: 'Nine' };
  // [before, after, key, values, the changed symbol's address]
  const cases: [ProjectSymbol[], ProjectSymbol[], string, Record<string, string>, string | undefined][] = [
    [[p0], [p0, m9], 'symbol.change.added', { symbol: 'M9 (Nine)' }, 'M9'],
    [[m9], [{ address: 'P1', name: '' }, m9], 'symbol.change.added', { symbol: 'P1' }, 'P1'],
    [[p0, m9], [p0], 'symbol.change.deleted', { symbol: 'M9 (Nine)' }, 'M9'],
    [[p0, m9], [{ ...p0, address: 'P4' }, m9], 'symbol.change.address', { old: 'P0', address: 'P4' }, 'P4'],
    [[p0], [{ ...p0, name: 'Go' }], 'symbol.change.name', { address: 'P0', name: 'Go' }, 'P0'],
    [[p0], [{ address: 'P0', name: 'Start' }], 'symbol.change.commentCleared', { address: 'P0' }, 'P0'],
    [[p0], [{ ...p0, comment: 'go' }], 'symbol.change.comment', { address: 'P0' }, 'P0'],
    // Several symbols at once (an import), or two fields of one: the table as a whole.
    [[p0], [m9, { address: 'P2', name: 'Two' }], 'symbol.change.table', {}, undefined],
    [[p0], [{ address: 'P5', name: 'Go', comment: 'start button' }], 'symbol.change.table', {}, undefined],
  ];
  it.each(cases)('%j to %j is %s', (before, after, key, params, address) => {
    expect(describeChange(before, after)).toEqual(address === undefined ? { key, params } : { key, params, address });
  });
});
