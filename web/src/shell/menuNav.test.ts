import { describe, expect, it } from 'vitest';
import { listKey, menuBarKey, nextEnabled, type MenuBarState } from './menuNav';

// Three menus: 0 with items [on, off (a separator), on], 1 with none enabled, 2 with [off, on].
const MENUS = [[true, false, true], [false, false], [false, true]];
const enabled = (m: number) => MENUS[m];
const at = (menu: number, open: boolean, item: number): MenuBarState => ({ menu, open, item });

describe('nextEnabled', () => {
  it.each([
    [[true, false, true], 0, 1, 2],
    [[true, false, true], 2, 1, 0],
    [[true, false, true], 0, -1, 2],
    [[false, true], -1, 1, 1],
    [[false, false], 0, 1, -1],
    [[], -1, 1, -1],
  ] as const)('in %j from %i by %i gives %i', (list, from, dir, want) => {
    expect(nextEnabled(list, from, dir)).toBe(want);
  });
});

describe('listKey', () => {
  it.each([
    ['ArrowDown', -1, 0], ['ArrowDown', 0, 2], ['ArrowDown', 2, 0],
    ['ArrowUp', -1, 2], ['ArrowUp', 2, 0], ['ArrowUp', 0, 2],
    ['Home', 2, 0], ['End', 0, 2], ['a', 0, undefined],
  ] as const)('%s on item %i gives %s', (key, item, want) => {
    expect(listKey([true, false, true], item, key)).toBe(want);
  });
});

describe('menuBarKey', () => {
  it.each([
    // On a title, the menu closed.
    [at(0, false, -1), 'ArrowRight', at(1, false, -1), ''],
    [at(0, false, -1), 'ArrowLeft', at(2, false, -1), ''],
    [at(2, false, -1), 'ArrowRight', at(0, false, -1), ''],
    [at(1, false, -1), 'Home', at(0, false, -1), ''],
    [at(0, false, -1), 'End', at(2, false, -1), ''],
    [at(0, false, -1), 'ArrowDown', at(0, true, 0), ''],
    [at(0, false, -1), 'Enter', at(0, true, 0), ''],
    [at(2, false, -1), ' ', at(2, true, 1), 'the disabled first item is skipped'],
    [at(0, false, -1), 'ArrowUp', at(0, true, 2), ''],
    [at(1, false, -1), 'ArrowDown', at(1, true, -1), 'a menu of disabled items opens with the focus on its title'],
    [at(0, false, -1), 'Escape', at(0, false, -1), 'leave'],
    // In an open menu.
    [at(0, true, 0), 'ArrowDown', at(0, true, 2), 'the separator is skipped'],
    [at(0, true, 2), 'ArrowDown', at(0, true, 0), 'wraps around'],
    [at(0, true, 0), 'ArrowUp', at(0, true, 2), ''],
    [at(0, true, 2), 'Home', at(0, true, 0), ''],
    [at(0, true, 0), 'ArrowRight', at(1, true, -1), ''],
    [at(1, true, -1), 'ArrowRight', at(2, true, 1), ''],
    [at(0, true, 0), 'ArrowLeft', at(2, true, 1), ''],
    [at(0, true, 2), 'Escape', at(0, false, -1), 'back to the title'],
    [at(0, true, 2), 'Tab', at(0, false, -1), 'passOn'],
    [at(0, true, 2), 'Enter', at(0, true, 2), 'choose'],
    [at(0, true, 0), ' ', at(0, true, 0), 'choose'],
    [at(0, true, -1), 'Enter', at(0, true, 0), 'opened by the pointer: Enter goes to the first item'],
  ] as const)('%j + %j gives %j %s', (from, key, want, flag) => {
    const step = menuBarKey(from, key, MENUS.length, enabled);
    expect(step?.state).toEqual(want);
    expect(!!step?.choose).toBe(flag === 'choose');
    expect(!!step?.leave).toBe(flag === 'leave');
    expect(!!step?.passOn).toBe(flag === 'passOn');
  });

  it('leaves other keys alone', () => {
    expect(menuBarKey(at(0, false, -1), 'x', 3, enabled)).toBeUndefined();
    expect(menuBarKey(at(0, true, 0), 'F2', 3, enabled)).toBeUndefined();
  });
});
