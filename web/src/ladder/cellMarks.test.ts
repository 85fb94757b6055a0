import { afterEach, describe, expect, it } from 'vitest';
import { listenMark } from './cellMarks';
import { useLadderSelectionStore } from './selection';

const store = () => useLadderSelectionStore.getState();
const stops: (() => void)[] = [];

/** Listens on every position of rows 1..rows, 12 columns; answers the positions told since the last call. */
function listenGrid(rows: number): () => string[] {
  let told: string[] = [];
  for (let r = 1; r <= rows; r++) {
    for (let c = 0; c < 12; c++) stops.push(listenMark(`${r}:${c}`, () => told.push(`${r}:${c}`)));
  }
  return () => {
    const out = told.sort();
    told = [];
    return out;
  };
}

afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  store().clear();
});

describe('cell marks', () => {
  it.each([
    ['a cursor move tells the cell left and the cell reached', () => store().selectSingle({ row: 3, col: 4 }), ['2:4', '3:4']],
    ['Shift+arrow tells the cell added and the cursor it moved from', () => store().selectRange({ row: 2, col: 5 }), ['2:4', '2:5']],
    ['the same cell again tells nobody', () => store().selectSingle({ row: 2, col: 4 }), []],
    ['a position not drawn is told to nobody', () => store().selectSingle({ row: 40, col: 0 }), ['2:4']],
    ['clearing tells the cell that was selected', () => store().clear(), ['2:4']],
  ])('%s', (_name, act, expected) => {
    store().selectSingle({ row: 2, col: 4 });
    const told = listenGrid(12);
    act();
    expect(told()).toEqual(expected);
  });

  it('a selection larger than the drawn cells tells exactly the drawn cells whose mark changed', () => {
    const told = listenGrid(2);
    const many = Array.from({ length: 300 }, (_, i) => ({ row: 1 + Math.floor(i / 12), col: i % 12 }));
    store().selectMany(many, { row: 1, col: 0 });
    expect(told()).toHaveLength(24);
    store().selectMany(many.filter((at) => at.row !== 2), { row: 1, col: 0 });
    expect(told()).toEqual(Array.from({ length: 12 }, (_, c) => `2:${c}`).sort());
  });

  it('a listener stopped is told no more, and the last one stopped leaves the store alone', () => {
    const told = listenGrid(1);
    stops.splice(0).forEach((stop) => stop());
    store().selectSingle({ row: 1, col: 3 });
    expect(told()).toEqual([]);
  });
});
