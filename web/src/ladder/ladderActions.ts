// Cell edits of one ladder and the restore of a ladder snapshot. Like every
// action of the project store they replace the touched records by new
// objects and leave the store untouched when nothing would change.
import type { Ladder, LadderCell, Project } from '../project/types';
import { useProjectStore } from '../project/projectStore';
import {
  clearCells, putCells, setCell, setCellResolved,
} from './operations';
import { rowGrid, sortCells, type Coords } from './grid';

type Patch = Partial<Pick<LadderCell, 'type' | 'code' | 'pending' | 'link_to_below'>>;

function commitProject(next: Project): void {
  const { vk2 } = useProjectStore.getState();
  if (next === vk2.project) return;
  useProjectStore.setState({ vk2: vk2.path === undefined ? { project: next } : { path: vk2.path, project: next } });
}

/** Replaces the cells of ladder `index` by `fn(cells)`; nothing when it answers the same list. */
export function updateLadderCells(index: number, fn: (cells: LadderCell[]) => LadderCell[]): void {
  const project = useProjectStore.getState().vk2.project;
  const ladder = project.ladders[index];
  if (!ladder) return;
  const cells = fn(ladder.cells);
  if (cells === ladder.cells) return;
  // The new list's rows: those the edit left alone are the old list's own.
  rowGrid(cells, rowGrid(ladder.cells));
  const ladders = project.ladders.slice();
  ladders[index] = { ...ladder, cells };
  commitProject({ ...project, ladders });
}

export const ladderActions = {
  setLadderCell(index: number, at: Coords, patch: Patch): void {
    updateLadderCells(index, (cells) => setCell(cells, at, patch));
  },
  setLadderCellResolved(index: number, at: Coords, resolved: { code: string; pending?: string }): void {
    updateLadderCells(index, (cells) => {
      const here = rowGrid(cells).get(at.row, at.col);
      if (here && here.code === resolved.code && here.pending === resolved.pending) return cells;
      return setCellResolved(cells, at, resolved);
    });
  },
  removeLadderCell(index: number, at: Coords): void {
    updateLadderCells(index, (cells) => {
      const next = cells.filter((c) => c.row !== at.row || c.col !== at.col);
      return next.length === cells.length ? cells : next;
    });
  },
  clearLadderCell(index: number, at: Coords): void {
    updateLadderCells(index, (cells) => clearCells(cells, [at]));
  },
  setLadderCells(index: number, list: { at: Coords; patch: Patch }[]): void {
    updateLadderCells(index, (cells) => list.reduce((acc, { at, patch }) => setCell(acc, at, patch), cells));
  },
  setLadderCellsResolved(index: number, list: { at: Coords; resolved: { code: string; pending?: string } }[]): void {
    updateLadderCells(index, (cells) => list.reduce((acc, { at, resolved }) => {
      const here = acc.find((c) => c.row === at.row && c.col === at.col);
      if (here && here.code === resolved.code && here.pending === resolved.pending) return acc;
      return setCellResolved(acc, at, resolved);
    }, cells));
  },
  clearLadderCells(index: number, list: Coords[]): void {
    updateLadderCells(index, (cells) => clearCells(cells, list));
  },
  putLadderCells(index: number, put: LadderCell[]): void {
    updateLadderCells(index, (cells) => (put.length === 0 ? cells : putCells(cells, put)));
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
