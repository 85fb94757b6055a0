// The sidebar's library panel: search, the installed list with deployment
// marks, install and removal, imports from a folder, source files or ZIP
// archives, and the refresh of the library channels. A row's button keeps
// the focus through its install or removal, which a status region (and, in
// the desktop window, the store's announcements) tells as it goes.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { loadedFacts, useBoardDataStore } from '../boards/boardData';
import * as native from '../native/commands';
import { useProjectStore } from '../project/projectStore';
import { announce } from '../services/announce';
import { NamePrompt } from '../shell/NamePrompt';
import { Tooltip } from '../shell/Tooltip';
import { IMPORT, REFRESH, failureSpeech, useLibraryStore } from './libraryStore';
import {
  boardArchitecture, classifySelection, isCompatible, libraryNameProblem, shownSearchList,
} from './rules';
import './library.css';
import { ErrorText } from '../shell/ErrorText';

const SEARCH_DEBOUNCE_MS = 300;

/** The architecture of the project's board, from the board facts the
 * interface's board data store keeps (null until they are loaded, and
 * when they cannot be). */
function useBoardArchitecture(): string | null {
  const board = useProjectStore((s) => s.vk2.project.board.target);
  const facts = useBoardDataStore((s) => loadedFacts(s, board));
  useEffect(() => {
    if (board) void useBoardDataStore.getState().loadBoardMeta(board);
  }, [board]);
  return facts ? boardArchitecture(facts.fqbn) : null;
}

/** A badge's text ("✅ Compatible") as drawn, its words alone as read: a
 * reader says the symbol by a name of its own, or as a box where the
 * system has no glyph for it. */
function Badge({ text }: { text: string }) {
  const m = /^(\P{L}+)\s+(.*)$/u.exec(text);
  if (!m) return <>{text}</>;
  return <><span aria-hidden="true">{m[1]}</span>{' '}{m[2]}</>;
}

/** The focus given back to the row whose button was pressed, when its
 * install or removal has ended and the focus is nowhere (the row moved in
 * the list, or its button was taken out): that row's button, else the
 * search field. */
function useFocusKept(busy: string[]) {
  const pressed = useRef<string | null>(null);
  useEffect(() => {
    const name = pressed.current;
    if (name === null || busy.includes(name)) return;
    pressed.current = null;
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected) return;
    const row = [...document.querySelectorAll<HTMLElement>('.library-panel .library__row')].find((r) => r.dataset.library === name);
    const button = row?.querySelector<HTMLElement>('.library__actions button');
    (button ?? document.querySelector<HTMLElement>('.library-panel .library__search'))?.focus();
  }, [busy]);
  return (name: string) => { pressed.current = name; };
}

/** A search's end is told with the number of results it shows, or that
 * there are none (the web view tells no change of the panel's text). */
function useSearchTold(status: string, count: number | null) {
  const { t } = useTranslation('panels');
  const was = useRef(status);
  useEffect(() => {
    const ended = was.current === 'loading' && status === 'loaded';
    was.current = status;
    if (!ended || count === null) return;
    announce(count === 0 ? t('library.noResults') : t('library.resultCount', { count }));
  }, [status, count, t]);
}

/** What Enter in the search field tells of the search it shows: the number
 * of results, that there are none, that it still runs, or why it failed;
 * nothing for a text whose search has not started yet (its end is told). */
function shownSearchSpeech(text: string, count: number, t: (k: string, o?: Record<string, unknown>) => string): string | null {
  const s = useLibraryStore.getState();
  if (text.trim() === '' || text !== s.query || s.filterInstalledOnly) return null;
  if (s.status === 'loading') return t('library.searching');
  if (s.status === 'error' && s.error !== null) return failureSpeech(s.errorLead ?? { key: 'panels:libraryTold.searchFailed' }, s.error);
  if (s.status !== 'loaded') return null;
  return count === 0 ? t('library.noResults') : t('library.resultCount', { count });
}

