import { beforeEach, describe, expect, it, vi } from 'vitest';
import { newProject } from '../project/rules';

const calls: string[] = [];
let embedded: { installed: string[]; skipped: string[]; failed: string[] } = { installed: [], skipped: [], failed: [] };
const project = { ...newProject(), libraries: [{ name: 'Servo', files: [{ path: 'Servo.h', content: '#pragma once\n' }] }] };
vi.mock('../native/commands', () => ({
  openProject: async (path: string) => ({ path, project }),
  libInstallEmbedded: async () => { calls.push('lib_install_embedded'); return embedded; },
  libList: async () => { calls.push('lib_list'); return []; },
  libVendorOwned: async () => [],
  libLooseFiles: async () => { calls.push('lib_loose_files'); return []; },
}));

const { installLibraryFeatures } = await import('./register');
const { setLspSessionRestart } = await import('./lspRestart');
const { useProjectStore } = await import('../project/projectStore');
const { useAppSettingsStore } = await import('../settings/appSettingsStore');

let restarts = 0;
setLspSessionRestart(() => { restarts += 1; });
installLibraryFeatures();

describe('the library manager in the shell', () => {
  beforeEach(() => {
    calls.length = 0;
    restarts = 0;
  });

  it.each([
    ['installed', { installed: ['Servo'], skipped: [], failed: [] }, ['lib_install_embedded', 'lib_list'], 1],
    ['all already there', { installed: [], skipped: ['Servo'], failed: [] }, ['lib_install_embedded'], 0],
  ])('a project whose embedded libraries were %s re-reads the list and restarts accordingly', async (_name, answer, expected, n) => {
    embedded = answer;
    await useProjectStore.getState().open(`/p/${_name}.vk2`);
    await vi.waitFor(() => expect(calls).toEqual(expected));
    expect(restarts).toBe(n);
  });

  it('the installed list follows the library folder of the settings, and only its changes', async () => {
    const settings = (dir: string) => ({ language: 'en', library_dir: dir });
    useAppSettingsStore.setState({ settings: settings('/a/libraries') });
    await vi.waitFor(() => expect(calls).toEqual(['lib_list', 'lib_loose_files']));
    useAppSettingsStore.setState({ settings: { ...settings('/a/libraries'), language: 'ja' } });
    useAppSettingsStore.setState({ error: 'unrelated' });
    useAppSettingsStore.setState({ settings: settings('/b/libraries') });
    await vi.waitFor(() => expect(calls).toEqual(['lib_list', 'lib_loose_files', 'lib_list', 'lib_loose_files']));
    expect(restarts).toBe(0);
  });
});
