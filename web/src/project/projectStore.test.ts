import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import { handlers, resetBridge, sent } from '../native/testBridge';
import { INCLUDE_BLOCK, newProject } from './rules';
import type { Project } from './types';

const { useProjectStore, isDirty } = await import('./projectStore');
const { useLayoutStore } = await import('../services/layoutStore');
const { useConfirmStore } = await import('../services/confirmStore');
const { useLadderEnabledStore } = await import('./ladderEnabledStore');

beforeAll(() => {
  initCatalogue('en');
});

const SETUP = 'void setup() {\n}\n\nvoid loop() {\n    pump();\n}\n';

function sample(): Project {
  return {
    ...newProject(),
    code: [
      { name: 'main', language: 'ino', content: INCLUDE_BLOCK + SETUP },
      { name: 'util', language: 'cpp', content: 'int util() { return 1; }\n' },
      { name: 'extra', language: 'ino', content: '#include "ino_shared.h"\n\n' },
    ],
    ladders: [{ name: 'pump', cells: [] }, { name: 'valve', cells: [] }],
  };
}

async function openSample(path = '/p/Pump.vk2', project = sample()) {
  handlers.open_project = () => structuredClone(project);
  await useProjectStore.getState().open(path);
}

const store = () => useProjectStore.getState();

beforeEach(() => {
  resetBridge({});
  store().newProject();
  useLayoutStore.getState().setActiveTab({ kind: 'code', index: 0 });
});

describe('open', () => {
  it('opens clean, named after the file, with a new epoch', async () => {
    const epoch = store().projectEpoch;
    await openSample();
    expect(sent[0]).toEqual({ cmd: 'open_project', args: { path: '/p/Pump.vk2' } });
    expect(store().vk2.path).toBe('/p/Pump.vk2');
    expect(store().vk2.project.code[0].name).toBe('Pump');
    expect(isDirty(store())).toBe(false);
    expect(store().projectEpoch).toBe(epoch + 1);
  });

  it('keeps the open project when normalisation fails', async () => {
    await openSample();
    const before = store().vk2;
    await expect(openSample('/p/util.vk2')).rejects.toThrow("main cannot be synced to 'util'");
    expect(store().vk2).toBe(before);
  });

  it('asks before discarding changes and stops on no', async () => {
    await openSample();
    store().setCodeContent(1, 'changed');
    const opening = store().open('/p/Other.vk2');
    await Promise.resolve();
    expect(useConfirmStore.getState().active?.options.title).toBe('Discard changes');
    useConfirmStore.getState().resolveActive(false);
    expect(await opening).toBe(false);
    expect(store().vk2.project.code[1].content).toBe('changed');
  });
});

describe('open, then save', () => {
  // Tabs of every shape a user saves: each comes back byte for byte.
  const MAIN = [
    INCLUDE_BLOCK + SETUP,
    '#define ARDUINOJSON_USE_DOUBLE 1\n#include <ArduinoJson.h>\n' + INCLUDE_BLOCK + SETUP,
    '\ufeff// Pump station\r\n' + INCLUDE_BLOCK.replace(/\n/g, '\r\n') + SETUP.replace(/\n/g, '\r\n'),
    '/* (c) 2024 Pump works\n * #include <NotInstalled.h>\n */\n#include <Wire.h>  /* I2C bus: SDA 20,\n   SCL 21 */\n' + INCLUDE_BLOCK + SETUP,
    '#define PINS \\\n  3\n#include "cfg.h"\n' + INCLUDE_BLOCK + SETUP + '// no final line feed',
  ];
  const OTHERS: Project['code'] = [
    { name: 'panel', language: 'ino', content: '\ufeff#include <LiquidCrystal.h>\n\n// \\\n#include "ino_shared.h"\nint p;' },
    { name: 'cfg', language: 'h', content: '\ufeff#pragma once\r\n#define P7 7 \\\r\n  // tail\r\n' },
    { name: 'util', language: 'cpp', content: '#include "cfg.h"\n  \u3000\nint util() { return P7; }\n\ufeff' },
    { name: 'more', language: 'ino', content: '' },
  ];

  it.each(MAIN.map((m, i) => [i, m]))('keeps every tab as it was (main tab %i)', async (_i, main) => {
    const project = { ...sample(), code: [{ name: 'Pump', language: 'ino' as const, content: main }, ...OTHERS] };
    for (const enabled of [true, false]) {
      useLadderEnabledStore.getState().setEnabled(enabled);
      await openSample('/p/Pump.vk2', project);
      expect(isDirty(store())).toBe(false);
      handlers.save_project = () => null;
      sent.length = 0;
      await store().save();
      const saved = (sent.find((s) => s.cmd === 'save_project')!.args.project as Project).code;
      expect(saved).toEqual(project.code);
    }
    useLadderEnabledStore.getState().setEnabled(true);
  });
});

