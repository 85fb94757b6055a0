// The editor component, set up once: the editor core with its
// contributions but only the C++ language, the editor worker, the
// completion sources (the Arduino table, the functions of the open tabs,
// the language server), go-to-definition, and the editor side the
// language-server client talks to.
import './messages';
import * as monaco from 'monaco-editor/esm/vs/editor/edcore.main.js';
import './clipboard';
import { conf as cppConf, language as cppLanguage } from 'monaco-editor/esm/vs/basic-languages/cpp/cpp.js';
import EditorWorker from 'monaco-editor/esm/vs/editor/editor.worker?worker';
import { t } from '../../i18n/catalogue';
import {
  ARDUINO_API, leadingIdentifier, offeredRecently, recordRecentLabel, scanUserFunctions, type ApiKind,
} from '../arduinoApi';
import { setEditorSide, type EditorSide } from '../editorBridge';
import type { CompletionItem, Diagnostic, SyncedDocument } from '../lsp/client';
import { lspSession } from '../lsp/lifecycle';
import { COMPLETION_LIMIT_MS } from '../lsp/session';

export { monaco };

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker(workerId: string, label: string): Worker };
  }
}

window.MonacoEnvironment = { getWorker: () => new EditorWorker() };

// --------------------------------------------------------------- language

if (!monaco.languages.getLanguages().some((l) => l.id === 'cpp')) {
  monaco.languages.register({
    id: 'cpp',
    extensions: ['.ino', '.cpp', '.cc', '.cxx', '.c', '.h', '.hpp', '.hh'],
    aliases: ['C++', 'Cpp', 'cpp', 'c++'],
  });
  monaco.languages.setLanguageConfiguration('cpp', cppConf);
  monaco.languages.setMonarchTokensProvider('cpp', cppLanguage);
}

// ------------------------------------------------------------------ keys

// Ctrl+M is the studio's monitoring switch, which runs before the editor
// sees the key; the editor's own use of it (Tab moves the focus) keeps its
// entry in the editor's command list (F1), without the chord.
monaco.editor.addKeybindingRule({ keybinding: monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyM, command: '-editor.action.toggleTabFocusMode' });

// ------------------------------------------------------------ read-only models

/** Models of the read-only instances (the header viewer): never sent to the server. */
export const readOnlyModels = new Set<string>();

const isCpp = (m: monaco.editor.ITextModel) => m.getLanguageId() === 'cpp';
const synced = (m: monaco.editor.ITextModel) => isCpp(m) && !m.isDisposed() && !readOnlyModels.has(m.uri.toString());

// ---------------------------------------------------------- completion

const KIND: Record<ApiKind, monaco.languages.CompletionItemKind> = {
  function: monaco.languages.CompletionItemKind.Function,
  constant: monaco.languages.CompletionItemKind.Constant,
  type: monaco.languages.CompletionItemKind.Class,
  keyword: monaco.languages.CompletionItemKind.Keyword,
};

function wordRange(model: monaco.editor.ITextModel, position: monaco.Position): monaco.IRange {
  const word = model.getWordUntilPosition(position);
  return { startLineNumber: position.lineNumber, startColumn: word.startColumn, endLineNumber: position.lineNumber, endColumn: position.column };
}

const fallbackProvider: monaco.languages.CompletionItemProvider = {
  provideCompletionItems(model, position) {
    const range = wordRange(model, position);
    return {
      suggestions: ARDUINO_API.map((e) => ({
        label: e.label,
        kind: KIND[e.kind],
        insertText: e.insertText,
        insertTextRules: e.snippet ? monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet : undefined,
        detail: e.detail,
        documentation: t(`arduinoDoc:${e.docKey}`),
        range,
      })),
    };
  },
};

let fallback: monaco.IDisposable | null = null;
let fallbackWithdrawn = false;

/** Registers the Arduino table unless it is registered or withdrawn. */
export function ensureFallback(): void {
  if (!fallback && !fallbackWithdrawn) fallback = monaco.languages.registerCompletionItemProvider('cpp', fallbackProvider);
}

function withdrawFallback(): void {
  fallbackWithdrawn = true;
  fallback?.dispose();
  fallback = null;
}

function renewFallback(): void {
  fallbackWithdrawn = false;
  ensureFallback();
}

monaco.languages.registerCompletionItemProvider('cpp', {
  provideCompletionItems(model, position) {
    const range = wordRange(model, position);
    const texts = monaco.editor.getModels().filter(isCpp).map((m) => m.getValue());
    const now = Date.now();
    return {
      incomplete: true,
      suggestions: scanUserFunctions(texts)
        .filter((f) => !offeredRecently(f.name, now))
        .map((f) => ({ label: f.name, kind: monaco.languages.CompletionItemKind.Function, detail: `(${f.params})`, insertText: f.name, range })),
    };
  },
});

// Protocol completion kinds (1..25) to the component's.
const K = monaco.languages.CompletionItemKind;
const LSP_KIND = [K.Text, K.Text, K.Method, K.Function, K.Constructor, K.Field, K.Variable, K.Class, K.Interface, K.Module,
  K.Property, K.Unit, K.Value, K.Enum, K.Keyword, K.Snippet, K.Color, K.File, K.Reference, K.Folder, K.EnumMember,
  K.Constant, K.Struct, K.Event, K.Operator, K.TypeParameter];

const toRange = (r: { start: { line: number; character: number }; end: { line: number; character: number } }): monaco.IRange => ({
  startLineNumber: r.start.line + 1, startColumn: r.start.character + 1, endLineNumber: r.end.line + 1, endColumn: r.end.character + 1,
});

