// The build feature in the shell: the Build Output, Problems and Mnemonic
// tabs of the bottom panel with its progress and cancel controls, the
// problems watcher, the commands and menu items, the ladder cell the
// problems panel reveals, and the build's problems put away when another
// project opens.
import { onProjectSwitch } from '../project/projectStore';
import { registerBottomAction, registerBottomTab, registerInstaller } from '../shell/contributions';
import { setLadderRevealSource } from '../shell/tabSelection';
import {
  BuildOutputBody, CancelUploadButton, MnemonicBody, ProblemsBody, ProgressIndicator, useListingText, useOutputText,
  useProblemsText,
} from './BuildPanel';
import { installBuildPanel } from './install';
import { ProblemsBadge } from './ProblemsBadge';
import { installProblemsAutoOpen } from './problemsAutoOpen';
import { useProblemsStore } from './problemsStore';

export function registerBuild(): void {
  registerBottomTab('build', { Body: BuildOutputBody, useCopyText: useOutputText });
  registerBottomTab('problems', { Body: ProblemsBody, useCopyText: useProblemsText, Badge: ProblemsBadge });
  registerBottomTab('mnemonic', { Body: MnemonicBody, useCopyText: useListingText });
  registerBottomAction(ProgressIndicator);
  registerBottomAction(CancelUploadButton);
  setLadderRevealSource(() => useProblemsStore.getState().ladderReveal);
  onProjectSwitch(() => useProblemsStore.getState().clearBuildOwned());
  registerInstaller(installProblemsAutoOpen);
  registerInstaller(installBuildPanel);
}
