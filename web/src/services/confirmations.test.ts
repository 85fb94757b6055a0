// Every confirmation of the interface opens with the focus on Cancel, so
// that Enter (or a key still queued from typing) never takes the choice
// that changes or throws away something; only a question whose confirming
// choice merely opens a dialog may put the focus on it. Read from the
// sources, so that a question added later is held to the same rule.
import { describe, expect, it } from 'vitest';

const SOURCES = import.meta.glob(['../**/*.ts', '../**/*.tsx', '!../**/*.test.ts'], {
  query: '?raw', import: 'default', eager: true,
}) as Record<string, string>;

// Questions whose confirming choice changes nothing: it opens the settings.
const HARMLESS = ['dialogs:monitoringPortNeeded.openSettings'];

/** Each `confirm({ ... })` call: its file and its option text. */
function confirmations(): { file: string; options: string }[] {
  const found: { file: string; options: string }[] = [];
  for (const [file, text] of Object.entries(SOURCES)) {
    for (const m of text.matchAll(/\bconfirm(?:Once)?\(\{/g)) {
      let depth = 0;
      let end = m.index + m[0].length - 1;
      for (; end < text.length; end++) {
        if (text[end] === '{') depth++;
        else if (text[end] === '}' && --depth === 0) break;
      }
      found.push({ file: file.slice(3), options: text.slice(m.index, end + 1) });
    }
  }
  return found;
}

describe('confirmations', () => {
  it('are found in the sources', () => {
    expect(confirmations().length).toBeGreaterThanOrEqual(14);
  });

  it('open with the focus on Cancel unless the choice only opens a dialog', () => {
    const unsafe = confirmations()
      .filter((c) => !/defaultFocus:\s*'cancel'/.test(c.options) && !HARMLESS.some((key) => c.options.includes(key)))
      .map((c) => `${c.file}: ${c.options.split('\n').find((l) => /title/.test(l))?.trim() ?? c.options.slice(0, 80)}`);
    expect(unsafe).toEqual([]);
  });
});
