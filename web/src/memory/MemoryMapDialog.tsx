// Used Memory: per area, which addresses the ladders and code tabs use, as
// a grid of bits or words; a used cell opens the places that use it.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { collectMemoryUsage } from '../native/commands';
import { useProjectStore } from '../project/projectStore';
import { useProblemsStore } from '../build/problemsStore';
import { useLayoutStore } from '../services/layoutStore';
import { Modal } from '../shell/Modal';
import { tabStop, tabStripKey } from '../shell/tabStrip';
import {
  buildGrid, cellIndex, MAP_AREAS, parseSearch, recordAt, rowOfIndex, usageOf, type CellState, type SourceFilter, type Usage, type UsageSource,
} from './mapRules';
import { useMemoryMapStore } from './stores';
import { codeTabUri } from '../code/lsp/registry';

export function MemoryMapDialog() {
  const active = useMemoryMapStore((s) => s.active);
  return active ? <MapBody /> : null;
}

const BITS = Array.from({ length: 16 }, (_, j) => 15 - j);

function MapBody() {
  const { t } = useTranslation('dialogs');
  const project = useProjectStore((s) => s.vk2.project);
  const { tab, detail, jumpHighlight } = useMemoryMapStore();
  const [usage, setUsage] = useState<Usage | null>(null);
  const [filter, setFilter] = useState<SourceFilter>({ ladder: true, code: true });
  const [search, setSearch] = useState('');
  const [searchInvalid, setSearchInvalid] = useState(false);
  const [highlight, setHighlight] = useState<number | null>(null);
  const grid = useRef<HTMLDivElement>(null);
  const restored = useRef(false);

  // Asked again whenever the project changes; a late answer for an older project is dropped.
  useEffect(() => {
    let current = true;
    collectMemoryUsage(project, project.board.target).then(
      (answer) => { if (current) setUsage(usageOf(answer)); },
      () => { if (current) setUsage({ areas: [] }); },
    );
    return () => { current = false; };
  }, [project]);

  const area = usage?.areas.find((a) => a.area === tab);
  const rows = useMemo(() => (area ? buildGrid(area, filter) : []), [area, filter]);

  // A pending jump lands once the usage is there.
  useEffect(() => {
    if (usage && jumpHighlight !== null) {
      setHighlight(jumpHighlight);
      useMemoryMapStore.getState().consumeJump();
    }
  }, [usage, jumpHighlight]);

  useLayoutEffect(() => {
    if (!usage || restored.current || !grid.current) return;
    restored.current = true;
    if (highlight === null && jumpHighlight === null) grid.current.scrollTop = useMemoryMapStore.getState().scrollTop;
  }, [usage, highlight, jumpHighlight]);

  useEffect(() => {
    if (highlight === null || !area || !grid.current) return;
    const row = grid.current.querySelector<HTMLElement>(`[data-row-index="${rowOfIndex(area, highlight) * (area.width === 'bit' ? 16 : 1)}"]`);
    row?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }, [highlight, area, rows]);

  const close = () => useMemoryMapStore.getState().close();
  const setTab = (a: typeof tab) => { useMemoryMapStore.getState().setTab(a); setHighlight(null); };
  const runSearch = () => {
    if (search.trim() === '') { setHighlight(null); return; }
    const target = parseSearch(search);
    if (!target) { setSearchInvalid(true); return; }
    useMemoryMapStore.getState().setTab(target.area);
    setHighlight(target.index);
  };
  const openCell = (rowIndex: number, position: number) => {
    if (!area) return;
    const row = rows[rowIndex];
    if (row.cells[position] === 'none') return;
    const index = cellIndex(area, row, position);
    const record = recordAt(area, index);
    if (record) useMemoryMapStore.getState().showDetail(`${area.area}${index}`, record);
  };
  const highlightedRow = area && highlight !== null ? rowOfIndex(area, highlight) : null;
  // A used cell is named by its address (and bit, in a word area) and by what uses it.
  const cellName = (row: (typeof rows)[number], position: number, state: Exclude<CellState, 'none'>) => {
    const usage = t(state === 'both' ? 'memoryMap.both' : state === 'ladder' ? 'memoryMap.ladder' : 'memoryMap.code');
    const address = `${area?.area ?? ''}${area ? cellIndex(area, row, position) : row.index}`;
    return area?.width === 'word'
      ? t('memoryMap.bitCellAria', { address, bit: 15 - position, usage })
      : t('memoryMap.cellAria', { address, usage });
  };

  return (
    <Modal labelledBy="memory-map-title" className="memory-map" onClose={() => { if (!useMemoryMapStore.getState().detail) close(); }}>
      <div className="modal__header" id="memory-map-title">{t('memoryMap.title')}</div>
      <div className="modal__body">
        <div className="memory-map__tools">
          <div role="tablist" className="memory-map__tabs" aria-label={t('memoryMap.title')}
            onKeyDown={(e) => tabStripKey(e, MAP_AREAS.indexOf(tab), MAP_AREAS.length, (i) => setTab(MAP_AREAS[i]))}>
            {MAP_AREAS.map((a) => (
              <button key={a} type="button" role="tab" data-area={a} aria-selected={a === tab} tabIndex={tabStop(a === tab)} className="button"
                onClick={() => setTab(a)}>{a}</button>
            ))}
          </div>
          <label><input type="checkbox" name="filterLadder" checked={filter.ladder}
            onChange={(e) => setFilter({ ...filter, ladder: e.target.checked })} /> {t('memoryMap.ladder')}</label>
          <label><input type="checkbox" name="filterCode" checked={filter.code}
            onChange={(e) => setFilter({ ...filter, code: e.target.checked })} /> {t('memoryMap.code')}</label>
          <input name="search" className="memory-map__search" aria-label={t('memoryMap.searchAddress')}
            placeholder={t('memoryMap.searchAddress')} value={search} aria-invalid={searchInvalid || undefined}
            onChange={(e) => { setSearch(e.target.value); setSearchInvalid(false); }}
            onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); runSearch(); } }} />
        </div>
        {searchInvalid && <p className="memory-dialog__error" data-field="searchInvalid">{t('memoryMap.searchInvalid')}</p>}
        {area && area.width !== 'float' && (
          <div className="memory-map__row memory-map__row--head" aria-hidden="true">
            <span className="memory-map__label" />
            {BITS.map((b) => <span key={b} className="memory-map__bit">{b}</span>)}
          </div>
        )}
        <div ref={grid} className="memory-map__grid" data-area={tab}
          onScroll={(e) => useMemoryMapStore.getState().setScrollTop(e.currentTarget.scrollTop)}>
          {usage && (!area || area.used.length === 0) && <p data-field="noData">{t('memoryMap.noData')}</p>}
          {area && area.used.length > 0 && rows.map((row, r) => (
            <div key={row.label} className={`memory-map__row${highlightedRow === r ? ' is-highlighted' : ''}`}
              data-row-index={row.index} data-highlighted={highlightedRow === r || undefined}>
              <span className="memory-map__label">{row.label}</span>
              {row.cells.map((state, j) => (
                <span key={j} className={`memory-map__cell memory-map__cell--${state}`} data-state={state} data-pos={j}
                  role={state === 'none' ? undefined : 'button'} tabIndex={state === 'none' ? undefined : 0}
                  aria-label={state === 'none' ? undefined : cellName(row, j, state)}
                  onClick={() => openCell(r, j)}
                  onKeyDown={(e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); openCell(r, j); } }} />
              ))}
            </div>
          ))}
        </div>
      </div>
      <div className="modal__footer">
        <button type="button" className="button" data-action="close" onClick={close}>{t('memoryMap.close')}</button>
      </div>
      {detail && <DetailDialog address={detail.address} sources={detail.usage.sources} />}
    </Modal>
  );
}

