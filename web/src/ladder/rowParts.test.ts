// A drawn row as a screen reader builds it: the table's cell at each column,
// where a cell over several columns is the answer for each of them and a
// cell never shown is passed over. Every column is held, every named cell
// is heard once and stands in its own column, every empty position is named
// once at most, and a stretch whose columns change is a new element.
import { describe, expect, it } from 'vitest';
import { rowMarks } from './GridRows';
import { newlyMet, partKey, rowParts, rowSlots, type DrawnPlace, type RowPart } from './rowParts';

const COLS = 12;

/** What a reader meets of a part: a name (or none, for a cell never shown), or nothing at all (a hit area out of reach). */
function asCell(p: RowPart): { name: string | null; span: number } | null {
  switch (p.kind) {
    case 'cell': return p.silent ? null : { name: `cell ${p.col}`, span: 1 };
    case 'wires': return { name: `wires ${p.from}-${p.to}`, span: 1 };
    case 'position': return p.met ? { name: `empty ${p.col}`, span: 1 } : null;
    case 'stretch': return { name: `empty ${p.from}-${p.to}`, span: 1 };
    default: return { name: null, span: p.to - p.from + 1 };
  }
}

/** The table's columns of a row, filled in order by its cells and their spans, as the browser places them. */
function columns(parts: RowPart[]): (string | null)[] {
  const out: (string | null)[] = [];
  for (const p of parts) {
    const c = asCell(p);
    if (!c) continue;
    for (let k = 0; k < c.span; k++) out.push(c.name);
  }
  return out;
}

const places = (...list: [number, number, number][]) => new Map<number, DrawnPlace>(list.map(([col, first, last]) => [first, { col, first, last }]));

// Each case: the drawn cells as [column, first, last], the met positions, and what a reader hears in order.
const CASES: [string, Map<number, DrawnPlace>, number[], string[]][] = [
  ['an empty row', places(), [], ['empty 0-11']],
  ['a contact, a coil and a stretch between them', places([0, 0, 0], [11, 11, 11]), [], ['cell 0', 'empty 1-10', 'cell 11']],
  ['a position met inside a stretch splits it', places([0, 0, 0]), [4], ['cell 0', 'empty 1-3', 'empty 4', 'empty 5-11']],
  ['met positions at both ends and a lone position between drawn cells', places([1, 1, 1], [3, 3, 3]), [0, 11], ['empty 0', 'cell 1', 'empty 2-2', 'cell 3', 'empty 4-10', 'empty 11']],
  ['a box over the wires left of its anchor in the last column', places([0, 0, 0], [11, 9, 11]), [], ['cell 0', 'empty 1-8', 'cell 11']],
  ['a box with its anchor inside its columns', places([5, 4, 7]), [], ['empty 0-3', 'cell 5', 'empty 8-11']],
  ['a full row of drawn cells', places(...Array.from({ length: COLS }, (_, c): [number, number, number] => [c, c, c])), [],
    Array.from({ length: COLS }, (_, c) => `cell ${c}`)],
];

describe('a drawn row as a screen reader reads it', () => {
  it.each(CASES)('%s', (_, drawn, met, heard) => {
    const parts = rowParts(COLS, drawn, new Set(met));
    const cols = columns(parts);
    expect(cols.length, 'the row holds every column of the table').toBe(COLS);
    // The cell at each column, the unnamed ones passed over: each name once, in column order.
    const names = cols.filter((n): n is string => n !== null);
    expect(names).toEqual(heard);
    expect(new Set(names).size).toBe(names.length);
    // Each named cell stands in the column its name gives (a stretch in its first).
    for (const [k, n] of cols.entries()) if (n !== null) expect(Number(/\d+/.exec(n)![0]), n).toBe(k);
    // Every empty position has its hit area, and is named once at most (a met position or the stretch around it).
    const covered = new Set([...drawn.values()].flatMap((d) => Array.from({ length: d.last - d.first + 1 }, (_, i) => d.first + i)));
    const positions = parts.filter((p) => p.kind === 'position').map((p) => p.col);
    expect(positions).toEqual(Array.from({ length: COLS }, (_, c) => c).filter((c) => !covered.has(c)));
    for (const c of positions) {
      const naming = parts.filter((p) => (p.kind === 'position' && p.met && p.col === c) || (p.kind === 'stretch' && p.from <= c && c <= p.to));
      expect(naming.length, `position ${c}`).toBe(1);
    }
    expect(new Set(parts.map(partKey)).size, 'keys unique within the row').toBe(parts.length);
  });

  it('gives a stretch whose first or last column moves a new key, and one that stays its old key', () => {
    const stretches = (met: number[]) => rowParts(COLS, places([0, 0, 0]), new Set(met)).filter((p) => p.kind === 'stretch').map(partKey);
    expect(stretches([])).toEqual(['s1-11']);
    // The cursor onto column 1 moves the stretch's start (the old cell would keep its old name in a reader), then onto 8.
    expect(stretches([1])).toEqual(['s2-11']);
    expect(stretches([1, 8])).toEqual(['s2-7', 's9-11']);
    expect(stretches([5])).toEqual(['s1-4', 's6-11']);
    expect(stretches([5, 8])).toEqual(['s1-4', 's6-7', 's9-11']);
  });
});

