// The board selection, for a new project and for changing the board of the
// open one: category tabs, board cards, option-module steppers, serial
// receive buffers, and the pin editor for the selected board.
import { useEffect, useMemo, useRef, useState, type Dispatch, type KeyboardEvent, type MutableRefObject, type RefObject, type SetStateAction } from 'react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { t as translate } from '../i18n/catalogue';
import { useProjectStore } from '../project/projectStore';
import { Modal } from '../shell/Modal';
import { tabStop, tabStripKey } from '../shell/tabStrip';
import { afterDrawnAndTold, announce } from '../services/announce';
import { notify } from '../services/toastStore';
import { readPins, useBoardDataStore, useBoardListStore, type BoardListEntry, type BoardPin } from './boardData';
import { PinEditor } from './PinEditor';
import './boards.css';
import { readViolations, saveModulePatches, type ModuleViolationReport } from './pinEditor';
import {
  applyPinPatches, checkModules, combineModuleOverrides, countsOf, inputTerminalsMove, isEmptyModules, mergeModuleOverrides,
  MODULE_KEYS, MODULE_MAX, moduleCountLabel, serialMenus, shownBufferSize, storedBuffers, violationTexts,
  type Counts, type ModuleCounts, type ModuleKey, type ModuleViolation, type PinOverride, type PinPatch, type SerialBuffers,
} from './rules';
import { useBoardSelectionStore, type SelectionRequest, type SelectionResult } from './selectionStore';

const CATEGORIES = ['VELKA', 'DOLMIR'] as const;
const tr = (key: string, values?: Record<string, unknown>) => translate(key, values);

interface EditorData {
  boardPins: BoardPin[];
  modulePins: BoardPin[];
  defaultModulePins: BoardPin[];
  violations: ModuleViolationReport[];
}

export function BoardSelectDialog() {
  const active = useBoardSelectionStore((s) => s.active);
  if (!active) return null;
  return <SelectionBody key={active.token} request={active} />;
}

function overridesOf(config: ModuleCounts | undefined): PinOverride[] {
  return Array.isArray(config?.pin_overrides) ? (config.pin_overrides as PinOverride[]) : [];
}

type Translate = TFunction<'dialogs'>;
type Menus = ReturnType<typeof serialMenus>;
type EditorState = 'closed' | 'loading' | 'open';

