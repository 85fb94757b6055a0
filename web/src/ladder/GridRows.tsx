// The rows of the ladder grid: each drawn row is an SVG of its own in its
// own coordinates, kept while its grid row, its boxes and what its cells show
// stay the same; each cell is told its own selection mark (cellMarks), so a
// cursor move draws no row again. A row that comes into view is drawn in the
// elements of one that left it (its slot, rowSlots), but every element a
// screen reader knows by a name is made anew for its row: a reader keeps the
// first name it heard of a cell. Also the links between rows.
import { memo, useCallback, useMemo, useRef, useSyncExternalStore } from 'react';
import type { CellKind, LadderCell } from '../project/types';
import type { BoxLayout } from './boxLayout';
import { CellShape, SlotCursorRect, placeBox, plainWire, type CellTexts } from './CellShape';
import {
  isContactOrCoil, isEmptyCell, linkKey, posKey, type Coords, type Extent, type Footprint, type GridRow, type RowBoxes, type RowGrid,
} from './grid';
import type { PowerState } from './power';
import { listenMark, markAt } from './cellMarks';
import { liveNamePart } from './liveNames';
import { newlyMet, partKey, rowParts, type DrawnPlace } from './rowParts';
import { useLadderSelectionStore, type SelectedCells } from './selection';

/** The sheet's margins around the grid: the row labels sit in the left one. */
export const LEFT = 56;
export const TOP = 16;
export const RIGHT = 24;
export const BOTTOM = 16;

export const EMPTY_CELLS: LadderCell[] = [];

/** The catalogue key of each cell kind's name. */
const KIND_KEYS: Record<CellKind, string> = {
  None: 'ladder:itemType.none', LineH: 'ladder:itemType.lineH', LineV: 'ladder:itemType.lineV',
  ContactA: 'ladder:itemType.contactA', ContactB: 'ladder:itemType.contactB', RisingEdge: 'ladder:itemType.risingEdge',
  FallingEdge: 'ladder:itemType.fallingEdge', OutCoil: 'ladder:itemType.outCoil', SetCoil: 'ladder:itemType.setCoil',
  ResetCoil: 'ladder:itemType.resetCoil', Reverse: 'ladder:itemType.reverse', Func: 'ladder:itemType.func',
};

type Translate = (k: string, o?: Record<string, unknown>) => string;

/** The catalogue's texts of the cell names, looked up once per catalogue
 * (the translation function changes with the language): a cell's name is then
 * put together from them, for every cell drawn anew as the grid scrolls. */
interface NameTexts {
  kinds: Map<string, string>;
  /** The name's text around its places for the kind, the row and the column, in the language's own order. */
  pieces: string[];
  order: ('kind' | 'row' | 'col')[];
  linked: string;
}
const nameTexts = new WeakMap<Translate, NameTexts>();
const MARKS = { kind: '\u0001', row: '\u0002', col: '\u0003' } as const;

function namesOf(t: Translate): NameTexts {
  let n = nameTexts.get(t);
  if (!n) {
    const marked = t('ladder:cell.ariaLabel', { ...MARKS });
    const pieces: string[] = [];
    const order: NameTexts['order'] = [];
    let from = 0;
    for (let i = 0; i < marked.length; i++) {
      const place = marked[i] === MARKS.kind ? 'kind' : marked[i] === MARKS.row ? 'row' : marked[i] === MARKS.col ? 'col' : null;
      if (!place) continue;
      pieces.push(marked.slice(from, i));
      order.push(place);
      from = i + 1;
    }
    pieces.push(marked.slice(from));
    const kinds = new Map<string, string>();
    for (const [kind, key] of Object.entries(KIND_KEYS)) kinds.set(kind, t(key));
    n = { kinds, pieces, order, linked: t('ladder:cell.ariaLinkedSuffix') };
    nameTexts.set(t, n);
  }
  return n;
}

