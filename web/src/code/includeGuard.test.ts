import { describe, expect, it } from 'vitest';
import { blockKept, clampSelections, hiddenLineCount, lineNumberLabel, swallowKey, type Sel } from './includeGuard';

const BLOCK = '#include "velka_runtime.h"\n#include "ladder_generated.h"\n#include "ino_shared.h"\n#include "symbols_generated.h"\n\n';
const at = (lineNumber: number, column: number) => ({ lineNumber, column });
const caret = (line: number, column: number): Sel => ({ anchor: at(line, column), caret: at(line, column) });
const key = (k: string, mods: Partial<Record<'altKey' | 'shiftKey' | 'ctrlKey' | 'metaKey', boolean>> = {}) => ({
  key: k, altKey: false, shiftKey: false, ctrlKey: false, metaKey: false, ...mods,
});

describe('hidden include block', () => {
  it.each([
    ['the four lines and an empty line', `${BLOCK}void setup() {}\n`, true, 5],
    ['one managed line directly followed by code', '#include "ino_shared.h"\nint x;\n', true, 1],
    ['a blank line of spaces after the block', '#include "ino_shared.h"\n   \nint x;\n', true, 2],
    ['the ladder switched off', `${BLOCK}void setup() {}\n`, false, 0],
    ['an angle-bracket include', '#include <Arduino.h>\nvoid setup() {}\n', true, 0],
    ['a managed line that is not the first line', `\n${BLOCK}`, true, 0],
    ['an unmanaged quoted header first', '#include "mine.h"\n#include "ino_shared.h"\n', true, 0],
  ])('%s hides %#', (_name, text, ladder, hidden) => {
    expect(hiddenLineCount(text, ladder)).toBe(hidden);
  });

  // Every edit that leaves the count as it was is one it may keep; an edit
  // that changes the count is never kept.
  it.each([
    ['the block with its empty line', `${BLOCK}void setup() {}\nvoid loop() {}\n`],
    ['one managed line directly followed by code', '#include "ino_shared.h"\nint x;\nint y;\nint z;\n'],
    ['no block', '#include <Arduino.h>\nint x;\nint y;\nint z;\n'],
  ])('%s: an edit below the block keeps its count, one within or next to it is read again', (_name, text) => {
    const lines = text.split('\n');
    const edits = ['', '#include "ino_shared.h"', '\n', 'x', '#include "velka_runtime.h"\n'];
    for (let line = 1; line <= lines.length; line += 1) {
      for (const insert of edits) {
        for (const removeLine of [false, true]) {
          const after = [...lines];
          if (removeLine && line < after.length) after.splice(line - 1, 1);
          after[line - 1] = insert + (after[line - 1] ?? '');
          const before = hiddenLineCount(text, true);
          const now = hiddenLineCount(after.join('\n'), true);
          if (blockKept(before, [line])) expect(now, `line ${line}: ${JSON.stringify(insert)}`).toBe(before);
        }
      }
    }
    const hidden = hiddenLineCount(text, true);
    expect(blockKept(hidden, [hidden + 1])).toBe(false);
    expect(blockKept(hidden, [hidden + 3, hidden + 4])).toBe(true);
    expect(blockKept(hidden, [hidden + 3, 1])).toBe(false);
  });

  it.each([
    [1, 5, ''], [5, 5, ''], [6, 5, '1'], [12, 5, '7'], [1, 0, '1'],
  ])('line %i with %i hidden lines shows "%s"', (line, hidden, label) => {
    expect(lineNumberLabel(line, hidden)).toBe(label);
  });
});

describe('caret clamp', () => {
  it.each<[string, Sel[], number, Sel[] | null]>([
    ['a click on a hidden line lands on line 6, column 1', [caret(3, 7)], 5, [caret(6, 1)]],
    ['a selection from the block keeps its caret below', [{ anchor: at(2, 1), caret: at(8, 4) }], 5, [{ anchor: at(6, 1), caret: at(8, 4) }]],
    ['only the ends above move, of every selection', [caret(7, 3), caret(1, 1)], 5, [caret(7, 3), caret(6, 1)]],
    ['a caret below the block stays', [caret(6, 1), caret(9, 9)], 5, null],
    ['no block: nothing moves', [caret(1, 1)], 0, null],
  ])('%s', (_name, selections, blockEnd, expected) => {
    expect(clampSelections(selections, blockEnd)).toEqual(expected);
  });
});

describe('key guard', () => {
  it.each<[string, ReturnType<typeof key>, Sel[], number, boolean]>([
    ['Backspace at column 1 of the first free line', key('Backspace'), [caret(6, 1)], 5, true],
    ['Backspace inside the first free line', key('Backspace'), [caret(6, 2)], 5, false],
    ['Backspace on a block line', key('Backspace'), [caret(5, 1)], 5, true],
    ['Backspace over a selection that starts at the first free line', key('Backspace'), [{ anchor: at(6, 1), caret: at(6, 5) }], 5, false],
    ['Backspace with the ladder off (no block)', key('Backspace'), [caret(1, 1)], 0, false],
    ['Delete on the block', key('Delete'), [caret(5, 1)], 5, true],
    ['Shift+Delete on the block', key('Delete', { shiftKey: true }), [caret(5, 1)], 5, false],
    ['Delete at the first free line', key('Delete'), [caret(6, 1)], 5, false],
    ['Alt+Up from the first free line', key('ArrowUp', { altKey: true }), [caret(6, 3)], 5, true],
    ['Alt+Up of a selection reaching up to the first free line', key('ArrowUp', { altKey: true }), [{ anchor: at(9, 1), caret: at(6, 2) }], 5, true],
    ['Alt+Up further down', key('ArrowUp', { altKey: true }), [caret(7, 1)], 5, false],
    ['Alt+Shift+Up (copy line up)', key('ArrowUp', { altKey: true, shiftKey: true }), [caret(6, 1)], 5, false],
    ['plain typing on the first free line', key('a'), [caret(6, 1)], 5, false],
    ['Backspace of the second of two carets', key('Backspace'), [caret(9, 4), caret(6, 1)], 5, true],
  ])('%s', (_name, event, selections, blockEnd, swallowed) => {
    expect(swallowKey(event, selections, blockEnd)).toBe(swallowed);
  });
});
