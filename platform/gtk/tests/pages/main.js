// Checks the main window runs against the GTK host; the WebDriver test
// reads window.__results when `done` is set.
'use strict';
(() => {
  const results = {};
  window.__results = results;
  const velka = window.__velka;
  const events = [];
  let splashReport = null;
  velka.listen('test-event', (e) => events.push(e.payload));
  velka.listen('splash-reported', (e) => { splashReport = e.payload; });

  function waitFor(predicate, ms) {
    return new Promise((resolve, reject) => {
      const start = Date.now();
      const tick = () => {
        if (predicate()) resolve();
        else if (Date.now() - start > ms) reject('timed out');
        else setTimeout(tick, 10);
      };
      tick();
    });
  }

  function show(name, entry) {
    const row = document.createElement('tr');
    const key = document.createElement('td');
    key.textContent = name;
    const value = document.createElement('td');
    value.className = entry.ok ? 'ok' : 'failed';
    value.textContent = JSON.stringify(entry.value);
    row.append(key, value);
    document.getElementById('results').append(row);
  }

  async function check(name, fn) {
    let entry;
    try {
      entry = { ok: true, value: await fn() };
    } catch (e) {
      entry = { ok: false, value: e instanceof Error ? String(e) : e };
    }
    results[name] = entry;
    show(name, entry);
  }

  async function headers(path) {
    const r = await fetch(path);
    return {
      status: r.status,
      type: r.headers.get('Content-Type'),
      csp: r.headers.get('Content-Security-Policy'),
      length: (await r.text()).length,
    };
  }

  (async () => {
    await check('transport', () => velka.transport);
    await check('ping', () => velka.invoke('ping'));
    await check('slow', async () => {
      const start = performance.now();
      const value = await velka.invoke('slow');
      return { value, elapsed: performance.now() - start };
    });
    await check('emit', async () => {
      await velka.invoke('emit', { n: 42 });
      await waitFor(() => events.length > 0, 5000);
      return events[0];
    });
    await check('echo_raw', () => velka.invoke('echo', new Uint8Array([0, 1, 2, 250, 255])));
    await check('echo_args', () => velka.invoke('echo', { a: [1, 'two', null], text: 'grüße ✓' }));
    await check('fail', () => velka.invoke('fail'));
    await check('unknown', () => velka.invoke('no_such_command'));
    await check('fs_refused', () => velka.invoke('plugin:fs|read_file', { path: '/etc/hostname' }));
    await check('clipboard', async () => {
      await velka.invoke('plugin:clipboard|write_text', { text: 'velka ✓ 123' });
      return velka.invoke('plugin:clipboard|read_text');
    });
    await check('clipboard_bad', () => velka.invoke('plugin:clipboard|write_text', { text: 5 }));
    await check('is_maximized', () => velka.invoke('plugin:window|is_maximized'));
    await check('set_title', () => velka.invoke('plugin:window|set_title', { title: 'VELKA renamed' }));
    await check('window_unknown', () => velka.invoke('plugin:window|is_maximized', { label: 'nope' }));
    await check('message_bad', () => velka.invoke('plugin:dialog|message', { kind: 'error' }));
    await check('asset', () => headers('/main.js'));
    await check('page', () => headers('/index.html'));
    await check('bridge', () => headers('/__velka/bridge.js'));
    await check('missing', async () => {
      const r = await fetch('/no/such/file.js');
      return { status: r.status, text: await r.text() };
    });
    await check('inline_script', () => {
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.append(s);
      return window.__inlineRan === true ? 'ran' : 'blocked';
    });
    await check('splash', async () => {
      if (splashReport === null) splashReport = await velka.invoke('splash_report');
      await waitFor(() => splashReport !== null, 10000);
      return splashReport;
    });
    await check('window_ops', () => velka.invoke('window_ops'));
    results.done = true;
    document.getElementById('status').textContent = 'checks done';
  })();
})();
