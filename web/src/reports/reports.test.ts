import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import { emit, handlers, resetBridge, sent, type Handler } from '../native/testBridge';

const { useUpdaterStore, progressOf, checkForUpdate, manualUpdateCheck, installUpdate, forgetOffer } = await import('./updaterStore');
const { sendReport, canSend, emptyFields, nextToken, isCurrent } = await import('./reportSend');
const { useToastStore } = await import('../services/toastStore');
const { useConfirmStore } = await import('../services/confirmStore');
const { useProjectStore } = await import('../project/projectStore');

const toasts = () => useToastStore.getState().toasts.map((x) => [x.kind, x.message]);
const commands = () => sent.map((s) => s.cmd);

beforeAll(() => { initCatalogue('en'); });
beforeEach(() => {
  resetBridge({});
  useToastStore.setState({ toasts: [] });
  useUpdaterStore.setState({ status: 'idle', meta: null, progress: 0, received: 0, total: 0 });
  forgetOffer();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('update progress', () => {
  it.each([
    [0, 0, 0], [500, 0, 0], [10, -1, 0], [1, 3, 33], [2, 3, 67], [5, 5, 100], [7, 5, 100],
  ])('%i of %i is %i %%', (received, total, percent) => {
    expect(progressOf(received, total)).toBe(percent);
  });
});

describe('update check', () => {
  it.each([
    ['an offer with notes', () => ({ rid: 1, version: '2.3.0', currentVersion: '2.2.0', body: 'Notes' }), 'available',
      { version: '2.3.0', currentVersion: '2.2.0', notes: 'Notes', unasked: true }],
    ['an offer without notes', () => ({ rid: 1, version: '2.3.0', currentVersion: '2.2.0', body: null }), 'available',
      { version: '2.3.0', currentVersion: '2.2.0', notes: '', unasked: true }],
    ['no offer', () => null, 'upToDate', null],
    ['a failure', () => { throw 'no update feed is configured'; }, 'error', null],
  ])('%s', async (_name, check, status, meta) => {
    handlers['plugin:updater|check'] = check;
    expect(await checkForUpdate({ manual: false })).toBe(status);
    expect(useUpdaterStore.getState().meta).toEqual(meta);
    expect(toasts()).toEqual([]);
  });

  it('a manual check tells the outcome in a toast', async () => {
    handlers['plugin:updater|check'] = () => null;
    await manualUpdateCheck();
    handlers['plugin:updater|check'] = () => { throw 'offline'; };
    await manualUpdateCheck();
    expect(toasts()).toEqual([['info', 'You are using the latest version.'], ['error', 'Unable to connect to the update server.']]);
  });
});

describe('install flow', () => {
  const offer = { rid: 4, version: '2.3.0', currentVersion: '2.2.0', body: null };
  const ok = () => null;
  function answerAll(download: Handler) {
    Object.assign(handlers, {
      'plugin:updater|check': () => offer, 'plugin:updater|download': download, clear_session_marker: ok,
      clear_instance_dirs: ok, lsp_stop: ok, 'plugin:updater|install': ok, 'plugin:process|restart': ok,
    });
  }

  it('downloads, then clears the marker and the folders, stops the language server, installs and restarts', async () => {
    const seen: number[] = [];
    answerAll(() => {
      emit('updater:download', { rid: 4, event: 'Started', data: { contentLength: 200 } });
      emit('updater:download', { rid: 9, event: 'Progress', data: { chunkLength: 200 } });  // another offer
      emit('updater:download', { rid: 4, event: 'Progress', data: { chunkLength: 50 } });
      seen.push(useUpdaterStore.getState().progress);
      emit('updater:download', { rid: 4, event: 'Progress', data: { chunkLength: 150 } });
      seen.push(useUpdaterStore.getState().progress);
      emit('updater:download', { rid: 4, event: 'Finished', data: null });
      return null;
    });
    await checkForUpdate({ manual: true });
    await installUpdate();
    expect(seen).toEqual([25, 100]);
    expect(commands()).toEqual(['plugin:updater|check', 'plugin:updater|download', 'clear_session_marker',
      'clear_instance_dirs', 'lsp_stop', 'plugin:updater|install', 'plugin:process|restart']);
    expect(sent[1].args).toEqual({ rid: 4 });
    expect(useUpdaterStore.getState().status).toBe('installing');
  });

  it('a download without a length shows 0 until it ends', async () => {
    answerAll(() => {
      emit('updater:download', { rid: 4, event: 'Started', data: { contentLength: null } });
      emit('updater:download', { rid: 4, event: 'Progress', data: { chunkLength: 999 } });
      return null;
    });
    await checkForUpdate({ manual: true });
    await installUpdate();
    expect(useUpdaterStore.getState().progress).toBe(0);
    expect(useUpdaterStore.getState().received).toBe(999);
  });

  it('a failed download (a bad signature) keeps the session marker and the folders', async () => {
    answerAll(() => { throw "the update's signature does not match the package"; });
    await checkForUpdate({ manual: true });
    await installUpdate();
    expect(commands()).toEqual(['plugin:updater|check', 'plugin:updater|download']);
    expect(useUpdaterStore.getState().status).toBe('error');
    expect(toasts()).toEqual([['error', 'Failed to download the update.']]);
  });

  it.each([
    ['lsp_stop fails', 'lsp_stop', ['plugin:updater|install', 'plugin:process|restart'], 'installing', []],
    ['clear_session_marker fails', 'clear_session_marker', ['lsp_stop', 'plugin:updater|install', 'plugin:process|restart'],
      'installing', []],
    ['install fails', 'plugin:updater|install', ['plugin:updater|install'], 'error', [['error', 'Failed to download the update.']]],
    ['restart fails', 'plugin:process|restart', ['plugin:process|restart'], 'error', [['error', 'Failed to download the update.']]],
  ])('%s', async (_name, failing, tail, status, shown) => {
    answerAll(ok);
    handlers[failing] = () => { throw 'failed'; };
    await checkForUpdate({ manual: true });
    await installUpdate();
    expect(commands().slice(-tail.length)).toEqual(tail);
    if (failing === 'clear_session_marker') expect(commands()).not.toContain('clear_instance_dirs');
    expect(useUpdaterStore.getState().status).toBe(status);
    expect(toasts()).toEqual(shown);
  });

  it('an offer asked for is not marked as come by itself', async () => {
    answerAll(ok);
    await checkForUpdate({ manual: true });
    expect(useUpdaterStore.getState().meta?.unasked).toBeUndefined();
  });

  it('with unsaved changes it asks first: Cancel downloads nothing and keeps the offer, Discard goes on', async () => {
    answerAll(ok);
    await checkForUpdate({ manual: false });
    const saved = useProjectStore.getState().savedVk2;
    useProjectStore.setState({ vk2: { ...saved } });
    try {
      const asked = async (answer: boolean) => {
        const done = installUpdate();
        await vi.waitFor(() => expect(useConfirmStore.getState().active?.options.title).toBe('Discard changes'));
        expect(useConfirmStore.getState().active?.options.defaultFocus).toBe('cancel');
        // A second press while the question is open starts nothing.
        await installUpdate();
        useConfirmStore.getState().resolveActive(answer);
        await done;
      };
      await asked(false);
      expect(commands()).toEqual(['plugin:updater|check']);
      expect(useUpdaterStore.getState().status).toBe('available');
      await asked(true);
      expect(commands()).toEqual(['plugin:updater|check', 'plugin:updater|download', 'clear_session_marker',
        'clear_instance_dirs', 'lsp_stop', 'plugin:updater|install', 'plugin:process|restart']);
    } finally {
      useProjectStore.setState({ vk2: saved });
    }
  });

  it('does nothing without an offer', async () => {
    await installUpdate();
    expect(commands()).toEqual([]);
    expect(useUpdaterStore.getState().status).toBe('idle');
  });
});

describe('report sending', () => {
  const full = { description: '  It broke\n', includeProject: true, includeScreenshot: true, includeContact: true, contact: 'a@b.c' };

  it.each([
    ['', false, false], ['   \n\t', false, false], [' x ', false, true], ['x', true, false],
  ])('Send for %j while sending=%s: %s', (text, sending, enabled) => {
    expect(canSend(text, sending)).toBe(enabled);
  });

  it('a bug report carries both attachments and the contact', async () => {
    Object.assign(handlers, { capture_screenshot: () => '/s/shot.png', stage_project_snapshot: () => '/s/p.vk2', submit_bug_report: () => 'id' });
    await sendReport('bug', full);
    expect(commands()).toEqual(['capture_screenshot', 'stage_project_snapshot', 'submit_bug_report']);
    expect(sent[1].args.project).toBeTypeOf('object');
    expect(sent[2].args.payload).toEqual({
      description: '  It broke\n', include_project: true, include_screenshot: true, include_contact: true, contact: 'a@b.c',
      project_path: '/s/p.vk2', screenshot_path: '/s/shot.png',
    });
    expect(toasts()).toEqual([['success', 'Your report was received. Thank you.']]);
  });

  it('failed attachments are dropped with a toast and the report still goes out', async () => {
    Object.assign(handlers, {
      capture_screenshot: () => { throw 'no display'; }, stage_project_snapshot: () => { throw 'disk full'; },
      submit_bug_report: () => { throw 'offline'; },
    });
    await sendReport('bug', { ...full, includeContact: false });
    expect(sent[2].args.payload).toEqual({
      description: '  It broke\n', include_project: false, include_screenshot: false, include_contact: false });
    expect(toasts()).toEqual([
      ['info', 'Screenshot capture failed; sending without it.'], ['info', 'Failed to attach the project; sending without it.'],
      ['info', 'Queued — will send automatically when online.']]);
  });

  it('an improvement request has no project', async () => {
    Object.assign(handlers, { capture_screenshot: () => '/s/shot.png', submit_improvement_request: () => 'id' });
    await sendReport('improvement', full);
    expect(commands()).toEqual(['capture_screenshot', 'submit_improvement_request']);
    expect(sent[1].args.payload).toEqual({
      description: '  It broke\n', include_screenshot: true, include_contact: true, contact: 'a@b.c', screenshot_path: '/s/shot.png' });
    expect(toasts()).toEqual([['success', 'Your improvement request was received. Thank you.']]);
  });

  it('a newer token detaches an older send', () => {
    const first = nextToken('bug');
    expect(isCurrent('bug', first)).toBe(true);
    nextToken('bug');
    expect(isCurrent('bug', first)).toBe(false);
    expect(isCurrent('improvement', nextToken('improvement'))).toBe(true);
    expect(emptyFields().description).toBe('');
  });
});
