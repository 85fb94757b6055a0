// The interface from the keyboard alone, in Chromium against the real
// studio over the loopback transport, with no mouse event from start to
// end: the project tree walked with the arrow keys and a ladder opened
// from it with Enter; the code editor left with Escape without a character
// changed (Tab still indents); the serial port chosen in the status bar's
// list box; the settings dialog's tab strip, whose arrow keys do not act in
// a text field. The port list holds two pseudo-terminals made by socat.
//
// Each step is exported for the full keyboard walk: it takes the page,
// uses only the keyboard, starts from the focus it names and ends at the
// focus it names.
//
//   node web/e2e/keys.mjs <velka-studio> <scratch folder> <code_tabs_globals.vk2> [step]
//
// With a step's id (tree, code, port, settings) only that step runs, from a
// freshly loaded page.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { loadChromium, newPage, pageHelpers, routeInvokes, scratchHome, scriptArgs, startSession, steps, until } from './rig.mjs';

/** Whether the focused element matches `selector`. */
const focusIs = (page, selector) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector);

/** Waits until the focused element matches `selector`. */
async function focusOn(page, selector, what = selector) {
  try {
    await page.waitForFunction((s) => document.activeElement?.matches(s), selector, { timeout: 5000 });
  } catch {
    const now = await page.evaluate(() => {
      const el = document.activeElement;
      return el ? `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent ?? '').trim().slice(0, 40)}"` : 'none';
    });
    throw new Error(`the focus is not on ${what} but on ${now}`);
  }
}

