// The least area counts the open project's pins in use need on its board,
// as collect_memory_usage tells them: the boards panel, the memory dialogs
// and the memory-write list count the areas as the build allocates them.
import { useEffect, useState } from 'react';
import { collectMemoryUsage } from '../native/commands';
import { useProjectStore } from '../project/projectStore';
import { leastCountsOf, type LeastCounts } from './rules';

const NO_LEAST: LeastCounts = {};

/** The least count of each area that the project's board and module pins in
 * use need (the build raises a smaller count to it). Asked again when the
 * board, the pin overrides, the modules or the memory counts change (nothing
 * else moves a pin's word); none while unknown or when the answer fails. */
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
