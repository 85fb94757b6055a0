// What the ladder editor's cells show: live values and power flow while
// monitoring, the layouts of box functions, the operand texts of contacts
// and coils, and the tooltips that name Arduino variables. Each is kept
// while what it reads stays the same, so that rows left alone keep their drawing.
import { useCallback, useMemo, useRef } from 'react';
import type { LadderCell, Symbol as ProjectSymbol } from '../project/types';
import { useProjectStore } from '../project/projectStore';
import { asciiLower, parseAddress } from '../project/address';
import { useLiveMonitorStore, type LiveValue } from '../serial/liveMonitorStore';
import { useArduinoGlobalsStore } from './arduinoVars';
import { parseBoxText } from './boxfn';
import { layoutBox, type BoxLayout } from './boxLayout';
import type { CellTexts } from './CellShape';
import { invalidSlots, timeNotationEntries, timeNotationTimersOf, timerOfCode } from './checks';
import { isContactOrCoil, ladderGrid, type Footprint, type GridRow, type RowGrid } from './grid';
import { comparisonState, cellValue, isComparisonContact, powerMap, type LiveInput, type NumberFormat, type PowerState } from './power';
import { timerTicks } from './presets';
import { shownValue, slotDisplays } from './slotDisplays';

type Translate = (k: string, o?: Record<string, unknown>) => string;

const NO_POWER: ReadonlyMap<string, PowerState> = new Map();

/** The live values with the names they are read through, and the power state of each cell and link while monitoring. */
export function useLiveView(grid: RowGrid, symbols: ProjectSymbol[] | undefined) {
  const liveEnabled = useLiveMonitorStore((s) => s.enabled);
  const byAddress = useLiveMonitorStore((s) => s.byAddress);
  const lastFrameAt = useLiveMonitorStore((s) => s.lastFrameAt);
  const boardMillis = useLiveMonitorStore((s) => s.boardMillis);
  const symbolMap = useMemo(() => new Map((symbols ?? []).map((s) => [asciiLower(s.name), s.address])), [symbols]);
  const globals = useArduinoGlobalsStore((s) => s.globals);
  const arduinoVars = useMemo(() => new Set(globals.vars.map((v) => v.name)), [globals]);
  const symbolByAddress = useMemo(() => new Map((symbols ?? []).map((s) => [s.address.toUpperCase(), s.name])), [symbols]);
  const liveInput: LiveInput = useMemo(() => ({
    enabled: liveEnabled, byAddress, lastFrameAt, boardMillis, symbols: symbolMap, arduinoVars,
  }), [liveEnabled, byAddress, lastFrameAt, boardMillis, symbolMap, arduinoVars]);
  const power = useMemo(() => (liveEnabled ? powerMap(grid.cells, liveInput) : NO_POWER), [grid, liveInput, liveEnabled]);
  return { liveEnabled, byAddress, globals, arduinoVars, symbolByAddress, liveInput, power };
}

/** The timers whose presets a row writes as times, kept per row. */
const rowTimers = new WeakMap<GridRow, [string, string][]>();
function rowTimerEntries(row: GridRow): [string, string][] {
  let entries = rowTimers.get(row);
  if (!entries) rowTimers.set(row, (entries = timeNotationEntries(row.cells)));
  return entries;
}

/** The timer entries of a ladder's box rows, kept per list of box rows (an edit that leaves the boxes alone keeps it). */
const boxRowTimers = new WeakMap<readonly GridRow[], [string, string][][]>();
function ladderTimerEntries(boxRows: readonly GridRow[]): [string, string][][] {
  let entries = boxRowTimers.get(boxRows);
  if (!entries) boxRowTimers.set(boxRows, (entries = boxRows.map(rowTimerEntries)));
  return entries;
}

/** The project's timer ticks, and the timers whose presets the project's ladders write as times. */
export function useTimerPresets() {
  // The two sections alone: the editor stays mounted behind a code tab and
  // is not drawn again at every key typed there.
  const timer = useProjectStore((s) => s.vk2.project.timer);
  const ladders = useProjectStore((s) => s.vk2.project.ladders);
  const ticks = useMemo(() => timerTicks({ timer }), [timer]);
  // The same map while its content stays, so that an edit elsewhere keeps the boxes' layouts; worked
  // out again only when a ladder's boxes or the ticks change, not on every edit of a wire or contact.
  const timersRef = useRef<{ map: Map<string, number>; from: [string, string][][][]; ticks: typeof ticks | null }>({ map: new Map(), from: [], ticks: null });
  const timers = useMemo(() => {
    const from = ladders.map((l) => ladderTimerEntries(ladderGrid(l).boxRows));
    const kept = timersRef.current;
    if (kept.ticks === ticks && from.length === kept.from.length && from.every((e, i) => e === kept.from[i])) return kept.map;
    const next = timeNotationTimersOf(from, ticks);
    const prev = kept.map;
    const map = next.size !== prev.size || [...next].some(([k, v]) => prev.get(k) !== v) ? next : prev;
    timersRef.current = { map, from, ticks };
    return map;
  }, [ladders, ticks]);
  return { ticks, timers };
}

