// Uploads from the build panel into the simulated board: the real
// upload_sketch compiles the sample through the Arduino tool stand-in and
// its avrdude writes through the official Mega boot loader that avrsim runs
// on a pseudo-terminal. One upload completes (stage labels and step
// counters in order, live monitoring closed before the board is written and
// reopened after, frames from the new program decoded), one is cancelled
// while it writes (at the board's own pace) and ends cancelled, and one
// loses its board while it writes and ends told so, after which a board
// plugged in again takes the next upload.
//
//   node web/e2e/upload.mjs <velka-studio> <scratch folder> <sample.vk2> [avrsim]
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { loadChromium, newPage, pageHelpers, routeInvokes, scratchHome, scriptArgs, Skip, startSession, steps, until } from './rig.mjs';

const BOOT_LOADER = '/usr/share/arduino/hardware/arduino/avr/bootloaders/stk500v2/stk500boot_v2_mega2560.hex';

const [studio, scratchArg, sample, avrsim] = scriptArgs('web/e2e/upload.mjs <velka-studio> <scratch folder> <sample.vk2> [avrsim]');
if (!avrsim || !fs.existsSync(BOOT_LOADER)) {
  console.log('ok - upload into the simulated board # SKIP no simulator or no Mega boot loader (scripts/setup)');
  process.exit(0);
}
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const project = path.join(scratch, 'Motor.vk2');
fs.copyFileSync(sample, project);

/** avrsim with the boot loader and an erased flash; opening UART0 resets it, as a board's auto-reset does. */
async function simulatedBoard(extra) {
  const child = spawn(avrsim, ['--bootloader', BOOT_LOADER, '--reset-on-open', ...extra], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (c) => { out += c; });
  await until(() => /^ready$/m.test(out) || child.exitCode !== null, 'the simulator', 30000);
  const port = /^uart0 (\S+)$/m.exec(out)?.[1];
  assert.ok(port, `the simulator names its terminal:\n${out}`);
  return {
    port,
    stop: () => { if (child.exitCode === null) { child.stdin.end('quit\n'); setTimeout(() => child.kill('SIGKILL'), 2000).unref(); } },
    kill: () => { if (child.exitCode === null) child.kill('SIGKILL'); },
  };
}

/** Whether the studio process has the terminal open, from its descriptors in /proc. */
function studioHolds(pid, port) {
  const dir = `/proc/${pid}/fd`;
  let entries = [];
  try { entries = fs.readdirSync(dir); } catch { return false; }
  return entries.some((fd) => { try { return fs.readlinkSync(path.join(dir, fd)) === port; } catch { return false; } });
}

/** Samples `studioHolds` every 10 ms until stopped: the times at which it changed. */
function watchHolds(pid, port) {
  const changes = [];
  let last = null;
  const sample = () => {
    const held = studioHolds(pid, port);
    if (held !== last) { changes.push({ at: Date.now(), held }); last = held; }
  };
  sample();
  const timer = setInterval(sample, 10);
  return { changes, stop: () => clearInterval(timer), heldAt: (t) => [...changes].reverse().find((c) => c.at <= t)?.held };
}

