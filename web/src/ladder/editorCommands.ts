// The ladder editing commands of the command map: placing kinds, links,
// delete, insert and delete of cells and rows, cursor moves, clipboard
// and undo. Each command that changes cells pushes one undo snapshot first.
import type { CellKind, LadderCell } from '../project/types';
import { useProjectStore } from '../project/projectStore';
import { updateLadderGrid, ladderActions } from '../ladder/ladderActions';
import { useLayoutStore } from '../services/layoutStore';
import { notify } from '../services/toastStore';
import { readStorage } from '../services/storage';
import { readClipboardText, writeClipboardText } from '../native/commands';
import { errorText } from '../native/errors';
import { t } from '../i18n/catalogue';
import { effectiveGeometry } from './design';
import { useDesignSettingsStore } from './designSettingsStore';
import { isEmptyCell, ladderGrid, resolveAnchor, sameGrid, type Coords, type Extent, type Footprints, type RowGrid } from './grid';
import {
  deleteCellShift, deleteRow, deleteSelection, insertCell, insertRow, placeKind, setCell, toggleLink,
} from './operations';
import { useLadderSelectionStore, type Direction, type Travel } from './selection';
import { useLadderHistoryStore } from './history';
import { clipText, planPaste, readClipText, toClipCells, useLadderClipboardStore } from './clipboard';
import { firstLine, parseBoxText, replaceSlot, rewriteSymbols, slotTextToCopy } from './boxfn';
import { symbolByName } from '../project/address';
import { useCellEditRequestStore } from './editRequest';
import { cellAddresses, openValueWritePopup, writeBitShortcut } from '../serial/writeMemory';
import { cellVariable } from './cellVariable';

export const AUTO_CONTACT_EDIT_KEY = 'velka:auto-contact-edit';

export function autoContactEdit(): boolean {
  return readStorage(AUTO_CONTACT_EDIT_KEY) !== 'off';
}

export interface LadderContext {
  index: number;
  /** The ladder's row grid: the commands edit it, so that an edit costs what it changes. */
  grid: RowGrid;
  designCols: number;
  extent: Extent;
  fps: Footprints;
}

export function designCols(): number {
  const design = useProjectStore.getState().vk2.project.ladder_design;
  return effectiveGeometry(useDesignSettingsStore.getState().globalConfig, design).cols;
}

/** The ladder the editor shows: the active ladder tab, ladder 0 behind a code tab. */
export function activeLadderIndex(): number {
  const tab = useLayoutStore.getState().activeTab;
  return tab.kind === 'ladder' ? tab.index : 0;
}

export function ladderTabActive(): boolean {
  const tab = useLayoutStore.getState().activeTab;
  return tab.kind === 'ladder' && useProjectStore.getState().vk2.project.ladders[tab.index] !== undefined;
}

export function ladderContext(index = activeLadderIndex()): LadderContext | null {
  const ladder = useProjectStore.getState().vk2.project.ladders[index];
  if (!ladder) return null;
  const cols = designCols();
  const grid = ladderGrid(ladder);
  return { index, grid, designCols: cols, extent: grid.extent(cols), fps: grid.footprints(cols) };
}

const selection = () => useLadderSelectionStore.getState();
const pushHistory = () => useLadderHistoryStore.getState().pushHistory();

/** The ladder list after an edit that pushed its snapshot, for the cell edit that finishes it; none when nothing changed. */
const placedLadders = (changed: boolean) => (changed ? useProjectStore.getState().vk2.project.ladders : undefined);

/** Pushes one snapshot and stores `next` when it differs (or always, when `always`). */
function edit(ctx: LadderContext, next: RowGrid | null, always = false): boolean {
  if (!next || (!always && sameGrid(next, ctx.grid))) return false;
  pushHistory();
  updateLadderGrid(ctx.index, () => next);
  return true;
}

const CONTACT_EDIT_KINDS = new Set<CellKind>(['ContactA', 'ContactB', 'RisingEdge', 'FallingEdge']);

export function setKindAtSelection(kind: CellKind): void {
  const ctx = ladderContext();
  if (!ctx || !ladderTabActive() || !selection().selected) return;
  selection().collapseToActive();
  const at = resolveAnchor(ctx.fps, selection().active ?? selection().selected!);
  const placed = placedLadders(edit(ctx, placeKind(ctx.grid, at, kind)));
  if (autoContactEdit() && CONTACT_EDIT_KINDS.has(kind)) {
    selection().selectSingle(at);
    useCellEditRequestStore.getState().requestCellEdit(at, 'address', placed);
  }
}

export function setOutputAtSelection(kind: CellKind): void {
  const ctx = ladderContext();
  const sel = selection().selected;
  if (!ctx || !ladderTabActive() || !sel) return;
  const at = { row: sel.row, col: ctx.designCols - 1 };
  const placed = placedLadders(edit(ctx, placeKind(ctx.grid, at, kind)));
  selection().selectSingle(at);
  useCellEditRequestStore.getState().requestCellEdit(at, 'address', placed);
}

