// Code tabs that the build joins, in Chromium against the real studio over
// the loopback transport, with real clangd behind the language-server
// stand-in: tab sets whose later tab uses what the tabs before it declare
// (a struct object with and without initialiser, a const table, a lambda
// in an auto global, a namespace) read without an error in every tab; the
// same tabs each with a real error show it in that tab at its line, and a
// build lists each once there, a name that clashes with a memory area told
// in the user's words; a renamed tab takes those rows with it. The one
// editor of the tabs keeps each tab's text, cursor, undo history and marks
// while the others are shown.
//
//   node web/e2e/tabs.mjs <velka-studio> <scratch folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  eventuallyEqual, loadChromium, pageHelpers, projectText, routeInvokes, freshFolder, tempScratchHome, scriptArgs, startSession, steps, recordDiagnostics, until
} from './rig.mjs';

const [studio, scratchArg] = scriptArgs('web/e2e/tabs.mjs <velka-studio> <scratch folder>');
const chromium = await loadChromium();
const artefacts = freshFolder(scratchArg);
const { scratch, env } = tempScratchHome('tabs', '[app]\nlanguage = "en"\n');
const work = path.join(scratch, 'work');
fs.mkdirSync(work);
env.VELKA_ALS_CLANGD_LOG = 'verbose';
const logs = path.join(env.XDG_DATA_HOME, 'com.velka.studio2', 'logs');

// The tabs in the build's order: the main tab, then by file name. Each
// later tab uses what one before it declares; c_use uses them all.
const SHARED = '#include "ino_shared.h"\n\n';
const TABS = [
  ['b1_struct', `${SHARED}struct Recipe { int16_t temp; int16_t time; };\nRecipe recipe;\n`],
  ['b2_init', `${SHARED}Recipe preset = {180, 25};\n`],
  ['b3_table', `${SHARED}const int16_t steps[4] = {1, 2, 3, 4};\n`],
  ['b4_lambda', `${SHARED}auto bump = []() { D3 += 1; };\n`],
  ['b5_namespace', `${SHARED}namespace cfg { int16_t limit = 5; }\n`],
  ['c_use', `${SHARED}void use_all() {\n  recipe.temp = preset.time + steps[2] + cfg::limit;\n  bump();\n}\n`],
];
const MAIN = 'void setup() {\n}\n\nvoid loop() {\n  use_all();\n}\n';
// The project's text (the main tab takes the file's name); `more` is added
// to each further tab, `main` stands for the main tab's code.
const project = (name, { main = MAIN, more = () => '', extra = [] } = {}) => projectText({
  name,
  monitoring: ['enabled = false'],
  codeName: 'recipes',
  code: main,
  rest: [...TABS.map(([tab, text]) => [tab, text + more(tab)]), ...extra]
    .map(([tab, text]) => `\n[[code]]\nname = "${tab}"\nlanguage = "ino"\ncontent = ${JSON.stringify(text)}\n`).join(''),
});
const clean = path.join(work, 'clean', 'recipes.vk2');
fs.mkdirSync(path.dirname(clean));
fs.writeFileSync(clean, project('recipes'));
// A real error in every tab, on its last line (0-based `line`), and a tab
// whose array is named like the timers.
const SENSOR = `${SHARED}struct { int16_t raw; } T[4];\n`;
const faultedMain = `${MAIN}int16_t wrong_main = no_such_main;\n`;
const faulted = path.join(work, 'faulted', 'recipes.vk2');
fs.mkdirSync(path.dirname(faulted));
fs.writeFileSync(faulted, project('recipes', {
  main: faultedMain,
  more: (tab) => `int16_t wrong_${tab} = no_such_${tab};\n`,
  extra: [['b6_sensor', SENSOR]],
}));
for (const file of [clean, faulted]) fs.copyFileSync(file, path.join(artefacts, `${path.basename(path.dirname(file))}.vk2`));
const lineCount = (text) => text.split('\n').length - 1;
const MAIN_HEAD = 5;  // the include block and blank line projectText puts before the main tab's code
const errorAt = new Map([
  ['recipes', MAIN_HEAD + lineCount(faultedMain) - 1],
  ...TABS.map(([tab, text]) => [tab, lineCount(text)]),
]);

