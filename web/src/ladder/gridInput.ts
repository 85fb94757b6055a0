// The ladder grid's mouse and keyboard: a click selects (Shift a range,
// Ctrl a cell more), a drag draws a marquee over a range, a double click
// edits, the context menu offers monitoring, number formats and row and
// cell edits, and a tool dropped from the tool bar is placed where it lands.
import { useCallback, useEffect, useRef, useState, type DragEvent, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';
import type { CellKind, LadderCell } from '../project/types';
import { openedByKeyboard, useContextMenuStore, type MenuItem } from '../services/contextMenuStore';
import { runCommand } from '../shell/commandMap';
import { useLiveMonitorStore } from '../serial/liveMonitorStore';
import { slotAt, type BoxLayout } from './boxLayout';
import { useCellNumberFormatStore } from './displayPrefs';
import {
  applyTool, deleteCellShiftAtSelection, deleteRowAtSelection, insertCellAtSelection, insertRowAtSelection, requestEditAtSelection,
  travelCursor,
} from './editorCommands';
import { useCellEditRequestStore } from './editRequest';
import { useFindStore } from './FindBar';
import { setHover } from './GridOverlays';
import { LEFT } from './GridRows';
import { resolveAnchor, type Coords, type Extent, type Footprint, type Footprints, type RowGrid } from './grid';
import { ITEM_TYPE } from './LadderToolbar';
import type { NumberFormat } from './power';
import { useLadderSelectionStore, type Travel } from './selection';

type Translate = (k: string, o?: Record<string, unknown>) => string;

/** The number formats of the context menu, each with the key of its name. */
const FORMATS: [NumberFormat, string][] = [
  ['signed-decimal', 'ladder:format.signedDecimal'], ['unsigned-decimal', 'ladder:format.unsignedDecimal'], ['hex', 'ladder:format.hex'],
  ['binary', 'ladder:format.binary'], ['float', 'ladder:format.float'],
];

/** The grid's context menu: monitoring and upload, the number formats, the value write, and the cell and row edits. */
function cellMenuItems(t: Translate, format: NumberFormat, focusGrid: () => void): MenuItem[] {
  const liveOn = useLiveMonitorStore.getState().enabled;
  const after = (f: () => void) => () => {
    f();
    requestAnimationFrame(focusGrid);
  };
  return [
    {
      // The serial feature's switch, with its port and upload checks.
      label: t(liveOn ? 'ladder:contextMenu.monitoringOff' : 'ladder:contextMenu.monitoringOn'), shortcutCommand: 'view.toggleMonitoring',
      action: () => void runCommand('view.toggleMonitoring'),
    },
    { label: t('ladder:contextMenu.upload'), shortcutCommand: 'build.upload', action: () => void runCommand('build.upload') },
    { separator: true },
    ...FORMATS.map(([f, key]) => ({ label: t(key), selected: f === format, action: () => useCellNumberFormatStore.getState().setFormat(f) })),
    { separator: true },
    { label: t('ladder:contextMenu.writeMemory'), shortcutCommand: 'editor.forceMemory', action: () => void runCommand('editor.forceMemory') },
    { separator: true },
    { label: t('ladder:contextMenu.insertCell'), shortcutCommand: 'editor.insertCell', action: after(insertCellAtSelection) },
    { label: t('ladder:contextMenu.deleteCellShift'), shortcutCommand: 'editor.deleteCellShift', action: after(deleteCellShiftAtSelection) },
    { label: t('ladder:contextMenu.insertRow'), shortcutCommand: 'editor.insertRow', action: after(insertRowAtSelection) },
    { label: t('ladder:contextMenu.deleteRow'), shortcutCommand: 'editor.deleteRow', action: after(deleteRowAtSelection) },
  ];
}

/** The travel keys of a grid, plain and with Ctrl; Shift extends the selection. */
const TRAVEL_KEYS: Record<string, [Travel, Travel | null]> = {
  Home: ['rowStart', 'first'], End: ['rowEnd', 'last'], PageUp: ['pageUp', null], PageDown: ['pageDown', null],
};

/** The travel a key press asks for, or null. */
export function travelOfKey(e: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean }): Travel | null {
  const keys = TRAVEL_KEYS[e.key];
  if (!keys || e.altKey || e.metaKey) return null;
  return e.ctrlKey ? keys[1] : keys[0];
}

