import { describe, expect, it } from 'vitest';
import { movedIndex, treeRowAction } from './listKeys';

describe('moving through a list by keys', () => {
  it.each([
    ['ArrowDown', 0, 3, 1],
    ['ArrowDown', 2, 3, 2],
    ['ArrowUp', 2, 3, 1],
    ['ArrowUp', 0, 3, 0],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['ArrowDown', -1, 3, 0],
    ['ArrowUp', -1, 3, 2],
    ['ArrowDown', 0, 0, null],
    ['ArrowRight', 0, 3, null],
    ['Enter', 1, 3, null],
  ])('%s from row %i of %i goes to %s', (key, index, count, expected) => {
    expect(movedIndex(key, index, count)).toBe(expected);
  });
});

describe('the keys of a project tree row', () => {
  const key = (k: string, mods: { ctrl?: boolean; alt?: boolean; meta?: boolean } = {}) => ({
    key: k, ctrlKey: !!mods.ctrl, altKey: !!mods.alt, metaKey: !!mods.meta,
  });
  it.each([
    [key('Enter'), 'open'],
    [key(' '), 'open'],
    [key('F2'), 'rename'],
    [key('Delete'), 'remove'],
    [key('Enter', { ctrl: true }), null],
    [key('Delete', { alt: true }), null],
    [key('ArrowUp', { ctrl: true }), null],
    [key('a'), null],
  ])('%j is %s', (event, action) => {
    expect(treeRowAction(event)).toBe(action);
  });
});
