// The ladder tab's place in the editor area: the grid editor of that ladder.
import { useProjectStore } from '../project/projectStore';
import { LadderEditor } from './LadderEditor';

export function LadderArea({ index }: { index: number }) {
  const epoch = useProjectStore((s) => s.projectEpoch);
  const exists = useProjectStore((s) => s.vk2.project.ladders[index] !== undefined);
  if (!exists) return null;
  return <LadderEditor key={epoch} index={index} />;
}
