// What the ladder editor follows outside its own drawing: the selection
// (anchored on a box, scrolled into view), a problem to reveal, a request to
// take the keyboard back, and requests to open the cell editor. The selection
// is followed through store subscriptions, not by drawing the editor again.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MutableRefObject, type RefObject } from 'react';
import { useProjectStore } from '../project/projectStore';
import { topmostModal } from '../shell/keyboard';
import { useProblemsStore } from '../build/problemsStore';
import { useLadderFocusRequestStore } from '../serial/writeMemory';
import type { EditTarget } from './CellEditors';
import { requestEditAtSelection, ladderTabActive } from './editorCommands';
import { useCellEditRequestStore } from './editRequest';
import { EMPTY_CELLS, LEFT, TOP, cellId } from './GridRows';
import { ladderGrid, resolveAnchor, rowGrid, type Coords, type Extent, type Footprints, type RowGrid } from './grid';
import { useLadderSelectionStore } from './selection';

export interface SelectionFollowInput {
  index: number;
  designCols: number;
  lastGrid: MutableRefObject<RowGrid | undefined>;
  fps: Footprints;
  canvasRef: RefObject<HTMLDivElement>;
  W: number;
  H: number;
  rowTops: number[];
  rowHeights: number[];
  followView: (el: HTMLElement) => void;
}

/**
 * The scroll position along one axis that shows a cell starting at `start`
 * and `size` long (with a margin of 8), moved to the nearest edge; a cell of
 * the first column or row scrolls fully back, so that the row numbers or
 * the column header and the whole focus outline show beside it.
 */
export function followAxis(scroll: number, view: number, start: number, size: number, first: boolean): number {
  const near = start + 8;
  if (first && start + size + 8 <= view) return 0;
  if (near < scroll) return start;
  if (near + size > scroll + view) return near + size - view + 8;
  return scroll;
}

/**
 * The selection: cleared when another project opens; a single cell inside a
 * box selects its anchor; the selected cell is scrolled into view. Answers the
 * scroll to a position.
 */
export function useSelectionFollowing(p: SelectionFollowInput): (at: Coords) => void {
  const { index, designCols, lastGrid, fps, canvasRef, W, H, rowTops, rowHeights, followView } = p;
  const epoch = useProjectStore((s) => s.projectEpoch);
  useEffect(() => {
    useLadderSelectionStore.getState().clear();
  }, [epoch]);
  // Followed outside rendering, as the scrolling below: the editor does not draw again for a cursor move.
  const anchorSelection = useCallback(() => {
    const s = useLadderSelectionStore.getState();
    if (s.selectedCells.size !== 1 || !s.selected) return;
    const now = useProjectStore.getState().vk2.project.ladders[index];
    const anchor = resolveAnchor((now ? ladderGrid(now, lastGrid.current) : rowGrid(EMPTY_CELLS, lastGrid.current)).footprints(designCols), s.selected);
    if (anchor.row !== s.selected.row || anchor.col !== s.selected.col) s.selectSingle(anchor);
  }, [index, designCols, lastGrid]);
  useEffect(() => {
    anchorSelection();
  }, [fps, anchorSelection]);

  // The selected cell is scrolled into view (nearest edge).
  const scrollTo = useCallback((at: Coords) => {
    const el = canvasRef.current;
    if (!el) return;
    const top = rowTops[at.row] ?? TOP;
    // Each position and size read once: every read asks the page for an up-to-date layout.
    const scrollTop = el.scrollTop;
    const scrollLeft = el.scrollLeft;
    const y = followAxis(scrollTop, el.clientHeight, top, rowHeights[at.row] ?? H, top <= TOP);
    const x = followAxis(scrollLeft, el.clientWidth, LEFT + at.col * W, W, at.col === 0);
    if (y !== scrollTop) el.scrollTop = y;
    if (x !== scrollLeft) el.scrollLeft = x;
    // The rows drawn follow at once, in the same frame as the cursor.
    followView(el);
  }, [canvasRef, W, H, rowTops, rowHeights, followView]);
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
  return scrollTo;
}

/** A problem's cell from the problems panel: selected and scrolled to, once per request. */
export function useProblemReveal(index: number, fps: Footprints, first: number, scrollTo: (at: Coords) => void, focusGrid: () => void) {
  const ladderReveal = useProblemsStore((s) => s.ladderReveal);
  const revealed = useRef(0);
  useEffect(() => {
    if (!ladderReveal || ladderReveal.seq === revealed.current || ladderReveal.ladderIndex !== index) return;
    revealed.current = ladderReveal.seq;
    const at = resolveAnchor(fps, { row: Math.max(first, ladderReveal.row), col: Math.max(0, ladderReveal.col) });
    useLadderSelectionStore.getState().selectSingle(at);
    scrollTo(at);
    focusGrid();
  }, [ladderReveal, index, fps, first, scrollTo, focusGrid]);
}

