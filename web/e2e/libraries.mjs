// The library panel and the symbol table in Chromium against the real
// studio over the loopback transport. Libraries go through the Arduino tool
// stand-in over a local index written here (ZIP archives made at test
// time): one real search in its ranked order, Enter in the search field
// telling the search shown, install (by its button's
// name, with the focus kept and its course told), deployment into the
// saved project, removal, an import from a ZIP, and the list following the
// library folder of the settings; the failures of the library commands (a
// broken archive to install and to import, the index unreachable for Find
// and for a typed search) shown as failures, each led by the interface's
// own sentence before the tool's text. Symbols: a table written by openpyxl is
// read by the real import_symbols, its collisions with variables of the
// code come from the real analysis, it is edited (a refused rename, an
// address change over ladder cells), exported and read back by openpyxl,
// and the exported file imports to the same table. Only file pickers are
// answered by the test.
//
//   node web/e2e/libraries.mjs <velka-studio> <scratch folder> <sample.vk2>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { loadChromium, newPage, pageHelpers, routeInvokes, scratchHome, scriptArgs, startSession, steps, until } from './rig.mjs';

const [studio, scratchArg, sample] = scriptArgs('web/e2e/libraries.mjs <velka-studio> <scratch folder> <sample.vk2>');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const work = path.join(scratch, 'work');
const archives = path.join(scratch, 'archives');
const data = path.join(scratch, 'arduino-data');
for (const dir of [work, archives, data, path.join(scratch, 'core')]) fs.mkdirSync(dir, { recursive: true });
// The stand-in reads no core libraries and keeps its index where this test writes it.
env.VELKA_CORE_LIBRARIES = path.join(scratch, 'core');
env.VELKA_LIBRARY_ARCHIVES = archives;
env.ARDUINO_DIRECTORIES_DATA = data;
const project = path.join(work, 'Motor.vk2');
// Two variables of the code collide with symbols of the sheet below: one by
// the same name, one by the same name in another case.
const original = fs.readFileSync(sample, 'utf8');
assert.ok(original.includes('\nvoid setup() {'), 'the sample has a setup function');
fs.writeFileSync(project, original.replace('\nvoid setup() {', '\nint Speed = 0;\nint lamp = 0;\n\nvoid setup() {'));

// Debian's Python, where python3-openpyxl lives.
const PYTHON = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const python = (script, ...args) => execFileSync(PYTHON, ['-c', script, ...args], { encoding: 'utf8' });

/** A library archive: <folder>/library.properties and one header. */
function libraryZip(file, folder, properties, header) {
  python(`import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(sys.argv[2] + "/library.properties", sys.argv[3])
    z.writestr(sys.argv[2] + "/src/" + sys.argv[2] + ".h", sys.argv[4])`, file, folder, properties, header);
}
const index = [];
for (const [name, types, archs] of [['MyServo', ['Contributed'], ['*']], ['ServoEasing', ['Contributed'], ['avr', 'megaavr']],
  ['Servo', ['Arduino'], ['avr', 'sam']], ['TinyServo', ['Arduino'], ['samd']]]) {
  const file = path.join(archives, `${name}-1.0.0.zip`);
  libraryZip(file, name, `name=${name}\nversion=1.0.0\nauthor=Maker of ${name}\nsentence=Drives servo motors\n`
    + `architectures=${archs.join(',')}\n`, `#pragma once\nint ${name.toLowerCase()}_angle();\n`);
  index.push({ name, version: '1.0.0', author: `Maker of ${name}`, sentence: 'Drives servo motors', architectures: archs, types,
    url: `file://${file}`, archiveFileName: path.basename(file), size: fs.statSync(file).size });
}
// A library whose archive is damaged, outside the archive folder (the index
// update reads that folder).
const broken = path.join(work, 'Broken-1.0.0.zip');
fs.writeFileSync(broken, 'not a zip archive\n');
index.push({ name: 'Broken', version: '1.0.0', author: 'Nobody', sentence: 'A library whose archive is damaged', architectures: ['*'],
  types: ['Contributed'], url: `file://${broken}`, archiveFileName: path.basename(broken), size: fs.statSync(broken).size });
