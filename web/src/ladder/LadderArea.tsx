// The ladder tab's place in the editor area; the grid editor fills it.
import { useTranslation } from 'react-i18next';
import { useProjectStore } from '../project/projectStore';

export function LadderArea({ index }: { index: number }) {
  const { t } = useTranslation();
  const ladder = useProjectStore((s) => s.vk2.project.ladders[index]);
  if (!ladder) return null;
  return (
    <section className="ladderarea" aria-label={`${t('common:landmarks.ladderEditor')}: ${ladder.name}`}>
      <div className="ladderarea__name">{ladder.name}</div>
      <div className="ladderarea__cells">{ladder.cells.length}</div>
    </section>
  );
}
