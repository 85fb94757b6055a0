import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import { handlers } from '../native/testBridge';
import { ascii, fromAscii, toAscii } from './asciiGrid';
import { clipText, readClipText, toClipCells } from './clipboard';

// The stores reach the native side through window.__velka; a small
// clipboard stands in for the system one.
let systemClipboard: string | null = null;
Object.assign(handlers, {
  'plugin:clipboard|read_text': () => systemClipboard,
  'plugin:clipboard|write_text': (args: Record<string, unknown>) => {
    systemClipboard = String(args.text);
    return null;
  },
});

const { useProjectStore } = await import('../project/projectStore');
const { useLayoutStore } = await import('../services/layoutStore');
const { useToastStore } = await import('../services/toastStore');
const { useLadderHistoryStore, watchProjectForHistory } = await import('./history');
const { useLadderSelectionStore } = await import('./selection');
const { useLadderClipboardStore } = await import('./clipboard');
const { ladderActions } = await import('../ladder/ladderActions');
const cmds = await import('./editorCommands');
const { ladderGrid } = await import('./grid');
const { placeKind, toggleLink } = await import('./operations');

const project = () => useProjectStore.getState().vk2.project;
const cells = (i = 0) => toAscii(project().ladders[i].cells, 12).split('\n').map((l) => l.split(' ').slice(0, 6).join(' ')).join('\n');
const toasts = () => useToastStore.getState().toasts.map((t) => t.message);

beforeAll(() => {
  initCatalogue('en');
  watchProjectForHistory();
});

beforeEach(() => {
  useProjectStore.getState().newProject();
  useLayoutStore.getState().setActiveTab({ kind: 'ladder', index: 0 });
  useLadderSelectionStore.getState().clear();
  useLadderClipboardStore.getState().clear();
  useToastStore.setState({ toasts: [] });
  systemClipboard = null;
});

describe('the clipboard text', () => {
  const good = clipText(toClipCells(fromAscii('A:M0| O:M1')));
  it('is the tag, the version and compact JSON with keys in a fixed order', () => {
    expect(good).toBe('VELKA-LADDER-CLIP v1 {"cells":[{"dRow":0,"dCol":0,"type":"ContactA","code":"M0","link_to_below":true},{"dRow":0,"dCol":1,"type":"OutCoil","code":"M1"}]}');
    expect(readClipText(`  ${good}\n`)).toMatchObject({ kind: 'cells' });
  });
  it.each<[string, string | null, string]>([
    ['no text', null, 'foreign'],
    ['plain text', 'hello', 'foreign'],
    ['an empty list', 'VELKA-LADDER-CLIP v1 {"cells":[]}', 'foreign'],
    ['a newer version', 'VELKA-LADDER-CLIP v2 {"cells":[]}', 'unreadable:version'],
    ['version 0', 'VELKA-LADDER-CLIP v0 {"cells":[]}', 'unreadable:malformed'],
    ['damaged JSON', 'VELKA-LADDER-CLIP v1 {"cells":[', 'unreadable:malformed'],
    ['a negative offset', 'VELKA-LADDER-CLIP v1 {"cells":[{"dRow":-1,"dCol":0,"type":"LineH"}]}', 'unreadable:malformed'],
    ['an unknown kind', 'VELKA-LADDER-CLIP v1 {"cells":[{"dRow":0,"dCol":0,"type":"Coil"}]}', 'unreadable:malformed'],
    ['a link that is no boolean', 'VELKA-LADDER-CLIP v1 {"cells":[{"dRow":0,"dCol":0,"type":"LineH","link_to_below":1}]}', 'unreadable:malformed'],
    ['no cells list', 'VELKA-LADDER-CLIP v1 {"cell":[]}', 'unreadable:malformed'],
  ])('%s reads as %s', (_name, text, expected) => {
    const r = readClipText(text);
    expect(r.kind === 'unreadable' ? `unreadable:${r.reason}` : r.kind).toBe(expected);
  });
});