fs.writeFileSync(path.join(data, 'library_index.json'), JSON.stringify({ libraries: index }));
const importZip = path.join(work, 'Blinker.zip');
libraryZip(importZip, 'Blinker', 'name=Blinker\nversion=0.3.0\narchitectures=*\n', '#pragma once\nvoid blink();\n');

// The symbol table as a spreadsheet program writes it.
const sheet = path.join(work, 'symbols.xlsx');
python(`import sys, openpyxl
wb = openpyxl.Workbook(); ws = wb.active
for row in [["주소", "심볼", "코멘트"], ["P0", "Start", "start button"], ["P1", "Stop", None], ["P32", "Motor", "motor run"],
            ["P2", "Reset", None], ["P10", "Lamp", "panel lamp"], ["D5", "Speed", "rpm"]]:
    ws.append(row)
wb.save(sys.argv[1])`, sheet);
/** A symbol sheet as openpyxl reads it: [address, name, comment] rows after the header. */
const readSheet = (file) => JSON.parse(python(`import sys, json, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps([[c if c is not None else "" for c in row[:3]] for row in ws.iter_rows(values_only=True)][1:]))`, file));
const readToml = (file) => JSON.parse(python(`import sys, json, tomllib
print(json.dumps(tomllib.load(open(sys.argv[1], "rb"))))`, file));

