import { afterEach, describe, expect, it, vi } from 'vitest';
import { printHtml, PRINT_ROOT_ID } from './printStep';

// Just enough of a page for the print step: one body, elements by id, and
// the window's after-print listeners.
function fakePage(print: (fire: () => void) => void) {
  const byId = new Map<string, { id: string; innerHTML: string }>();
  const appended: unknown[] = [];
  const listeners = new Set<() => void>();
  const fire = () => { for (const l of [...listeners]) l(); };
  vi.stubGlobal('document', {
    getElementById: (id: string) => byId.get(id) ?? null,
    createElement: () => ({ id: '', innerHTML: '' }),
    body: { appendChild: (el: { id: string; innerHTML: string }) => { byId.set(el.id, el); appended.push(el); } },
  });
  vi.stubGlobal('window', {
    addEventListener: (name: string, l: () => void) => { if (name === 'afterprint') listeners.add(l); },
    removeEventListener: (name: string, l: () => void) => { if (name === 'afterprint') listeners.delete(l); },
    print: () => print(fire),
  });
  return { root: () => byId.get(PRINT_ROOT_ID), appended, listeners, fire };
}

afterEach(() => { vi.unstubAllGlobals(); });

describe('the print step', () => {
  it.each([
    ['print returns without an after-print event', (_fire: () => void) => {}],
    ['the after-print event comes while print runs', (fire: () => void) => fire()],
  ])('holds the HTML while printing and is empty afterwards, with no handler left: %s', (_name, during) => {
    let seen: string | undefined;
    const page = fakePage((fire) => { seen = page.root()?.innerHTML; during(fire); });
    printHtml('<b>x</b>');
    expect(seen).toBe('<b>x</b>');
    expect(page.root()?.innerHTML).toBe('');
    expect(page.listeners.size).toBe(0);
  });

  it('empties the container when print fails, and reuses the one container', () => {
    const page = fakePage(() => { throw new Error('no printer'); });
    expect(() => printHtml('<i>1</i>')).toThrow('no printer');
    expect(page.root()?.innerHTML).toBe('');
    expect(page.listeners.size).toBe(0);
    expect(() => printHtml('<i>2</i>')).toThrow('no printer');
    expect(page.appended).toHaveLength(1);
  });
});
