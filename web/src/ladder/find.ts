// Find and replace over the codes of ladder cells. A query that is a symbol
// name also finds the symbol's address; replacements go through the cell
// commit rule, as if the user had typed them.
import type { Ladder, LadderCell } from '../project/types';
import { symbolByName, type SymbolLike } from '../project/address';
import { commitRule } from './commit';

export interface Match {
  ladderIndex: number;
  row: number;
  col: number;
}

export interface FindOptions {
  wholeWord: boolean;
  boxFunction: boolean;
  scope: 'all' | 'current';
}

export function wordsOf(text: string): string[] {
  return text.toUpperCase().split(/[^A-Za-z0-9.]+/).filter(Boolean);
}

export function findMatches(ladders: readonly Ladder[], activeIndex: number, query: string, o: FindOptions, symbols: readonly SymbolLike[]): Match[] {
  const q = query.trim();
  if (q === '') return [];
  const Q = q.toUpperCase();
  const S = symbols.length > 0 ? symbolByName(symbols, q)?.address.toUpperCase() : undefined;
  const out: Match[] = [];
  ladders.forEach((ladder, ladderIndex) => {
    if (o.scope === 'current' && ladderIndex !== activeIndex) return;
    const cells = ladder.cells.slice().sort((a, b) => a.row - b.row || a.col - b.col);
    for (const c of cells) {
      if (!c.code) continue;
      let hit: boolean;
      if (o.boxFunction) hit = c.type === 'Func' && (c.code.trim().split(/\s+/)[0] ?? '').toUpperCase() === Q;
      else {
        const words = wordsOf(c.code);
        hit = (o.wholeWord ? words.includes(Q) : c.code.toUpperCase().includes(Q)) || (S !== undefined && words.includes(S));
      }
      if (hit) out.push({ ladderIndex, row: c.row, col: c.col });
    }
  });
  return out;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The new code and pending text of one cell, or null when nothing is replaced. */
export function replaceInCell(cell: LadderCell, query: string, replacement: string, wholeWord: boolean, symbols: readonly SymbolLike[]): { code: string; pending?: string } | null {
  if (!cell.code) return null;
  const q = query.trim();
  if (q === '') return null;
  const word = (p: string) => `(?<![A-Za-z0-9.])${p}(?![A-Za-z0-9.])`;
  const alternatives = [wholeWord ? word(escape(q)) : escape(q)];
  const S = symbols.length > 0 ? symbolByName(symbols, q)?.address : undefined;
  if (S) alternatives.push(word(escape(S)));
  const pattern = new RegExp(alternatives.join('|'), 'gi');
  if (!pattern.test(cell.code)) return null;
  pattern.lastIndex = 0;
  const next = cell.code.replace(pattern, () => replacement);
  const result = commitRule(next, cell.type, symbols);
  let out: { code: string; pending?: string };
  if (result.kind === 'resolved') out = result.pending !== undefined ? { code: result.code, pending: result.pending } : { code: result.code };
  else if (result.kind === 'merge') out = cell.pending !== undefined ? { code: result.code, pending: cell.pending } : { code: result.code };
  else return null;
  if (out.code === cell.code && out.pending === cell.pending) return null;
  return out;
}
