// The editor component's own texts (context menu, find widget, command
// palette, hovers) in the interface's language, from the translations the
// component ships (see vite/monacoMessages.ts). The component reads its
// table when its modules load, and many of its labels are fixed then; so
// this module runs before them, and a later change of language reaches the
// editor's own texts when the studio next starts.
import tables from 'virtual:monaco-messages';
import { currentLanguage } from '../../i18n/catalogue';
import { setEditorTextLanguage } from '../../i18n/editorTextLanguage';

declare global {
  var _VSCODE_NLS_MESSAGES: unknown[] | undefined;
  var _VSCODE_NLS_LANGUAGE: string | undefined;
}

const language = currentLanguage();
globalThis._VSCODE_NLS_MESSAGES = language === 'en' ? undefined : tables[language];
globalThis._VSCODE_NLS_LANGUAGE = language;
setEditorTextLanguage(language);