const { step, finish, watch } = steps();
const { running, address, browser, close } = await startSession(chromium, studio, [project], env);
const pid = running.child.pid;
const pageErrors = [];
const boards = [];
try {
  const { page } = await newPage(browser, { width: 1280, height: 800 }, pageErrors);
  watch(page, scratch);
  // The port list holds the simulated board of the moment.
  let ports = [];
  await routeInvokes(page, (body) => (body.cmd === 'list_serial_ports' ? { value: ports } : undefined));
  const { text, showShell } = pageHelpers(page);
  const logState = () => page.getAttribute('.bottompanel__log[role="log"]', 'data-state');
  const waitLogState = async (state, timeout) => {
    try {
      await page.waitForFunction(
        (s) => document.querySelector('.bottompanel__log[role="log"]')?.dataset.state === s, state, { timeout });
    } catch (e) {
      const log = (await text('.bottompanel__log[role="log"]').catch(() => '')) ?? '';
      throw new Error(`the log did not reach "${state}" (it is "${await logState().catch(() => '?')}"): ${log.slice(-600)}`,
        { cause: e });
    }
  };
  const shot = (name) => page.screenshot({ path: path.join(scratch, `upload-${name}.png`) });
  const live = '.monitor__btn--live';
  const choosePort = async (port) => {
    ports = [{ name: port, description: 'simulated board' }];
    await page.click('.serial-picker__button');
    await page.click(`.serial-picker__option:has-text("${port}")`);
    await page.waitForSelector(`.serial-picker__button:has-text("${port}")`);
  };
  /** The live-monitoring button of the serial monitor tab, which comes to the front. */
  const liveButton = async () => {
    await page.click('.bottompanel__tab[data-tab="monitor"]');
    return page.locator(live);
  };
  const switchMonitoring = async (on) => {
    await (await liveButton()).click();
    await page.waitForSelector(`${live}[aria-pressed="${on}"]`);
    await page.click('.bottompanel__tab[data-tab="build"]');
  };
  // Every label the indicator showed, and every stage event, as they came.
  // With `cancelAt`, Cancel is pressed in the same moment the indicator first
  // shows that label.
  const record = (cancelAt = null) => page.evaluate((cancelAt) => {
    const w = window;
    w.__labels = [];
    w.__stages = [];
    const note = () => {
      const label = document.querySelector('.progress__label')?.textContent ?? null;
      if (label !== null && w.__labels[w.__labels.length - 1] !== label) {
        w.__labels.push(label);
        if (label === cancelAt) {
          const cancel = document.querySelector('.bottompanel__action[data-action="cancel-upload"]');
          w.__cancelPressed = cancel !== null;
          w.__cancelAt = Date.now();
          cancel?.click();
        }
      }
    };
    w.__observer?.disconnect();
    w.__observer = new MutationObserver(note);
    w.__observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    w.__unlisten?.();
    w.__unlisten = w.__velka.listen('upload:stage',
      ({ payload: p }) => w.__stages.push({ at: Date.now(), stage: p.stage, percent: p.percent ?? null }));
  }, cancelAt);
  const recorded = () => page.evaluate(() => ({ labels: window.__labels, stages: window.__stages, cancelPressed: window.__cancelPressed }));

  await showShell(address, 'Motor.vk2');
  if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');

  await step('an upload runs its stages in order, closes live monitoring while it writes and reopens it on the new program', async () => {
    const board = await simulatedBoard([]);
    boards.push(board);
    await choosePort(board.port);
    await switchMonitoring(true);
    await until(() => studioHolds(pid, board.port), 'monitoring to open the terminal');
    await record();
    const holds = watchHolds(pid, board.port);
    const started = Date.now();
    await page.keyboard.press('Control+u');
    await waitLogState('running', 10000);
    // While the board action runs, monitoring is off and its channel cannot be changed.
    await page.waitForSelector('.progress__label:text-is("Compiling (2/3)")', { timeout: 120000 });
    await liveButton();
    assert.equal(await page.getAttribute(live, 'aria-pressed'), 'false');
    assert.ok(await page.isDisabled('select[aria-label="Monitoring channel"]'));
    await page.click('.bottompanel__tab[data-tab="build"]');
    // The write takes a fraction of a second: wait on the recorded labels, not on the screen.
    await page.waitForFunction(() => window.__labels.includes('Writing to board (3/3)') || document.querySelector(
      '.bottompanel__log[role="log"]')?.dataset.state !== 'running', null, { timeout: 240000 });
    await shot('writing');
    await waitLogState('success', 120000);
    assert.equal(await text('.progress__label'), 'Done');
    assert.equal(await page.locator('.bottompanel__action[data-action="cancel-upload"]').count(), 0);
    const log = await text('.bottompanel__log[role="log"]');
    assert.match(log, /\n--- Upload ---\n/);
    assert.match(log, /bytes of flash written/);

    // Labels in the order of the table; the fast ones may pass between two paints.
    const { labels, stages } = await recorded();
    const order = ['Converting (1/3)', 'Preparing (1/3)', 'Compiling (2/3)', 'Connecting to board (3/3)',
      'Writing to board (3/3)', 'Done'];
    assert.deepEqual(labels.filter((l) => !order.includes(l)), [], labels.join(' | '));
    assert.deepEqual(labels, order.filter((l) => labels.includes(l)), labels.join(' | '));
    for (const needed of ['Converting (1/3)', 'Compiling (2/3)', 'Writing to board (3/3)', 'Done']) {
      assert.ok(labels.includes(needed), `${needed} in ${labels.join(' | ')}`);
    }
    // The native stages: transpile, prepare, compile, then the write rising to 100, then done.
    const names = stages.map((s) => s.stage).filter((s, i, all) => s !== all[i - 1]);
    assert.deepEqual(names, ['transpile', 'prepare', 'compile', 'write', 'done'], JSON.stringify(stages));
    const percents = stages.filter((s) => s.stage === 'write' && s.percent !== null).map((s) => s.percent);
    assert.ok(percents.length >= 2 && percents.every((p, i) => i === 0 || p > percents[i - 1]) && percents.at(-1) === 100,
      `write percents ${percents}`);

    // The terminal: held by monitoring before, let go before the board was written, held again
    // after, and frames of the uploaded program decoded (the erased board sent none before).
    await liveButton();
    await page.waitForSelector(`${live}[aria-pressed="true"][data-frames="fresh"]`, { timeout: 30000 });
    holds.stop();
    const firstWrite = stages.find((s) => s.stage === 'write').at;
    const lastWrite = stages.filter((s) => s.stage === 'write').at(-1).at;
    assert.equal(holds.heldAt(started), true, JSON.stringify(holds.changes));
    const released = holds.changes.find((c) => !c.held && c.at >= started);
    assert.ok(released && released.at < firstWrite, `released before the write: ${JSON.stringify(holds.changes)}`);
    assert.ok(!holds.changes.some((c) => c.held && c.at > released.at && c.at <= lastWrite),
      `not held while writing: ${JSON.stringify(holds.changes)}`);
    assert.ok(studioHolds(pid, board.port), 'monitoring holds the terminal again');
    await shot('done');
  });

  await step('Cancel while the board is written ends the upload cancelled, and monitoring comes back', async () => {
    if (boards.length === 0) throw new Skip('the first upload did not start');
    await switchMonitoring(false);
    boards[0].stop();
    // Paced at a sixteenth of its clock, the board takes about five seconds to
    // be written (a third of a second at its own), so that Cancel lands in the
    // write even when a busy machine shows the label or sends the press late
    // (at a quarter, Cancel on a loaded two-core run once missed the write).
    // Cancel cuts the write short, so the step takes no longer.
    const board = await simulatedBoard(['--realtime', '--freq', '1000000']);
    boards.push(board);
    await choosePort(board.port);
    await switchMonitoring(true);
    await until(() => studioHolds(pid, board.port), 'monitoring to open the terminal');
    await record('Writing to board (3/3)');
    await page.keyboard.press('Control+u');
    await waitLogState('running', 10000);
    await page.waitForFunction(() => window.__cancelPressed !== undefined || document.querySelector(
      '.bottompanel__log[role="log"]')?.dataset.state !== 'running', null, { timeout: 240000 });
    assert.equal((await recorded()).cancelPressed, true, 'Cancel pressed while the board was written');
    try {
      await waitLogState('cancelled', 60000);
    } catch (e) {
      // When the press came, against the stages the studio sent: a press that
      // landed after the board was written tells a late cancel from a lost one.
      const { stages, cancelAt } = await page.evaluate(() => ({ stages: window.__stages, cancelAt: window.__cancelAt }));
      e.message += `\n  Cancel pressed at ${cancelAt}; stages ${JSON.stringify(stages)}`;
      throw e;
    }
    assert.equal(await text('.progress__label'), 'Cancelled');
    assert.equal(await page.locator('.progress__percent').count(), 0);
    assert.equal(await page.locator('.bottompanel__action[data-action="cancel-upload"]').count(), 0);
    const log = await text('.bottompanel__log[role="log"]');
    assert.ok(log.endsWith('Upload was cancelled by the user.\n'), log.slice(-400));
    const { labels, stages } = await recorded();
    assert.equal(stages.at(-1).stage, 'cancelled', JSON.stringify(stages.slice(-3)));
    assert.deepEqual(labels.slice(-2), ['Writing to board (3/3)', 'Cancelled'], labels.join(' | '));
    await shot('cancelled');
    await liveButton();
    await page.waitForSelector(`${live}[aria-pressed="true"]`, { timeout: 10000 });
    await until(() => studioHolds(pid, board.port), 'monitoring to open the terminal again');
  });

  await step('Unplugging the board while it is written ends the upload in seconds, told in words, and a board plugged in again takes the next upload', async () => {
    if (boards.length === 0) throw new Skip('the first upload did not start');
    // Monitoring off: reopened after the upload it would only look for the board that is gone.
    await switchMonitoring(false);
    for (const b of boards) b.stop();
    // Paced as in the cancel step, so that the write lasts seconds.
    const board = await simulatedBoard(['--realtime', '--freq', '1000000']);
    boards.push(board);
    await choosePort(board.port);
    await record();
    await page.keyboard.press('Control+u');
    await waitLogState('running', 10000);
    await page.waitForFunction(() => window.__stages.some((s) => s.stage === 'write' && s.percent !== null)
      || document.querySelector('.bottompanel__log[role="log"]')?.dataset.state !== 'running', null, { timeout: 240000 });
    assert.equal(await logState(), 'running', 'still writing when the board is unplugged');
    // The cable pulled: the simulator ends and its terminal goes while avrdude holds it.
    const unplugged = Date.now();
    board.kill();
    await waitLogState('failed', 30000);
    console.log(`# the answer came ${Date.now() - unplugged} ms after the unplug`);
    const message = `The board was disconnected during the upload (port: ${board.port}). What was written to the board`
      + ' may be incomplete. Reconnect the board, refresh the port list and try again.';
    const log = await text('.bottompanel__log[role="log"]');
    assert.ok(log.endsWith(`\n[arduino-cli upload exit 1]\n\n${message}\n`), log.slice(-600));
    assert.match(log, /Writing \| /);
    assert.equal(await text('.progress__label'), 'Failed');
    assert.equal(await page.locator('.bottompanel__action[data-action="cancel-upload"]').count(), 0);
    await shot('unplugged');

    const again = await simulatedBoard([]);
    boards.push(again);
    await choosePort(again.port);
    await page.keyboard.press('Control+u');
    await waitLogState('running', 10000);
    await waitLogState('success', 120000);
    assert.match(await text('.bottompanel__log[role="log"]'), /bytes of flash written/);
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
  for (const b of boards) b.kill();
}
finish();
