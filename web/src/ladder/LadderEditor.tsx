// The ladder editor view: tool bar, the grid drawn as SVG, the status line,
// and the cell editors and find bar over the grid. The grid has the size of
// the whole sheet: a drawing under the rows (rails), one drawing per row in
// view and a drawing over them (links, tips, marquee); a row is drawn again only when
// its grid row, its boxes or what its cells show change, and the selection
// marks, the slot cursor and the status line follow the selection on their
// own, so an edit draws one row again and a cursor move none.
import { useCallback, useId, useRef, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { useProjectStore } from '../project/projectStore';
import { CellEditorHost } from './CellEditors';
import { useBoxLayouts, useCellTexts, useCellTip, useLiveView, useTimerPresets } from './editorCells';
import { GridCursor, useCellEditing, useFocusRequests, useGridCursor, useProblemReveal, useSelectionFollowing } from './editorFollow';
import { rowsInView, rowsPerView, useLadderDesign, useRowGeometry, useRowGrid, useRowsInView, type CanvasViewSource } from './editorSheet';
import { FindBar, useFindStore } from './FindBar';
import { BoxTips, LiveCellTold, StatusLine, marqueeFrame } from './GridOverlays';
import type { Coords, Footprints } from './grid';
import { BOTTOM, LEFT, RIGHT, TOP, drawnRows, linkLines, type RowsInput } from './GridRows';
import { useGridInput } from './gridInput';
import { rowSlots } from './rowParts';
import { Toolbar } from './LadderToolbar';
import { useLadderSelectionStore } from './selection';
import './ladder.css';

export function LadderEditor({ index }: { index: number }) {
  const { t } = useTranslation();
  const ladder = useProjectStore((s) => s.vk2.project.ladders[index]);
  const symbols = useProjectStore((s) => s.vk2.project.symbols);
  const { W, H, designCols, textSize, mode, format, shift } = useLadderDesign();
  const hasSelection = useLadderSelectionStore((s) => s.selected !== null);
  const findOpen = useFindStore((s) => s.open);
  const gridRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLDivElement>(null);
  const focusGrid = useCallback(() => gridRef.current?.focus({ preventScroll: true }), []);
  const idBase = `ladder-cell${useId().replace(/:/g, '')}`;

  // What is drawn: the grid's rows, their places on the sheet, and what their cells show.
  const { grid, lastGrid } = useRowGrid(ladder);
  const extent = grid.extent(designCols);
  const fps = grid.footprints(designCols);
  const { liveEnabled, byAddress, globals, arduinoVars, symbolByAddress, liveInput, power } = useLiveView(grid, symbols);
  const { rowHeights, rowTops } = useRowGeometry(liveEnabled ? grid : null, extent, H, format);
  const width = LEFT + extent.cols * W + RIGHT;
  const height = rowTops[extent.rows + 1] + BOTTOM;
  const { ticks, timers } = useTimerPresets();
  const layoutOf = useBoxLayouts({
    labels: grid.labels, W, H, textSize, shift, mode, format, symbolByAddress, liveEnabled, byAddress, timers, ticks, symbols,
  });
  const texts = useCellTexts({ t, symbolByAddress, arduinoVars, liveEnabled, liveInput, format, timers });
  const tip = useCellTip(globals, t);
  const { followView, rowAtY, view } = useRowsInView(canvasRef, rowTops, extent);

  // What the editor follows, and the input it takes.
  const scrollTo = useSelectionFollowing({ index, designCols, lastGrid, fps, canvasRef, W, H, rowTops, rowHeights, followView });
  useProblemReveal(index, fps, extent.first, scrollTo, focusGrid);
  useFocusRequests(focusGrid);
  const pointer = useGridCursor({ gridRef, idBase, extent, fps });
  const { editing, closeEditor } = useCellEditing(index, grid, focusGrid);
  const pageRows = useCallback((row: number, down: boolean) => rowsPerView(rowHeights, row, down, view.get().height, extent),
    [rowHeights, view, extent]);
  const { marquee, handlers } = useGridInput({
    gridRef, editing: editing !== null, grid, fps, extent, W, rowAtY, layoutOf, format, focusGrid, pageRows, t,
  });

  const gridBottom = rowTops[extent.rows + 1];
  const right = LEFT + extent.cols * W;
  return (
    <div className="ladder-editor" aria-label={t('common:landmarks.ladderEditor')} data-ladder={ladder?.name}>
      <Toolbar disabled={!hasSelection} focusGrid={focusGrid} />
      <div className="ladder-editor__canvas" ref={canvasRef}>
        <div className="ladder-editor__sheet" style={{ width, height }}>
          <div
            ref={gridRef} className="ladder-grid" role="grid" aria-label={t('ladder:grid.ariaLabel')} aria-multiselectable="true"
            aria-rowcount={extent.rows - extent.first + 1} aria-colcount={extent.cols} tabIndex={0} style={{ width, height }}
            {...handlers}
          >
            <svg className="ladder-grid__sheet" aria-hidden="true" width={width} height={height} viewBox={`0 0 ${width} ${height}`}>
              <line className="ladder-grid__line" x1={LEFT} y1={gridBottom} x2={right} y2={gridBottom} />
              <line className={`ladder-grid__rail${liveEnabled ? ' ladder-grid__rail--energized' : ''}`} x1={LEFT} y1={TOP} x2={LEFT} y2={gridBottom} />
              <line className="ladder-grid__rail" x1={right} y1={TOP} x2={right} y2={gridBottom} />
            </svg>
            <GridCursor pointer={pointer} />
            <RowsInView view={view} rowAtY={rowAtY} marquee={marquee} fps={fps} rows={{
              grid, extent, designCols, rowTops, rowHeights, W, H, shift, textSize, layoutOf, power, texts, tip, mode, t, idBase,
              live: liveEnabled,
            }} />
          </div>
          {editing && editing.ladderIndex === index && (
            <CellEditorHost target={editing} x={LEFT + editing.col * W} y={rowTops[editing.row] ?? TOP} W={W} onClose={closeEditor} />
          )}
        </div>
      </div>
      {findOpen && <FindBar onClose={focusGrid} />}
      <StatusLine grid={grid} t={t} />
      <LiveCellTold grid={grid} fps={fps} live={liveEnabled} texts={texts} power={power} layoutOf={layoutOf} t={t} gridRef={gridRef} />
    </div>
  );
}

/** The rows in view and what is drawn over them (links, box tips, the
 * marquee): they alone follow the canvas's scrolling, so a cursor move that
 * scrolls draws them and not the editor. */
function RowsInView(p: {
  view: CanvasViewSource; rowAtY: (y: number) => number; marquee: { from: Coords; to: Coords } | null;
  fps: Footprints; rows: Omit<RowsInput, 'firstRow' | 'lastRow'>;
}) {
  const view = useSyncExternalStore(p.view.subscribe, p.view.get);
  const { grid, extent, W, textSize, rowTops, rowHeights, layoutOf } = p.rows;
  const { firstRow, lastRow } = rowsInView(view, p.rowAtY, extent);
  const rows: RowsInput = { ...p.rows, firstRow, lastRow };
  const slots = useRef(new Map<number, number>());
  slots.current = rowSlots(slots.current, firstRow, lastRow);
  const width = LEFT + extent.cols * W + RIGHT;
  const height = rowTops[extent.rows + 1] + BOTTOM;
  return (
    <>
      {drawnRows(rows, slots.current)}
      <svg className="ladder-grid__sheet ladder-grid__over" aria-hidden="true" width={width} height={height} viewBox={`0 0 ${width} ${height}`}>
        <g className="ladder-link-layer">{linkLines(rows)}</g>
        <BoxTips grid={grid} fps={p.fps} layoutOf={layoutOf} firstRow={firstRow} lastRow={lastRow} first={extent.first} W={W}
          textSize={textSize} width={width} rowTops={rowTops} rowHeights={rowHeights} />
        {marqueeFrame(p.marquee, W, rowTops)}
      </svg>
    </>
  );
}
