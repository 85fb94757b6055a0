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
import { clampSelections, hiddenLineCount, lineNumberLabel, swallowKey, type Sel } from '../includeGuard';
import { setCodeUndoTarget } from '../undoTarget';
import { useTabMarkersStore } from '../tabMarkersStore';
import { ensureFallback, monaco, readOnlyModels } from './setup';
import { keepCaretAfterFocus } from './caretAfterFocus';
import { speakForReader } from './readerSpeech';
import { useAssistiveStore } from '../../services/assistive';
import { afterSelectionTold } from '../../services/announce';
import { inDesktopWindow, readPrimarySelection } from '../../native/commands';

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

export interface CodeEditorProps {
  value: string;
  onChange?: (text: string) => void;
  language?: string;
  readOnly?: boolean;
  onModelUri?: (uri: string) => void;
  onModelUriUnmount?: (uri: string) => void;
  isActive?: boolean;
  /** Set on the host element, for finding the instance (the tab's name). */
  name?: string;
  /** The accessible name of the editor's region. */
  ariaLabel?: string;
  /** The accessible name of the editor's text (what a screen reader reads
   * when the editor takes the focus); the region's name, or the tab's name, when not given. */
  textLabel?: string;
}

/** The model's whole text as the tab holds it: the component keeps a
 * leading byte-order mark apart from the lines, and it stays the user's. */
const textOf = (model: monaco.editor.ITextModel) => model.getValue(undefined, true);

/** The editor's accessibility mode: on while the desktop tells of an
 * assistive technology; else the editor finds a screen reader itself where
 * the engine lets it (the desktop window's web view never does). */
const accessibilityMode = (active: boolean) => (active ? 'on' : 'auto');

/** With an assistive technology at work the completion list opens on
 * request (Ctrl+Space), not by itself as the user types: its rows came and
 * went on the accessibility bus with every letter, and a screen reader fell
 * tens of seconds behind the typing (the page drew nothing meanwhile). */
const suggestOptions = (active: boolean) => ({ quickSuggestions: !active, suggestOnTriggerCharacters: !active });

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

