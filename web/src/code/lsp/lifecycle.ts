// When the language server runs: a run starts once the board's library
// channels are synchronised and every `.ino` tab of the project has its
// editor; any change of project, board or registered editors stops it and
// starts the next one. Also the header resync on the way into a code tab,
// and while a code tab is shown when a section behind the headers changes.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { t } from '../../i18n/catalogue';
import {
  libSyncChannels, lspHeaderPayloads, onLspExit, lspPrepareSketch, lspReadScopedFile, lspStart, lspStop,
} from '../../native/commands';
import { errorText } from '../../native/errors';
import { withMemoryClash } from '../../build/problemsFlow';
import { useProblemsStore } from '../../build/problemsStore';
import { tabHiddenLines } from '../../build/problemsFlow';
import { useLadderEnabledStore } from '../../project/ladderEnabledStore';
import { onProjectSwitch, useProjectStore } from '../../project/projectStore';
import { useLayoutStore } from '../../services/layoutStore';
import { useToastStore } from '../../services/toastStore';
import { clearRecentLabels } from '../arduinoApi';
import { editorSide } from '../editorBridge';
import { useHeaderViewerStore } from '../headerViewerStore';
import { useTabMarkersStore } from '../tabMarkersStore';
import { LspClient } from './client';
import { fingerprint, sameFingerprint, sameSections, type Fingerprint } from './fingerprint';
import { nativeTransport } from './nativeTransport';
import {
  clearInoModelUris, registrySnapshot, requestLspSessionRestart, subscribeRegistry,
} from './registry';
import { LspSession, type StartParams } from './session';

function shownTabName(): string | null {
  const { activeTab } = useLayoutStore.getState();
  if (activeTab.kind !== 'code') return null;
  return useProjectStore.getState().vk2.project.code[activeTab.index]?.name ?? null;
}

// The last failure of the server's sketch told to the user: the same one
// again (every header refresh meets it) is not told twice in a row.
let toldSketchFailure: string | null = null;

/** A failure to write the server's copy of the sketch, told in the
 * user's language ahead of the native side's own words. */
function tellSketchFailure(key: 'toast:lsp.prepareFailed' | 'toast:lsp.refreshFailed', e: unknown): never {
  const detail = errorText(e);
  const told = `${key}\n${detail}`;
  if (told !== toldSketchFailure) {
    toldSketchFailure = told;
    useToastStore.getState().notify({ kind: 'error', message: t(key, { detail }), durationMs: 0 });
  }
  throw e;
}

export const lspSession = new LspSession({
  prepareSketch: (name, content, project) => lspPrepareSketch(name, content, project).then((reply) => {
    toldSketchFailure = null;
    return reply;
  }, (e: unknown) => tellSketchFailure('toast:lsp.prepareFailed', e)),
  startServer: (boardId) => lspStart(boardId),
  stopServer: lspStop,
  headerPayloads: (name, project) => lspHeaderPayloads(name, project)
    .catch((e: unknown) => tellSketchFailure('toast:lsp.refreshFailed', e)),
  readScopedFile: lspReadScopedFile,
  createClient(request) {
    const side = editorSide();
    if (!side) throw new Error('the code editor is not loaded');
    return new LspClient(nativeTransport(), {
      name: 'Arduino LSP',
      serves: request.serves,
      openOrder: request.openOrder,
      rootUri: request.rootUri,
      workspaceName: request.workspaceName,
      toServer: request.toServer,
      fromServer: request.fromServer,
      host: side.documents,
      onDiagnostics(uri, list) {
        // A name that clashes with the PLC's memory is told so, in the
        // user's words after the server's.
        const told = list.map((d) => {
          const message = withMemoryClash(d.message);
          return message === d.message ? d : { ...d, message };
        });
        const kept = request.onDiagnostics(uri, told);
        if (lspSession.currentClient) side.setMarkers(uri, kept);
      },
      onFailure: (why) => console.warn('language server connection ended:', why),
    });
  },
  setForUri: (uri, label, items) => useProblemsStore.getState().setForUri(uri, label, items),
  clearLspGroups() {
    useProblemsStore.getState().clearLspGroups();
    editorSide()?.clearMarkers();
    useTabMarkersStore.getState().set(new Map());
  },
  setTabMarkers: (byTab) => useTabMarkersStore.getState().set(byTab),
  hiddenLines: (tab) => tabHiddenLines(useProjectStore.getState().vk2.project.code, useLadderEnabledStore.getState().enabled)(tab),
  giveUp: () => useToastStore.getState().notify({ kind: 'error', message: t('toast:lsp.crashGiveUp'), durationMs: 0 }),
  editor: {
    withdrawFallback: () => editorSide()?.withdrawFallback(),
    renewFallback: () => editorSide()?.renewFallback(),
    clearRecentLabels,
    model: (uri) => editorSide()?.model(uri) ?? null,
    registerOpener: (open) => editorSide()?.registerOpener(open) ?? (() => {}),
    openHeader: (uri, content, label) => useHeaderViewerStore.getState().openHeader(uri, content, label),
    shownTabName,
    revealInTab(name, modelUri, line, column) {
      const index = useProjectStore.getState().vk2.project.code.findIndex((c) => c.name === name);
      if (index < 0) return false;
      useLayoutStore.getState().setActiveTab({ kind: 'code', index });
      useProblemsStore.getState().requestReveal(modelUri, line, column);
      return true;
    },
  },
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
});

