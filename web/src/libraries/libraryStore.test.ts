import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { cmd: string; args: unknown[] }[] = [];
const answers: Record<string, (...args: unknown[]) => Promise<unknown>> = {};
const call = (cmd: string) => (...args: unknown[]) => {
  calls.push({ cmd, args });
  return answers[cmd] ? answers[cmd](...args) : Promise.resolve(null);
};
vi.mock('../native/commands', () => ({
  libSearch: call('lib_search'), libList: call('lib_list'), libVendorOwned: call('lib_vendor_owned'),
  libInstall: call('lib_install'), libUninstall: call('lib_uninstall'), libUpdateIndex: call('lib_update_index'),
  libOpenFolder: call('lib_open_folder'), libOpenLibrariesDir: call('lib_open_libraries_dir'),
  libImport: call('lib_import'), libLooseFiles: call('lib_loose_files'), libSyncChannels: call('lib_sync_channels'),
}));

// What a screen reader is told (in the desktop window), by politeness.
const said: [string, string][] = [];
vi.mock('../services/announce', () => ({
  announce: (text: string, politeness = 'polite') => { said.push([text, politeness]); },
  announceAtOnce: (text: string) => { said.push([text, 'polite']); },
  announcesNatively: () => true,
}));

const { useLibraryStore, IMPORT, STILL_RUNNING_MS } = await import('./libraryStore');
const { setLspSessionRestart } = await import('./lspRestart');
const { useToastStore } = await import('../services/toastStore');
const { useConfirmStore } = await import('../services/confirmStore');

let restarts = 0;
setLspSessionRestart(() => { restarts += 1; });
const initial = useLibraryStore.getState();
const cmds = () => calls.map((c) => c.cmd);
const toasts = () => useToastStore.getState().toasts.map((x) => `${x.kind}: ${x.message}`);
const exists = { ok: false, log: 'exists', needs_overwrite_confirm: true, name: 'Blink' };
const done = { ok: true, log: '', needs_overwrite_confirm: false, name: 'Blink' };

/** Answers the confirmation that the store opens. */
async function answerConfirm(value: boolean): Promise<void> {
  await vi.waitFor(() => expect(useConfirmStore.getState().active).not.toBeNull());
  useConfirmStore.getState().resolveActive(value);
}

