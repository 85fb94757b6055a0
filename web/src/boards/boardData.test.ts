import { beforeEach, describe, expect, it } from 'vitest';

// Every native call waits until the test answers it.
interface Call { cmd: string; args: Record<string, unknown>; resolve(v: unknown): void; reject(e: unknown): void }
const calls: Call[] = [];
(globalThis as unknown as { window: unknown }).window = {
  __velka: {
    invoke: (cmd: string, args: Record<string, unknown>) => new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
    listen: () => () => {},
  },
  addEventListener() {},
};
(globalThis as unknown as { localStorage: unknown }).localStorage = { getItem: () => null, setItem() {}, removeItem() {} };

const { useBoardDataStore, useBoardListStore, pinKey, contextKey, readPins, unsignedWordSet, projectContext, activePins, loadedFacts } = await import('./boardData');
const { useProjectStore } = await import('../project/projectStore');

const settle = () => new Promise((r) => setTimeout(r, 0));
const of = (cmd: string) => calls.filter((c) => c.cmd === cmd);

beforeEach(() => {
  calls.length = 0;
  useBoardDataStore.setState({ pins: {}, facts: {}, unsignedWords: {}, activePinContext: null });
  useBoardListStore.setState({ boards: [], status: 'idle', error: null });
});

describe('board list', () => {
  it('loads once; a failure is kept and the next call tries again', async () => {
    const first = useBoardListStore.getState().loadBoards();
    void useBoardListStore.getState().loadBoards();
    expect(of('list_boards')).toHaveLength(1);
    of('list_boards')[0].reject('boards folder missing');
    await first;
    expect(useBoardListStore.getState()).toMatchObject({ status: 'error', error: 'boards folder missing' });
    const second = useBoardListStore.getState().loadBoards();
    of('list_boards')[1].resolve([{ id: 'plc2560', display_name: 'PLC 2560', category: 'VELKA', serial_rx_menus: [] }, { name: 'no id' }]);
    await second;
    expect(useBoardListStore.getState().boards.map((b) => b.id)).toEqual(['plc2560']);
    await useBoardListStore.getState().loadBoards();
    expect(of('list_boards')).toHaveLength(2);
  });
});

describe('board pins and facts', () => {
  it('keys pins by board and overrides, loading each key once', async () => {
    const overrides = [{ pin: 'in0', ldindex: 'P9' }];
    const a = useBoardDataStore.getState().loadBoardPins('plc2560', overrides);
    void useBoardDataStore.getState().loadBoardPins('plc2560', overrides);
    void useBoardDataStore.getState().loadBoardPins('plc2560', []);
    expect(of('get_board_pins').map((c) => c.args)).toEqual([
      { boardId: 'plc2560', pinOverrides: overrides }, { boardId: 'plc2560', pinOverrides: [] },
    ]);
    expect(useBoardDataStore.getState().pins[pinKey('plc2560', overrides)].status).toBe('loading');
    of('get_board_pins')[0].resolve([{ ldindex: 'P9', name: 'IN0', arduino_pin: '22', stable_key: 'in0', direction: 'IN', kind: 'DIGITAL', description: null, usepin: true }]);
    await a;
    expect(useBoardDataStore.getState().pins[pinKey('plc2560', overrides)]).toMatchObject({
      status: 'loaded', value: [{ ldindex: 'P9', arduino_pin: '22', description: '' }],
    });
  });

  it('takes the project overrides when none are given', async () => {
    const project = useProjectStore.getState().vk2.project;
    useProjectStore.setState({ vk2: { project: { ...project, pin_overrides: [{ pin: 'k', name: 'n' }] } } });
    void useBoardDataStore.getState().loadBoardPins('plc128');
    expect(of('get_board_pins')[0].args).toEqual({ boardId: 'plc128', pinOverrides: [{ pin: 'k', name: 'n' }] });
    useProjectStore.setState({ vk2: { project } });
  });

  it('keeps a failure until the board is invalidated; invalidation forgets every override variant and the facts', async () => {
    const store = () => useBoardDataStore.getState();
    const failed = store().loadBoardPins('plc2560', []);
    of('get_board_pins')[0].reject('plc2560: board file unreadable');
    await failed;
    await store().loadBoardPins('plc2560', []);
    expect(of('get_board_pins')).toHaveLength(1);
    expect(store().pins[pinKey('plc2560', [])]).toEqual({ status: 'error', error: 'plc2560: board file unreadable' });

    const other = store().loadBoardPins('plc128', []);
    const facts = store().loadBoardMeta('plc2560');
    of('get_board_pins')[1].resolve([]);
    of('get_board_meta')[0].resolve({ chip: 'atmega2560', ram_size: null, memory_defaults: { p_count: 64 }, serial_channels: [{ id: 'serial1' }] });
    await Promise.all([other, facts]);
    expect(store().facts.plc2560.value).toMatchObject({ chip: 'atmega2560', ram_size: null, serial_channels: [{ id: 'serial1', name: 'serial1' }] });

    void store().loadBoardPins('plc2560', [{ pin: 'x' }]);
    store().invalidateBoard('plc2560');
    expect(Object.keys(store().pins)).toEqual([pinKey('plc128', [])]);
    expect(store().facts.plc2560).toBeUndefined();
    // The answer of a load started before the invalidation does not come back.
    of('get_board_pins')[2].resolve([]);
    await settle();
    expect(store().pins[pinKey('plc2560', [{ pin: 'x' }])]).toBeUndefined();
  });

  it('reads pin rows of the wrong shape without throwing', () => {
    expect(readPins('not a list')).toEqual([]);
    expect(readPins([null, { arduino_pin: 7, usepin: 'yes', range_celsius: [0] }])).toEqual([
      { ldindex: '', name: '', arduino_pin: '', stable_key: '', direction: '', kind: '', description: '', usepin: true },
      { ldindex: '', name: '', arduino_pin: '7', stable_key: '7', direction: '', kind: '', description: '', usepin: true },
    ]);
  });
});