/** The start parameters, or null while an `.ino` tab has no editor yet. */
export function startParams(project: StartParams['project'], uris: (name: string) => string | undefined): StartParams | null {
  const inoTabs = project.code.filter((c) => c.language === 'ino');
  if (inoTabs.length === 0) return null;
  const inos: StartParams['inos'] = [];
  for (const tab of inoTabs) {
    const modelUri = uris(tab.name);
    if (!modelUri) return null;
    inos.push({ name: tab.name, modelUri });
  }
  const main = inos[0];
  inos.sort((a, b) => a.name.localeCompare(b.name));
  return {
    mainName: main.name, mainContent: inoTabs[0].content, mainModelUri: main.modelUri, inos, project, boardId: project.board.target,
  };
}

export function useLspLifecycle(): void {
  const epoch = useProjectStore((s) => s.projectEpoch);
  const board = useProjectStore((s) => s.vk2.project.board.target);
  // The project shown before the launch file has come in gets no run: a
  // large file takes long enough to read that the run would start, and be
  // stopped again unused as the file comes in.
  const launchPending = useProjectStore((s) => s.launchPending);
  const snapshot = useSyncExternalStore(subscribeRegistry, registrySnapshot);
  // Ready for this project and board: a readiness left from the previous
  // project does not count in the render where the next one comes in.
  const readyKey = `${epoch}\n${board}`;
  const [ready, setReady] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setReady(null);
    libSyncChannels(board).catch(() => {}).finally(() => {
      if (current) setReady(readyKey);
    });
    return () => { current = false; };
  }, [readyKey, board]);

  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    onLspExit(() => lspSession.handleExit(requestLspSessionRestart)).then((unlisten) => (gone ? unlisten() : (off = unlisten)), () => {});
    return () => { gone = true; off?.(); };
  }, []);

  // Cleared as the other project comes in, before its editors mount and
  // register again (an effect here would run after theirs).
  useEffect(() => onProjectSwitch(clearInoModelUris), []);

  useEffect(() => {
    if (ready !== readyKey || launchPending) return;
    const project = useProjectStore.getState().vk2.project;
    const lookup = new Map(snapshot.split('\n').slice(1).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
    const params = startParams(project, (name) => lookup.get(name));
    if (!params) return;
    lspSession.start(params).catch(() => {});
    return () => { lspSession.stop().catch(() => {}); };
  }, [epoch, snapshot, board, ready, readyKey, launchPending]);
}

const RESYNC_DEBOUNCE_MS = 30;
/** How long the typing in an `.ino` tab pauses before the tabs after it are checked again. */
export const RECHECK_DEBOUNCE_MS = 250;

/** Resends the generated headers when they may have changed: on every
 * switch into a code tab, while a code tab is shown when a section behind
 * them changes, and when an `.ino` tab's text changes (the tabs after it
 * are checked again). */
export function useHeaderResync(): void {
  const last = useRef<Fingerprint | null>(null);
  const activeTab = useLayoutStore((s) => s.activeTab);
  const resync = useRef(() => {
    const current = useProjectStore.getState().vk2.project;
    last.current = fingerprint(current);
    const main = current.code.find((c) => c.language === 'ino');
    if (main) lspSession.resync(main.name, current).catch(() => {});
  }).current;
  useEffect(() => {
    if (activeTab.kind !== 'code') return;
    if (sameFingerprint(last.current, fingerprint(useProjectStore.getState().vk2.project))) return;
    resync();
  }, [activeTab, resync]);
  // Watched outside rendering: the component that holds this hook (the
  // shell) need not draw again on every edit of the project.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const off = useProjectStore.subscribe((s, prev) => {
      if (s.vk2.project === prev.vk2.project) return;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      const inCode = useLayoutStore.getState().activeTab.kind === 'code' && last.current !== null;
      const sections = inCode && !sameSections(last.current, fingerprint(s.vk2.project));
      // An edit of an .ino tab: the tabs after it read its file, which the
      // resync writes, and are checked again once the typing pauses. What
      // they read is worked out from every .ino tab's tokens: once the
      // typing pauses, not at every key.
      if (!sections && lspSession.currentClient === null) return;
      timer = setTimeout(() => {
        timer = null;
        if (sections || lspSession.inoTabsChanged(useProjectStore.getState().vk2.project)) resync();
      }, sections ? RESYNC_DEBOUNCE_MS : RECHECK_DEBOUNCE_MS);
    });
    return () => {
      off();
      if (timer !== null) clearTimeout(timer);
    };
  }, [resync]);
}
