import { beforeEach, describe, expect, it } from 'vitest';

// Scripted native answers: a function per command, every call recorded.
type Answer = (args: Record<string, unknown>) => unknown;
const answers = new Map<string, Answer>();
const calls: { cmd: string; args: Record<string, unknown> }[] = [];
(globalThis as unknown as { window: unknown }).window = {
  __velka: {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const answer = answers.get(cmd);
      if (!answer) return null;
      const value = answer(args);
      if (value instanceof Error) throw value.message;
      return value;
    },
    listen: () => () => {},
  },
  addEventListener() {},
};
(globalThis as unknown as { localStorage: unknown }).localStorage = { getItem: () => null, setItem() {}, removeItem() {} };

const { runCreateUploader, projectFolder } = await import('./uploader');
const { useBuildStore, useUploadStore } = await import('../build/buildStore');
const { useUploadVerifyStore } = await import('../build/options');
const { useConfirmStore } = await import('../services/confirmStore');
const { useToastStore } = await import('../services/toastStore');
const { useProjectStore } = await import('../project/projectStore');
const { t } = await import('../i18n/catalogue');

const of = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const until = async (test: () => boolean) => {
  for (let i = 0; i < 200 && !test(); i += 1) await new Promise((r) => setTimeout(r, 0));
  expect(test()).toBe(true);
};
const toasts = () => useToastStore.getState().toasts.map((x) => `${x.kind}: ${x.message}`);
const created = { success: true, log: 'built\n', error: null, errorKind: null, outputPath: '/out/Untitled_uploader.exe', sramOverflow: null };

beforeEach(() => {
  calls.length = 0;
  answers.clear();
  answers.set('plugin:dialog|open', () => '/out');
  answers.set('uploader_output_path', (a) => `${a.outDir}/${a.projectName}_uploader.exe`);
  answers.set('project_file_exists', () => false);
  answers.set('validate_ladder', () => []);
  answers.set('create_uploader', () => created);
  useBuildStore.getState().resetForNewActivity();
  useUploadStore.getState().resetForNewActivity();
  useToastStore.setState({ toasts: [] });
  useUploadVerifyStore.getState().setEnabled(false);
  useProjectStore.getState().newProject();
});

describe('uploader export', () => {
  it('refuses while an upload runs, before any folder picker', async () => {
    useUploadStore.setState({ state: 'running' });
    await runCreateUploader();
    expect(of('plugin:dialog|open')).toEqual([]);
    expect(toasts()).toEqual([`info: ${t('toast:createUploader.busy')}`]);
  });

  it.each([
    [undefined, undefined], ['/work/Pump.vk2', '/work'], ['C:\\p\\Pump.vk2', 'C:\\p'], ['/Pump.vk2', undefined],
  ])('a project at %s opens the picker in %s', async (path, folder) => {
    expect(projectFolder(path)).toBe(folder);
  });

  it('a never-saved project opens the picker without a default folder; the header follows the verify option', async () => {
    useUploadVerifyStore.getState().setEnabled(true);
    await runCreateUploader();
    expect(of('plugin:dialog|open')[0].args).not.toHaveProperty('defaultPath');
    const header = `${t('panels:build.uploaderSeparator')}\n${t('panels:build.uploaderVerify.on')}\n`;
    expect(useBuildStore.getState()).toMatchObject({ state: 'success', kind: 'uploader', log: `${header}built\n` });
    expect(of('create_uploader')[0].args).toMatchObject({ outDir: '/out', overwrite: false, verifyAfterUpload: true });
    expect(toasts()).toEqual([`success: ${t('toast:createUploader.done', { name: 'Untitled_uploader.exe' })}`]);
  });

  it.each([
    [true, [false, true], 'success'],
    [false, [false], 'failed'],
  ])('a file that appears after the check, overwrite accepted %s: overwrite sent as %j, state %s', async (accept, overwrites, state) => {
    const late = { ...created, success: false, log: 'exists log\n', errorKind: 'exists', outputPath: '/out/late.exe' };
    answers.set('create_uploader', (a) => (a.overwrite ? created : late));
    const flow = runCreateUploader();
    await until(() => useConfirmStore.getState().active !== null);
    expect(useConfirmStore.getState().active?.options).toMatchObject({
      body: t('dialogs:createUploader.overwriteBody', { path: '/out/late.exe' }), defaultFocus: 'cancel',
    });
    useConfirmStore.getState().resolveActive(accept);
    await flow;
    expect(of('create_uploader').map((c) => c.args.overwrite)).toEqual(overwrites);
    expect(useBuildStore.getState().state).toBe(state);
    if (!accept) expect(useBuildStore.getState().log).toMatch(/exists log\n$/);
  });

  it('an existing file declined ends the flow without an export', async () => {
    answers.set('project_file_exists', () => true);
    const flow = runCreateUploader();
    await until(() => useConfirmStore.getState().active !== null);
    useConfirmStore.getState().resolveActive(false);
    await flow;
    expect(of('create_uploader')).toEqual([]);
    expect(useBuildStore.getState().state).toBe('idle');
  });

  it.each([
    ['a rejected command', () => new Error('create_uploader: bad args'), 'error: create_uploader: bad args\n', []],
    ['inUse without a text', () => ({ ...created, success: false, log: 'l\n', errorKind: 'inUse' }), 'l\n',
      [`error: ${t('toast:createUploader.inUse', { path: '/out/Untitled_uploader.exe' })}`]],
    ['a compile failure', () => ({ ...created, success: false, log: 'compile log\n', error: 'x', errorKind: 'compile' }), 'compile log\n', []],
  ])('%s fails the build panel with its log', async (_what, answer, logEnd, shown) => {
    answers.set('create_uploader', answer);
    await runCreateUploader();
    expect(useBuildStore.getState().state).toBe('failed');
    expect(useBuildStore.getState().log?.endsWith(logEnd)).toBe(true);
    expect(toasts()).toEqual(shown);
  });
});
