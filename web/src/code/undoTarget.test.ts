import { describe, expect, it } from 'vitest';
// The shared stand-in for the native side, with no command answered.
import '../native/testBridge';

const { commandById, registerCommands, runCommand } = await import('../shell/commandMap');
const { LADDER_COMMANDS } = await import('../ladder/commands');
const { useLayoutStore } = await import('../services/layoutStore');
const { installCodeUndo, setCodeUndoTarget } = await import('./undoTarget');

describe('undo and redo on a code tab', () => {
  it('act on the shown editor, leave the ladder its own, and go back when uninstalled', async () => {
    registerCommands(LADDER_COMMANDS);
    const ladderUndo = commandById('editor.undoLadder')!;
    const uninstall = installCodeUndo();
    const calls: string[] = [];
    const first = setCodeUndoTarget({ undo: () => calls.push('a-undo'), redo: () => calls.push('a-redo') });
    useLayoutStore.getState().setActiveTab({ kind: 'code', index: 0 });
    await runCommand('editor.undoLadder');
    await runCommand('editor.redoLadder');
    // A second editor takes over; the first one's late withdrawal leaves it in place.
    const second = setCodeUndoTarget({ undo: () => calls.push('b-undo'), redo: () => calls.push('b-redo') });
    first();
    await runCommand('editor.undoLadder');
    useLayoutStore.getState().setActiveTab({ kind: 'ladder', index: 0 });
    await runCommand('editor.undoLadder');
    expect(calls).toEqual(['a-undo', 'a-redo', 'b-undo']);
    second();
    uninstall();
    expect(commandById('editor.undoLadder')).toBe(ladderUndo);
  });
});