function SelectionBody({ request }: { request: SelectionRequest }) {
  const { t } = useTranslation('dialogs');
  const { boards, status, error } = useBoardListStore();
  const [tab, setTab] = useState(0);
  const [index, setIndex] = useState(0);
  const [counts, setCounts] = useState<Counts>(() => countsOf(request.initialModules));
  const [buffers, setBuffers] = useState<SerialBuffers>(() => ({ ...(request.initialSerialBuffers ?? {}) }));
  const [buffersOpen, setBuffersOpen] = useState(false);
  const alive = useRef(true);
  const frame = useRef<HTMLDivElement>(null);
  useEffect(() => {
    frame.current?.focus();
    return () => { alive.current = false; };
  }, []);
  const pins = usePinOverrides(request);
  useEffect(() => { void useBoardListStore.getState().loadBoards(); }, []);

  const category = CATEGORIES[tab];
  const inCategory = useMemo(() => boards.filter((b) => b.category === category), [boards, category]);
  const shownIndex = Math.min(index, Math.max(0, inCategory.length - 1));
  const board: BoardListEntry | undefined = inCategory[shownIndex];
  const dolmir = board?.category === 'DOLMIR';
  const violations = useMemo(() => checkModules(counts), [counts]);
  const menus = useMemo(() => serialMenus(board?.serial_rx_menus), [board]);
  useInitialBoard(status === 'loaded', boards, request.initialBoardId, setTab, setIndex);
  useRememberedCounts(board, request, setCounts);
  useOverridesFollowCounts(board?.id, counts, pins, alive);

  const ready = status === 'loaded' && boards.length > 0;
  const { checking, choose } = useChoice({ t, request, board, ready, dolmir, violations, counts, menus, buffers, pins, alive });
  const editor = usePinEditorOpening({ t, request, board, dolmir, counts, pins, alive });
  const selectBlocked = !ready || !board || checking || (dolmir && violations.length > 0);
  const cancel = () => useBoardSelectionStore.getState().resolveActive(null);

  const onKey = listKeys({
    editorClosed: editor.state === 'closed', tab, setTab, setIndex, shownIndex, count: inCategory.length, choose,
  });
  useListFocus(frame, editor.state === 'closed');

  return (
    <>
      <Modal labelledBy="board-select-title" className="boardselect" onClose={() => { if (editor.state === 'closed') cancel(); }}>
        <div ref={frame} className="boardselect__frame" onKeyDown={onKey} tabIndex={-1}>
          <div className="modal__header" id="board-select-title">
            {t(request.mode === 'new' ? 'boardSelect.title' : 'boardSelect.changeTitle')}
          </div>
          <div className="modal__body">
            <CategoryTabs t={t} tab={tab} onSelect={(i) => { setTab(i); setIndex(0); }} />
            <BoardList t={t} status={status} error={error} empty={boards.length === 0} inCategory={inCategory} shownIndex={shownIndex}
              setIndex={setIndex} choose={choose} />
            {board && dolmir && (
              <fieldset className="boardselect__modules">
                <legend>{t('boardSelect.modules.title')}</legend>
                {MODULE_KEYS.map((key) => <ModuleStepper key={key} t={t} module={key} counts={counts} setCounts={setCounts} />)}
              </fieldset>
            )}
            {board && menus.length > 0 && (
              <SerialBufferMenus t={t} menus={menus} buffers={buffers} setBuffers={setBuffers} open={buffersOpen} setOpen={setBuffersOpen} />
            )}
          </div>
          <SelectionFooter
            t={t} editor={editor} canEdit={ready && !!board} selectBlocked={selectBlocked}
            violationTip={dolmir && violations.length > 0 ? violationTexts(violations, tr) : ''} choose={choose} cancel={cancel}
          />
        </div>
      </Modal>
      {editor.state === 'open' && editor.data && board && (
        <PinEditor
          boardId={board.id}
          displayName={board.display_name}
          {...editor.data}
          onSaveBoard={editor.saveBoard}
          onSaveModules={editor.saveModules}
          onClose={editor.close}
          onSaved={editor.saved}
        />
      )}
    </>
  );
}

/**
 * The board list holds the keyboard once it is shown: it takes the focus
 * from the dialog's frame (which has it while the list loads, and whose
 * keys move in the list all the same), and a focus lost with the list (a
 * category without boards) goes back to the frame. The list takes it once
 * it has been drawn and told to screen readers: a focus moved onto an
 * element the web view has not yet put on its accessibility tree leaves a
 * reader on an object that is gone. Checked after every render of the
 * dialog, while no pin editor is over it.
 */
function useListFocus(frame: RefObject<HTMLDivElement>, editorClosed: boolean) {
  useEffect(() => {
    const box = frame.current;
    if (!box || !editorClosed) return;
    const now = document.activeElement;
    const list = box.querySelector<HTMLElement>('[role="listbox"]');
    if (!list) {
      if (!now || now === document.body) box.focus();
      return;
    }
    if (now !== box && now && now !== document.body) return;
    if (now !== box) box.focus();
    afterDrawnAndTold(() => {
      const at = document.activeElement;
      if (list.isConnected && (at === box || !at || at === document.body)) list.focus();
    });
  });
}

interface ListKeys {
  editorClosed: boolean;
  tab: number;
  setTab(tab: number): void;
  setIndex(index: number): void;
  shownIndex: number;
  /** The number of boards in the category. */
  count: number;
  choose(): Promise<void>;
}

/** The dialog's keys: Left and Right switch the category, Up, Down, Home and End move in its list, Enter chooses. */
function listKeys({ editorClosed, tab, setTab, setIndex, shownIndex, count, choose }: ListKeys) {
  const switchTab = (delta: number) => {
    setTab((tab + delta + CATEGORIES.length) % CATEGORIES.length);
    setIndex(0);
  };
  const move = (to: number) => {
    if (count === 0) return;
    setIndex(((to % count) + count) % count);
  };
  return (e: KeyboardEvent) => {
    if (!editorClosed) return;
    const inSelect = (e.target as HTMLElement).tagName === 'SELECT';
    if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !inSelect) {
      e.preventDefault();
      switchTab(e.key === 'ArrowLeft' ? -1 : 1);
    } else if (inSelect) {
      /* the drop-down keeps its own keys */
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      move(shownIndex + (e.key === 'ArrowUp' ? -1 : 1));
    } else if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      move(e.key === 'Home' ? 0 : count - 1);
    } else if (e.key === 'Enter' && (e.target as HTMLElement).tagName !== 'BUTTON') {
      e.preventDefault();
      void choose();
    }
  };
}