const sameFootprint = (a: Footprint, b: Footprint) => a.row === b.row && a.anchor === b.anchor && a.first === b.first && a.span === b.span
  && a.slots === b.slots && a.compressed === b.compressed && a.freeForm === b.freeForm;

export interface BoxLayoutInput {
  labels: ReadonlySet<string> | readonly string[];
  W: number;
  H: number;
  textSize: number;
  shift: number;
  mode: 'addr+sym' | 'sym';
  format: NumberFormat;
  symbolByAddress: ReadonlyMap<string, string>;
  liveEnabled: boolean;
  byAddress: ReadonlyMap<string, LiveValue>;
  timers: ReadonlyMap<string, number>;
  ticks: ReturnType<typeof timerTicks>;
  symbols: ProjectSymbol[] | undefined;
}

/**
 * The layout of a box function's cell. A box keeps its layout object while its
 * cell, footprint and everything the layout reads stay the same; layouts are
 * made for the drawn rows only.
 */
export function useBoxLayouts(p: BoxLayoutInput): (c: LadderCell, fp: Footprint) => BoxLayout {
  const { labels, W, H, textSize, shift, mode, format, symbolByAddress, liveEnabled, byAddress, timers, ticks, symbols } = p;
  const scanned = useArduinoGlobalsStore((s) => (s.source !== null ? s.globals : null));
  const live = liveEnabled && byAddress.size > 0 ? byAddress : null;
  return useMemo(() => {
    const kept = new WeakMap<LadderCell, { fp: Footprint; layout: BoxLayout }>();
    return (c: LadderCell, fp: Footprint): BoxLayout => {
      const was = kept.get(c);
      if (was && sameFootprint(was.fp, fp)) return was.layout;
      const parse = parseBoxText(c.code ?? '', labels as Set<string>);
      const displays = slotDisplays(parse, {
        symbolByAddress, mode, live, format, timers, ticks, invalid: invalidSlots(parse, symbols ?? [], scanned),
      });
      const layout = layoutBox(c.code ?? '', fp, { cellWidth: W, cellHeight: H, textSize, shift }, displays, parse);
      if (live) {
        layout.liveValues = displays.filter((d) => d.valueTone === 'value' && d.value && d.value !== '—')
          .map((d): [string, string] => [d.primary, d.value ?? '']);
      }
      kept.set(c, { fp, layout });
      return layout;
    };
  }, [W, H, textSize, shift, symbolByAddress, mode, live, format, timers, ticks, symbols, scanned, labels]);
}

export interface CellTextInput {
  t: Translate;
  symbolByAddress: ReadonlyMap<string, string>;
  arduinoVars: ReadonlySet<string>;
  liveEnabled: boolean;
  liveInput: LiveInput;
  format: NumberFormat;
  timers: ReadonlyMap<string, number>;
}

/** The operand texts of a contact or coil: its symbol and address, an unresolved name, and its live value. */
export function useCellTexts(p: CellTextInput): (cell: LadderCell) => CellTexts {
  const { t, symbolByAddress, arduinoVars, liveEnabled, liveInput, format, timers } = p;
  return useCallback((cell: LadderCell): CellTexts => {
    const out: CellTexts = { symbol: null, code: null, unresolved: null, value: null, comparison: null };
    const coilish = isContactOrCoil(cell.type);
    if (cell.type === 'Func') return out;
    if (!coilish && !(cell.type === 'None' && cell.code)) return out;
    if (coilish && !cell.code && cell.pending) {
      out.unresolved = t('ladder:cell.unresolvedTitle', { pending: cell.pending });
      return out;
    }
    const code = cell.code ?? '';
    const name = coilish && parseAddress(code.toUpperCase()) ? symbolByAddress.get(code.toUpperCase()) : undefined;
    out.symbol = name ?? null;
    out.code = code;
    out.cvar = coilish && arduinoVars.has(code.split('.')[0]);
    if (liveEnabled) {
      if (isComparisonContact(cell)) out.comparison = comparisonState(cell, liveInput, format as NumberFormat)?.text ?? null;
      else {
        const v = cellValue(cell, liveInput);
        const timer = timerOfCode(code, false);
        if (v && (v.kind === 'num' || cell.type === 'None')) out.value = shownValue(v, format, timer ? timers.get(timer) : undefined);
      }
    }
    return out;
  }, [t, symbolByAddress, liveEnabled, liveInput, format, arduinoVars, timers]);
}

/** The hit area's tooltip: the Arduino variables the cell names, and that their values are not monitored. */
export function useCellTip(globals: ReturnType<typeof useArduinoGlobalsStore.getState>['globals'], t: Translate) {
  return useCallback((cell: LadderCell, state: PowerState): string | null => {
    if (globals.vars.length === 0 || !cell.code) return null;
    const lines: string[] = [];
    const names = new Set(cell.code.match(/[A-Za-z_][A-Za-z0-9_]*/g) ?? []);
    for (const v of globals.vars) {
      if (names.has(v.name)) lines.push(t('boxfn:cvar.description', { ctype: v.ctype, name: v.name, tab: v.tab, line: v.line }));
    }
    if (lines.length === 0) return null;
    if (state === 'unknown') lines.push(t('ladder:cell.arduinoVarUnmonitored'));
    return lines.join('\n');
  }, [globals, t]);
}
