// The library manager's store: search, the installed list, install and
// removal through the Arduino tool, imports, and the refresh of the maker's
// library channels. Failures become toasts or the panel's error line, led
// by the interface's own sentence in the user's language before the native
// text; no action rejects. An install's or removal's course, and a failed
// search, are told to a screen reader.
import { create } from 'zustand';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { t } from '../i18n/catalogue';
import { announce, announceAtOnce } from '../services/announce';
import { useToastStore } from '../services/toastStore';
import { confirm } from '../services/confirmStore';
import { useProjectStore } from '../project/projectStore';
import { requestLspSessionRestart } from './lspRestart';
import {
  rankResults, readInstalled, readSearchResults, type InstalledLibrary, type LibrarySearchResult,
} from './rules';

export const REFRESH = '__refresh__';
export const IMPORT = '__import__';

export type LibraryStatus = 'idle' | 'loading' | 'loaded' | 'error';

/** The sentence that leads the panel's error line: a text key and its values. */
export interface ErrorLead {
  key: string;
  values?: Record<string, string>;
}

/** While an install or removal runs, how often it is told that it still runs. */
export const STILL_RUNNING_MS = 10000;

const LEAD = {
  search: 'panels:libraryTold.searchFailed',
  updateIndex: 'panels:libraryTold.updateIndexFailed',
  list: 'panels:libraryTold.listFailed',
  import: 'panels:libraryTold.importFailed',
  openFolder: 'panels:libraryTold.openFolderFailed',
} as const;

/** The reason a native text gives, as one line to be spoken: its last
 * line that holds anything (a tool ends its output with its error). */
export function reasonOf(detail: string): string {
  const lines = detail.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');
  const last = lines[lines.length - 1] ?? '';
  return last.length > 300 ? `${last.slice(0, 300)}…` : last;
}

/** A failure as it is spoken: the lead sentence, then the reason. */
export function failureSpeech(lead: ErrorLead, detail: string): string {
  const reason = reasonOf(detail);
  const sentence = t(lead.key, lead.values);
  return reason ? `${sentence} ${reason}` : sentence;
}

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
  /** The sentence shown before `error` (none for the panel's own texts). */
  errorLead: ErrorLead | null;
  /** The last course of an install or removal told, for the panel's status region. */
  notice: { text: string; seq: number } | null;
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
  /** Tells `text` in the panel's status region and to the desktop window's reader. */
  tell(text: string): void;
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

