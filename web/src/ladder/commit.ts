// The commit rule of the cell editors: the typed text becomes the cell's
// code and pending name, by the kind of the cell.
import type { CellKind } from '../project/types';
import { classifyOperand, isAddressShaped, isComparison, type SymbolLike } from '../project/address';
import { rewriteSymbols } from './boxfn';
import { isContactOrCoil } from './grid';
import { checkCvar, EMPTY_REPORT, type GlobalsReport, type VarCheck } from './arduinoVars';

export type CommitResult =
  | { kind: 'resolved'; code: string; pending?: string }
  | { kind: 'merge'; code: string }
  | { kind: 'invalid'; check: Extract<VarCheck, { kind: 'invalid' }> }
  | { kind: 'reject' };

export function commitRule(text: string, type: CellKind | null, symbols: readonly SymbolLike[], report: GlobalsReport = EMPTY_REPORT): CommitResult {
  const s = text.trim();
  if (type && isContactOrCoil(type)) {
    const constants = type === 'ContactA' || type === 'ContactB';
    if (constants && isComparison(s)) return { kind: 'resolved', code: s };
    const cls = classifyOperand(s, symbols, constants);
    switch (cls.kind) {
      case 'empty': return { kind: 'resolved', code: '' };
      case 'constant': return { kind: 'resolved', code: s };
      case 'address': return { kind: 'resolved', code: cls.address };
      case 'symbol': return { kind: 'resolved', code: cls.address, pending: s };
      case 'unresolved': {
        const check = checkCvar(type, s, report);
        if (check.kind === 'ok') return { kind: 'resolved', code: s };
        if (check.kind === 'invalid') return { kind: 'invalid', check };
        return { kind: 'resolved', code: '', pending: s };
      }
    }
  }
  if (s === '') return { kind: 'merge', code: text };
  if (isAddressShaped(s.toUpperCase())) return { kind: 'merge', code: s.toUpperCase() };
  if (type === null || type === 'None') return { kind: 'reject' };
  return { kind: 'merge', code: type === 'Func' ? rewriteSymbols(text, symbols) : text };
}
