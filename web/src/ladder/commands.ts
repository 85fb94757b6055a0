// The ladder editor's entries of the command map (their keys are in the binding table).
import type { CommandDef } from '../shell/commandMap';
import {
  copyCells, cutCells, deleteAtSelection, deleteCellShiftAtSelection, deleteRowAtSelection, insertCellAtSelection,
  insertRowAtSelection, ladderTabActive, moveCursor, pasteCells, redoLadder, setKindAtSelection, setOutputAtSelection,
  toggleLinkAtSelection, undoLadder, forceMemoryAtSelection, writeBitAtSelection,
} from './editorCommands';
import { watchProjectForHistory } from './history';

// The undo history follows the project from the start, whichever tab is shown.
watchProjectForHistory();

const onLadder = (f: () => void | Promise<void>) => () => (ladderTabActive() ? f() : undefined);

export const LADDER_COMMANDS: CommandDef[] = [
  { id: 'editor.setCellTypeContactA', run: onLadder(() => setKindAtSelection('ContactA')) },
  { id: 'editor.setCellTypeContactB', run: onLadder(() => setKindAtSelection('ContactB')) },
  { id: 'editor.setCellTypeRisingEdge', run: onLadder(() => setKindAtSelection('RisingEdge')) },
  { id: 'editor.setCellTypeFallingEdge', run: onLadder(() => setKindAtSelection('FallingEdge')) },
  { id: 'editor.setCellTypeReverse', run: onLadder(() => setKindAtSelection('Reverse')) },
  { id: 'editor.setCellTypeLineH', run: onLadder(() => setKindAtSelection('LineH')) },
  { id: 'editor.setCellTypeLineV', run: onLadder(toggleLinkAtSelection) },
  { id: 'editor.setCellTypeOutCoil', run: onLadder(() => setOutputAtSelection('OutCoil')) },
  { id: 'editor.setCellTypeSetCoil', run: onLadder(() => setOutputAtSelection('SetCoil')) },
  { id: 'editor.setCellTypeResetCoil', run: onLadder(() => setOutputAtSelection('ResetCoil')) },
  { id: 'editor.setCellTypeFunc', run: onLadder(() => setOutputAtSelection('Func')) },
  { id: 'editor.deleteCell', run: onLadder(deleteAtSelection) },
  { id: 'editor.insertCell', run: onLadder(insertCellAtSelection) },
  { id: 'editor.deleteCellShift', run: onLadder(deleteCellShiftAtSelection) },
  { id: 'editor.insertRow', run: onLadder(insertRowAtSelection) },
  { id: 'editor.deleteRow', run: onLadder(deleteRowAtSelection) },
  { id: 'editor.moveUp', run: onLadder(() => moveCursor('up')) },
  { id: 'editor.moveDown', run: onLadder(() => moveCursor('down')) },
  { id: 'editor.moveLeft', run: onLadder(() => moveCursor('left')) },
  { id: 'editor.moveRight', run: onLadder(() => moveCursor('right')) },
  { id: 'editor.extendSelectionUp', run: onLadder(() => moveCursor('up', true)) },
  { id: 'editor.extendSelectionDown', run: onLadder(() => moveCursor('down', true)) },
  { id: 'editor.extendSelectionLeft', run: onLadder(() => moveCursor('left', true)) },
  { id: 'editor.extendSelectionRight', run: onLadder(() => moveCursor('right', true)) },
  { id: 'editor.undoLadder', run: onLadder(undoLadder) },
  { id: 'editor.redoLadder', run: onLadder(redoLadder) },
  { id: 'editor.copyCells', run: onLadder(copyCells) },
  { id: 'editor.cutCells', run: onLadder(cutCells) },
  { id: 'editor.pasteCells', run: onLadder(pasteCells) },
  { id: 'editor.forceMemory', run: onLadder(forceMemoryAtSelection) },
  { id: 'editor.writeBitOn', run: onLadder(() => writeBitAtSelection('1')) },
  { id: 'editor.writeBitOff', run: onLadder(() => writeBitAtSelection('0')) },
];
