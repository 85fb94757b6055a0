// Browser test of the loopback transport: Debian's Chromium opens the test
// host's address and drives its test page through the bridge; pages and
// requests without the token, with a wrong one, under another host name or
// from another origin are refused.
//
//   node web/e2e/loopback.mjs <loopback_test_host> [screenshot.png]
//
// The test host prints its address on its first line and ends when the page
// closes the main window.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const DESKTOP_ONLY = 'plugin:dialog|open: native dialogs need a desktop; this studio runs without one';

const [hostBinary, screenshot] = process.argv.slice(2);
if (!hostBinary) {
  console.error('usage: node web/e2e/loopback.mjs <loopback_test_host> [screenshot.png]');
  process.exit(2);
}

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  console.error(`loopback e2e: cannot load playwright-core (${e.message}).\n` +
    'web/node_modules is missing or incomplete: run scripts/setup, which runs `npm ci` in web/.');
  process.exit(1);
}

let failures = 0;
let passes = 0;
async function step(name, body) {
  try {
    await body();
    passes += 1;
    console.log(`ok - ${name}`);
  } catch (e) {
    failures += 1;
    console.log(`not ok - ${name}\n  ${String(e && e.stack || e).replace(/\n/g, '\n  ')}`);
  }
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms); }),
  ]);
}

