import { describe, expect, it, vi } from 'vitest';

// The project store as far as the file commands reach it: each call waits
// for the test to let it end, as a file chooser waits for the user.
const calls: string[] = [];
const pending: Array<(value: unknown) => void> = [];
function waiting(name: string, value: unknown) {
  return () => {
    calls.push(name);
    return new Promise((resolve) => pending.push(() => resolve(value)));
  };
}
const store = {
  vk2: { path: '/work/plant.vk2' },
  open: waiting('open', false),
  save: waiting('save', false),
  saveAs: waiting('saveAs', false),
};
vi.mock('../project/projectStore', () => ({ useProjectStore: { getState: () => store } }));
const announced: string[] = [];
vi.mock('../services/announce', () => ({ announce: (text: string) => announced.push(text) }));

const { runCommand } = await import('./commandMap');
const { t } = await import('../i18n/catalogue');

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

describe('the file commands', () => {
  it('run one at a time: another while one waits is dropped, and the next after it ends runs', async () => {
    const first = runCommand('file.saveAs');
    await settle();
    // A held Ctrl+Shift+S repeats before the chooser takes the keyboard;
    // Ctrl+O and Ctrl+S meanwhile open no second chooser either.
    await Promise.all([runCommand('file.saveAs'), runCommand('file.open'), runCommand('file.save')]);
    await settle();
    expect(calls).toEqual(['saveAs']);
    pending.shift()?.(false);
    await first;
    const next = runCommand('file.open');
    await settle();
    expect(calls).toEqual(['saveAs', 'open']);
    pending.shift()?.(false);
    await next;
  });

  it('a command that failed leaves the way free for the next', async () => {
    calls.length = 0;
    const failing = store.save;
    store.save = () => { calls.push('save'); return Promise.reject(new Error('disk full')); };
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await runCommand('file.save');
    store.save = failing;
    error.mockRestore();
    const next = runCommand('file.saveAs');
    await settle();
    expect(calls).toEqual(['save', 'saveAs']);
    pending.shift()?.(false);
    await next;
  });

  it('an opened project is told once the window has the keyboard back from the file chooser', async () => {
    calls.length = 0;
    announced.length = 0;
    vi.useFakeTimers();
    // The page as the file chooser leaves it: without the keyboard, which
    // comes back with the window's focus event.
    let hasFocus = false;
    const listeners: Array<() => void> = [];
    vi.stubGlobal('document', { hasFocus: () => hasFocus, activeElement: null, querySelector: () => null });
    vi.stubGlobal('window', { addEventListener: (_: string, f: () => void) => listeners.push(f) });
    vi.stubGlobal('requestAnimationFrame', () => 0);
    const cancelling = store.open;
    store.open = waiting('open', true);
    const opened = runCommand('file.open');
    await settle();
    pending.shift()?.(true);
    await opened;
    vi.advanceTimersByTime(5000);
    expect(announced, 'nothing is told while the chooser still has the keyboard').toEqual([]);
    hasFocus = true;
    listeners.splice(0).forEach((f) => f());
    vi.advanceTimersByTime(5000);
    expect(announced).toEqual([t('panels:sidebar.opened', { name: 'plant.vk2' })]);
    // A cancelled chooser tells nothing.
    store.open = cancelling;
    announced.length = 0;
    const cancelled = runCommand('file.open');
    await settle();
    pending.shift()?.(false);
    await cancelled;
    vi.advanceTimersByTime(5000);
    expect(announced).toEqual([]);
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });
});
