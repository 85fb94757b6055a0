// Where the focus goes when a dialog closes, in Chromium against the real
// studio over the loopback transport: every dialog the menus and keys
// reach, opened from the library view's search field (with a text typed in
// it), from the code editor and from the ladder grid, closed by Escape or
// by one of its own buttons, gives the focus back to the control that had
// it while the dialog is still in the page, with the search field's text
// and caret as they were. The unsaved-work
// question of New, and the board dialog that follows it once the work is
// discarded, give it back to where New was chosen too.
//
//   node web/e2e/dialogFocus.mjs <velka-studio> <scratch folder> <motor_start_stop.vk2>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { menuItemByKeys } from './keys.mjs';
import { newPage, loadChromium, pageHelpers, routeInvokes, scratchHome, scriptArgs, startSession, steps, until } from './rig.mjs';

const [studio, scratchArg, sample] = scriptArgs('web/e2e/dialogFocus.mjs <velka-studio> <scratch folder> <motor_start_stop.vk2>');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const project = path.join(scratch, 'motor.vk2');
fs.copyFileSync(sample, project);

const { step, finish, watch } = steps();
const { address, browser, close } = await startSession(chromium, studio, [project], env);
const pageErrors = [];

const DIALOG = '[aria-modal="true"], [role="dialog"], [role="alertdialog"]';

// The places a dialog is opened from: how the focus gets there, and the
// element that must have it back.
const ORIGINS = [
  { name: 'the library search field', focused: '.library-panel .library__search' },
  { name: 'the code editor', focused: '.editor-area__monaco .code-editor[data-active="true"] textarea' },
  { name: 'the ladder grid', focused: '.editorarea .ladder-grid' },
];

// The dialogs: the menu and item that open them, or a key. Each closes by
// its own Cancel, Close or ✕ button as well as by Escape.
const DIALOGS = [
  { name: 'Preferences', menu: ['file', 'Preferences'] },
  { name: 'New (board selection)', menu: ['file', 'New'] },
  { name: 'Communication', menu: ['run', 'Communication'] },
  { name: 'Write Value to Arduino', menu: ['run', 'Write Value to Arduino'] },
  { name: 'Memory Write List', menu: ['run', 'Memory Write List'] },
  { name: 'Memory Area Settings', menu: ['settings', 'Memory Area Settings'] },
  { name: 'Ladder Design Settings', menu: ['settings', 'Ladder Design Settings'] },
  { name: 'Ladder Pin Map Settings', menu: ['settings', 'Ladder Pin Map Settings'] },
  { name: 'Change Board', menu: ['settings', 'Change Board'] },
  { name: 'Used Memory', menu: ['settings', 'Used Memory'] },
  { name: 'EEPROM Retain', menu: ['settings', 'EEPROM Retain'] },
  { name: 'Report a Bug', menu: ['help', 'Report a Bug'] },
  { name: 'Request an Improvement', menu: ['help', 'Request an Improvement'] },
  // Its key acts outside text fields and the code editor only.
  { name: 'the symbol table', key: 'Control+Enter', from: ['the ladder grid'] },
  { name: 'the unsaved-work question of New', dirty: true, menu: ['file', 'New'] },
  { name: 'the board dialog after the unsaved work was discarded', dirty: true, discard: true, menu: ['file', 'New'] },
];

