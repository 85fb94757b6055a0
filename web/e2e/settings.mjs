// The settings dialog in Chromium against the real studio over the
// loopback transport: each tab changes what it shows and what is stored
// (the monitoring port of Ladder Settings is the project's, as the serial
// monitor shows it), Save writes settings.toml (read back with Python's
// tomllib) and keeps the tables the studio does not know, and a rebound key
// shows its conflict and is reset again. Only the folder picker is answered
// by the test.
//
//   node web/e2e/settings.mjs <velka-studio> <scratch folder> <sample.vk2>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { eventuallyEqual, loadChromium, newPage, pageHelpers, routeInvokes, scratchHome, scriptArgs, startSession, steps } from './rig.mjs';

const [studio, scratchArg, sample] = scriptArgs('web/e2e/settings.mjs <velka-studio> <scratch folder> <sample.vk2>');
const chromium = await loadChromium();
const startSettings = [
  '[app]', 'language = "en"', '',
  '[tool_of_someone_else]', 'answer = 42', 'names = ["a", "b"]', '',
  '[ladder_design.colors.light]', 'text = "#222222"', '',
].join('\n');
const { scratch, env } = scratchHome(scratchArg, startSettings);
const settingsFile = path.join(env.XDG_CONFIG_HOME, 'com.velka.studio2', 'settings.toml');
const pickedRoot = path.join(scratch, 'mylibs');
fs.mkdirSync(pickedRoot);

/** settings.toml as Python's own TOML reader sees it. */
function readToml() {
  const script = 'import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], "rb"))))';
  return JSON.parse(execFileSync('python3', ['-c', script, settingsFile], { encoding: 'utf8' }));
}

