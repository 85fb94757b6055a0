// The build and upload panel and the problems panel in Chromium against
// the real studio over the loopback transport: a real build_sketch through
// the Arduino tool stand-in with its log, stage and listing; a code error
// that fails the build; an error inside a generated header listed on the
// tab's line; errors in a .c and a .cpp tab of a sketch written with
// setup(void) listed on their tabs' lines; a ladder error listed and
// followed to its ladder;
// the board actions' states against the upload_sketch and reset_program
// answers of this build; and a build pressed while a board action runs.
//
//   node web/e2e/build.mjs <velka-studio> <scratch folder> <sample.vk2>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadChromium, newPage, pageHelpers, routeInvokes, scratchHome, scriptArgs, startSession, steps } from './rig.mjs';

const [studio, scratchArg, sample] = scriptArgs('web/e2e/build.mjs <velka-studio> <scratch folder> <sample.vk2>');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const work = path.join(scratch, 'work');
fs.mkdirSync(work);
const original = fs.readFileSync(sample, 'utf8');
const good = path.join(work, 'Motor.vk2');
fs.writeFileSync(good, original);
// The same project with refused cells (an unknown address in the contact at
// row 3, column 0, a relay beyond the board's 64 in the coil beside it, and
// an unknown box in a new row 4) and with a syntax error in the main code tab.
const ladderError = path.join(work, 'LadderError.vk2');
const cell = '{ row = 3, col = 0, type = "ContactA", code = "P2" }';
const coil = '{ row = 3, col = 1, type = "OutCoil", code = "P33" }';
assert.ok(original.includes(cell) && original.includes(coil), 'the sample has the cells this test changes');
fs.writeFileSync(ladderError, original.replace(cell, cell.replace('"P2"', '"Z9"')).replace(coil, `${coil.replace('"P33"', '"M9999"')},
  { row = 4, col = 0, type = "ContactA", code = "P3" },
  { row = 4, col = 1, type = "Func", code = "FROB T0 10" }`));
const codeError = path.join(work, 'CodeError.vk2');
assert.ok(original.includes('  motor();\n'), 'the sample calls its ladder from loop()');
fs.writeFileSync(codeError, original.replace('  motor();\n', '  motor();\n  this is not C++;\n'));

// The sample with a C++ tab whose variable takes the name of the ladder
// function that the ladder header, included on its line 3, declares.
const headerError = path.join(work, 'HeaderError.vk2');
const UTIL = '// util\nint motor;\n#include "ladder_generated.h"\n';
fs.writeFileSync(headerError, `${original}\n[[code]]\nname = "util"\nlanguage = "cpp"\ncontent = ${JSON.stringify(UTIL)}\n`);

// The sample in C's spelling, setup(void) and loop( void ), with a C tab and
// a C++ tab, once with an error on a known line of the C tab, once of the
// C++ tab (the tool stops at the first file that fails).
assert.ok(original.includes('void setup() {\n') && original.includes('void loop() {\n'), 'the sample has setup() and loop()');
const cStyle = original.replace('void setup() {\n', 'void setup(void) {\n').replace('void loop() {\n', 'void loop( void ) {\n');
const LOGIC = '// logic\nint level(void) {\n  int v = 10 + LEVEL;\n  return v;\n}\n';
const CALC = '// calc\n#include <Arduino.h>\nint twice(int x) {\n  return x * FACTOR;\n}\n';
const tabErrors = [['logic', 'logic.c', 'no_such_c_name', 3], ['calc', 'calc.cpp', 'no_such_cpp_name', 4]].map(([tab, file, name, line]) => {
  const project = path.join(work, `TabError_${tab}.vk2`);
  const logic = LOGIC.replace('LEVEL', tab === 'logic' ? name : '1');
  const calc = CALC.replace('FACTOR', tab === 'calc' ? name : '2');
  fs.writeFileSync(project, `${cStyle}
[[code]]
name = "logic"
language = "c"
content = ${JSON.stringify(logic)}

[[code]]
name = "calc"
language = "cpp"
content = ${JSON.stringify(calc)}
`);
  return { project, tab, file, name, line };
});

