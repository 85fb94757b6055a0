import { useId, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { useProjectStore, isDirty } from '../project/projectStore';
import { checkCodeName, checkLadderName, fileName } from '../project/rules';
import { currentLanguage } from '../i18n/catalogue';
import { useLayoutStore } from '../services/layoutStore';
import { useContextMenuStore, type MenuItem } from '../services/contextMenuStore';
import { confirm } from '../services/confirmStore';
import { afterSelectionTold } from '../services/announce';
import { commandById, runCommand } from './commandMap';
import { NamePrompt, type NamePromptProps } from './NamePrompt';
import { Tooltip } from './Tooltip';
import { contributions } from './contributions';
import { movedIndex, treeRowAction } from './listKeys';

type Kind = 'code' | 'ladder';
const DRAG_TYPE = 'application/x-velka-tab-row';

// The explorer reads only what it shows, so that an edit inside a ladder or
// a code tab does not draw it again.
function ProjectInfo() {
  const { t } = useTranslation('panels');
  const { path, target, modules } = useProjectStore(useShallow((s) => ({
    path: s.vk2.path, target: s.vk2.project.board.target, modules: s.vk2.project.modules,
  })));
  const parts = modules
    ? (['x', 'y', 'f', 'k'] as const).filter((k) => (modules[k] ?? 0) > 0).map((k) => `${k.toUpperCase()}${modules[k]}`)
    : [];
  return (
    <dl className="projectinfo" aria-label={t('sidebar.projectInfo')}>
      <dt>{t('sidebar.metaFile')}</dt>
      <dd>
        {path ? (
          <Tooltip content={path} position="bottom"><span className="projectinfo__file">{fileName(path)}</span></Tooltip>
        ) : (
          <span className="projectinfo__file">{t('sidebar.unsavedPath')}</span>
        )}
      </dd>
      <dt>{t('sidebar.metaBoard')}</dt>
      <dd>
        <span className="projectinfo__board">{target.toUpperCase()}</span>{' '}
        <button className="linkbutton" disabled={!commandById('file.changeBoard')} onClick={() => void runCommand('file.changeBoard')}>{t('boards.changeBoard')}</button>
      </dd>
      {parts.length > 0 && (
        <>
          <dt>{t('sidebar.metaModules')}</dt>
          <dd>{parts.join(currentLanguage() === 'ja' ? '・' : ' · ')}</dd>
        </>
      )}
    </dl>
  );
}

function TabTree() {
  const { t } = useTranslation('panels');
  const codeNames = useProjectStore(useShallow((s) => s.vk2.project.code.map((c) => c.name)));
  const ladderNames = useProjectStore(useShallow((s) => s.vk2.project.ladders.map((l) => l.name)));
  const epoch = useProjectStore((s) => s.projectEpoch);
  const activeTab = useLayoutStore((s) => s.activeTab);
  const setActiveTab = useLayoutStore((s) => s.setActiveTab);
  const openMenu = useContextMenuStore((s) => s.open);
  const [prompt, setPrompt] = useState<NamePromptProps | null>(null);
  const [drag, setDrag] = useState<{ kind: Kind; from: number } | null>(null);
  const [mark, setMark] = useState<{ kind: Kind; index: number; below: boolean } | null>(null);
  // The row of each group that the keyboard was last on: the group's one Tab stop.
  const [cursor, setCursor] = useState<Record<Kind, number | null>>({ code: null, ladder: null });
  // The row that has the keyboard focus now, if any. The open tab's row is
  // told as selected only while it has the focus: a screen reader that
  // handles a selection change late (after the opened editor took the
  // focus) moves to the selected row, so a tree the focus has left shows
  // none; the open row stays marked on the screen.
  const [focusedRow, setFocusedRow] = useState<{ kind: Kind; index: number } | null>(null);
  const titleIds = { code: useId(), ladder: useId() };

  const store = () => useProjectStore.getState();
  const names = (kind: Kind) => (kind === 'code' ? codeNames : ladderNames);
  const locked = (kind: Kind, index: number) => kind === 'code' && index === 0;
  const removable = (kind: Kind, index: number) => kind === 'ladder' || (index !== 0 && codeNames.length > 1);

  const guarded = (body: () => void) => () => {
    try {
      body();
      setPrompt(null);
    } catch (e) {
      console.error(e);
    }
  };

  const startAdd = (kind: Kind) => setPrompt({
    title: t(kind === 'code' ? 'tree.addCodeTitle' : 'tree.addLadderTitle'),
    label: t('tree.nameLabel'),
    confirmLabel: t('tree.add'),
    validate: (v) => (kind === 'code' ? checkCodeName(store().vk2.project.code, v) : checkLadderName(names('ladder'), v)),
    onConfirm: (v) => guarded(() => {
      if (kind === 'code') store().addCode(v, 'ino');
      else store().addLadder(v);
      const count = kind === 'code' ? store().vk2.project.code.length : store().vk2.project.ladders.length;
      setActiveTab({ kind, index: count - 1 });
    })(),
    onCancel: () => setPrompt(null),
  });

  const startRename = (kind: Kind, index: number) => {
    if (locked(kind, index)) return;
    setPrompt({
      title: t(kind === 'code' ? 'tree.renameCodeTitle' : 'tree.renameLadderTitle'),
      label: t('tree.nameLabel'),
      confirmLabel: t('tree.renameConfirm'),
      initialValue: names(kind)[index],
      validate: (v) => (kind === 'code'
        ? checkCodeName(store().vk2.project.code, v, index)
        : checkLadderName(names('ladder'), v, index)),
      onConfirm: (v) => guarded(() => (kind === 'code' ? store().renameCode(index, v) : store().renameLadder(index, v)))(),
      onCancel: () => setPrompt(null),
    });
  };

  const startRemove = async (kind: Kind, index: number) => {
    if (!removable(kind, index)) return;
    const ok = await confirm({
      title: t(kind === 'code' ? 'tree.deleteCodeTitle' : 'tree.deleteLadderTitle'),
      body: t('tree.deleteConfirm', { name: names(kind)[index] }),
      confirmLabel: t('common:actions.delete'),
      cancelLabel: t('common:actions.cancel'),
      kind: 'warning',
      defaultFocus: 'cancel',
    });
    if (!ok) return;
    try {
      if (kind === 'code') store().removeCode(index);
      else store().removeLadder(index);
    } catch (e) {
      console.error(e);
    }
  };

  const rowMenu = (e: MouseEvent, kind: Kind, index: number) => {
    e.preventDefault();
    e.stopPropagation();
    const items: MenuItem[] = [];
    if (!locked(kind, index)) {
      items.push({ label: t('tree.rename'), action: () => startRename(kind, index) });
      items.push({ label: t('common:actions.delete'), action: () => void startRemove(kind, index), disabled: !removable(kind, index) });
    }
    items.push({ label: t('tree.add'), action: () => startAdd(kind) });
    if (kind === 'ladder') {
      const name = names('ladder')[index];
      items.push({ separator: true });
      items.push({ label: t('tree.injectLoop'), action: () => store().injectLadderLoopCall(name) });
      items.push({ label: t('tree.removeLoop'), action: () => store().removeLadderLoopCall(name) });
    }
    openMenu({ x: e.clientX, y: e.clientY, items });
  };

  /** Opens the row's tab, and the keyboard goes with it: a code tab's
   * editor takes the focus itself when it shows; when nothing took it (a
   * ladder, or a tab that was shown already) the tab's editor is given it.
   * Either waits until screen readers have been told of the row's new
   * selection: told after the editor had the focus, it would take the
   * reader back to the tree. */
  const openRow = (row: HTMLElement, kind: Kind, index: number) => {
    setActiveTab({ kind, index });
    afterSelectionTold(() => {
      if (document.activeElement !== row) return;
      const editor = kind === 'ladder' ? '.editorarea .ladder-grid' : '.editorarea .code-editor[data-active="true"] textarea';
      document.querySelector<HTMLElement>(editor)?.focus();
    });
  };

  const rowKey = (e: KeyboardEvent<HTMLLIElement>, kind: Kind, index: number) => {
    if (e.target !== e.currentTarget) return;
    const to = e.ctrlKey || e.altKey || e.metaKey || e.shiftKey ? null : movedIndex(e.key, index, names(kind).length);
    if (to !== null) {
      e.preventDefault();
      (e.currentTarget.parentElement?.children[to] as HTMLElement | undefined)?.focus();
      return;
    }
    const action = treeRowAction(e);
    if (!action) return;
    e.preventDefault();
    if (action === 'open') openRow(e.currentTarget, kind, index);
    else if (action === 'rename') startRename(kind, index);
    else void startRemove(kind, index);
  };

  const dragOver = (e: DragEvent, kind: Kind, index: number) => {
    if (!drag || drag.kind !== kind) return;
    e.preventDefault();
    const r = e.currentTarget.getBoundingClientRect();
    const below = e.clientY > r.top + r.height / 2;
    if (kind === 'code' && index === 0 && !below) return setMark(null);
    setMark({ kind, index, below });
  };

  const drop = (e: DragEvent, kind: Kind, index: number) => {
    e.preventDefault();
    let data: { kind: Kind; fromIdx: number } | null = null;
    try {
      data = JSON.parse(e.dataTransfer.getData(DRAG_TYPE));
    } catch {
      data = drag ? { kind: drag.kind, fromIdx: drag.from } : null;
    }
    setMark(null);
    setDrag(null);
    if (!data || data.kind !== kind) return;
    const r = e.currentTarget.getBoundingClientRect();
    const to = e.clientY > r.top + r.height / 2 ? index + 1 : index;
    if (kind === 'code' && to === 0) return;
    try {
      if (kind === 'code') store().reorderCode(data.fromIdx, to);
      else store().reorderLadder(data.fromIdx, to);
    } catch (err) {
      console.error(err);
    }
  };

  const group = (kind: Kind) => {
    const title = t(kind === 'code' ? 'tree.groupCode' : 'tree.groupLadder');
    const list = names(kind);
    return (
      <div
        className="tree__group"
        data-group={kind}
        onContextMenu={(e) => { e.preventDefault(); openMenu({ x: e.clientX, y: e.clientY, items: [{ label: t('tree.add'), action: () => startAdd(kind) }] }); }}
      >
        <div className="tree__header">
          <span id={titleIds[kind]}>{title}</span>
          <Tooltip content={t('tree.addGroup', { title })} position="bottom">
            <button className="tree__add" aria-label={t('tree.addGroup', { title })} onClick={() => startAdd(kind)}>+</button>
          </Tooltip>
        </div>
        <ul className="tree__rows" role={list.length > 0 ? 'tree' : undefined} aria-labelledby={titleIds[kind]}>
          {list.map((name, index) => {
            const active = activeTab.kind === kind && activeTab.index === index;
            const stop = Math.min(cursor[kind] ?? (activeTab.kind === kind ? activeTab.index : 0), list.length - 1);
            const classes = ['tree__row'];
            if (active) classes.push('is-active');
            if (drag && drag.kind === kind && drag.from === index) classes.push('is-dragging');
            if (mark && mark.kind === kind && mark.index === index) classes.push(mark.below ? 'drop-below' : 'drop-above');
            return (
              <li
                // A new project's rows are new elements: the web view keeps telling
                // screen readers a reused row's old name.
                key={`${epoch}-${kind}-${index}`}
                className={classes.join(' ')}
                data-kind={kind}
                data-index={index}
                role="treeitem"
                // Named by its name alone, not by the remove button inside it too.
                aria-label={name}
                aria-selected={active && focusedRow?.kind === kind && focusedRow.index === index}
                tabIndex={index === stop ? 0 : -1}
                draggable={!locked(kind, index)}
                onFocus={(e) => {
                  if (e.target !== e.currentTarget) return;
                  setCursor((c) => ({ ...c, [kind]: index }));
                  setFocusedRow({ kind, index });
                }}
                onBlur={(e) => {
                  if (e.target === e.currentTarget) setFocusedRow((f) => (f?.kind === kind && f.index === index ? null : f));
                }}
                onClick={() => setActiveTab({ kind, index })}
                onDoubleClick={() => startRename(kind, index)}
                onKeyDown={(e) => rowKey(e, kind, index)}
                onContextMenu={(e) => rowMenu(e, kind, index)}
                onDragStart={(e) => {
                  if ((e.target as HTMLElement).closest('.tree__remove')) return e.preventDefault();
                  e.dataTransfer.setData(DRAG_TYPE, JSON.stringify({ kind, fromIdx: index }));
                  setDrag({ kind, from: index });
                  useContextMenuStore.getState().close();
                }}
                onDragOver={(e) => dragOver(e, kind, index)}
                onDrop={(e) => drop(e, kind, index)}
                onDragEnd={() => { setDrag(null); setMark(null); }}
              >
                <span className={`tree__icon tree__icon--${kind}`} aria-hidden="true" />
                <span className="tree__name">{name}</span>
                {removable(kind, index) && (
                  <Tooltip content={t('common:actions.delete')}>
                    <button
                      className="tree__remove"
                      tabIndex={-1}
                      aria-label={t('tree.removeItem', { name })}
                      onClick={(e) => { e.stopPropagation(); void startRemove(kind, index); }}
                    >
                      ×
                    </button>
                  </Tooltip>
                )}
              </li>
            );
          })}
        </ul>
        {kind === 'ladder' && list.length === 0 && <div className="tree__empty">{t('tree.ladderEmpty')}</div>}
      </div>
    );
  };

  return (
    <div className="tree">
      {group('code')}
      {group('ladder')}
      {prompt && <NamePrompt {...prompt} />}
    </div>
  );
}

export function Sidebar() {
  const { t } = useTranslation('panels');
  const panel = useLayoutStore((s) => s.activePanel);
  const dirty = useProjectStore(isDirty);
  const View = contributions.sidebarViews[panel];
  return (
    <aside className="sidebar" aria-label={t('common:landmarks.sidebar')} onContextMenu={(e) => e.preventDefault()}>
      <div className="sidebar__header">
        <span>{t(`sidebar.header.${panel}`).toUpperCase()}</span>
        {dirty && (
          <Tooltip content={t('sidebar.unsavedChanges')} position="bottom">
            <span className="sidebar__dirty" role="img" aria-label={t('sidebar.unsavedChanges')}>●</span>
          </Tooltip>
        )}
      </div>
      <div className="sidebar__body">
        {panel === 'explorer' ? (
          <>
            <ProjectInfo />
            <TabTree />
          </>
        ) : View ? (
          <View />
        ) : (
          <div className="sidebar__placeholder">{t('sidebar.placeholder.notReady')}</div>
        )}
      </div>
    </aside>
  );
}
