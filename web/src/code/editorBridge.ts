// What the language-server client needs of the code editor component. The
// component loads on demand; until it has filled this in, the client has
// no editors to serve (and no `.ino` model URIs are registered, so no run
// starts).
import type { CompletionItem, Diagnostic, DocumentHost, Location, Position } from './lsp/client';

export interface EditorSide {
  withdrawFallback(): void;
  renewFallback(): void;
  model(uri: string): { version: number; text: string } | null;
  registerOpener(open: (uri: string, line: number, column: number) => Promise<boolean>): () => void;
  /** The server's diagnostics of one document as editor markers. */
  setMarkers(uri: string, diagnostics: Diagnostic[]): void;
  clearMarkers(): void;
  documents: DocumentHost;
}

let side: EditorSide | null = null;

export function setEditorSide(value: EditorSide): void {
  side = value;
}

export function editorSide(): EditorSide | null {
  return side;
}

export type { Location, Position, CompletionItem };
