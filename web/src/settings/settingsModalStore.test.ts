import { describe, expect, it } from 'vitest';
import { tabOfKey } from './settingsModalStore';

describe('the keys of the settings tab strip', () => {
  it.each([
    ['ArrowRight', 'general', 'shortcuts'],
    ['ArrowRight', 'ladderDesign', 'general'],
    ['ArrowLeft', 'general', 'ladderDesign'],
    ['ArrowLeft', 'ladderDesign', 'ladderDisplay'],
    ['Home', 'ladderDisplay', 'general'],
    ['End', 'shortcuts', 'ladderDesign'],
    ['ArrowDown', 'general', null],
    ['Enter', 'general', null],
  ] as const)('%s on %s selects %s', (key, from, to) => {
    expect(tabOfKey(key, from)).toBe(to);
  });
});
