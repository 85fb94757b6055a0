import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { project: unknown; resolve(v: unknown): void }[] = [];
vi.mock('../native/commands', () => ({
  listArduinoGlobals: (project: unknown) => new Promise((resolve) => calls.push({ project, resolve })),
}));

const { resetArduinoGlobalsModule, skipText, useArduinoGlobalsStore, REFRESH_DEBOUNCE_MS } = await import('./arduinoVars');

const project = (tag: string) => ({ code: [{ name: tag, language: 'ino', content: '' }], symbols: [], ladders: [] }) as never;
const answer = (name: string) => ({ vars: [{ name, ctype: 'bool', class: 'bit', isConst: false, tab: 'main', line: 1 }], skipped: [], functionNames: [] });
const store = () => useArduinoGlobalsStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('Arduino-globals store', () => {
  beforeEach(() => {
    calls.length = 0;
    resetArduinoGlobalsModule();
  });
  afterEach(() => vi.useRealTimers());

  it('drops the report when another project opens and ignores the earlier project\'s late answer', async () => {
    const a = project('a');
    void store().refreshNow(a, 1);
    calls[0].resolve(answer('fromA'));
    await flush();
    expect(store().globals.vars.map((v) => v.name)).toEqual(['fromA']);
    void store().refreshNow(a, 1);
    expect(calls).toHaveLength(1);

    const slow = project('slow');
    void store().refreshNow(slow, 1);
    store().scheduleRefresh(project('b'), 2);
    expect(store().globals.vars).toEqual([]);
    expect(store().status).toBe('pending');
    calls[2].resolve(answer('fromB'));
    calls[1].resolve(answer('late'));
    await flush();
    expect(store().globals.vars.map((v) => v.name)).toEqual(['fromB']);
    expect(store().status).toBe('ready');
  });

  it('debounces edits of the same project, a later schedule replacing the waiting one', async () => {
    vi.useFakeTimers();
    store().scheduleRefresh(project('x'), 5);
    await vi.advanceTimersByTimeAsync(REFRESH_DEBOUNCE_MS - 1);
    store().scheduleRefresh(project('y'), 5);
    await vi.advanceTimersByTimeAsync(REFRESH_DEBOUNCE_MS - 1);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => (c.project as { code: { name: string }[] }).code[0].name)).toEqual(['y']);
  });

  it('a failure keeps the previous report and records the text', async () => {
    calls.length = 0;
    void store().refreshNow(project('a'), 1);
    calls[0].resolve(answer('kept'));
    await flush();
    useArduinoGlobalsStore.setState({ status: 'idle' });
    const failing = store().refreshNow(project('b'), 1);
    (calls[1] as unknown as { resolve(v: unknown): void }).resolve(Promise.reject(new Error('scan failed')));
    await failing;
    expect(store()).toMatchObject({ status: 'error', error: 'scan failed' });
    expect(store().globals.vars.map((v) => v.name)).toEqual(['kept']);
  });

  it.each<[string, string | null]>([
    ['counter', 'boxfn:cvar.skipped.static'], ['counter.3', 'boxfn:cvar.skipped.static'], ['table', 'boxfn:cvar.skipped.array'],
    ['Counter', null], ['other', null], ['odd', null],
  ])('skip message for %j', (text, key) => {
    const report = { vars: [], functionNames: [], skipped: [{ name: 'counter', reason: 'static' }, { name: 'table', reason: 'array' }, { name: 'odd', reason: 'whatever' }] };
    expect(skipText(report, text)?.key ?? null).toBe(key);
  });
});