describe('save', () => {
  it('stamps modified, sends path and project, and comes out clean', async () => {
    await openSample();
    store().setCodeContent(1, 'int util() { return 2; }\n');
    expect(isDirty(store())).toBe(true);
    handlers.save_project = () => null;
    await store().save();
    const call = sent.find((s) => s.cmd === 'save_project')!;
    expect(call.args.path).toBe('/p/Pump.vk2');
    expect((call.args.project as Project).code[1].content).toBe('int util() { return 2; }\n');
    expect(isDirty(store())).toBe(false);
  });

  it('an edit made while the save runs keeps the project dirty', async () => {
    await openSample();
    store().setCodeContent(1, 'one');
    let finish: (v: unknown) => void = () => {};
    handlers.save_project = () => new Promise((resolve) => { finish = resolve; });
    const saving = store().save();
    await new Promise((r) => setTimeout(r, 0));
    store().setCodeContent(1, 'two');
    finish(null);
    await saving;
    expect(isDirty(store())).toBe(true);
    expect(store().savedVk2.project.code[1].content).toBe('one');
    expect(store().vk2.project.code[1].content).toBe('two');
  });

  it.each([
    [{ message: 'save_project(/ro/x.vk2): Permission denied (os error 13)', kind: 'permission_denied' },
      "save_project(/ro/x.vk2): Permission denied (os error 13)\nWindows Security's 'Controlled folder access' may be blocking writes to this folder (e.g. Documents). Save to a different folder, or add VELKA Studio 2 as an allowed app under Windows Security > Ransomware protection."],
    [{ message: 'save_project(/x.vk2): disk full', kind: 'other' }, 'save_project(/x.vk2): disk full'],
    ['save_project: not available in this build', 'save_project: not available in this build'],
  ])('a rejection %j shows %j and leaves the project dirty', async (rejection, message) => {
    await openSample();
    store().setCodeContent(1, 'x');
    handlers.save_project = () => { throw rejection; };
    await expect(store().save()).rejects.toThrow(message);
    expect(isDirty(store())).toBe(true);
  });

  it.each([
    ['/d/pump', '/d/pump.vk2', true],
    ['/d/pump.vk2', '/d/pump.vk2', false],
    ['/d/pump. ', '/d/pump.vk2', true],
  ])('save as %j writes %j (asks whether it exists: %s)', async (chosen, path, asks) => {
    await openSample();
    handlers['plugin:dialog|save'] = () => chosen;
    handlers.project_file_exists = () => false;
    handlers.save_project = () => null;
    expect(await store().saveAs()).toBe(true);
    expect(sent.some((s) => s.cmd === 'project_file_exists')).toBe(asks);
    const call = sent.find((s) => s.cmd === 'save_project')!;
    expect(call.args.path).toBe(path);
    expect((call.args.project as Project).code[0].name).toBe('pump');
    expect(store().vk2.path).toBe(path);
    expect(isDirty(store())).toBe(false);
  });

  it('save as asks before replacing an existing file', async () => {
    await openSample();
    handlers['plugin:dialog|save'] = () => '/d/pump';
    handlers.project_file_exists = () => true;
    handlers.save_project = () => null;
    const saving = store().saveAs();
    await new Promise((r) => setTimeout(r, 0));
    expect(useConfirmStore.getState().active?.options.body).toBe("'pump.vk2' already exists. Do you want to replace it?");
    useConfirmStore.getState().resolveActive(false);
    expect(await saving).toBe(false);
    expect(sent.some((s) => s.cmd === 'save_project')).toBe(false);
  });

  it('a cancelled save-as picker sends nothing more', async () => {
    handlers['plugin:dialog|save'] = () => null;
    expect(await store().save()).toBe(false);
    expect(sent.map((s) => s.cmd)).toEqual(['plugin:dialog|save']);
  });
});

describe('ladder switch', () => {
  it('removes the block from every ino tab and puts it back', async () => {
    await openSample();
    store().reconcileLadderIncludes(false);
    const off = store().vk2.project.code;
    expect(off[0].content).toBe(SETUP);
    expect(off[1].content).toBe('int util() { return 1; }\n');
    expect(off[2].content).toBe('');
    store().reconcileLadderIncludes(true);
    expect(store().vk2.project.code[0].content).toBe(INCLUDE_BLOCK + SETUP);
    expect(store().vk2.project.code[2].content).toBe(INCLUDE_BLOCK);
  });

  it('leaves a tab of addCode unchanged when switched on', async () => {
    await openSample();
    store().addCode('more', 'ino');
    const before = store().vk2;
    store().reconcileLadderIncludes(true);
    expect(store().vk2).toBe(before);
  });
});

