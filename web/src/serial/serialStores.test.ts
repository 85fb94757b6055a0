import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import { emit, handlers, listenerCount, resetBridge, sent } from '../native/testBridge';

// The serial monitor's and live monitoring's stores against the stand-in
// bridge, which answers the serial commands and emits their events.

const { useSerialMonitorStore, resetSerialMonitorModule, RECONNECT_DELAYS_MS, FLUSH_INTERVAL_MS } = await import('./serialMonitorStore');
const { useLiveMonitorStore, resetLiveMonitorModule, buildByAddress } = await import('./liveMonitorStore');
const { useSerialPortsStore } = await import('./serialPortsStore');
const { useToastStore } = await import('../services/toastStore');
const { MonitorTextBuffer } = await import('./monitorTextBuffer');
const { hexOf, parseHexInput } = await import('./serialFormat');
const { serialBusy } = await import('./busy');

const opens = () => sent.filter((s) => s.cmd === 'serial_open').map((s) => s.args);
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);
const settle = async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); };

beforeAll(() => {
  initCatalogue('en');
});

beforeEach(() => {
  resetSerialMonitorModule();
  resetLiveMonitorModule();
  resetBridge({ serial_open: () => null, serial_close: () => null, serial_write: () => null });
  serialBusy.release();
  useSerialMonitorStore.setState({ state: 'idle', port: null, baud: 115200, text: '', error: null, viewMode: 'ascii', lineEnding: 'lf', encoding: 'utf-8', speakLines: false, notice: null });
  useLiveMonitorStore.setState({ enabled: false, byAddress: new Map(), lastFrameAt: 0, boardMillis: 0, latest: null });
  useSerialPortsStore.setState({ selectedPort: '/dev/ttyUSB0' });
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('hex view and hex input', () => {
  it.each([
    [[0x41, 0x0a, 0x42], '41 0A\n42 '],
    [[0x00, 0xff], '00 FF '],
    [[0x0a, 0x0a], '0A\n0A\n'],
    [[], ''],
  ])('bytes %j render as %j', (bytes, text) => {
    expect(hexOf(bytes)).toBe(text);
  });

  it.each([
    ['AB CD 01', [0xab, 0xcd, 0x01]],
    ['ABCD01', [0xab, 0xcd, 0x01]],
    ['  ', []],
    ['ab\tcd', [0xab, 0xcd]],
    ['AB C', null],
    ['ABC', null],
    ['GG', null],
  ])('input %j reads as %j', (input, bytes) => {
    expect(parseHexInput(input)).toEqual(bytes);
  });

  it('received bytes show as hex in hex mode and as text in ascii mode, other ports ignored', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
    emit('serial:data', { port: '/dev/ttyUSB0', bytes: [0x68, 0x69] });
    emit('serial:data', { port: '/dev/ttyUSB0', bytes: [0x0a] });
    emit('serial:data', { port: '/dev/ttyOTHER', bytes: [0x41] });
    // Received text reaches the store in one update for the pieces of a frame.
    expect(useSerialMonitorStore.getState().text).toBe('');
    vi.advanceTimersByTime(100);
    expect(useSerialMonitorStore.getState().text).toBe('hi\n');
    useSerialMonitorStore.getState().setViewMode('hex');
    emit('serial:data', { port: '/dev/ttyUSB0', bytes: [0x41, 0x0a, 0x42] });
    // the next update comes no sooner than its interval after the last
    vi.advanceTimersByTime(FLUSH_INTERVAL_MS - 10);
    expect(useSerialMonitorStore.getState().text).toBe('-- HEX mode --\n');
    vi.advanceTimersByTime(110);
    expect(useSerialMonitorStore.getState().text).toBe('-- HEX mode --\n41 0A\n42 ');
    useSerialMonitorStore.getState().setEncoding('euc-kr');
    expect(useSerialMonitorStore.getState().text).toBe('-- HEX mode --\n41 0A\n42 ');
  });
});

describe('sending', () => {
  it.each([
    ['ascii', 'hi', 'crlf', [0x68, 0x69, 0x0d, 0x0a], '> hi\n'],
    ['ascii', 'hi', 'none', [0x68, 0x69], '> hi\n'],
    ['hex', '  ', 'lf', [0x0a], '> 0A\n'],
    ['hex', 'AB CD', 'none', [0xab, 0xcd], '> AB CD \n'],
  ] as const)('%s input %j with %s sends %j and echoes %j', async (mode, input, ending, bytes, echo) => {
    await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
    useSerialMonitorStore.setState({ viewMode: mode, lineEnding: ending, text: '' });
    await useSerialMonitorStore.getState().send(input);
    expect(sent.filter((s) => s.cmd === 'serial_write').map((s) => s.args.bytes)).toEqual([bytes]);
    expect(useSerialMonitorStore.getState().text).toBe(echo);
  });

  it('a bad hex piece sends nothing and says so', async () => {
    await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
    useSerialMonitorStore.setState({ viewMode: 'hex' });
    await useSerialMonitorStore.getState().send('AB C');
    expect(sent.some((s) => s.cmd === 'serial_write')).toBe(false);
    expect(toasts()).toEqual(["error: Send failed: invalid hex input (e.g. 'AB CD 01' or 'ABCD01')"]);
  });
});

describe('reconnect schedule', () => {
  it('runs five attempts at 0, 1, 2, 4 and 8 s, then the error state with one toast', async () => {
    vi.useFakeTimers();
    await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
    handlers.serial_open = () => { throw 'No such device'; };
    const before = opens().length;
    emit('serial:error', { port: '/dev/ttyUSB0', message: 'device gone' });
    expect(useSerialMonitorStore.getState()).toMatchObject({ state: 'reconnecting', error: 'device gone' });
    expect(listenerCount('serial:data')).toBe(0);
    const attemptsAt: number[] = [];
    let elapsed = 0;
    for (const delay of [...RECONNECT_DELAYS_MS, 1000]) {
      await vi.advanceTimersByTimeAsync(delay);
      elapsed += delay;
      await settle();
      while (opens().length - before > attemptsAt.length) attemptsAt.push(elapsed);
    }
    expect(attemptsAt).toEqual([0, 1000, 3000, 7000, 15000]);
    expect(useSerialMonitorStore.getState()).toMatchObject({
      state: 'error', error: 'Auto-reconnect failed 5 times — manual reconnect required',
    });
    expect(toasts()).toEqual([
      'error: Serial auto-reconnect failed 5 times. Check the board connection and press [Connect] again.',
    ]);
  });

  it('an attempt that succeeds reconnects, listens again and writes the marker', async () => {
    vi.useFakeTimers();
    await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
    let fail = 2;
    handlers.serial_open = () => { if (fail-- > 0) throw 'busy'; return null; };
    emit('serial:error', { port: '/dev/ttyUSB0', message: 'gone' });
    await vi.advanceTimersByTimeAsync(3000);
    await settle();
    expect(useSerialMonitorStore.getState()).toMatchObject({ state: 'connected', error: null });
    expect(useSerialMonitorStore.getState().text).toBe('-- Reconnected automatically --\n');
    expect(listenerCount('serial:data')).toBe(1);
  });

  it('a serial:error of another port is ignored; Abort cancels the pending attempt', async () => {
    vi.useFakeTimers();
    await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
    emit('serial:error', { port: '/dev/ttyOTHER', message: 'x' });
    expect(useSerialMonitorStore.getState().state).toBe('connected');
    handlers.serial_open = () => { throw 'gone'; };
    emit('serial:error', { port: '/dev/ttyUSB0', message: 'x' });
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    await useSerialMonitorStore.getState().disconnect();
    const count = opens().length;
    await vi.advanceTimersByTimeAsync(20000);
    expect(opens().length).toBe(count);
    expect(useSerialMonitorStore.getState().state).toBe('idle');
  });

  // The session of live monitoring runs at the monitoring rate; reopening
  // it at the monitor's own rate would leave monitoring "on" without frames.
  it.each([
    ['on', 115200],
    ['off', 9600],
  ])('with live monitoring %s a reconnect opens at %i baud', async (live, baud) => {
    vi.useFakeTimers();
    useSerialMonitorStore.getState().setBaud(9600);
    if (live === 'on') await useLiveMonitorStore.getState().enable();
    else await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
    expect(useSerialMonitorStore.getState().baud).toBe(9600);
    const before = opens().length;
    emit('serial:error', { port: '/dev/ttyUSB0', message: 'glitch' });
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    expect(opens().slice(before)).toEqual([{ port: '/dev/ttyUSB0', baud }]);
    expect(useSerialMonitorStore.getState().state).toBe('connected');
    expect(useSerialMonitorStore.getState().baud).toBe(9600);
  });
});

describe('what the monitor tells a screen reader', () => {
  const notice = () => useSerialMonitorStore.getState().notice?.text;

  it('tells a connection made, lost, made again and ended, and nothing around a board action', async () => {
    vi.useFakeTimers();
    await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
    expect(notice()).toBe('Connected to /dev/ttyUSB0 at 9600 baud.');
    emit('serial:error', { port: '/dev/ttyUSB0', message: 'device gone' });
    expect(notice()).toBe('Connection to /dev/ttyUSB0 lost: device gone. Reconnecting…');
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    expect(notice()).toBe('Reconnected to /dev/ttyUSB0.');
    await useSerialMonitorStore.getState().disconnectForUpload();
    await useSerialMonitorStore.getState().reconnectIfWasConnected();
    expect(useSerialMonitorStore.getState().state).toBe('connected');
    expect(notice()).toBe('Reconnected to /dev/ttyUSB0.');
    await useSerialMonitorStore.getState().disconnect();
    expect(notice()).toBe('Disconnected from /dev/ttyUSB0.');
  });

  it('tells received lines only when asked to', async () => {
    vi.useFakeTimers();
    await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
    emit('serial:data', { port: '/dev/ttyUSB0', bytes: [...new TextEncoder().encode('quiet\n')] });
    expect(notice()).toBe('Connected to /dev/ttyUSB0 at 9600 baud.');
    useSerialMonitorStore.getState().setSpeakLines(true);
    emit('serial:data', { port: '/dev/ttyUSB0', bytes: [...new TextEncoder().encode('ready\n')] });
    expect(notice()).toBe('Received: ready');
    emit('serial:data', { port: '/dev/ttyUSB0', bytes: [...new TextEncoder().encode('a\nb\nc\n')] });
    expect(notice()).toBe('Received: ready');
    await vi.advanceTimersByTimeAsync(3000);
    expect(notice()).toBe('3 lines received. Last: c');
    useSerialMonitorStore.getState().setSpeakLines(false);
  });

  it('in the desktop window says a connection made and a line received at once after it, both', async () => {
    vi.useFakeTimers();
    const velka = (window as unknown as { __velka: { transport?: string } }).__velka;
    velka.transport = 'webview';
    try {
      await vi.advanceTimersByTimeAsync(10_000); // past the pace of the lines told before
      useSerialMonitorStore.getState().setSpeakLines(true);
      await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
      emit('serial:data', { port: '/dev/ttyUSB0', bytes: [...new TextEncoder().encode('ready\n')] });
      await vi.advanceTimersByTimeAsync(500);
      const said = sent.filter((s) => s.cmd === 'plugin:event|emit').map((s) => (s.args.payload as { text: string }).text);
      expect(said).toEqual(['Connected to /dev/ttyUSB0 at 9600 baud.', 'Received: ready']);
    } finally {
      delete velka.transport;
      useSerialMonitorStore.getState().setSpeakLines(false);
    }
  });
});

describe('what live monitoring tells a screen reader', () => {
  it('in the desktop window: started with its port, stopped, a start that failed as a failure, nothing around a board action', async () => {
    const velka = (window as unknown as { __velka: { transport?: string } }).__velka;
    velka.transport = 'webview';
    const said = () => sent.filter((s) => s.cmd === 'plugin:event|emit').map((s) => s.args.payload as { text: string; assertive: boolean });
    try {
      await useLiveMonitorStore.getState().toggle();
      await useLiveMonitorStore.getState().disable({ internal: true });
      await useLiveMonitorStore.getState().enable({ internal: true });
      await useLiveMonitorStore.getState().toggle();
      handlers.serial_open = () => { throw 'Port not found: /dev/ttyUSB0'; };
      await useLiveMonitorStore.getState().toggle();
      expect(useLiveMonitorStore.getState().enabled).toBe(false);
      expect(said()).toEqual([
        { text: 'Monitoring started (port /dev/ttyUSB0)', assertive: false },
        { text: 'Monitoring stopped', assertive: false },
        { text: 'Monitoring did not start: Port not found: /dev/ttyUSB0', assertive: true },
      ]);
      expect(toasts()).toEqual(['error: Serial connect failed: Port not found: /dev/ttyUSB0']);
      expect(useSerialMonitorStore.getState().notice?.text).toBe('Monitoring stopped');
    } finally {
      delete velka.transport;
    }
  });
});

describe('live monitoring', () => {
  const snapshot = (d0: number) => ({
    p: [true, false], m: [], c: [], t: [3], d: [d0], r: [1.5, null], board_millis: 1234, c_done: [], t_done: [true],
  });

  it('builds keys and values from one snapshot', () => {
    const map = buildByAddress(snapshot(-1), new Set(['D0']));
    expect(Object.fromEntries(map)).toEqual({
      P0: { kind: 'bit', on: true }, P1: { kind: 'bit', on: false },
      T0: { kind: 'num', value: 3 }, D0: { kind: 'num', value: -1, dtype: 'u16' },
      R0: { kind: 'num', value: 1.5, dtype: 'f32' }, R1: { kind: 'num', value: null, dtype: 'f32' },
      'T0#done': { kind: 'bit', on: true },
    });
  });

  it('a word that is not a number is kept as no value, never as the text', () => {
    const map = buildByAddress({ ...snapshot(0), d: ['7' as unknown as number, 2] }, new Set(['D0']));
    expect([map.get('D0'), map.get('D1')]).toEqual([{ kind: 'num', value: null, dtype: 'u16' }, { kind: 'num', value: 2 }]);
  });

  it('enabling at 9600 opens at 115200, keeps the monitor rate, goes stale 500 ms after the last frame', async () => {
    vi.useFakeTimers();
    useSerialMonitorStore.getState().setBaud(9600);
    await useSerialMonitorStore.getState().connect('/dev/ttyUSB0', 9600);
    await useLiveMonitorStore.getState().enable();
    expect(opens().map((o) => o.baud)).toEqual([9600, 115200]);
    expect(useSerialMonitorStore.getState()).toMatchObject({ state: 'connected', baud: 9600 });
    emit('ladder:monitoring', { port: '/dev/ttyUSB0', frame: { seq: 1, snapshot: snapshot(7) } });
    const live = useLiveMonitorStore.getState();
    expect(live.lastFrameAt).toBeGreaterThan(0);
    expect(live.boardMillis).toBe(1234);
    expect(live.byAddress.get('D0')).toEqual({ kind: 'num', value: 7 });
    expect(live.latest?.frame.seq).toBe(1);
    await vi.advanceTimersByTimeAsync(499);
    expect(useLiveMonitorStore.getState().lastFrameAt).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(useLiveMonitorStore.getState()).toMatchObject({ lastFrameAt: 0, boardMillis: 0 });
    expect(useLiveMonitorStore.getState().byAddress.get('D0')).toEqual({ kind: 'num', value: 7 });
    await useLiveMonitorStore.getState().disable();
    emit('ladder:monitoring', { port: '/dev/ttyUSB0', frame: { seq: 2, snapshot: snapshot(8) } });
    expect(useLiveMonitorStore.getState()).toMatchObject({ enabled: false, lastFrameAt: 0, latest: null });
    expect(useSerialMonitorStore.getState().state).toBe('idle');
  });

  it('enabling without a selected port shows the toast and leaves the monitor alone', async () => {
    useSerialPortsStore.setState({ selectedPort: null });
    await useLiveMonitorStore.getState().enable();
    expect(opens()).toEqual([]);
    expect(toasts()).toEqual(['error: Select a port first (click the ▾ on the right of the status bar). Monitoring cannot start.']);
  });
});

describe('monitor text buffer', () => {
  it('keeps the newest 200,000 characters after 300,000 arrive', () => {
    const buffer = new MonitorTextBuffer();
    for (let i = 0; i < 300; i++) buffer.append(buffer.publish(), String(i % 10).repeat(1000));
    const text = buffer.publish();
    expect(text.length).toBe(200_000);
    expect(text.slice(0, 1000)).toBe('0'.repeat(1000));
    expect(text.slice(-1000)).toBe('9'.repeat(1000));
  });

  it('drains appended chunks, and a rebuild after a reset or an outside change', () => {
    const buffer = new MonitorTextBuffer(10);
    expect(buffer.drain('')).toEqual({ rebuild: true });
    buffer.append('', 'ab');
    buffer.append(buffer.publish(), 'cd');
    let text = buffer.publish();
    expect(buffer.drain(text)).toEqual({ rebuild: false, append: 'abcd' });
    buffer.append(text, '0123456789');
    text = buffer.publish();
    expect(text).toBe('0123456789');
    expect(buffer.drain(text)).toEqual({ rebuild: true });
    expect(buffer.drain('changed')).toEqual({ rebuild: true });
    buffer.append('changed', '!');
    expect(buffer.publish()).toBe('changed!');
  });
});
