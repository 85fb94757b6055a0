import { describe, expect, it } from 'vitest';
// The shared stand-in for the native side, with no command answered.
import '../../native/testBridge';
import { newProject } from '../../project/rules';
import type { Project } from '../../project/types';

const { useProjectStore } = await import('../../project/projectStore');
const { fingerprint, sameFingerprint, sameSections } = await import('./fingerprint');

const store = () => useProjectStore.getState();

function load(): Project {
  const p: Project = {
    ...newProject(),
    symbols: [{ address: 'M0', name: 'pump_on' }],
    modules: { x: 1 },
    pin_overrides: [{ pin: 'D2', name: 'start', ldindex: 'P0', usepin: true }],
  };
  store().newProject();
  useProjectStore.setState({ vk2: { project: p }, savedVk2: { project: p } });
  return p;
}

describe('what the generated headers are made of', () => {
  // The symbols header, the board's pin header and the modules change with
  // these edits; most leave the ladders the same object, so only the
  // sections themselves can tell.
  it.each<[string, () => void, boolean]>([
    ['renaming a symbol', () => store().renameSymbol('M0', 'pump_running'), false],
    ['adding a symbol', () => store().addSymbol('M1', 'alarm'), true],
    ['editing the pin overrides', () => store().setPinOverrides([{ pin: 'D2', name: 'stop', ldindex: 'P0', usepin: true }]), true],
    ['changing the board and its modules', () => store().setBoardTarget('plc2560', { x: 2 }), true],
  ])('%s makes the headers stale', (_name, edit, laddersKept) => {
    const before = load();
    const old = fingerprint(before);
    edit();
    const after = store().vk2.project;
    expect(after).not.toBe(before);
    expect(after.ladders === before.ladders).toBe(laddersKept);
    expect(sameSections(old, fingerprint(after))).toBe(false);
    expect(sameFingerprint(old, fingerprint(after))).toBe(false);
  });

  it('typing in a code tab changes only the texts; an edit of the memory-write list changes nothing', () => {
    const before = load();
    const old = fingerprint(before);
    store().addMemoryWrite('D0', '5');
    expect(sameFingerprint(old, fingerprint(store().vk2.project))).toBe(true);
    store().setCodeContent(0, `${before.code[0].content}\n// more`);
    const typed = fingerprint(store().vk2.project);
    expect(sameSections(old, typed)).toBe(true);
    expect(sameFingerprint(old, typed)).toBe(false);
  });
});
