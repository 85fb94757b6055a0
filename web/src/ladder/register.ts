// The ladder editor in the shell: the editor area of a ladder tab, the
// editing commands, and the editor's background work.
import { registerCommands } from '../shell/commandMap';
import { registerEditorAreas, registerInstaller } from '../shell/contributions';
import { LADDER_COMMANDS } from './commands';
import { installLadderFeatures } from './install';
import { LadderArea } from './LadderArea';

export function registerLadder(): void {
  registerCommands(LADDER_COMMANDS);
  registerEditorAreas({ ladder: LadderArea });
  registerInstaller(installLadderFeatures);
}
