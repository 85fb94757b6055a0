import { beforeEach, describe, expect, it, vi } from 'vitest';

const answers: Record<string, (args?: unknown) => Promise<unknown>> = {};
vi.mock('../native/commands', () => ({
  getAppSettings: () => answers.get(),
  setLibraryRoot: (root: string | null) => answers.root(root),
  setAppLanguage: (language: string) => answers.language(language),
  setDiagnosticsAutoSend: (enabled: boolean) => answers.autoSend(enabled),
  markDiagnosticsNoticeSeen: () => answers.notice(),
}));

const { useAppSettingsStore } = await import('./appSettingsStore');
const { currentLanguage } = await import('../i18n/catalogue');

const stored = { language: 'en', library_dir: '/home/u/libraries', user_root: null, diagnostics_auto_send: true };

describe('the application settings store', () => {
  beforeEach(() => {
    useAppSettingsStore.setState({ settings: null, error: null });
    answers.get = async () => stored;
  });

  it('loads and follows the answered language', async () => {
    await useAppSettingsStore.getState().load();
    expect(useAppSettingsStore.getState().settings).toEqual(stored);
    expect(currentLanguage()).toBe('en');
    answers.language = async () => ({ ...stored, language: 'xx' });
    await useAppSettingsStore.getState().changeLanguage('ja');
    expect(currentLanguage()).toBe('ko');
  });

  it.each([
    ['changeRoot', () => useAppSettingsStore.getState().changeRoot('/x'), 'root', 'set_library_root: denied', false],
    ['restoreDefault', () => useAppSettingsStore.getState().restoreDefault(), 'root', { message: 'cannot write' }, false],
    ['setAutoSend', () => useAppSettingsStore.getState().setAutoSend(false), 'autoSend', new Error('disk full'), undefined],
    ['changeLanguage', () => useAppSettingsStore.getState().changeLanguage('ja'), 'language', 'bad language', undefined],
  ] as const)('a failing %s keeps the shown settings and holds the text', async (_name, call, command, rejection, result) => {
    await useAppSettingsStore.getState().load();
    answers[command] = () => Promise.reject(rejection);
    expect(await call()).toBe(result);
    const state = useAppSettingsStore.getState();
    expect(state.settings).toEqual(stored);
    const message = typeof rejection === 'string' ? rejection : (rejection as { message: string }).message;
    expect(state.error).toBe(message);
    answers[command] = async () => ({ ...stored, diagnostics_auto_send: false });
    await call();
    expect(useAppSettingsStore.getState().error).toBeNull();
  });
});
