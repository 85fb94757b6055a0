// Shared pieces of the browser tests: the script's arguments, a scratch
// home for one studio, the studio started over the loopback transport,
// Debian's Chromium with a page that collects its errors, answers at the
// page's transport, helpers bound to a page of the studio, the text of a
// small project, and a step runner that reports "ok", "not ok" and "skip"
// lines (a skip only for a step declared optional, with its reason).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

/** The script's arguments. `usage` is the script and its arguments as the
 * usage line shows them after `runner`: `<name>` is needed, `[name]` may be
 * left out; a needed one that is missing prints the usage line and ends
 * with code 2. */
export function scriptArgs(usage, runner = 'node') {
  const args = process.argv.slice(2);
  const needed = usage.replace(/\[[^\]]*\]/g, '').match(/<[^>]+>/g)?.length ?? 0;
  if (args.slice(0, needed).filter(Boolean).length < needed) {
    console.error(`usage: ${runner} ${usage}`);
    process.exit(2);
  }
  return args;
}

export async function loadChromium() {
  try {
    return (await import('playwright-core')).chromium;
  } catch (e) {
    console.error(`cannot load playwright-core (${e.message}); run scripts/setup (npm ci in web/).`);
    process.exit(1);
  }
}

/** A fresh scratch folder with a home of its own; `settings` is written as
 * settings.toml, as of a user who has seen the first-run notice unless the
 * text has a [diagnostics] table of its own. */
// The homes made by scratchHome, removed together when the process exits.
const homes = [];
process.on('exit', () => { for (const home of homes) fs.rmSync(home, { recursive: true, force: true }); });

export function scratchHome(scratchArg, settings) {
  const scratch = path.resolve(scratchArg);
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.mkdirSync(scratch, { recursive: true });
  // The home is a fresh folder of the system's, removed at exit, so that no
  // run sees another's files.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velka-e2e-home-'));
  homes.push(home);
  const runtimeDir = path.join(scratch, 'run');
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });
  fs.chmodSync(runtimeDir, 0o700);
  const env = {
    ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
    XDG_RUNTIME_DIR: runtimeDir, NO_COLOR: '1',
  };
  delete env.APPDATA;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (settings !== undefined) {
    const folder = path.join(env.XDG_CONFIG_HOME, 'com.velka.studio2');
    fs.mkdirSync(folder, { recursive: true });
    const seen = /^\[diagnostics\]/m.test(settings) ? '' : '\n[diagnostics]\nnotice_seen = true\n';
    fs.writeFileSync(path.join(folder, 'settings.toml'), settings + seen);
  }
  return { scratch, env };
}

/** Empties the folder at `arg` (made when missing), for a script's screenshots and logs; its absolute path. */
export function freshFolder(arg) {
  const folder = path.resolve(arg);
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

/** A scratch home as scratchHome makes it, in a new folder of the system's
 * named after `name`, removed at exit with the home however the run ends. */
export function tempScratchHome(name, settings) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `velka-${name}-e2e-`));
  homes.push(folder);
  return scratchHome(folder, settings);
}

export function startStudio(studio, args, env) {
  const child = spawn(studio, ['--loopback', ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (c) => { stderr += c; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const address = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
      if (m) resolve(m[0]);
    });
    child.on('exit', (code) => reject(new Error(`the studio ended (code ${code}) before printing its address:\n${stderr}`)));
    setTimeout(() => reject(new Error(`no address in 60 s:\n${stderr}`)), 60000);
  });
  return {
    child, exited, address, stderr: () => stderr,
    stop: () => { if (child.exitCode === null) child.kill('SIGKILL'); },
  };
}

/** The studio started with `args`, its address once it has printed it,
 * and headless Chromium; `close()` ends both. */
export async function startSession(chromium, studio, args, env) {
  const running = startStudio(studio, args, env);
  const address = await running.address;
  const browser = await launchChromium(chromium);
  const close = async () => {
    await browser.close();
    running.stop();
  };
  return { running, address, browser, close };
}

