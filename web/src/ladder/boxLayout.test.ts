import { describe, expect, it } from 'vitest';
import { layoutBox, slotAt, wrapText } from './boxLayout';
import { fromAscii } from './asciiGrid';
import { computeFootprints, posKey } from './grid';

const geo = { cellWidth: 100, cellHeight: 60, textSize: 13, shift: 14 };

function layoutOf(grid: string, col: number, cols = 12) {
  const cells = fromAscii(grid);
  const fp = computeFootprints(cells, cols).boxes.get(posKey(1, col))!;
  const code = cells.find((c) => c.col === col)!.code!;
  return layoutBox(code, fp, geo);
}

describe('box layout', () => {
  it('TON T0 100 over two columns: one column per slot, the timer bold and shaded, one solid divider', () => {
    const l = layoutOf('F:TON_T0_100 . . .', 0);
    expect(l.slots.map((s) => [s.left, s.right])).toEqual([[6, 100], [100, 194]]);
    expect(l.slots[0].lines[0]).toMatchObject({ text: 'T0', bold: true });
    expect(l.slots[0].shaded).toBe(true);
    expect(l.dividers).toEqual([{ x: 100, dashed: false }]);
    expect(l.band?.head).toBe('TON');
  });
  it.each<[string, number, Partial<{ summary: boolean; freeForm: boolean; isError: boolean; head: string | undefined }>]>([
    ['A:M0 F:ADD_D0_D1_D2 A:M1', 1, { summary: true }],
    ['F:D0_=_D1_+_1 . . .', 0, { freeForm: true, head: 'code' }],
    ['F:what_is_this . . .', 0, { isError: true, head: undefined }],
  ])('%s', (grid, col, expected) => {
    const l = layoutOf(grid, col);
    const got = { summary: l.summary, freeForm: l.freeForm, isError: l.isError, head: l.band?.head };
    expect(got).toMatchObject(expected);
    if (expected.summary) expect(l.slots[0].lines[0].text).toBe('D0 D1 D2');
  });
  it('a missing operand gets a frame of its own', () => {
    const l = layoutOf('F:MOV_D0 . . .', 0);
    expect(l.slots.map((s) => s.missing)).toEqual([false, true]);
  });
  it('long sums break before an operator, not inside a name', () => {
    expect(wrapText('Speed + Offset + Bias', 12, 3).lines).toEqual(['Speed', '+ Offset', '+ Bias']);
  });
  it('the slot under the pointer', () => {
    const l = layoutOf('F:TON_T0_100 . . .', 0);
    expect([slotAt(l, 20), slotAt(l, 150), slotAt(l, 400)]).toEqual([0, 1, 1]);
  });
});
