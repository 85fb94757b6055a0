// The serial monitor in Chromium against the real studio over the loopback
// transport, with socat joining a pseudo-terminal (the studio's port) to a
// Unix socket that this script holds as the board: text sent with CR LF
// arrives as its bytes, received bytes show in the hex view, a long line
// of binary wraps inside the monitor, the log follows new text at its end
// but keeps a view the user scrolled up, the log's text is a Tab stop
// holding its lines that no key edits, Connect is named by its port, a
// connection made or lost is told and received lines are told on request,
// and a peer that disappears runs the reconnect schedule to its error
// state. Then a motor starter with a rung that keeps D10 at 5, built by the
// studio itself, runs in the simulator: monitoring started and stopped are
// told, live values arrive and go stale when its frames stop, a value write
// from the popup is confirmed, a write to D10 gives the mismatch text, a
// write list imported from CSV is written in one go, and the output coil's
// name carries its state, Ctrl+1 on it told by the cell.
//
//   node web/e2e/serial.mjs <velka-studio> <scratch folder> [<sample.vk2> <avrsim>]
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { loadChromium, pageHelpers, scratchHome, scriptArgs, Skip, startSession, steps, until } from './rig.mjs';

const [studio, scratchArg, sample, avrsim] = scriptArgs('web/e2e/serial.mjs <velka-studio> <scratch folder>');
if (spawnSync('socat', ['-V']).status !== 0) {
  console.log('ok - serial monitor # SKIP socat is not installed (scripts/setup)');
  process.exit(0);
}
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const port = path.join(scratch, 'ttyBOARD');
const socket = path.join(scratch, 'board.sock');

// The board: socat makes the pty and hands its bytes to the socket we accept.
const socat = spawn('socat', [`pty,raw,echo=0,link=${port}`, `UNIX-LISTEN:${socket}`], { stdio: 'ignore' });
await until(() => fs.existsSync(port) && fs.existsSync(socket), 'the socat pair');
const board = net.connect(socket);
let received = Buffer.alloc(0);
board.on('data', (chunk) => { received = Buffer.concat([received, chunk]); });
board.on('error', () => {});
await new Promise((resolve) => board.once('connect', resolve));

