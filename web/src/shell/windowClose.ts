// Closing the main window. Every way of closing it keeps unsaved work
// unless the user agrees to discard it: the title bar's close button and
// File > Quit, the window manager's close (the native side hands it to the
// page as `window:close-requested` instead of closing), and in a browser
// closing or reloading the tab (the browser's own leave-page question).
import { appWindow } from '../native/commands';
import { listen } from '../native/bridge';
import { isDirty, useProjectStore } from '../project/projectStore';

/** The event the native side sends when the window manager asks the main
 * window to close. */
export const CLOSE_REQUESTED = 'window:close-requested';

let asking = false;

/** Closes the main window, after the discard confirmation when the project
 * has unsaved changes. A request while the question is open is dropped:
 * the one question answers it. */
export async function closeMainWindow(): Promise<void> {
  if (asking) return;
  asking = true;
  let discard: boolean;
  try {
    discard = await useProjectStore.getState().confirmDiscard();
  } finally {
    asking = false;
  }
  if (discard) await appWindow.close().catch(() => {});
}

function onBeforeUnload(e: BeforeUnloadEvent): void {
  if (!isDirty(useProjectStore.getState())) return;
  e.preventDefault();
  // Older engines show their question only for a return value.
  e.returnValue = '';
}

/** Takes over the window manager's close and, in a browser, guards the
 * tab; returns the function that undoes both. */
export function installCloseGuard(): () => void {
  let off: (() => void) | undefined;
  let undone = false;
  listen(CLOSE_REQUESTED, () => void closeMainWindow())
    .then((unlisten) => {
      if (undone) unlisten();
      else off = unlisten;
    })
    .catch(() => {});
  // The web view has no tab to close or reload; its window's close comes
  // through the event above.
  const browser = window.__velka?.transport === 'loopback';
  if (browser) window.addEventListener('beforeunload', onBeforeUnload);
  return () => {
    undone = true;
    off?.();
    if (browser) window.removeEventListener('beforeunload', onBeforeUnload);
  };
}