interface FooterProps {
  t: Translate;
  editor: { state: EditorState; open(): Promise<void> };
  /** A board is there whose pins may be edited. */
  canEdit: boolean;
  selectBlocked: boolean;
  /** Why the modules keep the board from being chosen, as the select button's tip. */
  violationTip: string;
  choose(): Promise<void>;
  cancel(): void;
}

function SelectionFooter({ t, editor, canEdit, selectBlocked, violationTip, choose, cancel }: FooterProps) {
  return (
    <div className="modal__footer">
      <button className="button boardselect__editPins" title={t('boardSelect.editPinsTitle')}
        disabled={!canEdit || editor.state !== 'closed'} onClick={() => void editor.open()}>
        {editor.state === 'loading' ? t('boardSelect.editPinsLoading') : t('boardSelect.editPins')}
      </button>
      <span className="pineditor__spacer" />
      <span title={violationTip}>
        <button className="button button--primary boardselect__select" disabled={selectBlocked} onClick={() => void choose()}>
          {t('boardSelect.select')}
        </button>
      </span>
      <button className="button" onClick={cancel}>{t('common:actions.cancel')}</button>
    </div>
  );
}

interface PinOverrides {
  /** The module pins' overrides, kept to the counts' current module pins. */
  moduleOverrides: PinOverride[];
  setModuleOverrides: Dispatch<SetStateAction<PinOverride[]>>;
  /** The latest lists, read by answers that arrive later. */
  latest: MutableRefObject<{ inForce: PinOverride[]; moduleOverrides: PinOverride[]; pending: PinOverride[] }>;
  /** The board's overrides in force: the pending ones for a new project, else the open project's. */
  readInForce(): PinOverride[];
  replaceInForce(list: PinOverride[]): void;
  replaceModuleOverrides(list: PinOverride[]): void;
}

/** The pin overrides the selection works on: a new project's stay pending until it is made, a change writes the project's. */
function usePinOverrides(request: SelectionRequest): PinOverrides {
  const [moduleOverrides, setModuleOverrides] = useState<PinOverride[]>(() => overridesOf(request.initialModules));
  const [pending, setPending] = useState<PinOverride[]>([]);
  const projectOverrides = useProjectStore((s) => s.vk2.project.pin_overrides) as PinOverride[] | undefined;
  const inForce = request.mode === 'new' ? pending : projectOverrides ?? [];
  const latest = useRef({ inForce, moduleOverrides, pending });
  latest.current = { inForce, moduleOverrides, pending };
  const readInForce = () => (request.mode === 'new'
    ? latest.current.pending
    : (useProjectStore.getState().vk2.project.pin_overrides ?? []) as PinOverride[]);
  const replaceInForce = (list: PinOverride[]) => {
    if (request.mode === 'new') {
      latest.current.pending = list;
      setPending(list);
    } else useProjectStore.getState().setPinOverrides(list);
  };
  const replaceModuleOverrides = (list: PinOverride[]) => {
    latest.current.moduleOverrides = list;
    setModuleOverrides(list);
  };
  return { moduleOverrides, setModuleOverrides, latest, readInForce, replaceInForce, replaceModuleOverrides };
}

/** The initial board, once the list is there. */
function useInitialBoard(
  loaded: boolean, boards: BoardListEntry[], initialBoardId: string | undefined, setTab: (tab: number) => void, setIndex: (index: number) => void,
) {
  const placed = useRef(false);
  useEffect(() => {
    if (placed.current || !loaded) return;
    placed.current = true;
    const initial = boards.find((b) => b.id === initialBoardId);
    if (!initial) return;
    const cat = CATEGORIES.indexOf(initial.category as (typeof CATEGORIES)[number]);
    if (cat < 0) return;
    setTab(cat);
    setIndex(boards.filter((b) => b.category === initial.category).indexOf(initial));
  }, [loaded, boards, initialBoardId, setTab, setIndex]);
}

