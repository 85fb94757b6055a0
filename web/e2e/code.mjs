// The code editor and its language server in Chromium against the real
// studio over the loopback transport, with real clangd behind the
// language-server stand-in: a tab that uses ladder symbols is clean; a
// misspelt name is marked in the editor and, after a build, listed in the
// problems panel, whose row leads to the line; completion offers a symbol
// of the symbol table, and a function as a snippet; go-to-
// definition into a generated header opens the header viewer; a renamed
// symbol is followed by the diagnostics; a library's own names of the
// memory's shape are marked on the include line from the start and warned
// of there after a build. Each server run opens every document once, and a
// large project named on the command line starts one server.
//
//   node web/e2e/code.mjs <velka-studio> <scratch folder> <symbol_aliases.vk2>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  benchLadderFile, loadChromium, pageHelpers, routeInvokes, freshFolder, tempScratchHome, scriptArgs, startSession, steps, until,
} from './rig.mjs';

const [studio, scratchArg, sample] = scriptArgs('web/e2e/code.mjs <velka-studio> <scratch folder> <symbol_aliases.vk2>');
const chromium = await loadChromium();
// The screenshots and traces stay in the scratch folder; the studio's home
// and the project are in a fresh temporary folder.
const artefacts = freshFolder(scratchArg);
const { scratch, env } = tempScratchHome('code', '[app]\nlanguage = "en"\n');
const work = path.join(scratch, 'work');
fs.mkdirSync(work);
const projectPath = path.join(work, 'tank.vk2');
fs.copyFileSync(sample, projectPath);
// A further .ino tab as a Windows editor saves it: a byte-order mark in
// front, and a misspelt name on its line 3.
const ALARMS = '\ufeff// alarms\nvoid alarm_check() {\n  alarm_levl = 1;\n}\n';
fs.appendFileSync(projectPath, `\n[[code]]\nname = "alarms"\nlanguage = "ino"\ncontent = ${JSON.stringify(ALARMS)}\n`);
// A tab that includes a library, from the user library folder, whose own
// names D9 and P7 have the shape of memory cells.
const EXPANDER = '// expander\n#include <MacroShapes.h>\nint expander_pin() { return P7 + shape_mode(D9); }\n';
fs.appendFileSync(projectPath, `\n[[code]]\nname = "expander"\nlanguage = "ino"\ncontent = ${JSON.stringify(EXPANDER)}\n`);

fs.cpSync(new URL('../../tests/libraries/MacroShapes', import.meta.url),
  path.join(env.XDG_DATA_HOME, 'com.velka.studio2', 'arduino-user', 'libraries', 'MacroShapes'), { recursive: true });

// clangd's account of each document's builds, kept with the studio's logs:
// a wait for diagnostics that times out can then be told from a build that
// never ran.
env.VELKA_ALS_CLANGD_LOG = 'verbose';
const logs = path.join(env.XDG_DATA_HOME, 'com.velka.studio2', 'logs');

