// Opening projects that real sketches become, and naming code tabs, in
// Chromium against the real studio over the loopback transport: a sketch
// whose setup() is in a later tab opens with every tab in its order (the
// file named like the main tab, and not) and tells what to move, a setup()
// in a comment being none; a file
// that cannot open says why instead of leaving an empty project; the tree's
// dialog refuses tab names that a sketch file cannot take, in the user's
// language; a stored project holding such a name opens and tells what to
// rename, and the language server still reads the other tabs; a project
// file whose name the main tab cannot take tells that, and the language
// server's refusal in the user's words ahead of its own; names that clash
// with the PLC's memory (an object named M, an enumerator named M101) told
// so by the language server and by the build.
//
//   node web/e2e/opening.mjs <velka-studio> <scratch folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  eventuallyEqual, loadChromium, pageHelpers, projectText, routeInvokes, freshFolder, tempScratchHome, scriptArgs, startSession, steps, until, recordDiagnostics
} from './rig.mjs';

const [studio, scratchArg] = scriptArgs('web/e2e/opening.mjs <velka-studio> <scratch folder>');
const chromium = await loadChromium();
const artefacts = freshFolder(scratchArg);
const { scratch, env } = tempScratchHome('opening', '[app]\nlanguage = "en"\n');
const work = path.join(scratch, 'work');
fs.mkdirSync(work);

const tab = (name, content, language = 'ino') => `\n[[code]]\nname = ${JSON.stringify(name)}\nlanguage = "${language}"\ncontent = ${JSON.stringify(content)}\n`;
const SHARED = '#include "ino_shared.h"\n\n';
// A drum robot as its author wrote it: the main file declares the pins, a
// later tab holds setup() and loop(), which use them and a tab before it.
// Its settings name a member like a memory cell, which is no use of the
// PLC's memory: the build wants no setup() in the main tab for it.
const DRUM_MAIN = 'struct Pid { int16_t D8; };\nstruct Conf { Pid pid[2]; } conf;\nint pins[2] = {3, 4};\n';
const DRUM_TABS = [
  ['beats', `${SHARED}void beat() {\n  digitalWrite(pins[1], conf.pid[1].D8 > 0 ? HIGH : LOW);\n}\n`],
  ['motors', `${SHARED}void setup() {\n  pinMode(pins[0], OUTPUT);\n}\n\nvoid loop() {\n  beat();\n}\n`],
];
const drumProject = (mainName, extra = []) => projectText({
  name: 'drum', monitoring: ['enabled = false'], codeName: mainName, code: DRUM_MAIN,
  rest: [...DRUM_TABS, ...extra].map(([name, text]) => tab(name, text)).join(''),
});
const write = (folder, file, text) => {
  fs.mkdirSync(path.join(work, folder), { recursive: true });
  const at = path.join(work, folder, file);
  fs.writeFileSync(at, text);
  fs.copyFileSync(at, path.join(artefacts, `${folder}-${file}`));
  return at;
};
const drum = write('drum', 'drum.vk2', drumProject('drum'));
const robot = write('robot', 'robot.vk2', drumProject('drum'));
// Named like a later tab: the main tab cannot take the file's name.
const beats = write('beats', 'beats.vk2', drumProject('drum'));
// Tabs whose names a sketch file cannot take, stored by an earlier version.
const named = write('named', 'pump.vk2', projectText({
  name: 'pump', monitoring: ['enabled = false'], codeName: 'pump',
  code: 'void setup() {\n}\n\nvoid loop() {\n  flow();\n}\n',
  rest: [tab('a:b', `${SHARED}int odd_name = 1;\n`), tab('flow', `${SHARED}void flow() {\n  int16_t v = undeclared_in_flow;\n}\n`), tab('say"hi', 'int quoted;\n', 'h')].join(''),
}));
// A project file whose name the main tab takes and a sketch file cannot.
const piped = write('piped', 'p|q.vk2', projectText({
  name: 'p|q', monitoring: ['enabled = false'], codeName: 'main', code: 'void setup() {\n}\n\nvoid loop() {\n}\n', rest: '',
}));
// setup() named in a comment: the main tab that only mentions it is told
// where the real one is; one that defines it (a comment between its head
// and body) is told nothing, though a later tab mentions it in a comment.
const commented = write('commented', 'commented.vk2', projectText({
  name: 'commented', monitoring: ['enabled = false'], codeName: 'commented', code: `// void setup() { is in motors\n${DRUM_MAIN}`,
  rest: DRUM_TABS.map(([name, text]) => tab(name, text)).join(''),
}));
const ownSetup = write('own', 'own.vk2', projectText({
  name: 'own', monitoring: ['enabled = false'], codeName: 'own',
  code: '/* void setup() { starts the drum */\nvoid setup() // pins first\n{\n}\n\nvoid loop() {\n}\n',
  rest: tab('notes', `${SHARED}/* The old one:\nvoid setup() {\n}\n*/\nint notes_x;\n`),
}));
// A menu library's object named M and a sketch's own enumerators named
// like cells of M: clashes with the PLC's memory names.
const menu = write('menu', 'menu.vk2', projectText({
  name: 'menu', monitoring: ['enabled = false'], codeName: 'menu', code: 'void setup() {\n}\n\nvoid loop() {\n  pick();\n}\n',
  rest: tab('items', `${SHARED}struct MD_Menu { int x; };\nMD_Menu M;\nenum Items { M100, M101, M102 };\nint pick() { return M101; }\n`),
}));