/** Presses Tab (Shift+Tab with `back`) until the focus is on `selector`. */
export async function tabTo(page, selector, { back = false, max = 80 } = {}) {
  for (let i = 0; i < max; i += 1) {
    if (await focusIs(page, selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  await focusOn(page, selector, `${selector} after ${max} Tab presses`);
}

/** The ladders of the page's project store, as JSON text. */
export const ladders = (page) => page.evaluate(async () => {
  const main = await import('/assets/main.js');
  const store = Object.values(main).find((v) => typeof v?.getState === 'function' && v.getState().vk2);
  return JSON.stringify(store.getState().vk2.project.ladders);
});

const row = (kind, index) => `.tree__row[data-kind="${kind}"][data-index="${index}"]`;
const activeTab = (page) => page.evaluate(() => {
  const el = document.querySelector('.tree__row.is-active');
  return el ? `${el.dataset.kind}:${el.dataset.index}` : null;
});

/** From the focus on code row 0 of the project tree (the code group has
 * three rows, the ladder group one) to the focus in the ladder grid of
 * ladder 0, opened with Enter; on the way the arrow keys move between
 * rows, F2 asks for a new name and Delete for the removal, each answered
 * with Escape, and nothing in the ladder changes. */
export async function openLadderFromTree(page) {
  await focusOn(page, row('code', 0));
  await page.keyboard.press('ArrowDown');
  await focusOn(page, row('code', 1), 'code row 1 after ArrowDown');
  await page.keyboard.press('End');
  await focusOn(page, row('code', 2), 'the last code row after End');
  await page.keyboard.press('ArrowDown');
  await focusOn(page, row('code', 2), 'the last code row, which ArrowDown does not leave');
  await page.keyboard.press('Home');
  await focusOn(page, row('code', 0), 'the first code row after Home');
  assert.equal(await activeTab(page), 'code:0', 'moving between rows opens nothing');
  // One Tab stop per group: the next Tab leaves the code rows.
  await page.keyboard.press('Tab');
  assert.ok(!(await focusIs(page, '.tree__row[data-kind="code"]')), 'Tab leaves the code group');
  await tabTo(page, row('ladder', 0));
  const cells = await ladders(page);
  await page.keyboard.press('F2');
  await page.waitForSelector('.modal-backdrop input');
  assert.equal(await page.inputValue('.modal-backdrop input'), 'plant', 'F2 asks for the new name of the row');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal-backdrop', { state: 'detached' });
  await focusOn(page, row('ladder', 0), 'the row again after the name prompt');
  await page.keyboard.press('Delete');
  await page.waitForSelector('.modal-backdrop--confirm');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal-backdrop--confirm', { state: 'detached' });
  await focusOn(page, row('ladder', 0), 'the row again after the removal question');
  assert.equal(await ladders(page), cells, 'the ladder is as it was');
  await page.keyboard.press('Enter');
  await focusOn(page, '.editorarea .ladder-grid', 'the ladder grid after Enter');
  assert.equal(await activeTab(page), 'ladder:0');
  assert.equal(await page.locator('.modal-backdrop').count(), 0, 'Enter opens the ladder, not the name prompt');
}

/** From the focus on code row 0 of the project tree, with a ladder shown,
 * to the focus in the main tab's code editor, opened with Space. */
export async function openCodeFromTree(page) {
  await focusOn(page, row('code', 0));
  await page.keyboard.press('Space');
  await focusOn(page, '.editor-area__monaco .code-editor[data-active="true"] textarea', 'the code editor after Space');
  assert.equal(await activeTab(page), 'code:0');
}

/** From the focus in the code editor of the shown code tab (nothing open
 * in it) to the focus on the first element after the code editor
 * that Tab reaches: Tab indents (and Ctrl+Z takes it back), Escape first
 * closes the suggestion list and the find widget, then leaves. No
 * character of the code changes. */
export async function leaveCodeEditor(page) {
  const editor = '.editor-area__monaco .code-editor[data-active="true"]';
  const text = `${editor} textarea`;
  await focusOn(page, text);
  const name = await page.getAttribute(editor, 'data-name');
  assert.equal(await page.getByRole('textbox', { name: `Code tab ${name}`, exact: true }).count(), 1,
    'the editor\'s text is named after its tab');
  const { codeText } = pageHelpers(page);
  const before = await codeText(name);
  await page.keyboard.press('Tab');
  await until(async () => (await codeText(name)) !== before, 'Tab to indent the line');
  await page.keyboard.press('Control+z');
  await until(async () => (await codeText(name)) === before, 'Ctrl+Z to take the indent back');
  await page.keyboard.press('Control+Space');
  await page.waitForSelector(`${editor} .suggest-widget.visible`);
  await page.keyboard.press('Escape');
  await page.waitForFunction((s) => !document.querySelector(`${s} .suggest-widget.visible`), editor);
  await focusOn(page, text, 'the code editor after the suggestion list closed');
  await page.keyboard.press('Control+f');
  await focusOn(page, `${editor} .find-widget textarea, ${editor} .find-widget input`, 'the find widget');
  await page.keyboard.press('Escape');
  await focusOn(page, text, 'the code editor after the find widget closed');
  await page.keyboard.press('Escape');
  await page.waitForFunction((s) => {
    const el = document.activeElement;
    return el && el !== document.body && !el.closest(s);
  }, '.editor-area__monaco', { timeout: 5000 });
  const next = await page.evaluate((s) => {
    const host = document.querySelector(s);
    const el = document.activeElement;
    return (host.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 && el.tabIndex >= 0;
  }, editor);
  assert.ok(next, 'the focus is on a Tab stop after the code editor');
  assert.equal(await codeText(name), before, 'no character of the code changed');
}

/** From the focus on the status bar's port button, with no port chosen and
 * `ports` (two names) in the list, to the focus on the same button with
 * the second port chosen; Escape closes the list without a choice. */
export async function choosePortByKeys(page, ports) {
  const button = '.serial-picker__button';
  await focusOn(page, button);
  const named = (port) => page.getByRole('button', { name: `Serial port: ${port}`, exact: true });
  assert.equal(await named('Select port').count(), 1, 'the button names the port field and its value');
  /** Waits until the option of the port `name` has the focus. */
  const optionFocused = async (name, what) => {
    await page.waitForFunction((n) => {
      const el = document.activeElement;
      return el?.matches('.serial-picker__option') && el.querySelector('.serial-picker__name')?.textContent === n;
    }, name, { timeout: 5000 }).catch(async () => {
      const now = await page.evaluate(() => `${document.activeElement?.className} "${document.activeElement?.textContent}"`);
      throw new Error(`the focus is not on the port ${name} ${what} but on ${now}`);
    });
  };
  await page.keyboard.press('Enter');
  await page.waitForSelector('.serial-picker__option');
  assert.deepEqual(await page.locator('.serial-picker__option .serial-picker__name').allTextContents(), ports);
  await optionFocused(ports[0], 'when the list opens');
  await page.keyboard.press('ArrowDown');
  await optionFocused(ports[1], 'after ArrowDown');
  await page.keyboard.press('Home');
  await optionFocused(ports[0], 'after Home');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.serial-picker__menu', { state: 'detached' });
  await focusOn(page, button, 'the button after Escape');
  assert.equal(await named('Select port').count(), 1, 'Escape chooses nothing');
  await page.keyboard.press('Space');
  await optionFocused(ports[0], 'when the list opens again');
  await page.keyboard.press('End');
  await optionFocused(ports[1], 'after End');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.serial-picker__menu', { state: 'detached' });
  await focusOn(page, button, 'the button after the choice');
  assert.equal(await named(ports[1]).count(), 1, 'the button names the chosen port');
  assert.equal(await page.evaluate(() => localStorage.getItem('velka:serialPort')), ports[1]);
  // Opened again, the list starts on the chosen port.
  await page.keyboard.press('Enter');
  await optionFocused(ports[1], 'the chosen port, when the list opens');
  await page.keyboard.press('Escape');
  await focusOn(page, button, 'the button after Escape');
}

/** From a focus outside every dialog back to the same focus: Ctrl+Shift+D
 * opens the settings on Ladder Design; ArrowLeft in the "Cell color hex"
 * field moves in the field and leaves the tab alone; on the tab strip the
 * arrow keys, Home and End select tabs with the focus going along; Escape
 * closes the dialog. */
export async function settingsTabsByKeys(page) {
  const before = await page.evaluate(() => {
    window.__keysBefore = document.activeElement;
    return document.activeElement !== document.body;
  });
  const dialog = '.settings-modal';
  const tab = (id) => `${dialog} [role="tab"][data-tab="${id}"]`;
  const selected = () => page.getAttribute(`${dialog} [role="tab"][aria-selected="true"]`, 'data-tab');
  await page.keyboard.press('Control+Shift+D');
  await page.waitForSelector(dialog);
  assert.equal(await selected(), 'ladderDesign');
  const field = `${dialog} input[aria-label="Cell color hex"]`;
  await tabTo(page, field);
  await page.keyboard.type('#12');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.type('3');
  assert.equal(await page.inputValue(field), '#312', 'ArrowLeft moves the caret in the field');
  assert.equal(await selected(), 'ladderDesign', 'ArrowLeft in a field leaves the tabs alone');
  assert.equal(await page.locator('.modal-backdrop--confirm').count(), 0);
  await focusOn(page, field, 'the field, still');
  await page.keyboard.press('End');
  for (let i = 0; i < 4; i += 1) await page.keyboard.press('Backspace');
  assert.equal(await page.inputValue(field), '');
  await tabTo(page, tab('ladderDesign'), { back: true });
  await page.keyboard.press('ArrowLeft');
  await focusOn(page, tab('ladderDisplay'), 'the Ladder Settings tab after ArrowLeft');
  assert.equal(await selected(), 'ladderDisplay');
  await page.keyboard.press('Home');
  await focusOn(page, tab('general'), 'the General tab after Home');
  await page.keyboard.press('ArrowLeft');
  await focusOn(page, tab('ladderDesign'), 'the last tab after ArrowLeft on the first');
  await page.keyboard.press('End');
  await focusOn(page, tab('ladderDesign'), 'the last tab after End');
  assert.equal(await selected(), 'ladderDesign');
  await page.keyboard.press('Escape');
  await page.waitForSelector(dialog, { state: 'detached' });
  if (before) assert.ok(await page.evaluate(() => document.activeElement === window.__keysBefore), 'the focus is back');
}

/** The steps of the run, in order: each reaches its starting focus by keys,
 * from where the step before it ended, or from a freshly loaded page (the
 * focus on the body, the main code tab shown) when it runs alone. */
const STEPS = [
  {
    id: 'tree',
    name: 'the project tree: arrows between rows, F2 and Delete ask, Enter opens the ladder',
    async run(page) {
      await tabTo(page, '.tree__row[data-kind="code"]');
      await focusOn(page, row('code', 0), 'the active row, the code group\'s Tab stop');
      await openLadderFromTree(page);
    },
  },
  {
    id: 'code',
    name: 'the code editor: Tab indents, Escape leaves it without a character changed',
    async run(page, alone) {
      if (alone) {
        // The sidebar comes before the editor: Tab reaches it from the top.
        await tabTo(page, '.editor-area__monaco .code-editor[data-active="true"] textarea');
      } else {
        await tabTo(page, '.tree__row[data-kind="code"]', { back: true });
        await page.keyboard.press('Home');
        await openCodeFromTree(page);
      }
      await leaveCodeEditor(page);
    },
  },
  {
    id: 'port',
    name: 'the serial port picker by keys',
    // From the top, backwards: the status bar comes last.
    async run(page, alone, ports) {
      await tabTo(page, '.serial-picker__button', { back: alone });
      await choosePortByKeys(page, ports);
    },
  },
  {
    id: 'settings',
    name: 'the settings tab strip takes the arrow keys; a text field keeps them',
    async run(page) {
      await settingsTabsByKeys(page);
    },
  },
];

async function main() {
  const usage = `web/e2e/keys.mjs <velka-studio> <scratch folder> <code_tabs_globals.vk2> [${STEPS.map((s) => s.id).join('|')}]`;
  const [studio, scratchArg, sample, only] = scriptArgs(usage);
  if (only !== undefined && !STEPS.some((s) => s.id === only)) {
    console.error(`usage: node ${usage}`);
    process.exit(2);
  }
  if (spawnSync('socat', ['-V']).status !== 0) {
    console.log('ok - keyboard-only use # SKIP socat is not installed (scripts/setup)');
    process.exit(0);
  }
  const chromium = await loadChromium();
  const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
  const projectPath = path.join(scratch, 'Tabs.vk2');
  fs.copyFileSync(sample, projectPath);
  // Two ends of one socat pair: ports that exist, as the picker lists them.
  const ports = [path.join(scratch, 'ttyKEYS0'), path.join(scratch, 'ttyKEYS1')];
  const socat = spawn('socat', [`pty,raw,echo=0,link=${ports[0]}`, `pty,raw,echo=0,link=${ports[1]}`], { stdio: 'ignore' });
  const { step, finish, watch } = steps();
  const { address, browser, close } = await startSession(chromium, studio, [projectPath], env);
  const pageErrors = [];
  try {
    await until(() => ports.every((p) => fs.existsSync(p)), 'the socat pair');
    const { page } = await newPage(browser, { width: 1280, height: 800 }, pageErrors);
    watch(page, scratch);
    await routeInvokes(page, (body) => (body.cmd === 'list_serial_ports'
      ? { value: ports.map((name) => ({ name, description: 'pseudo-terminal' })) } : undefined));
    await pageHelpers(page).showShell(address, 'Tabs.vk2');
    await page.waitForSelector('.editor-area__monaco .code-editor[data-active="true"] .monaco-editor', { timeout: 60000 });

    for (const s of STEPS) {
      if (only === undefined || only === s.id) await step(s.name, () => s.run(page, only !== undefined, ports));
    }
    await step('the page raised no error', async () => {
      assert.deepEqual(pageErrors, []);
    });
  } finally {
    await close();
    socat.kill();
  }
  finish();
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) await main();
