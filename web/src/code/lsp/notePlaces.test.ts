import { describe, expect, it } from 'vitest';
import { notesInTabs, uriPath } from './notePlaces';

describe("a diagnostic's notes named by the tabs", () => {
  const files = new Map([['motor.ino', 'motor'], ['panel.ino', 'panel'], ['lib.h', 'lib']]);
  const folder = '/home/u/.local/share/lsp-sketch/42/motor';
  // The main tab hides four lines (its include block).
  const hidden = (tab: string) => (tab === 'motor' ? 4 : 0);
  // [the server's message, as the Problems panel shows it]
  const cases: [string, string][] = [
    ["expected ')'\n\nmotor.ino:7:10: note: to match this '('", "expected ')'\n\nmotor:3:10: note: to match this '('"],
    // Another tab's file by its whole path, the note on the next line.
    [`redefinition of 'x'\n\n${folder}/panel.ino:2:5:\nnote: previous definition is here`,
      "redefinition of 'x'\n\npanel:2:5: note: previous definition is here"],
    // A place among the hidden lines keeps the tab's name alone.
    ["use of undeclared identifier\n\nmotor.ino:2:1: note: here", 'use of undeclared identifier\n\nmotor: note: here'],
    // Two notes; a file that is no tab's, and a tab's file name elsewhere in the text, stay.
    [`a\n\nmotor.ino:9:1: note: one\n\n/usr/include/x.h:3:1:\nnote: two\n\nsee motor.ino:9:1 there`,
      `a\n\nmotor:5:1: note: one\n\n/usr/include/x.h:3:1:\nnote: two\n\nsee motor.ino:9:1 there`],
    ['plain message', 'plain message'],
  ];
  it.each(cases)('%j', (message, shown) => {
    expect(notesInTabs(message, files, folder, hidden)).toBe(shown);
  });

  it('reads the folder from its URI', () => {
    expect(uriPath('file:///data/lsp%20sketch/Tank')).toBe('/data/lsp sketch/Tank');
  });
});
