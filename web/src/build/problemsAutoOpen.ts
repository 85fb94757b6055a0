// The problems watcher: when the published count of errors and
// warnings rises, the bottom panel opens on the Problems tab.
import { problemCount, shouldAutoOpen, useProblemsStore } from './problemsStore';
import { useLayoutStore } from '../services/layoutStore';

export function installProblemsAutoOpen(): () => void {
  let last = problemCount(useProblemsStore.getState().published).count;
  return useProblemsStore.subscribe((state, previous) => {
    if (state.published === previous.published) return;
    const count = problemCount(state.published).count;
    const rose = shouldAutoOpen(last, count);
    last = count;
    if (!rose) return;
    const layout = useLayoutStore.getState();
    if (layout.bottomPanelTab !== 'problems') layout.setBottomPanelTab('problems');
    layout.openBottomPanel();
  });
}