/** The name of a cell kind in the interface language; an unknown kind (of a newer file) as it is. */
export function kindLabel(t: Translate, kind: CellKind): string {
  return namesOf(t).kinds.get(kind) ?? kind;
}

/** What a screen reader reads for a cell: its kind and place, its code (or
 * the unresolved name), its live state while monitoring (`live`, see
 * liveNames) and whether it links to the row below. A cell that shows a
 * symbol's name is read by that name first, then by its address. */
export function cellLabel(t: Translate, cell: LadderCell, symbol: string | null = null, live = ''): string {
  const n = namesOf(t);
  let label = n.pieces[0];
  for (let i = 0; i < n.order.length; i++) {
    const place = n.order[i];
    label += (place === 'kind' ? n.kinds.get(cell.type) ?? cell.type : place === 'row' ? String(cell.row) : String(cell.col)) + n.pieces[i + 1];
  }
  if (isContactOrCoil(cell.type) && !cell.code && cell.pending) label += t('ladder:cell.ariaUnresolvedSuffix', { pending: cell.pending });
  else if (cell.code) label += symbol && symbol !== cell.code ? `: ${symbol}, ${cell.code}` : `: ${cell.code}`;
  label += live;
  if (cell.link_to_below && cell.type !== 'Func') label += n.linked;
  return label;
}

/** The selection's mark of one position, told to the position alone: a cursor move draws no row again. */
function useMark(row: number, col: number): number {
  const key = posKey(row, col);
  const subscribe = useCallback((tell: () => void) => listenMark(key, tell), [key]);
  return useSyncExternalStore(subscribe, () => markAt(useLadderSelectionStore.getState(), key, row, col));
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
  idBase: string;
  /** The table's column the cell stands in (a box: its anchor's), counted from 1. */
  colIndex: number;
  /** The cell's wire is drawn by its row. */
  wireInRow: boolean;
  /** A wire of a run that readers meet as one cell: its hit area is out of their reach. */
  silent?: boolean;
  /** Live monitoring is on: the cell's name tells its live state. */
  live: boolean;
}

/** The element id of the position's grid cell, which the grid names as its active descendant. */
export const cellId = (idBase: string, row: number, col: number) => `${idBase}-${row}-${col}`;

const CellItem = memo(function CellItem(p: CellItemProps) {
  const { cell, state, texts: textsOf } = p;
  const mark = useMark(cell.row, cell.col);
  const cls = ['ladder-cell'];
  if (mark & 1) cls.push('ladder-cell--selected');
  if (mark & 2) cls.push('ladder-cell--active');
  if (state === 'on') cls.push('ladder-cell--energized');
  if (state === 'unknown') cls.push('ladder-cell--power-unknown');
  const texts = useMemo(() => textsOf(cell), [textsOf, cell]);
  const live = p.live ? liveNamePart(p.t, cell, state, texts, p.box) : '';
  const label = useMemo(() => cellLabel(p.t, cell, texts.symbol, live), [p.t, cell, texts.symbol, live]);
  // Drawn in the row's coordinates, without a transform of its own: the page
  // then keeps the row's drawing in one piece.
  const x = LEFT + cell.col * p.W;
  const hitX = x + (p.box ? p.box.hitX : 0);
  const hitW = p.box ? p.box.hitWidth : p.W;
  const tooltip = p.tip(cell, state);
  const slotCursor = useMemo(() => p.box && <SlotCursor row={cell.row} col={cell.col} layout={placeBox(p.box, x)} />, [p.box, cell.row, cell.col, x]);
  const shape = (
    <CellShape cell={cell} W={p.W} H={p.H} shift={p.shift} textSize={p.textSize} power={state} mode={p.mode} texts={texts}
      box={p.box} slotCursor={slotCursor} x={x} textsHidden wireInRow={p.wireInRow} />
  );
  return (
    <g className={cls.join(' ')} data-row={cell.row} data-col={cell.col} data-kind={cell.type}>
      {/* The hit area is the grid cell screen readers meet, named by the cell's label; the drawing
          repeats that label's code in pictures and texts, each part hidden from them by itself (a
          browser may expose even a bare path), so that no element wraps them. */}
      {p.silent ? (
        <rect key={cell.row} className="ladder-cell__hit" x={hitX} y={0} width={hitW} height={p.height}
          id={cellId(p.idBase, cell.row, cell.col)} aria-hidden="true" />
      ) : (
        // Keyed by its name too: a cell whose code or live state changes is a new element (a reader keeps the
        // first name it heard).
        <rect key={`${cell.row}:${label}`} className="ladder-cell__hit" x={hitX} y={0} width={hitW} height={p.height}
          role="gridcell" id={cellId(p.idBase, cell.row, cell.col)} aria-label={label} aria-selected={(mark & 1) !== 0}
          aria-colindex={p.colIndex}>
          {tooltip !== null && <title>{tooltip}</title>}
        </rect>
      )}
      {shape}
    </g>
  );
});

