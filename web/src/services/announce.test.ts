import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { announce } from './announce';

describe('announcements to the desktop window', () => {
  const sent: unknown[] = [];
  const bridge = (transport: string) => ({
    invoke: (cmd: string, args: unknown) => { sent.push({ cmd, args }); return Promise.resolve(null); },
    listen: () => () => {}, window: 'main', transport,
  });
  beforeEach(() => {
    vi.useFakeTimers();
    sent.length = 0;
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
  const emitted = (text: string, assertive: boolean) => ({
    cmd: 'plugin:event|emit', args: { event: 'a11y:announce', payload: { text, assertive } },
  });

  it('say the last of quickly following polite texts once, and an assertive one at once', () => {
    vi.stubGlobal('window', { __velka: bridge('webview') });
    announce('Selected: R1 C0');
    announce('Selected: R1 C1');
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(200);
    expect(sent).toEqual([emitted('Selected: R1 C1', false)]);
    announce('  ');
    announce('Selected: R1 C2');
    announce('Build failed', 'assertive');
    vi.advanceTimersByTime(200);
    expect(sent).toEqual([emitted('Selected: R1 C1', false), emitted('Build failed', true)]);
  });

  it('send nothing in a browser, whose live regions speak for themselves', () => {
    vi.stubGlobal('window', { __velka: bridge('loopback') });
    announce('Build succeeded');
    vi.advanceTimersByTime(200);
    expect(sent).toEqual([]);
  });
});