const { step, finish } = steps();
const { address, browser, close } = await startSession(chromium, studio, [], env);
const pageErrors = [];
try {
  const { page } = await newPage(browser, { width: 1280, height: 900 }, pageErrors);
  const { picks } = await routeInvokes(page);
  const { text, showShell } = pageHelpers(page, picks);
  const dialog = '.settings-modal';
  const activeTab = () => page.getAttribute(`${dialog} [role="tab"][aria-selected="true"]`, 'data-tab');
  const storage = (key) => page.evaluate((k) => window.localStorage.getItem(k), key);
  // The stores write a setting after the click's render: wait for the value.
  const storageIs = (key, value) => eventuallyEqual(() => storage(key), value);
  const rootStyle = (name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
  const closeDialog = async () => {
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog, { state: 'detached' });
  };

  await showShell(address);
  await page.waitForFunction(() => document.documentElement.lang === 'en');

  await step('the activity bar opens Shortcuts first, File → Preferences opens General, Ctrl+Shift+D Ladder Design', async () => {
    await page.click('.activitybar__button[data-activity="settings"]');
    assert.equal(await activeTab(), 'shortcuts');
    assert.equal(await page.getAttribute('.activitybar__button[data-activity="settings"]', 'aria-pressed'), 'true');
    await closeDialog();
    await page.click('.menubar__title[data-menu="file"]');
    await page.click('.menubar__dropdown .menu__item:has-text("Preferences")');
    assert.equal(await activeTab(), 'general');
    await closeDialog();
    await page.keyboard.press('Control+Shift+D');
    assert.equal(await activeTab(), 'ladderDesign');
    await page.focus(`${dialog} [role="tab"][aria-selected="true"]`);
    await page.keyboard.press('ArrowRight');
    assert.equal(await activeTab(), 'general', 'the arrow keys on the tab strip wrap around');
    await closeDialog();
  });

  await step('File → Preferences by keys from the library view\'s search field, a check box changed, Escape: the focus is back in the search field', async () => {
    await page.click('.activitybar__button[data-activity="library"]');
    await page.focus('.library__search');
    await page.keyboard.type('zqxjv');
    // Alt alone takes the focus to the menu bar; Down opens File; Down to Preferences.
    await page.keyboard.press('Alt');
    await page.waitForFunction(() => !!document.activeElement?.closest('.menubar'));
    await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 10 && (await page.evaluate(() => document.activeElement?.textContent)) !== 'Preferences'; i += 1) {
      await page.keyboard.press('ArrowDown');
    }
    await page.keyboard.press('Enter');
    await page.waitForSelector(dialog);
    assert.equal(await activeTab(), 'general');
    const box = `${dialog} input[name="uploadVerify"]`;
    await page.focus(box);
    await page.keyboard.press('Space');
    await storageIs('velka:upload-verify', 'on');
    await closeDialog();
    assert.ok(await page.evaluate(() => document.activeElement?.matches('.library__search') === true),
      `the focus is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
    assert.equal(await page.inputValue('.library__search'), 'zqxjv');
    // The check box as it was, for the steps below.
    await page.keyboard.press('Control+Shift+D');
    await page.click(`${dialog} [role="tab"][data-tab="general"]`);
    await page.click(box);
    await storageIs('velka:upload-verify', null);
    await closeDialog();
    await page.fill('.library__search', '');
    await page.click('.activitybar__button[data-activity="explorer"]');
  });

  await step('General: the chosen library folder shows and is stored; Restore Default takes it back', async () => {
    await page.keyboard.press('Control+Shift+D');
    await page.click(`${dialog} [role="tab"][data-tab="general"]`);
    const before = await page.waitForFunction(() => {
      const t = document.querySelector('[data-field="libraryDir"]')?.textContent;
      return t && t !== '…' ? t : null;
    }).then((h) => h.jsonValue());
    assert.ok(await page.isDisabled(`${dialog} [data-action="restoreDefault"]`));
    picks.open.push(pickedRoot);
    await page.click(`${dialog} [data-action="browse"]`);
    await page.waitForFunction((p) => document.querySelector('[data-field="libraryDir"]').textContent.startsWith(p), pickedRoot);
    await eventuallyEqual(() => readToml().library?.user_root, pickedRoot);
    assert.ok(await page.isEnabled(`${dialog} [data-action="restoreDefault"]`));
    await page.click(`${dialog} [data-action="restoreDefault"]`);
    await page.waitForFunction((b) => document.querySelector('[data-field="libraryDir"]').textContent === b, before);
    await eventuallyEqual(() => readToml().library, undefined);
  });

  await step('General: the language changes at once and is stored', async () => {
    await page.click(`${dialog} input[name="language"][value="ja"]`);
    await page.waitForFunction(() => document.querySelector('[role="tab"][data-tab="general"]').textContent === '一般');
    assert.equal(await text('.menubar__title[data-menu="file"]'), 'ファイル');
    await eventuallyEqual(() => readToml().app.language, 'ja');
    await page.click(`${dialog} input[name="language"][value="en"]`);
    await page.waitForFunction(() => document.querySelector('[role="tab"][data-tab="general"]').textContent === 'General');
    assert.ok(await page.isChecked(`${dialog} input[name="language"][value="en"]`));
  });

  await step('General: automatic reports and verify after upload', async () => {
    assert.ok(await page.isChecked(`${dialog} input[name="autoSend"]`));
    await page.click(`${dialog} input[name="autoSend"]`);
    await page.waitForFunction(() => !document.querySelector('input[name="autoSend"]').checked);
    await eventuallyEqual(() => readToml().diagnostics.auto_send, false);
    assert.ok(!(await page.isChecked(`${dialog} input[name="uploadVerify"]`)));
    await page.click(`${dialog} input[name="uploadVerify"]`);
    await storageIs('velka:upload-verify', 'on');
    await page.click(`${dialog} input[name="uploadVerify"]`);
    await storageIs('velka:upload-verify', null);
  });

  await step('the dialog keeps its place and size on every tab, also once the board\'s monitoring ports have come', async () => {
    const box = () => page.evaluate(() => {
      const r = document.querySelector('.settings-modal').getBoundingClientRect();
      return [r.left, r.top, r.width, r.height].map(Math.round);
    });
    const first = await box();
    for (const tab of ['shortcuts', 'ladderDisplay', 'ladderDesign', 'general']) {
      await page.click(`${dialog} [role="tab"][data-tab="${tab}"]`);
      await page.waitForSelector(`${dialog} [role="tabpanel"][data-tab="${tab}"]`);
      // The sample's board has serial ports beyond Serial, which come with its facts.
      if (tab === 'ladderDisplay') await page.waitForFunction(() => document.querySelectorAll('input[name="monitoringPort"]').length > 2);
      assert.deepEqual(await box(), first, tab);
    }
  });

  await step('Ladder Settings: symbol display, duplicate-coil check and the contact input box', async () => {
    await page.click(`${dialog} [role="tab"][data-tab="ladderDisplay"]`);
    await page.click(`${dialog} input[name="symbolDisplay"][value="sym"]`);
    await storageIs('velka:symbol-display', 'sym');
    await page.click(`${dialog} input[name="doubleCoilCheck"]`);
    await storageIs('velka:double-coil-check', 'off');
    await page.click(`${dialog} input[name="autoContactEdit"]`);
    await storageIs('velka:auto-contact-edit', 'off');
    await page.click(`${dialog} input[name="symbolDisplay"][value="addr+sym"]`);
    await storageIs('velka:symbol-display', null);
  });

  const field = (label) => page.getByLabel(label, { exact: true });
  await step('Ladder Design: invalid texts block Save; a leaving arrow key on the tab strip asks first', async () => {
    await page.click(`${dialog} [role="tab"][data-tab="ladderDesign"]`);
    assert.equal(await text(`${dialog} .settings__ladderDesign > .settings__hint`),
      'Applies only to the current theme (Dark). Leave blank to use the default.');
    const save = `${dialog} [data-action="save"]`;
    assert.ok(await page.isDisabled(save));
    await field('Cell color hex').fill('#12345');
    assert.equal(await text(`${dialog} .field__error`), '⚠ Enter colors as 6-digit #RRGGBB.');
    await field('Cell color hex').fill('#1A2B3C');
    await field('Line width (default 2, 1–4)').fill('2.25');
    assert.equal(await text(`${dialog} .field__error`), '⚠ Enter values within the shown range only.');
    assert.ok(await page.isDisabled(save));
    await field('Line width (default 2, 1–4)').fill('2.5');
    await field('Width (px) (default 100, 100–240)').fill(' 150 ');
    assert.equal(await page.locator(`${dialog} .field__error`).count(), 0);
    assert.ok(await page.isEnabled(save));
    await page.focus(`${dialog} [role="tab"][data-tab="ladderDesign"]`);
    await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('.modal-backdrop--confirm');
    await page.click('.modal-backdrop--confirm button:has-text("Cancel")');
    assert.equal(await activeTab(), 'ladderDesign');
    assert.equal(await field('Cell color hex').inputValue(), '#1A2B3C', 'the edits stay after Cancel');
  });

  await step('Ladder Design: Save closes, sets the CSS variables and writes settings.toml keeping foreign tables', async () => {
    await page.click(`${dialog} [data-action="save"]`);
    await page.waitForSelector(dialog, { state: 'detached' });
    assert.equal(await rootStyle('--color-ladder-grid'), '#1A2B3C');
    assert.equal(await rootStyle('--ladder-line-width'), '2.5');
    const toml = readToml();
    assert.deepEqual(toml.ladder_design, {
      cell_width: 150, line_width: 2.5, colors: { dark: { grid: '#1A2B3C' }, light: { text: '#222222' } },
    });
    assert.deepEqual(toml.tool_of_someone_else, { answer: 42, names: ['a', 'b'] });
    assert.equal(toml.app.language, 'en');
    assert.equal(toml.diagnostics.auto_send, false);
  });

  await step('Ladder Design: Factory Reset and Save leave only the other theme\'s set', async () => {
    await page.keyboard.press('Control+Shift+D');
    assert.equal(await field('Cell color hex').inputValue(), '#1A2B3C');
    await page.click(`${dialog} [data-action="factoryReset"]`);
    assert.equal(await field('Width (px) (default 100, 100–240)').inputValue(), '');
    await page.click(`${dialog} [data-action="save"]`);
    await page.waitForSelector(dialog, { state: 'detached' });
    assert.equal(await rootStyle('--color-ladder-grid'), '');
    await eventuallyEqual(() => readToml().ladder_design, { colors: { light: { text: '#222222' } } });
  });

  const row = (command) => `${dialog} .keybindings__row[data-command="${command}"]`;
  await step('Shortcuts: Insert Row on Ctrl+F shows the conflict, stays over a reload, and resets', async () => {
    await page.click('.activitybar__button[data-activity="settings"]');
    await page.click(`${dialog} [role="tab"][data-tab="shortcuts"]`);
    assert.equal(await text(`${row('editor.insertRow')} .keybindings__chord`), 'Alt+Insert');
    assert.ok(await page.isDisabled(`${dialog} [data-action="resetAll"]`));
    await page.click(`${row('editor.insertRow')} [data-action="change"]`);
    await page.waitForSelector('.chord-capture');
    assert.equal(await text('.chord-capture [data-field="captured"]'), 'Press a key…');
    await page.keyboard.press('Control+f');
    assert.equal(await text('.chord-capture [data-field="captured"]'), 'Ctrl+F');
    assert.equal(await text('.chord-capture [role="alert"]'),
      'This key is already assigned to ‘Find / Replace in Ladder’ — applying it will still conflict');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.chord-capture', { state: 'detached' });
    assert.equal(await text(`${row('editor.insertRow')} .keybindings__chord`), 'Ctrl+F');
    assert.equal(await text(`${dialog} .keybindings__conflict`), 'Ctrl+F: Insert Row / Find / Replace in Ladder — the first takes priority');
    assert.deepEqual(JSON.parse(await storage('velka:keybindings')),
      { 'editor.insertRow': { key: 'f', mod: true, shift: false, alt: false } });

    // In the ladder grid Ctrl+F now inserts a row: the drawn line moves down.
    await closeDialog();
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.click('.ladder-grid [data-row="1"][data-col="0"]');
    await page.keyboard.press('F5');
    const kindAt = (r, c) => page.locator(`g.ladder-cell[data-row="${r}"][data-col="${c}"]`).getAttribute('data-kind');
    assert.equal(await kindAt(1, 0), 'LineH');
    await page.keyboard.press('Control+f');
    await page.waitForSelector('g.ladder-cell[data-row="2"][data-col="0"]');
    assert.equal(await kindAt(2, 0), 'LineH');
    assert.equal(await page.locator('g.ladder-cell[data-row="1"][data-col="0"]').count(), 0);
    // F2 while a dialog covers the grid changes nothing behind it; closed, F2 makes the line a contact.
    await page.click('.ladder-grid [data-row="2"][data-col="0"]');
    await page.keyboard.press('Control+Shift+D');
    await page.waitForSelector(dialog);
    await page.keyboard.press('F2');
    await closeDialog();
    assert.equal(await kindAt(2, 0), 'LineH');
    await page.keyboard.press('F2');
    await page.waitForSelector('g.ladder-cell[data-row="2"][data-col="0"][data-kind="ContactA"]');

    await page.reload();
    await page.waitForSelector('.shell');
    await page.click('.activitybar__button[data-activity="settings"]');
    await page.click(`${dialog} [role="tab"][data-tab="shortcuts"]`);
    assert.equal(await text(`${row('editor.insertRow')} .keybindings__chord`), 'Ctrl+F');
    await page.click(`${row('editor.insertRow')} [data-action="reset"]`);
    assert.equal(await text(`${row('editor.insertRow')} .keybindings__chord`), 'Alt+Insert');
    assert.equal(await page.locator(`${dialog} .keybindings__conflicts`).count(), 0);
    await storageIs('velka:keybindings', null);
  });

  await step('Shortcuts: Escape cancels a capture only; Reset all clears every override', async () => {
    for (const [command, chord] of [['editor.deleteRow', 'Alt+d'], ['view.toggleMonitoring', 'F4']]) {
      await page.click(`${row(command)} [data-action="change"]`);
      await page.keyboard.press(chord);
      await page.click('.chord-capture [data-action="confirm"]');
    }
    await page.click(`${row('editor.insertCell')} [data-action="change"]`);
    await page.keyboard.press('Shift+F2');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.chord-capture', { state: 'detached' });
    assert.equal(await page.locator(dialog).count(), 1, 'Escape in the capture leaves the settings dialog open');
    assert.equal(await text(`${row('editor.insertCell')} .keybindings__chord`), 'Insert');
    assert.equal(await text(`${row('editor.deleteRow')} .keybindings__chord`), 'Alt+D');
    assert.equal(await text(`${row('view.toggleMonitoring')} .keybindings__chord`), 'F4');
    await page.click(`${dialog} [data-action="resetAll"]`);
    assert.equal(await text(`${row('editor.deleteRow')} .keybindings__chord`), 'Alt+Delete');
    assert.equal(await text(`${row('view.toggleMonitoring')} .keybindings__chord`), 'Ctrl+M');
    await storageIs('velka:keybindings', null);
    assert.ok(await page.isDisabled(`${dialog} [data-action="resetAll"]`));
    await closeDialog();
  });

  await step('Ladder Settings: Ctrl+M without a monitoring port leads to the port group, whose choice the serial monitor shows', async () => {
    // A project on a board with three serial channels, monitoring off.
    const file = path.join(scratch, 'Motor.vk2');
    fs.writeFileSync(file, fs.readFileSync(sample, 'utf8').replace(/\[monitoring\]\nenabled = true/, '[monitoring]\nenabled = false'));
    assert.match(fs.readFileSync(file, 'utf8'), /\[monitoring\]\nenabled = false/);
    picks.open.push(file);
    await page.keyboard.press('Control+o');
    // An edited project is given up first.
    const first = await page.waitForFunction(() => (document.title.startsWith('Motor.vk2') ? 'opened'
      : document.querySelector('.modal-backdrop--confirm') ? 'asked' : null)).then((h) => h.jsonValue());
    if (first === 'asked') await page.click('.modal-backdrop--confirm .button--primary');
    await page.waitForFunction(() => document.title.startsWith('Motor.vk2'));
    const confirmTitle = () => text('.modal-backdrop--confirm .modal__header');
    await page.keyboard.press('Control+m');
    await page.waitForSelector('.modal-backdrop--confirm');
    assert.equal(await confirmTitle(), 'Monitoring Port Required');
    await page.click('.modal-backdrop--confirm button:has-text("Open Preferences")');
    await page.waitForSelector(dialog);
    assert.equal(await activeTab(), 'ladderDisplay');
    const group = `${dialog} [data-section="monitoringPort"]`;
    assert.equal(await text(`${group} h3`), 'Monitoring port');
    // The board's three serial channels come from its facts.
    await page.waitForFunction((g) => document.querySelectorAll(`${g} input[name="monitoringPort"]`).length === 5, group);
    assert.deepEqual(await page.$$eval(`${group} label`, (all) => all.map((l) => l.textContent)),
      ['Off', 'Serial', 'Serial1', 'Serial2', 'Serial3']);
    assert.ok(await page.isChecked(`${group} input[value="none"]`));
    await page.click(`${group} input[value="serial2"]`);
    assert.ok(await page.isChecked(`${group} input[value="serial2"]`));
    await closeDialog();

    if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
    await page.click('.bottompanel__tab[data-tab="monitor"]');
    const channel = 'select[aria-label="Monitoring channel"]';
    assert.equal(await page.inputValue(channel), 'serial2');
    // The board does not carry the new channel yet: turning monitoring on asks to upload first.
    await page.keyboard.press('Control+m');
    await page.waitForSelector('.modal-backdrop--confirm');
    assert.equal(await confirmTitle(), 'Monitoring Channel Changed');
    await page.click('.modal-backdrop--confirm button:has-text("Cancel")');
    await page.waitForSelector('.modal-backdrop--confirm', { state: 'detached' });
    assert.equal(await page.getAttribute('.monitor__btn--live', 'aria-pressed'), 'false');

    // Off in the settings turns monitoring off at once.
    await page.keyboard.press('Control+Shift+D');
    await page.click(`${dialog} [role="tab"][data-tab="ladderDisplay"]`);
    await page.click(`${group} input[value="none"]`);
    await closeDialog();
    assert.equal(await page.inputValue(channel), 'none');
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
}
finish();
