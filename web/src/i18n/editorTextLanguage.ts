// The language the code editor's own texts were loaded in, or null while
// the editor is not loaded yet (it then loads in the current language).
import { create } from 'zustand';
import type { Language } from './catalogue';

export const useEditorTextLanguageStore = create<{ language: Language | null }>(() => ({ language: null }));

export function setEditorTextLanguage(language: Language): void {
  useEditorTextLanguageStore.setState({ language });
}