export function CodeEditor({
  value, onChange, language = 'cpp', readOnly = false, onModelUri, onModelUriUnmount, isActive = true, name, ariaLabel,
  textLabel,
}: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<monaco.editor.IStandaloneCodeEditor | null>(null);
  const given = useRef(value);
  const applying = useRef(false);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const hidden = useRef(0);
  const ladderOn = useLadderEnabledStore((s) => s.enabled);
  const ladderRef = useRef(ladderOn);
  ladderRef.current = ladderOn;
  const activeRef = useRef(isActive);
  const label = textLabel ?? ariaLabel ?? name ?? '';
  const hintId = useId();
  const { t: tr } = useTranslation('editor');
  const blockCache = useRef<{ version: number; ladder: boolean; end: number } | null>(null);

  // The block's last line for the model as it is now (0 = no block).
  const blockEnd = useCallback((model: monaco.editor.ITextModel): number => {
    const c = blockCache.current;
    const version = model.getVersionId();
    if (c && c.version === version && c.ladder === ladderRef.current) return c.end;
    const end = hiddenLineCount(textOf(model), ladderRef.current);
    blockCache.current = { version, ladder: ladderRef.current, end };
    return end;
  }, []);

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

  useEffect(() => {
    const element = host.current!;
    // A tab's model is named by the tab (the problem view is headed with it).
    const folder = `/workspace/velka/editor-${++modelCounter}`;
    const uri = name !== undefined && name !== '' ? monaco.Uri.from({ scheme: 'file', path: `${folder}/${name}` })
      : monaco.Uri.parse(`file://${folder}.cpp`);
    if (readOnly) readOnlyModels.add(uri.toString());
    const model = monaco.editor.createModel(given.current, language, uri);
    const editor = monaco.editor.create(element, {
      model,
      theme: themeName(),
      fontFamily: 'Cascadia Code, Consolas, Monaco, Menlo, "DejaVu Sans Mono", monospace',
      fontSize: 14,
      automaticLayout: true,
      minimap: { enabled: true },
      scrollBeyondLastLine: false,
      smoothScrolling: false,
      lineNumbers: (n: number) => lineNumberLabel(n, hidden.current),
      renderLineHighlight: 'line',
      tabSize: 4,
      insertSpaces: true,
      // Not 'off': that names the text "not accessible"; screen readers
      // get the lines around the caret, and the name below.
      accessibilitySupport: accessibilityMode(useAssistiveStore.getState().active),
      ...suggestOptions(useAssistiveStore.getState().active),
      ariaLabel: label,
      wordBasedSuggestions: 'matchingDocuments',
      folding: true,
      foldingStrategy: 'auto',
      showFoldingControls: 'always',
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

    disposables.push(model.onDidChangeContent(() => {
      blockCache.current = null;
      if (activeRef.current) applyHidden();
      if (applying.current || readOnly) return;
      given.current = textOf(model);
      onChangeRef.current?.(given.current);
    }));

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
        void readPrimarySelection().then((text) => {
          if (!text || editorRef.current !== editor) return;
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
        const moved = clampSelections(selections.map(toSel), blockEnd(model));
        if (!moved) return;
        clamping = true;
        try {
          editor.setSelections(moved.map((s) => new monaco.Selection(s.anchor.lineNumber, s.anchor.column, s.caret.lineNumber, s.caret.column)));
        } finally {
          clamping = false;
        }
      };
      disposables.push(editor.onDidChangeCursorSelection(clamp));
      clamp();
      onKey = (e: KeyboardEvent) => {
        if (!editor.hasTextFocus()) return;
        const target = e.target as HTMLElement | null;
        if (target && (target.tagName === 'INPUT' || (target.tagName === 'TEXTAREA' && !target.classList.contains('inputarea')))) return;
        const selections = editor.getSelections() ?? [];
        if (swallowKey(e, selections.map(toSel), blockEnd(model))) {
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
    const textArea = editor.getDomNode()?.querySelector('textarea');
    if (!readOnly) textArea?.setAttribute('aria-describedby', hintId);
    const stopCaretWatch = textArea ? keepCaretAfterFocus(textArea) : () => {};
    const stopSpeech = speakForReader(editor, (n) => lineNumberLabel(n, hidden.current));
    onModelUri?.(uri.toString());

    return () => {
      onModelUriUnmount?.(uri.toString());
      window.removeEventListener('mouseup', onMiddleUp, true);
      element.removeEventListener('paste', onPaste, true);
      element.removeEventListener('keydown', onKeyDown, true);
      element.removeEventListener('keydown', beforeEscape, true);
      window.removeEventListener('keydown', onEscape);
      if (onKey) element.removeEventListener('keydown', onKey, true);
      stopCaretWatch();
      stopSpeech();
      for (const d of disposables) d.dispose();
      editor.dispose();
      model.dispose();
      readOnlyModels.delete(uri.toString());
      editorRef.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one instance per mount: a new tab name or project mounts a new one
  }, []);

  // Text from outside (undo in the store, a rename of a call, the ladder switch).
  useEffect(() => {
    const model = editorRef.current?.getModel();
    if (!model || value === given.current) return;
    given.current = value;
    if (textOf(model) === value) return;
    applying.current = true;
    try {
      model.pushEditOperations([], [{ range: model.getFullModelRange(), text: value }], () => null);
    } finally {
      applying.current = false;
    }
  }, [value]);

  useEffect(() => {
    blockCache.current = null;
    if (activeRef.current) applyHidden();
  }, [ladderOn, applyHidden]);

  useEffect(() => {
    const editor = editorRef.current;
    const was = activeRef.current;
    activeRef.current = isActive;
    if (!editor || !isActive) return;
    editor.layout();
    applyHidden();
    if (was || readOnly || focusHeldElsewhere(host.current?.closest('.editor-area__monaco') ?? null)) return;
    // Opened from the project tree: the row's selection is told first.
    const row = document.activeElement;
    if (row instanceof HTMLElement && row.closest('[role="tree"]')) {
      afterSelectionTold(() => {
        if (editorRef.current === editor && activeRef.current && document.activeElement === row) editor.focus();
      });
    } else {
      editor.focus();
    }
  }, [isActive, readOnly, applyHidden]);

  const assistive = useAssistiveStore((s) => s.active);
  useEffect(() => {
    editorRef.current?.updateOptions({ accessibilitySupport: accessibilityMode(assistive), ...suggestOptions(assistive) });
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

  // The warnings on this tab's lines that the language server does not
  // give itself (owner apart from the server's markers), each over its
  // whole line; and the last build's errors and warnings on this tab's
  // lines as the Problems tab lists them, each from the compiler's column.
  const tabMarkers = useTabMarkersStore((s) => (name === undefined || readOnly ? undefined : s.byTab.get(name)));
  const buildMarkers = useProblemsStore((s) => (name === undefined || readOnly ? undefined : s.published?.get(buildTabUri(name))?.items));
  useEffect(() => setItemMarkers(editorRef.current?.getModel(), TAB_MARKER_OWNER, tabMarkers, 'line'), [tabMarkers]);
  useEffect(() => setItemMarkers(editorRef.current?.getModel(), BUILD_MARKER_OWNER, buildMarkers, 'word'), [buildMarkers]);

  // A problem's position in this document.
  const reveal = useProblemsStore((s) => s.reveal);
  const seen = useRef(0);
  useEffect(() => {
    const editor = editorRef.current;
    const model = editor?.getModel();
    const mine = reveal && (reveal.uri === model?.uri.toString()
      || (!readOnly && name !== undefined && (reveal.uri === codeTabUri(name) || reveal.uri === buildTabUri(name))));
    if (!editor || !model || !reveal || reveal.seq <= seen.current || !mine) return;
    seen.current = reveal.seq;
    editor.layout();
    editor.revealLineInCenter(reveal.lineNumber);
    editor.setPosition({ lineNumber: reveal.lineNumber, column: reveal.column });
    editor.focus();
  }, [reveal, name, readOnly]);

  useEffect(() => {
    monaco.editor.setTheme(themeName());
  });

  // A new interface language, or a renamed header.
  useEffect(() => {
    editorRef.current?.updateOptions({ ariaLabel: label });
  }, [label]);

  return (
    <>
      <div ref={host} className="code-editor" data-active={String(isActive)} data-name={name} data-readonly={String(readOnly)}
        role={ariaLabel !== undefined ? 'region' : undefined} aria-label={ariaLabel} />
      {!readOnly && <span id={hintId} hidden>{tr('textArea.keysHint')}</span>}
    </>
  );
}
