// Cutting a ladder drawing into page slices. A page never ends right after
// a row whose cell links down to the next row, so that no vertical link is
// cut in two; when a whole page of rows links down, it is cut at its end
// after all.
import type { LadderCell } from '../project/types';

/** The drawing's top and bottom margins around the rows. */
export const GUTTER = 16;
/** The height of a page slice is at most about this many times its width. */
export const PAGE_ASPECT = 1.15;

export interface ViewBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The rows after which a page must not end: rows with a cell that links
 * down and is not empty. */
export function unsafeRows(cells: readonly LadderCell[]): Set<number> {
  const rows = new Set<number>();
  for (const c of cells) if (c.link_to_below && c.type !== 'None') rows.add(c.row);
  return rows;
}

/** The page slices of a drawing of width W and height Hv with rows of
 * height C; rows are numbered from 1. */
export function pageSlices(W: number, Hv: number, C: number, unsafe: ReadonlySet<number>): ViewBox[] {
  const whole = [{ x: 0, y: 0, width: W, height: Hv }];
  if (!(C > 0)) return whole;
  const rows = Math.round((Hv - 2 * GUTTER) / C);
  if (!(rows > 0)) return whole;
  const perPage = Math.max(1, Math.floor((PAGE_ASPECT * W) / C));
  if (rows <= perPage) return whole;
  const out: ViewBox[] = [];
  for (let d = 1; d <= rows;) {
    const e = Math.min(d + perPage - 1, rows);
    let a = e;
    while (a > d && unsafe.has(a)) a -= 1;
    const c = a === d && unsafe.has(d) ? e : a;
    const top = d === 1 ? 0 : GUTTER + (d - 1) * C;
    const bottom = c === rows ? Hv : GUTTER + c * C;
    out.push({ x: 0, y: top, width: W, height: bottom - top });
    d = c + 1;
  }
  return out;
}
