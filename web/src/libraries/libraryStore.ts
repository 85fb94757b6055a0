// The library manager's store: search, the installed list, install and
// removal through the Arduino tool, imports, and the refresh of the maker's
// library channels. Failures become toasts or the panel's error line; no
// action rejects.
import { create } from 'zustand';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { t } from '../i18n/catalogue';
import { notify } from '../services/toastStore';
import { confirm } from '../services/confirmStore';
import { useProjectStore } from '../project/projectStore';
import { requestLspSessionRestart } from './lspRestart';
import {
  rankResults, readInstalled, readSearchResults, type InstalledLibrary, type LibrarySearchResult,
} from './rules';

export const REFRESH = '__refresh__';
export const IMPORT = '__import__';

export type LibraryStatus = 'idle' | 'loading' | 'loaded' | 'error';

interface ImportReply {
  ok: boolean;
  log: string;
  needs_overwrite_confirm: boolean;
  name: string;
}

interface LibraryState {
  query: string;
  results: LibrarySearchResult[];
  installed: InstalledLibrary[];
  looseFiles: string[];
  status: LibraryStatus;
  error: string | null;
  filterCompatibleOnly: boolean;
  filterInstalledOnly: boolean;
  vendorOwned: string[];
  busy: string[];
  search(query: string): Promise<void>;
  listInstalled(): Promise<void>;
  install(name: string): Promise<void>;
  uninstall(name: string): Promise<void>;
  refreshIndex(): Promise<void>;
  openFolder(path: string): Promise<void>;
  openLibrariesDir(): Promise<void>;
  toggleFilter(): void;
  toggleInstalledFilter(): void;
  refreshLooseFiles(): Promise<void>;
  refreshLibraries(): Promise<void>;
  importLibrary(source: native.ImportSource, options?: { restart?: boolean }): Promise<boolean>;
  importZips(paths: string[]): Promise<void>;
}

function okLog(answer: unknown): { ok: boolean; log: string } {
  const r = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  return { ok: r.ok === true, log: typeof r.log === 'string' ? r.log : '' };
}