/** One start of the studio's browser form in a new page of `browser`, for
 * the benchmarks: ms from the process start to its printed address, to the
 * main page's first contentful paint and to its frontend_ready. */
export async function timeBrowserStart(browser, studio, env) {
  const page = await browser.newPage();
  const t0 = performance.now();
  const running = startStudio(studio, [], env);
  const address = await running.address;
  const tAddress = performance.now();
  const ready = new Promise((resolve) => page.on('request', (r) => {
    if (r.url().endsWith('/invoke') && r.postData()?.includes('"frontend_ready"')) resolve(performance.now());
  }));
  const tGoto = performance.now();
  await page.goto(address);
  const tReady = await ready;
  const fcp = await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN);
  await page.close();
  running.stop();
  await running.exited;
  return { address: tAddress - t0, paint: tGoto - t0 + fcp, ready: tReady - t0 };
}

/** Headless Chromium for the scripts. */
export function launchChromium(chromium) {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
}

/** A page of its own context with the viewport; its errors go into `pageErrors`. */
export async function newPage(browser, viewport, pageErrors) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  return { context, page };
}

/** Keeps every diagnostics notification the language server sends, as the
 * page receives it, in `window.__diagnostics` (with the time it came). */
export function recordDiagnostics(context) {
  return context.addInitScript(() => {
    window.__diagnostics = [];
    const attach = () => {
      if (!window.__velka) return setTimeout(attach, 5);
      window.__velka.listen('lsp:message', (e) => {
        const m = JSON.parse(e.payload.message);
        if (m.method === 'textDocument/publishDiagnostics') window.__diagnostics.push({ at: Date.now(), ...m.params });
      });
    };
    attach();
  });
}

const PICKERS = { 'plugin:dialog|open': 'open', 'plugin:dialog|save': 'save' };

/** Routes the page's invokes. `answer(body)` sees every invoke first and may
 * answer it itself with `{ value }`; then a queued path in `picks.open` or
 * `picks.save` answers one open or save picker; a command held by
 * `hold(cmd)` waits until the returned release is called; everything else
 * reaches the studio. */
export async function routeInvokes(page, answer = () => undefined) {
  const picks = { open: [], save: [] };
  const held = new Map();
  await page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    const own = body ? answer(body) : undefined;
    if (own) return route.fulfill({ json: { ok: true, value: own.value } });
    const queue = body && picks[PICKERS[body.cmd]];
    if (queue && queue.length) return route.fulfill({ json: { ok: true, value: queue.shift() } });
    const gate = body && held.get(body.cmd);
    if (gate) await gate;
    return route.continue();
  });
  const hold = (cmd) => {
    let release;
    held.set(cmd, new Promise((r) => { release = r; }));
    return () => { held.delete(cmd); release(); };
  };
  return { picks, hold };
}

/** Helpers bound to a page of the studio; `picks` are the picker queues of
 * routeInvokes, which openProject answers through. */
