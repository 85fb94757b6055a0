// The code editor in the shell: the editor area of a code tab, the
// language server's life cycle and the header files kept in step.
import { registerEditorAreas, registerShellHook } from '../shell/contributions';
import { registerListingViewer } from '../build/listingViewer';
import { CodeArea, useHeaderResync, useLspLifecycle } from './CodeArea';
import { TextViewer } from './TextViewer';

export function registerCode(): void {
  registerEditorAreas({ code: CodeArea });
  registerShellHook(useLspLifecycle);
  registerShellHook(useHeaderResync);
  registerListingViewer(TextViewer);
}
