// The interface's code-tab name rule against the table of cases that the
// native rule is tested against (velkac/project/tests).
import { describe, expect, it } from 'vitest';
import cases from '../../../velkac/project/tests/code_tab_name_cases.json';
import { codeTabNameFault } from './codeTabName';

describe('codeTabNameFault', () => {
  it.each(cases as string[][])('%j is %s', (name, want, character) => {
    const got = codeTabNameFault(name);
    if (want === 'ok') {
      expect(got).toBeNull();
      return;
    }
    expect(got?.fault).toBe(want);
    if (character !== undefined) expect(got?.character).toBe(character);
  });
});
