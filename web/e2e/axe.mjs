// axe-core (the npm package, injected into the page) over every screen of the
// studio in English, Korean and Japanese, in Chromium against the real studio:
// the shell with a ladder open, every menu open, every dialog the menus
// reach, the panels, the serial port picker open, find and replace, the
// grid's context menu, the cell editors, the project tree's prompts and a
// toast. The WCAG 2.2 A and AA rules and the best-practice rules run; no
// screen may show a critical or serious violation. Every screen's findings
// are printed, counted per language and impact at the end.
//
//   node web/e2e/axe.mjs <velka-studio> <scratch folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadChromium, newPage, pageHelpers, projectText, routeInvokes, scratchHome, scriptArgs, startSession, steps } from './rig.mjs';

const [studio, scratchArg] = scriptArgs('web/e2e/axe.mjs <velka-studio> <scratch folder>');
const AXE = fs.readFileSync(new URL('../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');

const OPTIONS = {
  runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa', 'best-practice'] },
  resultTypes: ['violations'],
  rules: {
    // The studio is one application page whose headings are the dialogs' and panels' titles; it has no page heading.
    'page-has-heading-one': { enabled: false },
  },
};

const SEVERE = new Set(['critical', 'serious']);

// A ladder with a cell of every kind, symbols for some of its addresses, a
// memory small enough for the used-memory map, two rows of the memory-write
// list, and live monitoring on the USB port so that the value write opens.
const projectPath = path.join(scratch, 'Axe.vk2');
fs.writeFileSync(projectPath, projectText({
  name: 'Axe',
  memory: ['m_count = 32', 'd_count = 16', 't_count = 8', 'c_count = 8', 'r_count = 4'],
  monitoring: ['enabled = true', 'port = "serial"', 'period_ms = 50'],
  codeName: 'main',
  code: 'void setup() {\n}\n\nvoid loop() {\n    plant();\n}\n',
  rest: `
[[ladders]]
name = "plant"
cells = [
  { row = 1, col = 0, type = "ContactA", code = "P0", link_to_below = true },
  { row = 1, col = 1, type = "ContactB", code = "P1" },
  { row = 1, col = 2, type = "RisingEdge", code = "P2" },
  { row = 1, col = 3, type = "FallingEdge", code = "P3" },
  { row = 1, col = 4, type = "Reverse" },
  { row = 1, col = 5, type = "LineH" },
  { row = 1, col = 11, type = "OutCoil", code = "P32" },
  { row = 2, col = 0, type = "ContactA", code = "M0" },
  { row = 2, col = 1, type = "LineV" },
  { row = 2, col = 11, type = "SetCoil", code = "M1" },
  { row = 3, col = 0, type = "ContactA", code = "M1" },
  { row = 3, col = 11, type = "Func", code = "TON T0 100" },
  { row = 4, col = 0, type = "ContactA", code = "T0" },
  { row = 4, col = 11, type = "ResetCoil", code = "M1" },
]

[[memory_writes]]
address = "D0"
value = "100"

[[memory_writes]]
address = "M1"

[[symbols]]
address = "P0"
name = "start_pb"
comment = "Start push button"

[[symbols]]
address = "M1"
name = "running"
comment = "Plant running"
`,
}));

const { step: runStep, finish, watch } = steps();
const { address, browser, close } = await startSession(chromium, studio, [projectPath], env);
const pageErrors = [];
// Per language and impact, the number of violating elements over all screens.
const counts = {};
try {
  const { context, page } = await newPage(browser, { width: 1280, height: 800 }, pageErrors);
  // The port of the list below is the chosen one, so that the resets ask first.
  await context.addInitScript(() => localStorage.setItem('velka:serialPort', '/dev/ttyACM0'));
  // One port in the picker's list whatever the machine has; no update, but
  // one on offer when the Help menu asks.
  let offerUpdate = false;
  await routeInvokes(page, (body) => {
    if (body.cmd === 'list_serial_ports') return { value: [{ name: '/dev/ttyACM0', description: 'Arduino Mega 2560' }] };
    if (body.cmd === 'plugin:updater|check') return { value: offerUpdate ? { rid: 1, version: '9.9.9', currentVersion: '2.0.0', body: 'Notes.' } : null };
    return undefined;
  });
  const { showShell } = pageHelpers(page, { open: [], save: [] });
  page.setDefaultTimeout(15000);
  watch(page, scratch);
  await showShell(address, 'Axe.vk2');
  await page.evaluate(AXE);

  // Whatever a screen leaves open is closed before the next.
  const open = '.modal-backdrop, .symbol-modal, .memory-force-popup, .memory-write-modal, .ladder-find, .context-menu, '
    + '.menubar__dropdown, .serial-picker__menu, .ladder-cell-editor, .toast';
  const tidy = async () => {
    if (await page.locator('.ladder-find').count()) await page.click('.ladder-find button:has-text("✕")');
    for (const close of ['.symbol-modal__close', '.memory-force-popup__close', '.memory-write-modal__close']) {
      if (await page.locator(close).count()) await page.click(close);
    }
    while (await page.locator('.toast__close').count()) await page.click('.toast__close >> nth=0');
    if (await page.locator('.serial-picker__menu').count()) await page.click('.serial-picker__button');
    for (let i = 0; i < 6 && (await page.locator(open).count()); i += 1) {
      const before = await page.locator(open).count();
      await page.keyboard.press('Escape');
      await page.waitForFunction(([s, n]) => document.querySelectorAll(s).length < n, [open, before], { timeout: 2000 }).catch(() => {});
    }
    if (await page.locator('.menubar__dropdown').count()) await page.mouse.click(640, 400);
  };

  /** Runs axe over the page as it is, or over `only` (a selector); the severe findings fail the screen. */
  const audit = async (lang, name, only) => {
    const found = await page.evaluate(([options, part]) => window.axe.run(part ? { include: [part] } : document, options).then((r) => r.violations.map((v) => ({
      id: v.id, impact: v.impact, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1, 2).join('').trim()}`),
    }))), [OPTIONS, only ?? null]);
    counts[lang] ??= {};
    const failing = [];
    for (const v of found) {
      counts[lang][v.impact] = (counts[lang][v.impact] ?? 0) + v.nodes.length;
      const mark = SEVERE.has(v.impact) ? 'FAIL' : 'note';
      console.log(`  ${lang} ${name}: ${mark} ${v.impact} ${v.id} (${v.nodes.length})`);
      for (const n of v.nodes.slice(0, 8)) console.log(`    ${n}`);
      if (mark === 'FAIL') failing.push(`${v.id} ${v.impact} on ${v.nodes.length}: ${v.nodes[0]}`);
    }
    assert.deepEqual(failing, []);
  };

  // Menu items by their English text, clicked by their place in the other languages.
  const places = new Map();
  const openMenu = async (id) => {
    await page.click(`.menubar__title[data-menu="${id}"]`);
    await page.waitForSelector('.menubar__dropdown');
  };
  const menuItem = async (id, english) => {
    await openMenu(id);
    const items = page.locator('.menubar__dropdown [role="menuitem"]');
    if (!places.has(`${id}/${english}`)) {
      const texts = await items.allTextContents();
      const at = texts.findIndex((t) => t.startsWith(english));
      assert.ok(at >= 0, `no item "${english}" in the ${id} menu: ${texts}`);
      places.set(`${id}/${english}`, at);
    }
    await items.nth(places.get(`${id}/${english}`)).click();
  };
  const cell = (r, c) => page.click(`.ladder-grid [data-row="${r}"][data-col="${c}"]`);
  const ready = (selector) => page.waitForSelector(selector);

  // Each screen: its name, how to reach it from the shell with the ladder
  // open, and for an open menu the part audited: the menu bar (what the menu
  // covers takes no click while it is open, and is audited without it).
  const SCREENS = [
    ['the shell with the ladder', async () => { await cell(1, 0); }],
    ...['file', 'edit', 'view', 'run', 'settings', 'help'].map((id) => [`the ${id} menu`, () => openMenu(id), '.menubar']),
    ['File › New', async () => { await menuItem('file', 'New'); await ready('.boardselect'); }],
    ...['general', 'shortcuts', 'ladderDisplay', 'ladderDesign'].map((tab) => [`Preferences › ${tab}`, async () => {
      await menuItem('file', 'Preferences');
      await page.click(`.settings-modal [role="tab"][data-tab="${tab}"]`);
    }]),
    ['Run › Reset Program', async () => { await menuItem('run', 'Reset Program'); await ready('[role="alertdialog"]'); }],
    ['Run › Reset EEPROM', async () => { await menuItem('run', 'Reset EEPROM'); await ready('[role="alertdialog"]'); }],
    ['Run › Communication', async () => { await menuItem('run', 'Communication'); await ready('.comm-dialog tbody tr'); }],
    ['Run › Write Value to Arduino', async () => {
      await cell(1, 0);
      await menuItem('run', 'Write Value to Arduino');
      await ready('.memory-force-popup');
    }],
    ['Run › Memory Write List', async () => {
      await menuItem('run', 'Memory Write List');
      await ready('.memory-write-modal');
        await ready('.memory-write-modal tbody tr');
    }],
    ['Settings › Memory Area Settings', async () => { await menuItem('settings', 'Memory Area Settings'); await ready('.memory-dialog [data-field="sram"]'); }],
    ['Settings › Ladder Pin Map Settings', async () => { await menuItem('settings', 'Ladder Pin Map Settings'); await ready('.pineditor tbody tr'); }],
    ['Settings › Change Board', async () => { await menuItem('settings', 'Change Board'); await ready('.boardselect'); }],
    ['Settings › Used Memory', async () => { await menuItem('settings', 'Used Memory'); await ready('.memory-map__cell[role="button"]'); }],
    ['Settings › Used Memory › usage of an address', async () => {
      await menuItem('settings', 'Used Memory');
      await page.click('.memory-map__cell[role="button"] >> nth=0');
      await ready('.memory-map__detail');
    }],
    ['Settings › EEPROM Retain', async () => { await menuItem('settings', 'EEPROM Retain'); await ready('.retain-dialog__table input[type="checkbox"]'); }],
    ['Help › Report a Bug', async () => { await menuItem('help', 'Report a Bug'); await ready('.bug-report'); }],
    ['Help › Request an Improvement', async () => { await menuItem('help', 'Request an Improvement'); await ready('.improvement-report'); }],
    ['Help › Check for Updates', async () => {
      offerUpdate = true;
      await menuItem('help', 'Check for Updates');
      await ready('.update-dialog');
      offerUpdate = false;
    }],
    ['Help › About (a toast)', async () => { await menuItem('help', 'About'); await ready('.toast'); }],
    ...['boards', 'library'].map((id) => [`the ${id} panel`, async () => {
      await page.click(`.activitybar__button[data-activity="${id}"]`);
      await ready('.sidebar__body');
    }]),
    ['the symbol table', async () => { await page.click('.activitybar__button[data-activity="symbols"]'); await ready('.symbol-modal'); }],
    ...['build', 'problems', 'mnemonic', 'monitor'].map((tab) => [`the bottom panel's ${tab} tab`, async () => {
      if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
      await page.click(`.bottompanel__tab[data-tab="${tab}"]`);
    }]),
    ['the serial port picker open', async () => {
      await page.click('.serial-picker__button');
      await ready('.serial-picker__option');
    }],
    ['find and replace', async () => { await cell(1, 0); await page.keyboard.press('Control+f'); await ready('.ladder-find'); }],
    ['the grid\'s context menu', async () => { await page.click('.ladder-grid [data-row="1"][data-col="0"]', { button: 'right' }); await ready('.context-menu'); }],
    ['the contact editor', async () => { await page.dblclick('.ladder-grid g.ladder-cell[data-row="1"][data-col="0"]'); await ready('.cell-edit--pin'); }],
    ['the box-function editor', async () => { await cell(3, 11); await page.keyboard.press('Enter'); await ready('.cell-edit--func'); }],
    ['the symbol editor', async () => { await cell(1, 0); await page.keyboard.press('Shift+Enter'); await ready('.cell-edit--symbol'); }],
    ['the inline cell editor', async () => { await cell(5, 3); await page.keyboard.press('Enter'); await ready('.ladder-cell-editor'); }],
    ['the tree\'s rename prompt', async () => {
      await page.click('.activitybar__button[data-activity="explorer"]');
      await page.dblclick('.tree__row[data-kind="ladder"][data-index="0"]');
      await ready('.modal input');
    }],
  ];

  const explorer = async () => {
    if (!(await page.locator('.tree__row[data-kind="ladder"]').count())) await page.click('.activitybar__button[data-activity="explorer"]');
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await ready('.ladder-grid g.ladder-cell');
  };
  await runStep('the ladder opens from the project tree', explorer);

  for (const lang of ['en', 'ko', 'ja']) {
    if (lang !== 'en') {
      await runStep(`${lang}: the interface switches to ${lang}`, async () => {
        await tidy();
        await page.click('.activitybar__button[data-activity="settings"]');
        await page.click('.settings-modal [role="tab"][data-tab="general"]');
        await page.click(`.settings-modal input[name="language"][value="${lang}"]`);
        await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      });
    }
    for (const [name, reach, only] of SCREENS) {
      await runStep(`${lang}: ${name}`, async () => {
        await tidy();
        if (!(await page.locator('.ladder-grid').count())) await explorer();
        await reach();
        await audit(lang, name, only);
      });
    }
  }

  await runStep('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  for (const [lang, byImpact] of Object.entries(counts)) {
    console.log(`# ${lang}: ${['critical', 'serious', 'moderate', 'minor'].map((i) => `${i} ${byImpact[i] ?? 0}`).join(', ')}`);
  }
  await close();
}
finish();