/**
 * A board with remembered modules brings its counts back in the render that
 * shows the board: set in an effect, they came a render later and overwrote a
 * stepper pressed in between.
 */
function useRememberedCounts(board: BoardListEntry | undefined, request: SelectionRequest, setCounts: (counts: Counts) => void) {
  const [countsBoard, setCountsBoard] = useState<string | null | undefined>(null);
  if (countsBoard !== board?.id) {
    setCountsBoard(board?.id);
    const remembered = board ? request.boardMemory?.[board.id] : undefined;
    if (remembered) setCounts(countsOf(remembered));
  }
}

/** Module overrides follow the counts: only keys of current module pins stay. */
function useOverridesFollowCounts(boardId: string | undefined, counts: Counts, pins: PinOverrides, alive: MutableRefObject<boolean>) {
  const { latest, setModuleOverrides } = pins;
  const countsKey = JSON.stringify(counts);
  const follow = useRef(0);
  useEffect(() => {
    if (latest.current.moduleOverrides.length === 0 && latest.current.inForce.length === 0) return;
    const mine = ++follow.current;
    native.getModulePins(JSON.parse(countsKey) as Counts).then((answer) => {
      if (!alive.current || mine !== follow.current) return;
      const keys = new Set(readPins(answer).map((p) => p.stable_key));
      setModuleOverrides((list) => combineModuleOverrides(latest.current.inForce, list, keys));
    }, () => { /* a configuration the native side refuses keeps the list */ });
  }, [boardId, countsKey, latest, alive, setModuleOverrides]);
}

interface ChoiceInput {
  t: Translate;
  request: SelectionRequest;
  board: BoardListEntry | undefined;
  ready: boolean;
  dolmir: boolean;
  violations: ModuleViolation[];
  counts: Counts;
  menus: Menus;
  buffers: SerialBuffers;
  pins: PinOverrides;
  alive: MutableRefObject<boolean>;
}

/** Choosing the board: with modules and overrides, the native side checks the module pins first. */
function useChoice(p: ChoiceInput) {
  const { t, request, board, dolmir, violations, counts, pins } = p;
  const [checking, setChecking] = useState(false);
  async function choose() {
    if (!board || checking || !p.ready) return;
    const serialBuffers = storedBuffers(p.menus, p.buffers);
    const base: SelectionResult = { boardId: board.id };
    if (serialBuffers) base.serialBuffers = serialBuffers;
    if (request.mode === 'new' && pins.latest.current.pending.length > 0) base.pinOverrides = pins.latest.current.pending;
    const resolveWith = (result: SelectionResult) => useBoardSelectionStore.getState().active?.token === request.token
      && useBoardSelectionStore.getState().resolveActive(result);
    if (dolmir && violations.length > 0) {
      notify('error', violationTexts(violations, tr));
      return;
    }
    if (!dolmir || isEmptyModules(counts)) {
      resolveWith(base);
      return;
    }
    const overrides = pins.latest.current.moduleOverrides;
    const modules: ModuleCounts = { ...counts };
    if (overrides.length > 0) modules.pin_overrides = overrides;
    if (overrides.length === 0) {
      if (inputTerminalsMove(counts)) notify('info', t('boardSelect.modules.inputTerminalNotice'));
      resolveWith({ ...base, modules });
      return;
    }
    setChecking(true);
    try {
      await native.getModulePins(modules);
      if (useBoardSelectionStore.getState().active?.token !== request.token) return;
      if (inputTerminalsMove(counts)) notify('info', t('boardSelect.modules.inputTerminalNotice'));
      resolveWith({ ...base, modules });
    } catch (e) {
      if (useBoardSelectionStore.getState().active?.token !== request.token) return;
      notify('error', `${t('boardSelect.modules.loadModulePinsFailed', { message: errorText(e) })} ${t('boardSelect.modules.fixViaPinEditor')}`);
    } finally {
      if (p.alive.current) setChecking(false);
    }
  }
  return { checking, choose };
}

