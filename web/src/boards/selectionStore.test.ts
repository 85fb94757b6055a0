import { describe, expect, it } from 'vitest';
import { useBoardSelectionStore } from './selectionStore';

describe('board selection requests', () => {
  it('a new request ends the one before it with null and gets a new token', async () => {
    const store = useBoardSelectionStore.getState;
    const first = store().ask({ mode: 'new' });
    const token = store().active?.token;
    const second = store().ask({ mode: 'change', initialBoardId: 'plc128' });
    expect(await first).toBeNull();
    expect(store().active).toMatchObject({ mode: 'change', initialBoardId: 'plc128', token: (token ?? 0) + 1 });
    store().resolveActive({ boardId: 'plc128' });
    expect(await second).toEqual({ boardId: 'plc128' });
    expect(store().active).toBeNull();
  });
});