const notify = (kind: 'error' | 'info', message: string, say?: string) =>
  useToastStore.getState().notify({ kind, message, say });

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
  let noticeSeq = 0;

  const failed = (key: string, detail: string) => ({ error: detail, errorLead: { key } });
  const noError = { error: null, errorLead: null };
  /** A course told: in the panel's status region, and to the desktop window's reader. */
  const tell = (text: string, atOnce = false) => {
    set({ notice: { text, seq: ++noticeSeq } });
    if (atOnce) announceAtOnce(text);
    else announce(text);
  };
  /** The failure of a search or of the index update, told at once. */
  const searchFailed = (key: string, detail: string) => {
    set({ status: 'error', ...failed(key, detail) });
    announce(failureSpeech({ key }, detail), 'assertive');
  };

  async function change(name: string, call: () => Promise<unknown>, kind: 'install' | 'uninstall'): Promise<void> {
    const install = kind === 'install';
    const versionOf = () => (install
      ? get().installed.find((l) => l.name === name)?.version ?? get().results.find((r) => r.name === name)?.latest_version
      : get().installed.find((l) => l.name === name)?.version) ?? '';
    const labelled = (version: string) => (version ? `${name} ${version}` : name);
    const library = labelled(install ? get().results.find((r) => r.name === name)?.latest_version ?? '' : versionOf());
    addBusy(name);
    // Told at once: a quick install's end would otherwise take its place.
    tell(t(install ? 'panels:libraryTold.installStarted' : 'panels:libraryTold.removeStarted', { library }), true);
    const started = Date.now();
    const still = setInterval(() => {
      const secs = Math.round((Date.now() - started) / 1000);
      tell(t(install ? 'panels:libraryTold.installStill' : 'panels:libraryTold.removeStill', { library, secs }));
    }, STILL_RUNNING_MS);
    const failure = (detail: string) => {
      const lead = { key: install ? 'panels:libraryTold.installFailed' : 'panels:libraryTold.uninstallFailed', values: { name } };
      set({ error: detail, errorLead: lead, notice: null });
      notify('error', t(install ? 'toast:library.installFailed' : 'toast:library.uninstallFailed', { name }),
        failureSpeech(lead, detail));
    };
    try {
      const reply = okLog(await call());
      if (!reply.ok) {
        failure(reply.log);
      } else {
        await get().listInstalled();
        requestLspSessionRestart();
        tell(t(install ? 'panels:libraryTold.installed' : 'panels:libraryTold.removed',
          { library: install ? labelled(versionOf()) : library }));
      }
    } catch (e) {
      failure(errorText(e));
    } finally {
      clearInterval(still);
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
    errorLead: null,
    notice: null,
    filterCompatibleOnly: false,
    filterInstalledOnly: false,
    vendorOwned: [],
    busy: [],

    tell: (text) => tell(text),

    async search(query) {
      const seq = ++searchSeq;
      set({ query, status: 'loading' });
      try {
        const answer = readSearchResults(await native.libSearch(query));
        if (seq !== searchSeq) return;
        // A search that answers takes away the error of one that failed before.
        const key = get().errorLead?.key;
        const stale = key === LEAD.search || key === LEAD.updateIndex;
        set({ results: rankResults(answer, query), status: 'loaded', ...(stale ? noError : {}) });
      } catch (e) {
        if (seq !== searchSeq) return;
        searchFailed(LEAD.search, errorText(e));
      }
    },

    async listInstalled() {
      const seq = ++listSeq;
      const [list, owned] = await Promise.allSettled([native.libList(), native.libVendorOwned()]);
      if (seq !== listSeq) return;
      const vendorOwned = owned.status === 'fulfilled' ? strings(owned.value) : [];
      if (list.status === 'fulfilled') set({ installed: readInstalled(list.value), vendorOwned });
      else set({ vendorOwned, ...failed(LEAD.list, errorText(list.reason)) });
    },

    install: (name) => change(name, () => native.libInstall(name), 'install'),
    uninstall: (name) => change(name, () => native.libUninstall(name), 'uninstall'),

    // An index that could not be updated (the tool ran and failed, as with
    // the index unreachable) is a failure, not an empty search.
    async refreshIndex() {
      set({ status: 'loading', ...noError });
      try {
        const reply = okLog(await native.libUpdateIndex());
        if (reply.ok) set({ status: 'loaded' });
        else searchFailed(LEAD.updateIndex, reply.log);
      } catch (e) {
        searchFailed(LEAD.updateIndex, errorText(e));
      }
    },

    async openFolder(path) {
      try {
        await native.libOpenFolder(path);
      } catch (e) {
        set(failed(LEAD.openFolder, errorText(e)));
      }
    },

    async openLibrariesDir() {
      try {
        await native.libOpenLibrariesDir();
      } catch (e) {
        set(failed(LEAD.openFolder, errorText(e)));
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
      set(noError);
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
      set(noError);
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
        notify('error', t('toast:library.importFailedLog', { log: reply.log }), failureSpeech({ key: LEAD.import }, reply.log));
        set(failed(LEAD.import, reply.log));
        return false;
      } catch (e) {
        const detail = errorText(e);
        notify('error', t('toast:library.importFailed'), failureSpeech({ key: LEAD.import }, detail));
        set(failed(LEAD.import, detail));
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