describe('undo and redo', () => {
  const edit = (n: number) => {
    useLadderHistoryStore.getState().pushHistory();
    ladderActions.setLadderCell(0, { row: 1, col: n % 12 }, { type: 'ContactA', code: `M${n}` });
  };

  it('keeps 50 steps: after 51 edits only 50 can be undone, and redo goes forward again', () => {
    for (let i = 0; i < 51; i++) edit(i);
    let undone = 0;
    while (useLadderHistoryStore.getState().stack.length > 0) {
      cmds.undoLadder();
      undone++;
    }
    expect(undone).toBe(50);
    expect(project().ladders[0].cells.map((c) => c.code)).toEqual(['M0']);
    for (let i = 0; i < 50; i++) cmds.redoLadder();
    expect(project().ladders[0].cells).toHaveLength(12);
    expect(project().ladders[0].cells.find((c) => c.col === 2)?.code).toBe('M50');
  });

  it('F5 and F6 with the history full: an edit keeps every other row by reference, and undo and redo give back each state exactly', () => {
    // Rungs as the ladders of a large project: contacts, wires, a box every fifth rung, a coil.
    const rungs = Array.from({ length: 30 }, (_, i) => `A:P${i % 8} B:M${i % 16} - - - - - - - - ${i % 5 ? '-' : 'F:TON_T0_100'} O:M${i % 3}`);
    ladderActions.replaceLadderGrid(0, fromAscii(rungs.join('\n')));
    useLadderHistoryStore.getState().clear();
    const grid = () => ladderGrid(project().ladders[0]);
    const states: string[] = [JSON.stringify(project().ladders)];
    const lists = [project().ladders];
    for (let i = 0; i < 60; i++) {
      const at = { row: 1 + (i >> 1), col: i % 2 === 0 ? 0 : 3 };
      useLadderSelectionStore.getState().selectSingle(at);
      const before = grid();
      if (i % 2 === 0) cmds.setKindAtSelection('LineH');
      else cmds.toggleLinkAtSelection();
      const after = grid();
      expect(after).not.toBe(before);
      expect(after.rows).toHaveLength(before.rows.length);
      after.rows.forEach((r, k) => {
        if (r.row === at.row) expect(r).not.toBe(before.rows[k]);
        else expect(r).toBe(before.rows[k]);
      });
      // What is saved is the grid's records in grid order under the record's own keys.
      const saved = JSON.parse(JSON.stringify(project().ladders[0]));
      expect(Object.keys(saved)).toEqual(['name', 'cells']);
      expect(saved.cells).toEqual(after.rows.flatMap((r) => r.cells));
      states.push(JSON.stringify(project().ladders));
      lists.push(project().ladders);
    }
    expect(useLadderHistoryStore.getState().stack).toHaveLength(50);
    for (let k = 59; k >= 10; k--) {
      cmds.undoLadder();
      expect(project().ladders).toBe(lists[k]);
      expect(JSON.stringify(project().ladders)).toBe(states[k]);
    }
    expect(useLadderHistoryStore.getState().stack).toHaveLength(0);
    for (let k = 11; k <= 60; k++) {
      cmds.redoLadder();
      expect(project().ladders).toBe(lists[k]);
      expect(JSON.stringify(project().ladders)).toBe(states[k]);
    }
    // The same edits on the stored lists give the same records.
    let plain = JSON.parse(states[0])[0].cells;
    for (let i = 0; i < 60; i++) {
      const at = { row: 1 + (i >> 1), col: i % 2 === 0 ? 0 : 3 };
      plain = i % 2 === 0 ? placeKind(plain, at, 'LineH') : toggleLink(plain, at);
    }
    expect(JSON.parse(states[60])[0].cells).toEqual(plain);
  });

  it('an edit after an undo empties the redo stack', () => {
    edit(0);
    edit(1);
    cmds.undoLadder();
    expect(useLadderHistoryStore.getState().redoStack).toHaveLength(1);
    edit(2);
    expect(useLadderHistoryStore.getState().redoStack).toHaveLength(0);
  });

  it('a removed ladder comes back with its cells', () => {
    useProjectStore.getState().addLadder('second');
    useLayoutStore.getState().setActiveTab({ kind: 'ladder', index: 1 });
    useLadderHistoryStore.getState().pushHistory();
    ladderActions.setLadderCell(1, { row: 1, col: 0 }, { type: 'ContactA', code: 'P0' });
    useProjectStore.getState().removeLadder(1);
    cmds.undoLadder();
    expect(project().ladders.map((l) => l.name)).toEqual(['ladderLoop', 'second']);
    expect(project().ladders[1].cells).toEqual([]);
  });

  it('undo after a ladder rename keeps the name that loop() calls', () => {
    edit(0);
    useProjectStore.getState().renameLadder(0, 'pump');
    expect(project().code[0].content).toContain('pump();');
    cmds.undoLadder();
    expect(project().ladders.map((l) => l.name)).toEqual(['pump']);
    expect(project().ladders[0].cells).toEqual([]);
    cmds.redoLadder();
    expect(project().ladders.map((l) => l.name)).toEqual(['pump']);
    expect(project().ladders[0].cells).toHaveLength(1);
  });

  it('undo after adding a ladder that loop() calls keeps that ladder', () => {
    edit(0);
    useProjectStore.getState().addLadder('valve');
    useProjectStore.getState().injectLadderLoopCall('valve');
    cmds.undoLadder();
    expect(project().ladders.map((l) => l.name)).toEqual(['ladderLoop', 'valve']);
    expect(project().ladders[0].cells).toEqual([]);
  });

  it('opening another project clears the history', () => {
    edit(0);
    useProjectStore.getState().newProject();
    expect(useLadderHistoryStore.getState().stack).toHaveLength(0);
  });
});