/** Waits for a condition outside the page, polling every 50 ms. */
const { step, finish } = steps();
const { address, browser, close } = await startSession(chromium, studio, [project], env);
const pageErrors = [];
try {
  const { page } = await newPage(browser, { width: 1280, height: 900 }, pageErrors);
  // The board facts the page asks the studio for, by board.
  const factsAsked = [];
  const { picks } = await routeInvokes(page, (body) => {
    if (body.cmd === 'get_board_meta') factsAsked.push(body.args?.boardId);
    return undefined;
  });
  const { showShell } = pageHelpers(page, picks);
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__velka.invoke(c, a), [cmd, args]);
  const panel = '.library-panel';
  const rowNames = () => page.$$eval(`${panel} .library__row`, (rows) => rows.map((r) => r.dataset.library));
  const toast = (text) => page.waitForSelector(`.toast__message:text-is("${text}")`);
  const installedOnly = async (on) => {
    if ((await page.isChecked(`${panel} input[name="installedOnly"]`)) !== on) await page.click(`${panel} input[name="installedOnly"]`);
  };

  await showShell(address, 'Motor.vk2');
  await page.click('.activitybar__button[data-activity="library"]');
  await page.waitForSelector(panel);

  await step('a search answers in the ranked order: Arduino libraries first, each group by exact, prefix and substring match', async () => {
    await page.fill(`${panel} .library__search`, 'servo');
    await page.waitForFunction(() => document.querySelectorAll('.library-panel .library__row').length === 4, null, { timeout: 60000 });
    assert.deepEqual(await rowNames(), ['Servo', 'TinyServo', 'ServoEasing', 'MyServo']);
    assert.equal(await page.textContent(`${panel} [data-library="Servo"] .library__archs`), 'avr, sam');
    assert.equal(await page.locator(`${panel} [data-library="MyServo"] .library__archs`).count(), 0, '"*" is not shown');
    assert.equal(await page.textContent(`${panel} [data-library="TinyServo"] .library__badge`), '⚠ Incompatible');
    assert.equal(await page.textContent(`${panel} [data-library="Servo"] .library__badge`), '✅ Compatible');
    await page.click(`${panel} input[name="compatibleOnly"]`);
    assert.deepEqual(await rowNames(), ['Servo', 'ServoEasing', 'MyServo']);
    await page.click(`${panel} input[name="compatibleOnly"]`);
  });

  await step('Enter in the search field tells the search it shows: its number of results, or that there are none', async () => {
    const notice = () => page.textContent(`${panel} [data-notice]`);
    await page.press(`${panel} .library__search`, 'Enter');
    await until(async () => (await notice()) === 'Search results: 4', 'the results told');
    await page.fill(`${panel} .library__search`, 'zqxjv');
    await page.waitForFunction(() => document.querySelector('.library-panel .library__empty')?.textContent === 'No search results.', null, { timeout: 60000 });
    await page.press(`${panel} .library__search`, 'Enter');
    await until(async () => (await notice()) === 'No search results.', 'no results told');
    await page.fill(`${panel} .library__search`, 'servo');
    await page.waitForFunction(() => document.querySelectorAll('.library-panel .library__row').length === 4, null, { timeout: 60000 });
  });

  await step('the panel reads the architecture from the board facts the boards view shows too: they are asked for once', async () => {
    await page.click('.activitybar__button[data-activity="boards"]');
    await page.waitForSelector('.boards__sram');
    await page.click('.activitybar__button[data-activity="library"]');
    await page.waitForFunction(() => document.querySelector('.library-panel [data-library="TinyServo"] .library__badge')
      ?.textContent === '⚠ Incompatible');
    assert.deepEqual(factsAsked, ['plc2560']);
  });

  // Every text the panel's status region takes from now on, in order.
  const recordTold = () => page.evaluate(() => {
    window.__told = [];
    const region = document.querySelector('.library-panel [data-notice]');
    new MutationObserver(() => {
      const text = region.textContent;
      if (text && window.__told[window.__told.length - 1] !== text) window.__told.push(text);
    }).observe(region, { childList: true, subtree: true, characterData: true });
  });
  const told = () => page.evaluate(() => window.__told);
  const focusedName = () => page.evaluate(() => [document.activeElement?.closest('.library__row')?.dataset.library,
    document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName]);

  await step('each row\'s button names its library and version; the badge reads as words; Import says it is a menu button', async () => {
    for (const name of ['Servo', 'TinyServo', 'ServoEasing', 'MyServo']) {
      assert.equal(await page.getByRole('button', { name: `Install ${name} 1.0.0`, exact: true }).count(), 1, name);
    }
    assert.equal(await page.textContent(`${panel} [data-library="Servo"] .library__badge [aria-hidden="true"]`), '✅');
    assert.equal(await page.getAttribute(`${panel} [data-action="import"]`, 'aria-roledescription'), 'menu button');
    assert.equal(await page.getAttribute(`${panel} [data-action="import"]`, 'aria-haspopup'), 'menu');
  });

  let servoDir;
  await step('Enter on Install puts the library into the library folder, keeps the focus on its row and tells the start and the end', async () => {
    await recordTold();
    await page.focus(`${panel} [data-library="Servo"] [data-action="install"]`);
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${panel} [data-library="Servo"] [data-action="remove"]`, { timeout: 60000 });
    await until(async () => (await told()).includes('Servo 1.0.0 installed.'), 'the end told');
    assert.deepEqual((await told()).filter((x) => !x.startsWith('Still')), ['Installing Servo 1.0.0…', 'Servo 1.0.0 installed.']);
    await page.waitForFunction(() => document.activeElement?.closest('.library__row')?.dataset.library === 'Servo', null, { timeout: 5000 })
      .catch(() => {});
    assert.deepEqual(await focusedName(), ['Servo', 'Remove Servo 1.0.0']);
    const list = await invoke('lib_list');
    servoDir = list.find((l) => l.name === 'Servo')?.install_dir;
    assert.ok(servoDir && fs.existsSync(path.join(servoDir, 'src', 'Servo.h')), JSON.stringify(list));
  });

  await step('a damaged archive fails its install: the reason follows "Could not install Broken." in the alert, the focus stays', async () => {
    await page.fill(`${panel} .library__search`, 'damaged');
    await page.waitForSelector(`${panel} [data-library="Broken"]`, { timeout: 60000 });
    await page.focus(`${panel} [data-library="Broken"] [data-action="install"]`);
    await page.keyboard.press('Enter');
    const alert = page.locator(`${panel} [role="alert"][data-error="store"]`);
    await alert.waitFor({ timeout: 60000 });
    const text = await alert.textContent();
    assert.ok(text.startsWith('Could not install Broken.\nDownloading Broken@1.0.0') && text.includes('Error installing Broken: ZIP'), text);
    await toast('Install failed: Broken');
    await page.waitForFunction(() => document.activeElement?.closest('.library__row')?.dataset.library === 'Broken', null, { timeout: 5000 })
      .catch(() => {});
    assert.deepEqual(await focusedName(), ['Broken', 'Install Broken 1.0.0']);
    while (await page.locator('.toast__close').count()) await page.click('.toast__close >> nth=0');
  });

  await step('the installed list marks a library for deployment into the project', async () => {
    await installedOnly(true);
    await page.waitForSelector(`${panel} [data-library="Servo"]`);
    const deploy = page.getByLabel('Deploy: Servo', { exact: true });
    assert.equal(await deploy.isChecked(), false);
    await deploy.check();
    assert.equal(await deploy.isChecked(), true);
  });

  const dialog = '.symbol-modal';
  const tableRows = () => page.$$eval(`${dialog} tbody tr`, (rows) => rows.map((r) =>
    [...r.querySelectorAll('.symbol-modal__cell')].map((c) => (c.textContent === '—' ? '' : c.textContent))));
  const messages = () => page.$$eval(`${dialog} .symbol-modal__messages li`, (items) => items.map((i) => i.textContent));
  const tab = (area) => page.click(`${dialog} [role="tab"][data-area="${area}"]`);

  await step('the symbol table imports a sheet written by openpyxl through import_symbols', async () => {
    await page.click('.activitybar__button[data-activity="symbols"]');
    await page.waitForSelector(dialog);
    picks.open.push(sheet);
    await page.click(`${dialog} [data-action="import"]`);
    await page.waitForFunction(() => document.querySelector('.symbol-modal [data-area="P"]')?.textContent === 'P 5');
    assert.deepEqual(await tableRows(), [
      ['P0', 'Start', 'start button'], ['P1', 'Stop', ''], ['P2', 'Reset', ''], ['P10', 'Lamp', 'panel lamp'], ['P32', 'Motor', 'motor run']]);
    await page.click(`${dialog} [data-action="sort"]`);
    assert.deepEqual((await tableRows()).map((r) => r[1]), ['Lamp', 'Motor', 'Reset', 'Start', 'Stop']);
    await page.click(`${dialog} [data-action="sort"]`);
    assert.equal(await page.textContent(`${dialog} [data-area="D"]`), 'D 1');
  });

  const collisionLines = [
    'Row 5: in single-address cells and instruction address fields, symbol `Lamp` takes precedence over the Arduino '
      + 'variable `lamp` — rename one of them to use the variable there too',
    'Row 6: symbol `Speed` has the same name as `Speed` in the Arduino code; rename one of them'];
  await step('symbols that collide with variables of the code are marked and listed', async () => {
    await page.waitForFunction((n) => document.querySelectorAll('.symbol-modal__messages li').length === n, collisionLines.length);
    assert.deepEqual(await messages(), collisionLines);
    assert.equal(await page.getAttribute(`${dialog} tr[data-address="P10"]`, 'data-state'), 'warning');
    assert.equal(await page.getAttribute(`${dialog} tr[data-address="P0"]`, 'data-state'), null);
  });

  await step('a rename that makes a duplicate is refused; a valid one and a new row are taken', async () => {
    await page.click(`${dialog} tr[data-address="P1"] [data-field="name"]`);
    await page.fill(`${dialog} [data-inline-edit]`, 'Dropped');
    await page.keyboard.press('Escape');
    await page.waitForSelector(`${dialog} [data-inline-edit]`, { state: 'detached' });
    assert.equal(await page.textContent(`${dialog} tr[data-address="P1"] [data-field="name"]`), 'Stop', 'Escape cancels the edit only');
    await page.click(`${dialog} tr[data-address="P1"] [data-field="name"]`);
    await page.fill(`${dialog} [data-inline-edit]`, 'START');
    await page.keyboard.press('Enter');
    assert.deepEqual(await messages(), [...collisionLines, 'Row 2: Duplicate symbol name `START`']);
    assert.equal(await page.textContent(`${dialog} tr[data-address="P1"] [data-field="name"]`), 'Stop');
    await page.click(`${dialog} tr[data-address="P1"] [data-field="name"]`);
    await page.fill(`${dialog} [data-inline-edit]`, 'StopButton');
    await page.keyboard.press('Enter');
    assert.deepEqual(await messages(), collisionLines);
    await page.fill(`${dialog} [aria-label="New symbol address"]`, 'd5.1');
    await page.fill(`${dialog} [aria-label="New symbol"]`, 'Bad');
    await page.keyboard.press('Enter');
    assert.deepEqual(await messages(), [...collisionLines, "New row: Invalid symbol address syntax 'D5.1'"]);
    await page.fill(`${dialog} [aria-label="New symbol address"]`, 'd7');
    await page.fill(`${dialog} [aria-label="New symbol"]`, 'Torque');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute(`${dialog} [data-area="D"]`, 'aria-selected'), 'true');
    assert.deepEqual(await tableRows(), [['D5', 'Speed', 'rpm'], ['D7', 'Torque', '']]);
    assert.equal(await page.getAttribute(`${dialog} tr[data-address="D5"]`, 'data-state'), 'error');
    assert.equal(await page.inputValue(`${dialog} [aria-label="New symbol address"]`), '');
  });

  await step('moving a symbol used by ladder cells asks first, naming the cells, and moves them', async () => {
    await tab('P');
    await page.click(`${dialog} tr[data-address="P32"] [data-field="address"]`);
    await page.fill(`${dialog} [data-inline-edit]`, 'p40');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal-backdrop--confirm');
    assert.equal(await page.textContent('.confirm__body'), "Change the symbol address from 'P32' to 'P40'. "
      + "2 cells in the ladder that use 'P32' as a variable will also change to 'P40'. Continue?");
    await page.click('.modal-backdrop--confirm .button--primary');
    await page.waitForSelector(`${dialog} tr[data-address="P40"]`);
  });

  const exported = path.join(work, 'exported.xlsx');
  const expected = [['P0', 'Start', 'start button'], ['P1', 'StopButton', ''], ['P40', 'Motor', 'motor run'],
    ['P2', 'Reset', ''], ['P10', 'Lamp', 'panel lamp'], ['D5', 'Speed', 'rpm'], ['D7', 'Torque', '']];
  await step('Export writes the table in project order, as openpyxl reads it back', async () => {
    picks.save.push(exported);
    await page.click(`${dialog} [data-action="export"]`);
    await until(() => fs.existsSync(exported) && fs.statSync(exported).size > 0, 'the exported file', 30000);
    await page.waitForFunction(() => !document.querySelector('.symbol-modal [data-action="export"]').disabled);
    assert.deepEqual(readSheet(exported), expected);
  });

  await step('the exported file imports to the same table', async () => {
    await page.click(`${dialog} tr[data-address="P0"] [aria-label="Delete symbol P0"]`);
    assert.equal(await page.textContent(`${dialog} [data-area="P"]`), 'P 4');
    picks.open.push(exported);
    await page.click(`${dialog} [data-action="import"]`);
    await page.waitForFunction(() => document.querySelector('.symbol-modal [data-area="P"]')?.textContent === 'P 5');
    assert.deepEqual(await tableRows(), [
      ['P0', 'Start', 'start button'], ['P1', 'StopButton', ''], ['P2', 'Reset', ''], ['P10', 'Lamp', 'panel lamp'], ['P40', 'Motor', 'motor run']]);
    // The button, disabled while the import ran, has the focus back; so it has after a failed import, which says why.
    await page.waitForFunction(() => document.activeElement?.matches('.symbol-modal [data-action="import"]'));
    picks.open.push(path.join(work, 'missing.xlsx'));
    await page.click(`${dialog} [data-action="import"]`);
    await page.waitForSelector('.toast--error:has-text("Failed to import symbols: import_symbols: 워크북 열기 실패")');
    await page.waitForFunction(() => document.activeElement?.matches('.symbol-modal [data-action="import"]'));
    // An export into a folder that does not exist: the English sentence leads the tool's text.
    picks.save.push(path.join(work, 'missing', 'out.xlsx'));
    await page.click(`${dialog} [data-action="export"]`);
    await page.waitForSelector('.toast--error:has-text("Failed to export symbols: ")');
    while (await page.locator('.toast__close').count()) await page.click('.toast__close >> nth=0');
  });

  await step('the table\'s keys act on a clicked cell: Delete takes its text, Ctrl+Z takes back the last change, also right after an add', async () => {
    const row = (address) => `${dialog} tr[data-address="${address}"]`;
    const focused = (selector) => page.waitForFunction((s) => document.activeElement?.matches(s), selector, { timeout: 5000 });
    const rowOf = async (address) => (await tableRows()).find((r) => r[0] === address);
    // A click opens the cell's edit with its text selected: Delete takes the text, Enter keeps the change.
    await page.click(`${row('P10')} [data-field="comment"]`);
    await focused(`${row('P10')} [data-inline-edit]`);
    await page.keyboard.press('Delete');
    await page.keyboard.press('Enter');
    await until(async () => (await rowOf('P10'))?.[2] === '', 'the comment of P10 cleared');
    await focused(`${row('P10')} [data-field="comment"]`);
    // Ctrl+Z in a clicked cell's edit with nothing typed takes the table's last change back, the focus staying on the cell.
    await page.click(`${row('P10')} [data-field="comment"]`);
    await focused(`${row('P10')} [data-inline-edit]`);
    await page.keyboard.press('Control+z');
    await until(async () => (await rowOf('P10'))?.[2] === 'panel lamp', 'the comment of P10 back');
    await focused(`${row('P10')} [data-field="comment"]`);
    // Right after an add, Ctrl+Z takes the add back: from the address input the add leaves the focus in, and from a clicked cell.
    for (const from of ['the entry', 'a clicked cell']) {
      await page.fill(`${dialog} [aria-label="New symbol address"]`, 'p7');
      await page.fill(`${dialog} [aria-label="New symbol"]`, 'Horn');
      await page.keyboard.press('Enter');
      await page.waitForSelector(row('P7'));
      if (from === 'a clicked cell') {
        await page.click(`${row('P2')} [data-field="name"]`);
        await focused(`${row('P2')} [data-inline-edit]`);
      }
      await page.keyboard.press('Control+z');
      await page.waitForSelector(row('P7'), { state: 'detached' });
      await focused(from === 'a clicked cell' ? `${row('P2')} [data-field="name"]` : `${dialog} [aria-label="New symbol address"]`);
      assert.equal(await page.inputValue(`${dialog} [aria-label="New symbol address"]`), '', `${from}: the entry row stays blank`);
    }
    // A name cannot be cleared: the table keeps it and says why.
    await page.click(`${row('P2')} [data-field="name"]`);
    await page.keyboard.press('Delete');
    await page.keyboard.press('Enter');
    await focused(`${row('P2')} [data-field="name"]`);
    assert.deepEqual((await messages()).slice(-1), ['Row 4: Symbol name is empty']);
    assert.deepEqual(await tableRows(), [
      ['P0', 'Start', 'start button'], ['P1', 'StopButton', ''], ['P2', 'Reset', ''], ['P10', 'Lamp', 'panel lamp'], ['P40', 'Motor', 'motor run']]);
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog, { state: 'detached' });
  });

  await step('Ctrl+Enter on a moved contact opens the table on its symbol; Enter with the name unchanged just closes it', async () => {
    await page.click('.activitybar__button[data-activity="explorer"]');
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.click('.ladder-grid g.ladder-cell[data-row="2"][data-col="0"]');
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector(dialog);
    assert.equal(await page.inputValue(`${dialog} [aria-label="New symbol address"]`), 'P40');
    assert.equal(await page.inputValue(`${dialog} [aria-label="New symbol comment"]`), 'motor run');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'New symbol'
      && document.activeElement.value === 'Motor');
    await page.keyboard.press('Enter');
    await page.waitForSelector(dialog, { state: 'detached' });
    assert.ok(await page.evaluate(() => !!document.activeElement?.closest('.ladder-grid')), 'the ladder has the keys again');
    await page.click('.activitybar__button[data-activity="library"]');
    await page.waitForSelector(`${panel} [data-library="Servo"]`);
  });

  await step('Save writes the symbols, the moved cells and the deployed library into the project file', async () => {
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => !document.title.startsWith('●'), null, { timeout: 30000 });
    const saved = readToml(project);
    // The project writer keeps its own order of the symbols.
    const byAddress = (a, b) => a[0].localeCompare(b[0]);
    assert.deepEqual(saved.symbols.map((s) => [s.address, s.name, s.comment ?? '']).sort(byAddress), expected.slice().sort(byAddress));
    const codes = saved.ladders.flatMap((l) => l.cells).map((c) => c.code);
    assert.equal(codes.filter((c) => c === 'P40').length, 2);
    assert.equal(codes.filter((c) => c === 'P32').length, 0);
    const servo = (saved.libraries ?? []).find((l) => l.name === 'Servo');
    assert.ok(servo, JSON.stringify(saved.libraries));
    const header = servo.files.find((f) => f.path.replace(/\\/g, '/') === 'src/Servo.h');
    assert.equal(header?.content, '#pragma once\nint servo_angle();\n');
  });

  await step('Remove uninstalls the library from the folder and the list', async () => {
    await page.click(`${panel} [data-library="Servo"] [data-action="remove"]`);
    await page.waitForSelector(`${panel} [data-library="Servo"]`, { state: 'detached', timeout: 60000 });
    assert.ok(!fs.existsSync(servoDir));
    assert.equal(await page.textContent(`${panel} .library__empty`), 'No installed libraries.');
  });

  await step('a ZIP made here imports from File/ZIP and shows as installed; a loose file is noticed', async () => {
    const { library_dir: libraryDir } = await invoke('get_app_settings');
    fs.writeFileSync(path.join(libraryDir, 'stray.h'), '// dropped by hand\n');
    picks.open.push([importZip]);
    await page.click(`${panel} [data-action="import"]`);
    await page.click(`${panel} [data-action="importFiles"]`);
    await toast('Library import complete: Blinker — updating autocomplete (applied shortly)');
    await page.waitForSelector(`${panel} [data-library="Blinker"]`);
    const list = await invoke('lib_list');
    const blinker = list.find((l) => l.name === 'Blinker');
    assert.ok(blinker && fs.existsSync(path.join(blinker.install_dir, 'src', 'Blinker.h')), JSON.stringify(list));
    assert.equal(await page.textContent(`${panel} .library__notice`), '1 unrecognized file(s) — not a folder structure, '
      + 'so excluded from build and autocomplete. Install via [Import → From file/ZIP…].');
    // A damaged archive: the tool's text after the panel's own sentence.
    picks.open.push([broken]);
    await page.click(`${panel} [data-action="import"]`);
    await page.click(`${panel} [data-action="importFiles"]`);
    const failed = await page.locator(`${panel} [data-error="store"]`).textContent();
    assert.ok(failed.startsWith('Could not import the library.\nZIP '), failed);
    await page.waitForSelector('.toast--error .toast__message:has-text("Import failed")');
    while (await page.locator('.toast__close').count()) await page.click('.toast__close >> nth=0');
    picks.open.push([importZip, path.join(work, 'extra.h')]);
    await page.click(`${panel} [data-action="import"]`);
    await page.click(`${panel} [data-action="importFiles"]`);
    assert.equal(await page.textContent(`${panel} [data-error="local"]`),
      'ZIP and source files cannot be selected together — import them separately.');
  });

  await step('source files import under the name the prompt proposes and checks', async () => {
    const sources = [path.join(work, 'foo.cpp'), path.join(work, 'Bar.hpp')];
    fs.writeFileSync(sources[0], '#include "Bar.hpp"\nint bar() { return 1; }\n');
    fs.writeFileSync(sources[1], '#pragma once\nint bar();\n');
    picks.open.push(sources);
    await page.click(`${panel} [data-action="import"]`);
    await page.click(`${panel} [data-action="importFiles"]`);
    const field = page.getByRole('textbox', { name: 'Library name', exact: true });
    assert.equal(await field.inputValue(), 'Bar');
    await field.fill('Bar/x');
    assert.equal(await page.textContent('.modal .field__error'), 'Contains invalid characters.');
    assert.ok(await page.isDisabled('.modal button[type="submit"]'));
    await field.fill(' BarLib ');
    await page.click('.modal button[type="submit"]');
    await page.waitForSelector(`${panel} [data-library="BarLib"]`);
    const lib = (await invoke('lib_list')).find((l) => l.name === 'BarLib');
    assert.ok(lib && fs.readdirSync(lib.install_dir, { recursive: true }).some((f) => String(f).endsWith('Bar.hpp')), JSON.stringify(lib));
  });

  await step('a library folder imports From folder', async () => {
    const folder = path.join(work, 'Knob');
    fs.mkdirSync(path.join(folder, 'src'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'library.properties'), 'name=Knob\nversion=2.0.0\narchitectures=avr\n');
    fs.writeFileSync(path.join(folder, 'src', 'Knob.h'), '#pragma once\nint knob();\n');
    picks.open.push(folder);
    await page.click(`${panel} [data-action="import"]`);
    await page.click(`${panel} [data-action="importFolder"]`);
    await page.waitForSelector(`${panel} [data-library="Knob"]`);
    assert.equal(await page.textContent(`${panel} [data-library="Knob"] .library__version`), '2.0.0');
  });

  await step('the installed list follows a new library folder chosen in the settings', async () => {
    const other = path.join(scratch, 'other-root');
    fs.mkdirSync(other);
    await page.click('.activitybar__button[data-activity="settings"]');
    await page.click('.settings-modal [role="tab"][data-tab="general"]');
    picks.open.push(other);
    const before = await page.waitForFunction(() => {
      const text = document.querySelector('[data-field="libraryDir"]')?.textContent;
      return text && text !== '…' ? text : null;
    }).then((h) => h.jsonValue());
    await page.click('.settings-modal [data-action="browse"]');
    await page.waitForFunction((p) => document.querySelector('[data-field="libraryDir"]')?.textContent.startsWith(p), other);
    await page.keyboard.press('Escape');
    await page.waitForSelector(`${panel} [data-library="Blinker"]`, { state: 'detached' });
    await page.click('.activitybar__button[data-activity="settings"]');
    await page.click('.settings-modal [role="tab"][data-tab="general"]');
    await page.click('.settings-modal [data-action="restoreDefault"]');
    await page.waitForFunction((b) => document.querySelector('[data-field="libraryDir"]')?.textContent === b, before);
    await page.keyboard.press('Escape');
    await page.waitForSelector(`${panel} [data-library="Blinker"]`);
  });

  await step('with the index unreachable, Find and a typed search show the failure, led by a sentence, not "No search results."', async () => {
    await installedOnly(false);
    // The tool's data folder turned into a file: the index can be neither fetched nor read.
    const away = `${data}.away`;
    fs.renameSync(data, away);
    fs.writeFileSync(data, '');
    try {
      const alert = page.locator(`${panel} [role="alert"][data-error="store"]`);
      await page.fill(`${panel} .library__search`, '');
      await page.click(`${panel} button[aria-label="Find libraries"]`);
      await page.waitForFunction(() => document.querySelector('.library-panel [data-error="store"]')?.textContent
        .startsWith('Could not update the library index.'), null, { timeout: 60000 });
      assert.match(await alert.textContent(), /^Could not update the library index\.\nError updating library index: /);
      assert.equal(await page.getByText('No search results.').count(), 0);
      await page.fill(`${panel} .library__search`, 'offline');
      await page.waitForFunction(() => document.querySelector('.library-panel [data-error="store"]')?.textContent
        .startsWith('Could not search the library index.'), null, { timeout: 60000 });
      assert.match(await alert.textContent(), /^Could not search the library index\.\nlib search 실패 \(exit 1\): /);
      assert.equal(await page.getByText('No search results.').count(), 0);
    } finally {
      fs.rmSync(data);
      fs.renameSync(away, data);
    }
    // Reachable again: a search answers and the error goes.
    await page.fill(`${panel} .library__search`, 'servo');
    await page.waitForSelector(`${panel} [data-library="MyServo"]`, { timeout: 60000 });
    assert.equal(await page.locator(`${panel} [data-error="store"]`).count(), 0);
  });

  await step('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
}
finish();