describe('unsigned-word addresses', () => {
  const context = { boardId: 'dolmir2560s', modules: { x: 1, pin_overrides: [{ pin: 'X1.0' }] }, pinOverrides: [], memory: { d_count: 10 } };

  it('keys the context on the counts alone and answers one set object per list', async () => {
    expect(contextKey(context)).toBe(JSON.stringify(['dolmir2560s', { x: 1 }, [], { d_count: 10 }]));
    expect(contextKey({ ...context, modules: undefined })).toBe(JSON.stringify(['dolmir2560s', null, [], { d_count: 10 }]));
    const active = useBoardDataStore.getState().setActivePinContext(context);
    expect(unsignedWordSet(useBoardDataStore.getState()).size).toBe(0);
    expect(of('get_unsigned_word_addresses')[0].args).toEqual({ boardId: 'dolmir2560s', modules: { x: 1 }, pinOverrides: [], memory: { d_count: 10 } });
    of('get_unsigned_word_addresses')[0].resolve(['D0', 'D1', 3]);
    of('get_board_pins')[0].resolve([]);
    await active;
    const set = unsignedWordSet(useBoardDataStore.getState());
    expect([...set]).toEqual(['D0', 'D1']);
    useBoardDataStore.setState({ facts: {} });
    expect(unsignedWordSet(useBoardDataStore.getState())).toBe(set);
  });

  it('the active pins and a board\'s facts read as undefined until loaded, and after a failure', async () => {
    const store = () => useBoardDataStore.getState();
    expect(activePins(store())).toBeUndefined();
    const active = store().setActivePinContext({ ...context, pinOverrides: [{ pin: 'in0', name: 'Start' }] });
    const facts = [store().loadBoardMeta('dolmir2560s'), store().loadBoardMeta('plc128')];
    expect([activePins(store()), loadedFacts(store(), 'dolmir2560s')]).toEqual([undefined, undefined]);
    expect(of('get_board_pins')[0].args).toEqual({ boardId: 'dolmir2560s', pinOverrides: [{ pin: 'in0', name: 'Start' }] });
    of('get_board_pins')[0].resolve([{ ldindex: 'P0', name: 'Start', arduino_pin: '22', kind: 'DIGITAL', usepin: true }]);
    of('get_unsigned_word_addresses')[0].resolve([]);
    of('get_board_meta')[0].resolve({ memory_defaults: { d_count: 500 }, serial_channels: [{ id: 'serial2' }] });
    of('get_board_meta')[1].reject('plc128: board file unreadable');
    await Promise.all([active, ...facts]);
    expect(activePins(store())?.map((p) => p.name)).toEqual(['Start']);
    expect(loadedFacts(store(), 'dolmir2560s')).toMatchObject({ memory_defaults: { d_count: 500 }, serial_channels: [{ id: 'serial2' }] });
    expect(loadedFacts(store(), 'plc128')).toBeUndefined();
    // Another context without loaded pins reads as none, not as the previous board's.
    void store().setActivePinContext({ ...context, boardId: 'plc128' });
    expect(activePins(store())).toBeUndefined();
  });

  it('takes the project context from board, counts, overrides and memory', () => {
    const project = { ...useProjectStore.getState().vk2.project, modules: { y: 2, pin_overrides: [] }, memory: { p_count: 8 } };
    expect(projectContext(project)).toEqual({ boardId: project.board.target, modules: { y: 2 }, pinOverrides: [], memory: { p_count: 8 } });
  });
});
