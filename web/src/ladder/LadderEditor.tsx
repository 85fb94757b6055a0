// The ladder editor view: tool bar, the grid drawn as SVG, the status line,
// and the cell editors and find bar over the grid. The grid has the size of
// the whole sheet: a drawing under the rows (rails), one drawing per row in
// view and a drawing over them (links, tips, marquee); a row is drawn again only when
// its grid row, its boxes or what its cells show change, and the selection
// marks, the slot cursor and the status line follow the selection on their
// own, so an edit draws one row again and a cursor move none.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';
import type { CellKind, LadderCell } from '../project/types';
import { useProjectStore } from '../project/projectStore';
import { useDesignSettingsStore } from './designSettingsStore';
import { effectiveGeometry, effectiveTextSize } from './design';
import { useContextMenuStore, type MenuItem } from '../services/contextMenuStore';
import { runCommand } from '../shell/commandMap';
import { topmostModal } from '../shell/keyboard';
import { asciiLower, parseAddress } from '../project/address';
import { parseBoxText } from './boxfn';
import { layoutBox, slotAt, type BoxLayout } from './boxLayout';
import { CellShape, SlotCursorRect, placeBox, type CellTexts } from './CellShape';
import { CellEditorHost, type EditTarget } from './CellEditors';
import { FindBar, useFindStore } from './FindBar';
import {
  isContactOrCoil, isEmptyCell, linkKey, posKey, resolveAnchor, rowGrid, type Coords, type Footprint, type Footprints,
  type GridRow, type RowBoxes, type RowGrid,
} from './grid';
import {
  applyTool, deleteCellShiftAtSelection, deleteRowAtSelection, insertCellAtSelection, insertRowAtSelection, ladderTabActive,
  requestEditAtSelection,
} from './editorCommands';
import { useLadderSelectionStore } from './selection';
import { useCellEditRequestStore } from './editRequest';
import { comparisonState, cellValue, isComparisonContact, powerMap, type LiveInput, type NumberFormat, type PowerState } from './power';
import { useCellNumberFormatStore, useSymbolDisplayModeStore } from './displayPrefs';
import { useLiveMonitorStore } from '../serial/liveMonitorStore';
import { useArduinoGlobalsStore } from './arduinoVars';
import { useProblemsStore } from '../build/problemsStore';
import { useLadderFocusRequestStore } from '../serial/writeMemory';
import { invalidSlots, timeNotationEntries, timeNotationTimersOf, timerOfCode } from './checks';
import { shownValue, slotDisplays } from './slotDisplays';
import { timerTicks } from './presets';
import './ladder.css';

const LEFT = 56;
const TOP = 16;
const RIGHT = 24;
const BOTTOM = 16;
const ITEM_TYPE = 'application/x-velka-itemtype';
const OVERSCAN = 6;

const TOOLS: { kind: CellKind; key: string; shortcut: string }[] = [
  { kind: 'ContactA', key: 'noContact', shortcut: 'F2' },
  { kind: 'ContactB', key: 'ncContact', shortcut: 'F3' },
  { kind: 'LineH', key: 'line', shortcut: 'F5' },
  { kind: 'LineV', key: 'vertical', shortcut: 'F6' },
  { kind: 'SetCoil', key: 'setCoil', shortcut: 'F7' },
  { kind: 'ResetCoil', key: 'resetCoil', shortcut: 'F8' },
  { kind: 'OutCoil', key: 'outCoil', shortcut: 'F9' },
  { kind: 'Reverse', key: 'reverse', shortcut: 'F10' },
  { kind: 'RisingEdge', key: 'risingEdge', shortcut: 'F11' },
  { kind: 'FallingEdge', key: 'fallingEdge', shortcut: 'F12' },
  { kind: 'Func', key: 'boxFunc', shortcut: '\\' },
];

export function kindLabel(t: (k: string) => string, kind: CellKind): string {
  if (kind === 'SetCoil') return t('ladder:itemType.setCoil');
  if (kind === 'ResetCoil') return t('ladder:itemType.resetCoil');
  if (kind === 'Reverse') return t('ladder:itemType.reverse');
  return kind;
}

function ToolIcon({ kind }: { kind: CellKind }) {
  const bars = <><line x1="7" y1="4" x2="7" y2="16" /><line x1="13" y1="4" x2="13" y2="16" /></>;
  const coil = <><path d="M 7 5 Q 3 10 7 15" fill="none" /><path d="M 13 5 Q 17 10 13 15" fill="none" /></>;
  let body;
  switch (kind) {
    case 'ContactA': body = bars; break;
    case 'ContactB': body = <>{bars}<line x1="5" y1="14" x2="15" y2="6" /></>; break;
    case 'LineH': body = <line x1="2" y1="10" x2="18" y2="10" />; break;
    case 'LineV': body = <line x1="10" y1="2" x2="10" y2="18" />; break;
    case 'SetCoil': body = <>{coil}<text x="10" y="13" textAnchor="middle" fontSize="8">S</text></>; break;
    case 'ResetCoil': body = <>{coil}<text x="10" y="13" textAnchor="middle" fontSize="8">R</text></>; break;
    case 'OutCoil': body = coil; break;
    case 'Reverse': body = <line x1="6" y1="15" x2="14" y2="5" />; break;
    case 'RisingEdge': body = <>{bars}<path d="M 10 5 L 8 9 L 12 9 Z" /></>; break;
    case 'FallingEdge': body = <>{bars}<path d="M 10 15 L 8 11 L 12 11 Z" /></>; break;
    default: body = <><rect x="3" y="5" width="14" height="10" rx="2" fill="none" /><line x1="3" y1="8" x2="17" y2="8" /></>;
  }
  return <svg width="20" height="20" viewBox="0 0 20 20" className="ladder-toolbar__icon" aria-hidden="true">{body}</svg>;
}