function DetailDialog({ address, sources }: { address: string; sources: UsageSource[] }) {
  const { t } = useTranslation('dialogs');
  const closeDetail = () => useMemoryMapStore.getState().closeDetail();
  const go = (s: UsageSource) => {
    const layout = useLayoutStore.getState();
    if (s.kind === 'ladder') {
      useProblemsStore.getState().requestLadderReveal(s.ladderIndex, s.row, s.col);
      layout.setActiveTab({ kind: 'ladder', index: s.ladderIndex });
    } else {
      layout.setActiveTab({ kind: 'code', index: s.codeIndex });
      const tab = useProjectStore.getState().vk2.project.code[s.codeIndex];
      if (tab) useProblemsStore.getState().requestReveal(codeTabUri(tab.name), s.line - 1, 0);
    }
    useMemoryMapStore.getState().close();
  };
  return (
    <Modal labelledBy="memory-map-detail-title" className="memory-map__detail" onClose={closeDetail}>
      <div className="modal__header" id="memory-map-detail-title">{t('memoryMap.usageOf', { address })}</div>
      <div className="modal__body">
        <ul>
          {sources.map((s, i) => (
            <li key={i} data-source={s.kind}>
              {s.kind === 'ladder'
                ? `${t('memoryMap.ladder')} "${s.ladderName}" R${s.row}C${s.col} (${s.itemType})`
                : `${s.fileName} : ${s.line}`}{' '}
              [<button type="button" className="memory-map__goto" data-action="goto" onClick={() => go(s)}>{t('memoryMap.goto')}</button>]
            </li>
          ))}
        </ul>
      </div>
      <div className="modal__footer">
        <button type="button" className="button" data-action="closeDetail" onClick={closeDetail}>{t('memoryMap.close')}</button>
      </div>
    </Modal>
  );
}