const SETUP_TOLD = (main) => `setup() is in the code tab 'motors', not in the main tab '${main}'. The tabs keep their order, so the build sees the sketch as it was written. `
  + `The ladder and the PLC memory (M, D, R, monitoring) need setup() in the main tab: to use them, move the setup() function from 'motors' into '${main}'.`;

const { step, finish, watch } = steps();
const { address, browser, close } = await startSession(chromium, studio, [drum], env);
const pageErrors = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await recordDiagnostics(context);
  const page = await context.newPage();
  watch(page, artefacts);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  const { picks } = await routeInvokes(page);
  const { invoke, openProject } = pageHelpers(page, picks);
  const shot = (name) => page.screenshot({ path: path.join(artefacts, `opening-${name}.png`) });
  const codeRows = () => page.locator('.tree__row[data-kind="code"]').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label')));
  const toasts = (kind) => page.locator(`.toast--${kind} .toast__message`).allTextContents();
  const dismissToasts = async () => {
    while (await page.locator('.toast__close').count()) await page.click('.toast__close >> nth=0').catch(() => {});
  };
  const tabText = (name) => page.evaluate(async (n) => {
    const main = await import('/assets/main.js');
    const store = Object.values(main).find((v) => typeof v?.getState === 'function' && v.getState().vk2);
    return store.getState().vk2.project.code.find((c) => c.name === n)?.content ?? null;
  }, name);

  await page.goto(address);
  await page.waitForSelector('.shell');

  await step('a sketch whose setup() is in a later tab, the file named like its main tab, opens with every tab in its order and tells what to move', async () => {
    await page.waitForFunction(() => document.title.startsWith('drum.vk2'), null, { timeout: 30000 });
    // The project tree, shown unless the side bar holds another view.
    if (!(await page.locator('.tree__row[data-kind="code"]').count())) await page.click('.activitybar__button[data-activity="explorer"]');
    await eventuallyEqual(codeRows, ['drum', 'beats', 'motors']);
    await eventuallyEqual(() => toasts('info'), [SETUP_TOLD('drum')]);
    // Every line as the file holds it: nothing moved into or out of a tab.
    assert.equal(await tabText('motors'), DRUM_TABS[1][1]);
    assert.equal(await tabText('beats'), DRUM_TABS[0][1]);
    assert.match(await tabText('drum'), /int pins\[2\] = \{3, 4\};\n$/);
    await shot('setup-later-same-name');
    await dismissToasts();
    // And it builds as it was written.
    if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
    await page.keyboard.press('Control+r');
    await page.waitForFunction(() => {
      const tab = document.querySelector('.bottompanel__tab[data-tab="build"]');
      if (tab && tab.getAttribute('aria-selected') !== 'true') tab.click();
      const state = document.querySelector('.bottompanel__log[role="log"]')?.dataset.state;
      return state === 'success' || state === 'failed';
    }, null, { timeout: 180000 });
    const state = await page.getAttribute('.bottompanel__log[role="log"]', 'data-state');
    assert.equal(state, 'success', await page.locator('.bottompanel__log[role="log"]').textContent());
  });

  await step('the same sketch in a file of another name keeps its order too: only the main tab takes the name', async () => {
    await openProject(robot);
    await eventuallyEqual(codeRows, ['robot', 'beats', 'motors']);
    await eventuallyEqual(() => toasts('info'), [SETUP_TOLD('robot')]);
    assert.equal(await tabText('motors'), DRUM_TABS[1][1]);
    await shot('setup-later-other-name');
    await dismissToasts();
  });

  await step('a file named like a later tab does not open, says why, and leaves the open project as it was', async () => {
    picks.open.push(beats);
    await page.keyboard.press('Control+o');
    await eventuallyEqual(() => toasts('error'), [
      "A code with the same name already exists, so main cannot be synced to 'beats'. Rename the 'beats' code first.",
    ]);
    assert.ok((await page.title()).startsWith('robot.vk2'));
    assert.deepEqual(await codeRows(), ['robot', 'beats', 'motors']);
    await dismissToasts();
  });

  await step('setup() only in a comment of the main tab is no setup(): the later tab\'s is told; a main tab defining it is told nothing', async () => {
    await openProject(commented);
    await eventuallyEqual(codeRows, ['commented', 'beats', 'motors']);
    await eventuallyEqual(() => toasts('info'), [SETUP_TOLD('commented')]);
    await dismissToasts();
    await openProject(ownSetup);
    await eventuallyEqual(codeRows, ['own', 'notes']);
    assert.deepEqual(await toasts('info'), []);
    await shot('setup-in-comments');
  });

  await step('the tree\'s dialog refuses a tab name a sketch file cannot take, and says why', async () => {
    await page.click('.tree__group[data-group="code"] .tree__add');
    const input = page.locator('.modal input');
    await input.waitFor();
    const said = async (name) => {
      await input.fill(name);
      const error = page.locator('.modal .field__error');
      await error.waitFor();
      assert.equal(await page.locator('.modal button[type="submit"]').isDisabled(), true);
      return error.textContent();
    };
    assert.equal(await said('a:b'), 'The name cannot contain `:`: a code tab becomes a file of the sketch, and a file cannot be named with it.');
    assert.equal(await said('say"hi'), 'The name cannot contain `"`: a code tab becomes a file of the sketch, and a file cannot be named with it.');
    assert.equal(await said('dir/x'), 'The name cannot contain `/`, `\\`, `..`, or start with a dot (.).');
    await input.fill('drum kit');
    await page.locator('.modal .field__error').waitFor({ state: 'detached' });
    await shot('dialog-refuses');
    await page.keyboard.press('Escape');
    await page.locator('.modal').waitFor({ state: 'detached' });
  });

  await step('the dialog refuses it in the user\'s language', async () => {
    const set = await invoke('set_app_language', { language: 'ko' });
    assert.equal(set.ok, true, JSON.stringify(set.value));
    // The page comes up again with the file named at start.
    await page.reload();
    await page.waitForSelector('.shell');
    await page.waitForFunction(() => document.title.startsWith('drum.vk2'), null, { timeout: 30000 });
    await page.click('.tree__group[data-group="code"] .tree__add');
    const input = page.locator('.modal input');
    await input.waitFor();
    await input.fill('a:b');
    assert.equal(await page.locator('.modal .field__error').textContent(),
      '이름에 `:`를 넣을 수 없습니다. 코드 탭은 스케치의 파일이 되는데, 파일 이름에 이 문자를 쓸 수 없습니다.');
    await page.keyboard.press('Escape');
    const back = await invoke('set_app_language', { language: 'en' });
    assert.equal(back.ok, true, JSON.stringify(back.value));
    await page.reload();
    await page.waitForSelector('.shell');
    await page.waitForFunction(() => document.title.startsWith('drum.vk2'), null, { timeout: 30000 });
    await page.locator('.toast--info .toast__message').first().waitFor();
    await dismissToasts();
  });

  await step('a project file whose name a sketch file cannot take opens, says what to do, and the language server\'s refusal is told in the user\'s words', async () => {
    await dismissToasts();
    await openProject(piped);
    await eventuallyEqual(codeRows, ['p|q']);
    await eventuallyEqual(() => toasts('info'), [
      "The project file's name 'p|q', which names the main code tab, contains `|`, which a sketch file cannot take. Save the project under a name without it (Save As).",
    ]);
    // The server's own words stay as the detail.
    await eventuallyEqual(() => toasts('error'), [
      "Code assistance could not start: the language server's copy of the sketch could not be written. Details: 스케치 name 에 '|' 불가: p|q",
    ], 60000);
    await shot('piped-name');
  });

  await step('a stored project holding such names opens with every tab, tells what to rename, and the other tabs keep code assistance', async () => {
    await dismissToasts();
    await openProject(named);
    await eventuallyEqual(codeRows, ['pump', 'a:b', 'flow', 'say"hi']);
    await eventuallyEqual(async () => (await toasts('info')).filter((m) => !m.startsWith('setup()')), [
      "The code tab 'a:b' has a name that a sketch file cannot take (it contains `:`). Rename the tab; until then code assistance leaves it out.",
      'The code tab \'say"hi\' has a name that a sketch file cannot take (it contains `"`). Rename the tab; until then code assistance leaves it out.',
    ]);
    // The language server reads the project: the real error of the flow
    // tab comes back from it, and no failure of its sketch is told.
    await until(() => page.evaluate(() => window.__diagnostics.some((d) => /\/flow\.ino$/.test(d.uri)
      && d.diagnostics.some((x) => x.message.includes('undeclared_in_flow')))), 'the flow tab\'s real error from the language server', 90000);
    assert.deepEqual(await toasts('error'), []);
    await shot('stored-names');
    // Renamed, the tab is taken as any other.
    await page.dblclick('.tree__row[data-kind="code"][aria-label="a:b"]');
    const input = page.locator('.modal input');
    await input.waitFor();
    await input.fill('odd');
    await page.keyboard.press('Enter');
    await eventuallyEqual(codeRows, ['pump', 'odd', 'flow', 'say"hi']);
  });

  await step('names that clash with the PLC\'s memory are told so, by the language server and by the build', async () => {
    await dismissToasts();
    // The renamed tab is left unsaved.
    await openProject(menu, 'menu.vk2', async () => {
      await page.keyboard.press('Control+o');
      await page.getByRole('button', { name: 'Discard', exact: true }).click();
    });
    // The editor's marks, in the server's words and then the user's: the
    // hover over each squiggle.
    await page.click('.tree__row[data-kind="code"][aria-label="items"]');
    const editor = '.editor-area__monaco .code-editor[data-name="items"]';
    await page.waitForSelector(`${editor}[data-active="true"]`);
    // The hover of each squiggle, in the order the editor draws them.
    const squiggles = page.locator(`${editor} .squiggly-error`);
    await until(async () => (await squiggles.count()) >= 2, 'both errors marked in the tab', 90000);
    const hovers = [];
    for (let i = 0; i < (await squiggles.count()); i++) {
      await page.mouse.move(0, 0);
      await page.locator('.monaco-hover:not(.hidden)').waitFor({ state: 'detached', timeout: 5000 }).catch(() => {});
      await squiggles.nth(i).hover({ force: true });
      const hover = page.locator('.monaco-hover:not(.hidden)', { hasText: /Redefinition|Reference/ }).first();
      await hover.waitFor({ timeout: 10000 }).catch(() => {});
      hovers.push(await hover.textContent({ timeout: 1000 }).catch(() => ''));
    }
    assert.ok(hovers.some((h) => /Redefinition of 'M' with a different type.* — M is the name of the PLC memory area M \(internal bits\), which every code tab uses\. Rename it in this tab\./s.test(h)), JSON.stringify(hovers));
    assert.ok(hovers.some((h) => /Reference to 'M101' is ambiguous — M101 is the name of a cell of the PLC memory area M \(internal bits\), which every code tab uses\. Rename it in this tab\./.test(h)), JSON.stringify(hovers));
    await shot('clash-server');
    if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
    const rows = () => page.locator('.problems__row').evaluateAll((els) => els.map((e) => e.querySelector('.problems__message').textContent));
    // The build's rows, in gcc's words and then the same ones of the user's.
    await page.click('.bottompanel__tab[data-tab="problems"]');
    await page.keyboard.press('Control+r');
    await until(async () => (await rows()).some((m) => /^reference to .M101. is ambiguous — M101 is the name of a cell/.test(m)), 'the build\'s ambiguous name told', 180000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });
    const built = await rows();
    assert.ok(built.some((m) => /^conflicting declaration .MD_Menu M. — M is the name of the PLC memory area M \(internal bits\)/.test(m)), JSON.stringify(built));
    await shot('clash-build');
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
}

// The file named when the studio starts, which cannot open: said why, in
// place of an empty project told as nothing.
{
  const { address: second, browser: other, close: closeOther } = await startSession(chromium, studio, [beats], env);
  try {
    const page = await (await other.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    watch(page, artefacts);
    await page.goto(second);
    await page.waitForSelector('.shell');
    await step('a file named at start that cannot open says why instead of showing an empty project', async () => {
      await eventuallyEqual(() => page.locator('.toast--error .toast__message').allTextContents(), [
        "The project 'beats.vk2' could not be opened: A code with the same name already exists, so main cannot be synced to 'beats'. Rename the 'beats' code first.",
      ], 30000);
      await page.screenshot({ path: path.join(artefacts, 'opening-launch-refused.png') });
    });
  } finally {
    await closeOther();
  }
}
finish();
