// The one top-level view of the main window: title bar, activity bar,
// sidebar, editor area, bottom panel and status bar, with the dialogs,
// context menu and toasts above them.
import { useEffect, useRef, useState } from 'react';
import { installSerialFeatures } from '../serial/register';
import { installLadderFeatures } from '../ladder/install';
import { ValueWritePopup } from '../serial/ValueWritePopup';
import { MemoryWriteDialog } from '../serial/MemoryWriteDialog';
import { installMemoryFeatures } from '../memory/register';
import { MemoryDialogs } from '../memory/MemoryDialogs';
import { installBoards } from '../boards/install';
import { BoardSelectDialog } from '../boards/BoardSelectDialog';
import { PinMapDialog } from '../boards/PinMapDialog';
import { installLibraryFeatures } from '../libraries/register';
import { installSymbolFeatures } from '../symbols/register';
import { SymbolDialog } from '../symbols/SymbolDialog';
import { useTranslation } from 'react-i18next';
import { appWindow } from '../native/commands';
import { appInfo } from '../native/bridge';
import { useProjectStore, isDirty } from '../project/projectStore';
import { fileName } from '../project/rules';
import { useApplyLadderDesign } from '../settings/designSettingsStore';
import { SettingsDialog } from '../settings/SettingsDialog';
import { CodeArea, useHeaderResync, useLspLifecycle } from '../code/CodeArea';
import { LadderArea } from '../ladder/LadderArea';
import { useLayoutStore, clampPanelHeight } from './layoutStore';
import { installKeyboard } from './keyboard';
import { installProblemsAutoOpen } from './problemsAutoOpen';
import { installBuildPanel } from '../build/install';
import { installPrinting } from '../print/install';
import { installReports } from '../reports/install';
import { ReportsLayer } from '../reports/ReportsLayer';
import { resetLadderSelection, selectionAfterTabChange } from './tabSelection';
import { useProblemsStore } from '../build/problemsStore';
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
  const previous = useRef(active);
  const seen = useRef(0);
  useEffect(() => {
    const outcome = selectionAfterTabChange(previous.current, active, useProblemsStore.getState().ladderReveal, seen.current);
    previous.current = active;
    seen.current = outcome.seenSeq;
    if (outcome.clear) resetLadderSelection();
  }, [active]);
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
  const title = useDocumentTitle();
  useActiveTabGuard();
  useApplyLadderDesign();
  useEffect(() => installProblemsAutoOpen(), []);
  useEffect(() => installBuildPanel(), []);
  useEffect(() => installSerialFeatures(), []);
  useEffect(() => installPrinting(), []);
  useEffect(() => installMemoryFeatures(), []);
  useEffect(() => installBoards(), []);
  useEffect(() => installLadderFeatures(), []);
  useEffect(() => installLibraryFeatures(), []);
  useEffect(() => installSymbolFeatures(), []);
  useEffect(() => installReports(), []);
  useLspLifecycle();
  useHeaderResync();
  const windowHeight = useWindowHeight();
  const { t, i18n } = useTranslation();
  useEffect(() => {
    document.documentElement.lang = i18n.language;
  }, [i18n.language]);
  const { sidebarOpen, panelOpen, panelHeight, activeTab } = useLayoutStore();
  const panelRow = clampPanelHeight(panelHeight, windowHeight);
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
            <CodeArea active={activeTab.kind === 'code'} />
            {activeTab.kind === 'ladder' && <LadderArea index={activeTab.index} />}
          </main>
          {panelOpen && <Splitter windowHeight={windowHeight} />}
          {panelOpen && <BottomPanel />}
        </div>
      </div>
      <StatusBar />
      <BoardSelectDialog />
      <SettingsDialog />
      <ValueWritePopup />
      <MemoryWriteDialog />
      <MemoryDialogs />
      <PinMapDialog />
      <SymbolDialog />
      <ReportsLayer />
      <ConfirmDialog />
      <ContextMenu />
      <Toasts />
    </div>
  );
}