const Toolbar = memo(function Toolbar({ disabled, focusGrid }: { disabled: boolean; focusGrid(): void }) {
  const { t } = useTranslation();
  return (
    <div className="ladder-toolbar" role="toolbar" aria-orientation="vertical" aria-label={t('ladder:tool.ariaLabel')}>
      {TOOLS.map((tool) => {
        const label = `${t(`ladder:tool.${tool.key}Hint`)} (${tool.shortcut || t('ladder:tool.clickDrag')})`;
        return (
          <button
            key={tool.kind} type="button" className="ladder-toolbar__button" title={label} aria-label={label} disabled={disabled}
            data-kind={tool.kind} draggable
            onDragStart={(e) => {
              e.dataTransfer.setData(ITEM_TYPE, tool.kind);
              e.dataTransfer.effectAllowed = 'copy';
            }}
            onClick={() => {
              applyTool(tool.kind);
              focusGrid();
            }}
          >
            <ToolIcon kind={tool.kind} />
          </button>
        );
      })}
    </div>
  );
});

/** What the selection shows at one position: 1 selected, 2 the cursor. */
function markAt(s: { selectedCells: Set<string>; active: Coords | null }, key: string, row: number, col: number): number {
  return (s.selectedCells.has(key) ? 1 : 0) | (s.active && s.active.row === row && s.active.col === col ? 2 : 0);
}

/** The selection's mark of one position, subscribed to by the position alone: a cursor move draws no row again. */
function useMark(row: number, col: number): number {
  const key = posKey(row, col);
  return useLadderSelectionStore((s) => markAt(s, key, row, col));
}

/** The slot cursor of a box, subscribed to on its own. */
function SlotCursor({ row, col, layout }: { row: number; col: number; layout: BoxLayout }) {
  const slot = useLadderSelectionStore((s) => (s.active && s.active.row === row && s.active.col === col && s.activeSlot
    && s.activeSlot.row === row && s.activeSlot.col === col ? s.activeSlot.slot : null));
  return slot === null ? null : <SlotCursorRect layout={layout} slot={slot} />;
}

interface CellItemProps {
  cell: LadderCell;
  height: number;
  W: number;
  H: number;
  shift: number;
  textSize: number;
  state: PowerState;
  texts: (cell: LadderCell) => CellTexts;
  tip: (cell: LadderCell, state: PowerState) => string | null;
  box: BoxLayout | null;
  mode: 'addr+sym' | 'sym';
  t: (k: string, o?: Record<string, unknown>) => string;
}

const CellItem = memo(function CellItem(p: CellItemProps) {
  const { cell, state } = p;
  const mark = useMark(cell.row, cell.col);
  const cls = ['ladder-cell'];
  if (mark & 1) cls.push('ladder-cell--selected');
  if (mark & 2) cls.push('ladder-cell--active');
  if (state === 'on') cls.push('ladder-cell--energized');
  if (state === 'unknown') cls.push('ladder-cell--power-unknown');
  const texts = useMemo(() => p.texts(cell), [p.texts, cell]); // eslint-disable-line react-hooks/exhaustive-deps
  let label = `${kindLabel(p.t, cell.type)} cell at row ${cell.row}, col ${cell.col}`;
  if (isContactOrCoil(cell.type) && !cell.code && cell.pending) label += p.t('ladder:cell.ariaUnresolvedSuffix', { pending: cell.pending });
  else if (cell.code) label += `: ${cell.code}`;
  if (cell.link_to_below && cell.type !== 'Func') label += ' (linked to below)';
  // Drawn in the row's coordinates, without a transform of its own: the page
  // then keeps the row's drawing in one piece.
  const x = LEFT + cell.col * p.W;
  const hitX = x + (p.box ? p.box.hitX : 0);
  const hitW = p.box ? p.box.hitWidth : p.W;
  const tooltip = p.tip(cell, state);
  const slotCursor = useMemo(() => p.box && <SlotCursor row={cell.row} col={cell.col} layout={placeBox(p.box, x)} />, [p.box, cell.row, cell.col, x]);
  return (
    <g className={cls.join(' ')} role="button" aria-label={label} data-row={cell.row} data-col={cell.col} data-kind={cell.type}>
      <rect className="ladder-cell__hit" x={hitX} y={0} width={hitW} height={p.height}>
        {tooltip !== null && <title>{tooltip}</title>}
      </rect>
      <CellShape cell={cell} W={p.W} H={p.H} shift={p.shift} textSize={p.textSize} power={state} mode={p.mode} texts={texts}
        box={p.box} slotCursor={slotCursor} x={x} />
    </g>
  );
});

