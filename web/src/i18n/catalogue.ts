// The text catalogue: every interface text in Korean, English and Japanese,
// compiled in. Look-ups fall back to Korean, then to the key path; values
// fill {{name}} placeholders as they are, without escaping.
import i18next, { type i18n as I18n, type Resource, type TOptions } from 'i18next';
import { common } from './texts/common';
import { menu } from './texts/menu';
import { panels } from './texts/panels';
import { settings } from './texts/settings';
import { dialogs } from './texts/dialogs';
import { toast } from './texts/toast';
import { ladder, withLadderToasts } from './texts/ladder';
import { boxfn } from './texts/boxfn';
import { boxfnDesc } from './texts/boxfnDesc';
import { editor } from './texts/editor';
import { arduinoDoc } from './texts/arduinoDoc';

export type Language = 'ko' | 'en' | 'ja';
export const LANGUAGES: readonly Language[] = ['ko', 'en', 'ja'];

export const NAMESPACES = {
  common, menu, panels, settings, dialogs, toast: withLadderToasts(toast), ladder, boxfn, boxfnDesc, editor, arduinoDoc,
} as const;

export type Resources = Record<Language, Resource[string]>;

export function catalogueResources(): Resources {
  const out: Resources = { ko: {}, en: {}, ja: {} };
  for (const [ns, texts] of Object.entries(NAMESPACES)) {
    for (const lang of LANGUAGES) out[lang][ns] = texts[lang] as Resource[string][string];
  }
  return out;
}

/** Anything but ko, en or ja, and no value, counts as Korean. */
export function normaliseLanguage(value: unknown): Language {
  return value === 'en' || value === 'ja' || value === 'ko' ? value : 'ko';
}

/** A separate catalogue instance with the given resources (the page uses
 * the shared one; tests build their own). */
export function createCatalogue(language: unknown, resources: Resources = catalogueResources()): I18n {
  const instance = i18next.createInstance();
  void instance.init({
    lng: normaliseLanguage(language),
    resources,
    ns: Object.keys(NAMESPACES),
    defaultNS: 'common',
    fallbackLng: 'ko',
    interpolation: { escapeValue: false },
    returnNull: false,
    returnEmptyString: true,
    initImmediate: false,
  });
  return instance;
}

let shared: I18n | null = null;

/** Initialises the page's catalogue once; later calls change nothing. */
export function initCatalogue(language: unknown): I18n {
  if (!shared) shared = createCatalogue(language);
  return shared;
}

export function catalogue(): I18n {
  return shared ?? initCatalogue('ko');
}

export function t(key: string, options?: TOptions): string {
  return String(catalogue().t(key, options));
}

export function currentLanguage(): Language {
  return normaliseLanguage(catalogue().language);
}

export async function switchLanguage(language: unknown): Promise<void> {
  await catalogue().changeLanguage(normaliseLanguage(language));
}