export function LibraryPanel() {
  const { t } = useTranslation('panels');
  const store = useLibraryStore();
  const libraries = useProjectStore((s) => s.vk2.project.libraries);
  const arch = useBoardArchitecture();
  const [text, setText] = useState(store.query);
  const [menuOpen, setMenuOpen] = useState(false);
  const [prompt, setPrompt] = useState<{ paths: string[]; defaultName: string } | null>(null);
  const [localError, setLocalError] = useState<string | null>(null);

  useEffect(() => {
    const s = useLibraryStore.getState();
    void s.listInstalled();
    void s.refreshLooseFiles();
  }, []);

  useEffect(() => {
    if (text.trim() === '') return undefined;
    const timer = setTimeout(() => void useLibraryStore.getState().search(text), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text]);

  const press = useFocusKept(store.busy);
  const busyName = (name: string) => store.busy.includes(name);
  const library = (name: string, version: string) => (version ? `${name} ${version}` : name);

  const searchList = shownSearchList(store.results, store.installed, store.filterCompatibleOnly, arch);
  useSearchTold(store.status, store.filterInstalledOnly ? null : searchList.length);

  const lockedOut = store.busy.includes(REFRESH) || store.busy.includes(IMPORT);
  const installedNames = new Set(store.installed.map((l) => l.name));
  const vendor = new Set(store.vendorOwned.map((n) => n.toLowerCase()));
  const deployed = new Set((libraries ?? []).map((l) => l.name.toLowerCase()));

  const importFolder = async () => {
    setMenuOpen(false);
    setLocalError(null);
    const path = await native.pickers.libraryFolderToImport().catch(() => null);
    if (path) await store.importLibrary({ kind: 'folder', path });
  };

  const importFiles = async () => {
    setMenuOpen(false);
    setLocalError(null);
    const paths = await native.pickers.libraryFilesToImport().catch(() => null);
    if (!paths) return;
    const selection = classifySelection(paths);
    if (selection.kind === 'zips') await store.importZips(selection.paths);
    else if (selection.kind === 'mixed') setLocalError(t('library.mixedSelection'));
    else if (selection.kind === 'sources') setPrompt({ paths: selection.paths, defaultName: selection.defaultName });
  };

  // One button per row that changes its face: while its work runs it is
  // marked disabled but stays where it is, with the focus on it.
  const rowButton = (name: string, version: string, installed: boolean) => {
    const label = library(name, version);
    if (busyName(name)) {
      return (
        <button
          className="button button--small" data-action={installed ? 'removing' : 'installing'} aria-disabled="true"
          aria-label={t(installed ? 'libraryTold.removingAria' : 'libraryTold.installingAria', { library: label })}
        >
          {t(installed ? 'library.removing' : 'library.installing')}
        </button>
      );
    }
    if (installed) {
      return (
        <button
          className="button button--small" data-action="remove" aria-label={t('libraryTold.removeAria', { library: label })}
          onClick={() => { press(name); void store.uninstall(name); }}
        >
          {t('library.remove')}
        </button>
      );
    }
    return (
      <button
        className="button button--small button--primary" data-action="install" aria-label={t('libraryTold.installAria', { library: label })}
        onClick={() => { press(name); void store.install(name); }}
      >
        {t('library.install')}
      </button>
    );
  };

  const installedRows = () => {
    const list = store.filterCompatibleOnly ? store.installed.filter((l) => isCompatible(l.architectures, arch)) : store.installed;
    if (list.length === 0) return <div className="library__empty">{t('library.noneInstalled')}</div>;
    return (
      <ul className="library__list" role="list">
        {list.map((lib) => (
          <li key={lib.name} className="library__row" data-library={lib.name} aria-busy={busyName(lib.name) || undefined}>
            <div className="library__title">
              <span className="library__name">{lib.name}</span>
              <span className="library__version">{lib.version}</span>
            </div>
            <div className="library__actions">
              {!vendor.has(lib.name.toLowerCase()) && (
                <Tooltip content={t('library.deployTitle')}>
                  <label className="library__deploy">
                    <input
                      type="checkbox"
                      aria-label={t('library.deployAria', { name: lib.name })}
                      checked={deployed.has(lib.name.toLowerCase())}
                      onChange={() => useProjectStore.getState().toggleDeployLibrary(lib.name)}
                    />
                    {t('library.deploy')}
                  </label>
                </Tooltip>
              )}
              {!busyName(lib.name) && (
                <button
                  className="button button--small" data-action="view" aria-label={t('libraryTold.viewAria', { library: lib.name })}
                  onClick={() => void store.openFolder(lib.install_dir)}
                >
                  {t('library.view')}
                </button>
              )}
              {rowButton(lib.name, lib.version, true)}
            </div>
          </li>
        ))}
      </ul>
    );
  };

  const searchRows = () => {
    const searching = store.status === 'loading' && <div className="library__empty">{t('library.searching')}</div>;
    const rows = searchList;
    // A search that failed has found nothing: the error line says why.
    if (rows.length === 0) {
      return searching || (store.status === 'error' ? null : <div className="library__empty">{t('library.noResults')}</div>);
    }
    // While a new search runs the rows found before stay, so that a focus
    // on one of them is not lost.
    return (
      <>
        {searching}
        <ul className="library__list" role="list" aria-busy={store.status === 'loading' || undefined}>
          {rows.map((r) => {
            const installed = installedNames.has(r.name);
            const compatible = isCompatible(r.architectures, arch);
            return (
              <li key={r.name} className="library__row" data-library={r.name} aria-busy={busyName(r.name) || undefined}>
                <div className="library__title">
                  <span className="library__name">{r.name}</span>
                  <Tooltip content={t('library.compatBadgeTitle')}>
                    <span className={`library__badge ${compatible ? 'is-compatible' : 'is-incompatible'}`}>
                      <Badge text={t(compatible ? 'library.compatible' : 'library.incompatible')} />
                    </span>
                  </Tooltip>
                </div>
                {!(r.architectures.length === 1 && r.architectures[0] === '*') && r.architectures.length > 0 && (
                  <div className="library__archs">{r.architectures.join(', ')}</div>
                )}
                {r.sentence && <div className="library__sentence">{r.sentence}</div>}
                <div className="library__meta">{[r.author, r.latest_version].join(' · ')}</div>
                <div className="library__actions">{rowButton(r.name, r.latest_version, installed)}</div>
              </li>
            );
          })}
        </ul>
      </>
    );
  };

  return (
    <div className="library-panel">
      <div className="library__header">
        <input
          className="field__input library__search"
          type="search"
          value={text}
          placeholder={t('library.searchPlaceholder')}
          aria-label={t('library.searchAria')}
          spellCheck={false}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
            const said = shownSearchSpeech(text, searchList.length, t);
            if (said) store.tell(said);
          }}
        />
        <button className="button" aria-label={t('library.findAria')} onClick={() => void store.refreshIndex()}>{t('library.find')}</button>
      </div>
      <div className="library__filters">
        <label><input type="checkbox" name="compatibleOnly" checked={store.filterCompatibleOnly} onChange={store.toggleFilter} />{t('library.compatibleOnly')}</label>
        <label><input type="checkbox" name="installedOnly" checked={store.filterInstalledOnly} onChange={store.toggleInstalledFilter} />{t('library.installedOnly')}</label>
        <Tooltip content={t('library.refreshTitle')}>
          <button
            className="button button--small" data-action="refresh" aria-label={t('library.refreshAria')} disabled={lockedOut}
            onClick={() => { setLocalError(null); void store.refreshLibraries(); }}
          >
            {t('library.refresh')}
          </button>
        </Tooltip>
        <button className="button button--small" data-action="openFolder" onClick={() => void store.openLibrariesDir()}>{t('library.openFolder')}</button>
        <div className="library__import">
          <button
            className="button button--small" data-action="import" aria-haspopup="menu" aria-expanded={menuOpen} disabled={lockedOut}
            aria-roledescription={t('libraryTold.importRole')}
            onClick={() => setMenuOpen(!menuOpen)}
          >
            {t('library.import')}
          </button>
          {menuOpen && (
            <div className="library__menu" role="menu">
              <button role="menuitem" className="menu__item" data-action="importFolder" onClick={() => void importFolder()}>{t('library.importFromFolder')}</button>
              <button role="menuitem" className="menu__item" data-action="importFiles" onClick={() => void importFiles()}>{t('library.importFromFiles')}</button>
            </div>
          )}
        </div>
      </div>
      {store.looseFiles.length > 0 && <div className="library__notice" role="status">{t('library.looseNotice', { count: store.looseFiles.length })}</div>}
      {localError && <div className="library__error" role="alert" data-error="local">{localError}</div>}
      {store.error && (
        <div className="library__error" role="alert" data-error="store">
          {store.errorLead && <span className="library__error-lead">{t(store.errorLead.key, store.errorLead.values)}</span>}
          {store.errorLead && '\n'}
          <ErrorText text={store.error} />
        </div>
      )}
      <div className="visually-hidden" role="status" data-notice>{store.notice && <span key={store.notice.seq}>{store.notice.text}</span>}</div>
      <section className="library__results" aria-label={t(store.filterInstalledOnly ? 'library.resultsInstalled' : 'library.resultsSearch')}>
        {store.filterInstalledOnly ? installedRows() : searchRows()}
      </section>
      {prompt && (
        <NamePrompt
          title={t('library.nameTitle')}
          label={t('library.nameLabel')}
          initialValue={prompt.defaultName}
          validate={(v) => { const key = libraryNameProblem(v); return key ? t(key) : null; }}
          onCancel={() => setPrompt(null)}
          onConfirm={(name) => {
            const paths = prompt.paths;
            setPrompt(null);
            void store.importLibrary({ kind: 'files', paths, name });
          }}
        />
      )}
    </div>
  );
}
