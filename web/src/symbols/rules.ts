// The symbol table's rules: the findings of a symbol list, the acceptance
// of one change, collisions with Arduino variables, the rows of an area
// tab in their sort order, and the address a ladder cell's text points at.
import { asciiLower, isPlainAddress } from '../project/address';
import type { Symbol as ProjectSymbol } from '../project/types';

export const AREAS = ['P', 'M', 'D', 'C', 'T', 'R'] as const;
export type AreaTab = (typeof AREAS)[number];

/** One finding: the catalogue key of its message and the key's values. */
export interface SymbolIssue {
  index: number;
  field: 'address' | 'name';
  key: string;
  params: Record<string, string>;
}

const FIRST_CHAR = /^[_\p{L}]/u;

/** The findings of a list, in row order, at most one per row. */
export function symbolIssues(list: readonly ProjectSymbol[]): SymbolIssue[] {
  const issues: SymbolIssue[] = [];
  const addresses = new Set<string>();
  const names = new Set<string>();
  list.forEach((s, index) => {
    const issue = (field: SymbolIssue['field'], key: string, params: Record<string, string>) =>
      issues.push({ index, field, key: `dialogs:symbolValidate.${key}`, params });
    const { address, name } = s;
    if (!isPlainAddress(address)) return issue('address', 'addressSyntax', { address });
    if (name === '') return issue('name', 'nameEmpty', {});
    if (!FIRST_CHAR.test(name)) return issue('name', 'nameFirstChar', { name });
    if (isPlainAddress(name)) return issue('name', 'nameIsAddress', { name });
    if (addresses.has(address)) return issue('address', 'duplicateAddress', { address });
    addresses.add(address);
    const lowered = asciiLower(name);
    if (names.has(lowered)) return issue('name', 'duplicateName', { name });
    names.add(lowered);
    return undefined;
  });
  return issues;
}

const sameIssue = (a: SymbolIssue, b: SymbolIssue) =>
  a.index === b.index && a.field === b.field && a.key === b.key && JSON.stringify(a.params) === JSON.stringify(b.params);

/** Null when the change is accepted; otherwise the first finding of the
 * changed list that the current list does not have. A change is refused
 * when its row gets any finding or the number of findings grows. */
export function refusal(current: readonly ProjectSymbol[], changed: readonly ProjectSymbol[], index: number): SymbolIssue | null {
  const before = symbolIssues(current);
  const after = symbolIssues(changed);
  if (!after.some((i) => i.index === index) && after.length <= before.length) return null;
  return after.find((i) => !before.some((b) => sameIssue(b, i))) ?? after.find((i) => i.index === index) ?? after[0];
}

export interface SymbolConflict {
  symbol: string;
  cName: string;
  severity: 'error' | 'warning';
}

export interface Collision {
  severity: 'error' | 'warning';
  key: string;
  params: Record<string, string>;
}

/** Collisions by row index: the first symbol named exactly like the
 * conflict's symbol; an error is never replaced by a later conflict. */
export function collisions(list: readonly ProjectSymbol[], conflicts: readonly SymbolConflict[]): Map<number, Collision> {
  const out = new Map<number, Collision>();
  for (const c of conflicts) {
    const index = list.findIndex((s) => s.name === c.symbol);
    if (index < 0) continue;
    if (out.get(index)?.severity === 'error') continue;
    out.set(index, {
      severity: c.severity === 'error' ? 'error' : 'warning',
      key: c.severity === 'error' ? 'dialogs:symbol.conflictError' : 'dialogs:symbol.conflictWarning',
      params: { symbol: c.symbol, cName: c.cName },
    });
  }
  return out;
}

export type SortMode = 'address' | 'name';

const compareAddress = (a: string, b: string) => a.localeCompare(b, undefined, { numeric: true });

/** The rows of one area tab with their project index, in the sort order. */
export function rowsOf(list: readonly ProjectSymbol[], area: AreaTab, sort: SortMode): { symbol: ProjectSymbol; index: number }[] {
  const rows = list.map((symbol, index) => ({ symbol, index })).filter((r) => r.symbol.address[0] === area);
  return rows.sort((a, b) => (sort === 'name'
    ? a.symbol.name.localeCompare(b.symbol.name) || compareAddress(a.symbol.address, b.symbol.address)
    : compareAddress(a.symbol.address, b.symbol.address)));
}

export function areaOf(address: string): AreaTab | null {
  const first = address[0] as AreaTab;
  return AREAS.includes(first) ? first : null;
}

/** The address a cell's code points at: its first word that is an address
 * or the name of a symbol (ASCII case ignored), in the order of the words. */
export function cellAddress(code: string | undefined, symbols: readonly ProjectSymbol[]): string | null {
  if (!code) return null;
  for (const [word] of code.matchAll(/[\p{L}\p{N}_.@]+/gu)) {
    const upper = word.toUpperCase();
    if (isPlainAddress(upper)) return upper;
    const lowered = asciiLower(word);
    const symbol = symbols.find((s) => asciiLower(s.name) === lowered);
    if (symbol) return symbol.address;
  }
  return null;
}

/** The ladder cell types whose code is one address. */
export const SINGLE_ADDRESS_TYPES = new Set(['ContactA', 'ContactB', 'RisingEdge', 'FallingEdge', 'OutCoil', 'SetCoil', 'ResetCoil']);