describe('copy, cut and paste', () => {
  const sel = () => useLadderSelectionStore.getState();

  it('copies with offsets from the bounding box and pastes at the cursor', async () => {
    ladderActions.replaceLadderGrid(0, [
      { row: 3, col: 2, type: 'ContactA', code: 'M0' },
      { row: 5, col: 4, type: 'OutCoil', code: 'M1' },
    ]);
    sel().selectSingle({ row: 3, col: 2 });
    sel().toggleCell({ row: 5, col: 4 });
    await cmds.copyCells();
    expect(readClipText(systemClipboard)).toMatchObject({ kind: 'cells', cells: [{ dRow: 0, dCol: 0 }, { dRow: 2, dCol: 2 }] });
    sel().selectSingle({ row: 1, col: 0 });
    await cmds.pasteCells();
    const at = project().ladders[0].cells.map((c) => `${c.row}:${c.col}:${c.code}`);
    expect(at).toEqual(['1:0:M0', '3:2:M1', '5:4:M1']);
    expect(sel().selectedList()).toEqual([{ row: 1, col: 0 }, { row: 3, col: 2 }]);
  });

  it('cut is one undo step and clears the cells', async () => {
    ladderActions.replaceLadderGrid(0, fromAscii('A:M0 - O:M1'));
    sel().selectSingle({ row: 1, col: 0 });
    sel().selectRange({ row: 1, col: 2 });
    await cmds.cutCells();
    expect(project().ladders[0].cells.every((c) => c.type === 'None' && c.code === undefined)).toBe(true);
    expect(readClipText(systemClipboard)).toMatchObject({ kind: 'cells' });
    cmds.undoLadder();
    expect(cells()).toBe('A:M0 - O:M1 . . .');
  });

  it.each<[string, string]>([
    ['VELKA-LADDER-CLIP v2 {"cells":[]}', 'comes from a newer version'],
    ['VELKA-LADDER-CLIP v1 {"cells":[{"dRow":-1,"dCol":0,"type":"LineH"}]}', 'is damaged'],
  ])('a refused clipboard shows its message and changes nothing', async (text, message) => {
    systemClipboard = text;
    sel().selectSingle({ row: 1, col: 0 });
    await cmds.pasteCells();
    expect(project().ladders[0].cells).toEqual([]);
    expect(useLadderHistoryStore.getState().stack).toHaveLength(0);
    expect(toasts().join()).toContain(message);
  });

  it('plain text pastes the in-interface copy into cells', async () => {
    ladderActions.replaceLadderGrid(0, fromAscii('A:M0'));
    sel().selectSingle({ row: 1, col: 0 });
    await cmds.copyCells();
    systemClipboard = 'just words';
    sel().selectSingle({ row: 2, col: 3 });
    await cmds.pasteCells();
    expect(cells()).toBe('A:M0 . . . . .\n. . . A:M0 . .');
  });

  it('pastes the first line of a text into the operand under the slot cursor', async () => {
    ladderActions.replaceLadderGrid(0, fromAscii('F:TON_T0_100 . . .'));
    sel().selectSingle({ row: 1, col: 0 }, 1);
    systemClipboard = '500\nsecond line';
    await cmds.pasteCells();
    expect(project().ladders[0].cells[0].code).toBe('TON T0 500');
    expect(toasts().join()).toContain('only the first line');
    expect(sel().activeSlot).toEqual({ row: 1, col: 0, slot: 1 });
  });

  it('a copied operand pastes into another box', async () => {
    ladderActions.replaceLadderGrid(0, fromAscii('F:MOV_D7_D1 . . . .\nF:MOV_D0_D2 . . . .'));
    sel().selectSingle({ row: 1, col: 0 }, 0);
    await cmds.copyCells();
    sel().selectSingle({ row: 2, col: 0 }, 1);
    await cmds.pasteCells();
    expect(project().ladders[0].cells.map((c) => c.code)).toEqual(['MOV D7 D1', 'MOV D0 D7']);
  });

  it('a three-slot box pasted two columns from the right edge needs three columns', async () => {
    ladderActions.replaceLadderGrid(0, fromAscii('F:ADD_D0_D1_D2 . .'));
    sel().selectSingle({ row: 1, col: 0 });
    await cmds.copyCells();
    sel().selectSingle({ row: 3, col: 10 });
    await cmds.pasteCells();
    expect(toasts().join()).toContain('it needs 3 columns');
    expect(project().ladders[0].cells).toHaveLength(1);
  });

  it.each<[string, string, string]>([
    ['lands left-aligned where the box can spread right', '. . . . . . . . . . . .', '. . . . F:ADD_D0_D1_D2 . . . . . . .'],
    ['keeps its wires, right-aligned, when the column after it is taken', '. . . . . . . A:M5 . . . .', '. . . . - - F:ADD_D0_D1_D2 A:M5 . . . .'],
  ])('a pasted box with its wires %s', async (_name, row2, expected) => {
    ladderActions.replaceLadderGrid(0, fromAscii(`A:M0 - - F:ADD_D0_D1_D2\n${row2}`));
    sel().selectSingle({ row: 1, col: 1 });
    sel().selectRange({ row: 1, col: 3 });
    await cmds.copyCells();
    sel().selectSingle({ row: 2, col: 4 });
    await cmds.pasteCells();
    expect(toAscii(project().ladders[0].cells, 12).split('\n')[1]).toBe(expected);
    const { computeFootprints } = await import('./grid');
    const box = [...computeFootprints(project().ladders[0].cells, 12).boxes.values()].find((b) => b.row === 2)!;
    expect({ first: box.first, span: box.span }).toEqual({ first: 4, span: 3 });
  });
});