function startHost() {
  const child = spawn(hostBinary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const address = new Promise((resolve, reject) => {
    let buffer = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      const nl = buffer.indexOf('\n');
      if (nl >= 0) resolve(buffer.slice(0, nl).trim());
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the test host ended (code ${code}) before printing its address`)));
  });
  return { child, exited, address: withTimeout(address, 30000, 'test host address') };
}

// A plain request from Node, where any header may be set.
function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// A second local server whose page tries to reach the host from its own
// origin, with the host's cookie in the same browser.
function startForeignServer(target) {
  const page = `<!doctype html><meta charset="utf-8"><title>foreign</title><script>
    const target = ${JSON.stringify(target)};
    const body = JSON.stringify({ cmd: 'emit', window: 'main', args: { from: 'foreign' } });
    const tries = [
      fetch(target + '/invoke', { method: 'POST', credentials: 'include',
                                  headers: { 'Content-Type': 'text/plain' }, body }),
      fetch(target + '/invoke', { method: 'POST', credentials: 'include',
                                  headers: { 'Content-Type': 'application/json' }, body }),
      fetch(target + '/index.html', { mode: 'no-cors', credentials: 'include' }),
      fetch(target + '/__velka/bridge.js', { credentials: 'include' }),
    ];
    Promise.allSettled(tries).then((r) => {
      window.__outcomes = r.map((x) => x.status === 'fulfilled' ? x.value.type + ':' + x.value.status : 'failed');
      document.title = 'done';
    });
  </script>`;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const host = startHost();
let browser;
let foreign;
try {
  const address = await host.address;
  const url = new URL(address);
  const origin = url.origin;
  const token = url.searchParams.get('token');
  const port = url.port;
  console.log(`# host at ${origin}`);
  assert.match(token, /^[0-9a-f]{64}$/);

  // launch() gives the browser a fresh profile folder of its own.
  browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
  const context = await browser.newContext({ viewport: { width: 800, height: 480 } });
  const page = await context.newPage();

  await step('the address sets the cookie and lands on the index without the token', async () => {
    const response = await page.goto(address);
    assert.equal(response.status(), 200);
    assert.equal(page.url(), `${origin}/index.html`);
    const cookies = await context.cookies(origin);
    const cookie = cookies.find((c) => c.name === 'velka_token');
    assert.ok(cookie, 'velka_token cookie');
    assert.equal(cookie.value, token);
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.equal(await page.evaluate(() => document.cookie), '');
  });

  let results = {};
  await step('the page talks to the host through the bridge', async () => {
    await page.waitForSelector('body[data-done="true"]', { timeout: 30000 });
    results = await page.evaluate(() => window.__results);
    assert.equal(await page.evaluate(() => window.__velka.transport), 'loopback');
  });
  await step('ping answers pong', async () => {
    assert.deepEqual(results.ping, { ok: true, value: 'pong' });
  });
  await step('an asynchronous command resolves', async () => {
    assert.deepEqual(results.slow, { ok: true, value: { slept_ms: 100 } });
  });
  await step('an emitted event reaches the listener', async () => {
    assert.equal(results.event.ok, true, JSON.stringify(results.event));
    assert.equal(typeof results.event.value.try, 'number');
  });
  await step('bytes travel as a raw payload', async () => {
    assert.deepEqual(results.bytes, { ok: true, value: [0, 1, 254, 255] });
  });
  await step('a native dialog answers that it needs a desktop', async () => {
    assert.deepEqual(results.dialog, { ok: false, value: DESKTOP_ONLY });
  });
  await step('concurrent asynchronous calls all resolve', async () => {
    const values = await page.evaluate(() =>
      Promise.all(Array.from({ length: 12 }, (_, i) => window.__velka.invoke('slow', { ms: 50 + i }))));
    assert.deepEqual(values, Array.from({ length: 12 }, (_, i) => ({ slept_ms: 50 + i })));
  });
  if (screenshot) {
    await step('screenshot', async () => {
      await page.screenshot({ path: path.resolve(screenshot) });
      console.log(`# screenshot: ${path.resolve(screenshot)}`);
    });
  }

  // One context without the cookie for the refused page loads.
  const stranger = await browser.newContext();
  const strangerPage = await stranger.newPage();
  await step('a page without the token is refused', async () => {
    const response = await strangerPage.goto(`${origin}/index.html`);
    assert.equal(response.status(), 403);
    assert.equal((await stranger.cookies(origin)).length, 0);
  });

  await step('a wrong token is refused and sets no cookie', async () => {
    const wrong = token.slice(0, -1) + (token.endsWith('0') ? '1' : '0');
    const response = await strangerPage.goto(`${origin}/?token=${wrong}`);
    assert.equal(response.status(), 403);
    assert.equal((await stranger.cookies(origin)).length, 0);
  });

  await step('another host name for the same address is refused (rebinding)', async () => {
    const response = await strangerPage.goto(`http://localhost:${port}/?token=${token}`);
    assert.equal(response.status(), 403);
    assert.equal((await stranger.cookies(`http://localhost:${port}`)).length, 0);
  });
  await stranger.close();

  await step('a page of another origin cannot reach the host, cookie or not', async () => {
    foreign = await startForeignServer(origin);
    const foreignOrigin = `http://127.0.0.1:${foreign.address().port}`;
    // The main page counts events sent on the foreign page's behalf.
    await page.evaluate(() => {
      window.__foreignEvents = 0;
      window.__velka.listen('test-event', (e) => { if (e.payload && e.payload.from === 'foreign') window.__foreignEvents += 1; });
    });
    const other = await context.newPage();
    // The host's own answers, read from the browser's network log: calls
    // blocked for want of CORS headers show no response to the page.
    const cdp = await context.newCDPSession(other);
    await cdp.send('Network.enable');
    // The status comes from the network service and the request from the
    // renderer, in either order: the two are joined when read.
    const sent = new Map();
    const statuses = new Map();
    cdp.on('Network.requestWillBeSent', (e) => sent.set(e.requestId, `${e.request.method} ${e.request.url}`));
    cdp.on('Network.responseReceivedExtraInfo', (e) => statuses.set(e.requestId, e.statusCode));
    const hostAnswers = () => [...statuses].filter(([id]) => sent.get(id)?.includes(` ${origin}/`))
      .map(([id, status]) => `${sent.get(id).replace(origin, '')} ${status}`);
    await other.goto(`${foreignOrigin}/foreign.html`);
    await other.waitForFunction(() => document.title === 'done', null, { timeout: 15000 });
    const outcomes = await other.evaluate(() => window.__outcomes);
    const end = Date.now() + 5000;
    while (Date.now() < end && hostAnswers().length < 4) await new Promise((r) => setTimeout(r, 20));
    const answers = hostAnswers();
    // Nothing readable came back to the page ...
    assert.deepEqual(outcomes, ['failed', 'failed', 'opaque:0', 'failed']);
    // ... and the host itself refused every request, the preflight of the
    // JSON call included.
    console.log(`# the host's answers to the foreign page: ${answers.join(', ')}`);
    if (answers.length !== 4) console.log(`# requests: ${JSON.stringify([...sent])}; statuses: ${JSON.stringify([...statuses])}`);
    assert.deepEqual(answers.sort(), [
      'GET /__velka/bridge.js 403',
      'GET /index.html 403',
      'OPTIONS /invoke 403',
      'POST /invoke 403',
    ]);
    // The page's own calls still work, and no event was sent for the foreign
    // page: events arrive in order, so one would have come before this one.
    assert.equal(await page.evaluate(() => window.__velka.invoke('ping')), 'pong');
    await page.evaluate(() => new Promise((resolve) => {
      const stop = window.__velka.listen('test-event', (e) => {
        if (e.payload && e.payload.from === 'main') { stop(); resolve(); }
      });
      window.__velka.invoke('emit', { from: 'main' });
    }));
    assert.equal(await page.evaluate(() => window.__foreignEvents), 0);
    await other.close();
  });

  await step('requests from outside the browser need the token, the host name and the origin', async () => {
    const call = JSON.stringify({ cmd: 'ping', window: 'main' });
    const json = { 'Content-Type': 'application/json' };
    const good = await request(`${origin}/invoke`, { method: 'POST', headers: { ...json, 'X-Velka-Token': token }, body: call });
    assert.equal(good.status, 200);
    assert.deepEqual(JSON.parse(good.text), { ok: true, value: 'pong' });
    const cases = [
      { what: 'no token', headers: { ...json } },
      { what: 'wrong token', headers: { ...json, 'X-Velka-Token': 'f'.repeat(64) } },
      { what: 'foreign origin', headers: { ...json, 'X-Velka-Token': token, Origin: 'http://evil.example' } },
      { what: 'wrong host', headers: { ...json, 'X-Velka-Token': token, Host: `localhost:${port}` } },
    ];
    for (const c of cases) {
      const res = await request(`${origin}/invoke`, { method: 'POST', headers: c.headers, body: call });
      assert.equal(res.status, 403, c.what);
      assert.equal(res.headers['access-control-allow-origin'], undefined, c.what);
    }
  });

  await step('closing the main window ends the host with code 0', async () => {
    assert.equal(await page.evaluate(() => window.__velka.invoke('plugin:window|close')), null);
    const { code, signal } = await withTimeout(host.exited, 20000, 'host exit');
    assert.equal(signal, null);
    assert.equal(code, 0);
  });
} catch (e) {
  failures += 1;
  console.log(`not ok - set-up\n  ${String(e && e.stack || e)}`);
} finally {
  if (browser) await browser.close();
  if (foreign) foreign.close();
  if (host.child.exitCode === null && host.child.signalCode === null) host.child.kill('SIGKILL');
}

console.log(`${passes} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
