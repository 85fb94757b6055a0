// What the ladder editor draws over its rows and beside them, each part
// subscribed to what it shows on its own: the whole text of a shortened box
// under the pointer and the cursor, the marquee of a drag selection, and the
// status line.
import { memo, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { create } from 'zustand';
import type { LadderCell } from '../project/types';
import { announceAtOnce, announcesNatively, useAnnounced } from '../services/announce';
import type { BoxLayout } from './boxLayout';
import type { CellTexts } from './CellShape';
import { LEFT, kindLabel } from './GridRows';
import { isEmptyCell, posKey, type Coords, type Footprint, type Footprints, type RowGrid } from './grid';
import { LiveChangeTeller, liveChangeText, liveNamePart } from './liveNames';
import type { PowerState } from './power';
import { useLadderSelectionStore } from './selection';
import { cellPlace } from '../project/cellPlace';

/** The status line: the selected position, subscribed to on its own. It is
 * given the editor's translation function: it draws again on every cursor
 * move, and asks the catalogue nothing then. */
export const StatusLine = memo(function StatusLine({ grid, t }: { grid: RowGrid; t: (k: string) => string }) {
  const selected = useLadderSelectionStore((s) => s.selected);
  // Looked up once per language, not on every cursor move.
  const texts = useMemo(() => ({ hint: t('ladder:status.hint'), selected: t('ladder:status.selected'), empty: t('ladder:status.emptyCell') }), [t]);
  const selectedCell = selected ? grid.get(selected.row, selected.col) : undefined;
  let status = texts.hint;
  if (selected) {
    const kind = selectedCell && !isEmptyCell(selectedCell) ? kindLabel(t, selectedCell.type) : texts.empty;
    status = `${texts.selected}: ${cellPlace(selected.row, selected.col)} · ${kind}${selectedCell?.code ? ` · ${selectedCell.code}` : ''}`;
  }
  useAnnounced(status);
  // The text stands in a box of its own, placed and sized without it, so that
  // a new text on every cursor move lays out that box alone.
  return <div className="ladder-editor__status" aria-live="polite"><span className="ladder-editor__status-text">{status}</span></div>;
});

/**
 * The cell under the cursor tells a change of its live state while the grid
 * has the focus (its name carries the state, but a reader keeps the name it
 * met the cell by): the cell's operand and its new state, at most once a
 * second. Arriving on a cell tells nothing here: the reader says its name.
 * Subscribed to the cursor on its own, so that a cursor move draws no more.
 */
export function LiveCellTold(p: {
  grid: RowGrid; fps: Footprints; live: boolean; texts: (cell: LadderCell) => CellTexts; power: ReadonlyMap<string, PowerState>;
  layoutOf: (cell: LadderCell, fp: Footprint) => BoxLayout; t: (k: string, o?: Record<string, unknown>) => string;
  gridRef: RefObject<HTMLElement | null>;
}) {
  const active = useLadderSelectionStore((s) => s.active);
  const [told, setTold] = useState({ text: '', n: 0 });
  const teller = useRef<LiveChangeTeller | null>(null);
  if (teller.current === null) {
    const grid = p.gridRef;
    teller.current = new LiveChangeTeller((said) => {
      if (!grid.current || document.activeElement !== grid.current) return;
      // Not taken over by a text that follows at once (a write's outcome that the same frame confirmed).
      announceAtOnce(said);
      setTold((was) => ({ text: said, n: was.n + 1 }));
    });
  }
  let key: string | null = null;
  let text = '';
  if (p.live && active) {
    const col = p.fps.coveredBy(active.row, active.col) ?? active.col;
    const cell = p.grid.get(active.row, col);
    if (cell && !isEmptyCell(cell)) {
      const fp = cell.type === 'Func' ? p.fps.box(cell.row, cell.col) : undefined;
      const texts = p.texts(cell);
      const part = liveNamePart(p.t, cell, p.power.get(posKey(cell.row, cell.col)) ?? 'off', texts, fp ? p.layoutOf(cell, fp) : null);
      key = `${cell.row}:${cell.col}:${cell.type}:${cell.code ?? ''}`;
      text = part ? liveChangeText(cell, texts, part) : '';
    }
  }
  useEffect(() => { teller.current?.follow(key, text); }, [key, text]);
  useEffect(() => () => teller.current?.cancel(), []);
  // In a browser the page's own status region tells it; the desktop window's web view tells none.
  if (announcesNatively()) return null;
  return <div className="visually-hidden" role="status" data-live-told>{told.text && <span key={told.n}>{told.text}</span>}</div>;
}

/** The position under the pointer. Only the box tips show it, so it lives
 * apart from the editor's state: the pointer crossing cells (also as the grid
 * scrolls under a resting pointer) draws the tips again, not the editor. */
const useHoverStore = create<{ at: Coords | null }>(() => ({ at: null }));
export const setHover = (at: Coords | null) => {
  const was = useHoverStore.getState().at;
  if (at?.row !== was?.row || at?.col !== was?.col) useHoverStore.setState({ at });
};

/** The whole text of a shortened box, over the box under the pointer and over the cursor's box. */
export function BoxTips(p: {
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

/** The frame of a drag selection, from the pressed cell to the one under the pointer. */
export function marqueeFrame(marquee: { from: Coords; to: Coords } | null, W: number, rowTops: number[]): JSX.Element | null {
  if (!marquee) return null;
  return (
    <rect className="ladder-marquee"
      x={LEFT + Math.min(marquee.from.col, marquee.to.col) * W}
      y={rowTops[Math.min(marquee.from.row, marquee.to.row)]}
      width={(Math.abs(marquee.to.col - marquee.from.col) + 1) * W}
      height={rowTops[Math.max(marquee.from.row, marquee.to.row) + 1] - rowTops[Math.min(marquee.from.row, marquee.to.row)]} />
  );
}
