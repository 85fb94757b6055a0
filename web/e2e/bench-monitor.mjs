// Run by hand: the serial monitor under a steady stream. A board that
// prints a line every 10 ms (about 11 KB/s): socat joins a pseudo-terminal,
// which the studio's serial session opens as the port, to a Unix socket
// that this script writes the lines into. While the lines arrive, the
// script reads the renderer's share of a core (CDP TaskDuration of the
// page's main thread, and the renderer process's CPU time), the long tasks,
// and how long arrow keys in the ladder editor take from the key to the end
// of the frame that shows them (a key listener stamps the key, the frame
// after it, and the task after that frame; Event Timing gives key to paint).
//
//   node web/e2e/bench-monitor.mjs <velka-studio> [scratch folder] [seconds] [rungs]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { ladderProjectText, loadChromium, scratchHome, scriptArgs, startSession, until } from './rig.mjs';

const [studio, scratchArg, secondsArg, rungsArg] = scriptArgs('web/e2e/bench-monitor.mjs <velka-studio> [scratch folder] [seconds] [rungs]');
const seconds = Number(secondsArg ?? 120);
const rungs = Number(rungsArg ?? 100);
const LINE_MS = 10;
if (spawnSync('socat', ['-V']).status !== 0) {
  console.error('socat is not installed (scripts/setup)');
  process.exit(1);
}
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg ?? path.join(os.tmpdir(), 'velka-bench-monitor'), '[app]\nlanguage = "en"\n');
const file = path.join(scratch, 'Stream.vk2');
const cells = [];
for (let r = 1; r <= rungs; r += 1) {
  cells.push(`{ row = ${r}, col = 0, type = "ContactA", code = "P${r % 8}" }`);
  for (let c = 1; c < 11; c += 1) cells.push(`{ row = ${r}, col = ${c}, type = "LineH" }`);
  cells.push(`{ row = ${r}, col = 11, type = "OutCoil", code = "M${r % 16}" }`);
}
fs.writeFileSync(file, ladderProjectText('Stream', cells));

// The board: a pseudo-terminal for the studio, its other end a socket here.
const port = path.join(scratch, 'ttyBOARD');
const socket = path.join(scratch, 'board.sock');
const socat = spawn('socat', [`pty,raw,echo=0,link=${port}`, `UNIX-LISTEN:${socket}`], { stdio: 'ignore' });
await until(() => fs.existsSync(port) && fs.existsSync(socket), 'the socat pair');
const board = net.connect(socket);
board.on('error', () => {});
board.on('data', () => {});
await new Promise((resolve) => board.once('connect', resolve));

// One line as a debugging board prints it: about 110 bytes with CR LF.
let lineNo = 0;
const line = () => {
  lineNo += 1;
  const head = `${String(lineNo).padStart(8, '0')} t=${lineNo * LINE_MS} ms a0=${(lineNo * 37) % 1024} a1=${(lineNo * 91) % 1024} state=RUN`;
  return `${head.padEnd(106, '.')}\r\n`;
};

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const ms = (x) => `${x.toFixed(1)} ms`;

