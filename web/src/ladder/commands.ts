// The ladder editor's entries of the command map, with their default keys.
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
  { id: 'editor.setCellTypeContactA', chord: 'F2', run: onLadder(() => setKindAtSelection('ContactA')) },
  { id: 'editor.setCellTypeContactB', chord: 'F3', run: onLadder(() => setKindAtSelection('ContactB')) },
  { id: 'editor.setCellTypeRisingEdge', chord: 'F11', run: onLadder(() => setKindAtSelection('RisingEdge')) },
  { id: 'editor.setCellTypeFallingEdge', chord: 'F12', run: onLadder(() => setKindAtSelection('FallingEdge')) },
  { id: 'editor.setCellTypeReverse', chord: 'F10', run: onLadder(() => setKindAtSelection('Reverse')) },
  { id: 'editor.setCellTypeLineH', chord: 'F5', run: onLadder(() => setKindAtSelection('LineH')) },
  { id: 'editor.setCellTypeLineV', chord: 'F6', run: onLadder(toggleLinkAtSelection) },
  { id: 'editor.setCellTypeOutCoil', chord: 'F9', run: onLadder(() => setOutputAtSelection('OutCoil')) },
  { id: 'editor.setCellTypeSetCoil', chord: 'F7', run: onLadder(() => setOutputAtSelection('SetCoil')) },
  { id: 'editor.setCellTypeResetCoil', chord: 'F8', run: onLadder(() => setOutputAtSelection('ResetCoil')) },
  { id: 'editor.setCellTypeFunc', chord: '\\', run: onLadder(() => setOutputAtSelection('Func')) },
  { id: 'editor.deleteCell', chord: 'Delete', run: onLadder(deleteAtSelection) },
  { id: 'editor.insertCell', chord: 'Insert', run: onLadder(insertCellAtSelection) },
  { id: 'editor.deleteCellShift', chord: 'Ctrl+Delete', run: onLadder(deleteCellShiftAtSelection) },
  { id: 'editor.insertRow', chord: 'Alt+Insert', run: onLadder(insertRowAtSelection) },
  { id: 'editor.deleteRow', chord: 'Alt+Delete', run: onLadder(deleteRowAtSelection) },
  { id: 'editor.moveUp', chord: 'ArrowUp', run: onLadder(() => moveCursor('up')) },
  { id: 'editor.moveDown', chord: 'ArrowDown', run: onLadder(() => moveCursor('down')) },
  { id: 'editor.moveLeft', chord: 'ArrowLeft', run: onLadder(() => moveCursor('left')) },
  { id: 'editor.moveRight', chord: 'ArrowRight', run: onLadder(() => moveCursor('right')) },
  { id: 'editor.extendSelectionUp', chord: 'Shift+ArrowUp', run: onLadder(() => moveCursor('up', true)) },
  { id: 'editor.extendSelectionDown', chord: 'Shift+ArrowDown', run: onLadder(() => moveCursor('down', true)) },
  { id: 'editor.extendSelectionLeft', chord: 'Shift+ArrowLeft', run: onLadder(() => moveCursor('left', true)) },
  { id: 'editor.extendSelectionRight', chord: 'Shift+ArrowRight', run: onLadder(() => moveCursor('right', true)) },
  { id: 'editor.undoLadder', chord: 'Ctrl+Z', run: onLadder(undoLadder) },
  { id: 'editor.redoLadder', chord: 'Ctrl+Y', run: onLadder(redoLadder) },
  { id: 'editor.copyCells', chord: 'Ctrl+C', run: onLadder(copyCells) },
  { id: 'editor.cutCells', chord: 'Ctrl+X', run: onLadder(cutCells) },
  { id: 'editor.pasteCells', chord: 'Ctrl+V', run: onLadder(pasteCells) },
  { id: 'editor.forceMemory', chord: 'Ctrl+Shift+W', run: onLadder(forceMemoryAtSelection) },
  { id: 'editor.writeBitOn', chord: 'Ctrl+1', run: onLadder(() => writeBitAtSelection('1')) },
  { id: 'editor.writeBitOff', chord: 'Ctrl+0', run: onLadder(() => writeBitAtSelection('0')) },
];