const EmptyCell = memo(function EmptyCell({ row, col, W, height }: { row: number; col: number; W: number; height: number }) {
  const mark = useMark(row, col);
  const cls = ['ladder-empty-cell'];
  if (mark & 1) cls.push('ladder-empty-cell--selected');
  if (mark & 2) cls.push('ladder-empty-cell--active');
  return <rect className={cls.join(' ')} x={LEFT + col * W} y={0} width={W} height={height} data-row={row} data-col={col} />;
});

interface RowProps {
  row: number;
  top: number;
  height: number;
  /** The grid's row, or null for a row without records. */
  cells: GridRow | null;
  cols: number;
  W: number;
  H: number;
  shift: number;
  textSize: number;
  boxes: RowBoxes;
  layoutOf: (cell: LadderCell, fp: Footprint) => BoxLayout;
  power: ReadonlyMap<string, PowerState>;
  powerSig: string;
  texts: (cell: LadderCell) => CellTexts;
  tip: (cell: LadderCell, state: PowerState) => string | null;
  mode: 'addr+sym' | 'sym';
  t: (k: string, o?: Record<string, unknown>) => string;
}

/** A row's grid lines as one path: the line at its top and one at the left edge of every column and the right edge of the last. */
function gridLines(cols: number, W: number, height: number): string {
  let d = `M ${LEFT} 0 H ${LEFT + cols * W}`;
  for (let c = 0; c <= cols; c++) d += ` M ${LEFT + c * W} 0 V ${height}`;
  return d;
}

/** One drawn row, kept while its grid row, its boxes and what its cells show stay the same. */
const Row = memo(function Row(p: RowProps) {
  const occupied = new Set<number>();
  const items: JSX.Element[] = [];
  for (const cell of p.cells?.cells ?? EMPTY_CELLS) {
    if (isEmptyCell(cell) || p.boxes.covered.has(cell.col)) continue;
    occupied.add(cell.col);
    const fp = cell.type === 'Func' ? p.boxes.boxes.find((b) => b.anchor === cell.col) : undefined;
    if (fp) for (let k = fp.first; k < fp.first + fp.span; k++) occupied.add(k);
    const state = p.power.get(posKey(cell.row, cell.col)) ?? 'off';
    items.push(
      <CellItem key={cell.col} cell={cell} height={p.height} W={p.W} H={p.H} shift={p.shift} textSize={p.textSize} state={state}
        texts={p.texts} tip={p.tip} box={fp ? p.layoutOf(cell, fp) : null} mode={p.mode} t={p.t} />,
    );
  }
  const empties: JSX.Element[] = [];
  for (let c = 0; c < p.cols; c++) {
    if (!occupied.has(c)) empties.push(<EmptyCell key={c} row={p.row} col={c} W={p.W} height={p.height} />);
  }
  // A drawing of its own, placed at the row's top, in coordinates from that
  // top: the page paints it apart from the other rows, so a change in one
  // row repaints that row alone.
  const width = LEFT + p.cols * p.W + RIGHT;
  return (
    <svg className="ladder-row" data-row={p.row} width={width} height={p.height} style={{ top: p.top }}>
      <path className="ladder-grid__line" d={gridLines(p.cols, p.W, p.height)} />
      <text className="ladder-grid__row-label" x={44} y={p.height / 2 + 4} textAnchor="end">{p.row}</text>
      {empties}
      {items}
    </svg>
  );
}, (a, b) => a.row === b.row && a.top === b.top && a.height === b.height && a.cells === b.cells && a.cols === b.cols && a.W === b.W
  && a.H === b.H && a.shift === b.shift && a.textSize === b.textSize && a.boxes === b.boxes && a.layoutOf === b.layoutOf
  && a.powerSig === b.powerSig && a.mode === b.mode && a.texts === b.texts && a.tip === b.tip && a.t === b.t);

const EMPTY_CELLS: LadderCell[] = [];
const NO_POWER: ReadonlyMap<string, PowerState> = new Map();

/** The timers whose presets a row writes as times, kept per row. */
const rowTimers = new WeakMap<GridRow, [string, string][]>();
function rowTimerEntries(row: GridRow): [string, string][] {
  let entries = rowTimers.get(row);
  if (!entries) rowTimers.set(row, (entries = timeNotationEntries(row.cells)));
  return entries;
}

const sameFootprint = (a: Footprint, b: Footprint) => a.row === b.row && a.anchor === b.anchor && a.first === b.first && a.span === b.span
  && a.slots === b.slots && a.compressed === b.compressed && a.freeForm === b.freeForm;

/** The status line: the selected position, subscribed to on its own. */
const StatusLine = memo(function StatusLine({ grid }: { grid: RowGrid }) {
  const { t } = useTranslation();
  const selected = useLadderSelectionStore((s) => s.selected);
  const selectedCell = selected ? grid.get(selected.row, selected.col) : undefined;
  let status = t('ladder:status.hint');
  if (selected) {
    const kind = selectedCell && !isEmptyCell(selectedCell) ? kindLabel(t, selectedCell.type) : t('ladder:status.emptyCell');
    status = `${t('ladder:status.selected')}: R${selected.row} C${selected.col} · ${kind}${selectedCell?.code ? ` · ${selectedCell.code}` : ''}`;
  }
  // The text stands in a box of its own, placed and sized without it, so that
  // a new text on every cursor move lays out that box alone.
  return <div className="ladder-editor__status" aria-live="polite"><span className="ladder-editor__status-text">{status}</span></div>;
});

