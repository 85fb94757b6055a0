// Cell edits of one ladder and the restore of a ladder snapshot. Like every
// action of the project store they replace the touched records by new
// objects and leave the store untouched when nothing would change.
import type { Ladder, LadderCell, Project } from '../project/types';
import { useProjectStore } from '../project/projectStore';
import {
  clearCells, putCells, setCell, setCellResolved,
} from './operations';
import { ladderGrid, ladderWithGrid, rowGrid, sortCells, type Coords, type RowGrid } from './grid';

type Patch = Partial<Pick<LadderCell, 'type' | 'code' | 'pending' | 'link_to_below'>>;

function commitProject(next: Project): void {
  const { vk2 } = useProjectStore.getState();
  if (next === vk2.project) return;
  useProjectStore.setState({ vk2: vk2.path === undefined ? { project: next } : { path: vk2.path, project: next } });
}

/**
 * Replaces the cells of ladder `index` by the grid `fn(grid)`; nothing when
 * it answers the same grid. The new record keeps the grid, and its list is
 * put together only when something reads it.
 */
export function updateLadderGrid(index: number, fn: (grid: RowGrid) => RowGrid): void {
  const project = useProjectStore.getState().vk2.project;
  const ladder = project.ladders[index];
  if (!ladder) return;
  const grid = ladderGrid(ladder);
  const next = fn(grid);
  if (next === grid) return;
  const ladders = project.ladders.slice();
  ladders[index] = ladderWithGrid(ladder, next);
  commitProject({ ...project, ladders });
}

/** Replaces the cells of ladder `index` by `fn(cells)`; nothing when it answers the same list. */
export function updateLadderCells(index: number, fn: (cells: LadderCell[]) => LadderCell[]): void {
  updateLadderGrid(index, (grid) => {
    const cells = fn(grid.cells as LadderCell[]);
    // The new list's rows: those the edit left alone are the old list's own.
    return cells === grid.cells ? grid : rowGrid(cells, grid);
  });
}

export const ladderActions = {
  setLadderCell(index: number, at: Coords, patch: Patch): void {
    updateLadderGrid(index, (grid) => setCell(grid, at, patch));
  },
  setLadderCellResolved(index: number, at: Coords, resolved: { code: string; pending?: string }): void {
    updateLadderGrid(index, (grid) => {
      const here = grid.get(at.row, at.col);
      if (here && here.code === resolved.code && here.pending === resolved.pending) return grid;
      return setCellResolved(grid, at, resolved);
    });
  },
  removeLadderCell(index: number, at: Coords): void {
    updateLadderGrid(index, (grid) => (grid.get(at.row, at.col) ? grid.withChanges(new Map([[at.row, new Map([[at.col, null]])]])) : grid));
  },
  clearLadderCell(index: number, at: Coords): void {
    updateLadderGrid(index, (grid) => clearCells(grid, [at]));
  },
  setLadderCells(index: number, list: { at: Coords; patch: Patch }[]): void {
    updateLadderGrid(index, (grid) => list.reduce((acc, { at, patch }) => setCell(acc, at, patch), grid));
  },
  setLadderCellsResolved(index: number, list: { at: Coords; resolved: { code: string; pending?: string } }[]): void {
    updateLadderGrid(index, (grid) => list.reduce((acc, { at, resolved }) => {
      const here = acc.get(at.row, at.col);
      if (here && here.code === resolved.code && here.pending === resolved.pending) return acc;
      return setCellResolved(acc, at, resolved);
    }, grid));
  },
  clearLadderCells(index: number, list: Coords[]): void {
    updateLadderGrid(index, (grid) => clearCells(grid, list));
  },
  putLadderCells(index: number, put: LadderCell[]): void {
    updateLadderGrid(index, (grid) => (put.length === 0 ? grid : putCells(grid, put)));
  },
  replaceLadderGrid(index: number, cells: LadderCell[]): void {
    updateLadderCells(index, () => sortCells(cells));
  },
  /** Undo and redo put a whole ladder list back. */
  restoreLaddersSnapshot(ladders: Ladder[]): void {
    const project = useProjectStore.getState().vk2.project;
    if (project.ladders === ladders) return;
    commitProject({ ...project, ladders });
  },
};
