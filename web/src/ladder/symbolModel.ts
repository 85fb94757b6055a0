// What the symbol editor works on for one cell: whether it applies, the name
// it opens with, the symbols it offers and the text a chosen name commits.
// A box function is edited one operand at a time: the slot selected in the
// grid is replaced and the rest of the cell text stays as it was.
import type { LadderCell } from '../project/types';
import { asciiLower, classifyOperand, isPlainAddress, symbolByName, type SymbolLike } from '../project/address';
import { allowedSymbolAreas, isAddressSlot, parseBoxText, slotKind, slotRanges } from './boxfn';
import { isContactOrCoil } from './grid';

export interface SymbolModel {
  initialName: string;
  /** The symbols offered, the current one first. */
  candidates: SymbolLike[];
  /** The text handed to the commit rule for a chosen or typed name; empty = no change. */
  commitValue(name: string): string;
}

const sameAddress = (a: string, b: string) => a.toUpperCase() === b.toUpperCase();

function currentFirst(list: readonly SymbolLike[], current: SymbolLike | undefined): SymbolLike[] {
  if (!current || !list.includes(current)) return [...list];
  return [current, ...list.filter((s) => s !== current)];
}

/** The symbol model of a cell (null for no cell) with the argument slot selected in the grid, or null when there is none. */
export function symbolModel(cell: LadderCell | null, slot: number | null, symbols: readonly SymbolLike[]): SymbolModel | null {
  const type = cell?.type ?? null;
  if (type === 'Func') return funcModel(cell?.code || cell?.pending || '', slot, symbols);
  if (type !== null && type !== 'None' && !isContactOrCoil(type)) return null;
  const code = cell?.code ?? '';
  if (code !== '' && !isPlainAddress(code.toUpperCase())) return null;
  const initialName = code === '' ? cell?.pending ?? '' : symbols.find((s) => sameAddress(s.address, code))?.name ?? '';
  return {
    initialName,
    candidates: currentFirst(symbols, symbols.find((s) => s.name === initialName)),
    commitValue(name) {
      const n = name.trim();
      if (n === '' || isContactOrCoil(type ?? undefined)) return n;
      return symbolByName(symbols, n)?.address ?? n;
    },
  };
}

function funcModel(text: string, slot: number | null, symbols: readonly SymbolLike[]): SymbolModel | null {
  if (slot === null) return null;
  const parse = parseBoxText(text);
  if (parse.kind !== 'command' || !parse.spec || !isAddressSlot(parse.spec, slot)) return null;
  const range = slotRanges(text, parse)?.[slot];
  if (!range) return null;
  const spec = parse.spec;
  const slotText = text.slice(range.start, range.end).trim();
  const cls = classifyOperand(slotText, symbols, true);
  let current: SymbolLike | undefined;
  let initialName = '';
  if (cls.kind === 'address' || cls.kind === 'symbol') {
    current = symbols.find((s) => sameAddress(s.address, cls.address));
    initialName = current?.name ?? (cls.kind === 'symbol' ? slotText : '');
  } else if (cls.kind === 'unresolved') {
    const typedNumber = slotKind(spec, slot) !== null && /^[+-]?\d/.test(slotText);
    initialName = typedNumber ? '' : slotText;
  }
  const areas = allowedSymbolAreas(spec, slot);
  const allowed = areas === null ? symbols : symbols.filter((s) => areas.includes(s.address.charAt(0).toUpperCase()));
  return {
    initialName,
    candidates: currentFirst(allowed, current),
    commitValue(name) {
      const n = name.trim();
      if (n === '') return '';
      const value = symbolByName(symbols, n)?.address ?? n;
      const before = text.slice(0, range.start);
      return before + (/\s$/.test(before) ? '' : ' ') + value + text.slice(range.end);
    },
  };
}

/** The options of the symbol editor for the typed text: every candidate until the text differs from the initial name. */
export function symbolCandidates(model: SymbolModel, value: string): SymbolLike[] {
  const f = value.trim();
  if (f === '' || value === model.initialName) return model.candidates;
  const key = asciiLower(f);
  return model.candidates.filter((s) => asciiLower(s.name).startsWith(key));
}
