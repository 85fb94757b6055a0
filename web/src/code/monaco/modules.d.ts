// The editor component's own C++ grammar, which ships without typings.
declare module 'monaco-editor/esm/vs/basic-languages/cpp/cpp.js' {
  import type { languages } from 'monaco-editor';
  export const conf: languages.LanguageConfiguration;
  export const language: languages.IMonarchLanguage;
}
declare module 'monaco-editor/esm/vs/editor/edcore.main.js' {
  export * from 'monaco-editor';
}
// The component's own Korean and Japanese message tables (vite/monacoMessages.ts).
declare module 'virtual:monaco-messages' {
  const tables: Record<'ko' | 'ja', unknown[]>;
  export default tables;
}
// The parts of the editor's service set that the studio's clipboard service
// (clipboard.ts) builds on.
declare module 'monaco-editor/esm/vs/platform/clipboard/browser/clipboardService.js' {
  export class BrowserClipboardService {
    protected installWebKitWriteTextWorkaround(): void;
  }
}
declare module 'monaco-editor/esm/vs/platform/instantiation/common/descriptors.js' {
  export class SyncDescriptor<T> {
    constructor(ctor: new (...args: never[]) => T);
  }
}
declare module 'monaco-editor/esm/vs/editor/standalone/browser/standaloneServices.js' {
  export const StandaloneServices: { initialize(overrides: Record<string, unknown>): unknown };
}
