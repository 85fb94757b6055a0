// The board facts and pins the dialogs show, from the interface's board
// data store: asked for when a dialog shows a board, kept by the store.
import { useEffect } from 'react';
import { pinKey, useBoardDataStore, type BoardPin, type Entry } from '../boards/boardData';
import type { BoardFacts } from './memoryRules';

const IDLE = { status: 'idle' } as const;

/** The facts of a board, loaded when asked for (and again for another board). */
export function useBoardFacts(boardId: string): Entry<BoardFacts> {
  const entry = useBoardDataStore((s) => s.facts[boardId]);
  useEffect(() => {
    if (boardId) void useBoardDataStore.getState().loadBoardMeta(boardId);
  }, [boardId]);
  return entry ?? IDLE;
}

/** The pins of a board with a list of overrides. */
export function useBoardPins(boardId: string, overrides: readonly unknown[]): Entry<BoardPin[]> {
  const key = pinKey(boardId, overrides);
  const entry = useBoardDataStore((s) => s.pins[key]);
  useEffect(() => {
    if (boardId) void useBoardDataStore.getState().loadBoardPins(boardId, overrides);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key stands for the board and the overrides' content
  }, [key]);
  return entry ?? IDLE;
}
