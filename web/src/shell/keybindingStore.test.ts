import { beforeEach, describe, expect, it, vi } from 'vitest';

const storage = new Map<string, string>();
vi.stubGlobal('window', {
  localStorage: {
    getItem: (k: string) => storage.get(k) ?? null,
    setItem: (k: string, v: string) => void storage.set(k, v),
    removeItem: (k: string) => void storage.delete(k),
  },
});

const ctrlF = { key: 'f', mod: true, shift: false, alt: false };

describe('the key-binding store', () => {
  beforeEach(() => {
    storage.clear();
    vi.resetModules();
  });

  it('loads the stored overrides once and writes through every change', async () => {
    storage.set('velka:keybindings', JSON.stringify({ 'editor.deleteRow': { key: 'd', mod: false, shift: false, alt: true }, x: null }));
    const { useKeybindingStore } = await import('./keybindingStore');
    const s = useKeybindingStore.getState();
    expect(s.userOverrides).toEqual({ 'editor.deleteRow': { key: 'd', mod: false, shift: false, alt: true } });
    s.setOverride('editor.insertRow', ctrlF);
    expect(JSON.parse(storage.get('velka:keybindings')!)).toEqual({
      'editor.deleteRow': { key: 'd', mod: false, shift: false, alt: true }, 'editor.insertRow': ctrlF,
    });
    useKeybindingStore.getState().resetOverride('editor.deleteRow');
    expect(JSON.parse(storage.get('velka:keybindings')!)).toEqual({ 'editor.insertRow': ctrlF });
    useKeybindingStore.getState().resetOverride('editor.insertRow');
    expect(storage.has('velka:keybindings')).toBe(false);
  });

  it('reset all empties the map and removes the key', async () => {
    const { useKeybindingStore } = await import('./keybindingStore');
    useKeybindingStore.getState().setOverride('editor.insertRow', ctrlF);
    useKeybindingStore.getState().setOverride('editor.deleteRow', ctrlF);
    useKeybindingStore.getState().resetAll();
    expect(useKeybindingStore.getState().userOverrides).toEqual({});
    expect(storage.has('velka:keybindings')).toBe(false);
  });
});