const { step, finish, watch } = steps();
const { running, address, browser, close } = await startSession(chromium, studio, [projectPath], env);
const pageErrors = [];
const sent = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // Every diagnostics notification the server sends, as the page receives it.
  await context.addInitScript(() => {
    window.__diagnostics = [];
    window.__trace = [];
    const attach = () => {
      if (!window.__velka) return setTimeout(attach, 5);
      window.__velka.listen('lsp:message', (e) => {
        const m = JSON.parse(e.payload.message);
        window.__trace.push({ at: Date.now(), from: 'server', m });
        if (m.method === 'textDocument/publishDiagnostics') window.__diagnostics.push({ at: Date.now(), ...m.params });
      });
    };
    attach();
  });
  const page = await context.newPage();
  watch(page, scratch);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  // The client's side of the conversation, kept with the server's in lsp-trace.json.
  const { picks } = await routeInvokes(page, (body) => {
    if (body.cmd === 'lsp_send') sent.push({ at: Date.now(), from: 'client', m: JSON.parse(body.args.message) });
    else if (body.cmd?.startsWith('lsp_')) sent.push({ at: Date.now(), from: 'client', cmd: body.cmd });
    return undefined;
  });
  const { codeText } = pageHelpers(page, picks);
  const shot = (name) => page.screenshot({ path: path.join(artefacts, `code-${name}.png`) });
  const editor = '.editor-area__monaco .code-editor[data-name="tank"]';
  /** The first diagnostics set of the main tab after `since`: any, one that
   * mentions a text, or one without errors. */
  const waitMain = async (since, kind, text = '', timeout = 60000) => {
    const handle = await page.waitForFunction(([t0, k, word]) => window.__diagnostics.find((d) => {
      if (d.at <= t0 || !/\/tank\.ino$/.test(d.uri)) return false;
      if (k === 'mentions') return d.diagnostics.some((x) => x.message.includes(word));
      if (k === 'clean') return !d.diagnostics.some((x) => (x.severity ?? 1) === 1);
      return true;
    }) ?? false, [since, kind, text], { timeout, polling: 50 });
    return handle.jsonValue();
  };
  const messages = (d) => d.diagnostics.filter((x) => (x.severity ?? 1) === 1).map((x) => x.message);
  const lineText = (text) => page.locator(`${editor} .view-line`, { hasText: text }).first();

  await page.goto(address);
  await page.waitForSelector(`${editor} .monaco-editor`, { timeout: 60000 });

  await step('the tab that uses the ladder symbols has no error; its include lines are hidden and guarded', async () => {
    const first = await waitMain(0, 'any');
    assert.deepEqual(messages(first), []);
    assert.equal(await page.locator(`${editor} .squiggly-error`).count(), 0);
    // The three include lines and the empty line are hidden: the first line shown is numbered 1.
    assert.equal((await page.locator(`${editor} .line-numbers`).first().textContent()).trim(), '1');
    assert.equal(await page.locator(`${editor} .view-line`, { hasText: 'velka_runtime.h' }).count(), 0);
    // Backspace and Alt+Up at the first line shown cannot reach into the hidden lines.
    const before = await codeText('tank');
    await lineText('void setup() {').click();
    await page.keyboard.press('Home');
    await page.keyboard.press('Home');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Alt+ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Backspace');
    assert.equal(await codeText('tank'), before);
    assert.equal((await page.locator(`${editor} .active-line-number`).first().textContent()).trim(), '1');
    await shot('clean');
  });

  await step("a library's names of memory cells are marked on the tab's include line as soon as the server has the sketch", async () => {
    // No build has run: the mark comes with the language server's sketch.
    await page.click('.tree__row[data-kind="code"][aria-label="expander"]');
    const expander = '.editor-area__monaco .code-editor[data-name="expander"]';
    await page.waitForSelector(`${expander}[data-active="true"]`);
    const squiggle = page.locator(`${expander} .squiggly-warning`).first();
    await squiggle.waitFor({ timeout: 60000 });
    const mark = await squiggle.boundingBox();
    const include = await page.locator(`${expander} .view-line`, { hasText: '#include <MacroShapes.h>' }).first().boundingBox();
    assert.ok(Math.abs(mark.y + mark.height / 2 - (include.y + include.height / 2)) < include.height / 2, JSON.stringify({ mark, include }));
    await shot('library-mark');
    await page.click('.tree__row[data-kind="code"][aria-label="tank"]');
    await page.waitForSelector(`${editor}[data-active="true"]`);
  });

  const typedAt = Date.now();
  await step('a misspelt name is marked in the editor', async () => {
    await lineText('tank();').click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('fill_setpont = 50;');
    await page.keyboard.press('Escape');
    const marked = await waitMain(typedAt, 'mentions', 'fill_setpont');
    assert.ok(messages(marked).some((m) => m.includes('fill_setpont')), messages(marked).join('\n'));
    await page.waitForSelector(`${editor} .squiggly-error`);
    await shot('misspelt');
    // F8's problem view is headed with the tab's name, not the editor's inner file name.
    await lineText('void setup() {').click();
    await page.keyboard.press('F8');
    const heading = await page.waitForSelector(`${editor} .peekview-title .filename`);
    assert.equal((await heading.textContent()).trim(), 'tank');
    await page.keyboard.press('Escape');
  });

  await step('after a build the problem is listed, and a click on it leads to its line', async () => {
    // Away from the line first, so that the click has something to do.
    await lineText('void setup() {').click();
    await page.keyboard.press('Control+r');
    const row = page.locator('.problems__row', { hasText: 'fill_setpont' }).first();
    await row.waitFor({ timeout: 180000 });
    const location = (await row.locator('.problems__location').textContent()).trim();
    // The label is the main tab; the line is the one its gutter shows, with
    // the include lines hidden.
    const m = /^tank:(\d+):(\d+)$/.exec(location);
    assert.ok(m, location);
    // Every row stands on a tab (or the build or a ladder): none on a file of the server's own sketch.
    const locations = (await page.locator('.problems__location').allTextContents()).map((l) => l.trim());
    assert.ok(locations.every((l) => /^(tank|panel|alarms|expander)(:|$)|^(Build|Ladder)$/.test(l)), locations.join('\n'));
    await row.click();
    const active = page.locator(`${editor} .active-line-number`).first();
    await page.waitForFunction(
      ([sel, shown]) => document.querySelector(sel)?.textContent.trim() === shown,
      [`${editor} .active-line-number`, m[1]],
    );
    assert.equal((await active.textContent()).trim(), m[1]);
    assert.ok(await page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), editor));
    await shot('revealed');
  });

  await step("a library's name of a memory cell is warned of on the tab's include line, in the build's words, once", async () => {
    const rows = (name) => page.locator('.problems__row', { hasText: `library header MacroShapes.h defines the memory name ${name} as its own` });
    await rows('P7').first().waitFor({ timeout: 60000 });
    assert.deepEqual((await rows('P7').locator('.problems__location').allTextContents()).map((l) => l.trim()), ['expander:2:1']);
    // The project has D0 to D7 only: the library's D9 names no cell.
    assert.equal(await rows('D9').count(), 0);
  });

  await step("a further tab's problem is listed under the tab's name and leads to that tab; its byte-order mark stays through an edit", async () => {
    const row = page.locator('.problems__row', { hasText: 'alarm_levl' }).first();
    await row.waitFor({ timeout: 60000 });
    assert.equal((await row.locator('.problems__location').textContent()).trim(), 'alarms:3:3');
    await row.click();
    const alarms = '.editor-area__monaco .code-editor[data-name="alarms"]';
    await page.waitForSelector(`${alarms}[data-active="true"]`);
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.trim() === '3', `${alarms} .active-line-number`);
    assert.equal(await codeText('alarms'), ALARMS);
    await page.keyboard.press('End');
    await page.keyboard.type(' // checked');
    const edited = ALARMS.replace('alarm_levl = 1;', 'alarm_levl = 1; // checked');
    for (let i = 0; i < 50 && (await codeText('alarms')) !== edited; i += 1) await page.waitForTimeout(100);
    assert.equal(await codeText('alarms'), edited);
    await shot('further-tab');
    // Back to the main tab, through its own problem.
    await page.locator('.problems__row', { hasText: 'fill_setpont' }).first().click();
    await page.waitForSelector(`${editor}[data-active="true"]`);
  });

  await step("a diagnostic's note names its place by the tab and the line its gutter shows, not the server's file", async () => {
    // A line with a bracket left open after the main tab's `tank();`, put into the tab's text by the project store.
    const since = Date.now();
    const before = await page.evaluate(async () => {
      const main = await import('/assets/main.js');
      const store = Object.values(main).find((v) => typeof v?.getState === 'function' && v.getState().vk2);
      const index = store.getState().vk2.project.code.findIndex((c) => c.name === 'tank');
      const text = store.getState().vk2.project.code[index].content;
      store.getState().setCodeContent(index, text.replace('tank();', 'tank();\n  int unclosed = (1 + 2;'));
      return text;
    });
    // The line as the gutter numbers it, the bracket's line that the note names.
    await lineText('int unclosed').click();
    const typedLine = (await page.locator(`${editor} .active-line-number`).first().textContent()).trim();
    const marked = await waitMain(since, 'mentions', 'to match this', 120000);
    // The server names the place in its own sketch's file.
    const said = marked.diagnostics.find((x) => x.message.includes('to match this')).message;
    assert.match(said, /tank\.ino:\d+:\d+: note: to match this/);
    await page.keyboard.press('Control+r');
    const row = page.locator('.problems__row', { hasText: 'to match this' }).first();
    await row.waitFor({ timeout: 180000 });
    assert.match((await row.locator('.problems__location').textContent()).trim(), /^tank:\d+:\d+$/);
    // The note names the bracket's line as the gutter numbers it.
    const message = await row.locator('.problems__message').textContent();
    assert.match(message, new RegExp(`tank:${typedLine}:\\d+: note: to match this`));
    assert.ok(!message.includes('.ino:'), message);
    // The line goes again.
    await page.evaluate(async (text) => {
      const main = await import('/assets/main.js');
      const store = Object.values(main).find((v) => typeof v?.getState === 'function' && v.getState().vk2);
      store.getState().setCodeContent(store.getState().vk2.project.code.findIndex((c) => c.name === 'tank'), text);
    }, before);
    await page.waitForFunction((sel) => ![...document.querySelectorAll(`${sel} .view-line`)].some((l) => l.textContent.includes('unclosed')), editor);
  });

  await step('completion offers a symbol of the symbol table', async () => {
    await lineText('fill_setpont').click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    // fill_pump is named nowhere in the tabs: only the server knows it (from the symbols header).
    await page.keyboard.type('fill_pu');
    await page.keyboard.press('Control+Space');
    await page.locator('.suggest-widget .monaco-list-row', { hasText: 'fill_pump' }).first().waitFor({ timeout: 60000 });
    await shot('completion');
    await page.keyboard.press('Escape');
    // The half-typed line goes again.
    await page.keyboard.press('Shift+Home');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
  });

  await step('a function goes in as a snippet: its parameters are stops to type over', async () => {
    await lineText('tank();').click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('digitalWr');
    await page.keyboard.press('Control+Space');
    // While the server runs it offers the Arduino functions itself (the built-in table is withdrawn).
    const entry = page.locator('.suggest-widget .monaco-list-row', { hasText: /^\W*digitalWrite/ }).first();
    await entry.waitFor({ timeout: 20000 });
    await entry.click();
    await page.keyboard.type('13');
    await page.keyboard.press('Tab');
    await page.keyboard.type('HIGH');
    await page.keyboard.press('Escape');
    await lineText('digitalWrite(13, HIGH)').waitFor({ timeout: 5000 });
    await shot('snippet');
    await page.keyboard.press('Control+Shift+K');
    await lineText('digitalWrite(').waitFor({ state: 'detached', timeout: 5000 });
  });

  await step('go to definition of a symbol opens the generated header, read-only, in the header viewer', async () => {
    // The caret at the start of the line's first word, level_pct.
    await lineText('level_pct = level_raw').click();
    await page.keyboard.press('End');
    await page.keyboard.press('Home');
    await page.keyboard.press('F12');
    const viewer = page.locator('.header-viewer[role="dialog"]');
    await viewer.waitFor({ timeout: 20000 });
    assert.equal((await viewer.locator('.header-viewer__label').textContent()).trim(), 'symbols_generated.h');
    assert.equal(await viewer.locator('.code-editor').getAttribute('data-readonly'), 'true');
    await viewer.locator('.view-line', { hasText: 'level_pct' }).first().waitFor();
    await shot('header');
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
  });

  await step('after renaming a symbol the diagnostics follow', async () => {
    // Fix the misspelling first, so that the rename alone brings the error.
    await lineText('fill_setpont').click();
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
    await page.keyboard.type('level_pct = level_pct;');
    const clean = await waitMain(Date.now() - 1, 'clean');
    assert.deepEqual(messages(clean), []);
    // The symbol table dialog is another panel's; the rename goes through the project store's own action.
    const renamedAt = await page.evaluate(async () => {
      const main = await import('/assets/main.js');
      const store = Object.values(main).find((v) => typeof v?.getState === 'function' && typeof v.getState().renameSymbol === 'function');
      const at = Date.now();
      store.getState().renameSymbol('R0', 'tank_level');
      return at;
    });
    const stale = await waitMain(renamedAt, 'mentions', 'level_pct');
    // How fast is the machine's: the figure is reported, not asserted.
    console.log(`# diagnostics followed the rename after ${stale.at - renamedAt} ms`);
  });

  await step('opening a project stops the server and starts one run for the new editors', async () => {
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => !document.title.startsWith('●'));
    const openedAt = Date.now();
    picks.open.push(projectPath);
    await page.keyboard.press('Control+o');
    // The saved project still misses the renamed symbol's old name.
    const again = await waitMain(openedAt, 'mentions', 'level_pct');
    assert.ok(again.at > openedAt);
    const starts = sent.filter((e) => e.cmd === 'lsp_start' && e.at > openedAt);
    assert.equal(starts.length, 1);
  });

  await step('each server run opens every document once: the tabs in the order the build reads them, then the headers', async () => {
    const files = (uris) => uris.map((u) => u.slice(u.lastIndexOf('/') + 1));
    const expected = ['tank.ino', 'alarms.ino', 'expander.ino',
      'velka_runtime.h', 'board_pins.h', 'ladder_generated.h', 'ino_shared.h', 'symbols_generated.h'];
    await until(() => sent.filter((e) => e.m?.method === 'textDocument/didOpen').length >= 2 * expected.length, 'the second run\'s documents', 60000);
    const lives = [];
    for (const e of sent) {
      if (e.cmd === 'lsp_start') lives.push([]);
      else if (e.m?.method === 'textDocument/didOpen' && lives.length) lives[lives.length - 1].push(e.m.params.textDocument.uri);
    }
    assert.equal(lives.length, 2, 'one run at the start and one for the project opened again');
    assert.deepEqual(files(lives[0]), expected);
    assert.deepEqual(files(lives[1]), expected);
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });

  await step('a large project named on the command line starts one server, for its own editors', async () => {
    // The project the studio shows until the file has been read gets no run
    // of its own. The read is held here until the shown project's editor
    // and library channels are ready, as when a large file takes its time.
    const big = benchLadderFile(work, 5000);
    const second = await startSession(chromium, studio, [big.file], env);
    try {
      const page = await (await second.browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
      const calls = [];
      const { hold } = await routeInvokes(page, (body) => {
        if (body.cmd === 'lsp_send') calls.push(JSON.parse(body.args.message).method ?? 'answer');
        else if (body.cmd === 'lsp_start' || body.cmd === 'open_project' || body.cmd === 'lib_sync_channels') calls.push(body.cmd);
        return undefined;
      });
      const release = hold('open_project');
      await page.goto(second.address);
      await page.waitForSelector('.editor-area__monaco .monaco-editor', { timeout: 60000 });
      await until(() => calls.includes('open_project') && calls.includes('lib_sync_channels'), 'the read and the channels asked for', 60000);
      await page.waitForTimeout(3000);
      release();
      await page.waitForFunction(() => document.title.startsWith('Big5000'), null, { timeout: 120000 });
      await until(() => calls.filter((c) => c === 'textDocument/didOpen').length >= 6, 'the run\'s documents', 120000);
      // Time for a second start, were one to come.
      await page.waitForTimeout(3000);
      assert.deepEqual(calls.filter((c) => c === 'lsp_start' || c === 'initialize'), ['lsp_start', 'initialize']);
      assert.equal(calls.filter((c) => c === 'textDocument/didOpen').length, 6);
    } finally {
      await second.close();
      await second.running.exited;
    }
  });
} finally {
  try {
    const pages = browser.contexts().flatMap((c) => c.pages());
    const received = pages.length ? await pages[0].evaluate(() => window.__trace) : [];
    const trace = [...received, ...sent].sort((a, b) => a.at - b.at);
    fs.writeFileSync(path.join(artefacts, 'lsp-trace.json'), JSON.stringify(trace, null, 1));
  } catch {
    // The trace is only an artefact.
  }
  await close();
  await running.exited;
  if (fs.existsSync(logs)) fs.cpSync(logs, path.join(artefacts, 'logs'), { recursive: true });
}
finish();
