// The studio itself in Chromium over the loopback transport: the embedded
// pages load from the real native side, commands answer, the splash page
// may only report its paint, and per-process folders of a studio that was
// killed are swept by the next start.
//
//   node web/e2e/studio.mjs <velka-studio> <scratch folder> [screenshot.png]
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchChromium, loadChromium, pageHelpers, scratchHome, scriptArgs, startStudio, steps } from './rig.mjs';

const [studio, scratchArg, screenshot] = scriptArgs('web/e2e/studio.mjs <velka-studio> <scratch folder> [screenshot.png]');
const chromium = await loadChromium();
// No settings file: the studio starts as it does the first time.
const { env } = scratchHome(scratchArg);
const dataDir = path.join(env.XDG_DATA_HOME, 'com.velka.studio2');
const projectsRoot = path.join(env.XDG_RUNTIME_DIR, 'velka-studio', 'projects');
const { step, finish } = steps();

// Folders left by a process that no longer runs, and by a studio killed
// below: the next start removes them.
fs.mkdirSync(path.join(dataDir, 'lsp-sketch', '4000000000', 'x'), { recursive: true });
fs.mkdirSync(path.join(projectsRoot, '+4000000001', 'sketch'), { recursive: true });
fs.mkdirSync(path.join(dataDir, 'lsp-sketch', 'keep-me'), { recursive: true });

const first = startStudio(studio, [], env);
const firstAddress = await first.address;
const killedPid = first.child.pid;
fs.mkdirSync(path.join(dataDir, 'lsp-sketch', String(killedPid), 'sketch'), { recursive: true });
fs.mkdirSync(path.join(projectsRoot, String(killedPid), 'sketch'), { recursive: true });
first.child.kill('SIGKILL');
await first.exited;
assert.ok(firstAddress);

const second = startStudio(studio, [], env);
const address = await second.address;
const origin = new URL(address).origin;
const browser = await launchChromium(chromium);
try {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();

  await step('the main page loads from the embedded assets', async () => {
    await page.goto(address);
    assert.equal(new URL(page.url()).pathname, '/index.html');
    // The page's own title, then the shell's once it has a project.
    await page.waitForFunction(() => document.title === 'Untitled — VELKA Studio 2', null, { timeout: 30000 });
    await page.waitForSelector('.version');
    assert.equal(await page.textContent('.version'), 'VELKA Studio 2 · v2.2.0');
  });

  const invoke = (p, cmd, args) => pageHelpers(p).invoke(cmd, args);

  await step('commands answer through the dispatcher', async () => {
    assert.deepEqual(await invoke(page, 'ping', { ignored: 1 }), { ok: true, value: 'pong' });
    assert.deepEqual(await invoke(page, 'Ping'), { ok: false, value: 'Command Ping not found' });
    assert.deepEqual(await invoke(page, 'get_board_meta', {}), {
      ok: false,
      value: 'invalid args `boardId` for command `get_board_meta`: command get_board_meta missing required key boardId',
    });
    const boards = await invoke(page, 'list_boards');
    assert.ok(boards.ok && boards.value.some((b) => b.id === 'plc2560'), JSON.stringify(boards));
    assert.deepEqual(await invoke(page, 'launch_file_path'), { ok: true, value: null });
    assert.deepEqual(await invoke(page, 'frontend_ready'), { ok: true, value: null });
    assert.deepEqual(await invoke(page, 'plugin:fs|read_file', {}), {
      ok: false, value: 'Command plugin:fs|read_file not allowed by ACL' });
  });

  await step('the splash page shows the card and may only report its paint', async () => {
    const splash = await context.newPage();
    await splash.goto(`${origin}/splashscreen.html`);
    await splash.waitForSelector('.splash__company');
    assert.equal(await splash.textContent('.splash__name'), 'VELKA Studio 2');
    assert.equal(await splash.textContent('.splash__version'), 'v2.2.0');
    assert.equal(await splash.textContent('.splash__company'), 'KESTRAN');
    assert.deepEqual(await invoke(splash, 'splash_shown'), { ok: true, value: null });
    assert.deepEqual(await invoke(splash, 'ping'), { ok: false, value: 'Command ping not allowed by ACL' });
    assert.deepEqual(await invoke(splash, 'plugin:clipboard|read_text'), {
      ok: false, value: 'Command plugin:clipboard|read_text not allowed by ACL' });
    if (screenshot) await splash.screenshot({ path: screenshot });
    await splash.close();
  });

  await step('requests without the token or from another origin are refused', async () => {
    const plain = await fetch(`${origin}/invoke`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: 'ping', window: 'main', args: {} }) });
    assert.equal(plain.status, 403);
    const token = new URL(address).searchParams.get('token');
    const foreign = await fetch(`${origin}/invoke`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Velka-Token': token, Origin: 'http://127.0.0.1:1' },
      body: JSON.stringify({ cmd: 'ping', window: 'main', args: {} }) });
    assert.equal(foreign.status, 403);
  });

  await step('the folders of dead processes were swept at start', async () => {
    assert.ok(!fs.existsSync(path.join(dataDir, 'lsp-sketch', String(killedPid))));
    assert.ok(!fs.existsSync(path.join(projectsRoot, String(killedPid))));
    assert.ok(!fs.existsSync(path.join(dataDir, 'lsp-sketch', '4000000000')));
    assert.ok(!fs.existsSync(path.join(projectsRoot, '+4000000001')));
    assert.ok(fs.existsSync(path.join(dataDir, 'lsp-sketch', 'keep-me')));
  });

  await step('closing the main window ends the studio, which logged to app.log', async () => {
    page.evaluate(() => window.__velka.invoke('plugin:window|close')).catch(() => {});
    const { code } = await Promise.race([second.exited,
      new Promise((_, reject) => setTimeout(() => reject(new Error('still running')), 30000))]);
    assert.equal(code, 0, second.stderr());
    const log = fs.readFileSync(path.join(dataDir, 'logs', 'app.log'), 'utf8');
    assert.match(log, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z DEBUG velka_studio_lib::splash: 스플래시 카드 렌더 완료/m);
    const settings = fs.readFileSync(path.join(env.XDG_CONFIG_HOME, 'com.velka.studio2', 'settings.toml'), 'utf8');
    assert.match(settings, /language = "ko"/);
  });
} finally {
  await browser.close();
  second.stop();
}
finish();
