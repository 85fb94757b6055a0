import { beforeEach, describe, expect, it } from 'vitest';
import { newProject } from '../project/rules';
import { useProjectStore } from '../project/projectStore';
import { useLayoutStore } from '../services/layoutStore';
import { useLadderSelectionStore } from '../ladder/selection';
import { useSymbolModalStore } from './symbolModalStore';
import { toggleSymbols } from './register';

const cells = [
  { row: 0, col: 0, type: 'ContactA' as const, code: 'motor' },
  { row: 0, col: 1, type: 'ContactB' as const, code: 'm4' },
  { row: 1, col: 0, type: 'Func' as const, code: 'MOV 10 nothing' },
];

describe('the symbol table command', () => {
  beforeEach(() => {
    const project = { ...newProject(), ladders: [{ name: 'main', cells }], symbols: [{ address: 'D7', name: 'Motor' }] };
    useProjectStore.setState({ vk2: { project }, savedVk2: { project } });
    useSymbolModalStore.setState({ active: false, prefill: null });
  });

  it.each([
    ['a contact naming a symbol', 'ladder', { row: 0, col: 0 }, false, true, 'D7'],
    ['a contact with an address in lower case', 'ladder', { row: 0, col: 1 }, false, true, 'M4'],
    ['a cell without an address', 'ladder', { row: 1, col: 0 }, false, true, null],
    ['an empty position', 'ladder', { row: 5, col: 5 }, false, true, null],
    ['an empty position while it shows', 'ladder', { row: 5, col: 5 }, true, false, null],
    ['a code tab', 'code', { row: 0, col: 0 }, false, true, null],
    ['a code tab while it shows', 'code', { row: 0, col: 0 }, true, false, null],
  ] as const)('on %s', (_name, kind, at, before, active, address) => {
    useLayoutStore.setState({ activeTab: { kind, index: 0 } });
    useLadderSelectionStore.setState({ active: at });
    useSymbolModalStore.setState({ active: before });
    toggleSymbols();
    const state = useSymbolModalStore.getState();
    expect([state.active, state.prefill?.address ?? null]).toEqual([active, address]);
  });

  it('each opening on an address is a new prefill, even on the same address', () => {
    useLayoutStore.setState({ activeTab: { kind: 'ladder', index: 0 } });
    useLadderSelectionStore.setState({ active: { row: 0, col: 0 } });
    toggleSymbols();
    const first = useSymbolModalStore.getState().prefill;
    toggleSymbols();
    expect(useSymbolModalStore.getState().prefill).toEqual({ address: 'D7', nonce: (first?.nonce ?? 0) + 1 });
  });
});
