// The find-and-replace bar over the ladder editor.
import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { create } from 'zustand';
import { useTranslation } from 'react-i18next';
import { useProjectStore } from '../project/projectStore';
import { ladderActions } from '../ladder/ladderActions';
import { useLayoutStore } from '../services/layoutStore';
import { notify } from '../services/toastStore';
import { t as translate } from '../i18n/catalogue';
import { findMatches, replaceInCell, type Match } from './find';
import { useLadderHistoryStore } from './history';
import { useLadderSelectionStore } from './selection';
import { activeLadderIndex } from './editorCommands';

interface FindState {
  open: boolean;
  focusSeq: number;
  query: string;
  searchedQuery: string;
  replaceText: string;
  wholeWord: boolean;
  boxFunction: boolean;
  scope: 'all' | 'current';
  matches: Match[];
  currentIndex: number;
  openWidget(query?: string): void;
  close(): void;
  setQuery(q: string): void;
  setReplace(r: string): void;
  toggleWholeWord(): void;
  toggleBoxFunction(): void;
  setScope(s: 'all' | 'current'): void;
  recompute(): void;
  next(): void;
  prev(): void;
  replaceOne(): void;
  replaceAll(): void;
}

function follow(m: Match | undefined): void {
  if (!m) return;
  const layout = useLayoutStore.getState();
  if (layout.activeTab.kind !== 'ladder' || layout.activeTab.index !== m.ladderIndex) layout.setActiveTab({ kind: 'ladder', index: m.ladderIndex });
  useLadderSelectionStore.getState().selectSingle({ row: m.row, col: m.col });
}

export const useFindStore = create<FindState>((set, get) => ({
  open: false,
  focusSeq: 0,
  query: '',
  searchedQuery: '',
  replaceText: '',
  wholeWord: false,
  boxFunction: false,
  scope: 'all',
  matches: [],
  currentIndex: -1,
  openWidget(query) {
    set({ open: true, focusSeq: get().focusSeq + 1, query: query ?? get().query, searchedQuery: '' });
    get().recompute();
  },
  close() {
    set({ open: false });
  },
  setQuery(query) { set({ query }); },
  setReplace(replaceText) { set({ replaceText }); },
  toggleWholeWord() { set({ wholeWord: !get().wholeWord }); get().recompute(); },
  toggleBoxFunction() { set({ boxFunction: !get().boxFunction }); get().recompute(); },
  setScope(scope) { set({ scope }); get().recompute(); },
  recompute() {
    const s = get();
    const project = useProjectStore.getState().vk2.project;
    const matches = findMatches(project.ladders, activeLadderIndex(), s.query, s, project.symbols ?? []);
    set({ matches, currentIndex: matches.length > 0 ? 0 : -1, searchedQuery: s.query });
    follow(matches[0]);
  },
  next() {
    const { matches, currentIndex } = get();
    if (matches.length === 0) return;
    const i = (currentIndex + 1) % matches.length;
    set({ currentIndex: i });
    follow(matches[i]);
  },
  prev() {
    const { matches, currentIndex } = get();
    if (matches.length === 0) return;
    const i = (currentIndex - 1 + matches.length) % matches.length;
    set({ currentIndex: i });
    follow(matches[i]);
  },
  replaceOne() {
    const s = get();
    if (s.boxFunction) return;
    const m = s.matches[s.currentIndex];
    if (!m) return;
    const project = useProjectStore.getState().vk2.project;
    const cell = project.ladders[m.ladderIndex]?.cells.find((c) => c.row === m.row && c.col === m.col);
    if (!cell?.code) return;
    const r = replaceInCell(cell, s.query, s.replaceText, s.wholeWord, project.symbols ?? []);
    if (!r) {
      get().next();
      return;
    }
    useLadderHistoryStore.getState().pushHistory();
    ladderActions.setLadderCellResolved(m.ladderIndex, m, r);
    get().recompute();
  },
  replaceAll() {
    const s = get();
    if (s.boxFunction || s.matches.length === 0) return;
    const project = useProjectStore.getState().vk2.project;
    const byLadder = new Map<number, { at: { row: number; col: number }; resolved: { code: string; pending?: string } }[]>();
    let count = 0;
    for (const m of s.matches) {
      const cell = project.ladders[m.ladderIndex]?.cells.find((c) => c.row === m.row && c.col === m.col);
      if (!cell) continue;
      const r = replaceInCell(cell, s.query, s.replaceText, s.wholeWord, project.symbols ?? []);
      if (!r) continue;
      if (!byLadder.has(m.ladderIndex)) byLadder.set(m.ladderIndex, []);
      byLadder.get(m.ladderIndex)!.push({ at: { row: m.row, col: m.col }, resolved: r });
      count++;
    }
    if (count === 0) return;
    useLadderHistoryStore.getState().pushHistory();
    for (const [index, list] of byLadder) ladderActions.setLadderCellsResolved(index, list);
    notify('info', translate('ladder:find.replacedCount', { count }));
    get().recompute();
  },
}));