const { step, finish, watch } = steps();
const { running, address, browser, close } = await startSession(chromium, studio, [clean], env);
const pageErrors = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await recordDiagnostics(context);
  const page = await context.newPage();
  watch(page, scratch);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  const { picks } = await routeInvokes(page);
  const { openProject } = pageHelpers(page, picks);
  /** The server's diagnostics sets after `since`, by tab (the file's name less .ino), once every tab has one. */
  const diagnosticsOf = async (since, tabs, timeout = 120000) => {
    const handle = await page.waitForFunction(([t0, names]) => {
      const byTab = {};
      for (const d of window.__diagnostics) {
        const tab = /\/([^/]+)\.ino$/.exec(d.uri)?.[1];
        if (d.at > t0 && names.includes(tab)) (byTab[tab] ??= []).push(d.diagnostics);
      }
      return names.every((n) => byTab[n]) ? byTab : false;
    }, [since, tabs], { timeout, polling: 50 });
    return handle.jsonValue();
  };
  const errors = (list) => list.filter((x) => (x.severity ?? 1) === 1);
  /** The Problems rows as [location, message]. */
  const rows = async () => (await page.locator('.problems__row').evaluateAll((els) => els.map((e) => [
    e.querySelector('.problems__location').textContent.trim(), e.querySelector('.problems__message').textContent])));
  let built = [];
  const allTabs = ['recipes', ...TABS.map(([tab]) => tab)];

  await page.goto(address);
  await page.waitForSelector('.editor-area__monaco .code-editor[data-name="recipes"] .monaco-editor', { timeout: 60000 });

  await step('every tab of the joined tab set reads without an error, each set the server sent', async () => {
    const sets = await diagnosticsOf(0, allTabs);
    for (const tab of allTabs) {
      for (const list of sets[tab]) assert.deepEqual(errors(list).map((x) => x.message), [], `${tab}: ${JSON.stringify(list)}`);
    }
  });

  await step('the same tabs each with a real error show it in that tab at its line', async () => {
    const openedAt = Date.now();
    await openProject(faulted);
    // The first set of each tab after the project came in, with its own
    // error; a tab that includes an earlier faulted tab hears of that one
    // only on its include line, which the editor does not list.
    await page.waitForFunction(([t0, expected]) => expected.every(([tab, line]) => window.__diagnostics.some((d) => d.at > t0
      && d.uri.endsWith(`/${tab}.ino`) && d.diagnostics.some((x) => x.range.start.line === line && x.message.includes(`no_such_${tab === 'recipes' ? 'main' : tab}`)))),
    [openedAt, [...errorAt]], { timeout: 120000, polling: 50 });
    const sets = await diagnosticsOf(openedAt, [...allTabs, 'b6_sensor']);
    for (const [tab, line] of errorAt) {
      const last = errors(sets[tab].at(-1));
      const own = last.filter((x) => !x.message.startsWith('In included file'));
      assert.deepEqual(own.map((x) => x.range.start.line), [line], `${tab}: ${JSON.stringify(last)}`);
    }
    const sensor = errors(sets.b6_sensor.at(-1));
    assert.ok(sensor.some((x) => x.range.start.line === 2 && x.message.includes("'T'")), JSON.stringify(sensor));
  });

  await step("a build lists each tab's error once at its line, and the timers' name in the user's words", async () => {
    await page.keyboard.press('Control+r');
    const clash = page.locator('.problems__row', { hasText: 'is the name of the PLC memory area T (timers)' });
    await clash.first().waitFor({ timeout: 180000 });
    const listed = await rows();
    // A tab's gutter hides its include of ino_shared.h and the blank line after it.
    const gutter = (tab, line) => line + 1 - (tab === 'recipes' ? MAIN_HEAD : 2);
    assert.deepEqual(listed.filter(([, m]) => m.includes('PLC memory area')).map(([l]) => l.replace(/:\d+$/, '')), [`b6_sensor:${gutter('b6_sensor', 2)}`],
      JSON.stringify(listed));
    const clashRow = listed.find(([, m]) => m.includes('PLC memory area'))[1];
    assert.match(clashRow, /^conflicting declaration .<anonymous struct> T \[4\]. — T is the name of the PLC memory area T \(timers\), which every code tab uses\. Rename it in this tab\.$/);
    // Every tab's error once (the server's and the build's are one fault),
    // at its line as its gutter shows it, and nothing else.
    for (const [tab, line] of errorAt) {
      const own = listed.filter(([l]) => l.startsWith(`${tab}:`));
      assert.deepEqual(own.map(([l]) => l.replace(/:\d+$/, '')), [`${tab}:${gutter(tab, line)}`], JSON.stringify(listed));
      assert.ok(own[0][1].includes(`no_such_${tab === 'recipes' ? 'main' : tab}`), JSON.stringify(own));
    }
    assert.equal(listed.length, errorAt.size + 1, JSON.stringify(listed));
    built = listed;
    // The compiler's own words stay in the build's output.
    await page.locator('.bottom-panel [data-tab="build"], [role="tab"]:has-text("Build Output")').first().click();
    await page.waitForFunction(() => document.body.innerText.includes('previous declaration'), null, { timeout: 10000 });
    await page.screenshot({ path: path.join(artefacts, 'tabs-built.png') });
  });

  await step('a renamed tab takes its rows with it, at their lines', async () => {
    await page.locator('[role="tab"][data-tab="problems"]').click();
    // The new name keeps the tab's place in the build's order.
    await page.evaluate(async () => {
      const main = await import('/assets/main.js');
      const store = Object.values(main).find((v) => typeof v?.getState === 'function' && typeof v.getState().renameCode === 'function');
      store.getState().renameCode(store.getState().vk2.project.code.findIndex((c) => c.name === 'b6_sensor'), 'b7_probe');
    });
    const sorted = (list) => list.map((r) => JSON.stringify(r)).sort();
    const expected = sorted(built.map(([l, m]) => [l.replace(/^b6_sensor:/, 'b7_probe:'), m]));
    assert.ok(expected.some((r) => r.startsWith('["b7_probe:')), JSON.stringify(built));
    await eventuallyEqual(async () => sorted(await rows()), expected, 60000);
  });

  await step("one editor shows every tab: each keeps its own text, cursor, undo history and marks when another is shown", async () => {
    const { codeText } = pageHelpers(page, picks);
    const editor = '.editor-area__monaco .code-editor[data-active="true"]';
    const show = async (tab) => {
      await page.click(`.tree__row[data-kind="code"][aria-label="${tab}"]`);
      await page.waitForSelector(`.editor-area__monaco .code-editor[data-name="${tab}"][data-active="true"]`);
      await page.waitForFunction((sel) => !!document.activeElement?.closest(sel), editor);
    };
    const line = (text) => page.locator(`${editor} .view-line`, { hasText: text }).first();
    const before = { b1_struct: await codeText('b1_struct'), b3_table: await codeText('b3_table') };
    await show('b1_struct');
    await line('Recipe recipe;').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' // one');
    await show('b3_table');
    // The tab's own error is marked in it, not the other's.
    await page.locator(`${editor} .squiggly-error`).first().waitFor({ timeout: 60000 });
    await line('const int16_t steps').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' // three');
    await page.keyboard.press('Home');
    await show('b1_struct');
    assert.equal(await page.locator('.editor-area__monaco .monaco-editor').count(), 1);
    // The cursor stands where it was left: at the end of the typed line.
    await page.keyboard.type('X');
    await eventuallyEqual(() => codeText('b1_struct'), before.b1_struct.replace('Recipe recipe;', 'Recipe recipe; // oneX'), 5000);
    await show('b3_table');
    await page.keyboard.type('Y');
    const three = before.b3_table.replace('const int16_t steps[4] = {1, 2, 3, 4};', 'Yconst int16_t steps[4] = {1, 2, 3, 4}; // three');
    await eventuallyEqual(() => codeText('b3_table'), three, 5000);
    // Undo takes back this tab's typing only, then nothing more.
    for (let i = 0; i < 6 && (await codeText('b3_table')) !== before.b3_table; i += 1) await page.keyboard.press('Control+z');
    assert.equal(await codeText('b3_table'), before.b3_table);
    await page.keyboard.press('Control+z');
    assert.equal(await codeText('b3_table'), before.b3_table);
    assert.equal(await codeText('b1_struct'), before.b1_struct.replace('Recipe recipe;', 'Recipe recipe; // oneX'));
    await show('b1_struct');
    for (let i = 0; i < 6 && (await codeText('b1_struct')) !== before.b1_struct; i += 1) await page.keyboard.press('Control+z');
    assert.equal(await codeText('b1_struct'), before.b1_struct);
    assert.equal(await codeText('b3_table'), before.b3_table);
    // Go to definition into another tab: that tab is shown, its caret on the declaration.
    await show('c_use');
    await line('recipe.temp').click();
    await page.keyboard.press('Home');
    const b1 = '.editor-area__monaco .code-editor[data-name="b1_struct"][data-active="true"]';
    await until(async () => {
      if (!(await page.$(b1))) await page.keyboard.press('F12');
      return !!(await page.waitForSelector(b1, { timeout: 2000 }).catch(() => null));
    }, 'the declaring tab shown by go to definition', 60000);
    await until(async () => {
      const caret = await page.locator(`${editor} .view-overlays .current-line`).first().boundingBox();
      const declared = await line('Recipe recipe;').boundingBox();
      return !!caret && !!declared && Math.abs(caret.y + caret.height / 2 - (declared.y + declared.height / 2)) < declared.height / 2;
    }, "the caret on the declaration's line", 10000);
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