try {
  const { page } = await newPage(browser, { width: 1280, height: 800 }, pageErrors);
  await routeInvokes(page);
  const { showShell } = pageHelpers(page);
  watch(page, scratch);
  await showShell(address, 'motor.vk2');
  await page.waitForSelector('.editorarea .monaco-editor textarea');

  /** The focused element, described. */
  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'the page itself';
    return `${a.tagName.toLowerCase()}.${[...a.classList].join('.')} "${(a.getAttribute('aria-label') ?? a.textContent ?? '').trim().slice(0, 40)}"`;
  });
  const focusIs = (selector) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector);
  const focusInDialog = () => page.evaluate((s) => !!document.activeElement?.closest(s), DIALOG);
  /** An unsaved change in the project (a symbol added), or none (taken back, the project marked saved). */
  const unsaved = (on) => page.evaluate(async (add) => {
    const main = await import('/assets/main.js');
    const project = Object.values(main).find((v) => typeof v?.getState === 'function' && v.getState().vk2);
    if (add) project.getState().addSymbol('M90', 'focus_walk');
    else {
      if (project.getState().vk2.project.symbols.some((s) => s.address === 'M90')) project.getState().removeSymbol('M90');
      project.setState({ savedVk2: project.getState().vk2 });
    }
  }, on);
  /** Puts the focus on an origin: the library view's search field with a
   * text and the caret inside it, the main code tab's editor, the ladder's grid. */
  const goTo = async (origin) => {
    if (origin.name.includes('library')) {
      if (!(await page.locator('.library-panel .library__search').count())) {
        await page.click('.activitybar__button[data-activity="library"]');
        await page.waitForSelector('.library-panel .library__search');
        await page.fill('.library-panel .library__search', 'servo');
      }
      await page.focus('.library-panel .library__search');
      await page.evaluate(() => document.activeElement.setSelectionRange(2, 2));
    } else {
      if (!(await page.locator('.tree__row[data-kind="code"]').count())) {
        await page.click('.activitybar__button[data-activity="explorer"]');
        await page.waitForSelector('.tree__row[data-kind="code"]');
      }
      const row = origin.name.includes('code') ? '.tree__row[data-kind="code"][data-index="0"]' : '.tree__row[data-kind="ladder"][data-index="0"]';
      await page.click(row);
      await page.waitForSelector(origin.focused, { state: 'attached' });
      await page.focus(origin.focused);
    }
    assert.ok(await focusIs(origin.focused), `the focus on ${origin.name}, not ${await focused()}`);
  };

  for (const origin of ORIGINS) {
    for (const d of DIALOGS.filter((x) => !x.from || x.from.includes(origin.name))) {
      for (const how of ['Escape', 'its button']) {
        await step(`${d.name} opened from ${origin.name}, closed by ${how}: the focus is back on ${origin.name}`, async () => {
          // What a failed step left open goes first.
          for (let i = 0; i < 4 && await page.locator('.modal-backdrop, [role="dialog"]').count(); i++) await page.keyboard.press('Escape');
          await unsaved(false);
          await goTo(origin);
          if (d.dirty) await unsaved(true);
          // The element itself, marked: the same field, not another of its kind.
          await page.evaluate(() => document.activeElement.setAttribute('data-opener', ''));
          if (d.key) await page.keyboard.press(d.key);
          else await menuItemByKeys(page, ...d.menu);
          await until(focusInDialog, `the focus inside ${d.name}`, 15000).catch(async () => assert.fail(`the focus is on ${await focused()}`));
          if (d.discard) {
            // The question's Discard, chosen by keys (Cancel has the first focus); the board dialog follows.
            await page.waitForSelector('[role="alertdialog"]');
            await page.keyboard.press('Shift+Tab');
            assert.ok(await focusIs('[role="alertdialog"] .button--primary'), `Shift+Tab on Discard, not ${await focused()}`);
            await page.keyboard.press('Enter');
            await page.waitForSelector('[role="alertdialog"]', { state: 'detached' });
            await until(focusInDialog, 'the focus inside the board dialog', 15000).catch(async () => assert.fail(`the focus is on ${await focused()}`));
          }
          // Whether the dialog was still in the page as the focus came back:
          // a screen reader follows a focus that leaves an element removed
          // before it without a word.
          await page.evaluate((s) => {
            const box = document.activeElement.closest(s);
            box.setAttribute('data-closing', '');
            window.__backWhileShown = null;
            document.querySelector('[data-opener]').addEventListener('focus', () => { window.__backWhileShown = box.isConnected; }, { once: true });
          }, DIALOG);
          if (how === 'Escape') {
            await page.keyboard.press('Escape');
          } else {
            // Its Cancel or Close button, else the ✕ of its header, pressed by Enter.
            const named = await page.evaluate(() => {
              const box = document.querySelector('[data-closing]');
              const buttons = [...box.querySelectorAll('button')].filter((b) => b.getClientRects().length > 0 && !b.disabled);
              const chosen = buttons.find((b) => /^(Cancel|Close)$/.test(b.textContent.trim()))
                ?? buttons.find((b) => b.textContent.trim() === '✕');
              chosen?.setAttribute('data-closer', '');
              return chosen ? (chosen.getAttribute('aria-label') ?? chosen.textContent.trim()) : null;
            });
            assert.ok(named, `${d.name} has a Cancel, Close or ✕ button`);
            await page.focus('[data-closer]');
            await page.keyboard.press('Enter');
          }
          await page.waitForSelector('[data-closing]', { state: 'detached', timeout: 5000 });
          await until(() => focusIs('[data-opener]'), `the focus back on ${origin.name}`, 3000)
            .catch(async () => assert.fail(`the focus is on ${await focused()}`));
          assert.equal(await page.evaluate(() => window.__backWhileShown), true, 'the focus came back while the dialog was in the page');
          if (origin.name.includes('library')) {
            assert.deepEqual(await page.evaluate(() => [document.activeElement.value, document.activeElement.selectionStart]), ['servo', 2],
              'the search field keeps its text and caret');
          }
          await page.evaluate(() => document.querySelector('[data-opener]')?.removeAttribute('data-opener'));
          if (d.dirty) await unsaved(false);
        });
      }
    }
  }
  await step('no error in the page', async () => assert.deepEqual(pageErrors, []));
} finally {
  await close();
}
finish();
