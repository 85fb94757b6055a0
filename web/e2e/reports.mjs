// Problem reports, the first-run notice and self-update in Chromium against
// the real studio over the loopback transport, with a loopback HTTPS server
// of this script (certificate made with openssl here) as the report
// endpoint and the update feed.
//
// The studio runs from a folder of its own (a hard link to the built
// program, with update-feed.toml beside it), so that an install replaces
// only that link. An update whose signature does not match is refused and
// changes nothing; a package signed here (Ed25519 over its BLAKE2b-512
// digest, minisign's formats) is installed over the program and started by
// the restart: it is a small script that records its arguments.
//
//   xvfb-run -a node web/e2e/reports.mjs <velka-studio> <scratch folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { loadChromium, newPage, pageHelpers, scratchHome, scriptArgs, startSession, steps } from './rig.mjs';

const [studio, scratchArg] = scriptArgs('web/e2e/reports.mjs <velka-studio> <scratch folder>', 'xvfb-run -a node');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg);
// The screenshot is taken from the X display when there is one.
if (process.env.DISPLAY) env.DISPLAY = process.env.DISPLAY;
// Crash detection (the session marker) runs in a development build too.
env.VELKA_REPORT_IN_DEV = '1';

// --- certificates, signing key, server ---------------------------------------
const certs = path.join(scratch, 'certs');
fs.mkdirSync(certs);
const openssl = (args) => execFileSync('openssl', args, { cwd: certs, stdio: ['ignore', 'ignore', 'pipe'] });
openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key',
  '-out', 'ca.pem', '-days', '2', '-subj', '/CN=velka-test-ca']);
openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'server.key',
  '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
fs.writeFileSync(path.join(certs, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem',
  '-days', '2', '-extfile', 'ext.cnf']);
env.SSL_CERT_FILE = path.join(certs, 'ca.pem');

const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
const keyId = crypto.randomBytes(8);
const rawPublic = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
const publicText = `untrusted comment: minisign public key ${keyId.toString('hex')}\n` +
  `${Buffer.concat([Buffer.from('Ed'), keyId, rawPublic]).toString('base64')}\n`;
/** The manifest's form of a signature: Base64 of the signature file. */
function sign(data) {
  const digest = crypto.createHash('blake2b512').update(data).digest();
  const signature = crypto.sign(null, digest, privateKey);
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:velka-studio`;
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
  const text = 'untrusted comment: signature from minisign secret key\n' +
    `${Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64')}\n` +
    `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
  return Buffer.from(text).toString('base64');
}

const marker = path.join(scratch, 'restarted.txt');
const newProgram = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}'\n`);
let manifest = null;
const received = [];
/** The report received with this description, its parts by file name. */
function reportWith(detail) {
  for (const r of received) {
    const byName = Object.fromEntries(r.parts.map((p) => [p.filename ?? p.name, p]));
    const report = byName['report.json'] && JSON.parse(byName['report.json'].content.toString());
    if (report && report.detail === detail) return { authorization: r.authorization, report, byName };
  }
  return null;
}

/** The parts of a multipart/form-data body. */
function parts(body, contentType) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(contentType);
  if (!boundary) return [];
  const sep = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
  const out = [];
  let at = body.indexOf(sep);
  while (at >= 0) {
    const next = body.indexOf(sep, at + sep.length);
    if (next < 0) break;
    const chunk = body.subarray(at + sep.length + 2, next - 2);
    const split = chunk.indexOf('\r\n\r\n');
    const head = chunk.subarray(0, split).toString();
    out.push({
      name: /name="([^"]*)"/.exec(head)?.[1], filename: /filename="([^"]*)"/.exec(head)?.[1],
      type: /Content-Type: ([^\r\n]+)/i.exec(head)?.[1], content: chunk.subarray(split + 4),
    });
    at = next;
  }
  return out;
}

