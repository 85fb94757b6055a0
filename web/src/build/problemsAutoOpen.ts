// The problems watcher: when a publish's count of errors and warnings rises
// over the last publish's, the bottom panel opens on the Problems tab. The
// rows that follow the language server between two publishes (the list's
// groups and the shown snapshot changed together) neither open it nor move
// the count it is measured against, so a build's own publish still opens it.
import { problemCount, shouldAutoOpen, useProblemsStore } from './problemsStore';
import { useLayoutStore } from '../services/layoutStore';

export function installProblemsAutoOpen(): () => void {
  let last = problemCount(useProblemsStore.getState().published).count;
  return useProblemsStore.subscribe((state, previous) => {
    if (state.published === previous.published) return;
    const followed = state.published !== null && previous.published !== null && state.groups !== previous.groups;
    if (followed) return;
    const count = problemCount(state.published).count;
    const rose = shouldAutoOpen(last, count);
    last = count;
    if (!rose) return;
    const layout = useLayoutStore.getState();
    if (layout.bottomPanelTab !== 'problems') layout.setBottomPanelTab('problems');
    layout.openBottomPanel();
  });
}