describe('a run of plain wires', () => {
  // A contact at 0, wires from 1 to 10, a coil at 11.
  const drawn = places(...Array.from({ length: COLS }, (_, c): [number, number, number] => [c, c, c]));
  const wires = new Set(Array.from({ length: 10 }, (_, i) => i + 1));
  it.each([
    ['is read once between the contact and the coil', [], ['cell 0', 'wires 1-10', 'cell 11']],
    ['a wire met inside it is read on its own, the rest as two runs', [5], ['cell 0', 'wires 1-4', 'cell 5', 'wires 6-10', 'cell 11']],
    ['a lone wire left between met ones is read as a cell', [2, 4], ['cell 0', 'cell 1', 'cell 2', 'cell 3', 'cell 4', 'wires 5-10', 'cell 11']],
  ] as const)('%s', (_, met, heard) => {
    const parts = rowParts(COLS, drawn, new Set(met), wires);
    const cols = columns(parts);
    expect(cols.length, 'the row holds every column of the table').toBe(COLS);
    expect(cols.filter((n) => n !== null)).toEqual(heard);
    // Every drawn cell keeps its hit area, named or silent.
    expect(parts.filter((p) => p.kind === 'cell').map((p) => p.col)).toEqual(Array.from({ length: COLS }, (_, c) => c));
    expect(new Set(parts.map(partKey)).size, 'keys unique within the row').toBe(parts.length);
  });

  it('meets a wire the cursor lands on, and no other drawn cell', () => {
    expect(newlyMet('5 0', drawn, new Set(), wires)).toEqual([5]);
  });
});

describe('the marks of a row', () => {
  const at = (row: number, col: number) => ({ row, col });
  it.each([
    ['nothing selected', [], null, 3, ''],
    ['the cursor alone', [], at(3, 4), 3, '4'],
    ['the cursor in another row', ['2:4'], at(2, 4), 3, ''],
    ['a small selection, in column order', ['3:7', '3:2', '4:2', '33:1'], at(3, 7), 3, '7 2 7'],
    ['a selection larger than the row', Array.from({ length: 30 }, (_, i) => `${i % 3 + 2}:${i % 12}`), null, 3, ' 1 4 7 10'],
  ] as const)('%s', (_, keys, active, row, marks) => {
    expect(rowMarks({ selectedCells: new Set(keys), active }, row, COLS)).toBe(marks);
  });
});

describe('the empty positions a row meets', () => {
  // A row with a contact at 0 and a box over columns 4 to 6 (anchored at 6).
  const drawn = places([0, 0, 0], [6, 4, 6]);
  it.each([
    ['the cursor on a drawn cell meets nothing', '0', [], []],
    ['the cursor inside a box meets nothing', '5', [], []],
    ['the cursor on an empty position meets it', '2', [], [2]],
    ['a position met before is not met again', '2', [2], []],
    ['a selection meets its empty positions once each', '3 1 3 7', [1], [3, 7]],
  ] as const)('%s', (_, marks, met, fresh) => {
    expect(newlyMet(marks, drawn, new Set(met))).toEqual(fresh);
  });
});

describe('the drawing slots of the rows in view', () => {
  it('keeps a row its slot while it stays in view, and gives a row coming into view the slot of one that left', () => {
    let slots = rowSlots(new Map(), 1, 14);
    expect([...slots.values()]).toEqual(Array.from({ length: 14 }, (_, i) => i));
    // One row down: row 15 takes row 1's slot; one row up again: row 1 takes row 15's.
    slots = rowSlots(slots, 2, 15);
    expect(slots.get(15)).toBe(0);
    expect(slots.get(14)).toBe(13);
    slots = rowSlots(slots, 1, 14);
    expect(slots.get(1)).toBe(0);
    // A jump far away reuses every slot; a larger view adds slots, a smaller one drops the highest rows' slots only.
    slots = rowSlots(slots, 400, 413);
    expect(new Set(slots.values())).toEqual(new Set(Array.from({ length: 14 }, (_, i) => i)));
    slots = rowSlots(slots, 400, 415);
    expect([slots.get(414), slots.get(415)]).toEqual([14, 15]);
    const before = new Map(slots);
    slots = rowSlots(slots, 400, 410);
    for (const [r, s] of slots) expect(s).toBe(before.get(r));
  });
});
