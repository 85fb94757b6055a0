// Run by hand: a shift of monitoring with value writes, compressed. The
// sample's firmware, built by the studio itself, runs in the simulator;
// live monitoring is on and the value-write popup writes M5 as fast as
// each write is answered (a user writes perhaps once a second; here a
// write follows the answer of the one before). Every `step` writes, after
// a full garbage collection, the script reads the page's DOM counters
// (nodes, documents, listeners), its script heap, the renderer's memory
// and the studio's own (Pss_Anon from /proc/<pid>/smaps_rollup: anonymous
// memory not shared with libraries), and prints the growth over the run.
//
//   node web/e2e/soak-monitor-writes.mjs <velka-studio> <avrsim> [scratch folder] [writes] [step]
//
// Use a release build for the native figure (a sanitizer build keeps freed
// memory in quarantine); the page's figures mean the same in either.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadChromium, pageHelpers, scratchHome, scriptArgs, startSession, until } from './rig.mjs';

const [studio, avrsim, scratchArg, writesArg, stepArg] = scriptArgs(
  'web/e2e/soak-monitor-writes.mjs <velka-studio> <avrsim> [scratch folder] [writes] [step]');
const writes = Number(writesArg ?? 3600);
const step = Number(stepArg ?? 600);
const sample = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../tests/projects/motor_start_stop.vk2');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg ?? path.join(os.tmpdir(), 'velka-soak-writes'), '[app]\nlanguage = "en"\n');

const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;
function pssAnon(pid) {
  try {
    const m = /^Pss_Anon:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) * 1024 : NaN;
  } catch {
    return NaN;
  }
}

const { running, address, browser, close } = await startSession(chromium, studio, [], env);
let sim = null;
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForSelector('.shell');
  const { invoke } = pageHelpers(page);

  // The firmware of the sample, in the simulator.
  const original = await invoke('open_project', { path: sample });
  if (!original.ok) throw new Error(JSON.stringify(original.value));
  const built = await invoke('build_sketch', {
    project: original.value, boardId: original.value.board.target, checkDuplicateCoils: true, ladderEnabled: true,
  });
  if (!built.ok || !built.value.success) throw new Error(JSON.stringify(built.value).slice(0, 2000));
  const dir = /Sketch directory: (.*)\n/.exec(built.value.log)[1];
  const elf = fs.readdirSync(path.join(dir, 'build')).find((f) => f.endsWith('.elf'));
  sim = spawn(avrsim, [path.join(dir, 'build', elf)], { stdio: ['pipe', 'pipe', 'inherit'] });
  let simOut = '';
  sim.stdout.setEncoding('utf8');
  sim.stdout.on('data', (c) => { simOut += c; });
  await until(() => /^ready$/m.test(simOut), 'the simulator', 30000);
  const uart = /^uart0 (\S+)$/m.exec(simOut)[1];

  const copy = path.join(scratch, 'Motor.vk2');
  fs.copyFileSync(sample, copy);
  await page.evaluate((p) => localStorage.setItem('velka:serialPort', p), uart);
  await page.route('**/invoke', (route) => {
    const body = route.request().postDataJSON();
    if (body && body.cmd === 'plugin:dialog|open') return route.fulfill({ json: { ok: true, value: copy } });
    return route.continue();
  });
  await page.reload();
  await page.waitForSelector('.shell');
  await page.keyboard.press('Control+o');
  await page.waitForFunction(() => document.title.startsWith('Motor.vk2'));
  if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
  await page.click('.bottompanel__tab[data-tab="monitor"]');
  await page.click('.monitor__btn--live');
  await page.waitForSelector('.monitor__btn--live[data-frames="fresh"]', { timeout: 30000 });

  await page.click('.menubar__title[data-menu="run"]');
  await page.click('.menubar__dropdown .menu__item:has-text("Write Value to Arduino")');
  const popup = page.locator('.memory-force-popup');
  await popup.locator('input[aria-label="Memory address to write"]').fill('M5');
  const value = popup.locator('input[aria-label="Value to write"]');

  const cdp = await context.newCDPSession(page);
  const browserCdp = await browser.newBrowserCDPSession();
  const rendererPids = async () => (await browserCdp.send('SystemInfo.getProcessInfo')).processInfo
    .filter((p) => p.type === 'renderer').map((p) => p.id);
  const reading = async () => {
    // Twice: what one collection frees can let the next free more.
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const dom = await cdp.send('Memory.getDOMCounters');
    const heap = await cdp.send('Runtime.getHeapUsage');
    const inDocument = await page.evaluate(() => document.getElementsByTagName('*').length);
    const renderer = (await rendererPids()).reduce((sum, pid) => sum + pssAnon(pid), 0);
    return { nodes: dom.nodes, documents: dom.documents, listeners: dom.jsEventListeners, inDocument,
      heap: heap.usedSize, renderer, native: pssAnon(running.child.pid) };
  };
  const show = (n, r) => console.log(`${String(n).padStart(5)} writes: DOM nodes ${r.nodes} (in the document ${r.inDocument}), `
    + `documents ${r.documents}, listeners ${r.listeners}, script heap ${kib(r.heap)}, renderer ${kib(r.renderer)}, `
    + `studio ${kib(r.native)}`);

  // A first round settles caches and the first toasts; the figures count from there.
  const write = async (i) => {
    await value.fill(i % 2 === 0 ? '1' : '0');
    await value.press('Enter');
    await page.waitForFunction(() => {
      const input = document.querySelector('.memory-force-popup input[aria-label="Value to write"]');
      return input && input.value === '' && !input.disabled;
    }, null, { timeout: 30000 });
  };
  for (let i = 0; i < 50; i += 1) await write(i);
  await page.waitForTimeout(5000);  // the toasts of the first round gone
  const first = await reading();
  show(0, first);
  const started = Date.now();
  let last = first;
  for (let done = 0; done < writes;) {
    const until_ = Math.min(writes, done + step);
    for (; done < until_; done += 1) await write(done);
    await page.waitForTimeout(5000);  // the toasts gone
    last = await reading();
    show(done, last);
  }
  const seconds = (Date.now() - started) / 1000;
  console.log(`${writes} writes in ${seconds.toFixed(0)} s (${(1000 * seconds / writes).toFixed(0)} ms a write); growth: `
    + `DOM nodes ${last.nodes - first.nodes}, listeners ${last.listeners - first.listeners}, `
    + `script heap ${kib(last.heap - first.heap)}, renderer ${kib(last.renderer - first.renderer)}, `
    + `studio ${kib(last.native - first.native)}`);
} finally {
  await close();
  if (sim && sim.exitCode === null) sim.kill('SIGKILL');
}
process.exit(0);