// The sample as the interface opens it: the same program with a monitoring
// period of 1000 ms, which the writes take for their confirmation waits
// (the simulator runs slower than real time). The firmware is built from
// the sample itself (frames every 50 ms of simulated time).
async function simulatedBoard(page) {
  const { invoke } = pageHelpers(page);
  const original = await invoke('open_project', { path: path.resolve(sample) });
  assert.ok(original.ok, JSON.stringify(original.value));
  const built = await invoke('build_sketch', {
    project: original.value, boardId: original.value.board.target, checkDuplicateCoils: true, ladderEnabled: true,
  });
  assert.ok(built.ok && built.value.success, JSON.stringify(built.value).slice(0, 2000));
  const dir = /Sketch directory: (.*)\n/.exec(built.value.log)?.[1];
  assert.ok(dir, 'the build log names its sketch directory');
  const elf = fs.readdirSync(path.join(dir, 'build')).find((f) => f.endsWith('.elf'));
  assert.ok(elf, 'the build left an ELF');
  const sim = spawn(avrsim, [path.join(dir, 'build', elf)], { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    let out = '';
    sim.stdout.setEncoding('utf8');
    sim.stdout.on('data', (c) => { out += c; });
    await until(() => /^ready$/m.test(out), 'the simulator', 30000);
    const uart = /^uart0 (\S+)$/m.exec(out)[1];

    const copy = path.join(scratch, 'Motor.vk2');
    fs.writeFileSync(copy, fs.readFileSync(sample, 'utf8').replace('period_ms = 50', 'period_ms = 1000'));
    await page.evaluate((p) => localStorage.setItem('velka:serialPort', p), uart);
    await page.route('**/invoke', (route) => {
      const body = route.request().postDataJSON();
      if (body && body.cmd === 'plugin:dialog|open') {
        const csv = JSON.stringify(body.args ?? {}).includes('csv');
        return route.fulfill({ json: { ok: true, value: csv ? path.join(scratch, 'writes.csv') : copy } });
      }
      return route.continue();
    });
    await page.reload();
    await page.waitForSelector('.shell');
    await page.keyboard.press('Control+o');
    await page.waitForFunction(() => document.title.startsWith('Motor.vk2'));
    if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
    await page.click('.bottompanel__tab[data-tab="monitor"]');

    const live = page.locator('.monitor__btn--live');
    const told = () => page.textContent('.monitor [data-notice]');
    await live.click();
    await page.waitForSelector('.monitor__btn--live[data-frames="fresh"]', { timeout: 30000 });
    assert.equal(await told(), `Monitoring started (port ${uart})`);
    assert.equal(await live.getAttribute('aria-pressed'), 'true');
    assert.equal(await page.locator('input[aria-label="Send text"]').isDisabled(), true);

    // The popup of the Run menu: the current value comes from the frames.
    await page.click('.menubar__title[data-menu="run"]');
    await page.click('.menubar__dropdown .menu__item:has-text("Write Value to Arduino")');
    const popup = page.locator('.memory-force-popup');
    await popup.locator('input[aria-label="Memory address to write"]').fill('m5');
    await until(async () => (await popup.locator('.memory-force-popup__current').textContent()) === 'Now OFF', 'M5 off');
    await popup.locator('input[aria-label="Value to write"]').fill('1');
    await popup.locator('input[aria-label="Value to write"]').press('Enter');
    await page.locator('.toast--success .toast__message:text-is("Wrote 1 to M5")').waitFor({ timeout: 30000 });
    await until(async () => (await popup.locator('.memory-force-popup__current').textContent()) === 'Now ON', 'M5 on');
    assert.equal(await popup.locator('input[aria-label="Value to write"]').inputValue(), '');
    // A rung moves 5 into D10 on every scan: the write is answered with what the board keeps.
    await popup.locator('input[aria-label="Memory address to write"]').fill('D10');
    await popup.locator('input[aria-label="Value to write"]').fill('7');
    await popup.locator('button[aria-label="Write value to Arduino"]').click();
    await popup.locator('.memory-force-popup__warning:not(:empty)').waitFor({ timeout: 30000 });
    assert.equal(await popup.locator('.memory-force-popup__warning').textContent(),
      'Sent 7 to D10, but its current value is 5. The ladder may be overwriting this address.');
    assert.equal(await popup.locator('input[aria-label="Value to write"]').inputValue(), '');
    await popup.locator('button[aria-label="Close write value to Arduino"]').click();

    // The write list from CSV, written in one go.
    fs.writeFileSync(path.join(scratch, 'writes.csv'), 'address,value\nD3,-1234\nM6,1\nM7,\n');
    await page.click('.menubar__title[data-menu="run"]');
    await page.click('.menubar__dropdown .menu__item:has-text("Memory Write List")');
    const list = page.locator('.memory-write-modal');
    await list.locator('button[aria-label="Import write memory value list"]').click();
    await until(async () => (await list.locator('tbody tr').count()) === 3, 'three imported rows');
    await list.locator('button[aria-label="Write all"]').click();
    await page.locator('.toast--success .toast__message:text-is("Wrote 2 memory values")').waitFor({ timeout: 60000 });
    await until(async () => (await list.locator('td[aria-label="D3 current value"]').textContent()) === '-1234', 'D3 live');
    assert.equal(await list.locator('td[aria-label="M6 current value"]').textContent(), 'ON');
    // The project leaves the counters to the board: its facts bound them at C99.
    fs.writeFileSync(path.join(scratch, 'writes.csv'), 'address,value\nD31,1\nC100,1\n');
    await list.locator('button[aria-label="Import write memory value list"]').click();
    await list.locator('.memory-write-modal__messages li').first().waitFor({ timeout: 5000 });
    assert.deepEqual(await list.locator('.memory-write-modal__messages li').allTextContents(),
      ['Row 2: C100 is out of board range (C0~C99)']);
    await list.locator('button[aria-label="Close write memory value"]').click();

    // The output coil under the cursor: its name carries its state, and Ctrl+1 on it is told by the
    // cell itself (in a browser through the editor's status region).
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    const coil = page.locator('.ladder-grid g.ladder-cell[data-row="0"][data-col="3"] [role="gridcell"]');
    await until(async () => (await coil.getAttribute('aria-label')) === 'Output Coil cell at row 0, col 3: motor_run, P32, off', 'the coil named off');
    await page.click('.ladder-grid g.ladder-cell[data-row="0"][data-col="3"] rect.ladder-cell__hit');
    await page.keyboard.press('Control+1');
    await page.locator('.toast--success .toast__message:text-is("Wrote 1 to P32")').waitFor({ timeout: 30000 });
    await until(async () => (await page.textContent('.ladder-editor [data-live-told]')) === 'motor_run, P32, on', 'the change told');
    assert.equal(await coil.getAttribute('aria-label'), 'Output Coil cell at row 0, col 3: motor_run, P32, on');

    // Frames stop with the simulator: the values go stale.
    sim.stdin.write('quit\n');
    await page.waitForSelector('.monitor__btn--live[data-frames="stale"]', { timeout: 5000 });
    await live.click();
    await until(async () => (await told()) === 'Monitoring stopped', 'monitoring stopped told');
    assert.equal(await coil.getAttribute('aria-label'), 'Output Coil cell at row 0, col 3: motor_run, P32');
  } finally {
    if (sim.exitCode === null) sim.kill('SIGKILL');
  }
}

const { step, finish, watch } = steps();
const { address, browser, close } = await startSession(chromium, studio, [], env);
const pageErrors = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The port chosen in an earlier run, as the picker remembers it.
  await context.addInitScript((p) => { if (!localStorage.getItem('velka:serialPort')) localStorage.setItem('velka:serialPort', p); }, port);
  const page = await context.newPage();
  watch(page, scratch);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await pageHelpers(page).showShell(address);
  const stateLine = () => page.locator('.monitor__state').textContent();
  const monitorText = () => page.locator('.monitor__text').textContent();
  const told = () => page.locator('.monitor [data-notice]').textContent();

  await step('the status bar shows the remembered port and the monitor connects to it', async () => {
    assert.equal(await page.locator('.serial-picker__button').textContent(), `${port} ▾`);
    if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
    await page.click('.bottompanel__tab[data-tab="monitor"]');
    assert.equal(await page.locator('.monitor__port').textContent(), port);
    assert.equal(await page.getAttribute('.monitor__btn[data-action="connect"]', 'aria-label'), `Connect to ${port}`);
    await page.click('.monitor__btn[data-action="connect"]');
    await page.waitForSelector('.monitor[data-monitor-state="connected"]');
    assert.equal(await stateLine(), 'Connected');
    assert.equal(await page.locator('.monitor__btn[data-action="connect"]').textContent(), 'Disconnect');
    assert.equal(await told(), `Connected to ${port} at 115200 baud.`);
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
    await page.click('button[aria-label^="view mode toggle"]');
    assert.equal(await page.getAttribute('button[aria-label^="view mode toggle"]', 'aria-pressed'), 'true');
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

  await step('a long line of binary wraps inside the monitor and never widens the page', async () => {
    await page.click('button[aria-label^="view mode toggle"]');
    await until(async () => (await monitorText()) === '-- ASCII mode --\n', 'the ASCII marker');
    // The start of a monitoring frame: mostly zero bytes, no line break.
    const binary = Buffer.alloc(360);
    Buffer.from([0x55, 0x01, 0x78, 0x01, 0x09, 0x40, 0x00, 0x40, 0x00, 0x64, 0x00, 0xff]).copy(binary);
    board.write(binary);
    board.write('y'.repeat(400));
    await until(async () => (await monitorText()).length >= 17 + 360 + 400, 'the long line');
    const widths = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      window: window.innerWidth,
      picker: document.querySelector('.serial-picker__button').getBoundingClientRect().right,
      body: document.querySelector('.monitor__body').getBoundingClientRect().right,
    }));
    assert.ok(widths.page <= widths.window && widths.picker <= widths.window && widths.body <= widths.window, JSON.stringify(widths));
  });

  await step('the log keeps its end in view as text arrives, and a view scrolled up stays where it is', async () => {
    let next = 0;
    const lines = (count) => {
      let out = '';
      for (const end = next + count; next < end; next += 1) out += `row ${String(next).padStart(4, '0')}\n`;
      return out;
    };
    const arrived = (n) => until(async () => (await monitorText()).endsWith(`row ${String(n - 1).padStart(4, '0')}\n`), `row ${n - 1}`);
    // How far the end of the text is below the region's bottom, and the line at its top.
    const view = () => page.evaluate(() => {
      const body = document.querySelector('.monitor__body').getBoundingClientRect();
      const end = document.querySelector('.monitor__text').getBoundingClientRect().bottom;
      const at = document.caretRangeFromPoint(body.left + 4, body.top + 6);
      const data = at?.startContainer.data ?? '';
      const from = data.lastIndexOf('\n', Math.max(0, at.startOffset - 1)) + 1;
      return { below: Math.round(end - body.bottom), top: data.slice(from, data.indexOf('\n', from)) };
    });
    board.write(lines(400));
    await arrived(next);
    await until(async () => (await view()).below === 0, 'the end at the bottom');
    await page.hover('.monitor__body');
    await page.mouse.wheel(0, -500);
    await until(async () => (await view()).below >= 400, 'the view scrolled up');
    const before = await view();
    for (let i = 0; i < 5; i += 1) {
      board.write(lines(60));
      await page.waitForTimeout(120);
    }
    await arrived(next);
    await page.waitForTimeout(300);
    const after = await view();
    assert.equal(after.top, before.top, 'the same line at the top');
    assert.ok(after.below > before.below, JSON.stringify({ before, after }));
    await page.mouse.wheel(0, 100000);
    await until(async () => (await view()).below === 0, 'back at the bottom');
    board.write(lines(100));
    await arrived(next);
    await page.waitForTimeout(300);
    assert.equal((await view()).below, 0);
  });

  await step('the receive log\'s text is a Tab stop, read-only, that holds its lines; received lines are told on request, a few at a time', async () => {
    await page.focus('.monitor__btn--live');
    await page.keyboard.press('Tab');
    assert.deepEqual(await page.evaluate(() => {
      const el = document.activeElement;
      const log = el?.closest('[role="log"]');
      return [el?.getAttribute('role'), el?.getAttribute('aria-label'), el?.getAttribute('aria-readonly'), el?.getAttribute('aria-multiline'),
        log?.getAttribute('aria-label'), log?.getAttribute('aria-live')];
    }), ['textbox', 'Serial receive', 'true', 'true', 'Serial receive', 'off']);
    // Reading starts at the newest line.
    const atCaret = await page.evaluate(() => { const s = getSelection(); return (s.anchorNode?.data ?? '').slice(s.anchorOffset).split('\n')[0]; });
    assert.equal(atCaret, (await monitorText()).split('\n').at(-2));
    board.write('temperature 21\n');
    await until(async () => (await monitorText()).endsWith('\ntemperature 21\n'), 'the line in the log');
    // Keys move its caret and edit nothing.
    const before = await monitorText();
    for (const key of ['Control+End', 'x', 'Backspace', 'Enter', 'ArrowUp', 'Delete', 'Control+v']) await page.keyboard.press(key);
    await page.keyboard.insertText('typed');
    assert.equal(await monitorText(), before);
    assert.equal(await told(), `Connected to ${port} at 115200 baud.`, 'lines are not told unasked');
    await page.click('.monitor__btn[data-action="speakLines"]');
    assert.equal(await page.getAttribute('.monitor__btn[data-action="speakLines"]', 'aria-pressed'), 'true');
    board.write('temperature 22\n');
    await until(async () => (await told()) === 'Received: temperature 22', 'the line told');
    board.write('a\nb\n');
    await page.waitForTimeout(200);
    board.write('temperature 23\n');
    await until(async () => (await told()) === '3 lines received. Last: temperature 23', 'the lines told together', 10000);
    await page.click('.monitor__btn[data-action="speakLines"]');
  });

  await step('a board that disappears runs five reconnect attempts, then the error state and one toast', async () => {
    const opens = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/invoke') && (r.postData() ?? '').includes('"serial_open"')) opens.push(Date.now());
    });
    board.destroy();
    socat.kill('SIGKILL');
    // A killed socat leaves its link behind, naming a terminal number that the
    // system hands to the next process that opens one (another test's board):
    // the port goes away as a board's device does.
    fs.rmSync(port, { force: true });
    const gone = Date.now();
    await page.waitForSelector('.monitor[data-monitor-state="reconnecting"]', { timeout: 5000 });
    assert.match(await told(), new RegExp(`^Connection to ${port.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} lost: .*Reconnecting…$`));
    assert.match(await page.locator('.monitor__btn[data-action="connect"]').textContent(), /^Abort$/);
    // The attempts wait 0, 1, 3, 7 and 15 s: at least 15 s in all; the upper
    // bound only catches a much slower schedule (a loaded machine adds to it).
    await page.waitForSelector('.monitor[data-monitor-state="error"]', { timeout: 90000 });
    const took = Date.now() - gone;
    assert.equal(opens.length, 5, `attempts: ${opens.map((t) => t - gone).join(', ')}`);
    assert.ok(took >= 15000 && took < 60000, `the schedule took ${took} ms`);
    assert.equal(await stateLine(), 'Error: Auto-reconnect failed 5 times — manual reconnect required');
    const toasts = await page.locator('.toast--error .toast__message').allTextContents();
    assert.deepEqual(toasts.filter((t) => t.startsWith('Serial auto-reconnect failed')), [
      'Serial auto-reconnect failed 5 times. Check the board connection and press [Connect] again.',
    ]);
    assert.equal(await page.locator('.monitor__btn[data-action="connect"]').textContent(), 'Connect');
  });

  await step('the simulated board: live values, a confirmed write, a mismatch on D10, the CSV write list, stale values when frames stop', async () => {
    if (!avrsim || !sample) throw new Skip('no simulator or sample project given');
    await simulatedBoard(page);
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
  board.destroy();
  if (socat.exitCode === null) socat.kill('SIGKILL');
}
finish();
