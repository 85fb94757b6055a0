// A readable text form of a ladder grid for tables of cases: one line per
// row from row 1, one token per column. Tokens: "." nothing, "-" wire,
// A/B contacts, P/N rising and falling edges, I invert, O/S/R coils,
// F box function, V vertical wire, "n" a None cell that carries a code;
// ":code" follows the letter (spaces in a code written as "_"), and a
// trailing "|" marks a vertical link down from the cell's right edge.
import type { CellKind, LadderCell } from '../project/types';
import { isEmptyCell, sortCells } from './grid';

const LETTERS: Record<string, CellKind> = {
  '.': 'None', n: 'None', '-': 'LineH', V: 'LineV', A: 'ContactA', B: 'ContactB', P: 'RisingEdge', N: 'FallingEdge',
  I: 'Reverse', O: 'OutCoil', S: 'SetCoil', R: 'ResetCoil', F: 'Func',
};
const KIND_LETTER = Object.fromEntries(
  Object.entries(LETTERS).filter(([l]) => l !== 'n').map(([l, k]) => [k, l]),
) as Record<CellKind, string>;

export function fromAscii(text: string): LadderCell[] {
  const cells: LadderCell[] = [];
  const lines = text.split('\n').map((l) => l.trim()).filter((l) => l !== '');
  lines.forEach((line, i) => {
    line.split(/\s+/).forEach((token, col) => {
      let t = token;
      const link = t.endsWith('|');
      if (link) t = t.slice(0, -1);
      const [letter, ...rest] = t.split(':');
      const kind = LETTERS[letter];
      if (!kind) throw new Error(`unknown cell token ${token}`);
      const cell: LadderCell = { row: i + 1, col, type: kind };
      if (rest.length > 0) cell.code = rest.join(':').replace(/_/g, ' ');
      if (link) cell.link_to_below = true;
      if (letter === '.' && !link) return;
      cells.push(cell);
    });
  });
  return sortCells(cells);
}

export function toAscii(cells: readonly LadderCell[], cols: number): string {
  const rows = Math.max(0, ...cells.filter((c) => !isEmptyCell(c)).map((c) => c.row));
  const lines: string[] = [];
  for (let r = 1; r <= rows; r++) {
    const tokens: string[] = [];
    for (let c = 0; c < cols; c++) {
      const cell = cells.find((x) => x.row === r && x.col === c);
      if (!cell || isEmptyCell(cell)) {
        tokens.push('.');
        continue;
      }
      let t = cell.type === 'None' && cell.code ? 'n' : KIND_LETTER[cell.type];
      if (cell.code) t += `:${cell.code.replace(/ /g, '_')}`;
      if (cell.link_to_below) t += '|';
      tokens.push(t);
    }
    lines.push(tokens.join(' '));
  }
  return lines.join('\n');
}

/** Normalises a table's expected grid the same way toAscii writes one. */
export function ascii(text: string, cols: number): string {
  return toAscii(fromAscii(text), cols);
}
