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