/** The position under the pointer. Only the box tips show it, so it lives
 * apart from the editor's state: the pointer crossing cells (also as the grid
 * scrolls under a resting pointer) draws the tips again, not the editor. */
const useHoverStore = create<{ at: Coords | null }>(() => ({ at: null }));
const setHover = (at: Coords | null) => {
  const was = useHoverStore.getState().at;
  if (at?.row !== was?.row || at?.col !== was?.col) useHoverStore.setState({ at });
};

/** The whole text of a shortened box, over the box under the pointer and over the cursor's box. */
function BoxTips(p: {
  grid: RowGrid; fps: Footprints; layoutOf: (cell: LadderCell, fp: Footprint) => BoxLayout; firstRow: number; lastRow: number;
  first: number; W: number; textSize: number; width: number; rowTops: number[]; rowHeights: number[];
}) {
  const active = useLadderSelectionStore((s) => s.active);
  const tips: JSX.Element[] = [];
  const hover = useHoverStore((s) => s.at);
  for (const at of [hover, active]) {
    if (!at || at.row < p.firstRow || at.row > p.lastRow || tips.some((b) => b.key === posKey(at.row, at.col))) continue;
    const cell = p.grid.get(at.row, at.col);
    const fp = p.fps.box(at.row, at.col);
    if (!cell || cell.type !== 'Func' || !fp) continue;
    const layout = p.layoutOf(cell, fp);
    const code = cell.code ?? '';
    if (!layout.truncated || code === '') continue;
    // The frame starts at the box's left edge, moved left where it would leave the drawing.
    const frameW = code.length * p.textSize * 0.6 + 12;
    const x = Math.max(0, Math.min(LEFT + at.col * p.W + layout.box.x, p.width - frameW - 1));
    const y = at.row === p.first ? p.rowTops[at.row] + p.rowHeights[at.row] + 2 : p.rowTops[at.row] - 20;
    tips.push(
      <g key={posKey(at.row, at.col)} className="ladder-box-tip" data-tip={posKey(at.row, at.col)}>
        <rect className="ladder-box-tip__frame" x={x} y={y} width={frameW} height={18} rx={2} />
        <text className="ladder-box-tip__text" x={x + 6} y={y + 9} dominantBaseline="central" style={{ fontSize: p.textSize }}>{code}</text>
      </g>,
    );
  }
  return <>{tips}</>;
}