/** What a screen reader reads for a stretch of empty positions in a row, from one column to another. */
export function emptyRunLabel(t: Translate, row: number, from: number, to: number): string {
  return t('ladder:cell.ariaEmptyRun', { row, from, to });
}

/** What a screen reader reads for a run of plain wires in a row, from one column to another. */
export function wireRunLabel(t: Translate, row: number, from: number, to: number): string {
  return t('ladder:cell.ariaWireRun', { row, from, to });
}

/** A run of plain wires not met one by one, as one cell for screen readers at its first column (never under the pointer). */
const WireRun = memo(function WireRun({ row, from, to, W, height, t }: {
  row: number; from: number; to: number; W: number; height: number; t: CellItemProps['t'];
}) {
  return (
    <rect className="ladder-wire-run" x={LEFT + from * W} y={0} width={(to - from + 1) * W} height={height} role="gridcell"
      aria-colindex={from + 1} aria-label={wireRunLabel(t, row, from, to)} />
  );
});

/**
 * An empty position: a hit area for the pointer and, once it is `met`, a
 * cell for screen readers, whose name never changes: the cursor moves onto a
 * cell a screen reader already knows by its right name.
 */
const EmptyCell = memo(function EmptyCell({ row, col, W, height, t, idBase, met }: {
  row: number; col: number; W: number; height: number; t: CellItemProps['t']; idBase: string; met: boolean;
}) {
  const mark = useMark(row, col);
  const cls = ['ladder-empty-cell'];
  if (mark & 1) cls.push('ladder-empty-cell--selected');
  if (mark & 2) cls.push('ladder-empty-cell--active');
  const x = LEFT + col * W;
  if (!met) {
    return <rect className={cls.join(' ')} x={x} y={0} width={W} height={height} data-row={row} data-col={col} id={cellId(idBase, row, col)} aria-hidden="true" />;
  }
  return (
    <rect className={cls.join(' ')} x={x} y={0} width={W} height={height} data-row={row} data-col={col}
      role="gridcell" id={cellId(idBase, row, col)} aria-colindex={col + 1} aria-label={cellLabel(t, { row, col, type: 'None' })}
      aria-selected={(mark & 1) !== 0} />
  );
});

/** A stretch of empty positions not met one by one, as one cell for screen readers at its first column (never under the pointer). */
const EmptyStretch = memo(function EmptyStretch({ row, from, to, W, height, t }: {
  row: number; from: number; to: number; W: number; height: number; t: CellItemProps['t'];
}) {
  const span = to - from + 1;
  return (
    <rect className="ladder-empty-stretch" x={LEFT + from * W} y={0} width={span * W} height={height} role="gridcell"
      aria-colindex={from + 1} aria-label={span > 1 ? emptyRunLabel(t, row, from, to) : cellLabel(t, { row, col: from, type: 'None' })} />
  );
});

