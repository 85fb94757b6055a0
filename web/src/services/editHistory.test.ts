import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The frames that letting the history go puts into the page, counted on a
// document of its own (the tests run without one).
describe('letting the undo history of typed fields go', () => {
  let frames = 0;
  const stub = (transport: string) => {
    vi.stubGlobal('window', { __velka: { transport } });
    vi.stubGlobal('document', {
      body: { appendChild: () => { frames += 1; } },
      createElement: () => ({ setAttribute: () => {}, remove: () => {} }),
    });
  };
  beforeEach(() => {
    frames = 0;
    vi.resetModules();
  });
  afterEach(() => vi.unstubAllGlobals());

  // Fields typed into, as a number of batches and the fields over them.
  it.each([
    { transport: 'webview', batches: 0, over: 0, made: 0 },
    { transport: 'webview', batches: 1, over: -1, made: 0 },
    { transport: 'webview', batches: 1, over: 0, made: 1 },
    { transport: 'webview', batches: 3, over: -1, made: 2 },
    { transport: 'loopback', batches: 2, over: 0, made: 0 },
  ])('$batches batches of fields and $over in the $transport window make $made frames', async ({ transport, batches, over, made }) => {
    stub(transport);
    const { FIELDS_PER_FORGET, typedFieldDone } = await import('./editHistory');
    for (let i = 0; i < batches * FIELDS_PER_FORGET + over; i += 1) typedFieldDone();
    expect(frames).toBe(made);
  });
});

// What is typed into the code editor, step by step: keys (into its own
// text area, or another field of it), time passing, an input method's
// composition opened or closed.
type Step = { keys: number; other?: boolean } | { wait: number } | { composition: 'start' | 'end' };

describe('letting the steps of typing go after a pause', () => {
  let frames = 0;
  beforeEach(() => {
    frames = 0;
    vi.resetModules();
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it.each<{ name: string; steps: Step[]; made: number; transport?: string }>([
    { name: 'too few keys before a pause', steps: [{ keys: 49 }, { wait: 5000 }], made: 0 },
    { name: 'enough keys and a pause', steps: [{ keys: 50 }, { wait: 1000 }], made: 1 },
    { name: 'enough keys, no pause yet', steps: [{ keys: 50 }, { wait: 999 }], made: 0 },
    { name: 'a pause, then too few keys again', steps: [{ keys: 55 }, { wait: 1000 }, { keys: 49 }, { wait: 5000 }], made: 1 },
    { name: 'a long burst', steps: [{ keys: 400 }], made: 1 },
    { name: 'a burst just short of that', steps: [{ keys: 399 }], made: 0 },
    { name: 'a composition open at the pause', steps: [{ keys: 50 }, { composition: 'start' }, { wait: 5000 }], made: 0 },
    { name: 'the composition closed, then a pause',
      steps: [{ keys: 50 }, { composition: 'start' }, { wait: 5000 }, { composition: 'end' }, { wait: 1000 }], made: 1 },
    { name: 'keys in another field', steps: [{ keys: 500, other: true }, { wait: 5000 }], made: 0 },
    { name: 'the window over loopback', steps: [{ keys: 500 }, { wait: 5000 }], made: 0, transport: 'loopback' },
  ])('$name makes $made frames', async ({ steps, made, transport }) => {
    vi.stubGlobal('window', { __velka: { transport: transport ?? 'webview' } });
    vi.stubGlobal('document', {
      body: { appendChild: () => { frames += 1; } },
      createElement: () => ({ setAttribute: () => {}, remove: () => {} }),
    });
    const { forgetAfterTyping } = await import('./editHistory');
    // The editor's element, sent what its fields are sent; `counts` takes
    // only its own text area's.
    const editor = new EventTarget();
    let inArea = true;
    const stop = forgetAfterTyping(editor, (target) => target === editor && inArea);
    for (const step of steps) {
      if ('keys' in step) {
        inArea = !step.other;
        for (let i = 0; i < step.keys; i += 1) editor.dispatchEvent(new Event('input'));
      } else if ('wait' in step) vi.advanceTimersByTime(step.wait);
      else editor.dispatchEvent(new Event(`composition${step.composition}`));
    }
    expect(frames).toBe(made);
    stop();
  });
});
