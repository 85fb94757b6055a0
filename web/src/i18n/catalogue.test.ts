import { describe, expect, it } from 'vitest';
import { catalogueResources, createCatalogue, LANGUAGES, NAMESPACES, normaliseLanguage } from './catalogue';

function keyPaths(tree: unknown, prefix = ''): string[] {
  if (typeof tree === 'string' || Array.isArray(tree)) return [prefix];
  return Object.entries(tree as Record<string, unknown>).flatMap(([k, v]) => keyPaths(v, prefix ? `${prefix}.${k}` : k));
}

describe('text catalogue', () => {
  it.each([
    ['ko', 'ko'], ['en', 'en'], ['ja', 'ja'], ['fr', 'ko'], ['EN', 'ko'], [undefined, 'ko'], [null, 'ko'], [3, 'ko'],
  ])('language %s starts as %s', (given, expected) => {
    expect(normaliseLanguage(given)).toBe(expected);
    expect(createCatalogue(given).language).toBe(expected);
  });

  it.each(Object.keys(NAMESPACES))('namespace %s has the same keys in all three languages, none empty', (ns) => {
    const texts = NAMESPACES[ns as keyof typeof NAMESPACES];
    const ko = keyPaths(texts.ko).sort();
    for (const lang of LANGUAGES) {
      expect(keyPaths(texts[lang]).sort()).toEqual(ko);
      const i18n = createCatalogue(lang);
      for (const key of ko) expect(i18n.t(`${ns}:${key}`)).not.toBe('');
    }
  });

  it.each(Object.keys(NAMESPACES))('namespace %s uses the same placeholders for each key in all three languages', (ns) => {
    const texts = NAMESPACES[ns as keyof typeof NAMESPACES] as Record<string, unknown>;
    const placeholders = (tree: unknown, path: string): string[] => {
      let node = tree;
      for (const part of path.split('.')) node = (node as Record<string, unknown>)[part];
      const text = Array.isArray(node) ? node.join('\n') : String(node);
      return [...new Set([...text.matchAll(/\{\{\s*([^}\s]+)\s*\}\}/g)].map((m) => m[1]))].sort();
    };
    const mismatches: string[] = [];
    for (const key of keyPaths(texts.ko)) {
      const ko = placeholders(texts.ko, key);
      for (const lang of LANGUAGES) {
        const other = placeholders(texts[lang], key);
        if (other.join() !== ko.join()) mismatches.push(`${lang} ${ns}:${key} {${other}} vs ko {${ko}}`);
      }
    }
    expect(mismatches).toEqual([]);
  });

  it.each([
    ['common', 29], ['menu', 52], ['toast', 82],
  ])('namespace %s is complete with %i keys', (ns, count) => {
    expect(keyPaths(NAMESPACES[ns as keyof typeof NAMESPACES].ko)).toHaveLength(count);
  });

  it.each([
    ['ko', '확인'], ['en', 'OK'], ['ja', 'OK'],
  ])('common:actions.confirm in %s is %s', (lang, text) => {
    expect(createCatalogue(lang).t('common:actions.confirm')).toBe(text);
    expect(createCatalogue(lang).t('actions.confirm')).toBe(text);
    expect(createCatalogue(lang).t('actions.confirm', { ns: 'common' })).toBe(text);
  });

  it('falls back from English to Korean, then to the key path without its namespace', () => {
    const resources = {
      ko: { common: { only: { ko: '한국어만' }, both: '둘 다' } },
      en: { common: { both: 'both' } },
      ja: { common: {} },
    };
    const i18n = createCatalogue('en', resources);
    expect(i18n.t('common:both')).toBe('both');
    expect(i18n.t('common:only.ko')).toBe('한국어만');
    expect(i18n.t('common:nowhere.at.all')).toBe('nowhere.at.all');
    expect(i18n.t('toast:project.missing')).toBe('project.missing');
  });

  it('inserts placeholder values as they are, without escaping', () => {
    const i18n = createCatalogue('en');
    const name = `<b>&"x"</b> {{other}}`;
    expect(i18n.t('toast:project.codeNameDuplicate', { name })).toBe(`A code with the same name already exists: \`${name}\``);
    expect(i18n.t('toast:project.mainSyncCollision', { stem: 'a&b' })).toBe(
      "A code with the same name already exists, so main cannot be synced to 'a&b'. Rename the 'a&b' code first.");
  });

  it('switches language at run time', async () => {
    const i18n = createCatalogue('ko');
    expect(i18n.t('menu:file.title')).toBe('파일');
    await i18n.changeLanguage('ja');
    expect(i18n.t('menu:file.title')).toBe('ファイル');
    await i18n.changeLanguage('en');
    expect(i18n.t('menu:file.title')).toBe('File');
  });

  it('builds one resource tree per language with every namespace', () => {
    const resources = catalogueResources();
    for (const lang of LANGUAGES) expect(Object.keys(resources[lang])).toEqual(Object.keys(NAMESPACES));
  });
});