export function toggleLinkAtSelection(): void {
  const ctx = ladderContext();
  const sel = selection().selected;
  if (!ctx || !ladderTabActive() || !sel) return;
  edit(ctx, toggleLink(ctx.grid, resolveAnchor(ctx.fps, sel)));
}

/** The tool bar and drops: the kind only, no wire fill, no editor. */
export function applyTool(kind: CellKind, target?: Coords): void {
  const ctx = ladderContext();
  const at0 = target ?? selection().selected;
  if (!ctx || !at0) return;
  const at = resolveAnchor(ctx.fps, at0);
  if (kind === 'LineV') edit(ctx, toggleLink(ctx.grid, at));
  else {
    const patch: Partial<LadderCell> = { type: kind };
    if (kind === 'Func' && ctx.grid.link(at.row, at.col)) patch.link_to_below = undefined;
    edit(ctx, setCell(ctx.grid, at, patch));
  }
  if (target) selection().selectSingle(at);
}

export function deleteAtSelection(): void {
  const ctx = ladderContext();
  if (!ctx || !ladderTabActive()) return;
  const list = selection().selectedList();
  if (list.length === 0) return;
  edit(ctx, deleteSelection(ctx.grid, list));
}

export function insertCellAtSelection(): void {
  const ctx = ladderContext();
  if (!ctx || !ladderTabActive() || !selection().active) return;
  selection().collapseToActive();
  const next = insertCell(ctx.grid, selection().active!, ctx.designCols);
  if (!next) {
    notify('info', t('toast:ladder.insertCellFull'));
    return;
  }
  edit(ctx, next);
}

function rowCommand(f: (grid: RowGrid, ctx: LadderContext, at: Coords) => RowGrid): void {
  const ctx = ladderContext();
  if (!ctx || !ladderTabActive() || !selection().active) return;
  selection().collapseToActive();
  const at = selection().active!;
  edit(ctx, f(ctx.grid, ctx, at), true);
}

export const deleteCellShiftAtSelection = () => rowCommand((grid, ctx, at) => deleteCellShift(grid, at, ctx.designCols));
export const insertRowAtSelection = () => rowCommand((grid, _ctx, at) => insertRow(grid, at.row));
export const deleteRowAtSelection = () => rowCommand((grid, _ctx, at) => deleteRow(grid, at.row));

export function moveCursor(direction: Direction, extend = false): void {
  const ctx = ladderContext();
  if (!ctx || !ladderTabActive()) return;
  selection().move(direction, ctx.extent, ctx.fps, extend);
}

/** A travel key of the grid (Home, End, their Ctrl forms, PageUp, PageDown); `page` rows make a view. */
export function travelCursor(travel: Travel, page: number, extend = false): void {
  const ctx = ladderContext();
  if (!ctx || !ladderTabActive()) return;
  selection().travel(travel, ctx.extent, ctx.fps, page, extend);
}

// ----------------------------------------------------------- undo, clipboard

export function undoLadder(): void {
  useLadderHistoryStore.getState().undo();
}

export function redoLadder(): void {
  useLadderHistoryStore.getState().redo();
}

function selectedRecords(ctx: LadderContext): LadderCell[] {
  const index = ctx.grid;
  return selection().selectedList().map((p) => index.get(p.row, p.col)).filter((c): c is LadderCell => c !== undefined);
}

export async function copyCells(): Promise<void> {
  const ctx = ladderContext();
  if (!ctx || !ladderTabActive()) return;
  const records = selectedRecords(ctx);
  if (records.length === 0) return;
  let slotText: string | null = null;
  const s = selection();
  if (s.selectedCells.size === 1 && records.length === 1 && records[0].type === 'Func' && s.activeSlot) {
    const parse = parseBoxText(records[0].code ?? '');
    slotText = slotTextToCopy(parse, s.activeSlot.slot);
  }
  const clip = toClipCells(records);
  useLadderClipboardStore.getState().copy(clip, slotText);
  await writeClipboardText(clipText(clip));
}

export async function cutCells(): Promise<void> {
  const ctx = ladderContext();
  if (!ctx || !ladderTabActive()) return;
  const records = selectedRecords(ctx);
  if (records.length === 0) return;
  const clip = toClipCells(records);
  useLadderClipboardStore.getState().copy(clip, null);
  pushHistory();
  ladderActions.clearLadderCells(ctx.index, selection().selectedList());
  await writeClipboardText(clipText(clip));
}