export function pageHelpers(page, picks) {
  /** A command through the page's bridge: `{ ok, value }`, the error as the value. */
  const invoke = (cmd, args) => page.evaluate(async ([c, a]) => {
    try { return { ok: true, value: await window.__velka.invoke(c, a) }; } catch (e) { return { ok: false, value: e }; }
  }, [cmd, args]);
  // A value of the page's project store (an export of the main bundle):
  // the text of the code tab `tab`, or with none the count of projects opened.
  const fromProjectStore = (tab) => page.evaluate(async (name) => {
    const main = await import('/assets/main.js');
    const store = Object.values(main).find((v) => typeof v?.getState === 'function' && v.getState().vk2);
    const s = store.getState();
    return name === null ? s.projectEpoch : s.vk2.project.code.find((c) => c.name === name).content;
  }, tab);
  const projectEpoch = () => fromProjectStore(null);
  return {
    invoke,
    /** The text of a code tab as its editor wrote it into the project store. */
    codeText: (name) => fromProjectStore(name),
    text: (selector) => page.locator(selector).first().textContent(),
    /** Presses an item of a menu of the menu bar. The menu closes when the
     * focus leaves the bar: on a loaded machine the focus that a dialog just
     * closed gives back can come after the title's click, and the item's
     * click then waits on an item that has gone. The menu is opened again. */
    async menu(id, item) {
      const title = page.locator(`.menubar__title[data-menu="${id}"]`);
      const entry = page.locator(`.menubar__dropdown .menu__item:has-text("${item}")`);
      for (let tries = 1; ; tries++) {
        if ((await title.getAttribute('aria-expanded')) !== 'true') await title.click();
        try {
          await entry.click({ timeout: 10000 });
          return;
        } catch (e) {
          if (tries === 3 || e?.name !== 'TimeoutError') throw e;
        }
      }
    },
    /** Opens `file` through the open picker (Ctrl+O, or what `open` does)
     * and waits until the page holds it (the same file opened again has the
     * same title). */
    async openProject(file, title = path.basename(file), open = () => page.keyboard.press('Control+o')) {
      const epoch = await projectEpoch();
      picks.open.push(file);
      await open();
      await until(async () => (await projectEpoch()) > epoch, `${path.basename(file)} opened in the page`);
      await page.waitForFunction((name) => document.title.startsWith(name), title);
    },
    /** Loads the studio's page and waits for the shell (and the project whose
     * name the title starts with). */
    async showShell(address, title) {
      await page.goto(address);
      await page.waitForSelector('.shell');
      if (title !== undefined) await page.waitForFunction((t) => document.title.startsWith(t), title, { timeout: 30000 });
    },
  };
}

/** The text of a project on the plc2560 board: the lines of its [memory]
 * and [monitoring] tables (lists of lines), a main code tab `codeName` with `code` after the
 * generated headers' includes, and `rest` (the tables after that tab). */
export function projectText({ name, memory = [], monitoring = [], codeName, code, rest }) {
  const lines = (list) => list.map((line) => `${line}\n`).join('');
  return `[project]
name = "${name}"
format_version = 2
created = "2026-12-01T08:00:00Z"
modified = "2026-12-01T08:00:00Z"

[board]
target = "plc2560"

[memory]
${lines(memory)}
[monitoring]
${lines(monitoring)}
[[code]]
name = "${codeName}"
language = "ino"
content = """
#include "velka_runtime.h"
#include "ladder_generated.h"
#include "ino_shared.h"
#include "symbols_generated.h"

${code}"""
${rest}`;
}

/** A project of one ladder, `ladderLoop`, that the main tab calls and live
 * monitoring left off: the benchmarks' large ladders. */
export function ladderProjectText(name, cells) {
  return projectText({
    name,
    monitoring: ['enabled = false'],
    codeName: 'main',
    code: 'void setup() {\n}\n\nvoid loop() {\n    ladderLoop();\n}\n',
    rest: `\n[[ladders]]\nname = "ladderLoop"\ncells = [\n${cells.join(',\n')}\n]\n`,
  });
}

// The benchmarks' large ladder of `rungs` rungs, written into `folder`: two
// contacts, wires, a timer box every tenth rung, a coil.
export function benchLadderFile(folder, rungs) {
  const file = path.join(folder, `Big${rungs}.vk2`);
  const cells = [];
  for (let r = 1; r <= rungs; r += 1) {
    cells.push(`{ row = ${r}, col = 0, type = "ContactA", code = "P${r % 8}" }`);
    cells.push(`{ row = ${r}, col = 1, type = "ContactB", code = "M${r % 16}" }`);
    for (let c = 2; c < 10; c += 1) cells.push(`{ row = ${r}, col = ${c}, type = "LineH" }`);
    if (r % 10 === 0) cells.push(`{ row = ${r}, col = 10, type = "Func", code = "TON T${r % 4} 100" }`);
    else cells.push(`{ row = ${r}, col = 10, type = "LineH" }`);
    cells.push(`{ row = ${r}, col = 11, type = "OutCoil", code = "M${(r + 1) % 16}" }`);
  }
  fs.writeFileSync(file, ladderProjectText(`Big${rungs}`, cells));
  return { file, cells: cells.length };
}

