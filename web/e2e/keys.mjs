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

/** The menus of the menu bar, left to right. */
export const MENU_ORDER = ['file', 'edit', 'view', 'run', 'settings', 'help'];

/** The label of the focused menu item, or null. */
const focusedItemLabel = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a?.getAttribute('role') === 'menuitem' && a.closest('[role="menu"]') ? a.querySelector('span')?.textContent ?? null : null;
});

/** A menu item chosen by the menu bar's keys: Alt (the File title takes the
 * focus), the arrows to the menu and its item labelled `label`, Enter. */
export async function menuItemByKeys(page, menu, label) {
  await page.keyboard.press('Alt');
  await until(() => page.evaluate(() => document.activeElement?.dataset.menu === 'file'), 'the menu bar');
  for (let i = 0; i < MENU_ORDER.indexOf(menu); i++) await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowDown');
  for (let i = 0; i < 16 && !(await focusedItemLabel(page))?.startsWith(label); i++) await page.keyboard.press('ArrowDown');
  assert.ok((await focusedItemLabel(page))?.startsWith(label), `the item ${label} is reached`);
  await page.keyboard.press('Enter');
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

/** The status line's place and the count of selected positions. */
const gridPlace = (page) => page.evaluate(() => ({
  at: /R(\d+) C(\d+)/.exec(document.querySelector('.editorarea .ladder-editor__status')?.textContent ?? '')?.slice(1, 3).join(':') ?? null,
  selected: document.querySelectorAll('.editorarea .ladder-cell--selected, .editorarea .ladder-empty-cell--selected').length,
  cursor: (() => {
    const grid = document.querySelector('.editorarea .ladder-grid');
    const cell = document.getElementById(grid?.getAttribute('aria-activedescendant') ?? '');
    return cell ? cell.getAttribute('aria-label') : null;
  })(),
}));

/** The cell records of the first ladder at a row and column. */
const cellAt = async (page, row, col) => JSON.parse(await ladders(page))[0].cells.find((c) => c.row === row && c.col === col) ?? null;

/** From the focus in the ladder grid of "plant" (8 rows of 12 columns,
 * the cursor on its first cell) back to the same: the travel keys, Shift
 * with them, Escape out of both fields of the find bar, Delete twice on a
 * contact that carries a branch, and one undo for a contact placed with F2 and its
 * address typed. */
export async function gridByKeys(page) {
  await focusOn(page, '.editorarea .ladder-grid');
  const start = await ladders(page);
  // [keys, the cursor's place after them, the cells drawn selected: the box in row 2 covers columns 1 and 2 and is one]
  const cases = [
    [['End'], '1:11', 1], [['Home'], '1:0', 1], [['Control+End'], '8:11', 1], [['Control+Home'], '1:0', 1],
    [['ArrowDown', 'End'], '2:11', 1], [['PageUp'], '1:11', 1], [['PageDown'], '8:11', 1], [['Home'], '8:0', 1],
    [['Control+Home', 'Shift+End'], '1:11', 12], [['Shift+Home'], '1:0', 1], [['Shift+Control+End'], '8:11', 95],
    [['Shift+PageUp'], '1:11', 12], [['ArrowLeft'], '1:10', 1], [['Control+Home'], '1:0', 1],
  ];
  const seen = [];
  for (const [keys, at] of cases) {
    for (const key of keys) await page.keyboard.press(key);
    await until(async () => (await gridPlace(page)).at === at, `the cursor on ${at} after ${keys.join(', ')}`)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await gridPlace(page))}`); });
    const now = await gridPlace(page);
    const [row, col] = at.split(':');
    seen.push([keys.join(' '), now.at, now.selected, new RegExp(`at row ${row}, col ${col}\\b`).test(now.cursor ?? '')]);
  }
  assert.deepEqual(seen, cases.map(([keys, at, selected]) => [keys.join(' '), at, selected, true]),
    'each key moves the cursor, the selection and the cell a screen reader is told of');
  await focusOn(page, '.editorarea .ladder-grid', 'the grid, still');

  // Escape in either field of the find bar closes it and gives the grid the keys.
  for (const field of ['Find', 'Replace']) {
    await page.keyboard.press('Control+f');
    await focusOn(page, '.ladder-find input[aria-label="Find"]', 'the search field');
    if (field === 'Replace') await tabTo(page, '.ladder-find input[aria-label="Replace"]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.ladder-find', { state: 'detached' });
    await focusOn(page, '.editorarea .ladder-grid', `the grid after Escape in the ${field} field`);
  }

  // The contact in row 1, column 0 on a branch: Delete takes the branch first; the next Delete the contact.
  await page.keyboard.press('F6');
  assert.deepEqual(await cellAt(page, 1, 0), { row: 1, col: 0, type: 'ContactA', code: 'P0', link_to_below: true });
  await page.keyboard.press('Delete');
  assert.deepEqual(await cellAt(page, 1, 0), { row: 1, col: 0, type: 'ContactA', code: 'P0' }, 'the branch goes, the contact stays');
  await page.keyboard.press('Delete');
  assert.deepEqual(await cellAt(page, 1, 0), { row: 1, col: 0, type: 'None' }, 'then the contact goes');
  for (let i = 0; i < 3; i += 1) await page.keyboard.press('Control+z');
  assert.equal(await ladders(page), start, 'three undos bring the ladder back');

  // A contact placed with F2 and its address typed is one undo step.
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('F2');
  await page.waitForSelector('.cell-edit--pin input');
  await page.keyboard.type('M3');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.cell-edit--pin', { state: 'detached' });
  await focusOn(page, '.editorarea .ladder-grid', 'the grid after the edit');
  assert.deepEqual(await cellAt(page, 1, 10), { row: 1, col: 10, type: 'ContactA', code: 'M3' });
  await page.keyboard.press('Control+z');
  assert.equal(await ladders(page), start, 'one undo takes back the contact and its address');
  await page.keyboard.press('Control+y');
  assert.deepEqual(await cellAt(page, 1, 10), { row: 1, col: 10, type: 'ContactA', code: 'M3' }, 'one redo brings both');
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+Home');
  assert.equal(await ladders(page), start);
}

/** From the focus in the ladder grid with the cursor on an empty cell and no
 * symbols, back to the grid with none: the symbol table opened by Ctrl+Enter,
 * two symbols added from its entry row, then the table by keys alone (one Tab
 * stop, the walk between its cells, edits by F2 and Enter, Escape, Delete,
 * Ctrl+Z and Ctrl+Y), closed by Escape. */
export async function symbolTableByKeys(page) {
  const dialog = '.symbol-modal';
  const cell = (address, field) => (field === 'delete'
    ? `${dialog} tr[data-address="${address}"] .symbol-modal__delete` : `${dialog} tr[data-address="${address}"] [data-field="${field}"]`);
  const table = () => page.$$eval(`${dialog} tbody tr`, (rows) => rows.map((r) =>
    [...r.querySelectorAll('.symbol-modal__cell')].map((c) => (c.textContent === '—' ? '' : c.textContent)).filter(Boolean).join(' ')));
  const messages = () => page.$$eval(`${dialog} .symbol-modal__messages li`, (items) => items.map((i) => i.textContent));
  // What the table tells, as its live region says it; each text anew.
  const told = () => page.$eval(`${dialog} .symbol-modal__told`, (e) => e.textContent);
  const toldCount = () => page.$eval(`${dialog} .symbol-modal__told span`, (e) => e.dataset.n);
  const saidAfter = async (before, text, what) => until(async () => (await toldCount()) !== before && (await told()) === text,
    `"${text}" told after ${what}`).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await told())}`); });
  await page.keyboard.press('Control+Enter');
  await focusOn(page, `${dialog} input[aria-label="New symbol address"]`, 'the address input of the symbol table');
  for (const [address, name, comment] of [['p0', 'Start', 'start button'], ['p1', 'Stop', '']]) {
    await page.keyboard.type(address);
    await page.keyboard.press('Tab');
    await page.keyboard.type(name);
    await page.keyboard.press('Tab');
    await page.keyboard.type(comment);
    await page.keyboard.press('Enter');
    await focusOn(page, `${dialog} input[aria-label="New symbol address"]`, 'the address input after Add');
  }
  assert.deepEqual(await table(), ['P0 Start start button', 'P1 Stop']);
  // With the entry row blank, Ctrl+Z takes the last addition back and Ctrl+Y brings it again; the focus stays.
  let before = await toldCount();
  await page.keyboard.press('Control+z');
  await until(async () => (await table()).length === 1, 'the addition of P1 undone');
  await saidAfter(before, 'Undone: symbol P1 (Stop) added', 'Ctrl+Z');
  await focusOn(page, `${dialog} input[aria-label="New symbol address"]`, 'the address input after Ctrl+Z');
  before = await toldCount();
  await page.keyboard.press('Control+y');
  await until(async () => (await table()).length === 2, 'the addition of P1 redone');
  await saidAfter(before, 'Redone: symbol P1 (Stop) added', 'Ctrl+Y');
  // The table is one Tab stop: Tab reaches its first cell, and the next Tab leaves it.
  await tabTo(page, `${dialog} .symbol-modal__table [tabindex="0"]`);
  await focusOn(page, cell('P0', 'address'), 'the first cell, the table\'s Tab stop');
  assert.equal(await page.locator(`${dialog} .symbol-modal__table [tabindex="0"]`).count(), 1);
  await page.keyboard.press('Tab');
  assert.ok(!(await focusIs(page, `${dialog} .symbol-modal__table *`)), 'Tab leaves the table');
  await page.keyboard.press('Shift+Tab');
  await focusOn(page, cell('P0', 'address'), 'the Tab stop again after Shift+Tab');

  // [keys, the cell that has the focus after them, the table's rows, what the table tells (when it tells)]
  const rows = ['P0 Start start button', 'P1 Stop'];
  const cases = [
    [['ArrowRight'], ['P0', 'name'], rows], [['ArrowDown'], ['P1', 'name'], rows], [['End'], ['P1', 'delete'], rows],
    [['Home'], ['P1', 'address'], rows], [['ArrowLeft', 'ArrowDown'], ['P1', 'address'], rows], [['Control+End'], ['P1', 'delete'], rows],
    [['Control+Home'], ['P0', 'address'], rows], [['PageDown'], ['P1', 'address'], rows], [['PageUp', 'End', 'ArrowLeft'], ['P0', 'comment'], rows],
    // F2 edits, Escape ends the edit only; Enter edits, Enter commits; the focus is back on the cell each time.
    [['F2', 'Control+a', 'x', 'Escape'], ['P0', 'comment'], rows],
    [['Enter', 'Control+a', 'b', 'u', 't', 't', 'o', 'n', 'Enter'], ['P0', 'comment'], ['P0 Start button', 'P1 Stop']],
    [['Control+z'], ['P0', 'comment'], rows, 'Undone: comment of P0 changed'],
    [['Delete'], ['P0', 'comment'], ['P0 Start', 'P1 Stop'], 'Comment of P0 cleared'],
    [['Control+z'], ['P0', 'comment'], rows, 'Undone: comment of P0 cleared'],
    [['Control+y'], ['P0', 'comment'], ['P0 Start', 'P1 Stop'], 'Redone: comment of P0 cleared'],
    [['Control+z'], ['P0', 'comment'], rows, 'Undone: comment of P0 cleared'],
    // A name cannot be cleared: the table says why and keeps it.
    [['ArrowLeft', 'Delete'], ['P0', 'name'], rows, 'The name of P0 cannot be cleared: a symbol needs a name'],
    // Enter on the delete cell deletes the row, the focus staying on the same cell, now the next row's; Ctrl+Z brings the row back.
    [['End', 'Enter'], ['P1', 'delete'], ['P1 Stop'], 'Symbol P0 (Start) deleted'],
    [['Control+z'], ['P0', 'delete'], rows, 'Undone: symbol P0 (Start) deleted'],
  ];
  const seen = [];
  for (const [keys, [address, field], expected, text] of cases) {
    const was = await toldCount();
    for (const key of keys) await page.keyboard.press(key);
    if (text !== undefined) await saidAfter(was, text, keys.join(' '));
    await focusOn(page, cell(address, field), `${address} ${field} after ${keys.join(' ')}`);
    await until(async () => JSON.stringify(await table()) === JSON.stringify(expected), `the rows after ${keys.join(' ')}`)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await table())}`); });
    seen.push([keys.join(' '), address, field, await table()]);
  }
  assert.deepEqual(seen, cases.map(([keys, [address, field], expected]) => [keys.join(' '), address, field, expected]));
  assert.deepEqual(await messages(), ['Row 1: The name of P0 cannot be cleared: a symbol needs a name']);
  assert.equal(await page.locator(`${dialog} .symbol-modal__table [tabindex="0"]`).count(), 1, 'one Tab stop still');
  // F2 edits with the caret at the text's end; Escape leaves the text as it was.
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('F2');
  await focusOn(page, `${dialog} input[data-inline-edit]`, 'the comment\'s edit after F2');
  assert.deepEqual(await page.evaluate(() => { const i = document.activeElement; return [i.value, i.selectionStart, i.selectionEnd]; }),
    ['start button', 12, 12], 'F2 puts the caret at the end of the text');
  await page.keyboard.press('Escape');
  await focusOn(page, cell('P0', 'comment'), 'the comment cell after Escape');
  // Right after an addition, Ctrl+Z on a cell of the table (reached by Tab and the arrows) takes the addition back and
  // says so; the focus, whose cell went with it, stays in the table's area tab, not in an entry field; Ctrl+Y brings it.
  await tabTo(page, `${dialog} input[aria-label="New symbol address"]`);
  await page.keyboard.type('m9');
  await page.keyboard.press('Tab');
  await page.keyboard.type('Nine');
  await page.keyboard.press('Enter');
  await until(async () => JSON.stringify(await table()) === JSON.stringify(['M9 Nine']), 'M9 added, its area shown');
  await tabTo(page, `${dialog} .symbol-modal__table [tabindex="0"]`);
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowRight');
  await focusOn(page, cell('M9', 'name'), 'the name of M9');
  before = await toldCount();
  await page.keyboard.press('Control+z');
  await saidAfter(before, 'Undone: symbol M9 (Nine) added', 'Ctrl+Z on a cell right after the addition');
  await focusOn(page, `${dialog} [role="tab"][data-area="M"]`, 'the M area\'s tab after the addition went');
  before = await toldCount();
  await page.keyboard.press('Control+y');
  await saidAfter(before, 'Redone: symbol M9 (Nine) added', 'Ctrl+Y on the area tab');
  await until(async () => JSON.stringify(await table()) === JSON.stringify(['M9 Nine']), 'M9 back');
  before = await toldCount();
  await page.keyboard.press('Control+z');
  await saidAfter(before, 'Undone: symbol M9 (Nine) added', 'Ctrl+Z again');
  // Escape on a cell closes the table; the grid has the keys again. The two symbols go with two undos there.
  await page.keyboard.press('Escape');
  await page.waitForSelector(dialog, { state: 'detached' });
  await focusOn(page, '.editorarea .ladder-grid', 'the grid after the symbol table');
  await page.keyboard.press('Control+Enter');
  await focusOn(page, `${dialog} input[aria-label="New symbol address"]`);
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await until(async () => (await page.locator(`${dialog} .symbol-modal__empty`).count()) === 1, 'no symbols left');
  await page.keyboard.press('Escape');
  await page.waitForSelector(dialog, { state: 'detached' });
  await focusOn(page, '.editorarea .ladder-grid', 'the grid again');
  await page.keyboard.press('Control+Home');
}

/** Run alone, a step that starts in the ladder grid opens the ladder from the project tree first. */
async function toGrid(page, alone) {
  if (!alone) return;
  await tabTo(page, '.tree__row[data-kind="code"]');
  await openLadderFromTree(page);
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
    id: 'grid',
    name: 'the ladder grid: Home, End, Ctrl+Home, Ctrl+End, PageUp, PageDown (with Shift), the find bar\'s Escape, Delete and undo',
    async run(page, alone) {
      await toGrid(page, alone);
      await gridByKeys(page);
    },
  },
  {
    id: 'symbols',
    name: 'the symbol table: one Tab stop, the arrows, Home, End, F2, Enter, Delete, Escape, Ctrl+Z and Ctrl+Y',
    async run(page, alone) {
      await toGrid(page, alone);
      // From an empty cell, so that Ctrl+Enter opens the table itself, not on the cell's symbol.
      await page.keyboard.press('End');
      await symbolTableByKeys(page);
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
