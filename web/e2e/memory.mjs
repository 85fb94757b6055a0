// The memory dialogs in Chromium against the real studio over the loopback
// transport: a timer-unit change planned by plan_timer_tick_change, the
// SRAM figure of every shipped board (expected from the board files read
// by Python's tomllib), communication channels, the EEPROM retain table and
// the used-memory map followed to a ladder cell and a code line. Every
// dialog's values are saved and read back from the .vk2 file (tomllib) and
// shown again after the file is opened anew. Only the file pickers are
// answered by the test.
//
//   node web/e2e/memory.mjs <velka-studio> <scratch folder> <projects folder> <boards folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { loadChromium, newPage, pageHelpers, routeInvokes, scratchHome, scriptArgs, startSession, steps } from './rig.mjs';

const [studio, scratchArg, projectsDir, boardsDir] = scriptArgs('web/e2e/memory.mjs <velka-studio> <scratch folder> <projects folder> <boards folder>');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const work = path.join(scratch, 'work');
fs.mkdirSync(work);
const copy = (name, as, edit = (s) => s) => {
  const file = path.join(work, as);
  fs.writeFileSync(file, edit(fs.readFileSync(path.join(projectsDir, name), 'utf8')));
  return file;
};
const sequence = copy('timed_sequence.vk2', 'Seq.vk2');
const retention = copy('retention.vk2', 'Keep.vk2');
// The main tab writes D0, which the ladder also writes: D0 is used by both.
const mapped = copy('code_tabs_globals.vk2', 'Map.vk2', (s) => {
  assert.ok(s.includes('  plant();\n'), 'the sample calls its ladder from loop()');
  return s.replace('  plant();\n', '  plant();\n  D[0] = speed;\n');
});

function python(script, ...args) {
  return JSON.parse(execFileSync('python3', ['-c', script, ...args], { encoding: 'utf8' }));
}
const readToml = (file) => python('import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], "rb"))))', file);