/** The pin editor of the selected board: its pins and module pins loaded first, its saves written into the overrides. */
function usePinEditorOpening(p: Pick<ChoiceInput, 't' | 'request' | 'board' | 'dolmir' | 'counts' | 'pins' | 'alive'>) {
  const { t, request, board, dolmir, counts, pins, alive } = p;
  const [state, setState] = useState<EditorState>('closed');
  const [data, setData] = useState<EditorData | null>(null);

  async function open() {
    if (!board || state !== 'closed') return;
    const boardId = board.id;
    setState('loading');
    try {
      const withModules = dolmir && !isEmptyModules(counts);
      const [shown, , diagnostic, defaults] = await Promise.all([
        native.getBoardPins(boardId, pins.readInForce()),
        native.getBoardPins(boardId),
        withModules ? native.getModulePinsDiagnostic({ ...counts, pin_overrides: pins.latest.current.moduleOverrides }) : null,
        withModules ? native.getModulePinsDiagnostic({ ...counts }) : null,
      ]);
      if (!alive.current) return;
      const report = readViolations(diagnostic);
      setData({
        boardPins: readPins(shown),
        modulePins: readPins(report.pins),
        defaultModulePins: readPins(readViolations(defaults).pins),
        violations: report.violations,
      });
      setState('open');
    } catch (e) {
      if (!alive.current) return;
      setState('closed');
      notify('error', t('boardSelect.loadPinsFailed', { message: errorText(e) }));
    }
  }

  const saveBoard = (patches: PinPatch[], restored: ReadonlySet<string>, factory: BoardPin[]) => {
    if (!data) return;
    pins.replaceInForce(applyPinPatches(pins.readInForce(), patches, data.boardPins, { keys: restored, factory }));
  };
  const saveModules = (patches: PinPatch[], restored: ReadonlySet<string>) => {
    if (!data) return;
    const next = saveModulePatches(pins.latest.current.moduleOverrides, patches, data.modulePins, data.defaultModulePins, restored);
    pins.replaceModuleOverrides(next);
    pins.replaceInForce(mergeModuleOverrides(pins.readInForce(), data.modulePins, next));
  };
  const close = () => {
    setState('closed');
    setData(null);
  };
  const saved = ({ boardChanged, moduleChanged }: { boardChanged: boolean; moduleChanged: boolean }) => {
    if (request.mode === 'change' && boardChanged && board) {
      useBoardDataStore.getState().invalidateBoard(board.id);
      void useBoardDataStore.getState().loadBoardPins(board.id);
    }
    close();
    if (boardChanged || moduleChanged) notify('success', t('boardSelect.pinsSaved'));
  };
  return { state, data, open, saveBoard, saveModules, close, saved };
}

function CategoryTabs({ t, tab, onSelect }: { t: Translate; tab: number; onSelect(tab: number): void }) {
  return (
    <div className="boardselect__tabs" role="tablist" aria-label={t('boardSelect.tablistAria')}
      onKeyDown={(e) => tabStripKey(e, tab, CATEGORIES.length, onSelect)}>
      {CATEGORIES.map((c, i) => (
        <button key={c} role="tab" aria-selected={i === tab} data-category={c} tabIndex={tabStop(i === tab)}
          className={`boardselect__tab${i === tab ? ' is-active' : ''}`} onClick={() => onSelect(i)}>
          {t(`boardSelect.tabs.${c.toLowerCase()}`)}
        </button>
      ))}
    </div>
  );
}

interface BoardListProps {
  t: Translate;
  status: string;
  error: string | null;
  /** The list of boards is empty. */
  empty: boolean;
  inCategory: BoardListEntry[];
  shownIndex: number;
  setIndex(index: number): void;
  choose(): Promise<void>;
}

/** The element id of the list's option at `index`. */
const optionId = (index: number) => `boardselect-option-${index}`;

/** The boards of the category as cards, or why there are none. The list is
 * the one Tab stop of the cards: its active option (the chosen board) is
 * named by aria-activedescendant, and the dialog's keys move it. */