/** Another part of the interface hands the keyboard back to the grid (a closed popup or dialog). */
export function useFocusRequests(focusGrid: () => void) {
  const focusSeq = useLadderFocusRequestStore((s) => s.seq);
  const focusSeen = useRef(focusSeq);
  useEffect(() => {
    if (focusSeq === focusSeen.current) return;
    focusSeen.current = focusSeq;
    const idle = !document.activeElement || document.activeElement === document.body;
    if (idle && ladderTabActive()) focusGrid();
  }, [focusSeq, focusGrid]);
}

/**
 * The cell editor over the grid: opened by an edit request at a cell, and by
 * an Enter pressed while nothing holds the focus, as on the grid; closing it
 * gives the keyboard back to the grid.
 */
export function useCellEditing(index: number, grid: RowGrid, focusGrid: () => void) {
  const [editing, setEditing] = useState<EditTarget | null>(null);
  const pendingEdit = useCellEditRequestStore((s) => s.pendingEdit);
  useEffect(() => {
    if (!pendingEdit) return;
    useCellEditRequestStore.getState().consumePendingEdit();
    if (editing) return;
    const cell = grid.get(pendingEdit.row, pendingEdit.col) ?? null;
    const s = useLadderSelectionStore.getState();
    const slot = s.activeSlot && s.activeSlot.row === pendingEdit.row && s.activeSlot.col === pendingEdit.col ? s.activeSlot.slot : null;
    setEditing({ ladderIndex: index, row: pendingEdit.row, col: pendingEdit.col, cell, mode: pendingEdit.mode, slot, placed: pendingEdit.placed });
  }, [pendingEdit, editing, grid, index]);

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
  return { editing, closeEditor };
}

export interface GridCursorInput {
  gridRef: RefObject<HTMLDivElement>;
  idBase: string;
  extent: Extent;
  fps: Footprints;
}

/** Points the grid's active descendant at a position's cell, or at none. */
export type CursorPointer = MutableRefObject<(active: Coords | null) => void>;

/**
 * The grid's cursor as keyboard and screen readers meet it. The grid names
 * the cursor's cell as its active descendant (through `GridCursor`, which
 * follows the selection store on its own so that a cursor move renders
 * nothing else). When the grid takes the focus other than by a press of the
 * mouse (which picks a cell itself) and no cell is active, the cursor starts
 * on its first cell, so that the tool keys act at once (the selection, shared
 * by the project's ladders, otherwise keeps the cell last used). On every
 * focus the active descendant is pointed again two frames later: a screen
 * reader that met the grid itself first then hears the cell too.
 */
export function useGridCursor(p: GridCursorInput): CursorPointer {
  const { gridRef, idBase } = p;
  const place = useRef({ extent: p.extent, fps: p.fps });
  place.current = { extent: p.extent, fps: p.fps };
  const pointer: CursorPointer = useRef(() => {});
  useEffect(() => {
    const grid = gridRef.current;
    if (!grid) return;
    let repoint = 0;
    let pressed = false;
    const point = (active: Coords | null) => {
      if (repoint) return;
      if (active) grid.setAttribute('aria-activedescendant', cellId(idBase, active.row, active.col));
      else grid.removeAttribute('aria-activedescendant');
    };
    pointer.current = point;
    point(useLadderSelectionStore.getState().active);
    const onPress = () => {
      pressed = true;
      setTimeout(() => { pressed = false; });
    };
    const onFocus = () => {
      const s = useLadderSelectionStore.getState();
      if (!s.active && !pressed) {
        const { extent, fps } = place.current;
        s.selectSingle(resolveAnchor(fps, { row: extent.first, col: 0 }));
      }
      cancelAnimationFrame(repoint);
      grid.removeAttribute('aria-activedescendant');
      // Two frames: a grid shown again (its tab brought to the front) has
      // its focus told with the frame after the one that focused it, and a
      // cell told before that is passed over.
      repoint = requestAnimationFrame(() => {
        repoint = requestAnimationFrame(() => {
          repoint = 0;
          point(useLadderSelectionStore.getState().active);
        });
      });
    };
    grid.addEventListener('mousedown', onPress);
    grid.addEventListener('focus', onFocus);
    return () => {
      pointer.current = () => {};
      cancelAnimationFrame(repoint);
      grid.removeEventListener('mousedown', onPress);
      grid.removeEventListener('focus', onFocus);
    };
  }, [gridRef, idBase]);
  return pointer;
}

/**
 * The active descendant follows the cursor once the cells drawn for the new
 * cursor are on the page (a layout effect of the same commit): an empty
 * position becomes a cell screen readers meet only while it holds the cursor
 * or the selection, and a screen reader is told of a cell it can already see.
 */
export function GridCursor({ pointer }: { pointer: CursorPointer }): null {
  const active = useLadderSelectionStore((s) => s.active);
  useLayoutEffect(() => {
    pointer.current(active);
  }, [active, pointer]);
  return null;
}
