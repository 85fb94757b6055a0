import { afterEach, describe, expect, it, vi } from 'vitest';
import { clampPanelHeight, readPanelHeight } from '../services/layoutStore';
import { useToastStore } from '../services/toastStore';
import { useConfirmStore } from '../services/confirmStore';
import { describe as describeValue, RepeatGuard } from './errorCapture';
import { selectionAfterTabChange } from './tabSelection';

describe('panel height', () => {
  it.each([
    ['50', 800, 80],
    ['600', 500, 380],
    ['abc', 800, 200],
    [null, 800, 200],
    ['250', 800, 250],
    ['300', 150, 80],
  ])('stored %j in a window %i high reads as %i', (stored, height, expected) => {
    expect(readPanelHeight(stored, height)).toBe(expected);
  });
  it('rounds to the nearest whole number', () => expect(clampPanelHeight(123.5, 800)).toBe(124));
});

describe('toasts', () => {
  afterEach(() => {
    for (const toast of useToastStore.getState().toasts) useToastStore.getState().dismiss(toast.id);
    vi.useRealTimers();
  });

  it('dismisses the newest on request, revealing the fourth-newest among the last three', () => {
    const s = useToastStore.getState();
    const ids = [1, 2, 3, 4, 5].map((n) => s.notify({ kind: 'info', message: `t${n}`, durationMs: 0 }));
    expect(useToastStore.getState().toasts.slice(-3).map((x) => x.message)).toEqual(['t3', 't4', 't5']);
    expect(s.dismissTopmost()).toBe(ids[4]);
    expect(useToastStore.getState().toasts.slice(-3).map((x) => x.message)).toEqual(['t2', 't3', 't4']);
  });

  it('a sticky toast replaces a showing sticky toast of the same kind and text', () => {
    const s = useToastStore.getState();
    s.notify({ kind: 'error', message: 'same', durationMs: 0 });
    s.notify({ kind: 'info', message: 'same', durationMs: 0 });
    s.notify({ kind: 'error', message: 'same', durationMs: 0 });
    expect(useToastStore.getState().toasts.map((x) => x.kind)).toEqual(['info', 'error']);
  });

  it('a timed toast goes after its duration, 4000 ms by default', () => {
    vi.useFakeTimers();
    useToastStore.getState().notify({ kind: 'success', message: 'done' });
    vi.advanceTimersByTime(3999);
    expect(useToastStore.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(useToastStore.getState().toasts).toHaveLength(0);
    expect(useToastStore.getState().dismissTopmost()).toBeNull();
  });
});

describe('confirmation', () => {
  it('a second confirmation answers the first with false', async () => {
    const first = useConfirmStore.getState().confirm({ body: 'one' });
    const second = useConfirmStore.getState().confirm({ body: 'two' });
    expect(await first).toBe(false);
    expect(useConfirmStore.getState().active?.options).toMatchObject({ body: 'two', kind: 'warning' });
    useConfirmStore.getState().resolveActive(true);
    expect(await second).toBe(true);
    useConfirmStore.getState().resolveActive(true);
  });
});

describe('error descriptions', () => {
  const circular: Record<string, unknown> = { a: 1 };
  circular.self = circular;
  class Thing {}
  it.each([
    [undefined, ''],
    ['text', 'text'],
    [42, '42'],
    [10n, '10'],
    [function named() {}, 'function named'],
    [new TypeError('bad'), 'TypeError: bad'],
    [new Error(''), 'Error'],
    [{ reason: new Error('inner') }, 'Error: inner'],
    [{ message: 'plain' }, 'plain'],
    [{ error: { message: 'deep' } }, 'deep'],
    [{ a: [1, 2] }, '{"a":[1,2]}'],
    [circular, '{"a":1,"self":"[circular]"}'],
    [{}, 'Unknown value'],
    [new Thing(), '<Thing>'],
    [{ reason: { reason: { reason: { reason: { reason: 'too deep' } } } } }, '{"reason":{"reason":"too deep"}}'],
  ])('%o reads %j', (value, text) => {
    expect(describeValue(value)).toBe(text);
  });

  it('reports one message once in 5 s', () => {
    const guard = new RepeatGuard();
    expect(guard.allow('boom', 0)).toBe(true);
    expect(guard.allow('boom', 4999)).toBe(false);
    expect(guard.allow('other', 4999)).toBe(true);
    expect(guard.allow('boom', 5000)).toBe(true);
  });
});

describe('command map', () => {
  it('registered commands run by id and are taken out again; a failing one is logged, not thrown', async () => {
    const { registerCommands, runCommand, commandById } = await import('./commandMap');
    const ran: string[] = [];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const remove = registerCommands([
      { id: 'test.ok', run: () => { ran.push('ok'); } },
      { id: 'test.fail', run: () => Promise.reject(new Error('boom')) },
      { id: 'test.throw', run: () => { throw new Error('sync boom'); } },
    ]);
    expect(commandById('test.ok')?.id).toBe('test.ok');
    await runCommand('test.ok');
    await expect(runCommand('test.fail')).resolves.toBeUndefined();
    await expect(runCommand('test.throw')).resolves.toBeUndefined();
    await expect(runCommand('test.unknown')).resolves.toBeUndefined();
    expect(ran).toEqual(['ok']);
    expect(errors.mock.calls.map((c) => c[0])).toEqual(['test.fail failed:', 'test.throw failed:']);
    remove();
    expect(commandById('test.ok')).toBeUndefined();
    expect(commandById('file.save')).toBeDefined();
    errors.mockRestore();
  });
});

describe('ladder selection on a tab change', () => {
  const code0 = { kind: 'code', index: 0 } as const;
  const ladder1 = { kind: 'ladder', index: 1 } as const;
  it.each([
    ['no change keeps it', ladder1, ladder1, null, 0, false, 0],
    ['another tab clears it', code0, ladder1, null, 0, true, 0],
    ['a new reveal of that ladder keeps it and is recorded', code0, ladder1, { ladderIndex: 1, seq: 3 }, 2, false, 3],
    ['a reveal already seen clears it', code0, ladder1, { ladderIndex: 1, seq: 3 }, 3, true, 3],
    ['a reveal of another ladder clears it', code0, ladder1, { ladderIndex: 0, seq: 4 }, 0, true, 0],
    ['a code tab clears it whatever the reveal', ladder1, code0, { ladderIndex: 1, seq: 5 }, 0, true, 0],
  ] as const)('%s', (_n, from, to, reveal, seen, clear, seenAfter) => {
    expect(selectionAfterTabChange(from, to, reveal, seen)).toEqual({ clear, seenSeq: seenAfter });
  });
});
