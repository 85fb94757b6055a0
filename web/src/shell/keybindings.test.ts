import { describe, expect, it } from 'vitest';
import {
  chordId, DEFAULT_BINDINGS, effectiveBindings, findChordConflicts, formatChord, matchBinding, parseOverrides,
  shortcutLabels, COMMAND_IDS, mayFire, commandLabelKey,
} from './keybindings';

const key = (k: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean; alt?: boolean } = {}) => ({
  key: k, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, shiftKey: !!mods.shift, altKey: !!mods.alt,
});
const ctrlF = { key: 'f', mod: true, shift: false, alt: false };

describe('the default table', () => {
  it('has 52 bindings over 53 command ids', () => {
    expect(DEFAULT_BINDINGS).toHaveLength(52);
    expect(COMMAND_IDS).toHaveLength(53);
    expect(findChordConflicts(DEFAULT_BINDINGS).size).toBe(0);
  });

  it.each([
    [key('S', { ctrl: true, shift: true }), 'file.saveAs'],
    [key('s', { meta: true }), 'file.save'],
    [key('F2'), 'editor.setCellTypeContactA'],
    [key('ArrowUp', { ctrl: true }), 'editor.reorderUp'],
    [key('Enter', { alt: true }), 'editor.forceMemory'],
    [key('\\'), 'editor.setCellTypeFunc'],
    [key('F4'), undefined],
    [key('s', { ctrl: true, alt: true }), undefined],
  ])('%j runs %s', (event, command) => {
    expect(matchBinding(event, DEFAULT_BINDINGS)?.command).toBe(command);
  });

  it.each([
    ['C-S-s', 'Ctrl+Shift+S'], ['f5', 'F5'], ['arrowup', '↑'], ['S-arrowleft', 'Shift+←'], ['C-delete', 'Ctrl+Delete'],
    ['A-insert', 'Alt+Insert'], ['\\', '\\'], ['C-1', 'Ctrl+1'], ['C-enter', 'Ctrl+Enter'],
  ])('%s shows as %s', (id, shown) => {
    const binding = DEFAULT_BINDINGS.find((b) => chordId(b.chord) === id)!;
    expect(formatChord(binding.chord)).toBe(shown);
  });

  it('shows the later of two bindings', () => {
    expect(shortcutLabels({})['editor.forceMemory']).toBe('Alt+Enter');
  });
});

describe('overrides', () => {
  it('insert row on Ctrl+F wins over find and is listed as a conflict in table order', () => {
    const bindings = effectiveBindings({ 'editor.insertRow': ctrlF });
    expect(matchBinding(key('f', { ctrl: true }), bindings)?.command).toBe('editor.insertRow');
    expect(matchBinding(key('Insert', { alt: true }), bindings)).toBeUndefined();
    expect([...findChordConflicts(bindings)]).toEqual([['C-f', ['editor.insertRow', 'editor.findInLadder']]]);
    expect(shortcutLabels({ 'editor.insertRow': ctrlF })['editor.insertRow']).toBe('Ctrl+F');
    expect(effectiveBindings({ 'editor.insertRow': null })).toEqual(DEFAULT_BINDINGS);
  });

  it.each([
    [null, {}],
    ['not json', {}],
    ['[1,2]', {}],
    ['"text"', {}],
    ['{"editor.insertRow":{"key":"f","mod":true,"shift":false,"alt":false},"no.such":{"key":"f","mod":true,"shift":false,"alt":false}}',
      { 'editor.insertRow': ctrlF }],
    ['{"editor.insertRow":{"key":"f","mod":"yes","shift":false,"alt":false},"editor.deleteRow":null}', { 'editor.deleteRow': null }],
    ['{"editor.insertRow":{"key":"","mod":true,"shift":false,"alt":false}}', {}],
    ['{"editor.insertRow":{"key":"f","mod":true,"shift":false}}', {}],
  ])('stored %s loads as %j', (text, overrides) => {
    expect(parseOverrides(text)).toEqual(overrides);
  });
});

describe('command labels', () => {
  it('every command id has a name in the catalogue', async () => {
    const { createCatalogue } = await import('../i18n/catalogue');
    const en = createCatalogue('en');
    const missing = COMMAND_IDS.filter((id) => en.exists(commandLabelKey(id)) === false);
    expect(missing).toEqual([]);
    expect(en.t('settings:keybindings.commands.editor.insertRow')).toBe('Insert Row');
  });
});

describe('where a binding may fire', () => {
  const binding = (command: string) => DEFAULT_BINDINGS.find((b) => b.command === command)!;
  const at = (where: string) => ({
    inTextInput: where.includes('text'), inLadderGrid: where.includes('grid'), modalOpen: where.includes('modal'),
    noFocus: where.includes('body'),
  });
  it.each([
    ['file.save', 'text', true],
    ['file.save', 'modal text', true],
    ['editor.setCellTypeContactA', 'grid', true],
    ['editor.setCellTypeContactA', 'body', false],
    ['editor.setCellTypeContactA', 'grid modal', false],
    ['editor.reorderUp', 'body', true],
    ['editor.reorderUp', 'grid', false],
    ['editor.moveUp', 'body', true],
    ['editor.moveUp', 'grid', true],
    ['editor.moveUp', 'text', false],
    ['editor.moveUp', 'button', false],
    ['editor.moveRight', 'button', false],
    ['editor.deleteCell', 'button', false],
    ['editor.deleteCell', 'grid', true],
    ['editor.deleteCell', 'body', true],
    ['editor.reorderUp', 'button', true],
    ['file.save', 'button', true],
    ['view.toggleSymbols', 'text', false],
    ['file.ladderDesign', 'modal', true],
  ])('%s in %s: %s', (command, where, fires) => {
    expect(mayFire(binding(command), at(where))).toBe(fires);
  });
});
