// Boards, pins and modules in Chromium against the real studio and the
// shipped board files: the sidebar's boards view, the pin map with the row
// checks and the factory reset, every board chosen through the board
// selection with option modules at and past their limits and a receive
// buffer, module pin conflicts as get_module_pins_diagnostic reports them,
// the values through save and open of the project file (read back with
// Python's own TOML reader), and uploader exports through the real
// create_uploader (created, overwrite declined and accepted, a file that
// appears after the check, a target that cannot be replaced).
//
//   node web/e2e/boards.mjs <velka-studio> <scratch folder> <sample.vk2>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { loadChromium, newPage, pageHelpers, routeInvokes, scratchHome, scriptArgs, Skip, startSession, steps } from './rig.mjs';

const [studio, scratchArg, sample] = scriptArgs('web/e2e/boards.mjs <velka-studio> <scratch folder> <sample.vk2>');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const work = path.join(scratch, 'work');
const out = path.join(scratch, 'out');
fs.mkdirSync(work);
fs.mkdirSync(out);
const projectFile = path.join(work, 'Motor.vk2');
fs.copyFileSync(sample, projectFile);

/** The saved project as Python's TOML reader sees it. */
function savedProject(file = projectFile) {
  const json = execFileSync('python3', ['-c',
    'import json, sys, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], "rb"))))', file], { encoding: 'utf8' });
  return JSON.parse(json);
}

