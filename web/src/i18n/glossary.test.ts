// One term per thing in each language: every label that names a thing uses
// the glossary's form, and the forms known to be wrong for it appear nowhere
// in that language's texts (or, where the wrong form is a proper word for
// something else, not in the labels of this thing).
import { describe, expect, it } from 'vitest';
import { LANGUAGES, NAMESPACES, type Language } from './catalogue';
import { leaf, leafPaths } from './keyCheck';

interface Term {
  /** The one form of the term. */
  form: string;
  /** Full keys of the texts that name the thing; each contains `form`. */
  names: string[];
  /** Wrong forms, banned in every text of the language... */
  nowhere?: RegExp;
  /** ...or only in the texts listed in `names`. */
  notInNames?: RegExp;
}

const UPLOAD = ['menu:run.upload', 'ladder:contextMenu.upload', 'editor:contextMenu.upload', 'settings:keybindings.commands.build.upload'];
const MONITORING = ['ladder:contextMenu.monitoringOn', 'ladder:contextMenu.monitoringOff', 'menu:view.toggleMonitoring',
  'dialogs:monitoringToggle.button', 'panels:monitor.monitoringButton', 'settings:keybindings.commands.view.toggleMonitoring'];
const WRITE_VALUE = ['menu:run.writeValueToArduino', 'ladder:contextMenu.writeMemory', 'dialogs:memoryForce.title'];
const TIMER = ['boxfnDesc:category.timer', 'dialogs:memory.timerSection', 'boxfn:field.tcLabel'];
const COUNTER = ['boxfnDesc:category.counter', 'boxfn:field.tcLabel'];

const GLOSSARY: Record<Language, Record<string, Term>> = {
  ko: {
    upload: { form: '업로드', names: UPLOAD, notInNames: /쓰기/ },
    monitoring: { form: '모니터링', names: MONITORING },
    writeValue: { form: 'Arduino에 값 쓰기', names: WRITE_VALUE },
    arduino: { form: 'Arduino', names: [...WRITE_VALUE, 'boxfn:cvar.label'], nowhere: /아두이노/ },
    timer: { form: '타이머', names: TIMER },
    counter: { form: '카운터', names: COUNTER },
    serialIdle: { form: '연결 끊김', names: ['panels:monitor.state.idle'] },
    disconnect: { form: '연결 끊기', names: ['panels:monitor.disconnect'] },
  },
  en: {
    upload: { form: 'Upload', names: UPLOAD, notInNames: /Write/ },
    monitoring: { form: 'Monitoring', names: MONITORING },
    writeValue: { form: 'Write Value to Arduino', names: WRITE_VALUE },
    timer: { form: 'Timer', names: TIMER.slice(0, 2) },
    serialIdle: { form: 'Disconnected', names: ['panels:monitor.state.idle'] },
    disconnect: { form: 'Disconnect', names: ['panels:monitor.disconnect'] },
  },
  ja: {
    upload: { form: 'アップロード', names: UPLOAD, notInNames: /書き込み/ },
    monitoring: { form: 'モニタリング', names: MONITORING, nowhere: /モニタ(?![ーリ])/ },
    writeValue: { form: 'Arduino に値を書き込む', names: WRITE_VALUE },
    timer: { form: 'タイマー', names: TIMER, nowhere: /タイマ(?!ー)/ },
    counter: { form: 'カウンター', names: COUNTER, nowhere: /カウンタ(?!ー)/ },
    serialIdle: { form: '未接続', names: ['panels:monitor.state.idle'], notInNames: /切断/ },
    disconnect: { form: '切断', names: ['panels:monitor.disconnect'] },
  },
};

function text(lang: Language, fullKey: string): string {
  const [ns, key] = fullKey.split(':');
  const value = leaf(NAMESPACES[ns as keyof typeof NAMESPACES][lang], key);
  return Array.isArray(value) ? value.join('\n') : String(value);
}

function allTexts(lang: Language): [string, string][] {
  return Object.entries(NAMESPACES).flatMap(([ns, texts]) =>
    leafPaths(texts[lang]).map((key): [string, string] => [`${ns}:${key}`, text(lang, `${ns}:${key}`)]));
}

describe('glossary', () => {
  it.each(LANGUAGES.flatMap((lang) => Object.entries(GLOSSARY[lang]).map(([term, entry]) => [lang, term, entry] as const)))(
    '%s %s has one form', (lang, _term, { form, names, nowhere, notInNames }) => {
      for (const key of names) {
        expect(text(lang, key), key).toContain(form);
        if (notInNames) expect(text(lang, key), key).not.toMatch(notInNames);
      }
      if (nowhere) {
        const offenders = allTexts(lang).filter(([, t]) => nowhere.test(t)).map(([key, t]) => `${key}: ${t}`);
        expect(offenders).toEqual([]);
      }
    });

  it('a state and the action that leads to it are not the same word', () => {
    for (const lang of LANGUAGES) expect(text(lang, 'panels:monitor.state.idle')).not.toBe(text(lang, 'panels:monitor.disconnect'));
  });
});
