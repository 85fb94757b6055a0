// The one top-level view of the main window: title bar, activity bar,
// sidebar, editor area, bottom panel and status bar, with the dialogs,
// context menu and toasts above them. The features fill the areas, views,
// tabs and dialogs through ./contributions.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { appWindow } from '../native/commands';
import { appInfo } from '../native/bridge';
import { useProjectStore, isDirty } from '../project/projectStore';
import { fileName } from '../project/rules';
import { useLayoutStore, clampPanelHeight } from '../services/layoutStore';
import { installKeyboard, topmostModal } from './keyboard';
import { restoreFocus } from './focusReturn';
import { installCloseGuard } from './windowClose';
import { contributions, OVERLAYS } from './contributions';
import { ladderReveal, resetLadderSelection, selectionAfterTabChange } from './tabSelection';
import { TitleBar } from './TitleBar';
import { ActivityBar } from './ActivityBar';
import { Sidebar } from './Sidebar';
import { BottomPanel, Splitter } from './BottomPanel';
import { StatusBar } from './StatusBar';
import { ConfirmDialog } from './ConfirmDialog';
import { ContextMenu } from './ContextMenu';
import { Toasts } from './Toasts';

export function windowTitle(path: string | undefined, dirty: boolean): string {
  return `${dirty ? '● ' : ''}${fileName(path)} — ${appInfo().name}`;
}

function useDocumentTitle(): string {
  const path = useProjectStore((s) => s.vk2.path);
  const dirty = useProjectStore(isDirty);
  const title = windowTitle(path, dirty);
  useEffect(() => {
    document.title = title;
    appWindow.setTitle(title).catch(() => {});
  }, [title]);
  return title;
}

/** Keeps the active tab on an entry that exists, and clears the ladder
 * selection when the active tab changes. */
function useActiveTabGuard(): void {
  const codes = useProjectStore((s) => s.vk2.project.code.length);
  const ladders = useProjectStore((s) => s.vk2.project.ladders.length);
  const active = useLayoutStore((s) => s.activeTab);
  useEffect(() => {
    const count = (kind: 'code' | 'ladder') => (kind === 'code' ? codes : ladders);
    let { kind, index } = active;
    if (count(kind) === 0 && count(kind === 'code' ? 'ladder' : 'code') > 0) {
      kind = kind === 'code' ? 'ladder' : 'code';
      index = 0;
    }
    if (index >= count(kind)) index = count(kind) - 1;
    if (index < 0) index = 0;
    useLayoutStore.getState().setActiveTab({ kind, index });
  }, [codes, ladders, active]);
  // Cleared as the tab changes, before whatever changed it goes on: the
  // find bar then selects its match in the ladder it brought forward, and a
  // cell to reveal is asked for before its tab comes.
  useEffect(() => {
    let seen = 0;
    return useLayoutStore.subscribe((s, prev) => {
      if (s.activeTab === prev.activeTab) return;
      const outcome = selectionAfterTabChange(prev.activeTab, s.activeTab, ladderReveal(), seen);
      seen = outcome.seenSeq;
      if (outcome.clear) resetLadderSelection();
    });
  }, []);
}

/** After the project changed (new, opened), a focus that went with the
 * old project's editor (or with the dialog that made the new project) goes
 * to the new project's editor, once it shows, rather than to the page. A
 * page on which nothing had the focus yet, as at start, keeps it so. */
function useFocusAfterProjectSwitch(): void {
  const epoch = useProjectStore((s) => s.projectEpoch);
  const first = useRef(epoch);
  const lastFocused = useRef<Element | null>(null);
  useEffect(() => {
    const note = (e: FocusEvent) => {
      if (e.target instanceof Element) lastFocused.current = e.target;
    };
    document.addEventListener('focusin', note);
    return () => document.removeEventListener('focusin', note);
  }, []);
  useEffect(() => {
    if (epoch === first.current) return;
    // Two frames: the editor area of the new project has mounted and laid out.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        const now = document.activeElement;
        const lost = !now || now === document.body || !now.isConnected;
        const had = lastFocused.current;
        if (lost && had && !had.isConnected && !topmostModal()) restoreFocus(null);
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [epoch]);
}

function useWindowHeight(): number {
  const read = () => (Number.isFinite(window.innerHeight) && window.innerHeight > 0 ? window.innerHeight : 400);
  const [height, setHeight] = useState(read);
  useEffect(() => {
    const onResize = () => {
      setHeight(read());
      const layout = useLayoutStore.getState();
      layout.setPanelHeight(layout.panelHeight);
    };
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return height;
}

export function Shell() {
  useEffect(() => installKeyboard(), []);
  useEffect(() => installCloseGuard(), []);
  const title = useDocumentTitle();
  useActiveTabGuard();
  useFocusAfterProjectSwitch();
  for (const hook of contributions.hooks) hook();
  const windowHeight = useWindowHeight();
  const { t, i18n } = useTranslation();
  useEffect(() => {
    document.documentElement.lang = i18n.language;
  }, [i18n.language]);
  const { sidebarOpen, panelOpen, panelHeight, activeTab } = useLayoutStore();
  const panelRow = clampPanelHeight(panelHeight, windowHeight);
  const { code: CodeArea, ladder: LadderArea } = contributions.editorAreas;
  return (
    <div
      className="shell"
      data-sidebar-open={String(sidebarOpen)}
      data-panel-open={String(panelOpen)}
      onContextMenu={(e) => e.preventDefault()}
    >
      <TitleBar title={title} />
      <div className="shell__body">
        <ActivityBar />
        {sidebarOpen && <Sidebar />}
        <div className="shell__main" style={{ gridTemplateRows: panelOpen ? `1fr 4px ${panelRow}px` : '1fr' }}>
          <main className="editorarea" aria-label={t('common:landmarks.editor')}>
            {CodeArea && <CodeArea active={activeTab.kind === 'code'} />}
            {activeTab.kind === 'ladder' && LadderArea && <LadderArea index={activeTab.index} />}
          </main>
          {panelOpen && <Splitter windowHeight={windowHeight} />}
          {panelOpen && <BottomPanel />}
        </div>
      </div>
      <StatusBar />
      {OVERLAYS.map((id) => {
        const Overlay = contributions.overlays[id];
        return Overlay ? <Overlay key={id} /> : null;
      })}
      <ConfirmDialog />
      <ContextMenu />
      <Toasts />
    </div>
  );
}
