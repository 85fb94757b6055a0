// The code layer: one editor for the code tabs, a model for each (each
// tab's text, undo history and markers its own), showing the active tab's;
// and the header viewer over it.
import { useEffect, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { useProjectStore } from '../../project/projectStore';
import { useLayoutStore } from '../../services/layoutStore';
import { useHeaderViewerStore } from '../headerViewerStore';
import { pruneInoModelUri, registerInoModelUri } from '../lsp/registry';
import { CodeEditor, CodeEditors, type CodeDocument } from './CodeEditor';

function HeaderViewer() {
  const { t } = useTranslation('editor');
  const open = useHeaderViewerStore((s) => s.open);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      useHeaderViewerStore.getState().close();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);
  if (!open) return null;
  return (
    <div className="header-viewer" role="dialog" aria-label={t('headerViewer.title')}>
      <div className="header-viewer__bar">
        <span className="header-viewer__label mono">{open.label}</span>
        <button type="button" className="header-viewer__close" aria-label={t('headerViewer.closeAria')}
          onClick={() => useHeaderViewerStore.getState().close()}>
          {t('common:actions.close')}
        </button>
      </div>
      {/* A new instance (and model URI) for every file opened. */}
      <CodeEditor key={`${open.uri}#${openCount(open)}`} value={open.content} readOnly name={open.label} />
    </div>
  );
}

const opened = new WeakMap<object, number>();
let openSeq = 0;
function openCount(open: object): number {
  if (!opened.has(open)) opened.set(open, ++openSeq);
  return opened.get(open)!;
}

export default function MonacoArea({ active }: { active: boolean }) {
  const { t } = useTranslation('editor');
  const epoch = useProjectStore((s) => s.projectEpoch);
  const tabs = useProjectStore((s) => s.vk2.project.code);
  const activeTab = useLayoutStore((s) => s.activeTab);
  const keyOf = (name: string) => `${epoch}:${name}`;
  const documents = useMemo(() => tabs.map((tab): CodeDocument => {
    const ino = tab.language === 'ino';
    return {
      key: `${epoch}:${tab.name}`,
      name: tab.name,
      textLabel: t('textArea.codeTab', { name: tab.name }),
      value: tab.content,
      onChange: (text) => {
        const i = useProjectStore.getState().vk2.project.code.findIndex((c) => c.name === tab.name);
        if (i >= 0) useProjectStore.getState().setCodeContent(i, text);
      },
      onModelUri: ino ? (uri) => registerInoModelUri(tab.name, uri) : undefined,
      onModelUriUnmount: ino ? (uri) => pruneInoModelUri(tab.name, uri) : undefined,
    };
  }), [tabs, epoch, t]);
  const shownTab = activeTab.kind === 'code' ? tabs[activeTab.index] : undefined;
  return (
    <>
      <div className="editor-area__monaco" style={{ display: active ? undefined : 'none' }}>
        <CodeEditors documents={documents} shown={shownTab ? keyOf(shownTab.name) : null} isActive={active && shownTab !== undefined} />
      </div>
      <HeaderViewer />
    </>
  );
}