const server = https.createServer({
  key: fs.readFileSync(path.join(certs, 'server.key')), cert: fs.readFileSync(path.join(certs, 'server.pem')),
}, (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    if (req.method === 'GET' && req.url === '/VELKA/studio2/latest.json' && manifest) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(manifest));
    }
    if (req.method === 'GET' && req.url === '/pkg/velka-studio') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': newProgram.length });
      return res.end(newProgram);
    }
    if (req.method === 'POST' && req.url === '/VELKA/ingest.php') {
      received.push({ authorization: req.headers.authorization, parts: parts(body, req.headers['content-type'] ?? '') });
      res.writeHead(200);
      return res.end('ok');
    }
    res.writeHead(404);
    res.end();
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `127.0.0.1:${server.address().port}`;
const offer = (signature) => {
  manifest = {
    version: '2.3.0', notes: 'Faster builds.\nNew board list.', pub_date: '2026-12-16T10:00:00Z',
    platforms: { 'linux-x86_64': { url: `https://${origin}/pkg/velka-studio`, signature } },
  };
};

// --- the studio in a folder of its own ---------------------------------------
const appDir = path.join(scratch, 'app');
fs.mkdirSync(appDir);
const program = path.join(appDir, 'velka-studio');
try { fs.linkSync(studio, program); } catch { fs.copyFileSync(studio, program); fs.chmodSync(program, 0o755); }
for (const beside of ['boards', 'hardware', 'cli', 'uploader']) {
  const from = path.join(path.dirname(path.resolve(studio)), beside);
  if (fs.existsSync(from)) fs.symlinkSync(from, path.join(appDir, beside));
}
fs.writeFileSync(path.join(appDir, 'update-feed.toml'),
  `host = "${origin}"\npublic_key = "${Buffer.from(publicText).toString('base64')}"\n`);
const settingsDir = path.join(env.XDG_CONFIG_HOME, 'com.velka.studio2');
fs.mkdirSync(settingsDir, { recursive: true });
fs.writeFileSync(path.join(settingsDir, 'settings.toml'),
  `[app]\nlanguage = "en"\n\n[reports]\nendpoint = "https://${origin}/VELKA/ingest.php"\ntoken = "test-token"\n`);
const dataDir = path.join(env.XDG_DATA_HOME, 'com.velka.studio2');

// The start offers an update whose signature is of other bytes.
offer(sign(Buffer.from('some other program')));
const programBefore = fs.statSync(program);

const { step, finish } = steps();
const { running, address, browser, close } = await startSession(chromium, program, [], env);
const pid = running.child.pid;
const sessionMarker = path.join(dataDir, 'sessions', `session-${pid}.json`);
const lspFolder = path.join(dataDir, 'lsp-sketch', String(pid));
const projectsFolder = path.join(env.XDG_RUNTIME_DIR, 'velka-studio', 'projects', String(pid));

