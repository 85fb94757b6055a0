// The studio ended by signals, started over the loopback transport in a
// scratch home. SIGTERM, SIGINT and SIGHUP ask it to end: it ends as when
// its window closes (session marker removed, per-process folders gone, the
// language server ended), and the next start files no crash report.
// SIGSEGV and SIGKILL stay crashes: the marker stays and the next start
// files an auto_crash report. One start follows the other, each checking
// what the signal to the one before it left.
//
//   node web/e2e/signals.mjs <velka-studio> <scratch folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { scratchHome, scriptArgs, startStudio, steps } from './rig.mjs';

const [studio, scratchArg] = scriptArgs('web/e2e/signals.mjs <velka-studio> <scratch folder>');
// Reports are neither sent nor anywhere to send them to.
const { scratch, env } = scratchHome(scratchArg,
  '[diagnostics]\nauto_send = false\nnotice_seen = true\n\n[reports]\nendpoint = "http://127.0.0.1:9/none"\n');
// Crash detection (the session marker) runs in a development build too.
env.VELKA_REPORT_IN_DEV = '1';
const dataDir = path.join(env.XDG_DATA_HOME, 'com.velka.studio2');
const outbox = path.join(dataDir, 'outbox');

/** Waits until `test()` holds, for at most `ms`. */
async function until(what, test, ms = 30000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function crashReports() {
  if (!fs.existsSync(outbox)) return 0;
  return fs.readdirSync(outbox).filter((id) => {
    const file = path.join(outbox, id, 'report.json');
    return fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).kind === 'auto_crash';
  }).length;
}

/** The process ids whose parent is `pid`. */
function childrenOf(pid) {
  return fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).filter((n) => {
    try {
      const stat = fs.readFileSync(`/proc/${n}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
    } catch {
      return false;
    }
  }).map(Number);
}
const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

/** A studio started and set up: its session marker written. */
async function start() {
  const running = startStudio(studio, [], env);
  const address = new URL(await running.address);
  const pid = running.child.pid;
  const marker = path.join(dataDir, 'sessions', `session-${pid}.json`);
  await until('the session marker', () => fs.existsSync(marker));
  const invoke = async (cmd, args = {}) => {
    const res = await fetch(new URL('/invoke', address), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Velka-Token': address.searchParams.get('token') },
      body: JSON.stringify({ cmd, window: 'main', args }),
    });
    return { status: res.status, body: await res.text() };
  };
  return { running, pid, marker, invoke };
}

const { step, finish } = steps();
const cases = [
  { signal: 'SIGTERM', clean: true, lsp: true },
  { signal: 'SIGINT', clean: true },
  { signal: 'SIGHUP', clean: true },
  { signal: 'SIGSEGV', clean: false },
  { signal: 'SIGKILL', clean: false },
];
let current = await start();
let reports = crashReports();
try {
  for (const c of cases) {
    await step(`${c.signal}: ${c.clean ? 'a clean exit, no crash at the next start' : 'a crash, reported at the next start'}`, async () => {
      if (current.running.child.exitCode !== null || current.running.child.signalCode !== null) {
        // A step before this one failed on the way.
        current = await start();
        reports = crashReports();
      }
      const { running, pid, marker, invoke } = current;
      const instanceDirs = [path.join(dataDir, 'lsp-sketch', String(pid)),
        path.join(env.XDG_RUNTIME_DIR, 'velka-studio', 'projects', String(pid))];
      let server = null;
      if (c.lsp) {
        const answer = await invoke('lsp_start', {});
        assert.equal(answer.status, 200, answer.body);
        assert.equal(JSON.parse(answer.body).ok, true, answer.body);
        await until('the language server', () => childrenOf(pid).length > 0, 10000);
        [server] = childrenOf(pid);
        for (const dir of instanceDirs) fs.mkdirSync(dir, { recursive: true });
      }
      process.kill(pid, c.signal);
      const ended = await running.exited;
      if (c.clean) {
        assert.deepEqual(ended, { code: 128 + (c.signal === 'SIGTERM' ? 15 : c.signal === 'SIGINT' ? 2 : 1), signal: null },
          running.stderr());
        assert.ok(!fs.existsSync(marker), 'the session marker was removed');
        for (const dir of instanceDirs) assert.ok(!fs.existsSync(dir), `${dir} was removed`);
        if (server !== null) await until('the language server to end', () => !alive(server), 10000);
      } else {
        assert.ok(fs.existsSync(marker), 'the session marker stays');
      }
      current = await start();
      const now = crashReports();
      assert.equal(now - reports, c.clean ? 0 : 1, 'auto_crash reports filed by the next start');
      reports = now;
    });
  }
} finally {
  current.running.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
finish();