const { address, browser, close } = await startSession(chromium, studio, [file], env);
let feeder = null;
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript((p) => {
    localStorage.setItem('velka:serialPort', p);
    window.__keys = [];
    window.__events = [];
    window.__longTasks = 0;
    // Key, the frame after it, and the first task after that frame.
    window.addEventListener('keydown', (e) => {
      const stamp = { key: e.key, start: e.timeStamp, frame: 0, after: 0 };
      window.__keys.push(stamp);
      requestAnimationFrame(() => {
        stamp.frame = performance.now();
        setTimeout(() => { stamp.after = performance.now(); }, 0);
      });
    }, true);
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks += e.duration;
    }).observe({ type: 'longtask', buffered: true });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (e.name === 'keydown') window.__events.push({ startTime: e.startTime, duration: e.duration });
    }).observe({ type: 'event', durationThreshold: 16, buffered: true });
  }, port);
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForFunction(() => document.title.startsWith('Stream.vk2'), null, { timeout: 60000 });
  if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
  await page.click('.bottompanel__tab[data-tab="monitor"]');
  await page.click('.monitor__btn[data-action="connect"]');
  await page.waitForSelector('.monitor[data-monitor-state="connected"]');
  await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
  await page.waitForSelector('.ladder-grid g.ladder-cell');
  await page.click('.ladder-grid rect.ladder-empty-cell, .ladder-grid g.ladder-cell', { position: { x: 5, y: 5 } });

  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const browserCdp = await browser.newBrowserCDPSession();
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const rendererSeconds = async () => {
    const info = await browserCdp.send('SystemInfo.getProcessInfo');
    return info.processInfo.filter((p) => p.type === 'renderer').reduce((sum, p) => sum + p.cpuTime, 0);
  };
  // The renderer's CPU time by thread name (main, compositor, raster workers ...), from /proc.
  const rendererPids = async () => (await browserCdp.send('SystemInfo.getProcessInfo')).processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
  const threadSeconds = (pids) => {
    const out = new Map();
    for (const pid of pids) {
      let tids = [];
      try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
      for (const tid of tids) {
        try {
          const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
          const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/\d+$/, '');
          const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
          out.set(name, (out.get(name) ?? 0) + (Number(fields[11]) + Number(fields[12])) / 100);
        } catch { /* the thread ended */ }
      }
    }
    return out;
  };
  const threadTotals = new Map();

  const started = Date.now();
  let sent = 0;
  feeder = setInterval(() => {
    const due = Math.floor((Date.now() - started) / LINE_MS);
    let out = '';
    for (; sent < due; sent += 1) out += line();
    if (out) board.write(out);
  }, LINE_MS);

  // The text reaches its cap after about 18 s; measure from then on, in
  // windows of at most 60 s: 20 s quiet for the CPU share, then arrow keys.
  // A block that another follows holds its last line break as its end (data-line-end).
  const shownLength = (e) => e.textContent.length + e.querySelectorAll('[data-line-end]').length;
  await until(async () => (await page.locator('.monitor__text').evaluate(shownLength)) >= 200000, 'the text at its cap', 60000);
  console.log(`stream: ${LINE_MS} ms per line, ${line().length} bytes per line; ${rungs} rungs; the monitor text at its cap after ${((Date.now() - started) / 1000).toFixed(1)} s`);
  const end = Date.now() + seconds * 1000;
  const allKeys = [];
  const allEvents = [];
  let cpuTotal = { wall: 0, task: 0, renderer: 0, longTasks: 0 };
  let round = 0;
  while (Date.now() < end) {
    round += 1;
    const quiet = Math.min(20000, end - Date.now());
    const pids = await rendererPids();
    const th0 = threadSeconds(pids);
    const t0 = [Date.now(), await taskSeconds(), await rendererSeconds(), await page.evaluate(() => window.__longTasks)];
    await new Promise((r) => setTimeout(r, quiet));
    const t1 = [Date.now(), await taskSeconds(), await rendererSeconds(), await page.evaluate(() => window.__longTasks)];
    for (const [name, v] of threadSeconds(pids)) threadTotals.set(name, (threadTotals.get(name) ?? 0) + v - (th0.get(name) ?? 0));
    const wall = (t1[0] - t0[0]) / 1000;
    const cpu = { wall, task: t1[1] - t0[1], renderer: t1[2] - t0[2], longTasks: (t1[3] - t0[3]) / 1000 };
    for (const k of Object.keys(cpuTotal)) cpuTotal[k] += cpu[k];

    const from = await page.evaluate(() => { window.__keys = []; window.__events = []; return performance.now(); });
    const keys = Math.min(40, Math.max(0, Math.floor((end - Date.now()) / 250)));
    for (let i = 0; i < keys; i += 1) {
      await page.keyboard.press(i % 20 < 10 ? 'ArrowDown' : 'ArrowUp');
      await page.waitForTimeout(150);
    }
    await page.waitForTimeout(200);
    const got = await page.evaluate((since) => ({
      keys: window.__keys.filter((k) => k.after > 0).map((k) => ({ toFrame: k.after - k.start, paintFrame: k.frame - k.start })),
      events: window.__events.filter((e) => e.startTime >= since).map((e) => e.duration),
    }), from);
    allKeys.push(...got.keys);
    allEvents.push(...got.events);
    const elapsed = ((Date.now() - started) / 1000).toFixed(0);
    const k = got.keys.map((x) => x.toFrame);
    console.log(`window ${round} (${elapsed} s): renderer main thread ${(100 * cpu.task / wall).toFixed(1)}% of a core, renderer process ${(100 * cpu.renderer / wall).toFixed(1)}%, long tasks ${(3600 * cpu.longTasks / wall).toFixed(0)} s/h`
      + (k.length ? `; ${k.length} arrow keys to the end of their frame: median ${ms(percentile(k, 50))}, p90 ${ms(percentile(k, 90))}, max ${ms(Math.max(...k))}; Event Timing over 16 ms: ${got.events.filter((d) => d > 16).length}` : ''));
  }
  const text = await page.locator('.monitor__text').evaluate((e) => ({
    length: e.textContent.length + e.querySelectorAll('[data-line-end]').length, nodes: e.childNodes.length, all: e.getElementsByTagName('*').length,
  }));
  const k = allKeys.map((x) => x.toFrame);
  console.log(`lines sent: ${sent}; monitor text ${text.length} characters in ${text.nodes} child nodes (${text.all} elements)`);
  console.log(`over the run (quiet windows, ${cpuTotal.wall.toFixed(0)} s): renderer main thread ${(100 * cpuTotal.task / cpuTotal.wall).toFixed(1)}% of a core, renderer process ${(100 * cpuTotal.renderer / cpuTotal.wall).toFixed(1)}%, long tasks ${(3600 * cpuTotal.longTasks / cpuTotal.wall).toFixed(0)} s/h`);
  console.log(`  by thread: ${[...threadTotals].filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1])
    .map(([name, v]) => `${name} ${(100 * v / cpuTotal.wall).toFixed(1)}%`).join(', ')}`);
  if (k.length) {
    console.log(`arrow keys (${k.length}): key to the end of its frame median ${ms(percentile(k, 50))}, p90 ${ms(percentile(k, 90))}, max ${ms(Math.max(...k))}; within 16.7 ms ${k.filter((x) => x <= 16.7).length}, within 33.4 ms ${k.filter((x) => x <= 33.4).length}`);
    console.log(`  Event Timing (key to next paint, reported from 16 ms): ${allEvents.length} entries, over 16 ms: ${allEvents.filter((d) => d > 16).length}, median of those ${percentile(allEvents.filter((d) => d > 16), 50)} ms`);
  }
} finally {
  if (feeder) clearInterval(feeder);
  await close();
  board.destroy();
  if (socat.exitCode === null) socat.kill('SIGKILL');
}
process.exit(0);