describe('the library store', () => {
  beforeEach(() => {
    calls.length = 0;
    for (const k of Object.keys(answers)) delete answers[k];
    restarts = 0;
    said.length = 0;
    useLibraryStore.setState({ ...initial, busy: [], error: null });
    useToastStore.setState({ toasts: [] });
    answers.lib_list = async () => [{ name: 'Blink', version: '1.0', install_dir: '/l/Blink', location: 'user', architectures: ['*'] }];
    answers.lib_loose_files = async () => [];
  });

  it('an existing library asks first; Cancel leaves it untouched and answers false', async () => {
    answers.lib_import = async () => exists;
    const result = useLibraryStore.getState().importLibrary({ kind: 'zip', path: '/z/Blink.zip' });
    await answerConfirm(false);
    expect(await result).toBe(false);
    expect(calls.filter((c) => c.cmd === 'lib_import').map((c) => c.args[1])).toEqual([false]);
    expect(useLibraryStore.getState().busy).toEqual([]);
    expect(restarts).toBe(0);
  });

  it('accepting the overwrite imports again with overwrite and restarts the language server', async () => {
    let n = 0;
    answers.lib_import = async () => (n++ === 0 ? exists : done);
    const result = useLibraryStore.getState().importLibrary({ kind: 'folder', path: '/src/Blink' });
    await answerConfirm(true);
    expect(await result).toBe(true);
    expect(calls.filter((c) => c.cmd === 'lib_import').map((c) => c.args[1])).toEqual([false, true]);
    expect(cmds()).toContain('lib_list');
    expect(toasts()).toContain('info: 라이브러리 가져오기 완료: Blink — 자동 완성을 갱신합니다(잠시 후 적용)');
    expect(restarts).toBe(1);
  });

  it('two ZIP archives import one after the other with one restart at the end', async () => {
    answers.lib_import = async () => done;
    await useLibraryStore.getState().importZips(['/z/a.zip', '/z/b.zip']);
    expect(calls.filter((c) => c.cmd === 'lib_import').map((c) => c.args[0])).toEqual([
      { kind: 'zip', path: '/z/a.zip' }, { kind: 'zip', path: '/z/b.zip' }]);
    expect(restarts).toBe(1);
  });

  it.each([
    ['a refused import', async () => ({ ok: false, log: 'no header', needs_overwrite_confirm: false, name: 'x' }),
      'error: 가져오기 실패: no header', 'no header'],
    ['a rejected import', async () => Promise.reject('lib_import: task failed'), 'error: 가져오기 실패', 'lib_import: task failed'],
  ])('%s shows its toast and error line and answers false', async (_name, answer, toast, error) => {
    answers.lib_import = answer;
    expect(await useLibraryStore.getState().importLibrary({ kind: 'zip', path: '/z/x.zip' })).toBe(false);
    expect(toasts()).toEqual([toast]);
    expect(useLibraryStore.getState().error).toBe(error);
    expect(restarts).toBe(0);
  });

  it('a refresh while an import runs does nothing, and an import while a refresh runs answers false', async () => {
    useLibraryStore.setState({ busy: [IMPORT] });
    await useLibraryStore.getState().refreshLibraries();
    expect(await useLibraryStore.getState().importLibrary({ kind: 'zip', path: '/z/x.zip' })).toBe(false);
    expect(calls).toEqual([]);
  });

  it('a refresh notes the skipped conflicts, re-reads the lists and restarts once', async () => {
    answers.lib_sync_channels = async () => ({ copied: [], removed: [], conflicts: ['Servo', 'Wire'], vendor_copied: [] });
    await useLibraryStore.getState().refreshLibraries();
    expect(cmds()).toEqual(['lib_sync_channels', 'lib_list', 'lib_vendor_owned', 'lib_loose_files']);
    expect(useLibraryStore.getState().error).toBe('이름이 겹쳐 건너뛰었습니다(가져온 설치본 보호): Servo, Wire');
    expect(restarts).toBe(1);
    expect(useLibraryStore.getState().busy).toEqual([]);
  });

  it.each([
    ['install', 'lib_install', async () => ({ ok: false, log: 'Library not found' }), '설치 실패: Servo', 'Library not found'],
    ['install', 'lib_install', async () => Promise.reject('spawn failed'), '설치 실패: Servo', 'spawn failed'],
    ['uninstall', 'lib_uninstall', async () => ({ ok: false, log: 'not installed' }), '제거 실패: Servo', 'not installed'],
  ] as const)('a failed %s shows its toast and the log, and does not restart', async (action, cmd, answer, toast, error) => {
    answers[cmd] = answer;
    await useLibraryStore.getState()[action]('Servo');
    expect(toasts()).toEqual([`error: ${toast}`]);
    expect(useLibraryStore.getState().error).toBe(error);
    expect(useLibraryStore.getState().busy).toEqual([]);
    expect(restarts).toBe(0);
  });

  it('an install marks the name busy while it runs, then re-reads the list and restarts', async () => {
    let release = () => {};
    answers.lib_install = () => new Promise((resolve) => { release = () => resolve({ ok: true, log: 'Installed' }); });
    const running = useLibraryStore.getState().install('Servo');
    expect(useLibraryStore.getState().busy).toEqual(['Servo']);
    release();
    await running;
    expect(cmds()).toEqual(['lib_install', 'lib_list', 'lib_vendor_owned']);
    expect(useLibraryStore.getState().installed.map((l) => l.name)).toEqual(['Blink']);
    expect(restarts).toBe(1);
  });

  it('a later search answer wins over an earlier one that arrives after it', async () => {
    const pending: ((v: unknown) => void)[] = [];
    answers.lib_search = () => new Promise((resolve) => pending.push(resolve));
    const first = useLibraryStore.getState().search('serv');
    const second = useLibraryStore.getState().search('servo');
    pending[1]([{ name: 'Servo', types: ['Arduino'] }]);
    await second;
    pending[0]([{ name: 'Other' }]);
    await first;
    expect(useLibraryStore.getState().results.map((r) => r.name)).toEqual(['Servo']);
    expect(useLibraryStore.getState().status).toBe('loaded');
  });

  it('the latest list wins over an earlier one that answers after it', async () => {
    const pending: ((v: unknown) => void)[] = [];
    answers.lib_list = () => new Promise((resolve) => pending.push(resolve));
    const first = useLibraryStore.getState().listInstalled();
    const second = useLibraryStore.getState().listInstalled();
    pending[1]([{ name: 'InNewFolder' }]);
    await second;
    pending[0]([{ name: 'InOldFolder' }]);
    await first;
    expect(useLibraryStore.getState().installed.map((l) => l.name)).toEqual(['InNewFolder']);
  });

  it('a failed vendor list counts as empty; a failed list sets the error line', async () => {
    answers.lib_vendor_owned = async () => Promise.reject('no manifest');
    await useLibraryStore.getState().listInstalled();
    expect(useLibraryStore.getState().vendorOwned).toEqual([]);
    expect(useLibraryStore.getState().error).toBeNull();
    answers.lib_list = async () => Promise.reject('lib list 실패 (exit 1)');
    await useLibraryStore.getState().listInstalled();
    expect(useLibraryStore.getState().error).toBe('lib list 실패 (exit 1)');
  });

  it('an install tells its start, that it still runs every ten seconds, and its end with the version installed', async () => {
    vi.useFakeTimers();
    try {
      useLibraryStore.setState({ results: [{ name: 'Servo', latest_version: '2.0.0' } as never] });
      answers.lib_list = async () => [{ name: 'Servo', version: '2.0.0', install_dir: '/l/Servo', location: 'user', architectures: ['*'] }];
      let release = () => {};
      answers.lib_install = () => new Promise((resolve) => { release = () => resolve({ ok: true, log: 'Installed Servo@2.0.0' }); });
      const notice = () => useLibraryStore.getState().notice?.text;
      const running = useLibraryStore.getState().install('Servo');
      expect(notice()).toBe('Servo 2.0.0 설치를 시작합니다…');
      await vi.advanceTimersByTimeAsync(STILL_RUNNING_MS * 2);
      expect(notice()).toBe('Servo 2.0.0 설치 중… 20초');
      release();
      await running;
      expect(notice()).toBe('Servo 2.0.0 설치됨.');
      expect(said).toEqual([['Servo 2.0.0 설치를 시작합니다…', 'polite'], ['Servo 2.0.0 설치 중… 10초', 'polite'],
        ['Servo 2.0.0 설치 중… 20초', 'polite'], ['Servo 2.0.0 설치됨.', 'polite']]);
      await vi.advanceTimersByTimeAsync(STILL_RUNNING_MS * 2);
      expect(said).toHaveLength(4);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['a failed install', async () => {
      answers.lib_install = async () => ({ ok: false, log: 'Downloading Bad@1.0...\nError installing Bad: ZIP 열기 실패(/a/Bad.zip): not a zip\n' });
      await useLibraryStore.getState().install('Bad');
    }, 'panels:libraryTold.installFailed', 'Bad을(를) 설치하지 못했습니다. Error installing Bad: ZIP 열기 실패(/a/Bad.zip): not a zip'],
    ['a failed index update (the tool ran and failed)', async () => {
      answers.lib_update_index = async () => ({ ok: false, log: 'Error updating library index: unreachable\n' });
      await useLibraryStore.getState().refreshIndex();
    }, 'panels:libraryTold.updateIndexFailed', '라이브러리 색인을 업데이트하지 못했습니다. Error updating library index: unreachable'],
    ['a failed search', async () => {
      answers.lib_search = async () => Promise.reject('lib search 실패 (exit 1): Error loading library index\n');
      await useLibraryStore.getState().search('servo');
    }, 'panels:libraryTold.searchFailed', '라이브러리 색인을 검색하지 못했습니다. lib search 실패 (exit 1): Error loading library index'],
    ['a failed import', async () => {
      answers.lib_import = async () => ({ ok: false, log: 'ZIP 열기 실패(/z/x.zip): not a zip', needs_overwrite_confirm: false, name: '' });
      await useLibraryStore.getState().importLibrary({ kind: 'zip', path: '/z/x.zip' });
    }, 'panels:libraryTold.importFailed', '라이브러리를 가져오지 못했습니다. ZIP 열기 실패(/z/x.zip): not a zip'],
  ])('%s leads the native text with the sentence of its own and tells both at once', async (_what, run, lead, told) => {
    await run();
    const s = useLibraryStore.getState();
    expect(s.errorLead?.key).toBe(lead);
    expect(s.error).not.toBeNull();
    expect(said.filter(([, p]) => p === 'assertive').map(([text]) => text)).toEqual([told]);
  });

  it('a failed index update or search is an error, not an empty result; a search that answers takes the error away', async () => {
    answers.lib_update_index = async () => ({ ok: false, log: 'unreachable' });
    await useLibraryStore.getState().refreshIndex();
    expect(useLibraryStore.getState().status).toBe('error');
    answers.lib_search = async () => [{ name: 'Servo' }];
    await useLibraryStore.getState().search('servo');
    expect(useLibraryStore.getState()).toMatchObject({ status: 'loaded', error: null, errorLead: null });
  });
});
