// The ladder editor's sheet: the geometry the design settings give it, the
// grid kept by row, the rows' heights and tops, and the rows in view.
import { useCallback, useLayoutEffect, useMemo, useRef, type MutableRefObject, type RefObject } from 'react';
import type { Ladder, LadderCell } from '../project/types';
import { useProjectStore } from '../project/projectStore';
import { useDesignSettingsStore } from './designSettingsStore';
import { effectiveGeometry, effectiveTextSize } from './design';
import { useCellNumberFormatStore, useSymbolDisplayModeStore } from './displayPrefs';
import { TOP } from './GridRows';
import { isComparisonContact, type NumberFormat } from './power';
import { ladderGrid, rowGrid, type Extent, type RowGrid } from './grid';

const OVERSCAN = 3;

export interface LadderDesign {
  W: number;
  H: number;
  designCols: number;
  textSize: number;
  mode: 'addr+sym' | 'sym';
  format: NumberFormat;
  /** How far the wires sit below a cell's top, to leave room for the operand lines. */
  shift: number;
}

/** The cell size and columns of the global design or the project's own, and how cells show operands and values. */
export function useLadderDesign(): LadderDesign {
  const projectDesign = useProjectStore((s) => s.vk2.project.ladder_design);
  const globalDesign = useDesignSettingsStore((s) => s.globalConfig);
  const { cellWidth: W, cellHeight: H, cols: designCols } = effectiveGeometry(globalDesign, projectDesign);
  const textSize = effectiveTextSize(globalDesign, projectDesign) ?? 13;
  const mode = useSymbolDisplayModeStore((s) => s.mode);
  const format = useCellNumberFormatStore((s) => s.format);
  const shift = mode === 'addr+sym' ? 14 : 3;
  return { W, H, designCols, textSize, mode, format, shift };
}

const NO_CELLS: readonly LadderCell[] = [];

/** The ladder's grid by row: an edit gives a grid that shares the rows it left alone. The ref holds the last grid made. */
export function useRowGrid(ladder: Ladder | undefined): { grid: RowGrid; lastGrid: MutableRefObject<RowGrid | undefined> } {
  const lastGrid = useRef<RowGrid | undefined>(undefined);
  const grid = useMemo(() => (ladder ? ladderGrid(ladder, lastGrid.current) : rowGrid(NO_CELLS, lastGrid.current)), [ladder]);
  lastGrid.current = grid;
  return { grid, lastGrid };
}

/**
 * Each row's height and top. Rows grow only while monitoring shows comparison
 * values: the heights follow the cells only then (comparisonCells is null otherwise).
 */
export function useRowGeometry(comparisonCells: RowGrid | null, extent: Extent, H: number, format: NumberFormat) {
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
  return { rowHeights, rowTops };
}

/** The scroll position and height of the canvas, as the rows in view follow it. */
export interface CanvasView {
  top: number;
  height: number;
}

/** The canvas view as a small store of its own: the rows in view subscribe to
 * it, so that a scroll draws those rows again and not the whole editor. */
export interface CanvasViewSource {
  get(): CanvasView;
  subscribe(listener: () => void): () => void;
}

/**
 * The rows in view (and a few around them), following the canvas's scroll
 * position and size. An unchanged position asks for no update at all: even an
 * update that ends in the same state draws the rows once more.
 */
export function useRowsInView(canvasRef: RefObject<HTMLDivElement>, rowTops: number[], extent: Extent) {
  const source = useMemo(() => {
    let view: CanvasView = { top: 0, height: 800 };
    const listeners = new Set<() => void>();
    return {
      get: () => view,
      subscribe(listener: () => void) {
        listeners.add(listener);
        return () => { listeners.delete(listener); };
      },
      set(next: CanvasView) {
        if (next.top === view.top && next.height === view.height) return;
        view = next;
        for (const l of listeners) l();
      },
    };
  }, []);
  const followView = useCallback((el: HTMLElement) => {
    source.set({ top: el.scrollTop, height: el.clientHeight || 800 });
  }, [source]);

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
  }, [canvasRef, followView]);

  /** The row at a height on the sheet (the first row above the grid). */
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
  return { followView, rowAtY, view: source as CanvasViewSource };
}

/** The first and last row drawn for a canvas view. */
export function rowsInView(view: CanvasView, rowAtY: (y: number) => number, extent: Extent): { firstRow: number; lastRow: number } {
  return {
    firstRow: Math.max(extent.first, rowAtY(view.top - 8) - OVERSCAN),
    lastRow: Math.min(extent.rows, rowAtY(view.top + view.height) + OVERSCAN),
  };
}

/** The whole rows a view `height` high holds beyond `row`, going down (or up) within the grid: what
 * PageDown (PageUp) moves by, at least one row. */
export function rowsPerView(rowHeights: readonly number[], row: number, down: boolean, height: number, extent: Extent): number {
  let rows = 0;
  let used = 0;
  for (let r = down ? row + 1 : row - 1; r >= extent.first && r <= extent.rows; r += down ? 1 : -1) {
    used += rowHeights[r];
    if (used > height) break;
    rows++;
  }
  return Math.max(1, rows);
}
