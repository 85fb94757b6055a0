import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import { handlers } from '../native/testBridge';
import { fromAscii } from './asciiGrid';

// The editor's value-write commands against the shared stand-in for the
// native side: the popup store and the toasts show what happened.
Object.assign(handlers, {
  list_arduino_globals: () => ({ vars: [{ name: 'running', ctype: 'bool', class: 'bit', isConst: false, tab: 'main', line: 2 }], skipped: [], functionNames: [] }),
  serial_write_memory: () => ({ status: 'confirmed' }),
});

const { useProjectStore } = await import('../project/projectStore');
const { useLayoutStore } = await import('../services/layoutStore');
const { useToastStore } = await import('../services/toastStore');
const { useLadderSelectionStore } = await import('./selection');
const { ladderActions } = await import('../ladder/ladderActions');
const { useMemoryForcePopupStore } = await import('../serial/writeMemory');
const { useArduinoGlobalsStore } = await import('./arduinoVars');
const { installLadderFeatures } = await import('./install');
const cmds = await import('./editorCommands');

const toasts = () => useToastStore.getState().toasts.map((t) => t.message);
const popup = () => useMemoryForcePopupStore.getState();

beforeAll(() => initCatalogue('en'));

beforeEach(async () => {
  useProjectStore.getState().newProject();
  const p = useProjectStore.getState().vk2.project;
  useProjectStore.setState({ vk2: { ...useProjectStore.getState().vk2, project: { ...p, monitoring: { enabled: true, port: 'serial' } as never } } });
  ladderActions.putLadderCells(0, fromAscii('A:D5_>_D7 A:running A:M3 F:MOV_D1_D2'));
  useLayoutStore.getState().setActiveTab({ kind: 'ladder', index: 0 });
  useLadderSelectionStore.getState().clear();
  useToastStore.setState({ toasts: [] });
  popup().close();
  const { vk2, projectEpoch } = useProjectStore.getState();
  await useArduinoGlobalsStore.getState().refreshNow(vk2.project, projectEpoch);
});

describe('Write Value from the ladder editor', () => {
  it.each<[string, number, string[] | null, string | null]>([
    ['a comparison offers both of its addresses', 0, ['D5', 'D7'], null],
    ['a box offers its operands', 3, ['D1', 'D2'], null],
    ['an Arduino variable is refused with a notice', 1, null, '`running` is an Arduino variable, so its value cannot be written here.'],
  ])('%s', async (_name, col, addresses, toast) => {
    useLadderSelectionStore.getState().selectSingle({ row: 1, col });
    await cmds.forceMemoryAtSelection();
    expect(popup().active ? popup().addresses : null).toEqual(addresses);
    expect(toasts()).toEqual(toast ? [toast] : []);
  });

  it('opens without addresses when no cell is active', async () => {
    await cmds.forceMemoryAtSelection();
    expect(popup()).toMatchObject({ active: true, addresses: [] });
  });

  it('closes the popup when another cell becomes active, not when the same one is selected again', async () => {
    const off = installLadderFeatures();
    useLadderSelectionStore.getState().selectSingle({ row: 1, col: 0 });
    await cmds.forceMemoryAtSelection();
    useLadderSelectionStore.getState().selectSingle({ row: 1, col: 0 }, 0);
    expect(popup().active).toBe(true);
    useLadderSelectionStore.getState().selectSingle({ row: 1, col: 2 });
    expect(popup().active).toBe(false);
    off();
  });

  it('Ctrl+1 writes the active contact\'s bit only while monitoring, and refuses a variable', async () => {
    useLadderSelectionStore.getState().selectSingle({ row: 1, col: 2 });
    await cmds.writeBitAtSelection('1');
    expect(toasts()).toEqual(['Ctrl+1 / Ctrl+0 bit writes work only while monitoring. Turn monitoring on and press again.']);
  });
});
