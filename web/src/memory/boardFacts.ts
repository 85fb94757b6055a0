// The board facts and pins the dialogs show, from the interface's board
// data store: asked for when a dialog shows a board, kept by the store; and
// the least area counts the project's pins in use need on its board.
import { useEffect, useState } from 'react';
import { pinKey, useBoardDataStore, type BoardPin, type Entry } from '../boards/boardData';
import { collectMemoryUsage } from '../native/commands';
import { useProjectStore } from '../project/projectStore';
import { leastCountsOf, type BoardFacts, type LeastCounts } from './memoryRules';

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

const NO_LEAST: LeastCounts = {};

/** The least count of each area that the project's board and module pins in
 * use need (the build raises a smaller count to it), as collect_memory_usage
 * tells them for the project on its board. Asked again when the board, the
 * pin overrides, the modules or the memory counts change (nothing else
 * moves a pin's word); none while unknown or when the answer fails. */
export function useLeastCounts(): LeastCounts {
  const boardId = useProjectStore((s) => s.vk2.project.board.target);
  const overrides = useProjectStore((s) => s.vk2.project.pin_overrides);
  const modules = useProjectStore((s) => s.vk2.project.modules);
  const memory = useProjectStore((s) => s.vk2.project.memory);
  // The answer with the board it was asked for: another board's least
  // counts are never shown while the new board's answer is on its way.
  const [answer, setAnswer] = useState<{ boardId: string; least: LeastCounts } | null>(null);
  useEffect(() => {
    if (!boardId) return;
    let current = true;
    collectMemoryUsage(useProjectStore.getState().vk2.project, boardId).then(
      (usage) => { if (current) setAnswer({ boardId, least: leastCountsOf(usage) }); },
      () => { if (current) setAnswer({ boardId, least: NO_LEAST }); },
    );
    return () => { current = false; };
  }, [boardId, overrides, modules, memory]);
  return answer && answer.boardId === boardId ? answer.least : NO_LEAST;
}