/** The grid's own keys: Escape ends monitoring, Enter edits the selected cell (Shift+Enter its symbol), Ctrl+F finds its code,
 * and the travel keys move the cursor as the arrows do, a row's or the grid's length or a view at a time. */
function gridKeyDown(e: ReactKeyboardEvent, grid: RowGrid, pageRows: (row: number, down: boolean) => number) {
  const travel = travelOfKey(e);
  if (travel) {
    e.preventDefault();
    const row = useLadderSelectionStore.getState().active?.row ?? 1;
    travelCursor(travel, travel === 'pageUp' || travel === 'pageDown' ? pageRows(row, travel === 'pageDown') : 1, e.shiftKey);
    return;
  }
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
}

const dragOver = (e: DragEvent) => {
  if (e.dataTransfer.types.includes(ITEM_TYPE)) {
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  }
};

export interface GridInputContext {
  gridRef: RefObject<HTMLDivElement>;
  /** While the cell editor is open, the grid takes no input. */
  editing: boolean;
  grid: RowGrid;
  fps: Footprints;
  extent: Extent;
  W: number;
  rowAtY: (y: number) => number;
  layoutOf: (cell: LadderCell, fp: Footprint) => BoxLayout;
  format: NumberFormat;
  focusGrid: () => void;
  /** The rows a view holds from a row, going down or up. */
  pageRows: (row: number, down: boolean) => number;
  t: Translate;
}

/** Where a pointer event falls on the grid: the cell under it and the pointer's x on the sheet, and a box's operand slot there. */
function useGridHit(p: Pick<GridInputContext, 'gridRef' | 'grid' | 'fps' | 'extent' | 'W' | 'rowAtY' | 'layoutOf'>) {
  const { gridRef, grid, fps, extent, W, rowAtY, layoutOf } = p;
  const hit = useCallback((e: { clientX: number; clientY: number }): { at: Coords; x: number } | null => {
    const el = gridRef.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const x = e.clientX - r.left;
    const y = e.clientY - r.top;
    const col = Math.min(extent.cols - 1, Math.max(0, Math.floor((x - LEFT) / W)));
    const row = Math.min(extent.rows, Math.max(extent.first, rowAtY(y)));
    return { at: { row, col }, x };
  }, [gridRef, extent, W, rowAtY]);
  const slotUnder = useCallback((at: Coords, x: number): number | undefined => {
    const fp = fps.box(at.row, at.col);
    const cell = grid.get(at.row, at.col);
    if (!fp || !cell || cell.type !== 'Func') return undefined;
    return slotAt(layoutOf(cell, fp), x - (LEFT + at.col * W)) ?? undefined;
  }, [fps, grid, layoutOf, W]);
  return { hit, slotUnder };
}

/** The grid's event handlers, and the marquee of a drag selection in progress. */
export function useGridInput(p: GridInputContext) {
  const { editing, grid, fps, format, focusGrid, t } = p;
  const [marquee, setMarquee] = useState<{ from: Coords; to: Coords } | null>(null);
  useEffect(() => () => setHover(null), []);

  const { hit, slotUnder } = useGridHit(p);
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
    let point = { x: e.clientX, y: e.clientY };
    let at: Coords;
    if (openedByKeyboard()) {
      // From the keyboard the menu belongs to the cursor cell, and opens below it.
      at = resolveAnchor(fps, useLadderSelectionStore.getState().active ?? { row: p.extent.first, col: 0 });
      const cell = p.gridRef.current?.querySelector(`[data-row="${at.row}"][data-col="${at.col}"]`)?.getBoundingClientRect();
      if (cell) point = { x: cell.left, y: cell.bottom };
    } else {
      const h = hit(e);
      if (!h) return;
      at = resolveAnchor(fps, h.at);
    }
    useLadderSelectionStore.getState().selectSingle(at);
    useContextMenuStore.getState().open({ ...point, items: cellMenuItems(t, format, focusGrid) });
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
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (!editing) gridKeyDown(e, grid, p.pageRows);
  };
  const handlers = {
    onMouseDown, onMouseMove, onMouseLeave: () => setHover(null), onMouseUp, onClick, onDoubleClick, onContextMenu, onDragOver: dragOver, onDrop,
    onKeyDown,
  };
  return { marquee, handlers };
}