/** The table's columns from one to another that a named cell covers besides its own: a cell without a name or a size, which readers pass over. */
function Rest({ from, to }: { from: number; to: number }) {
  return <g className="ladder-grid__rest" role="gridcell" aria-colindex={from + 1} aria-colspan={to > from ? to - from + 1 : undefined} />;
}

type MarkState = { selectedCells: SelectedCells; active: Coords | null };

/** The columns of a row that hold the cursor or the selection, as a text. */
export function rowMarks(s: MarkState, row: number, cols: number): string {
  let marks = s.active && s.active.row === row ? String(s.active.col) : '';
  const n = s.selectedCells.size;
  if (n === 0) return marks;
  // Asked of every drawn row on every change of the selection: a small
  // selection is looked through once, a large one asked position by position.
  if (n > cols) {
    for (let c = 0; c < cols; c++) if (s.selectedCells.has(posKey(row, c))) marks += ` ${c}`;
    return marks;
  }
  const prefix = `${row}:`;
  const found: number[] = [];
  for (const key of s.selectedCells) {
    if (!key.startsWith(prefix)) continue;
    const c = Number(key.slice(prefix.length));
    if (c >= 0 && c < cols) found.push(c);
  }
  if (found.length > 1) found.sort((a, b) => a - b);
  for (const c of found) marks += ` ${c}`;
  return marks;
}

/**
 * The empty positions of a row that screen readers meet one by one: those
 * the cursor or the selection has been on while the row showed the same
 * cells. Every other stretch of empty positions is one cell (rowParts).
 * A screen reader is told of every new object on its own, so a
 * grid with an object for each empty position sent a burst at opening that
 * kept the first arrow key's cell from being told; this way the table still
 * covers every column, and a position keeps its cell once it had one, so a
 * cursor move tells of one new cell at most.
 */
function useMetPositions(
  row: number, cols: number, cells: GridRow | null, drawn: ReadonlyMap<number, DrawnPlace>, wires: ReadonlySet<number>,
): Set<number> {
  const met = useRef({ row, cells, cols: new Set<number>() });
  if (met.current.cells !== cells || met.current.row !== row) met.current = { row, cells, cols: new Set() };
  // Only the marked positions that are empty count, and the row draws again
  // only when one of them is met for the first time: the cursor moving over
  // cells and positions the row already knows draws no row.
  const fresh = (s: MarkState) => newlyMet(rowMarks(s, row, cols), drawn, met.current.cols, wires);
  const known = useLadderSelectionStore((s) => met.current.cols.size + fresh(s).length);
  if (known !== met.current.cols.size) for (const c of fresh(useLadderSelectionStore.getState())) met.current.cols.add(c);
  return met.current.cols;
}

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
  /** The row's place among the grid's rows, counted from 1. */
  rowIndex: number;
  idBase: string;
  live: boolean;
}

/** How far a row's drawing reaches beyond its top and bottom edges. */
const ROW_EDGE = 1;

/** A row's grid lines as one path: the line at its top and one at the left edge of every column and the right edge of the last. */
function gridLines(cols: number, W: number, height: number): string {
  let d = `M ${LEFT} 0 H ${LEFT + cols * W}`;
  for (let c = 0; c <= cols; c++) d += ` M ${LEFT + c * W} 0 V ${height}`;
  return d;
}