function BoardList({ t, status, error, empty, inCategory, shownIndex, setIndex, choose }: BoardListProps) {
  if (status === 'loading' || status === 'idle') return <p className="boardselect__note">{t('boardSelect.loading')}</p>;
  if (status === 'error') return <p className="boardselect__note boardselect__note--error">{error || t('boardSelect.loadError')}</p>;
  if (empty) return <p className="boardselect__note">{t('boardSelect.empty')}</p>;
  if (inCategory.length === 0) return <p className="boardselect__note">{t('boardSelect.emptyCategory')}</p>;
  return (
    <ul className="boardselect__list" role="listbox" aria-label={t('boardSelect.listAria')} tabIndex={0}
      aria-activedescendant={optionId(shownIndex)}>
      {inCategory.map((b, i) => (
        <li key={b.id} id={optionId(i)} role="option" aria-selected={i === shownIndex} data-board={b.id}
          className={`boardselect__card${i === shownIndex ? ' is-selected' : ''}`}
          onClick={() => setIndex(i)} onDoubleClick={() => { setIndex(i); void choose(); }}>
          {b.display_name}
        </li>
      ))}
    </ul>
  );
}

/** A stepper of one option module's count; a step up that breaks a rule is refused with the rule's text. */
function ModuleStepper({ t, module: key, counts, setCounts }: { t: Translate; module: ModuleKey; counts: Counts; setCounts(c: Counts): void }) {
  const label = t(`boardSelect.modules.${key}`);
  const more = { ...counts, [key]: counts[key] + 1 };
  const moreViolations = checkModules(more);
  const atMax = counts[key] >= MODULE_MAX[key];
  const canIncrement = !atMax && moreViolations.length === 0;
  const incrementTip = atMax
    ? t('boardSelect.modules.maxExceeded', { module: label, max: MODULE_MAX[key] })
    : canIncrement ? '' : violationTexts(moreViolations, tr);
  // The new count is told: the web view tells no change of the count's text.
  const step = (next: Counts) => {
    setCounts(next);
    announce(moduleCountLabel(key, next[key], tr));
  };
  return (
    <div className="boardselect__module" data-module={key}>
      <span className="boardselect__moduleLabel">{label}</span>
      <button className="button boardselect__step" aria-label={t('boardSelect.modules.decrementAria', { module: label })}
        disabled={counts[key] <= 0} onClick={() => step({ ...counts, [key]: counts[key] - 1 })}>−</button>
      <output className="boardselect__count" aria-label={t('boardSelect.modules.countAria', { module: label })}>
        {moduleCountLabel(key, counts[key], tr)}
      </output>
      <span title={incrementTip} className="boardselect__stepWrap">
        <button className="button boardselect__step" aria-label={t('boardSelect.modules.incrementAria', { module: label })}
          disabled={!canIncrement} onClick={() => step(more)}>+</button>
      </span>
    </div>
  );
}

interface BufferProps {
  t: Translate;
  menus: Menus;
  buffers: SerialBuffers;
  setBuffers(b: SerialBuffers): void;
  open: boolean;
  setOpen(open: boolean): void;
}

/** The serial receive buffers, folded away with a summary of the sizes that differ from the default. */
function SerialBufferMenus({ t, menus, buffers, setBuffers, open, setOpen }: BufferProps) {
  const summary = menus
    .map((m) => ({ channel: m.channel, size: shownBufferSize(m, buffers), def: m.sizes[0] }))
    .filter((c) => c.size !== c.def)
    .map((c) => t('boardSelect.serialBuffers.summaryItem', { channel: c.channel, size: c.size }))
    .join(t('boardSelect.serialBuffers.summarySeparator'));
  return (
    <section className="boardselect__buffers">
      <button className="boardselect__buffersTitle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span aria-hidden="true">{open ? '▾' : '▸'}</span> {t('boardSelect.serialBuffers.title')}
        {summary && <span className="boardselect__summary">{summary}</span>}
      </button>
      {open && menus.map((m) => (
        <label key={m.channel} className="field boardselect__buffer">
          <span>{t('boardSelect.serialBuffers.channelLabel', { channel: m.channel })}</span>
          <select className="field__input" data-channel={m.channel}
            aria-label={t('boardSelect.serialBuffers.sizeAria', { channel: m.channel })}
            value={shownBufferSize(m, buffers)}
            onChange={(e) => setBuffers({ ...buffers, [`serial${m.channel}`]: Number(e.target.value) })}>
            {m.sizes.map((size, i) => (
              <option key={size} value={size}>
                {t(i === 0 ? 'boardSelect.serialBuffers.sizeDefault' : 'boardSelect.serialBuffers.size', { size })}
              </option>
            ))}
          </select>
        </label>
      ))}
    </section>
  );
}