const pageErrors = [];
try {
  const { page } = await newPage(browser, { width: 1280, height: 860 }, pageErrors);
  const { menu, showShell } = pageHelpers(page);
  const toast = (kind, message) => page.waitForSelector(`.toast--${kind} .toast__message:text-is("${message}")`);

  await showShell(address);
  // This process's folders, as the language server and a build leave them
  // (made once the start-up sweep has run).
  fs.mkdirSync(path.join(lspFolder, 'sketch'), { recursive: true });
  fs.mkdirSync(projectsFolder, { recursive: true });

  await step('the first-run notice stays through Escape and a backdrop press, and OK marks it seen', async () => {
    const notice = '.first-run-notice';
    await page.waitForSelector(notice);
    assert.equal(await page.textContent(`${notice} .modal__header`), 'Automatic error reporting');
    assert.match(await page.textContent(`${notice} .modal__body`), /^VELKA Studio automatically sends diagnostic/);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.equal(await page.locator(notice).count(), 1);
    await page.click(`${notice} button:text-is("OK")`);
    await page.waitForSelector(notice, { state: 'detached' });
    assert.match(fs.readFileSync(path.join(settingsDir, 'settings.toml'), 'utf8'), /notice_seen = true/);
  });

  await step('the check at start offers the update; a bad signature is refused and nothing changes', async () => {
    const dialog = '.update-dialog';
    await page.waitForSelector(dialog);
    assert.equal(await page.textContent(`${dialog} .modal__header`), 'Check for Updates');
    assert.equal(await page.textContent(`${dialog} .update-dialog__available`), 'A new version 2.3.0 is available.');
    assert.equal(await page.textContent(`${dialog} .update-dialog__current`), 'Current version 2.2.0');
    assert.equal(await page.textContent(`${dialog} .update-dialog__notes`), 'Faster builds.\nNew board list.');
    await page.click(`${dialog} button:text-is("Update Now")`);
    await toast('error', 'Failed to download the update.');
    await page.waitForSelector(dialog, { state: 'detached' });
    const after = fs.statSync(program);
    assert.equal(after.ino, programBefore.ino);
    assert.equal(after.size, programBefore.size);
    assert.deepEqual(fs.readdirSync(appDir).filter((n) => n.startsWith('.')), []);
    // The download failed: crash detection and the per-process folders stay.
    assert.ok(fs.existsSync(sessionMarker), sessionMarker);
    assert.ok(fs.existsSync(lspFolder));
    assert.ok(fs.existsSync(projectsFolder));
  });

  await step('a bug report goes out with the screenshot, the project and the contact', async () => {
    await menu('help', 'Report a Bug');
    const dialog = '.bug-report';
    await page.waitForSelector(dialog);
    const send = page.locator(`${dialog} button:text-is("Send")`);
    await page.fill(`${dialog} textarea`, '   ');
    assert.equal(await send.isDisabled(), true);
    await page.fill(`${dialog} textarea`, 'The rung editor froze\nafter a paste.');
    await page.check(`${dialog} input[data-box="project"]`);
    await page.check(`${dialog} input[data-box="screenshot"]`);
    await page.check(`${dialog} input[data-box="contact"]`);
    await page.fill(`${dialog} .report__contact`, 'plc@example.com');
    await send.click();
    await toast('success', 'Your report was received. Thank you.');
    await page.waitForSelector(dialog, { state: 'detached' });
    const got = reportWith('The rung editor froze\nafter a paste.');
    assert.ok(got, 'the report reached the endpoint');
    assert.equal(got.authorization, 'Bearer test-token');
    const { report, byName } = got;
    assert.equal(report.contact, 'plc@example.com');
    assert.equal(byName['shot.png'].type, 'image/png');
    assert.deepEqual([...byName['shot.png'].content.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.ok(byName['project.vk2'].content.length > 0);
    assert.ok(byName['logs.txt']);
  });

  await step('an improvement request goes out with the screenshot and without a contact', async () => {
    await menu('help', 'Request an Improvement');
    const dialog = '.improvement-report';
    await page.waitForSelector(dialog);
    await page.fill(`${dialog} textarea`, 'Please add a dark print theme.');
    await page.check(`${dialog} input[data-box="screenshot"]`);
    await page.check(`${dialog} input[data-box="contact"]`);
    await page.fill(`${dialog} .report__contact`, 'typed, then unticked');
    await page.uncheck(`${dialog} input[data-box="contact"]`);
    await page.click(`${dialog} button:text-is("Send")`);
    await toast('success', 'Your improvement request was received. Thank you.');
    const got = reportWith('Please add a dark print theme.');
    assert.ok(got, 'the request reached the endpoint');
    const { report, byName } = got;
    assert.equal(report.contact ?? null, null);
    assert.ok(byName['shot.png'].content.length > 8);
    assert.equal(byName['project.vk2'], undefined);
  });

  await step('a signed package offered on request installs over the program and the studio restarts into it', async () => {
    offer(sign(newProgram));
    await menu('help', 'Check for Updates');
    const dialog = '.update-dialog';
    await page.waitForSelector(dialog);
    await page.click(`${dialog} button:text-is("Update Now")`);
    const { code } = await Promise.race([running.exited,
      new Promise((_, reject) => setTimeout(() => reject(new Error(`no restart:\n${running.stderr()}`)), 60000))]);
    assert.equal(code, 0, running.stderr());
    assert.deepEqual(fs.readFileSync(program), newProgram);
    assert.equal(fs.statSync(program).mode & 0o777, programBefore.mode & 0o777);
    assert.equal(fs.readFileSync(marker, 'utf8'), '--loopback\n');
    // Cleared once the download had succeeded, before the install.
    assert.ok(!fs.existsSync(sessionMarker));
    assert.ok(!fs.existsSync(lspFolder));
    assert.ok(!fs.existsSync(projectsFolder));
    assert.deepEqual(fs.readdirSync(appDir).filter((n) => n.startsWith('.')), []);
  });

  await step('the page raised no error', async () => { assert.deepEqual(pageErrors, []); });
} finally {
  await close();
  server.close();
  server.closeAllConnections?.();
}
finish();
