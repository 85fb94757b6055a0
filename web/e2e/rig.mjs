// Shared pieces of the browser tests: a scratch home for one studio, the
// studio started over the loopback transport, Debian's Chromium, and a
// small step runner that reports "ok", "not ok" and "skip" lines.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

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
export function scratchHome(scratchArg, settings) {
  const scratch = path.resolve(scratchArg);
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.mkdirSync(scratch, { recursive: true });
  // The home lies outside the build tree: the language server would take a
  // compilation database in a folder above the sketch for the sketch's own.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velka-e2e-home-'));
  process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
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
    } catch (e) {
      console.log(`  no screenshot: ${String(e).split('\n')[0]}`);
    }
  };
  return {
    /** Names the page to describe when a step fails. */
    watch(page, dir) { watched = { page, dir }; },
    async step(name, body) {
      const started = Date.now();
      try {
        await body();
        passed += 1;
        console.log(`ok - ${name} # ${((Date.now() - started) / 1000).toFixed(1)} s`);
      } catch (e) {
        if (e instanceof Skip) {
          skipped += 1;
          console.log(`ok - ${name} # SKIP ${e.message}`);
          return;
        }
        failures += 1;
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
