// Run by hand: the studio's start in its desktop window against the browser
// form, side by side in one run, on a quiet machine and with busy processes
// beside it. For the window it reports, from the process start, when the
// splash window shows and when the screen first shows its page, and
// the same for the main window (the interface usable); for the browser form
// the first painted main page and frontend_ready (as bench-startup.mjs).
// The figure to watch is the window's time to a usable interface less the
// splash's 1,500 ms minimum, against the browser's frontend_ready. Each round
// ends with a start in which the File menu is opened by a click and closed
// by Escape a few times, timed to what the X screen shows.
//
// Needs a display with a window manager, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" sh -c 'openbox & node web/e2e/bench-window.mjs <velka-studio> [runs] [busy]'
// runs: starts of each form per round (5); busy: the processes of the loaded
// round (8; 0 leaves that round out).
import { spawn } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, CHROMIUM_ARGS, loadChromium, scratchHome, scriptArgs, timeBrowserStart } from './rig.mjs';

const [studio, runsArg, busyArg] = scriptArgs('web/e2e/bench-window.mjs <velka-studio> [runs] [busy]');
const runs = Number(runsArg ?? 5);
const busyCount = Number(busyArg ?? 8);
if (!process.env.DISPLAY) {
  console.error('bench-window: no DISPLAY; run it under xvfb-run with a window manager (see the head of this file)');
  process.exit(2);
}
const xscreen = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'e2e', 'xscreen.py');
const SPLASH_MINIMUM = 1500;
const LIMIT = 90_000;

/** One start in the window: the times of the watch's events, in ms from
 * the process start; the studio is ended by SIGTERM once main has painted. */
async function windowStart() {
  const { env } = scratchHome(path.join(os.tmpdir(), `velka-bench-window-${process.pid}`));
  env.DISPLAY = process.env.DISPLAY;
  const watch = spawn('python3', [xscreen, 'watch', 'splashscreen', 'main'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: watch.stdout });
  const times = {};
  let t0 = 0;
  let child;
  const done = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`main not painted within ${LIMIT} ms: ${JSON.stringify(times)}`)), LIMIT);
    lines.on('line', (line) => {
      const e = JSON.parse(line);
      if (e.event === 'ready') {
        t0 = Date.now();
        child = spawn(studio, [], { env, stdio: 'ignore' });
        return;
      }
      const key = `${e.role}:${e.event}`;
      if (!(key in times)) times[key] = e.t * 1000 - t0;
      if (key === 'main:painted') {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  try {
    await done;
  } finally {
    watch.stdin.end();
    if (child) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    }
  }
  return times;
}

/** Lines of a child's standard output, one JSON event each, as a queue to
 * wait on. */
function events(child) {
  const queue = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const e = JSON.parse(line);
    const waiter = waiters.findIndex((w) => w.match(e));
    if (waiter >= 0) waiters.splice(waiter, 1)[0].resolve(e);
    else queue.push(e);
  });
  return (match, ms, what) => {
    const i = queue.findIndex(match);
    if (i >= 0) return Promise.resolve(queue.splice(i, 1)[0]);
    return new Promise((resolve, reject) => {
      const w = { match, resolve };
      waiters.push(w);
      setTimeout(() => {
        const at = waiters.indexOf(w);
        if (at >= 0) waiters.splice(at, 1);
        reject(new Error(`${what}: nothing within ${ms} ms`));
      }, ms);
    });
  };
}