/** Waits until `probe` answers true, checking every 20 ms. */
export async function until(probe, what, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await probe()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Waits until `read` gives `expected` (deep equality), then asserts it, so
 * that a value that never comes fails showing both. */
export async function eventuallyEqual(read, expected, ms = 10000) {
  await until(async () => isDeepStrictEqual(await read(), expected), 'the expected value', ms).catch(() => {});
  assert.deepEqual(await read(), expected);
}

export class Skip extends Error {}

export function steps() {
  let failures = 0;
  let skipped = 0;
  let passed = 0;
  let watched = null;
  // What the watched page shows when a step fails: a screenshot beside the
  // test's other files, and the texts of open dialogs and toasts.
  const describeScreen = async () => {
    if (!watched || watched.page.isClosed()) return;
    try {
      const file = path.join(watched.dir, `failed-step-${failures}.png`);
      await watched.page.screenshot({ path: file, timeout: 5000 });
      const texts = await watched.page.evaluate(() => [...document.querySelectorAll('[role="dialog"], [role="alertdialog"], .toast__message')]
        .map((e) => e.textContent.trim().replace(/\s+/g, ' ').slice(0, 200)));
      console.log(`  on the screen (${file}): ${JSON.stringify(texts)}`);
      const now = Date.now();
      const calls = watched.calls.slice(-12).map((c) => `${c.cmd} ${c.answer ?? 'waiting'} ${(((c.done ?? now) - c.at) / 1000).toFixed(1)} s`);
      console.log(`  the page's last commands: ${JSON.stringify(calls)}`);
    } catch (e) {
      console.log(`  no screenshot: ${String(e).split('\n')[0]}`);
    }
  };
  return {
    /** Names the page to describe when a step fails (with the commands it
     * sent last and how they were answered). */
    watch(page, dir) {
      const calls = [];
      const byRequest = new Map();
      watched = { page, dir, calls };
      page.on('request', (r) => {
        if (!r.url().endsWith('/invoke')) return;
        let cmd = '?';
        try { cmd = r.postDataJSON()?.cmd ?? '?'; } catch { /* not JSON */ }
        const call = { cmd, at: Date.now() };
        calls.push(call);
        if (calls.length > 200) calls.shift();
        byRequest.set(r, call);
      });
      const answered = async (r, failed) => {
        const call = byRequest.get(r);
        if (!call) return;
        byRequest.delete(r);
        call.done = Date.now();
        if (failed) { call.answer = 'failed'; return; }
        try {
          const res = await r.response();
          call.answer = res?.status() === 200 && (await res.json()).ok ? 'ok' : 'rejected';
        } catch { call.answer = 'answered'; }
      };
      page.on('requestfinished', (r) => { void answered(r, false); });
      page.on('requestfailed', (r) => { void answered(r, true); });
    },
    /** Runs one step. A step that throws Skip fails, unless it is declared
     * optional: `{ optional: 'why it may not run everywhere' }`. */
    async step(name, body, { optional } = {}) {
      const started = Date.now();
      try {
        await body();
        passed += 1;
        console.log(`ok - ${name} # ${((Date.now() - started) / 1000).toFixed(1)} s`);
      } catch (e) {
        if (e instanceof Skip && optional) {
          skipped += 1;
          console.log(`ok - ${name} # SKIP ${e.message} (optional: ${optional})`);
          return;
        }
        failures += 1;
        if (e instanceof Skip) {
          console.log(`not ok - ${name}\n  skipped, and the step is not optional: ${e.message}`);
          await describeScreen();
          return;
        }
        console.log(`not ok - ${name}\n  ${String((e && e.stack) || e).replace(/\n/g, '\n  ')}`);
        await describeScreen();
      }
    },
    finish() {
      console.log(`${passed} passed, ${failures} failed, ${skipped} skipped`);
      // Leftover keep-alive sockets of a stopped studio would hold the process.
      process.exit(failures ? 1 : 0);
    },
  };
}
