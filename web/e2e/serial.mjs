// The serial monitor in Chromium against the real studio over the loopback
// transport, with socat joining a pseudo-terminal (the studio's port) to a
// Unix socket that this script holds as the board: text sent with CR LF
// arrives as its bytes, received bytes show in the hex view, and a peer
// that disappears runs the reconnect schedule to its error state.
//
//   node web/e2e/serial.mjs <velka-studio> <scratch folder>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { CHROMIUM, CHROMIUM_ARGS, loadChromium, scratchHome, Skip, startStudio, steps } from './rig.mjs';

const [studio, scratchArg] = process.argv.slice(2);
if (!studio || !scratchArg) {
  console.error('usage: node web/e2e/serial.mjs <velka-studio> <scratch folder>');
  process.exit(2);
}
if (spawnSync('socat', ['-V']).status !== 0) {
  console.log('ok - serial monitor # SKIP socat is not installed (scripts/setup)');
  process.exit(0);
}
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const port = path.join(scratch, 'ttyBOARD');
const socket = path.join(scratch, 'board.sock');

/** Waits until `probe` answers true, checking every 20 ms. */
async function until(probe, what, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await probe()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The board: socat makes the pty and hands its bytes to the socket we accept.
const socat = spawn('socat', [`pty,raw,echo=0,link=${port}`, `UNIX-LISTEN:${socket}`], { stdio: 'ignore' });
await until(() => fs.existsSync(port) && fs.existsSync(socket), 'the socat pair');
const board = net.connect(socket);
let received = Buffer.alloc(0);
board.on('data', (chunk) => { received = Buffer.concat([received, chunk]); });
board.on('error', () => {});
await new Promise((resolve) => board.once('connect', resolve));

const { step, finish } = steps();
const running = startStudio(studio, [], env);
const address = await running.address;
const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
const pageErrors = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The port chosen in an earlier run, as the picker remembers it.
  await context.addInitScript((p) => localStorage.setItem('velka:serialPort', p), port);
  const page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(address);
  await page.waitForSelector('.shell');
  const stateLine = () => page.locator('.monitor__state').textContent();
  const monitorText = () => page.locator('.monitor__text').textContent();

  await step('the status bar shows the remembered port and the monitor connects to it', async () => {
    assert.equal(await page.locator('.serial-picker__button').textContent(), `${port} ▾`);
    if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
    await page.click('.bottompanel__tab[data-tab="monitor"]');
    assert.equal(await page.locator('.monitor__port').textContent(), port);
    await page.click('.monitor__btn[data-action="connect"]');
    await page.waitForSelector('.monitor[data-monitor-state="connected"]');
    assert.equal(await stateLine(), 'Connected');
    assert.equal(await page.locator('.monitor__btn[data-action="connect"]').textContent(), 'Disconnect');
  });

  await step('"hi" with CR LF arrives at the board as 68 69 0D 0A and is echoed', async () => {
    await page.selectOption('select[aria-label="line ending"]', 'crlf');
    await page.fill('input[aria-label="Send text"]', 'hi');
    await page.keyboard.press('Enter');
    await until(() => received.length >= 4, 'four bytes at the board');
    assert.deepEqual([...received], [0x68, 0x69, 0x0d, 0x0a]);
    assert.equal(await page.locator('input[aria-label="Send text"]').inputValue(), '');
    await until(async () => (await monitorText()) === '> hi\n', 'the echo');
  });

  await step('text from the board shows as text, then as hex bytes in the hex view', async () => {
    board.write('ok\n');
    await until(async () => (await monitorText()) === '> hi\nok\n', 'the board text');
    await page.click('button[aria-label="view mode toggle"]');
    assert.equal(await page.getAttribute('button[aria-label="view mode toggle"]', 'aria-pressed'), 'true');
    await until(async () => (await monitorText()) === '-- HEX mode --\n', 'the hex marker');
    board.write(Buffer.from([0x41, 0x0a, 0x42]));
    await until(async () => (await monitorText()) === '-- HEX mode --\n41 0A\n42 ', 'the hex bytes');
    received = Buffer.alloc(0);
    await page.selectOption('select[aria-label="line ending"]', 'none');
    await page.fill('input[aria-label="Send text"]', 'AB CD01');
    await page.click('.monitor__input .monitor__btn--primary');
    await until(() => received.length >= 3, 'three hex bytes at the board');
    assert.deepEqual([...received], [0xab, 0xcd, 0x01]);
    await until(async () => (await monitorText()).endsWith('42 > AB CD 01 \n'), 'the hex echo');
  });

  await step('a board that disappears runs five reconnect attempts, then the error state and one toast', async () => {
    const opens = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/invoke') && (r.postData() ?? '').includes('"serial_open"')) opens.push(Date.now());
    });
    board.destroy();
    socat.kill('SIGKILL');
    const gone = Date.now();
    await page.waitForSelector('.monitor[data-monitor-state="reconnecting"]', { timeout: 5000 });
    assert.match(await page.locator('.monitor__btn[data-action="connect"]').textContent(), /^Abort$/);
    await page.waitForSelector('.monitor[data-monitor-state="error"]', { timeout: 30000 });
    const took = Date.now() - gone;
    assert.equal(opens.length, 5, `attempts: ${opens.map((t) => t - gone).join(', ')}`);
    assert.ok(took >= 15000 && took < 25000, `the schedule took ${took} ms`);
    assert.equal(await stateLine(), 'Error: Auto-reconnect failed 5 times — manual reconnect required');
    const toasts = await page.locator('.toast--error .toast__message').allTextContents();
    assert.deepEqual(toasts.filter((t) => t.startsWith('Serial auto-reconnect failed')), [
      'Serial auto-reconnect failed 5 times. Check the board connection and press [Connect] again.',
    ]);
    assert.equal(await page.locator('.monitor__btn[data-action="connect"]').textContent(), 'Connect');
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await browser.close();
  running.stop();
  board.destroy();
  if (socat.exitCode === null) socat.kill('SIGKILL');
}
finish();