describe('edit rules', () => {
  it.each([
    ['removeCode(0)', () => store().removeCode(0), 'Code 0 (main) cannot be deleted.'],
    ['removeCode(9)', () => store().removeCode(9), 'Code index is out of range.'],
    ['renameCode(0)', () => store().renameCode(0, 'x'), 'Code 0 (main) must match the file name, so it cannot be renamed.'],
    ['renameCode to an existing name', () => store().renameCode(1, 'EXTRA'), 'A code with the same name already exists: `EXTRA`'],
    ['renameCode with a slash', () => store().renameCode(1, 'a/b'), 'The name cannot contain `/`, `\\`, `..`, or start with a dot (.).'],
    ['addCode with no name', () => store().addCode('  ', 'h'), 'Enter a name.'],
    ['addCode a:b', () => store().addCode('a:b', 'ino'), 'The name cannot contain `:`: a code tab becomes a file of the sketch, and a file cannot be named with it.'],
    ['renameCode to say"hi', () => store().renameCode(1, 'say"hi'), 'The name cannot contain `"`: a code tab becomes a file of the sketch, and a file cannot be named with it.'],
    ['addCode with a line break', () => store().addCode('a\nb', 'h'), 'The name cannot contain control characters such as a line break or a tab.'],
    ['reorderCode(2, 0)', () => store().reorderCode(2, 0), 'Code 0 (main) cannot be moved.'],
    ['reorderCode(0, 2)', () => store().reorderCode(0, 2), 'Code 0 (main) cannot be moved.'],
    ['reorderCode(1, 5)', () => store().reorderCode(1, 5), 'Code index is out of range.'],
    ['addLadder 1x', () => store().addLadder('1x'), 'C identifier rule: start with a letter/underscore, then letters/digits/underscores only.'],
    ['addLadder pump', () => store().addLadder('pump'), 'A ladder with the same name already exists: `pump`'],
    ['renameLadder(5)', () => store().renameLadder(5, 'x'), 'Ladder index is out of range.'],
  ])('%s throws and changes nothing', async (_, act, message) => {
    await openSample();
    const before = store().vk2;
    expect(act).toThrow(message);
    expect(store().vk2).toBe(before);
  });

  it('the last code tab cannot be removed', () => {
    store().newProject();
    expect(() => store().removeCode(0)).toThrow('Code 0 (main) cannot be deleted.');
  });

  it.each([
    ['reorderCode(1, 2)', () => store().reorderCode(1, 2)],
    ['reorderCode(1, 1)', () => store().reorderCode(1, 1)],
    ['renameCode to itself', () => store().renameCode(1, 'util')],
    ['renameLadder to itself', () => store().renameLadder(0, 'pump')],
    ['setCodeContent equal', () => store().setCodeContent(1, 'int util() { return 1; }\n')],
    ['setCodeContent out of range', () => store().setCodeContent(7, 'x')],
  ])('%s changes nothing', async (_, act) => {
    await openSample();
    const before = store().vk2;
    act();
    expect(store().vk2).toBe(before);
    expect(isDirty(store())).toBe(false);
  });

  it('renaming a ladder renames its calls in the main tab', async () => {
    await openSample();
    store().renameLadder(0, 'motor');
    expect(store().vk2.project.ladders[0].name).toBe('motor');
    expect(store().vk2.project.code[0].content).toBe(INCLUDE_BLOCK + SETUP.replace('pump();', 'motor();'));
    expect(isDirty(store())).toBe(true);
  });

  it('a move keeps the focus on the moved tab and shifts the ones between', async () => {
    await openSample();
    useLayoutStore.getState().setActiveTab({ kind: 'code', index: 1 });
    store().reorderCode(1, 3);
    expect(store().vk2.project.code.map((c) => c.name)).toEqual(['Pump', 'extra', 'util']);
    expect(useLayoutStore.getState().activeTab).toEqual({ kind: 'code', index: 2 });
    useLayoutStore.getState().setActiveTab({ kind: 'ladder', index: 0 });
    store().reorderLadder(1, 0);
    expect(store().vk2.project.ladders.map((l) => l.name)).toEqual(['valve', 'pump']);
    expect(useLayoutStore.getState().activeTab).toEqual({ kind: 'ladder', index: 1 });
  });

  it('touches only the changed sections', async () => {
    await openSample();
    const before = store().vk2.project;
    store().setCodeContent(2, 'x');
    const after = store().vk2.project;
    expect(after).not.toBe(before);
    expect(after.ladders).toBe(before.ladders);
    expect(after.code[0]).toBe(before.code[0]);
    expect(store().vk2.path).toBe('/p/Pump.vk2');
  });
});