export async function pasteCells(): Promise<void> {
  try {
    if (!ladderTabActive()) return;
    const read = readClipText(await readClipboardText());
    const ctx = ladderContext();
    if (!ctx || !ladderTabActive()) return;
    if (read.kind === 'unreadable') {
      notify('error', t(read.reason === 'version' ? 'toast:ladder.clipboardVersionTooNew' : 'toast:ladder.clipboardCorrupt'));
      return;
    }
    const project = useProjectStore.getState().vk2.project;
    const symbols = project.symbols ?? [];
    const s = selection();
    const at = s.active ?? { row: 1, col: 0 };
    const clip = useLadderClipboardStore.getState();
    // One operand of a box under the slot cursor.
    if (s.active && s.activeSlot) {
      const anchor = resolveAnchor(ctx.fps, s.active);
      const box = ctx.fps.box(anchor.row, anchor.col);
      const cell = ctx.grid.get(anchor.row, anchor.col);
      const code = cell?.code ?? '';
      const parse = parseBoxText(code);
      if (box && cell && !box.compressed && !box.freeForm && (parse.kind === 'command' || parse.kind === 'call')) {
        let text: string | null = null;
        let dropped = false;
        if (read.kind === 'foreign') {
          const line = read.text === null ? null : firstLine(read.text);
          text = line?.line ?? null;
          dropped = line?.dropped ?? false;
        } else if (clip.slotText !== null && clip.buffer && clipText(clip.buffer) === clipText(read.cells)) {
          text = clip.slotText;
        }
        if (read.kind === 'foreign' && read.text === null && clip.slotText !== null) text = clip.slotText;
        if (text !== null) {
          const replaced = replaceSlot(code, parse, s.activeSlot.slot, text);
          if (replaced === null) {
            notify('error', t('toast:ladder.slotPasteNoRange'));
            return;
          }
          if (dropped) notify('info', t('toast:ladder.slotPasteFirstLineOnly'));
          const next = rewriteSymbols(replaced, symbols);
          if (next !== code) {
            pushHistory();
            ladderActions.setLadderCell(ctx.index, anchor, { code: next });
          }
          return;
        }
      }
    }
    const source = read.kind === 'cells' ? read.cells : clip.buffer;
    if (!source || source.length === 0) return;
    const placed: LadderCell[] = source.map((c) => {
      const cell: LadderCell = { row: at.row + c.dRow, col: at.col + c.dCol, type: c.type };
      if (c.link_to_below !== undefined) cell.link_to_below = c.link_to_below;
      if (c.pending !== undefined) {
        const symbol = symbolByName(symbols, c.pending);
        if (symbol) {
          cell.code = symbol.address;
          cell.pending = c.pending;
        } else {
          cell.code = '';
          cell.pending = c.pending;
        }
      } else if (c.code !== undefined) {
        cell.code = c.type === 'Func' ? rewriteSymbols(c.code, symbols) : c.code;
      }
      return cell;
    });
    const plan = planPaste(ctx.grid, placed, ctx.extent.cols);
    if (!plan.ok) {
      notify('error', t('toast:ladder.boxPasteNoRoom', { cols: plan.cols }));
      return;
    }
    pushHistory();
    ladderActions.putLadderCells(ctx.index, plan.cells);
    const after = ladderContext(ctx.index);
    const activeAt = after ? resolveAnchor(after.fps, at) : at;
    selection().selectMany(plan.cells.filter((c) => !isEmptyCell(c) || placed.some((p) => p.row === c.row && p.col === c.col)), activeAt);
  } catch (e) {
    console.error('editor.pasteCells failed:', e);
    notify('error', errorText(e));
  }
}

/** The record under the selection's active position (a box's anchor for a covered position), or null. */
export function activeCell(): LadderCell | null {
  const ctx = ladderContext();
  const at = selection().active;
  if (!ctx || !at) return null;
  const a = resolveAnchor(ctx.fps, at);
  return ctx.grid.get(a.row, a.col) ?? null;
}

/** Write Value: the value-write popup with the active cell's addresses; an Arduino variable cannot be written from here. */
export async function forceMemoryAtSelection(): Promise<void> {
  const cell = activeCell();
  const variable = cellVariable(cell);
  if (variable !== null) {
    notify('info', t('dialogs:writeValue.shortcutArduinoVar', { name: variable }));
    return;
  }
  await openValueWritePopup(cellAddresses(cell?.code));
}

/** Ctrl+1 / Ctrl+0: the active contact's or coil's bit. */
export function writeBitAtSelection(value: '1' | '0'): Promise<void> {
  return writeBitShortcut(activeCell(), value);
}

/** Enter on the grid: the cell editor at the active cell (symbol mode with Shift). */
export function requestEditAtSelection(mode: 'address' | 'symbol'): void {
  const ctx = ladderContext();
  const s = selection();
  if (!ctx || !s.selected) return;
  s.collapseToActive();
  const at = resolveAnchor(ctx.fps, s.active ?? s.selected);
  useCellEditRequestStore.getState().requestCellEdit(at, mode);
}