const { step, finish } = steps();
const { address, browser, close } = await startSession(chromium, studio, [good], env);
const pageErrors = [];
try {
  const { page } = await newPage(browser, { width: 1280, height: 800 }, pageErrors);
  // Answers the test gives at the transport: a picker path, a port list
  // with one board that is not there, and board actions held back until
  // the test lets them through.
  const { picks, hold } = await routeInvokes(page, (body) => (body.cmd === 'list_serial_ports'
    ? { value: [{ name: '/dev/ttyVELKA-none', description: 'no board' }] } : undefined));
  const { text, menu, openProject, showShell } = pageHelpers(page, picks);
  const logState = () => page.getAttribute('.bottompanel__log[role="log"]', 'data-state');
  // The language server's findings can bring the Problems tab forward while
  // a build runs; the build's state is read on its own tab.
  const waitLogState = (state, timeout = 120000) => page.waitForFunction((s) => {
    const tab = document.querySelector('.bottompanel__tab[data-tab="build"]');
    if (tab && tab.getAttribute('aria-selected') !== 'true') tab.click();
    return document.querySelector('.bottompanel__log[role="log"]')?.dataset.state === s;
  }, state, { timeout });
  const shot = (name) => page.screenshot({ path: path.join(scratch, `build-${name}.png`) });
  // The listing as the read-only editor of the Mnemonic tab shows it, once it has loaded.
  const viewer = '.bottompanel__body [role="region"][aria-label="Mnemonic IL viewer"]';
  const listingText = async () => {
    await page.waitForSelector(`${viewer} .view-lines .view-line`);
    return (await page.locator(`${viewer} .view-lines`).innerText()).replace(/\u00a0/g, ' ');
  };

  await showShell(address, 'Motor.vk2');
  if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');

  await step('Ctrl+R builds through build_sketch: running indicator, then the log, success and the listing', async () => {
    await page.click('.bottompanel__tab[data-tab="mnemonic"]');
    const release = hold('build_sketch');
    await page.keyboard.press('Control+r');
    // The panel comes to Build Output and shows the running build.
    await page.waitForSelector('.bottompanel__tab[data-tab="build"][aria-selected="true"]');
    await waitLogState('running', 10000);
    assert.equal(await text('.bottompanel__log[role="log"]'), 'Building…');
    assert.equal(await text('.progress__label'), 'Building');
    assert.equal(await page.getAttribute('.progress__bar', 'class'), 'progress__bar progress__bar--indeterminate');
    await shot('running');
    release();
    await waitLogState('success');
    const log = await text('.bottompanel__log[role="log"]');
    assert.match(log, /compile/i);
    assert.equal(await page.locator('.progress').count(), 0);
    await page.click('.bottompanel__tab[data-tab="problems"]');
    assert.equal(await text('.bottompanel__body'), 'No problems.');
    await page.click('.bottompanel__tab[data-tab="mnemonic"]');
    const listing = await listingText();
    assert.doesNotMatch(listing, /IL appears here/);
    assert.match(listing, /P32/);
    // A code editor that takes no typing.
    assert.equal(await page.getAttribute(`${viewer}`, 'data-readonly'), 'true');
    await page.click(`${viewer} .view-lines`);
    await page.keyboard.type('XYZ');
    assert.equal(await listingText(), listing);
    await page.click('.bottompanel__tab[data-tab="build"]');
    await shot('success');
  });

  await step('a code error fails the build with the tool output; the listing shows its placeholder', async () => {
    await openProject(codeError);
    await menu('run', 'Build');
    await waitLogState('failed');
    const log = await text('.bottompanel__log[role="log"]');
    // The error names the line of the user's tab, though the build injects
    // lines above it into loop(), and numbers it as the tab's gutter does,
    // with the generated include lines hidden while the ladder is on.
    const tab = fs.readFileSync(codeError, 'utf8').split('content = """\n')[1];
    const line = tab.slice(0, tab.indexOf('  this is not C++;')).split('\n').length;
    await page.click('.tree__row[data-kind="code"][data-index="0"]');
    const editor = '.editor-area__monaco .code-editor[data-name="CodeError"]';
    await page.locator(`${editor} .view-line`, { hasText: 'this is not C++' }).first().click();
    const shown = Number((await text(`${editor} .active-line-number`)).trim());
    assert.ok(shown > 0 && shown < line, `gutter ${shown}, file line ${line}`);
    assert.match(log, new RegExp(`CodeError\\.ino:${shown}:3: error: `));
    assert.doesNotMatch(log, new RegExp(`CodeError\\.ino:${line}:3: error: `));
    // Problems lists it at the same place, in the compiler's words.
    const [, message] = new RegExp(`CodeError\\.ino:${shown}:3: error: (.*)`).exec(log);
    await page.click('.bottompanel__tab[data-tab="problems"]');
    const row = page.locator('.problems__row', { hasText: message }).first();
    await row.waitFor({ timeout: 20000 });
    assert.equal((await row.locator('.problems__location').textContent()).trim(), `CodeError:${shown}:3`);
    await page.click('.bottompanel__tab[data-tab="build"]');
    // The log region shows its end.
    assert.ok(await page.$eval('.bottompanel__body', (b) => b.scrollHeight > b.clientHeight
      && b.scrollTop + b.clientHeight >= b.scrollHeight - 2), 'the log is scrolled to its end');
    await page.click('.bottompanel__tab[data-tab="mnemonic"]');
    await page.waitForFunction((v) => /IL\u00a0appears/.test(document.querySelector(`${v} .view-lines`)?.textContent ?? ''), viewer);
    assert.match(await listingText(), /^; \(IL appears here after running a build\)\n; Build with Ctrl\+R$/);
    await page.click('.bottompanel__tab[data-tab="build"]');
    await shot('code-error');
  });

  await step("an error inside a generated header is listed on the tab's line that includes it, in the compiler's words", async () => {
    await openProject(headerError);
    await menu('run', 'Build');
    await waitLogState('failed');
    const log = await text('.bottompanel__log[role="log"]');
    const [, message] = /ladder_generated\.h:\d+:\d+: error: (.*)/.exec(log) ?? [];
    assert.ok(message, log);
    await page.click('.bottompanel__tab[data-tab="problems"]');
    const row = page.locator('.problems__row', { hasText: message }).first();
    await row.waitFor({ timeout: 20000 });
    assert.equal((await row.locator('.problems__message').textContent()).trim(), message.trim());
    assert.equal((await row.locator('.problems__location').textContent()).trim(), 'util:3:1');
    await row.click();
    await page.waitForSelector('.editor-area__monaco .code-editor[data-name="util"][data-active="true"]');
    await shot('header-error');
    await page.click('.bottompanel__tab[data-tab="build"]');
  });

  await step("the errors in a .c and a .cpp tab are listed on their tabs' lines in the compiler's words, lead there and are marked", async () => {
    for (const { project, tab, file, name, line } of tabErrors) {
      await openProject(project);
      await menu('run', 'Build');
      await waitLogState('failed');
      const log = await text('.bottompanel__log[role="log"]');
      // setup(void) and loop( void ) took the calls: the build went on to the compiler.
      assert.doesNotMatch(log, /has no `void (setup|loop)\(\)` function/);
      const sketchDir = /^Sketch directory: (.*)$/m.exec(log)?.[1];
      assert.ok(sketchDir, log);
      const [, at, column, message] = new RegExp(`/${file.replace('.', '\\.')}:(\\d+):(\\d+): error: (.*${name}.*)`).exec(log) ?? [];
      assert.equal(Number(at), line, log);
      await page.click('.bottompanel__tab[data-tab="problems"]');
      const row = page.locator('.problems__row', { hasText: message }).first();
      await row.waitFor({ timeout: 20000 });
      assert.equal((await row.locator('.problems__message').textContent()).trim(), message.trim());
      assert.equal((await row.locator('.problems__location').textContent()).trim(), `${tab}:${line}:${column}`);
      // No path of the build's folders reaches the list.
      const listed = await text('.bottompanel__body');
      assert.ok(!listed.includes(sketchDir) && !listed.includes(scratch) && !/\/tmp\//.test(listed), listed);
      await row.click();
      const editor = `.editor-area__monaco .code-editor[data-name="${tab}"]`;
      await page.waitForSelector(`${editor}[data-active="true"]`);
      assert.equal(Number((await text(`${editor} .active-line-number`)).trim()), line);
      await page.waitForSelector(`${editor} .squiggly-error`);
      await shot(`tab-error-${tab}`);
    }
    await page.click('.bottompanel__tab[data-tab="build"]');
  });

  await step('every refused cell is listed after the build, and a click leads to the cell', async () => {
    await openProject(ladderError);
    assert.equal(await page.locator('.bottompanel__tab .badge').count(), 0);
    await page.keyboard.press('Control+r');
    // The problems tab opens by itself once the errors are published.
    await page.waitForSelector('.bottompanel__tab[data-tab="problems"][aria-selected="true"]', { timeout: 120000 });
    const ladderRows = page.locator('.problems__row[data-uri="ladder://0"]');
    const listed = await ladderRows.evaluateAll((all) => all.map((r) => [r.dataset.target,
      r.querySelector('.problems__severity').textContent, r.querySelector('.problems__location').textContent]));
    // The place is said as the grid and its status line say it: the row the
    // grid draws and its column ("row 3, col 1" in the text is R3 C1).
    assert.deepEqual(listed, [['ladder', 'Error', 'Ladder R3 C0'], ['ladder', 'Error', 'Ladder R3 C1'], ['ladder', 'Error', 'Ladder R4 C1']]);
    const messages = await ladderRows.locator('.problems__message').allTextContents();
    assert.match(messages[0], /`Z9` was not found/);
    assert.match(messages[1], /^expression parse error at row 3, col 1: internal relay out of range: M9999 /);
    assert.match(messages[2], /^Func expression syntax error at row=4,col=1: /);
    // The build stopped at the ladder: no tool output follows its one error line.
    await page.click('.bottompanel__tab[data-tab="build"]');
    assert.match(await text('.bottompanel__log[role="log"]'), /^error: [^\n]*\n$/);
    await page.click('.bottompanel__tab[data-tab="problems"]');
    assert.equal(await page.getAttribute('.bottompanel__tab[data-tab="problems"] .badge', 'class'), 'badge badge--error');
    assert.equal(await page.locator('.editorarea .ladder-editor').count(), 0);
    await shot('ladder-error');
    await ladderRows.nth(1).click();
    await page.waitForSelector('.editorarea .ladder-editor[data-ladder="motor"] g.ladder-cell--selected[data-row="3"][data-col="1"]');
    assert.match(await text('.ladder-editor__status-text'), / R3 C1 · /);
    await ladderRows.nth(2).click();
    await page.waitForSelector('.editorarea .ladder-editor[data-ladder="motor"] g.ladder-cell--selected[data-row="4"][data-col="1"]');
    assert.equal(await page.locator('.editorarea .ladder-editor g.ladder-cell--selected').count(), 1);
    // By keys: the list is one Tab stop, each row named by its kind, message
    // and place; the arrow keys walk it and Enter opens the row's cell.
    const options = page.locator('.problems[role="listbox"] [role="option"]');
    const names = await options.evaluateAll((all) => all.map((r) => [r.getAttribute('aria-label'), r.tabIndex]));
    assert.equal(names.filter(([, tab]) => tab === 0).length, 1, JSON.stringify(names));
    assert.match(names[0][0], /^Error: .*`Z9` was not found.*, Ladder R3 C0$/);
    assert.equal(await page.getAttribute('.bottompanel__tab[data-tab="problems"] .badge', 'aria-label'), '3 problems');
    await page.locator('.problems [role="option"][tabindex="0"]').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.closest('.problems') === null), true, 'Tab leaves the list');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'option');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), names[1][0]);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.editorarea .ladder-editor[data-ladder="motor"] g.ladder-cell--selected[data-row="3"][data-col="1"]');
    await page.waitForFunction(() => document.activeElement?.classList.contains('ladder-grid'));
  });

  await step('an upload without a port shows the port toast and runs nothing', async () => {
    await page.click('.bottompanel__tab[data-tab="build"]');
    const before = await text('.bottompanel__log[role="log"]');
    const stateBefore = await logState();
    await page.keyboard.press('Control+u');
    await page.waitForSelector('.toast--error .toast__message:has-text("Select a port first")');
    assert.equal(await logState(), stateBefore);
    assert.equal(await text('.bottompanel__log[role="log"]'), before);
    await page.click('.toast--error .toast__close');
  });

  await step('an upload shows its start text, stage and Cancel while it runs, and then the answer', async () => {
    await openProject(good);
    // The port is chosen in the status bar, as the user does.
    await page.click('.serial-picker__button');
    await page.click('.serial-picker__option:has-text("/dev/ttyVELKA-none")');
    await page.waitForSelector('.serial-picker__button:has-text("/dev/ttyVELKA-none")');
    const release = hold('upload_sketch');
    await page.keyboard.press('Control+u');
    await waitLogState('running', 10000);
    assert.match(await text('.bottompanel__log[role="log"]'),
      /\n\n--- Upload ---\nStarting upload \(convert → compile → write to board\)\n$/);
    assert.equal(await text('.progress__label'), 'Converting (1/3)');
    assert.equal(await text('.bottompanel__action[data-action="cancel-upload"]'), 'Cancel upload');
    await shot('upload-running');

    // Build while the board action runs: refused, the action keeps its controls and output.
    await page.keyboard.press('Control+r');
    await page.waitForSelector('.toast--error .toast__message:has-text("Another task is running")');
    // Dismissed at once: the toast goes by itself after 4 s, sooner than a real upload ends.
    await page.click('.toast--error:has-text("Another task is running") .toast__close');
    assert.equal(await logState(), 'running');
    assert.equal(await text('.bottompanel__action[data-action="cancel-upload"]'), 'Cancel upload');
    assert.match(await text('.bottompanel__log[role="log"]'), /--- Upload ---\nStarting upload/);

    release();
    await page.waitForFunction(() => document.querySelector('.bottompanel__log[role="log"]')?.dataset.state !== 'running',
      null, { timeout: 120000 });
    assert.equal(await page.locator('.bottompanel__action[data-action="cancel-upload"]').count(), 0);
    // The real upload to a port that does not exist ends failed with its own log.
    assert.equal(await logState(), 'failed');
    assert.equal(await text('.progress__label'), 'Failed');
    assert.match(await text('.bottompanel__log[role="log"]'), /--- Upload ---\n[^]*\nPort '\/dev\/ttyVELKA-none' not found\. /);
    await shot('upload-answer');
  });

  await step('Reset Program and Reset EEPROM ask first; Cancel sends nothing, Reset runs reset_program', async () => {
    const sent = [];
    const onRequest = (r) => { if (r.url().endsWith('/invoke') && r.postData()?.includes('"reset_program"')) sent.push(r.postDataJSON()); };
    page.on('request', onRequest);
    await menu('run', 'Reset Program');
    await page.waitForSelector('.modal:has-text("(VELKA PLC 2560, /dev/ttyVELKA-none)")');
    await page.click('.modal button:has-text("Cancel")');
    await page.waitForSelector('.modal', { state: 'detached' });
    await menu('run', 'Reset EEPROM');
    await page.waitForSelector('.modal:has-text("Resetting the EEPROM also resets the program")');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
    assert.equal(sent.length, 0);
    await menu('run', 'Reset EEPROM');
    await page.click('.modal button:has-text("Reset")');
    await page.waitForFunction(() => /--- Reset EEPROM ---/.test(document.querySelector('.bottompanel__log[role="log"]')?.textContent ?? ''));
    await page.waitForFunction(() => document.querySelector('.bottompanel__log[role="log"]')?.dataset.state !== 'running',
      null, { timeout: 120000 });
    page.off('request', onRequest);
    assert.equal(sent.length, 1);
    assert.deepEqual([sent[0].args.port, sent[0].args.eraseEeprom, sent[0].args.boardId], ['/dev/ttyVELKA-none', true, 'plc2560']);
    assert.equal(await logState(), 'failed');
    assert.match(await text('.bottompanel__log[role="log"]'), /--- Reset EEPROM ---\n[^]*\nPort '\/dev\/ttyVELKA-none' not found\. /);
  });

  await step('the running upload reads its stage and counter in Korean and Japanese', async () => {
    for (const [lang, label, cancel, separator] of [
      ['ko', '변환 중 (1/3)', '업로드 취소', '--- 업로드 ---'],
      ['ja', '変換中 (1/3)', 'アップロードをキャンセル', '--- アップロード ---'],
    ]) {
      await page.click('.activitybar__button[data-activity="settings"]');
      await page.click('.settings [role="tab"][data-tab="general"]');
      await page.click(`input[name="language"][value="${lang}"]`);
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      await page.keyboard.press('Escape');
      const release = hold('upload_sketch');
      await page.keyboard.press('Control+u');
      await waitLogState('running', 10000);
      assert.equal(await text('.progress__label'), label);
      assert.equal(await text('.bottompanel__action[data-action="cancel-upload"]'), cancel);
      assert.ok((await text('.bottompanel__log[role="log"]')).includes(separator));
      await shot(`upload-running-${lang}`);
      release();
      await page.waitForFunction(() => document.querySelector('.bottompanel__log[role="log"]')?.dataset.state !== 'running',
        null, { timeout: 120000 });
    }
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
}
finish();