describe('editing commands', () => {
  const sel = () => useLadderSelectionStore.getState();
  it('placing a kind a cell already has is no undo step', () => {
    ladderActions.replaceLadderGrid(0, fromAscii('- - A:M0'));
    sel().selectSingle({ row: 1, col: 0 });
    cmds.setKindAtSelection('LineH');
    expect(useLadderHistoryStore.getState().stack).toHaveLength(0);
    cmds.setKindAtSelection('ContactB');
    expect(useLadderHistoryStore.getState().stack).toHaveLength(1);
  });
  it('F9 places the coil in the last design column with the wire fill and asks for an edit', async () => {
    const { useCellEditRequestStore } = await import('./editRequest');
    ladderActions.replaceLadderGrid(0, fromAscii('. . . . A:M0').map((c) => ({ ...c, row: 3 })));
    sel().selectSingle({ row: 3, col: 2 });
    cmds.setOutputAtSelection('OutCoil');
    expect(toAscii(project().ladders[0].cells, 12).split('\n')[2]).toBe('- - - - A:M0 - - - - - - O');
    expect(sel().selected).toEqual({ row: 3, col: 11 });
    expect(useCellEditRequestStore.getState().pendingEdit).toMatchObject({ row: 3, col: 11 });
  });
  const firstRow = () => toAscii(project().ladders[0].cells, 12).split('\n')[0];
  // A placed contact or coil and the operand typed into the editor it opens are one undo step.
  it.each<[string, string, () => void, string, string]>([
    ['F2 on an empty cell, then an address', '. . .', () => cmds.setKindAtSelection('ContactA'), 'P0', 'A:P0'],
    ['F9 on a row, then an address', 'A:M0 . .', () => cmds.setOutputAtSelection('OutCoil'), 'M1', 'A:M0 - - - - - - - - - - O:M1'],
  ])('%s: one undo takes both back, one redo brings both', async (_what, before, place, text, after) => {
    const { useCellEditRequestStore } = await import('./editRequest');
    const { commitText } = await import('./CellEditors');
    ladderActions.replaceLadderGrid(0, fromAscii(before));
    const start = cells();
    sel().selectSingle({ row: 1, col: 0 });
    place();
    const request = useCellEditRequestStore.getState().pendingEdit!;
    expect(commitText({ ladderIndex: 0, row: request.row, col: request.col, cell: null, mode: 'address', slot: null, placed: request.placed }, text))
      .toBe(true);
    const edited = cells();
    expect(firstRow()).toBe(ascii(after, 12));
    expect(useLadderHistoryStore.getState().stack).toHaveLength(1);
    cmds.undoLadder();
    expect(cells()).toBe(start);
    cmds.redoLadder();
    expect(cells()).toBe(edited);
  });
  it('an operand typed after a placement that changed nothing, or after another edit, is its own undo step', async () => {
    const { useCellEditRequestStore } = await import('./editRequest');
    const { commitText } = await import('./CellEditors');
    const commit = (text: string) => {
      const r = useCellEditRequestStore.getState().pendingEdit!;
      commitText({ ladderIndex: 0, row: r.row, col: r.col, cell: null, mode: 'address', slot: null, placed: r.placed }, text);
    };
    ladderActions.replaceLadderGrid(0, fromAscii('A:M0 . .'));
    sel().selectSingle({ row: 1, col: 0 });
    cmds.setKindAtSelection('ContactA');
    commit('M5');
    cmds.undoLadder();
    expect(firstRow()).toBe(ascii('A:M0', 12));
    sel().selectSingle({ row: 1, col: 2 });
    cmds.setKindAtSelection('ContactB');
    ladderActions.setLadderCell(0, { row: 1, col: 5 }, { type: 'LineH' });
    commit('M6');
    cmds.undoLadder();
    expect(firstRow()).toBe(ascii('A:M0 - B . . -', 12));
  });
  it('insert cell with nothing to shift tells why', () => {
    ladderActions.replaceLadderGrid(0, fromAscii('A:M0'));
    sel().selectSingle({ row: 1, col: 0 });
    cmds.insertCellAtSelection();
    expect(toasts().join()).toContain('rightmost column is full');
    expect(useLadderHistoryStore.getState().stack).toHaveLength(0);
  });
});
