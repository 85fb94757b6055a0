// The count of published problems beside the Problems tab's title, in the
// tone of the worst of them; nothing while there are none.
import { useTranslation } from 'react-i18next';
import { problemCount, useProblemsStore } from './problemsStore';

export function ProblemsBadge() {
  const { t } = useTranslation('panels');
  const badge = problemCount(useProblemsStore((s) => s.published));
  if (!badge.severity) return null;
  return (
    <span className={`badge badge--${badge.severity}`} aria-label={t(badge.count === 1 ? 'tabs.problemsCountOne' : 'tabs.problemsCount', { count: badge.count })}>
      {badge.count}
    </span>
  );
}
