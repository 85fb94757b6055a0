// Multi-tab sketches as the build reads them, in Chromium against the real
// studio over the loopback transport, with real clangd behind the
// language-server stand-in: tabs whose functions have a comment or a line
// splice between their parameters and their body, the same tabs with the
// ladder setting turned off (no include of the generated headers left in
// any tab) and on again, and tabs of lenient code that gcc builds with the
// board's flags (-fpermissive, no warnings). Each set builds, and the
// editor shows no error in any of its tabs; a real error shows in its tab
// at its line, and an edit of an earlier tab that declares the missing name
// takes the later tab's rows away (editor and Problems) within the time the
// set took to settle when it was opened.
//
//   node web/e2e/verdicts.mjs <velka-studio> <scratch folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  loadChromium, pageHelpers, projectText, routeInvokes, freshFolder, tempScratchHome, scriptArgs, startSession, steps, until, recordDiagnostics
} from './rig.mjs';

const [studio, scratchArg] = scriptArgs('web/e2e/verdicts.mjs <velka-studio> <scratch folder>');
const chromium = await loadChromium();
const artefacts = freshFolder(scratchArg);
const { scratch, env } = tempScratchHome('verdicts', '[app]\nlanguage = "en"\n');
const work = path.join(scratch, 'work');
fs.mkdirSync(work);
const logs = path.join(env.XDG_DATA_HOME, 'com.velka.studio2', 'logs');

const SHARED = '#include "ino_shared.h"\n\n';
const tab = (name, text) => `\n[[code]]\nname = "${name}"\nlanguage = "ino"\ncontent = ${JSON.stringify(text)}\n`;
const write = (name, main, tabs) => {
  const file = path.join(work, name, `${name}.vk2`);
  fs.mkdirSync(path.dirname(file));
  fs.writeFileSync(file, projectText({
    name, monitoring: ['enabled = false'], codeName: name, code: main, rest: tabs.map(([n, t]) => tab(n, t)).join(''),
  }));
  fs.copyFileSync(file, path.join(artefacts, `${name}.vk2`));
  return file;
};

// Calls from the main tab and from an earlier tab into functions of later
// tabs whose heads end in a comment or a line splice before the body.
const commented = write('commented', 'void setup() {\n  Serial.begin(9600);\n  menuInit();\n}\n\nvoid loop() {\n  menuRun();\n  blink(twice(1));\n}\n', [
  ['menu_a', `${SHARED}void menuInit()\n// ***********************\n{\n  Serial.println(F("menu"));\n}\n\nvoid menuRun() // one pass of the menu\n{\n  blink(1);\n}\n`],
  ['menu_b', `${SHARED}void blink(int times) /* how often */ {\n  for (int i = 0; i < times; i++) digitalWrite(13, HIGH);\n}\n\nint twice(int x) \\\n{\n  return x * 2;\n}\n`],
]);

// Code that gcc builds with -fpermissive and reports nothing of at the
// warning level "none": const dropped, a lone candidate taking char*, a
// writable string literal, void* to char*, an int to an enum, `return;` in
// an int function, a function that may fall off its end, a case label past
// an initialisation, narrowing in a braced list, a pointer compared with a
// character. The last tab uses a name that no tab declares (a real error).
const LCD = `${SHARED}char* banner = "VELKA";\nconst char* title = "Plotter";\n\nvoid show(char* text) {\n  Serial.println(text);\n}\n\n`
  + 'void showTitle() {\n  show(title);\n  char* copy = title;\n  if (copy == \'P\') show(banner);\n}\n';
const MISC = `${SHARED}enum Mode { IDLE, RUN };\nMode mode = IDLE;\n\nint level(int k) {\n  if (k < 0) return;\n  switch (k) {\n    case 1:\n`
  + '      int doubled = k * 2;\n      mode = 1;\n      return doubled;\n    case 2:\n      break;\n  }\n'
  + '  uint8_t bytes[] = {k};\n  char* buf = malloc(4);\n  free(buf);\n  return bytes[0];\n}\n\nint maybe(int k) {\n  if (k) return 1;\n}\n';
const LENIENT_MAIN = 'void setup() {\n  Serial.begin(9600);\n  showTitle();\n  Serial.println(level(2) + maybe(1));\n}\n\nvoid loop() {\n}\n';
const USE = `${SHARED}int16_t useExtra() {\n  return extra + 1;\n}\n`;
const USE_LINE = 3;  // 0-based, in the tab's own text
const lenient = write('lenient', LENIENT_MAIN, [['lcd', LCD], ['misc', MISC]]);
const faulted = write('faulted', LENIENT_MAIN, [['lcd', LCD], ['misc', MISC], ['zz_use', USE]]);

