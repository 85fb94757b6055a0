// Printing in the shell: the print command.
import { registerInstaller } from '../shell/contributions';
import { installPrinting } from './install';

export function registerPrinting(): void {
  registerInstaller(installPrinting);
}
