// Wires the library manager into the shell: the installed list follows a
// change of the library folder in the settings, and a project's embedded
// libraries, once installed, show in the list and reach the language server.
import { useAppSettingsStore } from '../settings/appSettingsStore';
import { onEmbeddedLibrariesInstalled } from '../project/projectStore';
import { registerInstaller, registerSidebarView } from '../shell/contributions';
import { LibraryPanel } from './LibraryPanel';
import { useLibraryStore } from './libraryStore';
import { requestLspSessionRestart } from './lspRestart';

function libraryFolderOf(settings: unknown): unknown {
  const s = (settings && typeof settings === 'object' ? settings : {}) as Record<string, unknown>;
  return s.library_dir;
}

export function installLibraryFeatures(): () => void {
  let folder = libraryFolderOf(useAppSettingsStore.getState().settings);
  const offSettings = useAppSettingsStore.subscribe((state) => {
    const next = libraryFolderOf(state.settings);
    if (next === folder) return;
    folder = next;
    const store = useLibraryStore.getState();
    void store.listInstalled();
    void store.refreshLooseFiles();
  });
  const offEmbedded = onEmbeddedLibrariesInstalled(() => {
    void useLibraryStore.getState().listInstalled();
    requestLspSessionRestart();
  });
  return () => {
    offSettings();
    offEmbedded();
  };
}

/** The library manager in the shell: the Library view of the sidebar, and
 * the wiring above while the shell is mounted. */
export function registerLibraries(): void {
  registerSidebarView('library', LibraryPanel);
  registerInstaller(installLibraryFeatures);
}
