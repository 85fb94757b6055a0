// One editor instance of the component: a model with its own URI, the
// hidden include block with its caret clamp and key guard, the Upload
// entry of the context menu, and the reveal of a problem's line.
import { codeTabUri } from '../lsp/registry';
import { useCallback, useEffect, useId, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { buildTabUri, useProblemsStore, type ProblemItem } from '../../build/problemsStore';
import { t } from '../../i18n/catalogue';
import { useLadderEnabledStore } from '../../project/ladderEnabledStore';
import { runCommand } from '../../shell/commandMap';
import { useConfirmStore } from '../../services/confirmStore';
import { focusables } from '../../shell/keyboard';
import { blockKept, clampSelections, hiddenLineCount, lineNumberLabel, swallowKey, type Sel } from '../includeGuard';
import { setCodeUndoTarget } from '../undoTarget';
import { useTabMarkersStore } from '../tabMarkersStore';
import { ensureFallback, monaco, readOnlyModels } from './setup';
import { keepCaretAfterFocus } from './caretAfterFocus';
import { speakForReader } from './readerSpeech';
import { useAssistiveStore } from '../../services/assistive';
import { afterSelectionTold } from '../../services/announce';
import { inDesktopWindow, readPrimarySelection } from '../../native/commands';
import { forgetAfterTyping } from '../../services/editHistory';

let modelCounter = 0;

/** The owner of the markers of the tab's own warnings (the server's are "lsp"). */
const TAB_MARKER_OWNER = 'velka';
const BUILD_MARKER_OWNER = 'velka-build';

/** Marks problem items on the model's lines: over the whole line, or from
 * the item's column to the end of the word there (one character when no
 * word stands there). */
function setItemMarkers(model: monaco.editor.ITextModel | null | undefined, owner: string,
  items: readonly ProblemItem[] | undefined, span: 'line' | 'word'): void {
  if (!model || model.isDisposed()) return;
  const lines = model.getLineCount();
  monaco.editor.setModelMarkers(model, owner, (items ?? []).filter((m) => m.line < lines).map((m) => {
    const lineNumber = m.line + 1;
    const maxColumn = model.getLineMaxColumn(lineNumber);
    const startColumn = span === 'line' ? 1 : Math.min(m.character + 1, maxColumn);
    const word = span === 'word' ? model.getWordAtPosition({ lineNumber, column: startColumn }) : null;
    const endColumn = span === 'line' ? maxColumn
      : word && word.endColumn > startColumn ? word.endColumn : Math.min(startColumn + 1, maxColumn);
    return {
      startLineNumber: lineNumber,
      startColumn,
      endLineNumber: lineNumber,
      endColumn,
      severity: m.severity === 'error' ? monaco.MarkerSeverity.Error : m.severity === 'warning' ? monaco.MarkerSeverity.Warning
        : m.severity === 'info' ? monaco.MarkerSeverity.Info : monaco.MarkerSeverity.Hint,
      message: m.message,
      source: m.source,
      code: m.code,
    };
  }));
}

/** How long after a middle button's release the web view's own paste may come. */
const MIDDLE_PASTE_MS = 1000;

/** A document of the editor: a model of its own, with its own undo
 * history, markers and view state (cursor, selection, scroll, folding). */
export interface CodeDocument {
  /** The same for the document's life; a new key is a new model. */
  key: string;
  value: string;
  onChange?: (text: string) => void;
  language?: string;
  onModelUri?: (uri: string) => void;
  onModelUriUnmount?: (uri: string) => void;
  /** Set on the host element while the document is shown, for finding it (the tab's name). */
  name?: string;
  /** The accessible name of the editor's text while the document is shown
   * (what a screen reader reads when the editor takes the focus); the
   * region's name, or the document's name, when not given. */
  textLabel?: string;
}

export interface CodeEditorsProps {
  /** Every document gets its model at once (the language server opens
   * each); the editor shows one at a time. */
  documents: readonly CodeDocument[];
  /** The key of the document to show; null keeps the one shown. */
  shown: string | null;
  readOnly?: boolean;
  isActive?: boolean;
  /** The accessible name of the editor's region. */
  ariaLabel?: string;
}

export interface CodeEditorProps extends Omit<CodeDocument, 'key'> {
  readOnly?: boolean;
  isActive?: boolean;
  ariaLabel?: string;
}

/** The model's whole text as the tab holds it: the component keeps a
 * leading byte-order mark apart from the lines, and it stays the user's. */
const textOf = (model: monaco.editor.ITextModel) => model.getValue(undefined, true);

/** The editor's accessibility mode: on while the desktop tells of an
 * assistive technology; else the editor finds a screen reader itself where
 * the engine lets it (the desktop window's web view never does). */
const accessibilityMode = (active: boolean) => (active ? 'on' : 'auto');

/** How many lines the text area holds around the caret (whole lines, the
 * page the caret is on; a selection over two pages holds both). In its
 * accessibility mode the editor would otherwise hold 500: it writes the
 * text area's whole text anew on every key and caret move, the web view
 * works out the text's accessible text again from all of it, and in the
 * desktop window a screen reader's typing lagged by up to a second. */
const READER_PAGE_LINES = 20;

/** With an assistive technology at work the completion list opens on
 * request (Ctrl+Space), not by itself as the user types: its rows came and
 * went on the accessibility bus with every letter, and a screen reader fell
 * tens of seconds behind the typing (the page drew nothing meanwhile). */
const suggestOptions = (active: boolean) => ({ quickSuggestions: !active, suggestOnTriggerCharacters: !active });

/** The parts of the drawn view that only the eye takes in: the minimap, the
 * highlights of the caret's line, of the word's other occurrences and of the
 * selection's, the bracket colours, matches and guides, the folding marks,
 * code lenses, the sticky scroll, the cursor's blink and its marks in the
 * scroll bar. Each of them is drawn again, or looked for again, on every key
 * or caret move (the minimap's canvas with every edit, the blink by a timer),
 * and with an assistive technology at work the page's time for a key is time
 * the screen reader waits for its answers: then they are off. The markers
 * stay, with their squiggles: the reader tells them. */
const viewOptions = (active: boolean): monaco.editor.IEditorOptions => ({
  ...suggestOptions(active),
  minimap: { enabled: !active },
  renderLineHighlight: active ? 'none' : 'line',
  occurrencesHighlight: active ? 'off' : 'singleFile',
  selectionHighlight: !active,
  matchBrackets: active ? 'never' : 'always',
  bracketPairColorization: { enabled: !active },
  guides: { indentation: !active, highlightActiveIndentation: !active, highlightActiveBracketPair: !active },
  showFoldingControls: active ? 'never' : 'always',
  foldingHighlight: !active,
  codeLens: !active,
  stickyScroll: { enabled: !active },
  cursorBlinking: active ? 'solid' : 'blink',
  cursorSmoothCaretAnimation: 'off',
  hideCursorInOverviewRuler: active,
});

const themeName = () => (document.documentElement.dataset.theme === 'light' ? 'vs' : 'vs-dark');

const toSel = (s: monaco.Selection): Sel => ({
  anchor: { lineNumber: s.selectionStartLineNumber, column: s.selectionStartColumn },
  caret: { lineNumber: s.positionLineNumber, column: s.positionColumn },
});

/** Whether focus is held by a dialog, a field or a confirmation outside the editors. */
function focusHeldElsewhere(layer: Element | null): boolean {
  if (useConfirmStore.getState().active) return true;
  const el = document.activeElement;
  if (!el || el === document.body || (layer && layer.contains(el))) return false;
  return !!el.closest('[role="dialog"], .modal-backdrop') || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

/** Gives the focus to the first element after `host` that Tab would reach,
 * or to the first of the page when nothing follows. */
function focusAfter(host: HTMLElement): void {
  const stops = focusables(document.body).filter((el) => el.tabIndex >= 0 && !host.contains(el));
  const next = stops.find((el) => (host.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0) ?? stops[0];
  next?.focus();
}

/** The parts of the editor's drawn view that the editor leaves in the
 * accessibility tree: the drawn lines (a node for every token of every
 * line in sight), the line and selection highlights and the scroll bars.
 * A screen reader reads the text area, which holds the lines around the
 * caret; every event it hears makes it walk up from there, and each node
 * it meets took its time, so that a reader fell behind the typing. The
 * margin, minimap, rulers, cursors and view zones the editor hides itself;
 * the widgets (find, hover, suggestions, problem view) stay. */
const DRAWN_ONLY = ['.view-lines', '.view-overlays', '.scrollbar'];

/** Hides the editor's drawn view in `node` from assistive technologies. */
export function quietView(node: HTMLElement): void {
  for (const part of node.querySelectorAll<HTMLElement>(DRAWN_ONLY.join(', '))) {
    if (part.closest('.overlayWidgets, .overflowingContentWidgets, .contentWidgets')) continue;
    part.setAttribute('aria-hidden', 'true');
  }
}

/** What the editor keeps of one document. */
interface Doc {
  key: string;
  model: monaco.editor.ITextModel;
  uri: string;
  props: CodeDocument;
  /** The text last given to the document or taken from it. */
  given: string;
  /** The view state the document had when another was shown. */
  view: monaco.editor.ICodeEditorViewState | null;
  /** A problem's position to go to when the document is next shown. */
  reveal: { lineNumber: number; column: number } | null;
  block: { version: number; ladder: boolean; end: number } | null;
  tabItems?: readonly ProblemItem[];
  buildItems?: readonly ProblemItem[];
  marked: boolean;
  changes: monaco.IDisposable;
}

/** The single-document editor (the header viewer, the listing viewer). */
export function CodeEditor({ readOnly, isActive, ariaLabel, ...doc }: CodeEditorProps) {
  return <CodeEditors documents={[{ key: 'document', ...doc }]} shown="document" readOnly={readOnly} isActive={isActive} ariaLabel={ariaLabel} />;
}

/** One editor instance of the component for a set of documents, each a
 * model with its own URI: the hidden include block with its caret clamp
 * and key guard, the Upload entry of the context menu, and the reveal of a
 * problem's line. */
export function CodeEditors({ documents, shown, readOnly = false, isActive = true, ariaLabel }: CodeEditorsProps) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<monaco.editor.IStandaloneCodeEditor | null>(null);
  const docs = useRef(new Map<string, Doc>());
  const applying = useRef(false);
  const hidden = useRef(0);
  const ladderOn = useLadderEnabledStore((s) => s.enabled);
  const ladderRef = useRef(ladderOn);
  ladderRef.current = ladderOn;
  const activeRef = useRef(isActive);
  const hintId = useId();
  const { t: tr } = useTranslation('editor');
  const documentsRef = useRef(documents);
  documentsRef.current = documents;
  // The document the editor shows: the one asked for, else the one shown, else the first.
  const shownRef = useRef<string | null>(null);
  const wanted = (shown !== null && documents.some((d) => d.key === shown) ? shown : null)
    ?? (shownRef.current !== null && documents.some((d) => d.key === shownRef.current) ? shownRef.current : null)
    ?? documents[0]?.key ?? null;
  const wantedDoc = documents.find((d) => d.key === wanted);
  const label = wantedDoc?.textLabel ?? ariaLabel ?? wantedDoc?.name ?? '';

  const docOf = useCallback((model: monaco.editor.ITextModel | null | undefined): Doc | undefined => {
    if (!model) return undefined;
    for (const d of docs.current.values()) if (d.model === model) return d;
    return undefined;
  }, []);

  // The block's last line for the model as it is now (0 = no block).
  const blockEnd = useCallback((model: monaco.editor.ITextModel | null | undefined): number => {
    const d = docOf(model);
    if (!model || !d) return 0;
    const c = d.block;
    const version = model.getVersionId();
    if (c && c.version === version && c.ladder === ladderRef.current) return c.end;
    const end = hiddenLineCount(textOf(model), ladderRef.current);
    d.block = { version, ladder: ladderRef.current, end };
    return end;
  }, [docOf]);

  const applyHidden = useCallback(() => {
    const editor = editorRef.current;
    const model = editor?.getModel();
    if (!editor || !model) return;
    const withHidden = editor as unknown as { setHiddenAreas?: (ranges: monaco.IRange[]) => void };
    if (typeof withHidden.setHiddenAreas !== 'function') return;
    const count = blockEnd(model);
    withHidden.setHiddenAreas(count > 0 ? [new monaco.Range(1, 1, count, 1)] : []);
    if (count !== hidden.current) {
      hidden.current = count;
      editor.updateOptions({ lineNumbers: (n: number) => lineNumberLabel(n, count) });
    }
  }, [blockEnd]);

  // Models for new documents, text from outside for the others (undo in
  // the store, a rename of a call, the ladder switch), and the models of
  // documents gone disposed. Before the editor is made, so that it has its
  // first model; and after every render.
  const syncDocuments = useCallback(() => {
    const list = documentsRef.current;
    const keys = new Set(list.map((d) => d.key));
    for (const [key, d] of [...docs.current]) {
      if (keys.has(key)) continue;
      docs.current.delete(key);
      d.props.onModelUriUnmount?.(d.uri);
      d.changes.dispose();
      d.model.dispose();
      readOnlyModels.delete(d.uri);
    }
    for (const props of list) {
      const known = docs.current.get(props.key);
      if (known) {
        known.props = props;
        if (props.value === known.given) continue;
        known.given = props.value;
        if (textOf(known.model) === props.value) continue;
        applying.current = true;
        try {
          known.model.pushEditOperations([], [{ range: known.model.getFullModelRange(), text: props.value }], () => null);
        } finally {
          applying.current = false;
        }
        continue;
      }
      // A tab's model is named by the tab (the problem view is headed with it).
      const folder = `/workspace/velka/editor-${++modelCounter}`;
      const name = props.name;
      const uri = name !== undefined && name !== '' ? monaco.Uri.from({ scheme: 'file', path: `${folder}/${name}` })
        : monaco.Uri.parse(`file://${folder}.cpp`);
      if (readOnly) readOnlyModels.add(uri.toString());
      const model = monaco.editor.createModel(props.value, props.language ?? 'cpp', uri);
      const d: Doc = {
        key: props.key, model, uri: uri.toString(), props, given: props.value, view: null, reveal: null, block: null, marked: false,
        changes: { dispose() {} },
      };
      d.changes = model.onDidChangeContent((e) => {
        // The block is read from its own lines and the one after them: an
        // edit below that leaves it as it was, and its text is not read
        // again at every key.
        const kept = d.block;
        if (kept && kept.ladder === ladderRef.current && blockKept(kept.end, e.changes.map((c) => c.range.startLineNumber))) {
          d.block = { ...kept, version: model.getVersionId() };
        } else {
          d.block = null;
          if (editorRef.current?.getModel() === model) applyHidden();
        }
        if (applying.current || readOnly) return;
        d.given = textOf(model);
        d.props.onChange?.(d.given);
      });
      docs.current.set(props.key, d);
      props.onModelUri?.(d.uri);
    }
  }, [readOnly, applyHidden]);

  // The editor's own text area, made anew with every model it shows: its
  // hint, the caret kept after the focus, and the editor's drawn view left
  // out of what a screen reader walks (the text area holds the lines
  // around the caret, which is what the reader reads).
  const wireView = useRef<() => void>(() => {});
  // Keeps the carets below the hidden include block.
  const clampRef = useRef<() => void>(() => {});

  useEffect(() => {
    const element = host.current!;
    const known = docs.current;
    syncDocuments();
    const first = wanted !== null ? docs.current.get(wanted) : undefined;
    shownRef.current = first?.key ?? null;
    const editor = monaco.editor.create(element, {
      model: first?.model ?? null,
      theme: themeName(),
      fontFamily: 'Cascadia Code, Consolas, Monaco, Menlo, "DejaVu Sans Mono", monospace',
      fontSize: 14,
      automaticLayout: true,
      scrollBeyondLastLine: false,
      smoothScrolling: false,
      lineNumbers: (n: number) => lineNumberLabel(n, hidden.current),
      tabSize: 4,
      insertSpaces: true,
      // Not 'off': that names the text "not accessible"; screen readers
      // get the lines around the caret, and the name below.
      accessibilitySupport: accessibilityMode(useAssistiveStore.getState().active),
      accessibilityPageSize: READER_PAGE_LINES,
      ...viewOptions(useAssistiveStore.getState().active),
      ariaLabel: label,
      wordBasedSuggestions: 'matchingDocuments',
      folding: true,
      foldingStrategy: 'auto',
      readOnly,
      domReadOnly: readOnly,
      fixedOverflowWidgets: true,
      // A paste is the clipboard's text, read by the editor's own paste
      // path. The paste-as handlers read only the event's items, which the
      // desktop web view leaves empty for text copied in another program
      // (its getData still gives the text): with them on, such a paste
      // inserted nothing.
      pasteAs: { enabled: false },
    });
    editorRef.current = editor;
    const disposables: monaco.IDisposable[] = [];

    ensureFallback();
    if (!readOnly) {
      disposables.push(editor.addAction({
        id: 'velka.upload.contextMenu',
        label: t('editor:contextMenu.upload'),
        contextMenuGroupId: 'navigation',
        contextMenuOrder: 0,
        run: () => { void runCommand('build.upload'); },
      }));
    }
    if (activeRef.current) applyHidden();

    // A middle click pastes the primary selection (the text selected last in
    // any program) where it lands, as everywhere on the Linux desktop; the
    // press has already put the caret there (below the include block). The
    // desktop web view follows a middle click with a paste event of its own
    // that carries the clipboard's text instead: that one is dropped.
    let middleReleased = -Infinity;
    const onMiddleUp = (e: MouseEvent) => {
      if (e.button === 1) middleReleased = performance.now();
    };
    const onPaste = (e: Event) => {
      if (!inDesktopWindow() || performance.now() - middleReleased > MIDDLE_PASTE_MS) return;
      middleReleased = -Infinity;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    const onKeyDown = () => {
      middleReleased = -Infinity;
    };
    if (!readOnly) {
      window.addEventListener('mouseup', onMiddleUp, true);
      element.addEventListener('paste', onPaste, true);
      element.addEventListener('keydown', onKeyDown, true);
      disposables.push(editor.onMouseUp((e) => {
        if (!e.event.middleButton) return;
        const type = e.target.type;
        if (type !== monaco.editor.MouseTargetType.CONTENT_TEXT && type !== monaco.editor.MouseTargetType.CONTENT_EMPTY) return;
        const model = editor.getModel();
        void readPrimarySelection().then((text) => {
          if (!text || editorRef.current !== editor || editor.getModel() !== model) return;
          editor.focus();
          editor.pushUndoStop();
          editor.trigger('middleClick', 'paste', { text, pasteOnNewLine: false, multicursorText: null, mode: null });
          editor.pushUndoStop();
        });
      }));
    }

    let onKey: ((e: KeyboardEvent) => void) | null = null;
    if (!readOnly) {
      let clamping = false;
      const clamp = () => {
        if (clamping) return;
        const selections = editor.getSelections();
        if (!selections) return;
        const moved = clampSelections(selections.map(toSel), blockEnd(editor.getModel()));
        if (!moved) return;
        clamping = true;
        try {
          editor.setSelections(moved.map((s) => new monaco.Selection(s.anchor.lineNumber, s.anchor.column, s.caret.lineNumber, s.caret.column)));
        } finally {
          clamping = false;
        }
      };
      disposables.push(editor.onDidChangeCursorSelection(clamp));
      clampRef.current = clamp;
      clamp();
      onKey = (e: KeyboardEvent) => {
        if (!editor.hasTextFocus()) return;
        const target = e.target as HTMLElement | null;
        if (target && (target.tagName === 'INPUT' || (target.tagName === 'TEXTAREA' && !target.classList.contains('inputarea')))) return;
        const selections = editor.getSelections() ?? [];
        if (swallowKey(e, selections.map(toSel), blockEnd(editor.getModel()))) {
          e.preventDefault();
          e.stopPropagation();
        }
      };
      element.addEventListener('keydown', onKey, true);
    }
    // Tab indents, so Escape is the way out: an Escape that nothing in the
    // editor took (no suggestion list, find widget, parameter hint,
    // selection or snippet: those stop the key at the editor) and that did
    // not hide a hover goes on to the next element of the window. The hover
    // hides on the key itself, so whether one showed is read before the
    // editor sees the key.
    let hoverShown = false;
    const beforeEscape = (e: KeyboardEvent) => {
      if (e.key === 'Escape') hoverShown = element.querySelector('.monaco-hover:not(.hidden)') !== null;
    };
    const onEscape = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || hoverShown || e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
      if (!element.contains(e.target as Node) || !editor.hasTextFocus()) return;
      focusAfter(element);
    };
    element.addEventListener('keydown', beforeEscape, true);
    window.addEventListener('keydown', onEscape);

    let stopCaretWatch = () => {};
    wireView.current = () => {
      stopCaretWatch();
      stopCaretWatch = () => {};
      const node = editor.getDomNode();
      if (!node) return;
      quietView(node);
      const textArea = node.querySelector('textarea');
      if (!textArea) return;
      if (!readOnly) textArea.setAttribute('aria-describedby', hintId);
      stopCaretWatch = keepCaretAfterFocus(textArea);
    };
    wireView.current();
    disposables.push(editor.onDidChangeModel(() => wireView.current()));
    const stopForgetting = forgetAfterTyping(element, (field) => field instanceof HTMLTextAreaElement && field.classList.contains('inputarea'));
    const stopSpeech = speakForReader(editor, (n) => lineNumberLabel(n, hidden.current));

    return () => {
      window.removeEventListener('mouseup', onMiddleUp, true);
      element.removeEventListener('paste', onPaste, true);
      element.removeEventListener('keydown', onKeyDown, true);
      element.removeEventListener('keydown', beforeEscape, true);
      window.removeEventListener('keydown', onEscape);
      if (onKey) element.removeEventListener('keydown', onKey, true);
      stopCaretWatch();
      stopForgetting();
      stopSpeech();
      clampRef.current = () => {};
      wireView.current = () => {};
      for (const d of disposables) d.dispose();
      editor.dispose();
      for (const d of known.values()) {
        d.props.onModelUriUnmount?.(d.uri);
        d.changes.dispose();
        d.model.dispose();
        readOnlyModels.delete(d.uri);
      }
      known.clear();
      editorRef.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one instance per mount; the documents follow below
  }, []);

  // Documents come and go, and their text changes from outside.
  useEffect(() => {
    syncDocuments();
  });

  // The document shown, with its view state as it was left; and, when the
  // editor has just come into view or shows another document, the focus.
  useEffect(() => {
    const editor = editorRef.current;
    const was = activeRef.current;
    activeRef.current = isActive;
    if (!editor) return;
    const next = wanted !== null ? docs.current.get(wanted) : undefined;
    let switched = false;
    if (next && editor.getModel() !== next.model) {
      const current = docOf(editor.getModel());
      if (current) current.view = editor.saveViewState();
      // The new text area is named for its document from the start.
      editor.updateOptions({ ariaLabel: label });
      editor.setModel(next.model);
      applyHidden();
      if (next.view) editor.restoreViewState(next.view);
      clampRef.current();
      switched = true;
    }
    shownRef.current = next?.key ?? shownRef.current;
    if (!isActive) return;
    editor.layout();
    applyHidden();
    const pending = next?.reveal;
    if (next && pending) {
      next.reveal = null;
      editor.revealLineInCenter(pending.lineNumber);
      editor.setPosition(pending);
      editor.focus();
      return;
    }
    if ((was && !switched) || readOnly || focusHeldElsewhere(host.current?.closest('.editor-area__monaco') ?? null)) return;
    // Opened from the project tree: the row's selection is told first.
    const row = document.activeElement;
    if (row instanceof HTMLElement && row.closest('[role="tree"]')) {
      const model = editor.getModel();
      afterSelectionTold(() => {
        if (editorRef.current === editor && activeRef.current && editor.getModel() === model && document.activeElement === row) editor.focus();
      });
    } else {
      editor.focus();
    }
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the label goes with the document; it changes alone below
  }, [wanted, isActive, readOnly, applyHidden, docOf]);

  useEffect(() => {
    for (const d of docs.current.values()) d.block = null;
    if (activeRef.current) applyHidden();
  }, [ladderOn, applyHidden]);

  const assistive = useAssistiveStore((s) => s.active);
  useEffect(() => {
    editorRef.current?.updateOptions({ accessibilitySupport: accessibilityMode(assistive), ...viewOptions(assistive) });
  }, [assistive]);

  // The Edit menu's undo and redo act on the shown, writable editor.
  useEffect(() => {
    const editor = editorRef.current;
    if (!editor || !isActive || readOnly) return;
    const run = (what: 'undo' | 'redo') => {
      editor.focus();
      editor.trigger('menu', what, null);
    };
    return setCodeUndoTarget({ undo: () => run('undo'), redo: () => run('redo') });
  }, [isActive, readOnly]);

  // The warnings on each tab's lines that the language server does not
  // give itself (owner apart from the server's markers), each over its
  // whole line; and the last build's errors and warnings on each tab's
  // lines as the Problems tab lists them, each from the compiler's column.
  const tabMarkers = useTabMarkersStore((s) => (readOnly ? undefined : s.byTab));
  const buildMarkers = useProblemsStore((s) => (readOnly ? undefined : s.published));
  useEffect(() => {
    for (const d of docs.current.values()) {
      const name = d.props.name;
      const tabItems = name === undefined ? undefined : tabMarkers?.get(name);
      const buildItems = name === undefined ? undefined : buildMarkers?.get(buildTabUri(name))?.items;
      if (d.marked && tabItems === d.tabItems && buildItems === d.buildItems) continue;
      if (!d.marked || tabItems !== d.tabItems) setItemMarkers(d.model, TAB_MARKER_OWNER, tabItems, 'line');
      if (!d.marked || buildItems !== d.buildItems) setItemMarkers(d.model, BUILD_MARKER_OWNER, buildItems, 'word');
      d.tabItems = tabItems;
      d.buildItems = buildItems;
      d.marked = true;
    }
  });

  // A problem's position in one of the documents: gone to at once in the
  // one shown, else when its document is next shown.
  const reveal = useProblemsStore((s) => s.reveal);
  const seen = useRef(0);
  useEffect(() => {
    const editor = editorRef.current;
    if (!editor || !reveal || reveal.seq <= seen.current) return;
    const target = [...docs.current.values()].find((d) => reveal.uri === d.uri
      || (!readOnly && d.props.name !== undefined && (reveal.uri === codeTabUri(d.props.name) || reveal.uri === buildTabUri(d.props.name))));
    if (!target) return;
    seen.current = reveal.seq;
    if (editor.getModel() !== target.model) {
      target.reveal = { lineNumber: reveal.lineNumber, column: reveal.column };
      return;
    }
    editor.layout();
    editor.revealLineInCenter(reveal.lineNumber);
    editor.setPosition({ lineNumber: reveal.lineNumber, column: reveal.column });
    editor.focus();
  }, [reveal, readOnly]);

  useEffect(() => {
    monaco.editor.setTheme(themeName());
  });

  // A new interface language, a renamed header, another document shown.
  useEffect(() => {
    editorRef.current?.updateOptions({ ariaLabel: label });
  }, [label, wanted]);

  return (
    <>
      <div ref={host} className="code-editor" data-active={String(isActive)} data-name={wantedDoc?.name} data-readonly={String(readOnly)}
        role={ariaLabel !== undefined ? 'region' : undefined} aria-label={ariaLabel} />
      {!readOnly && <span id={hintId} hidden>{tr('textArea.keysHint')}</span>}
    </>
  );
}