/** One drawn row, kept while its grid row, its boxes and what its cells show stay the same. */
const Row = memo(function Row(p: RowProps) {
  // The drawn cells by the first column they cover (a box over its columns).
  const drawn = new Map<number, { cell: LadderCell; fp: Footprint | undefined }>();
  const places = new Map<number, DrawnPlace>();
  // The plain wires: horizontal lines without a code or a link, read as runs.
  const wireCols = new Set<number>();
  for (const cell of p.cells?.cells ?? EMPTY_CELLS) {
    if (isEmptyCell(cell) || p.boxes.covered.has(cell.col)) continue;
    if (cell.type === 'LineH' && !cell.code && !cell.link_to_below) wireCols.add(cell.col);
    const fp = cell.type === 'Func' ? p.boxes.boxes.find((b) => b.anchor === cell.col) : undefined;
    const first = fp ? Math.min(fp.first, cell.col) : cell.col;
    drawn.set(cell.col, { cell, fp });
    places.set(first, { col: cell.col, first, last: fp ? Math.max(cell.col, fp.first + fp.span - 1) : cell.col });
  }
  // The row's positions in column order, as a screen reader walks them: a
  // drawn cell (a box at its anchor), an empty position met on its own, or
  // a stretch of the others as one cell; no named cell spans columns.
  const met = useMetPositions(p.row, p.cols, p.cells, places, wireCols);
  const items: JSX.Element[] = [];
  // The plain wires (a "LineH" cell without power) are one path of the row's, drawn over its cells'
  // hit areas as a cell's own wire is: a row has fewer elements to make and to set.
  let wires = '';
  for (const part of rowParts(p.cols, places, met, wireCols)) {
    // A named part is keyed by its row too: a slot's elements drawing another row name no cell anew.
    const key = part.kind === 'position' || part.kind === 'stretch' || part.kind === 'wires' ? `${p.row}:${partKey(part)}` : partKey(part);
    if (part.kind === 'cell') {
      const { cell, fp } = drawn.get(part.col)!;
      const state = p.power.get(posKey(cell.row, cell.col)) ?? 'off';
      const wireInRow = cell.type === 'LineH' && state === 'off';
      if (wireInRow) wires += plainWire(LEFT + cell.col * p.W, p.W, p.H, p.shift);
      items.push(
        <CellItem key={key} cell={cell} height={p.height} W={p.W} H={p.H} shift={p.shift} textSize={p.textSize} state={state}
          texts={p.texts} tip={p.tip} box={fp ? p.layoutOf(cell, fp) : null} mode={p.mode} t={p.t} idBase={p.idBase} colIndex={part.col + 1}
          wireInRow={wireInRow} silent={part.silent} live={p.live} />,
      );
    } else if (part.kind === 'wires') {
      items.push(<WireRun key={key} row={p.row} from={part.from} to={part.to} W={p.W} height={p.height} t={p.t} />);
    } else if (part.kind === 'position') {
      items.push(<EmptyCell key={key} row={p.row} col={part.col} W={p.W} height={p.height} t={p.t} idBase={p.idBase} met={part.met} />);
    } else if (part.kind === 'stretch') {
      items.push(<EmptyStretch key={key} row={p.row} from={part.from} to={part.to} W={p.W} height={p.height} t={p.t} />);
    } else {
      items.push(<Rest key={key} from={part.from} to={part.to} />);
    }
  }
  // A drawing of its own, placed at the row's top, in coordinates from that
  // top: the page paints it apart from the other rows, so a change in one
  // row repaints that row alone.
  // The drawing clips to the row and a pixel beyond its top and bottom (the strokes on its edges):
  // the cells that only hold the table's columns and draw nothing are then not shown to screen
  // readers, which pass them over.
  const width = LEFT + p.cols * p.W + RIGHT;
  const height = p.height + 2 * ROW_EDGE;
  return (
    <svg className="ladder-row" data-row={p.row} width={width} height={height} viewBox={`0 ${-ROW_EDGE} ${width} ${height}`}
      style={{ top: p.top - ROW_EDGE }} role="row" aria-rowindex={p.rowIndex}>
      <path className="ladder-grid__line" d={gridLines(p.cols, p.W, p.height)} aria-hidden="true" />
      <text className="ladder-grid__row-label" x={44} y={p.height / 2 + 4} textAnchor="end" aria-hidden="true">{p.row}</text>
      {items}
      {wires && <path className="ladder-cell__wire" d={wires} aria-hidden="true" />}
    </svg>
  );
}, (a, b) => a.row === b.row && a.top === b.top && a.height === b.height && a.cells === b.cells && a.cols === b.cols && a.W === b.W
  && a.H === b.H && a.shift === b.shift && a.textSize === b.textSize && a.boxes === b.boxes && a.layoutOf === b.layoutOf
  && a.powerSig === b.powerSig && a.mode === b.mode && a.texts === b.texts && a.tip === b.tip && a.t === b.t
  && a.rowIndex === b.rowIndex && a.idBase === b.idBase && a.live === b.live);