const { step: runStep, finish } = steps();
const { address, browser, close } = await startSession(chromium, studio, [projectFile], env);
const pageErrors = [];
let immutable = null;
try {
  const { page } = await newPage(browser, { width: 1280, height: 860 }, pageErrors);
  // Answers the test gives at the transport: picker paths, one-off answers
  // of a command, and commands held back until the test lets them through.
  const once = new Map();
  const sent = [];
  const { picks, hold } = await routeInvokes(page, (body) => {
    sent.push(body);
    if (!once.has(body.cmd)) return undefined;
    const value = once.get(body.cmd);
    once.delete(body.cmd);
    return { value };
  });
  const sentOf = (cmd) => sent.filter((b) => b.cmd === cmd);
  const { invoke, text, menu, openProject, showShell } = pageHelpers(page, picks);
  const step = (name, body, options) => runStep(name, async () => {
    try {
      await body();
    } finally {
      await closeModals();
    }
  }, options);
  const shot = (name) => page.screenshot({ path: path.join(scratch, `boards-${name}.png`) });
  const toast = async (kind, pattern) => {
    const t = page.locator(`.toast--${kind} .toast__message`, { hasText: pattern }).first();
    await t.waitFor();
    return t.textContent();
  };
  const dismissToasts = async () => {
    // Toasts also close by themselves: a click that waited for one gone
    // would wait out Playwright's whole time limit.
    for (const close of await page.locator('.toast__close').all()) await close.click({ timeout: 1000 }).catch(() => {});
  };
  const save = async () => {
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => !document.title.startsWith('●'));
  };
  const reopen = () => openProject(projectFile, 'Motor.vk2');
  const selection = '.modal.boardselect';
  const openChangeBoard = async () => {
    await menu('settings', 'Change Board');
    await page.waitForSelector(`${selection} .boardselect__card`);
  };
  const stepper = (key, dir) => `${selection} .boardselect__module[data-module="${key}"] button[aria-label^="${dir === '+' ? 'More' : 'Fewer'}"]`;
  const count = (key) => text(`${selection} .boardselect__module[data-module="${key}"] .boardselect__count`);
  const plusTip = (key) => page.getAttribute(`${selection} .boardselect__module[data-module="${key}"] .boardselect__stepWrap`, 'title');
  const press = async (key, dir, times = 1) => { for (let i = 0; i < times; i += 1) await page.click(stepper(key, dir)); };
  /** The module counts in the first render of the board selection that
   * shows `board` chosen, read by an observer as that render lands. Started
   * before the action that shows the board. */
  const countsWhenShown = (board) => page.evaluate(([sel, id]) => new Promise((resolve, reject) => {
    const read = () => {
      if (!document.querySelector(`${sel} .boardselect__card[data-board="${id}"][aria-selected="true"]`)) return false;
      resolve(['x', 'y', 'f', 'k'].map((k) => document.querySelector(
        `${sel} .boardselect__module[data-module="${k}"] .boardselect__count`)?.textContent ?? null));
      return true;
    };
    if (read()) return;
    const observer = new MutationObserver(() => { if (read()) observer.disconnect(); });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    setTimeout(() => { observer.disconnect(); reject(new Error(`${id} was not shown chosen`)); }, 20000);
  }), [selection, board]);
  const editor = '.modal.pineditor';
  const ldInput = (arduinoPin) => `${editor} tr[data-pin="${arduinoPin}"] .pineditor__ld`;
  const okButton = `${editor} .pineditor__ok`;
  /** The sidebar on a panel (a press on the pressed button would close it). */
  const showPanel = async (id) => {
    const button = `.activitybar__button[data-activity="${id}"]`;
    if ((await page.getAttribute(button, 'aria-pressed')) !== 'true') await page.click(button);
  };
  /** Whatever dialogs a failed step left open are closed before the next one. */
  const closeModals = async () => {
    for (let i = 0; i < 4 && (await page.locator('.modal-backdrop').count()) > 0; i += 1) {
      await page.keyboard.press('Escape');
      await page.waitForTimeout(50);
    }
  };
  const sidebarInfo = async () => {
    await showPanel('explorer');
    return page.$$eval('.projectinfo dd', (dd) => dd.map((d) => d.textContent.trim()));
  };
  const logState = () => page.getAttribute('.bottompanel__log[role="log"]', 'data-state');
  const waitLogSettled = () => page.waitForFunction(
    () => ['success', 'failed'].includes(document.querySelector('.bottompanel__log[role="log"]')?.dataset.state), null, { timeout: 180000 });

  await showShell(address, 'Motor.vk2');
  const boards = (await invoke('list_boards')).value;
  assert.deepEqual(boards.map((b) => b.id), ['plc2560', 'plc128', 'dolmir2560s']);

  await step('the boards view shows the board, its pins in address order and the memory areas with the SRAM line', async () => {
    await showPanel('boards');
    await page.waitForSelector('.boards__pins tbody tr');
    // The id shows until the board list has loaded.
    await page.waitForFunction(() => document.querySelector('.boards__header')?.textContent === 'VELKA PLC 2560');
    const pins = (await invoke('get_board_pins', { boardId: 'plc2560', pinOverrides: [] })).value;
    const rows = await page.$$eval('.boards__pins tbody tr', (trs) => trs.map((tr) => [
      tr.children[0].textContent, tr.children[1].textContent, tr.classList.contains('is-unused'), tr.getAttribute('title')]));
    assert.equal(rows.length, pins.length);
    // Areas in the order P, M, D, C, T, R, numbers ascending within an area.
    const rank = (ld) => { const m = /^([PMDCTR])(\d+)$/.exec(ld); return m ? 'PMDCTR'.indexOf(m[1]) * 1e6 + Number(m[2]) : 9e6; };
    assert.deepEqual(rows.map((r) => rank(r[0])), [...rows.map((r) => rank(r[0]))].sort((a, b) => a - b));
    for (const [ld, arduino, dim, title] of rows) {
      const pin = pins.find((p) => p.ldindex === ld && p.arduino_pin === arduino);
      assert.ok(pin, `${ld} ${arduino} is a pin of the board`);
      assert.equal(dim, !pin.usepin);
      assert.equal(title, pin.usepin ? null : 'Unused');
    }
    const meta = (await invoke('get_board_meta', { boardId: 'plc2560' })).value;
    const project = savedProject();
    // The SRAM line counts what the build allocates, as the memory dialog
    // does: each area's count raised to what the pins in use need (the
    // allocated size collect_memory_usage tells), a counter 5 B and a timer
    // 8 B with their hidden state.
    const usage = (await invoke('collect_memory_usage', { project: (await invoke('open_project', { path: projectFile })).value, boardId: 'plc2560' })).value;
    const bytes = { P: 1, M: 1, D: 2, C: 5, T: 8, R: 4 };
    let sram = 0;
    for (const [area, key] of [['P', 'p_count'], ['M', 'm_count'], ['D', 'd_count'], ['C', 'c_count'], ['T', 't_count'], ['R', 'r_count']]) {
      const expected = project.memory?.[key] ?? meta.memory_defaults[key];
      const allocated = usage.areas.find((a) => a.area === area).total;
      assert.equal(allocated, Math.max(expected, usage.areas.find((a) => a.area === area).least), area);
      sram += allocated * bytes[area];
      assert.equal(await text(`.boards__area[data-area="${area}"] dd`), String(expected));
    }
    const want = `SRAM ~${(sram / 1024).toFixed(1)}KB / ${(meta.ram_size / 1024).toFixed(1)}KB (${meta.chip})`;
    await page.waitForFunction((w) => document.querySelector('.boards__sram')?.textContent === w, want, { timeout: 10000 })
      .catch(async () => assert.equal(await text('.boards__sram'), want));
    await shot('panel');
  });

  let pinTaken = null;
  await step('the pin map checks the rows, saves an address into the project and the boards view follows', async () => {
    const pins = (await invoke('get_board_pins', { boardId: 'plc2560', pinOverrides: [] })).value;
    const digital = pins.find((p) => p.kind === 'DIGITAL' && p.usepin && /^P\d+$/.test(p.ldindex));
    const used = new Set(pins.map((p) => p.ldindex));
    let free = 60;
    while (used.has(`P${free}`)) free += 1;
    pinTaken = { pin: digital, address: `P${free}` };
    await page.keyboard.press('Control+Shift+P');
    await page.waitForSelector(ldInput(digital.arduino_pin));
    assert.equal(await text(`${editor} .modal__header`), 'VELKA PLC 2560 Pin Editor');
    await page.fill(ldInput(digital.arduino_pin), 'd0');
    assert.equal(await page.inputValue(ldInput(digital.arduino_pin)), 'D0');
    assert.equal(await text(`${editor} .pineditor__error`), '⚠ D0 — DIGITAL pins may only use P or M (bit memory)');
    assert.equal(await text(okButton), 'OK (validation failed)');
    assert.ok(await page.isDisabled(okButton));
    await page.fill(ldInput(digital.arduino_pin), '');
    assert.equal(await text(`${editor} .pineditor__error`), '⚠ (LD unset) — LD must be P/M/D/C/T/R followed by digits (e.g. P0, C5)');
    await page.fill(ldInput(digital.arduino_pin), pinTaken.address.toLowerCase());
    assert.equal(await page.locator(`${editor} .pineditor__error`).count(), 0);
    assert.equal(await text(okButton), 'OK');
    await page.click(okButton);
    await toast('success', 'Pin map saved.');
    await page.waitForSelector(editor, { state: 'detached' });
    await showPanel('boards');
    await page.waitForFunction(([ld, arduino]) => [...document.querySelectorAll('.boards__pins tbody tr')]
      .some((tr) => tr.children[0].textContent === ld && tr.children[1].textContent === arduino), [pinTaken.address, digital.arduino_pin]);
    await save();
    assert.deepEqual(savedProject().pin_overrides, [{ pin: digital.stable_key, ldindex: pinTaken.address }]);
  });

  await step('a factory reset in the pin map, saved, leaves the project without pin overrides', async () => {
    await page.click('.activitybar__button[data-activity="memory"]');
    await page.waitForSelector(ldInput(pinTaken.pin.arduino_pin));
    assert.equal(await page.inputValue(ldInput(pinTaken.pin.arduino_pin)), pinTaken.address);
    await page.click(`${editor} .pineditor__reset`);
    await page.waitForSelector('.modal[role="alertdialog"]:has-text("Reverts the pin mapping to the factory defaults.")');
    await page.click('.modal[role="alertdialog"] .button--primary');
    await page.waitForFunction(([sel, ld]) => document.querySelector(sel)?.value === ld, [ldInput(pinTaken.pin.arduino_pin), pinTaken.pin.ldindex]);
    await page.click(okButton);
    await toast('success', 'Pin map saved.');
    await save();
    assert.equal(savedProject().pin_overrides, undefined);
    await dismissToasts();
  });

  await step('option modules stop at their limits and budgets; the DOLMIR board takes modules and a receive buffer', async () => {
    // Where the dialog's top edge is in its first frame, while its list still loads.
    const firstTop = page.evaluate(() => new Promise((resolve) => {
      const seen = () => {
        const box = document.querySelector('.modal.boardselect');
        if (!box) return requestAnimationFrame(seen);
        return resolve(Math.round(box.getBoundingClientRect().top));
      };
      seen();
    }));
    const top = () => page.$eval(selection, (box) => Math.round(box.getBoundingClientRect().top));
    await openChangeBoard();
    // It keeps its top edge as the list comes, as the category changes, and
    // as the buffers open, so that nothing moves under the pointer.
    assert.equal(await top(), await firstTop, 'the list came');
    assert.equal(await text(`${selection} .modal__header`), 'Change Board');
    assert.equal(await page.getAttribute(`${selection} .boardselect__card[data-board="plc2560"]`, 'aria-selected'), 'true');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector(`${selection} .boardselect__card[data-board="dolmir2560s"][aria-selected="true"]`);
    for (const key of ['x', 'y', 'f', 'k']) assert.equal(await count(key), 'none');
    assert.ok(await page.isDisabled(stepper('x', '-')));
    await press('x', '+', 5);
    assert.equal(await count('x'), 'X5');
    assert.ok(await page.isDisabled(stepper('x', '+')));
    assert.equal(await plusTip('x'), 'Analog input : X is limited to 5 modules.');
    assert.equal(await plusTip('f'), 'Analog input (X) and PT100Ω input (F) share a budget of 5 modules total.');
    await press('x', '-');
    await press('f', '+');
    assert.ok(await page.isDisabled(stepper('x', '+')) && await page.isDisabled(stepper('f', '+')));
    assert.equal(await plusTip('x'), 'Analog input (X) and PT100Ω input (F) share a budget of 5 modules total.');
    await press('y', '+', 4);
    assert.equal(await count('y'), 'Y4');
    assert.equal(await plusTip('y'), 'Analog output : Y is limited to 4 modules.');
    assert.equal(await plusTip('k'), 'Analog output (Y) and pulse output (K) are limited to 3×Y + 6×K ≤ 12 channels.');
    await press('y', '-', 2);
    await press('k', '+');
    assert.equal(await count('k'), 'K1');
    assert.ok(await page.isDisabled(stepper('k', '+')));
    assert.equal(await top(), await firstTop, 'the DOLMIR category shown with its modules');
    await page.click(`${selection} .boardselect__buffersTitle`);
    assert.equal(await top(), await firstTop, 'the buffers open');
    const options = await page.$$eval(`${selection} select[data-channel="1"] option`, (o) => o.map((x) => x.textContent));
    assert.deepEqual(options, ['64 bytes (default)', '128 bytes', '256 bytes', '512 bytes']);
    await page.selectOption(`${selection} select[data-channel="1"]`, '256');
    assert.equal(await text(`${selection} .boardselect__summary`), 'Serial1 256 bytes');
    await shot('modules');
    await page.click(`${selection} .boardselect__select`);
    await toast('info', 'Digital input terminals move from D2–D9 to D22–D29.');
    await page.waitForSelector(selection, { state: 'detached' });
    const info = await sidebarInfo();
    assert.equal(info[1].replace(/Change board$/, '').trim(), 'DOLMIR2560S');
    assert.equal(info[2], 'X4 · Y2 · F1 · K1');
    await save();
    const saved = savedProject();
    assert.equal(saved.board.target, 'dolmir2560s');
    assert.deepEqual(saved.modules, { x: 4, y: 2, f: 1, k: 1 });
    assert.deepEqual(saved.serial_buffers, { serial1: 256 });
    await dismissToasts();
  });

  await step('board, modules and buffer come back from the file into the board selection', async () => {
    await reopen();
    await openChangeBoard();
    await page.waitForSelector(`${selection} .boardselect__card[data-board="dolmir2560s"][aria-selected="true"]`);
    assert.deepEqual(await Promise.all(['x', 'y', 'f', 'k'].map(count)), ['X4', 'Y2', 'F1', 'K1']);
    assert.equal(await text(`${selection} .boardselect__summary`), 'Serial1 256 bytes');
    await page.keyboard.press('Escape');
    await page.waitForSelector(selection, { state: 'detached' });
  });

  await step('a module address that collides after more modules shows the diagnostic, blocks Select, and is fixed in the pin editor', async () => {
    const five = (await invoke('get_module_pins', { modules: { x: 5, y: 2, k: 1 } })).value;
    const x5 = five.find((p) => p.stable_key === 'X5.1');
    await openChangeBoard();
    await press('f', '-');
    await page.click(`${selection} .boardselect__editPins`);
    await page.waitForSelector(ldInput('AI0'));
    assert.equal(await text(`${editor} .modal__header`), 'VELKA DOLMIR 2560S Pin Editor');
    assert.equal(await page.locator(`${editor} .pineditor__conflict`).count(), 0);
    await page.fill(ldInput('AI0'), x5.ldindex);
    await page.click(okButton);
    await toast('success', 'Pin definitions saved.');
    await page.waitForSelector(editor, { state: 'detached' });

    await press('x', '+');
    assert.equal(await count('x'), 'X5');
    await page.click(`${selection} .boardselect__editPins`);
    await page.waitForSelector(`${editor} .pineditor__conflict`);
    const findings = (await invoke('get_module_pins_diagnostic', {
      modules: { x: 5, y: 2, k: 1, pin_overrides: [{ pin: 'X1.1', ldindex: x5.ldindex }] } })).value.violations;
    assert.ok(findings.length > 0 && findings.every((v) => v.ldindex === x5.ldindex), JSON.stringify(findings));
    assert.equal(await text(`${editor} .pineditor__conflict strong`), '⚠ Module pin addresses conflict.');
    assert.deepEqual(await page.$$eval(`${editor} .pineditor__conflict li`, (li) => li.map((l) => l.textContent)), findings.map((v) => v.message));
    assert.deepEqual(await page.$$eval(`${editor} tr.is-conflict`, (tr) => tr.map((r) => r.dataset.pin)), ['AI0', x5.arduino_pin]);
    assert.equal(await text(`${editor} .pineditor__error`), `⚠ ldindex ${x5.ldindex} duplicated`);
    assert.ok(await page.isDisabled(okButton));
    await shot('conflict');
    await page.keyboard.press('Escape');
    await page.waitForSelector(editor, { state: 'detached' });

    await page.click(`${selection} .boardselect__select`);
    const refused = await toast('error', 'Failed to load module pins');
    assert.ok(refused.includes(findings[0].message) && refused.endsWith(
      ' Open [Edit Pins...] to fix the conflicting address, then select the board again.'), refused);
    assert.equal(await page.locator(selection).count(), 1);

    await page.click(`${selection} .boardselect__editPins`);
    await page.waitForSelector(ldInput('AI0'));
    await page.fill(ldInput('AI0'), 'C40');
    assert.equal(await page.locator(`${editor} .pineditor__conflict`).count(), 0);
    await page.click(okButton);
    await toast('success', 'Pin definitions saved.');
    await page.click(`${selection} .boardselect__select`);
    await page.waitForSelector(selection, { state: 'detached' });
    assert.equal((await sidebarInfo())[2], 'X5 · Y2 · K1');
    await save();
    const saved = savedProject();
    assert.deepEqual(saved.modules, { x: 5, y: 2, k: 1 });
    assert.deepEqual(saved.pin_overrides, [{ pin: 'X1.1', ldindex: 'C40' }]);
    await dismissToasts();
  });

  await step('back on a VELKA board the modules are gone, and the DOLMIR board remembers its counts', async () => {
    await openChangeBoard();
    await page.click(`${selection} .boardselect__tab[data-category="VELKA"]`);
    await page.click(`${selection} .boardselect__card[data-board="plc2560"]`);
    assert.equal(await page.locator(`${selection} .boardselect__modules`).count(), 0);
    await page.click(`${selection} .boardselect__select`);
    await page.waitForSelector(selection, { state: 'detached' });
    const info = await sidebarInfo();
    assert.equal(info[1].replace(/Change board$/, '').trim(), 'PLC2560');
    assert.equal(info.length, 2);
    await openChangeBoard();
    // The counts come with the board: no render shows it with other counts.
    const shown = countsWhenShown('dolmir2560s');
    await page.click(`${selection} .boardselect__tab[data-category="DOLMIR"]`);
    assert.deepEqual(await shown, ['X5', 'Y2', 'none', 'K1']);
    await page.click(`${selection} .button:has-text("Cancel")`);
    await save();
    const saved = savedProject();
    assert.equal(saved.board.target, 'plc2560');
    assert.equal(saved.modules, undefined);
    assert.equal(saved.modules_memory.dolmir2560s.x, 5);
  });

  const exe = path.join(out, 'Motor starter_uploader.exe');
  const exportUploader = async () => {
    picks.open.push(out);
    await menu('run', 'Create Program Uploader...');
  };

  await step('an export while a build runs shows the busy toast and opens no folder picker', async () => {
    const release = hold('build_sketch');
    await page.keyboard.press('Control+r');
    await page.waitForFunction(() => document.querySelector('.bottompanel__log[role="log"]')?.dataset.state === 'running');
    const pickersBefore = sentOf('plugin:dialog|open').length;
    await menu('run', 'Create Program Uploader...');
    await toast('info', 'Another task is running. Try again when it finishes.');
    assert.equal(sentOf('plugin:dialog|open').length, pickersBefore);
    release();
    await waitLogSettled();
    await dismissToasts();
  });

  await step('an export writes the uploader through create_uploader and offers its folder', async () => {
    await exportUploader();
    await page.waitForFunction(() => document.querySelector('.bottompanel__log[role="log"]')?.dataset.state === 'running');
    await waitLogSettled();
    const log = await text('.bottompanel__log[role="log"]');
    assert.equal(await logState(), 'success', log);
    assert.match(log, /^.+\nVerify after write: off\n|^.+\nbuild\.uploaderVerify\.off\n/);
    assert.equal(await toast('success', 'Uploader created'), 'Uploader created: Motor starter_uploader.exe');
    assert.equal(await text('.toast--success .toast__action'), 'Open folder');
    assert.equal(fs.readFileSync(exe).subarray(0, 2).toString(), 'MZ');
    const picked = sentOf('plugin:dialog|open').at(-1).args;
    assert.deepEqual([picked.directory, picked.defaultPath, picked.title], [true, work, 'Choose a folder for the uploader']);
    const call = sentOf('create_uploader').at(-1).args;
    assert.deepEqual([call.boardId, call.outDir, call.overwrite], ['plc2560', out, false]);
    await dismissToasts();
  });

  await step('an existing uploader asks first; declining sends nothing', async () => {
    const calls = sentOf('create_uploader').length;
    await exportUploader();
    await page.waitForSelector(`.modal[role="alertdialog"]:has-text("${exe} already exists. Overwrite it?")`);
    assert.equal(await text('.modal[role="alertdialog"] .modal__header'), 'Overwrite uploader');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal[role="alertdialog"]', { state: 'detached' });
    assert.equal(sentOf('create_uploader').length, calls);
  });

  await step('a file that appears after the check: exists answer, overwrite declined, the panel shows the failure', async () => {
    const calls = sentOf('create_uploader').length;
    once.set('project_file_exists', false);
    await exportUploader();
    await page.waitForSelector(`.modal[role="alertdialog"]:has-text("${exe} already exists. Overwrite it?")`);
    await page.click('.modal[role="alertdialog"] .button:has-text("Cancel")');
    await waitLogSettled();
    assert.equal(await logState(), 'failed');
    const args = sentOf('create_uploader').slice(calls).map((b) => b.args.overwrite);
    assert.deepEqual(args, [false]);
  });

  await step('a target that cannot be replaced answers inUse and shows its text in an error toast', async () => {
    try {
      execFileSync('chattr', ['+i', exe], { stdio: 'pipe' });
      immutable = exe;
    } catch (e) {
      throw new Skip(`the file system cannot make the uploader unreplaceable (${String(e.message).split('\n')[0]})`);
    }
    const calls = sentOf('create_uploader').length;
    await exportUploader();
    await page.click('.modal[role="alertdialog"] .button--primary');
    await page.waitForFunction(() => document.querySelector('.bottompanel__log[role="log"]')?.dataset.state === 'running');
    await waitLogSettled();
    assert.equal(await logState(), 'failed');
    const message = await page.locator('.toast--error .toast__message').first().textContent();
    assert.ok(message.includes(exe), message);
    assert.deepEqual(sentOf('create_uploader').slice(calls).map((b) => b.args.overwrite), [true]);
    execFileSync('chattr', ['-i', exe]);
    immutable = null;
    await dismissToasts();
  }, { optional: 'only a file system with the immutable attribute (ext4 has it, tmpfs not) can make the file unreplaceable for root' });

  await step('accepting the overwrite replaces the uploader, sending overwrite once', async () => {
    const before = fs.statSync(exe).mtimeMs;
    const calls = sentOf('create_uploader').length;
    await exportUploader();
    await page.click('.modal[role="alertdialog"] .button--primary');
    await page.waitForFunction(() => document.querySelector('.bottompanel__log[role="log"]')?.dataset.state === 'running');
    await waitLogSettled();
    assert.equal(await logState(), 'success');
    assert.deepEqual(sentOf('create_uploader').slice(calls).map((b) => b.args.overwrite), [true]);
    assert.ok(fs.statSync(exe).mtimeMs > before);
    await toast('success', 'Uploader created');
    await dismissToasts();
  });

  await step('File > New asks for the board: the keyboard picks the VELKA PLC 128, whose edited pins go with the new project', async () => {
    const pins = (await invoke('get_board_pins', { boardId: 'plc128', pinOverrides: [] })).value;
    const digital = pins.find((p) => p.kind === 'DIGITAL' && /^P\d+$/.test(p.ldindex));
    const used = new Set(pins.map((p) => p.ldindex));
    let free = 50;
    while (used.has(`P${free}`)) free += 1;
    await menu('file', 'New');
    await page.waitForSelector(`${selection} .boardselect__card`);
    assert.equal(await text(`${selection} .modal__header`), 'Select Board');
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector(`${selection} .boardselect__card[data-board="plc128"][aria-selected="true"]`);
    await page.click(`${selection} .boardselect__editPins`);
    await page.fill(ldInput(digital.arduino_pin), `p${free}`);
    await page.click(okButton);
    await toast('success', 'Pin definitions saved.');
    await page.waitForSelector(editor, { state: 'detached' });
    await page.click(`${selection} .boardselect__card[data-board="plc128"]`);
    await page.keyboard.press('Enter');
    await page.waitForSelector(selection, { state: 'detached' });
    assert.equal((await sidebarInfo())[1].replace(/Change board$/, '').trim(), 'PLC128');
    await page.waitForFunction(() => document.title.startsWith('Untitled — '));
    const file = path.join(work, 'Fresh.vk2');
    picks.save.push(file);
    await page.keyboard.press('Control+Shift+S');
    await page.waitForFunction(() => document.title.startsWith('Fresh.vk2'));
    const saved = savedProject(file);
    assert.equal(saved.board.target, 'plc128');
    assert.deepEqual(saved.pin_overrides, [{ pin: digital.stable_key, ldindex: `P${free}` }]);
  });

  await step('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  if (immutable) {
    try { execFileSync('chattr', ['-i', immutable]); } catch { /* nothing more to do */ }
  }
  await close();
}
finish();
