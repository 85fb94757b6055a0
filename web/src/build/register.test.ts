import { describe, expect, it } from 'vitest';
// The shared stand-in for the native side, with no command answered.
import '../native/testBridge';

const { registerBuild } = await import('./register');
const { useProblemsStore } = await import('./problemsStore');
const { resetTransientStateOnProjectSwitch } = await import('../project/projectStore');
const { contributions } = await import('../shell/contributions');
const { ladderReveal } = await import('../shell/tabSelection');

describe('the build feature in the shell', () => {
  it('fills its bottom-panel tabs, tells the revealed ladder cell, and puts its problems away on a project switch', () => {
    registerBuild();
    expect(Object.keys(contributions.bottomTabs)).toEqual(['build', 'problems', 'mnemonic']);
    expect(contributions.bottomTabs.problems?.Badge).toBeDefined();
    const store = useProblemsStore.getState();
    store.requestLadderReveal(0, 1, 1);
    expect(ladderReveal()).toMatchObject({ ladderIndex: 0, seq: useProblemsStore.getState().ladderReveal?.seq });
    store.setForUri('ladder://0', 'Ladder', [{ severity: 'error', message: 'x', line: 1, character: 0 }]);
    store.setForUri('file:///a.ino', 'a', [{ severity: 'warning', message: 'y', line: 1, character: 0 }]);
    resetTransientStateOnProjectSwitch();
    expect([...useProblemsStore.getState().groups.keys()]).toEqual(['file:///a.ino']);
  });
});