/** What every drawn row reads besides its own cells. */
export interface RowsInput {
  grid: RowGrid;
  extent: Extent;
  designCols: number;
  firstRow: number;
  lastRow: number;
  rowTops: number[];
  rowHeights: number[];
  W: number;
  H: number;
  shift: number;
  textSize: number;
  layoutOf: (cell: LadderCell, fp: Footprint) => BoxLayout;
  power: ReadonlyMap<string, PowerState>;
  texts: (cell: LadderCell) => CellTexts;
  tip: (cell: LadderCell, state: PowerState) => string | null;
  mode: 'addr+sym' | 'sym';
  t: (k: string, o?: Record<string, unknown>) => string;
  idBase: string;
  /** Live monitoring is on. */
  live: boolean;
}

/** The rows from firstRow to lastRow; a row's power signature changes only with the power states of its own cells and links. */
export function drawnRows(p: RowsInput, slots: ReadonlyMap<number, number>): JSX.Element[] {
  const { grid, power, rowTops } = p;
  const rows: JSX.Element[] = [];
  // In the order of the rows, each keyed by its slot: a row drawn in the slot
  // of one that left is moved, not made anew, and the page (and with it a
  // screen reader's table) keeps the rows in their order.
  const order = [...slots.keys()].sort((a, b) => a - b);
  for (const r of order) {
    const row = grid.rowAt(r) ?? null;
    let powerSig = '';
    if (power.size > 0 && row) for (const c of row.cells) powerSig += `${c.col}${power.get(posKey(r, c.col)) ?? ''}${power.get(linkKey(r, c.col)) ?? ''};`;
    rows.push(
      <Row key={slots.get(r)} row={r} top={rowTops[r]} height={p.rowHeights[r]} cells={row} cols={p.extent.cols} W={p.W} H={p.H} shift={p.shift}
        textSize={p.textSize} boxes={grid.rowBoxes(r, p.designCols)} layoutOf={p.layoutOf} power={power} powerSig={powerSig} texts={p.texts}
        tip={p.tip} mode={p.mode} t={p.t} rowIndex={r - p.extent.first + 1} idBase={p.idBase} live={p.live} />,
    );
  }
  return rows;
}

/** The vertical links from a cell down to the row below, for the drawn rows and the one above them. */
export function linkLines(p: Pick<RowsInput, 'grid' | 'extent' | 'firstRow' | 'lastRow' | 'rowTops' | 'W' | 'H' | 'shift' | 'power'>): JSX.Element[] {
  const { rowTops, W, H, shift } = p;
  const links: JSX.Element[] = [];
  for (let r = Math.max(p.extent.first, p.firstRow - 1); r <= p.lastRow; r++) {
    for (const c of p.grid.rowAt(r)?.cells ?? EMPTY_CELLS) {
      if (!c.link_to_below || c.type === 'Func') continue;
      const x = LEFT + c.col * W + W - 1;
      const y1 = rowTops[r] + H / 2 + shift;
      const y2 = (rowTops[r + 1] ?? rowTops[r] + H) + H / 2 + shift;
      const s = p.power.get(linkKey(r, c.col)) ?? 'off';
      links.push(<line key={`${r}:${c.col}`} className={`ladder-link ladder-link--${s}`} x1={x} y1={y1} x2={x} y2={y2} data-link={`${r}:${c.col}`} />);
    }
  }
  return links;
}