function serverSuggestion(item: CompletionItem, range: monaco.IRange): monaco.languages.CompletionItem {
  const edit = item.textEdit;
  const text = edit?.newText ?? item.insertText ?? item.label;
  const name = leadingIdentifier(item.insertText ?? item.label) ?? leadingIdentifier(item.label);
  if (name) recordRecentLabel(name);
  const editRange = edit?.range ?? edit?.replace;
  const doc = item.documentation;
  return {
    label: item.label,
    kind: LSP_KIND[item.kind ?? 1] ?? K.Text,
    detail: item.detail,
    documentation: typeof doc === 'string' ? doc : doc ? { value: doc.value } : undefined,
    sortText: item.sortText,
    filterText: item.filterText,
    insertText: text,
    insertTextRules: item.insertTextFormat === 2 ? monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet : undefined,
    range: editRange ? toRange(editRange) : range,
    command: item.command
      ? { id: item.command.command, title: item.command.title, arguments: item.command.arguments }
      : { id: 'editor.action.triggerParameterHints', title: 'trigger parameter hints' },
  };
}

monaco.languages.registerCompletionItemProvider('cpp', {
  triggerCharacters: ['.', '>', ':'],
  async provideCompletionItems(model, position) {
    const client = lspSession.currentClient;
    if (!client || !lspSession.serves(model.uri.toString())) return { suggestions: [] };
    const range = wordRange(model, position);
    try {
      const items = await client.completion(model.uri.toString(), { line: position.lineNumber - 1, character: position.column - 1 }, COMPLETION_LIMIT_MS);
      return { suggestions: items.map((i) => serverSuggestion(i, range)) };
    } catch {
      return { suggestions: [] };
    }
  },
});

// ------------------------------------------------------ go to definition

monaco.languages.registerDefinitionProvider('cpp', {
  async provideDefinition(model, position) {
    const client = lspSession.currentClient;
    if (!client || !lspSession.serves(model.uri.toString())) return null;
    try {
      const found = await client.definition(model.uri.toString(), { line: position.lineNumber - 1, character: position.column - 1 });
      const kept = await lspSession.filterDefinitions(found);
      if (kept.length === 0) return null;
      return kept.map((l) => ({ uri: monaco.Uri.parse(l.uri), range: toRange(l.range) }));
    } catch {
      return null;
    }
  },
});
// Declaration, type definition, implementation and references have no
// provider: they answer nothing.

let opener: ((uri: string, line: number, column: number) => Promise<boolean>) | null = null;

monaco.editor.registerEditorOpener({
  openCodeEditor(_source, resource, selectionOrPosition) {
    if (!opener) return false;
    const at = selectionOrPosition
      ? 'startLineNumber' in selectionOrPosition
        ? { line: selectionOrPosition.startLineNumber, column: selectionOrPosition.startColumn }
        : { line: selectionOrPosition.lineNumber, column: selectionOrPosition.column }
      : { line: 1, column: 1 };
    return opener(resource.toString(), at.line, at.column);
  },
});

// ------------------------------------------------------------ editor side

const MARKER_OWNER = 'lsp';
const MARKER_SEVERITY: Record<number, monaco.MarkerSeverity> = {
  1: monaco.MarkerSeverity.Error, 2: monaco.MarkerSeverity.Warning, 3: monaco.MarkerSeverity.Info, 4: monaco.MarkerSeverity.Hint,
};

function document(m: monaco.editor.ITextModel): SyncedDocument {
  return { uri: m.uri.toString(), version: m.getVersionId(), text: () => m.getValue() };
}

const side: EditorSide = {
  withdrawFallback,
  renewFallback,
  model(uri) {
    const m = monaco.editor.getModel(monaco.Uri.parse(uri));
    return m && !m.isDisposed() ? { version: m.getVersionId(), text: m.getValue() } : null;
  },
  registerOpener(open) {
    opener = open;
    return () => {
      if (opener === open) opener = null;
    };
  },
  setMarkers(uri: string, diagnostics: Diagnostic[]) {
    const m = monaco.editor.getModel(monaco.Uri.parse(uri));
    if (!m) return;
    monaco.editor.setModelMarkers(m, MARKER_OWNER, diagnostics.map((d) => ({
      ...toRange(d.range),
      severity: MARKER_SEVERITY[d.severity ?? 1] ?? monaco.MarkerSeverity.Error,
      message: d.message,
      source: d.source,
      code: d.code === undefined ? undefined : String(typeof d.code === 'object' ? d.code.value : d.code),
    })));
  },
  clearMarkers() {
    for (const m of monaco.editor.getModels()) monaco.editor.setModelMarkers(m, MARKER_OWNER, []);
  },
  documents: {
    documents: () => monaco.editor.getModels().filter(synced).map(document),
    onOpen: (cb) => monaco.editor.onDidCreateModel((m) => {
      if (synced(m)) cb(document(m));
    }),
    onChange(cb) {
      const watched = new Map<string, monaco.IDisposable>();
      const watch = (m: monaco.editor.ITextModel) => {
        if (!isCpp(m) || watched.has(m.uri.toString())) return;
        watched.set(m.uri.toString(), m.onDidChangeContent(() => {
          if (synced(m)) cb(document(m));
        }));
      };
      monaco.editor.getModels().forEach(watch);
      const created = monaco.editor.onDidCreateModel(watch);
      const disposed = monaco.editor.onWillDisposeModel((m) => {
        watched.get(m.uri.toString())?.dispose();
        watched.delete(m.uri.toString());
      });
      return {
        dispose() {
          created.dispose();
          disposed.dispose();
          for (const d of watched.values()) d.dispose();
          watched.clear();
        },
      };
    },
    onClose: (cb) => monaco.editor.onWillDisposeModel((m) => cb(m.uri.toString())),
  },
};
setEditorSide(side);