const { step, finish, watch } = steps();
const { running, address, browser, close } = await startSession(chromium, studio, [commented], env);
const pageErrors = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await recordDiagnostics(context);
  const page = await context.newPage();
  watch(page, scratch);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  const { picks } = await routeInvokes(page);
  const { openProject, invoke } = pageHelpers(page, picks);

  /** Waits until every tab's document has had diagnostics after `since`. */
  const settled = (since, tabs, timeout = 120000) => page.waitForFunction(([t0, names]) => names.every((n) => window.__diagnostics
    .some((d) => d.at > t0 && d.uri.endsWith(`/${n}.ino`))), [since, tabs], { timeout, polling: 50 });
  /** What the studio shows of the language server: each code tab's error rows (the live problem groups, by label). */
  const shownErrors = () => page.evaluate(async () => {
    const main = await import('/assets/main.js');
    const store = Object.values(main).find((v) => typeof v?.getState === 'function' && typeof v.getState().setForUri === 'function');
    const out = {};
    for (const g of store.getState().groups.values()) {
      if (g.uri.startsWith('ladder://') || g.uri.startsWith('build://')) continue;
      const errors = g.items.filter((i) => i.severity === 'error').map((i) => `${i.line}: ${i.message}`);
      if (errors.length > 0) out[g.label] = errors;
    }
    return out;
  });
  /** The shown errors once the server has answered for the tabs (after a quiet moment of no new sets). */
  const quietErrors = async (since, tabs) => {
    await settled(since, tabs);
    await page.waitForFunction(() => Date.now() - Math.max(0, ...window.__diagnostics.map((d) => d.at)) > 1500, null, { timeout: 60000, polling: 100 });
    return shownErrors();
  };
  const builds = async (file, ladderEnabled = true) => {
    const project = await page.evaluate(async () => {
      const main = await import('/assets/main.js');
      const store = Object.values(main).find((v) => typeof v?.getState === 'function' && v.getState().vk2);
      return store.getState().vk2.project;
    });
    const answer = await invoke('build_sketch', { project, boardId: 'plc2560', checkDuplicateCoils: true, ladderEnabled });
    assert.ok(answer.ok && answer.value.success, `${path.basename(file)} does not build: ${JSON.stringify(answer).slice(-3000)}`);
  };
  const ladderSetting = async (on) => {
    await page.click('.activitybar__button[data-activity="settings"]');
    const dialog = '.settings-modal';
    await page.click(`${dialog} [role="tab"][data-tab="ladderDisplay"]`);
    const box = page.locator(`${dialog} input[name="ladderEnabled"]`);
    if ((await box.isChecked()) !== on) await box.click();
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog, { state: 'detached' });
  };
  const codeTabs = (main, tabs) => [main, ...tabs];
  /** Opens a project, discarding the changes of the one shown (the ladder setting rewrote its tabs). */
  const openOver = (file) => openProject(file, path.basename(file), async () => {
    await page.keyboard.press('Control+o');
    const discard = page.getByRole('button', { name: 'Discard', exact: true });
    await discard.click({ timeout: 5000 }).catch(() => {});
  });

  await page.goto(address);
  await page.waitForSelector('.editor-area__monaco .code-editor[data-name="commented"] .monaco-editor', { timeout: 60000 });

  const commentedTabs = codeTabs('commented', ['menu_a', 'menu_b']);
  await step('a comment or a splice before a body: every tab reads without an error, and the set builds', async () => {
    assert.deepEqual(await quietErrors(0, commentedTabs), {});
    await builds(commented);
  });

  await step('the ladder setting turned off takes every include away: still no error in any tab, and the set builds', async () => {
    const since = Date.now();
    await ladderSetting(false);
    const texts = await page.evaluate(async () => {
      const main = await import('/assets/main.js');
      const store = Object.values(main).find((v) => typeof v?.getState === 'function' && v.getState().vk2);
      return store.getState().vk2.project.code.map((c) => c.content);
    });
    assert.ok(texts.every((t) => !t.includes('#include')), JSON.stringify(texts));
    assert.deepEqual(await quietErrors(since, commentedTabs), {});
    await builds(commented, false);
    await page.screenshot({ path: path.join(artefacts, 'verdicts-ladder-off.png') });
  });

  await step('and turned on again: the includes are back, no error in any tab', async () => {
    const since = Date.now();
    await ladderSetting(true);
    assert.deepEqual(await quietErrors(since, commentedTabs), {});
  });

  const lenientTabs = codeTabs('lenient', ['lcd', 'misc']);
  await step('lenient code that gcc builds: no error in any tab, and the set builds', async () => {
    const since = Date.now();
    await openOver(lenient);
    assert.deepEqual(await quietErrors(since, lenientTabs), {});
    await builds(lenient);
  });

  let settleMs = 0;
  await step('a real error shows in its tab at its line, and nowhere else', async () => {
    const since = Date.now();
    await openOver(faulted);
    await settled(since, codeTabs('faulted', ['lcd', 'misc', 'zz_use']));
    settleMs = Date.now() - since;
    await page.waitForFunction(() => Date.now() - Math.max(0, ...window.__diagnostics.map((d) => d.at)) > 1500, null, { timeout: 60000, polling: 100 });
    const shown = await shownErrors();
    assert.deepEqual(Object.keys(shown), ['zz_use'], JSON.stringify(shown));
    assert.equal(shown.zz_use.length, 1, JSON.stringify(shown));
    assert.match(shown.zz_use[0], new RegExp(`^${USE_LINE}: Use of undeclared identifier 'extra'`));
    await page.click('.tree__row[data-kind="code"][aria-label="zz_use"]');
    await page.waitForSelector(`.editor-area__monaco .code-editor[data-name="zz_use"][data-active="true"] .squiggly-error`, { timeout: 30000 });
    await page.screenshot({ path: path.join(artefacts, 'verdicts-faulted.png') });
  });

  const zz = '.editor-area__monaco .code-editor[data-name="zz_use"]';
  const lcd = '.editor-area__monaco .code-editor[data-name="lcd"]';
  /** Whether the server's rows of zz_use name 'extra': in the live groups, or in what the Problems panel lists. */
  const serverRow = (snapshot) => page.evaluate(async (which) => {
    const main = await import('/assets/main.js');
    const store = Object.values(main).find((v) => typeof v?.getState === 'function' && typeof v.getState().setForUri === 'function');
    const groups = which === 'published' ? store.getState().published : store.getState().groups;
    return [...(groups?.values() ?? [])].some((g) => !g.uri.startsWith('build://') && g.label === 'zz_use'
      && g.items.some((i) => i.severity === 'error' && i.message.includes("'extra'")));
  }, snapshot);
  /** Types into lcd, after its line `const char* title`, a line that declares `extra` (or takes it away); the time it took the later tab to follow. */
  const follow = async (declare, snapshot) => {
    await page.click('.tree__row[data-kind="code"][aria-label="lcd"]');
    await page.waitForSelector(`${lcd}[data-active="true"]`);
    const typed = Date.now();
    if (declare) {
      await page.locator(`${lcd} .view-line`, { hasText: 'const char* title' }).first().click();
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await page.keyboard.type('int extra = 2;');
    } else {
      await page.locator(`${lcd} .view-line`, { hasText: 'int extra = 2;' }).first().click();
      await page.keyboard.press('End');
      await page.keyboard.press('Shift+Home');
      await page.keyboard.press('Backspace');
    }
    await page.keyboard.press('Escape');
    await until(async () => (await serverRow(snapshot)) !== declare, `zz_use's rows ${declare ? 'gone' : 'back'}`, Math.max(settleMs, 1000) * 3);
    return Date.now() - typed;
  };
  const followed = [];

  await step("an earlier tab's edit that declares the name takes the later tab's rows away within the settle time, and back", async () => {
    followed.push(await follow(true, 'groups'));
    await page.click('.tree__row[data-kind="code"][aria-label="zz_use"]');
    await page.waitForSelector(`${zz}[data-active="true"]`);
    await until(async () => (await page.locator(`${zz} .squiggly-error`).count()) === 0, "zz_use's mark gone", 10000);
    await page.screenshot({ path: path.join(artefacts, 'verdicts-followed.png') });
    followed.push(await follow(false, 'groups'));
    await page.click('.tree__row[data-kind="code"][aria-label="zz_use"]');
    await page.waitForSelector(`${zz}[data-active="true"] .squiggly-error`, { timeout: 10000 });
  });

  await step("after a build the Problems panel's row of the later tab follows the earlier tab's edit too", async () => {
    await page.keyboard.press('Control+r');
    await until(() => serverRow('published'), "the Problems panel's row of zz_use", 180000);
    await page.click('[role="tab"][data-tab="problems"]');
    // One row of the fault (the build's words stand for the server's).
    await page.locator('.problems__row', { hasText: 'extra' }).first().waitFor({ timeout: 10000 });
    followed.push(await follow(true, 'published'));
  });

  await step('each time within the time the set took to settle when it was opened', async () => {
    fs.writeFileSync(path.join(artefacts, 'follow.json'), JSON.stringify({ settleMs, followedMs: followed }, null, 2));
    for (const ms of followed) assert.ok(ms <= Math.max(settleMs, 1000), `followed after ${ms} ms; the set settled in ${settleMs} ms`);
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
  await running.exited;
  if (fs.existsSync(logs)) fs.cpSync(logs, path.join(artefacts, 'logs'), { recursive: true });
}
finish();