function importReply(answer: unknown): ImportReply {
  const r = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  return {
    ...okLog(answer),
    needs_overwrite_confirm: r.needs_overwrite_confirm === true,
    name: typeof r.name === 'string' ? r.name : '',
  };
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export const useLibraryStore = create<LibraryState>((set, get) => {
  const addBusy = (marker: string) => set({ busy: [...get().busy, marker] });
  const dropBusy = (marker: string) => {
    const busy = get().busy;
    const i = busy.indexOf(marker);
    if (i >= 0) set({ busy: [...busy.slice(0, i), ...busy.slice(i + 1)] });
  };
  const refreshOrImportRunning = () => get().busy.includes(REFRESH) || get().busy.includes(IMPORT);
  // The answer of the latest search and of the latest list wins over an
  // earlier one that arrives after it (the library folder may have changed
  // in between).
  let searchSeq = 0;
  let listSeq = 0;

  async function change(name: string, call: () => Promise<unknown>, failedKey: string): Promise<void> {
    addBusy(name);
    try {
      const reply = okLog(await call());
      if (!reply.ok) {
        notify('error', t(failedKey, { name }));
        set({ error: reply.log });
      } else {
        await get().listInstalled();
        requestLspSessionRestart();
      }
    } catch (e) {
      notify('error', t(failedKey, { name }));
      set({ error: errorText(e) });
    } finally {
      dropBusy(name);
    }
  }

  return {
    query: '',
    results: [],
    installed: [],
    looseFiles: [],
    status: 'idle',
    error: null,
    filterCompatibleOnly: false,
    filterInstalledOnly: false,
    vendorOwned: [],
    busy: [],

    async search(query) {
      const seq = ++searchSeq;
      set({ query, status: 'loading' });
      try {
        const answer = readSearchResults(await native.libSearch(query));
        if (seq !== searchSeq) return;
        set({ results: rankResults(answer, query), status: 'loaded' });
      } catch (e) {
        if (seq !== searchSeq) return;
        set({ status: 'error', error: errorText(e) });
      }
    },

    async listInstalled() {
      const seq = ++listSeq;
      const [list, owned] = await Promise.allSettled([native.libList(), native.libVendorOwned()]);
      if (seq !== listSeq) return;
      const vendorOwned = owned.status === 'fulfilled' ? strings(owned.value) : [];
      if (list.status === 'fulfilled') set({ installed: readInstalled(list.value), vendorOwned });
      else set({ vendorOwned, error: errorText(list.reason) });
    },

    install: (name) => change(name, () => native.libInstall(name), 'toast:library.installFailed'),
    uninstall: (name) => change(name, () => native.libUninstall(name), 'toast:library.uninstallFailed'),

    async refreshIndex() {
      set({ status: 'loading', error: null });
      try {
        await native.libUpdateIndex();
        set({ status: 'loaded' });
      } catch (e) {
        set({ status: 'error', error: errorText(e) });
      }
    },

    async openFolder(path) {
      try {
        await native.libOpenFolder(path);
      } catch (e) {
        set({ error: errorText(e) });
      }
    },

    async openLibrariesDir() {
      try {
        await native.libOpenLibrariesDir();
      } catch (e) {
        set({ error: errorText(e) });
      }
    },

    toggleFilter: () => set({ filterCompatibleOnly: !get().filterCompatibleOnly }),
    toggleInstalledFilter: () => set({ filterInstalledOnly: !get().filterInstalledOnly }),

    async refreshLooseFiles() {
      try {
        set({ looseFiles: strings(await native.libLooseFiles()) });
      } catch {
        set({ looseFiles: [] });
      }
    },

    async refreshLibraries() {
      if (refreshOrImportRunning()) return;
      addBusy(REFRESH);
      set({ error: null });
      try {
        let conflicts: string[] = [];
        try {
          const reply = await native.libSyncChannels(useProjectStore.getState().vk2.project.board.target);
          conflicts = strings((reply as { conflicts?: unknown } | null)?.conflicts);
        } catch (e) {
          notify('error', t('toast:library.syncFailed', { error: errorText(e) }));
        }
        if (conflicts.length > 0) set({ error: t('toast:library.conflictSkipped', { names: conflicts.join(', ') }) });
        await get().listInstalled();
        await get().refreshLooseFiles();
        notify('info', t('toast:library.refreshNotice'));
        requestLspSessionRestart();
      } finally {
        dropBusy(REFRESH);
      }
    },

    async importLibrary(source, options = {}) {
      const restart = options.restart ?? true;
      if (refreshOrImportRunning()) return false;
      addBusy(IMPORT);
      set({ error: null });
      try {
        let reply = importReply(await native.libImport(source, false));
        if (!reply.ok && reply.needs_overwrite_confirm) {
          const accepted = await confirm({
            kind: 'warning',
            defaultFocus: 'cancel',
            title: t('toast:library.overwriteTitle'),
            body: t('toast:library.overwriteBody', { name: reply.name }),
            confirmLabel: t('toast:library.overwriteConfirm'),
            cancelLabel: t('common:actions.cancel'),
          });
          if (!accepted) return false;
          reply = importReply(await native.libImport(source, true));
        }
        if (reply.ok) {
          notify('info', t('toast:library.importDone', { name: reply.name }));
          await get().listInstalled();
          await get().refreshLooseFiles();
          if (restart) requestLspSessionRestart();
          return true;
        }
        notify('error', t('toast:library.importFailedLog', { log: reply.log }));
        set({ error: reply.log });
        return false;
      } catch (e) {
        notify('error', t('toast:library.importFailed'));
        set({ error: errorText(e) });
        return false;
      } finally {
        dropBusy(IMPORT);
      }
    },

    async importZips(paths) {
      let any = false;
      for (const path of paths) {
        if (await get().importLibrary({ kind: 'zip', path }, { restart: false })) any = true;
      }
      if (any) requestLspSessionRestart();
    },
  };
});