const xdotool = (...args) => new Promise((resolve, reject) => {
  const child = spawn('xdotool', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.once('exit', (code) => (code === 0 ? resolve(out.trim()) : reject(new Error(`xdotool ${args.join(' ')}: ${code}`))));
});

// Where the File menu's title is and where its list opens, from the main
// window's top left corner (the title bar's menu bar).
const FILE_MENU = { x: 52, y: 16 };
const FILE_LIST = [20, 32, 220, 160];
const CLICKS = 10;

/** The screen following the page: one start with the first-run notice
 * already seen, then clicks on the File menu, each timed from the start of
 * the click to the first screen grab that shows the list, and Escape to the
 * grab that shows it gone. */
async function menuLatency() {
  const { env } = scratchHome(path.join(os.tmpdir(), `velka-bench-window-${process.pid}`), '');
  env.DISPLAY = process.env.DISPLAY;
  const watch = spawn('python3', [xscreen, 'watch', 'main'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const next = events(watch);
  await next((e) => e.event === 'ready', 10_000, 'the screen watch');
  const child = spawn(studio, [], { env, stdio: 'ignore' });
  const opened = [];
  const closed = [];
  try {
    await next((e) => e.event === 'painted', LIMIT, 'main painted');
    watch.stdin.end();
    await new Promise((r) => setTimeout(r, 2000));
    for (let i = 0; i < CLICKS; i += 1) {
      const follow = spawn('python3', [xscreen, 'follow', 'main', ...FILE_LIST.map(String)], { stdio: ['pipe', 'pipe', 'inherit'] });
      const changed = events(follow);
      try {
        const { window } = await changed((e) => e.event === 'ready', 10_000, 'the list watch');
        if (i === 0) await xdotool('mousemove', '--window', String(window), String(FILE_MENU.x), String(FILE_MENU.y));
        let t = Date.now();
        await xdotool('click', '1');
        opened.push((await changed((e) => e.event === 'changed', 20_000, 'the File list on the screen')).t * 1000 - t);
        await new Promise((r) => setTimeout(r, 300));
        t = Date.now();
        await xdotool('key', 'Escape');
        closed.push((await changed((e) => e.event === 'changed', 20_000, 'the File list gone')).t * 1000 - t);
        await new Promise((r) => setTimeout(r, 300));
      } finally {
        follow.stdin.end();
      }
    }
  } finally {
    watch.stdin.end();
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  }
  return { opened, closed };
}

/** One start of the browser form, as bench-startup.mjs measures it. */
async function browserStart(browser) {
  const { env } = scratchHome(path.join(os.tmpdir(), `velka-bench-window-${process.pid}`));
  const { paint, ready } = await timeBrowserStart(browser, studio, env);
  return { 'browser:paint': paint, 'browser:ready': ready };
}

function busy(count) {
  const loops = [];
  for (let i = 0; i < count; i += 1) loops.push(spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  return () => { for (const l of loops) l.kill('SIGKILL'); };
}

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};
const range = (values) => {
  const finite = values.filter((v) => Number.isFinite(v));
  return finite.length ? `${Math.min(...finite).toFixed(0)}–${Math.max(...finite).toFixed(0)}` : '-';
};

async function round(label, browser) {
  const samples = [];
  for (let i = 0; i < runs; i += 1) {
    // Alternated, so that both forms meet the same minutes of the machine.
    samples.push({ ...(await windowStart()), ...(await browserStart(browser)) });
  }
  const keys = ['splashscreen:shown', 'splashscreen:painted', 'main:shown', 'main:painted', 'browser:paint', 'browser:ready'];
  console.log(`\n${label}: ${runs} starts of each form, ms from the process start (median, range)`);
  for (const key of keys) {
    const values = samples.map((s) => s[key]);
    console.log(`  ${key.padEnd(22)} ${median(values).toFixed(0).padStart(6)}   ${range(values)}`);
  }
  const blank = (a, b) => samples.map((s) => s[b] - s[a]);
  console.log(`  splash shown blank      ${median(blank('splashscreen:shown', 'splashscreen:painted')).toFixed(0).padStart(6)}   ${range(blank('splashscreen:shown', 'splashscreen:painted'))}`);
  console.log(`  main shown blank        ${median(blank('main:shown', 'main:painted')).toFixed(0).padStart(6)}   ${range(blank('main:shown', 'main:painted'))}`);
  const ratios = samples.map((s) => (s['main:painted'] - SPLASH_MINIMUM) / s['browser:ready']);
  console.log(`  (window usable - ${SPLASH_MINIMUM} ms) / browser ready: median ${median(ratios).toFixed(2)}, range ${ratios.map((r) => r.toFixed(2)).join(' ')}`);
  const { opened, closed } = await menuLatency();
  console.log(`  click on File to its list on the screen: median ${median(opened).toFixed(0)} ms, ${range(opened)} (${opened.length} clicks)`);
  console.log(`  Escape to the list gone from the screen:  median ${median(closed).toFixed(0)} ms, ${range(closed)}`);
}

const chromium = await loadChromium();
const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
try {
  await round('quiet', browser);
  if (busyCount > 0) {
    const stop = busy(busyCount);
    try {
      await round(`with ${busyCount} busy processes`, browser);
    } finally {
      stop();
    }
  }
} finally {
  await browser.close();
}