export function FindBar({ onClose }: { onClose(): void }) {
  const { t } = useTranslation();
  const s = useFindStore();
  const ladders = useProjectStore((p) => p.vk2.project.ladders);
  const symbols = useProjectStore((p) => p.vk2.project.symbols);
  const activeTab = useLayoutStore((l) => l.activeTab);
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => {
    search.current?.focus();
    search.current?.select();
  }, [s.focusSeq]);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const st = useFindStore.getState();
    // Following a match may switch the ladder tab; that switch alone does not search again.
    const m = st.matches[st.currentIndex];
    if (m && activeTab.kind === 'ladder' && activeTab.index === m.ladderIndex && st.scope === 'all') return;
    st.recompute();
  }, [ladders, symbols, activeTab]);
  const close = () => {
    s.close();
    onClose();
  };
  const count = s.matches.length === 0 ? t('ladder:find.noResults') : `${s.currentIndex + 1}/${s.matches.length}`;
  // The fields keep their keys from the grid and the shell, all but Escape, which closes the bar.
  const fieldKey = (e: ReactKeyboardEvent) => {
    if (e.key !== 'Escape') e.stopPropagation();
  };
  return (
    <div className="ladder-find" role="search" onKeyDown={(e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close();
      }
    }}>
      <div className="ladder-find__row">
        <input ref={search} aria-label={t('ladder:find.searchLabel')} placeholder={t('ladder:find.searchPlaceholder')} value={s.query}
          onChange={(e) => s.setQuery(e.target.value)}
          onKeyDown={(e) => {
            fieldKey(e);
            if (e.key !== 'Enter') return;
            e.preventDefault();
            const st = useFindStore.getState();
            if (st.query.trim() !== st.searchedQuery.trim()) st.recompute();
            else if (e.shiftKey) st.prev();
            else st.next();
          }} />
        <button type="button" onClick={() => s.recompute()}>{t('ladder:find.search')}</button>
        <button type="button" aria-label={t('ladder:find.prev')} onClick={() => s.prev()}>◀</button>
        <button type="button" aria-label={t('ladder:find.next')} onClick={() => s.next()}>▶</button>
        <span className="ladder-find__count">{count}</span>
        <button type="button" aria-label={t('ladder:find.close')} onClick={close}>✕</button>
      </div>
      <div className="ladder-find__row">
        <input aria-label={t('ladder:find.replaceLabel')} placeholder={t('ladder:find.replacePlaceholder')} value={s.replaceText}
          disabled={s.boxFunction} onChange={(e) => s.setReplace(e.target.value)} onKeyDown={fieldKey} />
        <button type="button" disabled={s.boxFunction} onClick={() => s.replaceOne()}>{t('ladder:find.replace')}</button>
        <button type="button" disabled={s.boxFunction} onClick={() => s.replaceAll()}>{t('ladder:find.replaceAll')}</button>
      </div>
      <div className="ladder-find__row">
        <label><input type="checkbox" checked={s.wholeWord} disabled={s.boxFunction} onChange={() => s.toggleWholeWord()} />{t('ladder:find.wholeWord')}</label>
        <label><input type="checkbox" checked={s.boxFunction} onChange={() => s.toggleBoxFunction()} />{t('ladder:find.boxFunction')}</label>
        <span role="radiogroup" className="ladder-find-scope">
          <label><input type="radio" name="ladder-find-scope" checked={s.scope === 'all'} onChange={() => s.setScope('all')} />{t('ladder:find.scopeAll')}</label>
          <label><input type="radio" name="ladder-find-scope" checked={s.scope === 'current'} onChange={() => s.setScope('current')} />{t('ladder:find.scopeCurrent')}</label>
        </span>
      </div>
    </div>
  );
}
