import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';

(globalThis as unknown as { window: unknown }).window = {
  __velka: { invoke: async () => null, listen: () => () => {} },
  addEventListener() {},
};

const { channelOptions, chooseMonitoringChannel, currentChannel } = await import('./monitoringChannel');
const { useProjectStore } = await import('../project/projectStore');
const { useConfirmStore } = await import('../services/confirmStore');
const { useMonitoringChangeStore } = await import('../project/monitoringChangeStore');
const { monitoringChannel } = await import('./writeMemory');
const { useBoardDataStore } = await import('../boards/boardData');

const monitoring = () => useProjectStore.getState().vk2.project.monitoring;
const settle = async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); };

beforeAll(() => initCatalogue('en'));

beforeEach(() => {
  useProjectStore.getState().newProject({ boardId: 'plc2560' });
  useConfirmStore.setState({ active: null });
  useMonitoringChangeStore.getState().clear();
});

describe('the monitoring channel choice', () => {
  it.each<[string, string[] | undefined, { enabled: boolean; port?: string } | undefined, string, string[]]>([
    ['a board without extra channels', [], { enabled: true }, 'serial', ['none', 'serial']],
    ['facts not loaded, monitoring off', undefined, { enabled: false, port: 'serial2' }, 'none', ['none', 'serial']],
    ['the board lists two channels', ['serial3', 'serial1'], undefined, 'none', ['none', 'serial', 'serial1', 'serial3']],
    ['a current channel the board does not list', ['serial1'], { enabled: true, port: 'serial2' }, 'serial2',
      ['none', 'serial', 'serial1', 'serial2']],
  ])('%s', (_name, ids, project, current, options) => {
    expect(currentChannel(project)).toBe(current);
    expect(channelOptions(ids, current)).toEqual(options);
  });

  // The write path's channel reads the board's facts from the board data
  // store; until they are loaded (or when they failed) the chosen port stands.
  it.each<[string, unknown, string | null]>([
    ['facts not loaded', undefined, 'serial2'],
    ['facts failed', { status: 'error', error: 'plc2560: board file unreadable' }, 'serial2'],
    ['the board lists the port', { status: 'loaded', value: { serial_channels: [{ id: 'serial2', name: 'Serial2' }] } }, 'serial2'],
    ['the board does not list it', { status: 'loaded', value: { serial_channels: [{ id: 'serial1', name: 'Serial1' }] } }, null],
  ])('write channel: %s', (_name, entry, expected) => {
    useBoardDataStore.setState({ facts: entry ? { plc2560: entry as never } : {} });
    useProjectStore.getState().setMonitoringPort('serial2');
    expect(monitoringChannel()).toBe(expected);
  });

  // The code of the main tab, the choice and the answer to the question if
  // one comes: whether it was asked and what monitoring holds afterwards.
  it.each<[string, string, string, boolean | null, { enabled: boolean; port?: string }]>([
    ['a port the code does not use is stored at once', '  Serial1Buffer x;', 'serial1', null, { enabled: true, port: 'serial1' }],
    ['a port the code uses asks; OK stores it', '  Serial2.begin(9600);', 'serial2', true, { enabled: true, port: 'serial2' }],
    ['a port the code uses asks; Cancel leaves it', 'void f() { Serial.println(); }', 'serial', false, { enabled: false }],
    ['Off turns monitoring off', '  Serial.begin(9600);', 'none', null, { enabled: false }],
  ])('%s', async (_name, code, choice, answer, after) => {
    const store = useProjectStore.getState();
    store.setCodeContent(0, `${store.vk2.project.code[0].content}\n${code}\n`);
    if (choice === 'none') store.setMonitoringPort('serial');
    useMonitoringChangeStore.getState().clear();
    const choosing = chooseMonitoringChannel(choice);
    await settle();
    const asked = useConfirmStore.getState().active?.options;
    expect(asked?.title ?? null).toBe(answer === null ? null : `${({ serial: 'Serial', serial2: 'Serial2' } as Record<string, string>)[choice]} already in use`);
    if (answer !== null) {
      // A second choice while the question is open is ignored.
      await chooseMonitoringChannel('serial3');
      expect(monitoring()?.port).not.toBe('serial3');
      useConfirmStore.getState().resolveActive(answer);
    }
    await choosing;
    expect({ enabled: monitoring()?.enabled, ...(monitoring()?.enabled ? { port: monitoring()?.port } : {}) }).toEqual(after);
    expect(useMonitoringChangeStore.getState().changedSinceUpload).toBe(answer !== false);
  });
});