describe('sections that become empty are removed', () => {
  it.each([
    ['symbols', () => { store().addSymbol('M0', 'run', '  '); store().removeSymbol('M0'); }],
    ['memory_writes', () => { store().addMemoryWrite('D0', '5'); store().removeMemoryWrite(0); }],
    ['libraries', () => { store().toggleDeployLibrary('Servo'); store().toggleDeployLibrary('SERVO'); }],
    ['pin_overrides', () => { store().setPinOverrides([{ pin: 'X0', name: 'start' }]); store().setPinOverrides([]); }],
  ])('%s', (section, act) => {
    act();
    expect(section in store().vk2.project).toBe(false);
    expect(isDirty(store())).toBe(true);
  });

  it('blank comments and values are left out', () => {
    store().addSymbol('M0', 'run', ' ');
    store().addMemoryWrite('D0', '');
    store().setMemoryWriteValue(0, '12');
    expect(store().vk2.project.symbols).toEqual([{ address: 'M0', name: 'run' }]);
    expect(store().vk2.project.memory_writes).toEqual([{ address: 'D0', value: '12' }]);
    store().setMemoryWriteValue(0, '  ');
    expect(store().vk2.project.memory_writes).toEqual([{ address: 'D0' }]);
  });
});

describe('symbols and the cells that name them', () => {
  function withCells(): void {
    const p = store().vk2.project;
    useProjectStore.setState({
      vk2: {
        project: {
          ...p,
          ladders: [{
            name: 'l',
            cells: [
              { row: 1, col: 0, type: 'ContactA', code: '', pending: 'Run' },
              { row: 1, col: 1, type: 'OutCoil', code: 'M1' },
              { row: 1, col: 2, type: 'Func', code: 'MOV M1 D0' },
            ],
          }],
        },
      },
    });
  }
  const cells = () => store().vk2.project.ladders[0].cells;

  it('a pending name resolves case-insensitively when its symbol comes and empties when it goes', () => {
    withCells();
    store().addSymbol('M0', 'run');
    expect(cells()[0]).toMatchObject({ code: 'M0', pending: 'Run' });
    store().removeSymbol('M0');
    expect(cells()[0].code).toBe('');
  });

  it('a renamed symbol carries its pending cells along', () => {
    withCells();
    store().addSymbol('M0', 'run');
    store().renameSymbol('M0', 'go');
    expect(cells()[0]).toMatchObject({ code: 'M0', pending: 'go' });
  });

  it('a changed address moves contacts and coils, not box functions', () => {
    withCells();
    store().addSymbol('M1', 'lamp');
    store().setSymbolAddress('M1', 'M7');
    expect(cells()[1].code).toBe('M7');
    expect(cells()[2].code).toBe('MOV M1 D0');
    expect(store().vk2.project.symbols).toEqual([{ address: 'M7', name: 'lamp' }]);
  });
});

describe('settings of the project', () => {
  const channel = { protocol: 'modbus_rtu_slave', slave_id: 1, baud: 9600, data_bits: 8, stop_bits: 1, parity: 'none' };
  it('a communication channel equal in every field changes nothing', () => {
    store().setCommChannel(1, channel);
    const before = store().vk2;
    store().setCommChannel(1, { ...channel });
    expect(store().vk2).toBe(before);
    store().setCommChannel(1, null);
    expect(store().vk2.project.comm).toEqual({});
  });

  it.each([
    [{ enabled: false }, null, false, { enabled: false }],
    [{ enabled: true, period_ms: 50 }, 'serial', false, { enabled: true, period_ms: 50 }],
    [{ enabled: true, period_ms: 50 }, 'serial2', true, { enabled: true, period_ms: 50, port: 'serial2' }],
    [{ enabled: true, port: 'serial1' }, null, true, { enabled: false, port: 'serial1' }],
  ])('monitoring %j with port %j: changed %s, then %j', (monitoring, port, changed, after) => {
    useProjectStore.setState({ vk2: { project: { ...store().vk2.project, monitoring } } });
    const before = store().vk2;
    store().setMonitoringPort(port);
    expect(store().vk2 !== before).toBe(changed);
    expect(store().vk2.project.monitoring).toEqual(after);
  });

  it('pin overrides equal as a set keyed by pin change nothing', () => {
    store().setPinOverrides([{ pin: 'X0', name: 'a' }, { pin: 'X1', usepin: true }]);
    const before = store().vk2;
    store().setPinOverrides([{ pin: 'X1', usepin: true }, { pin: 'X0', name: 'a' }]);
    expect(store().vk2).toBe(before);
  });
});