export function LadderEditor({ index }: { index: number }) {
  const { t } = useTranslation();
  const ladder = useProjectStore((s) => s.vk2.project.ladders[index]);
  const cells = ladder?.cells ?? EMPTY_CELLS;
  const symbols = useProjectStore((s) => s.vk2.project.symbols);
  const projectDesign = useProjectStore((s) => s.vk2.project.ladder_design);
  const epoch = useProjectStore((s) => s.projectEpoch);
  const globalDesign = useDesignSettingsStore((s) => s.globalConfig);
  const { cellWidth: W, cellHeight: H, cols: designCols } = effectiveGeometry(globalDesign, projectDesign);
  const textSize = effectiveTextSize(globalDesign, projectDesign) ?? 13;
  const mode = useSymbolDisplayModeStore((s) => s.mode);
  const format = useCellNumberFormatStore((s) => s.format);
  const shift = mode === 'addr+sym' ? 14 : 3;
  const liveEnabled = useLiveMonitorStore((s) => s.enabled);
  const byAddress = useLiveMonitorStore((s) => s.byAddress);
  const lastFrameAt = useLiveMonitorStore((s) => s.lastFrameAt);
  const boardMillis = useLiveMonitorStore((s) => s.boardMillis);
  const hasSelection = useLadderSelectionStore((s) => s.selected !== null);
  const pendingEdit = useCellEditRequestStore((s) => s.pendingEdit);
  const findOpen = useFindStore((s) => s.open);
  const [editing, setEditing] = useState<EditTarget | null>(null);
  useEffect(() => () => setHover(null), []);
  const [marquee, setMarquee] = useState<{ from: Coords; to: Coords } | null>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLDivElement>(null);
  const [view, setViewState] = useState({ top: 0, height: 800 });
  // The rows drawn follow the canvas's scroll position. An unchanged position
  // asks for no update at all: even an update that ends in the same state
  // makes the editor draw once more.
  const viewRef = useRef(view);
  const followView = useCallback((el: HTMLElement) => {
    const next = { top: el.scrollTop, height: el.clientHeight || 800 };
    if (next.top === viewRef.current.top && next.height === viewRef.current.height) return;
    viewRef.current = next;
    setViewState(next);
  }, []);

  // The grid by row: an edit gives a grid that shares the rows it left alone.
  const lastGrid = useRef<RowGrid | undefined>(undefined);
  const grid = useMemo(() => rowGrid(cells, lastGrid.current), [cells]);
  lastGrid.current = grid;
  const extent = grid.extent(designCols);
  const fps = grid.footprints(designCols);
  const symbolMap = useMemo(() => new Map((symbols ?? []).map((s) => [asciiLower(s.name), s.address])), [symbols]);
  const globals = useArduinoGlobalsStore((s) => s.globals);
  const arduinoVars = useMemo(() => new Set(globals.vars.map((v) => v.name)), [globals]);
  const symbolByAddress = useMemo(() => new Map((symbols ?? []).map((s) => [s.address.toUpperCase(), s.name])), [symbols]);
  const liveInput: LiveInput = useMemo(() => ({
    enabled: liveEnabled, byAddress, lastFrameAt, boardMillis, symbols: symbolMap, arduinoVars,
  }), [liveEnabled, byAddress, lastFrameAt, boardMillis, symbolMap, arduinoVars]);
  const power = useMemo(() => (liveEnabled ? powerMap(cells, liveInput) : NO_POWER), [cells, liveInput, liveEnabled]);

  // Rows grow only while monitoring shows comparison values: the heights follow the cells only then.
  const comparisonCells = liveEnabled ? grid : null;
  const rowHeights = useMemo(() => {
    const heights = new Array<number>(extent.rows + 1).fill(H);
    if (comparisonCells) {
      for (const r of comparisonCells.rows) for (const c of r.cells) {
        if (isComparisonContact(c) && c.row >= 0 && c.row <= extent.rows) heights[c.row] = H + (format === 'binary' ? 44 : 20);
      }
    }
    return heights;
  }, [comparisonCells, extent.rows, H, format]);
  const rowTops = useMemo(() => {
    const tops = new Array<number>(extent.rows + 2).fill(TOP);
    for (let r = extent.first; r <= extent.rows; r++) tops[r + 1] = tops[r] + rowHeights[r];
    return tops;
  }, [rowHeights, extent.first, extent.rows]);
  const width = LEFT + extent.cols * W + RIGHT;
  const height = rowTops[extent.rows + 1] + BOTTOM;

  const project = useProjectStore((s) => s.vk2.project);
  const ticks = useMemo(() => timerTicks(project), [project.timer]); // eslint-disable-line react-hooks/exhaustive-deps
  // The same map while its content stays, so that an edit elsewhere keeps the boxes' layouts.
  const timersRef = useRef<Map<string, number>>(new Map());
  const timers = useMemo(() => {
    const next = timeNotationTimersOf(project.ladders.map((l) => rowGrid(l.cells).boxRows.map(rowTimerEntries)), ticks);
    const prev = timersRef.current;
    if (next.size !== prev.size || [...next].some(([k, v]) => prev.get(k) !== v)) timersRef.current = next;
    return timersRef.current;
  }, [project.ladders, ticks]);
  const scanned = useArduinoGlobalsStore((s) => (s.source !== null ? s.globals : null));
  // A box keeps its layout object while its cell, footprint and everything
  // the layout reads stay the same; layouts are made for the drawn rows only.
  const live = liveEnabled && byAddress.size > 0 ? byAddress : null;
  const labels = grid.labels;
  const layoutOf = useMemo(() => {
    const kept = new WeakMap<LadderCell, { fp: Footprint; layout: BoxLayout }>();
    return (c: LadderCell, fp: Footprint): BoxLayout => {
      const was = kept.get(c);
      if (was && sameFootprint(was.fp, fp)) return was.layout;
      const parse = parseBoxText(c.code ?? '', labels as Set<string>);
      const displays = slotDisplays(parse, {
        symbolByAddress, mode, live, format, timers, ticks, invalid: invalidSlots(parse, symbols ?? [], scanned),
      });
      const layout = layoutBox(c.code ?? '', fp, { cellWidth: W, cellHeight: H, textSize, shift }, displays, parse);
      kept.set(c, { fp, layout });
      return layout;
    };
  }, [W, H, textSize, shift, symbolByAddress, mode, live, format, timers, ticks, symbols, scanned, labels]);

  const texts = useCallback((cell: LadderCell): CellTexts => {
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

  // The hit area's tooltip: the Arduino variables the cell names, and that their values are not monitored.
  const tip = useCallback((cell: LadderCell, state: PowerState): string | null => {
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

  // Only the rows in view (and a few around them) are drawn.
  useLayoutEffect(() => {
    const el = canvasRef.current;
    if (!el) return;
    const update = () => followView(el);
    update();
    el.addEventListener('scroll', update, { passive: true });
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(update) : null;
    ro?.observe(el);
    return () => {
      el.removeEventListener('scroll', update);
      ro?.disconnect();
    };
  }, [followView]);
  const rowAtY = useCallback((y: number): number => {
    if (y < rowTops[extent.first]) return extent.first;
    let lo = extent.first;
    let hi = extent.rows;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (rowTops[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }, [rowTops, extent.first, extent.rows]);
  const firstRow = Math.max(extent.first, rowAtY(view.top - 8) - OVERSCAN);
  const lastRow = Math.min(extent.rows, rowAtY(view.top + view.height) + OVERSCAN);

  // Selection: cleared when another project opens; a single cell inside a box selects its anchor.
  useEffect(() => {
    useLadderSelectionStore.getState().clear();
  }, [epoch]);
  // Followed outside rendering, as the scrolling below: the editor does not draw again for a cursor move.
  const anchorSelection = useCallback(() => {
    const s = useLadderSelectionStore.getState();
    if (s.selectedCells.size !== 1 || !s.selected) return;
    const now = useProjectStore.getState().vk2.project.ladders[index];
    const anchor = resolveAnchor(rowGrid(now?.cells ?? EMPTY_CELLS, lastGrid.current).footprints(designCols), s.selected);
    if (anchor.row !== s.selected.row || anchor.col !== s.selected.col) s.selectSingle(anchor);
  }, [index, designCols]);
  useEffect(() => {
    anchorSelection();
  }, [fps, anchorSelection]);

  const focusGrid = useCallback(() => gridRef.current?.focus({ preventScroll: true }), []);

  // The selected cell is scrolled into view (nearest edge).
  const scrollTo = useCallback((at: Coords) => {
    const el = canvasRef.current;
    if (!el) return;
    const x = LEFT + at.col * W + 8;
    const y = (rowTops[at.row] ?? TOP) + 8;
    const h = rowHeights[at.row] ?? H;
    if (y < el.scrollTop) el.scrollTop = y - 8;
    else if (y + h > el.scrollTop + el.clientHeight) el.scrollTop = y + h - el.clientHeight + 8;
    if (x < el.scrollLeft) el.scrollLeft = x - 8;
    else if (x + W > el.scrollLeft + el.clientWidth) el.scrollLeft = x + W - el.clientWidth + 8;
    // The rows drawn follow at once, in the same frame as the cursor.
    followView(el);
  }, [W, H, rowTops, rowHeights, followView]);
  useEffect(() => {
    const selected = useLadderSelectionStore.getState().selected;
    if (selected) scrollTo(selected);
  }, [scrollTo]);
  useEffect(() => useLadderSelectionStore.subscribe((s, prev) => {
    if (s.selected === prev.selected) return;
    anchorSelection();
    const selected = useLadderSelectionStore.getState().selected;
    if (selected) scrollTo(selected);
  }), [scrollTo, anchorSelection]);

  // A problem's cell from the problems panel: selected and scrolled to, once per request.
  const ladderReveal = useProblemsStore((s) => s.ladderReveal);
  const revealed = useRef(0);
  useEffect(() => {
    if (!ladderReveal || ladderReveal.seq === revealed.current || ladderReveal.ladderIndex !== index) return;
    revealed.current = ladderReveal.seq;
    const at = resolveAnchor(fps, { row: Math.max(extent.first, ladderReveal.row), col: Math.max(0, ladderReveal.col) });
    useLadderSelectionStore.getState().selectSingle(at);
    scrollTo(at);
    focusGrid();
  }, [ladderReveal, index, fps, extent.first, scrollTo, focusGrid]);

  // Another part of the interface hands the keyboard back to the grid (a closed popup or dialog).
  const focusSeq = useLadderFocusRequestStore((s) => s.seq);
  const focusSeen = useRef(focusSeq);
  useEffect(() => {
    if (focusSeq === focusSeen.current) return;
    focusSeen.current = focusSeq;
    const idle = !document.activeElement || document.activeElement === document.body;
    if (idle && ladderTabActive()) focusGrid();
  }, [focusSeq, focusGrid]);

  // An edit request opens the editor at that cell.
  useEffect(() => {
    if (!pendingEdit) return;
    useCellEditRequestStore.getState().consumePendingEdit();
    if (editing) return;
    const cell = grid.get(pendingEdit.row, pendingEdit.col) ?? null;
    const s = useLadderSelectionStore.getState();
    const slot = s.activeSlot && s.activeSlot.row === pendingEdit.row && s.activeSlot.col === pendingEdit.col ? s.activeSlot.slot : null;
    setEditing({ ladderIndex: index, row: pendingEdit.row, col: pendingEdit.col, cell, mode: pendingEdit.mode, slot });
  }, [pendingEdit, editing, grid, index]);

  // An Enter pressed while nothing holds the focus edits the selected cell, as on the grid.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' || e.ctrlKey || e.altKey || e.metaKey || e.isComposing || e.defaultPrevented) return;
      if (document.activeElement && document.activeElement !== document.body) return;
      if (editing || !ladderTabActive() || !useLadderSelectionStore.getState().selected) return;
      if (topmostModal()) return;
      e.preventDefault();
      focusGrid();
      requestEditAtSelection(e.shiftKey ? 'symbol' : 'address');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [editing, focusGrid]);

  const closeEditor = useCallback(() => {
    setEditing(null);
    requestAnimationFrame(() => focusGrid());
  }, [focusGrid]);

  // ---------------------------------------------------------------- mouse
  const hit = useCallback((e: { clientX: number; clientY: number }): { at: Coords; x: number } | null => {
    const el = gridRef.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const x = e.clientX - r.left;
    const y = e.clientY - r.top;
    const col = Math.min(extent.cols - 1, Math.max(0, Math.floor((x - LEFT) / W)));
    const row = Math.min(extent.rows, Math.max(extent.first, rowAtY(y)));
    return { at: { row, col }, x };
  }, [extent, W, rowAtY]);
  const slotUnder = useCallback((at: Coords, x: number): number | undefined => {
    const fp = fps.box(at.row, at.col);
    const cell = grid.get(at.row, at.col);
    if (!fp || !cell || cell.type !== 'Func') return undefined;
    return slotAt(layoutOf(cell, fp), x - (LEFT + at.col * W)) ?? undefined;
  }, [fps, grid, layoutOf, W]);
  const press = useRef<{ at: Coords; x: number; y: number; dragging: boolean; dragged: boolean } | null>(null);
  const onMouseDown = (e: ReactMouseEvent) => {
    if (editing || e.button !== 0) return;
    const h = hit(e);
    if (!h) return;
    focusGrid();
    press.current = { at: resolveAnchor(fps, h.at), x: e.clientX, y: e.clientY, dragging: false, dragged: false };
  };
  const onMouseMove = (e: ReactMouseEvent) => {
    const under = editing ? null : hit(e);
    const at = under ? resolveAnchor(fps, under.at) : null;
    setHover(at);
    const p = press.current;
    if (!p || editing || (e.buttons & 1) === 0) return;
    if (!p.dragging && Math.abs(e.clientX - p.x) + Math.abs(e.clientY - p.y) >= 4) {
      p.dragging = true;
      useLadderSelectionStore.getState().selectSingle(p.at);
      setMarquee({ from: p.at, to: p.at });
    }
    if (!p.dragging) return;
    const h = hit(e);
    if (!h) return;
    setMarquee((m) => (m && (m.to.row !== h.at.row || m.to.col !== h.at.col) ? { from: m.from, to: h.at } : m));
    const s = useLadderSelectionStore.getState();
    if (!s.active || s.active.row !== h.at.row || s.active.col !== h.at.col) s.selectRange(h.at, fps);
  };
  const onMouseUp = () => {
    const p = press.current;
    if (p?.dragging) p.dragged = true;
    setMarquee(null);
    if (p && !p.dragging) press.current = null;
  };
  const onClick = (e: ReactMouseEvent) => {
    if (editing) return;
    const p = press.current;
    press.current = null;
    if (p?.dragged) return;
    const h = hit(e);
    if (!h) return;
    const s = useLadderSelectionStore.getState();
    if (e.shiftKey) s.selectRange(h.at, fps);
    else if (e.ctrlKey || e.metaKey) s.toggleCell(h.at, fps);
    else {
      const at = resolveAnchor(fps, h.at);
      s.selectSingle(at, slotUnder(at, h.x));
    }
  };
  const onDoubleClick = (e: ReactMouseEvent) => {
    if (editing) return;
    const h = hit(e);
    if (!h) return;
    const at = resolveAnchor(fps, h.at);
    useLadderSelectionStore.getState().selectSingle(at, slotUnder(at, h.x));
    useCellEditRequestStore.getState().requestCellEdit(at, 'address');
  };
  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    if (editing) return;
    const h = hit(e);
    if (!h) return;
    const at = resolveAnchor(fps, h.at);
    useLadderSelectionStore.getState().selectSingle(at);
    const liveOn = useLiveMonitorStore.getState().enabled;
    const formats: [NumberFormat, string][] = [
      ['signed-decimal', 'Signed Decimal'], ['unsigned-decimal', 'Unsigned Decimal'], ['hex', 'Hexdecimal'], ['binary', 'Binary'], ['float', 'Floating Point'],
    ];
    const after = (f: () => void) => () => {
      f();
      requestAnimationFrame(focusGrid);
    };
    const items: MenuItem[] = [
      {
        // The serial feature's switch, with its port and upload checks.
        label: t(liveOn ? 'ladder:contextMenu.monitoringOff' : 'ladder:contextMenu.monitoringOn'), shortcutCommand: 'view.toggleMonitoring',
        action: () => void runCommand('view.toggleMonitoring'),
      },
      { label: t('ladder:contextMenu.upload'), shortcutCommand: 'build.upload', action: () => void runCommand('build.upload') },
      { separator: true },
      ...formats.map(([f, label]) => ({ label, selected: f === format, action: () => useCellNumberFormatStore.getState().setFormat(f) })),
      { separator: true },
      { label: t('ladder:contextMenu.writeMemory'), shortcutCommand: 'editor.forceMemory', action: () => void runCommand('editor.forceMemory') },
      { separator: true },
      { label: t('ladder:contextMenu.insertCell'), shortcutCommand: 'editor.insertCell', action: after(insertCellAtSelection) },
      { label: t('ladder:contextMenu.deleteCellShift'), shortcutCommand: 'editor.deleteCellShift', action: after(deleteCellShiftAtSelection) },
      { label: t('ladder:contextMenu.insertRow'), shortcutCommand: 'editor.insertRow', action: after(insertRowAtSelection) },
      { label: t('ladder:contextMenu.deleteRow'), shortcutCommand: 'editor.deleteRow', action: after(deleteRowAtSelection) },
    ];
    useContextMenuStore.getState().open({ x: e.clientX, y: e.clientY, items });
  };
  const onDragOver = (e: DragEvent) => {
    if (e.dataTransfer.types.includes(ITEM_TYPE)) {
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    }
  };
  const onDrop = (e: DragEvent) => {
    const kind = e.dataTransfer.getData(ITEM_TYPE) as CellKind;
    if (!kind || editing) return;
    e.preventDefault();
    const h = hit(e);
    if (!h) return;
    applyTool(kind, h.at);
    focusGrid();
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (editing) return;
    if (e.key === 'Escape' && useLiveMonitorStore.getState().enabled) {
      useLiveMonitorStore.getState().disable().catch((err: unknown) => {
        console.error('ladder ESC disable monitoring failed:', err);
      });
      return;
    }
    if (e.key === 'Enter' && !e.ctrlKey && !e.altKey && !e.metaKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      requestEditAtSelection(e.shiftKey ? 'symbol' : 'address');
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'f') {
      e.preventDefault();
      const s = useLadderSelectionStore.getState();
      const cell = s.selected ? grid.get(s.selected.row, s.selected.col) : undefined;
      useFindStore.getState().openWidget(cell?.code ?? '');
    }
  };

  // -------------------------------------------------------------- drawing
  const rowElements: JSX.Element[] = [];
  for (let r = firstRow; r <= lastRow; r++) {
    const row = grid.rowAt(r) ?? null;
    let powerSig = '';
    if (power.size > 0 && row) for (const c of row.cells) powerSig += `${c.col}${power.get(posKey(r, c.col)) ?? ''}${power.get(linkKey(r, c.col)) ?? ''};`;
    rowElements.push(
      <Row key={r} row={r} top={rowTops[r]} height={rowHeights[r]} cells={row} cols={extent.cols} W={W} H={H} shift={shift}
        textSize={textSize} boxes={grid.rowBoxes(r, designCols)} layoutOf={layoutOf} power={power} powerSig={powerSig} texts={texts} tip={tip}
        mode={mode} t={t} />,
    );
  }
  const links: JSX.Element[] = [];
  for (let r = Math.max(extent.first, firstRow - 1); r <= lastRow; r++) {
    for (const c of grid.rowAt(r)?.cells ?? EMPTY_CELLS) {
      if (!c.link_to_below || c.type === 'Func') continue;
      const x = LEFT + c.col * W + W - 1;
      const y1 = rowTops[r] + H / 2 + shift;
      const y2 = (rowTops[r + 1] ?? rowTops[r] + H) + H / 2 + shift;
      const s = power.get(linkKey(r, c.col)) ?? 'off';
      links.push(<line key={`${r}:${c.col}`} className={`ladder-link ladder-link--${s}`} x1={x} y1={y1} x2={x} y2={y2} data-link={`${r}:${c.col}`} />);
    }
  }
  const gridBottom = rowTops[extent.rows + 1];
  const right = LEFT + extent.cols * W;

  return (
    <div className="ladder-editor" aria-label={t('common:landmarks.ladderEditor')} data-ladder={ladder?.name}>
      <Toolbar disabled={!hasSelection} focusGrid={focusGrid} />
      <div className="ladder-editor__canvas" ref={canvasRef}>
        <div className="ladder-editor__sheet" style={{ width, height }}>
          <div
            ref={gridRef} className="ladder-grid" role="grid" aria-label={t('ladder:grid.ariaLabel')} tabIndex={0} style={{ width, height }}
            onMouseDown={onMouseDown} onMouseMove={onMouseMove} onMouseLeave={() => setHover(null)} onMouseUp={onMouseUp} onClick={onClick}
            onDoubleClick={onDoubleClick} onContextMenu={onContextMenu} onDragOver={onDragOver} onDrop={onDrop} onKeyDown={onKeyDown}
          >
            <svg className="ladder-grid__sheet" width={width} height={height} viewBox={`0 0 ${width} ${height}`}>
              <line className="ladder-grid__line" x1={LEFT} y1={gridBottom} x2={right} y2={gridBottom} />
              <line className={`ladder-grid__rail${liveEnabled ? ' ladder-grid__rail--energized' : ''}`} x1={LEFT} y1={TOP} x2={LEFT} y2={gridBottom} />
              <line className="ladder-grid__rail" x1={right} y1={TOP} x2={right} y2={gridBottom} />
            </svg>
            {rowElements}
            <svg className="ladder-grid__sheet ladder-grid__over" width={width} height={height} viewBox={`0 0 ${width} ${height}`}>
              <g className="ladder-link-layer">{links}</g>
              <BoxTips grid={grid} fps={fps} layoutOf={layoutOf} firstRow={firstRow} lastRow={lastRow} first={extent.first} W={W}
                textSize={textSize} width={width} rowTops={rowTops} rowHeights={rowHeights} />
              {marquee && (
                <rect className="ladder-marquee"
                  x={LEFT + Math.min(marquee.from.col, marquee.to.col) * W}
                  y={rowTops[Math.min(marquee.from.row, marquee.to.row)]}
                  width={(Math.abs(marquee.to.col - marquee.from.col) + 1) * W}
                  height={rowTops[Math.max(marquee.from.row, marquee.to.row) + 1] - rowTops[Math.min(marquee.from.row, marquee.to.row)]} />
              )}
            </svg>
          </div>
          {editing && editing.ladderIndex === index && (
            <CellEditorHost target={editing} x={LEFT + editing.col * W} y={rowTops[editing.row] ?? TOP} W={W} onClose={closeEditor} />
          )}
        </div>
      </div>
      {findOpen && <FindBar onClose={focusGrid} />}
      <StatusLine grid={grid} />
    </div>
  );
}