const { step, finish } = steps();
const { address, browser, close } = await startSession(chromium, studio, [sequence], env);
const pageErrors = [];
try {
  const { page } = await newPage(browser, { width: 1280, height: 900 }, pageErrors);
  const { picks } = await routeInvokes(page);
  const { text, menu, openProject, showShell } = pageHelpers(page, picks);
  // A command's value; its error fails the step.
  const invoke = (cmd, args) => page.evaluate(async ([c, a]) => window.__velka.invoke(c, a), [cmd, args]);
  const saveProject = async (file) => {
    const saved = page.waitForResponse((r) => r.url().endsWith('/invoke') && r.request().postData().includes('"save_project"'));
    await page.keyboard.press('Control+s');
    assert.equal((await (await saved).json()).ok, true);
    await page.waitForFunction((name) => document.title.startsWith(name), path.basename(file));
    return readToml(file);
  };
  const closed = (selector) => page.waitForSelector(selector, { state: 'detached' });
  // A text that follows an answer still on its way (the least counts of
  // collect_memory_usage): waited for, and told as it stands when it does not come.
  const textBecomes = async (selector, want, label) => {
    await page.waitForFunction(([sel, w]) => document.querySelector(sel)?.textContent === w, [selector, want], { timeout: 10000 })
      .catch(() => {});
    assert.equal(await text(selector), want, label);
  };

  await showShell(address, 'Seq.vk2');

  await step('a TA* change shows the real plan; converting rewrites the presets and the file keeps the new units', async () => {
    const project = await invoke('open_project', { path: sequence });
    const plan = await invoke('plan_timer_tick_change', { project, timer: { t_tick_ms: 10, ta_tick_ms: 1000 }, language: 'en' });
    assert.ok(plan.convertible.length > 0, JSON.stringify(plan));
    await menu('settings', 'Memory Area Settings');
    await page.waitForSelector('.memory-dialog [data-field="sram"]');
    assert.ok(await page.isDisabled('.memory-dialog [data-action="save"]'), 'nothing changed yet');
    assert.ok(await page.isDisabled('.memory-dialog select[name="taTick"] option[value="10"]'), 'TA* 10 ms is not above T* 10 ms');
    await page.selectOption('.memory-dialog select[name="taTick"]', '1000');
    await page.click('.memory-dialog [data-action="save"]');
    await page.waitForSelector('.timer-plan');
    assert.equal(await text('.timer-plan [data-field="change"]'), 'T* 10 ms → 10 ms, TA* 100 ms → 1000 ms');
    const counts = await page.locator('.timer-plan [data-field="counts"] li').allTextContents();
    assert.deepEqual(counts.slice(0, 3), [`Convertible: ${plan.convertible.length}`,
      `Not convertible: ${plan.not_convertible.length}`, `Time notation problems: ${plan.time_notation_issues.length}`]);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.action), 'convert');
    await page.click('.timer-plan [data-section="convertible"] summary');
    const shown = await page.locator('.timer-plan [data-section="convertible"] li').allTextContents();
    assert.deepEqual(shown, plan.convertible.map((c) => `${c.ladder} row ${c.row}, col ${c.col}: ${c.old_code} → ${c.new_code}`));
    await page.click('.timer-plan [data-action="convert"]');
    await closed('.memory-dialog');
    const saved = await saveProject(sequence);
    assert.deepEqual(saved.timer, { t_tick_ms: 10, ta_tick_ms: 1000 });
    for (const c of plan.convertible) {
      const cell = saved.ladders.find((l) => l.name === c.ladder).cells.find((x) => x.row === c.row && x.col === c.col);
      assert.equal(cell.code, c.new_code);
    }
  });

  await step('memory counts: an invalid entry blocks Save; a cleared count leaves the file, and both come back on open', async () => {
    await menu('settings', 'Memory Area Settings');
    await page.waitForSelector('.memory-dialog input[data-area="D"]');
    await page.fill('.memory-dialog input[data-area="D"]', '12a');
    assert.equal(await text('.memory-dialog [data-field="invalidInt"]'), '⚠ Enter integers of 0 or greater only.');
    assert.ok(await page.isDisabled('.memory-dialog [data-action="save"]'));
    await page.fill('.memory-dialog input[data-area="D"]', '20');
    await page.fill('.memory-dialog input[data-area="M"]', '');
    await page.click('.memory-dialog [data-action="save"]');
    await closed('.memory-dialog');
    const saved = await saveProject(sequence);
    assert.deepEqual(saved.memory, { t_count: 4, d_count: 20, r_count: 4 });
    await openProject(sequence);
    await menu('settings', 'Memory Area Settings');
    await page.waitForSelector('.memory-dialog input[data-area="D"]');
    assert.equal(await page.inputValue('.memory-dialog input[data-area="D"]'), '20');
    assert.equal(await page.inputValue('.memory-dialog input[data-area="M"]'), '');
    assert.equal(await page.inputValue('.memory-dialog select[name="taTick"]'), '1000');
    // Leaving with a change asks first; Cancel there keeps the dialog.
    await page.fill('.memory-dialog input[data-area="R"]', '9');
    await page.keyboard.press('Escape');
    const ask = '.modal[role="alertdialog"][aria-labelledby="confirm-title"]';
    await page.waitForSelector(ask);
    await page.click(`${ask} .button:not(.button--primary)`);
    await closed(ask);
    assert.equal(await page.inputValue('.memory-dialog input[data-area="R"]'), '9');
    await page.click('.memory-dialog [data-action="cancel"]');
    await page.click(`${ask} .button--primary`);
    await closed('.memory-dialog');
    assert.ok(!(await page.title()).startsWith('●'), 'nothing reached the project');
  });

  await step('memory areas one byte over the board SRAM are told in bytes and cannot be saved; exactly the SRAM can', async () => {
    const project = await invoke('open_project', { path: sequence });
    const { ram_size: ram } = await invoke('get_board_meta', { boardId: project.board.target });
    assert.ok(ram > 0, String(ram));
    await menu('settings', 'Memory Area Settings');
    await page.waitForSelector('.memory-dialog input[data-area="M"]');
    // Areas at 0 still allocate what the pins in use need (told by the
    // dialog, as collect_memory_usage answers it): the C words the pins raise
    // the area by are plain words (2 B), without a counter's state.
    const usage = await invoke('collect_memory_usage', { project, boardId: project.board.target });
    const bytes = { P: 1, M: 1, D: 2, C: 2, T: 8, R: 4 };
    const pins = usage.areas.reduce((sum, a) => sum + (a.area === 'M' ? 0 : a.least * bytes[a.area]), 0);
    const leastC = usage.areas.find((a) => a.area === 'C').least;
    for (const area of ['P', 'D', 'C', 'T', 'R']) await page.fill(`.memory-dialog input[data-area="${area}"]`, '0');
    if (leastC > 0) {
      await page.waitForSelector('.memory-dialog [data-field="least"][data-area="C"][data-below="true"]');
      assert.ok((await text('.memory-dialog [data-field="least"][data-area="C"]')).startsWith(`At least ${leastC} (C`));
    }
    await page.fill('.memory-dialog input[data-area="M"]', String(ram + 1 - pins));
    assert.equal(await text('.memory-dialog [data-field="sramOver"]'),
      `The memory areas need ${ram + 1} B / board SRAM ${ram} B (1 B over). Reduce the counts above.`);
    assert.equal(await page.getAttribute('.memory-dialog [data-field="sram"]', 'data-over'), 'true');
    assert.ok(await page.isDisabled('.memory-dialog [data-action="save"]'));
    await page.fill('.memory-dialog input[data-area="M"]', String(ram - pins));
    assert.equal(await page.locator('.memory-dialog [data-field="sramOver"]').count(), 0);
    assert.ok(!(await page.isDisabled('.memory-dialog [data-action="save"]')));
    await page.click('.memory-dialog [data-action="cancel"]');
    const ask = '.modal[role="alertdialog"][aria-labelledby="confirm-title"]';
    await page.waitForSelector(ask);
    await page.click(`${ask} .button--primary`);
    await closed('.memory-dialog');
  });

  await step('the SRAM figure of every shipped board follows its board file', async () => {
    const boards = await invoke('list_boards');
    assert.ok(boards.length >= 3, JSON.stringify(boards));
    const expected = python([
      'import json, sys, tomllib, pathlib', 'out = {}',
      'for f in pathlib.Path(sys.argv[1]).glob("*.toml"):',
      '    b = tomllib.load(open(f, "rb"))',
      '    if "memory_defaults" not in b: continue',
      '    m = b["memory_defaults"]',
      '    least = {}',
      '    for p in b.get("pins", []):',
      '        if p.get("usepin") and p.get("ldindex") and p["ldindex"][0] != "M":',
      '            least[p["ldindex"][0]] = max(least.get(p["ldindex"][0], 0), int(p["ldindex"][1:]) + 1)',
      '    n = {a: max(m[a.lower() + "_count"], least.get(a, 0)) for a in "PMDCTR"}',
      '    used = n["P"] + n["M"] + 2 * n["D"] + 5 * n["C"] + 8 * n["T"] + 4 * n["R"]',
      '    out[f.stem] = {"used": used, "ram": b["mcu"].get("ram_size"), "chip": b["mcu"]["chip"]}',
      'print(json.dumps(out))'].join('\n'), boardsDir);
    const kib = (n) => `${(n / 1024).toFixed(1)}KB`;
    for (const board of boards) {
      const e = expected[board.id];
      assert.ok(e, `board file of ${board.id}`);
      const file = copy('timed_sequence.vk2', `Board-${board.id}.vk2`,
        (s) => s.replace('target = "plc128"', `target = "${board.id}"`).replace(/\[memory\][^[]*/, ''));
      await openProject(file);
      await menu('settings', 'Memory Area Settings');
      await page.waitForSelector('.memory-dialog [data-field="sram"]');
      const want = e.ram === undefined || e.ram === null
        ? `SRAM total ~${kib(e.used)} (chip: ${e.chip}, SRAM size unknown)`
        : `SRAM ~${kib(e.used)} / ${kib(e.ram)} (${e.chip})${e.used > e.ram ? ' — limit exceeded' : ''}`;
      await textBecomes('.memory-dialog [data-field="sram"]', want, board.id);
      await page.click('.memory-dialog [data-action="cancel"]');
      await closed('.memory-dialog');
    }
  });

  await step('the boards panel tells the dialog\'s SRAM bytes for every shipped board, also with counts below the pins in use', async () => {
    const boards = await invoke('list_boards');
    const kib = (n) => `${(n / 1024).toFixed(1)}KB`;
    const bytes = { P: 1, M: 1, D: 2, C: 5, T: 8, R: 4 };
    const activity = (id) => `.activitybar__button[data-activity="${id}"]`;
    const show = async (id) => {
      if ((await page.getAttribute(activity(id), 'aria-pressed')) !== 'true') await page.click(activity(id));
    };
    const shown = await page.$eval('.activitybar__button[aria-pressed="true"]', (b) => b.dataset.activity).catch(() => null);
    const showBoards = () => show('boards');
    const raised = [];
    for (const board of boards) {
      for (const [what, section] of [['defaults', ''], ['small counts', '[memory]\np_count = 1\nc_count = 4\nt_count = 2\n\n']]) {
        const label = `${board.id}, ${what}`;
        const file = copy('timed_sequence.vk2', `Panel-${board.id}-${what.replace(' ', '-')}.vk2`,
          (s) => s.replace('target = "plc128"', `target = "${board.id}"`).replace(/\[memory\][^[]*/, section));
        await openProject(file);
        const project = await invoke('open_project', { path: file });
        const meta = await invoke('get_board_meta', { boardId: board.id });
        // The sizes the build allocates, as the native side tells them; of
        // the C words only the count as set keeps a counter's state (3 B
        // beside the word), the words raised for the pins are plain.
        const usage = await invoke('collect_memory_usage', { project, boardId: board.id });
        const c = usage.areas.find((a) => a.area === 'C');
        const counters = what === 'small counts' ? 4 : c.total;
        const used = usage.areas.reduce((sum, a) => sum + a.total * bytes[a.area], 0) - c.total * 3 + counters * 3;
        if (what === 'small counts' && c.least > 4) {
          assert.equal(c.total, c.least, label);
          raised.push(board.id);
        }
        await menu('settings', 'Memory Area Settings');
        await page.waitForSelector('.memory-dialog [data-field="sram"]');
        await textBecomes('.memory-dialog [data-field="sram"]', meta.ram_size === null
          ? `SRAM total ~${kib(used)} (chip: ${meta.chip}, SRAM size unknown)`
          : `SRAM ~${kib(used)} / ${kib(meta.ram_size)} (${meta.chip})${used > meta.ram_size ? ' — limit exceeded' : ''}`, label);
        await page.click('.memory-dialog [data-action="cancel"]');
        await closed('.memory-dialog');
        await showBoards();
        await page.waitForSelector('.boards__sram');
        await textBecomes('.boards__sram', meta.ram_size === null
          ? `SRAM ~${kib(used)} (${meta.chip})`
          : `SRAM ~${kib(used)} / ${kib(meta.ram_size)} (${meta.chip})`, label);
      }
    }
    // The 2560 and 128 boards read analog inputs into C words past 4.
    assert.ok(raised.length >= 2, `boards whose pins raise C: ${raised}`);
    // The sidebar as the later steps found it.
    if (shown === 'explorer') await show('explorer');
  });

  await step('communication: Modbus clamps its id, Cnet refuses what the firmware cannot answer, and the file keeps the channel', async () => {
    const file = copy('timed_sequence.vk2', 'Comm.vk2', (s) => s.replace('target = "plc128"', 'target = "plc2560"'));
    await openProject(file);
    await menu('run', 'Communication');
    const row = '.comm-dialog tr[data-channel="serial1"]';
    await page.waitForSelector(row);
    assert.deepEqual(await page.locator('.comm-dialog tbody tr').evaluateAll((rs) => rs.map((r) => r.dataset.channel)),
      ['serial1', 'serial2', 'serial3']);
    assert.ok(await page.isDisabled(`${row} [data-col="slaveId"]`));
    await page.selectOption(`${row} [data-col="protocol"]`, 'modbus_rtu_slave');
    assert.equal(await page.inputValue(`${row} [data-col="slaveId"]`), '1');
    await page.fill(`${row} [data-col="slaveId"]`, '300');
    await page.waitForFunction((r) => document.querySelector(`${r} [data-col="slaveId"]`).value === '247', row);
    await page.selectOption(`${row} [data-col="baud"]`, '9600');
    await page.selectOption(`${row} [data-col="protocol"]`, 'cnet_slave');
    assert.equal(await page.inputValue(`${row} [data-col="slaveId"]`), '247');
    await page.fill(`${row} [data-col="slaveId"]`, '300');
    await page.waitForSelector('.comm-dialog [data-field="slaveIdRange"]');
    assert.equal(await page.getAttribute(`${row} [data-col="slaveId"]`, 'aria-invalid'), 'true');
    let saved = await saveProject(file);
    assert.equal(saved.comm.serial1.slave_id, 247, 'a refused id is not stored');
    await page.fill(`${row} [data-col="slaveId"]`, '200');
    await closed('.comm-dialog [data-field="slaveIdRange"]');
    await page.click('.comm-dialog [data-action="close"]');
    saved = await saveProject(file);
    assert.deepEqual(saved.comm, { serial1: {
      protocol: 'cnet_slave', slave_id: 200, baud: 9600, data_bits: 8, stop_bits: 1, parity: 'none' } });
    await openProject(file);
    await menu('run', 'Communication');
    await page.waitForSelector(row);
    assert.equal(await page.inputValue(`${row} [data-col="protocol"]`), 'cnet_slave');
    assert.equal(await page.inputValue(`${row} [data-col="slaveId"]`), '200');
    assert.equal(await page.inputValue(`${row} [data-col="baud"]`), '9600');
    await page.keyboard.press('Escape');
    await closed('.comm-dialog');
  });

  await step('EEPROM retain: the layout table, the detect-time refusal, auto-assign, and the section round-trips', async () => {
    await openProject(retention);
    await menu('settings', 'EEPROM Retain');
    await page.waitForSelector('.retain-dialog tr[data-area="M"]');
    const rowText = (area) => page.locator(`.retain-dialog tr[data-area="${area}"] td[data-col="last"], .retain-dialog tr[data-area="${area}"] td[data-col="bytes"]`).allTextContents();
    assert.deepEqual(await rowText('C'), ['1', '2B']);
    assert.deepEqual(await rowText('D'), ['19', '4B']);
    assert.deepEqual(await rowText('M'), ['32', '1B']);
    assert.deepEqual(await rowText('T'), ['—', '—']);
    assert.equal(await text('.retain-dialog [data-field="usage"]'), 'EEPROM used 7 / 4088 B');
    // The power-pin choices are the board's digital inputs, by Arduino pin;
    // the stored pin stays shown when it is not one of them.
    const pins = await invoke('get_board_pins', { boardId: 'plc2560' });
    const inputs = pins.filter((p) => p.direction === 'IN' && p.kind === 'DIGITAL').map((p) => p.arduino_pin);
    const offered = await page.locator('.retain-dialog select[name="powerPin"] option').evaluateAll((os) => os.map((o) => o.value));
    assert.deepEqual(offered, ['', ...(inputs.includes('9') ? [] : ['9']), ...inputs]);
    assert.equal(await page.inputValue('.retain-dialog select[name="powerPin"]'), '9');
    await page.fill('.retain-dialog input[name="detectMs"]', 'abc');
    assert.ok(await page.isDisabled('.retain-dialog [data-action="save"]'));
    assert.match(await text('.retain-dialog [data-field="errors"]'), /Enter integers of 0 or greater only/);
    await page.fill('.retain-dialog input[name="detectMs"]', '50');
    await page.check('.retain-dialog tr[data-area="T"] [data-col="use"]');
    await page.fill('.retain-dialog tr[data-area="T"] [data-col="start"]', '0');
    await page.fill('.retain-dialog tr[data-area="T"] [data-col="end"]', '3');
    await page.fill('.retain-dialog tr[data-area="T"] [data-col="addr"]', '4087');
    assert.equal(await text('.retain-dialog [data-field="errors"]'), 'Exceeds EEPROM capacity.');
    assert.equal(await page.getAttribute('.retain-dialog tr[data-area="T"] [data-col="addr"]', 'aria-invalid'), 'true');
    await page.click('.retain-dialog [data-action="autoAssign"]');
    assert.deepEqual(await rowText('M'), ['0', '1B']);
    assert.deepEqual(await rowText('T'), ['14', '8B']);
    await page.click('.retain-dialog [data-action="save"]');
    await closed('.retain-dialog');
    const saved = await saveProject(retention);
    assert.deepEqual(saved.retain, {
      option1: true, option2: true, power_pin: 9, detect_ms: 50,
      entries: [
        { area: 'M', start: 0, end: 7, eeprom_addr: 0 }, { area: 'D', start: 0, end: 1, eeprom_addr: 1 },
        { area: 'C', start: 0, end: 0, eeprom_addr: 5 }, { area: 'T', start: 0, end: 3, eeprom_addr: 7 },
      ],
    });
    await openProject(retention);
    await menu('settings', 'EEPROM Retain');
    await page.waitForSelector('.retain-dialog tr[data-area="T"]');
    assert.deepEqual(await rowText('T'), ['14', '8B']);
    assert.equal(await page.inputValue('.retain-dialog input[name="detectMs"]'), '50');
    await page.click('.retain-dialog [data-action="cancel"]');
    await closed('.retain-dialog');
  });

  await step('the used-memory map shows D0 used by both, and its places lead to the ladder cell and the code line', async () => {
    await openProject(mapped);
    const usage = await invoke('collect_memory_usage', { project: await invoke('open_project', { path: mapped }), boardId: 'plc2560' });
    const d0 = usage.areas.find((a) => a.area === 'D').used.find((u) => u.index === 0);
    const codeSource = d0.sources.find((s) => s.kind === 'code');
    assert.ok(codeSource && d0.sources.some((s) => s.kind === 'ladder'), JSON.stringify(d0));
    const openD0 = async () => {
      await menu('settings', 'Used Memory');
      await page.fill('.memory-map input[name="search"]', 'x1');
      await page.press('.memory-map input[name="search"]', 'Enter');
      assert.equal(await text('.memory-map [data-field="searchInvalid"]'), 'Invalid address format (e.g. D5)');
      await page.fill('.memory-map input[name="search"]', 'd 0');
      await page.press('.memory-map input[name="search"]', 'Enter');
      await page.waitForSelector('.memory-map__grid[data-area="D"] [data-highlighted="true"]');
      const states = await page.locator('.memory-map__grid [data-row-index="0"] .memory-map__cell')
        .evaluateAll((cs) => cs.map((c) => c.dataset.state));
      assert.ok(states.includes('both'), states.join());
      await page.click('.memory-map__grid [data-row-index="0"] .memory-map__cell[data-state="both"]');
      await page.waitForSelector('.memory-map__detail');
      assert.equal(await text('.memory-map__detail .modal__header'), 'Usage of D0');
    };
    await openD0();
    const lines = await page.locator('.memory-map__detail li').allTextContents();
    assert.ok(lines.includes('Ladder "plant" R2C1 (Func) [Go to]'), lines.join(' | '));
    assert.ok(lines.includes(`Map : ${codeSource.line} [Go to]`), lines.join(" | "));
    await page.click('.memory-map__detail li[data-source="ladder"] [data-action="goto"]');
    await closed('.memory-map');
    await page.waitForSelector('.ladder-editor[data-ladder="plant"]');
    // From the ladder's active cell the map opens on the address it names.
    await page.click('.ladder-editor g[data-row="2"][data-col="1"]');
    await menu('settings', 'Used Memory');
    await page.waitForSelector('.memory-map__grid[data-area="D"] [data-row-index="0"][data-highlighted="true"]');
    await page.click('.memory-map [data-action="close"]');
    await closed('.memory-map');
    await openD0();
    await page.click('.memory-map__detail li[data-source="code"] [data-action="goto"]');
    await closed('.memory-map');
    // The code tab is shown with the caret's line on the statement.
    await page.waitForFunction(() => {
      const editor = document.querySelector('.editor-area__monaco .code-editor[data-active="true"]');
      const line = editor && [...editor.querySelectorAll('.view-line')]
        .find((l) => l.textContent.replace(/\s+/g, ' ').trim() === 'D[0] = speed;');
      const current = editor?.querySelector('.view-overlays .current-line');
      return Boolean(line && current && Math.abs(line.getBoundingClientRect().top - current.getBoundingClientRect().top) < 2);
    }, null, { timeout: 30000 });
  });

  await step('the page raised no errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
}
finish();
