// The studio from the keyboard alone, in Chromium against the real studio
// over the loopback transport, and its dialogs on small screens.
//
// The walk: no mouse event from its start to its end. Tab from the start
// reaches the menu bar; F10 and Alt take the focus to the first menu title
// and the arrow keys move through menus and items; every dialog the menus
// reach opens with the focus inside, keeps Tab inside, closes with Escape and
// gives the focus back to where it was; the context menu opens by Shift+F10
// and the menu key and takes the arrow keys; a contact, a link and a coil
// are drawn on a ladder that the project tree opens by Enter, and saved with
// Ctrl+S; the serial port is chosen in the status bar's list box and the code
// editor is left by its key without a character changed (the steps of
// keys.mjs). Every dialog's first focus is drawn; the ladder's tool bar is
// one Tab stop with the arrow keys inside; back at column 0 the row numbers
// show; the serial monitor opened by keys takes the focus; an update offer
// arriving while a cell is edited leaves the keyboard there, and Update Now
// asks about the unsaved edit first (the updater and the restart answered
// and counted by the page's route); Ctrl+O at a start without a project
// takes the focus into the opened project.
//
// The layout: at a 1,024 × 600 window and at 640 × 400 CSS pixels with a
// device scale factor of 2, every dialog stays inside the window with its
// buttons shown and clickable; the title and status bars fit. At 320 × 256
// the main window reflows: its bars, controls and editor stay in the window;
// there, at a display scale of 2, and again in Korean with text twice its
// size, the find field, the contact editor's field, the open port list and
// menu and the focus after the quit question lie wholly in the window.
//
//   node web/e2e/keyboard.mjs <velka-studio> <scratch folder> <motor_start_stop.vk2>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { choosePortByKeys, ladders, leaveCodeEditor, MENU_ORDER, menuItemByKeys, openCodeFromTree, tabTo } from './keys.mjs';
import { CHROMIUM, CHROMIUM_ARGS, loadChromium, newPage, pageHelpers, routeInvokes, scratchHome, scriptArgs, startSession, steps, until } from './rig.mjs';
import { installFocusView } from './inView.mjs';

const [studio, scratchArg, sample] = scriptArgs('web/e2e/keyboard.mjs <velka-studio> <scratch folder> <motor_start_stop.vk2>');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const project = path.join(scratch, 'motor.vk2');
fs.copyFileSync(sample, project);

const { step, finish, watch } = steps();
const { address, browser, close } = await startSession(chromium, studio, [project], env);
const pageErrors = [];

// The dialogs the menus reach, by menu and item label. `floating` ones have no backdrop.
const MENU_DIALOGS = [
  { menu: 'file', item: 'New' },
  { menu: 'file', item: 'Preferences' },
  { menu: 'run', item: 'Communication' },
  { menu: 'run', item: 'Write Value to Arduino', floating: true },
  { menu: 'run', item: 'Memory Write List', floating: true },
  { menu: 'settings', item: 'Memory Area Settings' },
  { menu: 'settings', item: 'Ladder Design Settings' },
  { menu: 'settings', item: 'Ladder Pin Map Settings' },
  { menu: 'settings', item: 'Change Board' },
  { menu: 'settings', item: 'Used Memory' },
  { menu: 'settings', item: 'EEPROM Retain' },
  { menu: 'help', item: 'Report a Bug' },
  { menu: 'help', item: 'Request an Improvement' },
];

// In the page: the dialog that holds the focus (a modal, or a floating window), marked for the later probes.
const DIALOG = '[aria-modal="true"], [role="dialog"], [role="alertdialog"]';

try {
  // ---------------------------------------------------------------- the walk
  const { page } = await newPage(browser, { width: 1280, height: 800 }, pageErrors);
  // Two ports for the picker; choosing one opens nothing.
  const ports = ['/dev/ttyKEYS0', '/dev/ttyKEYS1'];
  const { picks } = await routeInvokes(page, (body) => (body.cmd === 'list_serial_ports'
    ? { value: ports.map((name) => ({ name, description: 'test port' })) } : undefined));
  const { showShell } = pageHelpers(page, picks);
  watch(page, scratch);
  await showShell(address, 'motor.vk2');
  // Every pointer event the page sees from here on; the walk must cause none.
  await page.evaluate(() => {
    window.__pointerEvents = [];
    for (const type of ['mousedown', 'mouseup', 'click', 'pointerdown', 'contextmenu', 'dblclick']) {
      // A click that a key makes (Enter or Space on a button) has no pointer detail.
      window.addEventListener(type, (e) => { if (e.isTrusted && (type !== 'click' || e.detail > 0)) window.__pointerEvents.push(type); }, true);
    }
  });

  /** A description of the focused element: its tag, class, data-menu, data-item, text. */
  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return { tag: 'body' };
    return {
      tag: a.tagName.toLowerCase(), cls: a.className?.baseVal ?? a.className, menu: a.dataset.menu, role: a.getAttribute('role'),
      text: a.textContent.trim().slice(0, 60), inDialog: !!a.closest('[aria-modal="true"], [role="dialog"], [role="alertdialog"]'),
      grid: !!a.closest('.ladder-grid'), code: !!a.closest('.monaco-editor'),
    };
  });
  const focusedTitle = async () => (await focused()).menu;
  /** How the focus shows: the outline of the focused element, or of the option its aria-activedescendant names. */
  const focusMark = () => page.evaluate(() => {
    let el = document.activeElement;
    const named = el?.getAttribute('aria-activedescendant');
    if (named) el = document.getElementById(named) ?? el;
    const s = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    return { el: `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`, outline: `${s.outlineStyle} ${s.outlineWidth}`,
      shown: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 && r.width > 0 && r.height > 0 };
  });
  const focusedItemLabel = () => page.evaluate(() => {
    const a = document.activeElement;
    return a?.getAttribute('role') === 'menuitem' && a.closest('[role="menu"]') ? a.querySelector('span')?.textContent : null;
  });
  const openMenu = () => page.evaluate(() => document.querySelector('.menubar__title[aria-expanded="true"]')?.dataset.menu ?? null);

  await step('Tab from the start reaches the menu bar', async () => {
    // The code editor, where the focus goes back from the menu bar when it came from the page itself.
    await page.waitForSelector('.editorarea .monaco-editor textarea');
    assert.equal((await focused()).tag, 'body');
    await page.keyboard.press('Tab');
    assert.equal(await focusedTitle(), 'file');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.menubar')?.getAttribute('role')), 'menubar');
    // Only the status bar's message is a live region, not the whole bar.
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.statusbar, .statusbar [role="status"]')]
      .map((el) => `${el.className}:${el.getAttribute('role')}`)), ['statusbar:null', 'statusbar__item:status']);
  });

  await step('F10 focuses File, Down opens it on its first item; the arrows move through menus and items; Escape twice goes back', async () => {
    await page.keyboard.press('Escape');
    const before = await focused();
    assert.notEqual(before.menu, 'file', 'Escape on a title leaves the menu bar');
    await page.keyboard.press('F10');
    assert.equal(await focusedTitle(), 'file');
    assert.equal(await openMenu(), null);
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedTitle(), 'edit');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowDown');
    assert.equal(await openMenu(), 'file');
    assert.equal(await focusedItemLabel(), 'New');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedItemLabel(), 'Open');
    await page.keyboard.press('End');
    assert.equal(await focusedItemLabel(), 'Quit');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedItemLabel(), 'Preferences', 'the separator is skipped');
    await page.keyboard.press('ArrowRight');
    assert.equal(await openMenu(), 'edit');
    assert.equal(await focusedItemLabel(), 'Undo');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await openMenu(), 'file', 'Left from Edit goes back to File');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await openMenu(), 'help', 'and wraps around to Help');
    await page.keyboard.press('Escape');
    assert.equal(await openMenu(), null);
    assert.equal(await focusedTitle(), 'help');
    await page.keyboard.press('Escape');
    assert.deepEqual(await focused(), before);
    // Alt pressed and released alone does what F10 does.
    await page.keyboard.press('Alt');
    assert.equal(await focusedTitle(), 'file');
    await page.keyboard.press('Escape');
    assert.deepEqual(await focused(), before);
  });

  await step('the ladder opens from the project tree by Enter', async () => {
    // The project opens on its code tab; Escape leaves the code editor, whose Tab indents.
    if ((await focused()).code) await page.keyboard.press('Escape');
    await tabTo(page, '.tree__row[data-kind="ladder"][data-index="0"]');
    await page.keyboard.press('Enter');
    await until(async () => (await focused()).grid, 'the focus in the ladder grid');
    assert.equal(await page.locator('.modal-backdrop').count(), 0, 'Enter opens the ladder, not the name prompt');
  });

  await step('from a control outside the editor, Alt with a menu opened and changed, then Escape twice, gives the focus back to it', async () => {
    // The project tree's ladder row: not the editor, where the focus also goes when the origin is lost.
    await page.focus('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.keyboard.press('Alt');
    await page.keyboard.press('ArrowDown');
    assert.equal(await openMenu(), 'file');
    await page.keyboard.press('ArrowRight');
    assert.equal(await openMenu(), 'edit');
    await page.keyboard.press('Escape');
    assert.equal(await openMenu(), null);
    await page.keyboard.press('Escape');
    assert.ok(await page.evaluate(() => document.activeElement?.matches('.tree__row[data-kind="ladder"][data-index="0"]')),
      `the focus is back on the tree row, not on ${JSON.stringify(await focused())}`);
    await page.focus('.editorarea .ladder-grid');
  });

  await step("the ladder's tool bar is one Tab stop; Up, Down, Home and End move in it and the next Tab leaves it", async () => {
    const bar = () => page.evaluate(() => {
      const buttons = [...document.querySelectorAll('.ladder-toolbar button')];
      return { stops: buttons.filter((b) => b.tabIndex === 0).length, at: buttons.indexOf(document.activeElement), count: buttons.length };
    });
    await page.focus('.editorarea .ladder-grid');
    await tabTo(page, '.ladder-toolbar button', { back: true, max: 6 });
    const start = await bar();
    assert.deepEqual({ stops: start.stops, at: start.at }, { stops: 1, at: 0 });
    const cells = await ladders(page);
    for (const [key, at] of [['ArrowDown', 1], ['ArrowDown', 2], ['End', start.count - 1], ['ArrowDown', 0], ['ArrowUp', start.count - 1], ['Home', 0], ['ArrowDown', 1]]) {
      await page.keyboard.press(key);
      assert.deepEqual(await bar(), { stops: 1, at, count: start.count }, `${key} moves to button ${at}`);
    }
    assert.equal(await ladders(page), cells, 'moving in the tool bar changes no cell');
    // One Tab leaves the bar, one Shift+Tab comes back to the button last used.
    await page.keyboard.press('Tab');
    assert.equal((await bar()).at, -1, 'Tab leaves the tool bar');
    await page.keyboard.press('Shift+Tab');
    assert.equal((await bar()).at, 1, 'Shift+Tab comes back to the button last used');
    await page.focus('.editorarea .ladder-grid');
  });

  const selection = () => page.evaluate(() => ({
    status: document.querySelector('.ladder-editor__status')?.textContent ?? '',
    selected: document.querySelectorAll('.editorarea .ladder-cell--selected, .editorarea .ladder-empty-cell--selected').length,
  }));

  await step('Delete and the arrow keys on ten controls outside the grid leave the ladder and its selection as they were', async () => {
    // A range of three drawn cells in row 1, the cursor on its last.
    await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 12 && !/R1 C0 /.test((await selection()).status); i++) {
      await page.keyboard.press((await selection()).status.match(/R(\d+)/)?.[1] === '1' ? 'ArrowLeft' : 'ArrowUp');
    }
    assert.match((await selection()).status, /R1 C0 /);
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('Shift+ArrowRight');
    const before = { cells: await ladders(page), ...(await selection()) };
    assert.equal(before.selected, 3, 'three cells selected');
    // The two floating windows: the symbol table (Ctrl+Enter) and the memory write list (Run menu).
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('.symbol-modal [role="tab"]');
    await page.focus('.editorarea .ladder-grid');
    await menuItemByKeys(page, 'run', 'Memory Write List');
    await page.waitForSelector('.memory-write-modal');
    const targets = [
      ['the tool bar', '.ladder-toolbar button'],
      ['the activity bar', '.activitybar__button[data-activity="explorer"]'],
      ["the sidebar's +", '.tree__add'],
      ['Change board', '.projectinfo .linkbutton'],
      ['Minimize', '.titlebar__buttons .winbutton'],
      ['a menu title', '.menubar__title[data-menu="edit"]'],
      ['a bottom-panel tab', '.bottompanel__tab[data-tab="build"]'],
      ['the port button', '.serial-picker__button'],
      ['the symbol table', '.symbol-modal [role="tab"][aria-selected="true"]'],
      ['the memory write list', '.memory-write-modal .memory-force-popup__close'],
    ];
    const changed = [];
    for (const [name, selector] of targets) {
      await page.focus(selector);
      for (const key of ['Delete', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']) {
        // Each key from the control itself, not from where the one before moved the focus.
        if (!(await page.evaluate((s) => document.activeElement?.matches(s), selector))) {
          // A menu opened by ArrowDown is closed first.
          for (let i = 0; i < 3 && await page.locator('.menubar__dropdown').count(); i++) await page.keyboard.press('Escape');
          await page.focus(selector);
        }
        await page.keyboard.press(key);
        const now = { cells: await ladders(page), ...(await selection()) };
        if (JSON.stringify(now) !== JSON.stringify(before)) changed.push(`${key} on ${name}: ${now.status} (${now.selected} selected)`);
      }
      for (let i = 0; i < 3 && await page.locator('.menubar__dropdown').count(); i++) await page.keyboard.press('Escape');
    }
    assert.deepEqual(changed, [], 'no key on a control outside the grid acts on the ladder');
    // The bottom panel back on its Build tab; the floating windows closed; the grid again.
    await page.focus('.bottompanel__tab[aria-selected="true"]');
    await page.keyboard.press('Home');
    for (const w of ['.memory-write-modal', '.symbol-modal']) {
      await page.focus(`${w} [class*="__close"]`);
      await page.keyboard.press('Enter');
      await page.waitForSelector(w, { state: 'detached' });
    }
    await page.focus('.editorarea .ladder-grid');
    // Inside the grid the keys still act: Delete clears the range (and Ctrl+Z brings it back).
    await page.keyboard.press('Delete');
    assert.notEqual(await ladders(page), before.cells, 'Delete in the grid clears the selected cells');
    await page.keyboard.press('Control+z');
    assert.equal(await ladders(page), before.cells, 'Ctrl+Z brings them back');
    await page.keyboard.press('ArrowLeft');
  });

  for (const d of MENU_DIALOGS) {
    await step(`${d.menu} → ${d.item}: opens from the keyboard with the focus inside, keeps Tab inside, closes with Escape and gives the focus back`, async () => {
      const before = await focused();
      assert.ok(before.grid, `the walk starts from the ladder grid, not ${JSON.stringify(before)}`);
      await page.keyboard.press('Alt');
      assert.equal(await focusedTitle(), 'file');
      for (let i = 0; i < MENU_ORDER.indexOf(d.menu); i++) await page.keyboard.press('ArrowRight');
      assert.equal(await focusedTitle(), d.menu);
      await page.keyboard.press('ArrowDown');
      for (let i = 0; i < 16 && !(await focusedItemLabel())?.startsWith(d.item); i++) await page.keyboard.press('ArrowDown');
      assert.ok((await focusedItemLabel())?.startsWith(d.item), `the item ${d.item} is reached`);
      await page.keyboard.press('Enter');
      // The dialog takes the focus, and shows where it is.
      await until(async () => (await focused()).inDialog, `the focus inside ${d.item}`, 15000);
      const mark = await focusMark();
      assert.ok(mark.shown, `the first focus in ${d.item} is drawn: ${JSON.stringify(mark)}`);
      const tabs = await page.evaluate((sel) => {
        const dialog = document.activeElement.closest(sel);
        dialog.setAttribute('data-walk', '');
        window.__outside = [];
        window.__watch = (e) => { if (!dialog.contains(e.target)) window.__outside.push(e.target.outerHTML.slice(0, 80)); };
        document.addEventListener('focusin', window.__watch);
        return Math.min(40, dialog.querySelectorAll('button, input, select, textarea, [tabindex]').length + 2);
      }, DIALOG);
      // Its title and buttons are no second banner or content-info landmark.
      assert.equal(await page.evaluate(() => document.querySelectorAll('[data-walk] header, [data-walk] footer').length), 0);
      for (let i = 0; i < tabs; i++) await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      assert.deepEqual(await page.evaluate(() => window.__outside), [], 'Tab keeps the focus inside the dialog');
      assert.ok(await page.evaluate(() => !!document.activeElement.closest('[data-walk]')));
      await page.evaluate(() => document.removeEventListener('focusin', window.__watch));
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-walk]', { state: 'detached', timeout: 5000 });
      await until(async () => (await focused()).grid, `the focus back in the ladder grid after ${d.item}`, 3000)
        .catch(async () => assert.fail(`the focus is on ${JSON.stringify(await focused())}`));
    });
  }

  await step('Enter in a field confirms the memory areas, EEPROM retain, pin map and communication dialogs', async () => {
    const fieldFocused = () => until(() => page.evaluate(() => /^(INPUT|SELECT)$/.test(document.activeElement?.tagName)
      && !!document.activeElement.closest('[aria-modal="true"]')), 'a field of the dialog has the focus');
    const enterCloses = async (open, name, edit = async () => {}) => {
      await open();
      await fieldFocused();
      await edit();
      await page.keyboard.press('Enter');
      await page.waitForSelector('[aria-modal="true"]', { state: 'detached', timeout: 5000 })
        .catch(() => assert.fail(`Enter left ${name} open`));
      await until(async () => (await focused()).grid, `the focus back in the grid after ${name}`);
    };
    await enterCloses(() => page.keyboard.press('Control+Shift+M'), 'the memory areas', async () => {
      await page.waitForSelector('.memory-dialog input[data-area="M"]');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.area), 'M');
      await page.keyboard.press('Control+a');
      await page.keyboard.type('65');
    });
    await enterCloses(() => page.keyboard.press('Control+Shift+E'), 'EEPROM retain');
    await enterCloses(() => page.keyboard.press('Control+Shift+P'), 'the pin map');
    await enterCloses(async () => {
      await page.keyboard.press('Alt');
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowUp');
      for (let i = 0; i < 16 && (await focusedItemLabel()) !== 'Communication'; i++) await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
    }, 'the communication dialog');
  });

  await step('the context menu opens on Shift+F10 and on the menu key, takes the arrow keys and gives the focus back on Escape', async () => {
    for (const key of ['Shift+F10', 'ContextMenu']) {
      assert.ok((await focused()).grid);
      await page.keyboard.press(key);
      await page.waitForSelector('.context-menu');
      const first = await focusedItemLabel();
      assert.equal(first, 'Monitoring ON', `${key}: the first item has the focus`);
      await page.keyboard.press('ArrowDown');
      assert.equal(await focusedItemLabel(), 'Upload', `${key}: ArrowDown moves in the menu`);
      await page.keyboard.press('ArrowUp');
      assert.equal(await focusedItemLabel(), first);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.context-menu', { state: 'detached' });
      assert.ok((await focused()).grid, `${key}: Escape gives the focus back to the grid`);
    }
  });

  await step('a contact, a link and a coil drawn by keys on an empty row, saved with Ctrl+S', async () => {
    const selected = () => page.evaluate(() => document.querySelector('.ladder-editor__status')?.textContent ?? '');
    // Left to column 0, then down to the first empty row.
    for (let i = 0; i < 12 && !/R\d+ C0 /.test(await selected()); i++) await page.keyboard.press('ArrowLeft');
    for (let i = 0; i < 12 && !/R\d+ C0 · Empty cell/.test(await selected()); i++) await page.keyboard.press('ArrowDown');
    const row = Number((await selected()).match(/R(\d+) C0 · Empty cell/)?.[1]);
    assert.ok(row > 3, `an empty row below the rungs: ${await selected()}`);
    const editor = '.ladder-cell-editor, .cell-edit input';
    const type = async (text) => {
      await page.waitForSelector(editor);
      await until(() => page.evaluate((sel) => document.activeElement?.matches(sel), `${editor}`), 'the cell editor has the focus');
      await page.keyboard.type(text);
      await page.keyboard.press('Enter');
      await page.waitForSelector(editor, { state: 'detached' });
      await until(async () => (await focused()).grid, 'the focus back in the grid');
    };
    await page.keyboard.press('F2');
    await type('M10');
    await page.keyboard.press('F6');
    await page.keyboard.press('F9');
    await type('M11');
    // Back from the coil to column 0, the view scrolls fully left: the row's number and the cursor's whole outline show.
    for (let i = 0; i < 16 && !/R\d+ C0 /.test(await selected()); i++) await page.keyboard.press('ArrowLeft');
    assert.match(await selected(), new RegExp(`R${row} C0 `));
    const view = await page.evaluate((r) => {
      const grid = document.querySelector('.editorarea .ladder-grid');
      let scroller = grid;
      while (scroller && scroller.scrollWidth <= scroller.clientWidth) scroller = scroller.parentElement;
      const box = (scroller ?? grid).getBoundingClientRect();
      const label = [...grid.querySelectorAll('.ladder-grid__row-label')].find((l) => l.textContent.trim() === String(r));
      const lb = label?.getBoundingClientRect();
      return { scrolled: scroller ? scroller.scrollLeft : 0, label: !!lb && lb.left >= box.left - 0.5 && lb.right <= box.right + 0.5 };
    }, row);
    assert.deepEqual(view, { scrolled: 0, label: true }, 'column 0 shows the row numbers');
    await page.keyboard.press('Control+s');
    await until(() => fs.readFileSync(project, 'utf8').includes('"M11"'), 'the saved file');
    // The saved file as Python's own TOML reader sees it.
    const script = 'import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], "rb"))))';
    const saved = JSON.parse(execFileSync('python3', ['-c', script, project], { encoding: 'utf8' }));
    const cells = saved.ladders[0].cells.filter((c) => c.row === row);
    assert.deepEqual(cells[0], { row, col: 0, type: 'ContactA', code: 'M10', link_to_below: true });
    assert.deepEqual(cells.at(-1), { row, col: cells.at(-1).col, type: 'OutCoil', code: 'M11' });
    assert.ok(cells.at(-1).col > 1);
    assert.equal(saved.memory.m_count, 65, 'the memory areas saved by Enter');
  });

  await step('the serial port is chosen in the status bar\'s list box by keys', async () => {
    await tabTo(page, '.serial-picker__button');
    await choosePortByKeys(page, ports);
  });

  await step("the bottom panel's tab strip: one Tab stop, the arrows, Home and End move the selection and the focus", async () => {
    await tabTo(page, '.bottompanel__tab[aria-selected="true"]');
    const strip = () => page.evaluate(() => {
      const tabs = [...document.querySelectorAll('.bottompanel__tab')];
      return { selected: tabs.find((t) => t.getAttribute('aria-selected') === 'true')?.dataset.tab,
        focused: document.activeElement?.dataset?.tab, stops: tabs.filter((t) => t.tabIndex === 0).length };
    });
    assert.deepEqual(await strip(), { selected: 'build', focused: 'build', stops: 1 });
    for (const [key, tab] of [['ArrowRight', 'problems'], ['End', 'monitor'], ['ArrowRight', 'build'], ['ArrowLeft', 'monitor'], ['Home', 'build']]) {
      await page.keyboard.press(key);
      assert.deepEqual(await strip(), { selected: tab, focused: tab, stops: 1 }, `${key} selects ${tab}`);
    }
    // The next Tab leaves the strip.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('bottompanel__tab')), false);
  });

  await step('the serial monitor opened by keys takes the focus, and Connect is within three Tabs', async () => {
    await tabTo(page, '.activitybar__button[data-activity="serial"]');
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => !!document.activeElement?.closest('.bottompanel__body[data-tab="monitor"]')),
      'the focus in the serial monitor').catch(async () => assert.fail(`the focus is on ${JSON.stringify(await focused())}`));
    let tabs = 0;
    while (tabs < 3 && !(await page.evaluate(() => document.activeElement?.matches('[data-action="connect"]')))) {
      await page.keyboard.press('Tab');
      tabs += 1;
    }
    assert.ok(await page.evaluate(() => document.activeElement?.matches('[data-action="connect"]')), `Connect after ${tabs} Tabs`);
    // The activity bar's button again closes the panel.
    await page.focus('.activitybar__button[data-activity="serial"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.bottompanel', { state: 'detached' });
  });

  await step('the code tab opens from the tree and is left by Escape without a character changed', async () => {
    await tabTo(page, '.tree__row[data-kind="code"][data-index="0"]');
    await openCodeFromTree(page);
    await leaveCodeEditor(page);
  });

  /** The focused element's text inside the open question, or null. */
  const questionFocus = () => page.evaluate(() => {
    const q = document.querySelector('[role="alertdialog"]');
    return q && q.contains(document.activeElement) ? document.activeElement.textContent.trim() : null;
  });

  await step('the removal question of a tree row opens with the focus on Cancel, and Enter keeps the row', async () => {
    await tabTo(page, '.tree__row[data-kind="ladder"][data-index="0"]');
    const cells = await ladders(page);
    await page.keyboard.press('Delete');
    await page.waitForSelector('[role="alertdialog"]');
    assert.equal(await questionFocus(), 'Cancel');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="alertdialog"]', { state: 'detached' });
    assert.equal(await ladders(page), cells, 'the ladder is kept');
  });

  await step('File > New: the discard question opens on Cancel (Enter keeps the work); after the board dialog the focus is in the new project', async () => {
    // An unsaved edit: a line placed at the ladder's cursor.
    await page.keyboard.press('Enter');
    await until(async () => (await focused()).grid, 'the grid after Enter on the tree row');
    await page.keyboard.press('F5');
    await until(() => page.evaluate(() => document.title.startsWith('● ')), 'the unsaved mark');
    const cells = await ladders(page);
    await page.keyboard.press('Control+n');
    await page.waitForSelector('[role="alertdialog"]');
    assert.equal(await questionFocus(), 'Cancel', 'the focus on Cancel, not on Discard');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="alertdialog"]', { state: 'detached' });
    assert.equal(await ladders(page), cells, 'Enter kept the edit');
    assert.ok((await focused()).grid, 'the focus back in the grid');
    // Now discarding on purpose: Shift+Tab to Discard, then the board dialog's Enter.
    await page.keyboard.press('Control+n');
    await page.waitForSelector('[role="alertdialog"]');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await questionFocus(), 'Discard');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.boardselect');
    await until(async () => (await focused()).inDialog, 'the focus in the board dialog');
    // The list box holds the focus and names the chosen board as its active option; the arrows move it.
    const list = () => page.evaluate(() => {
      const a = document.activeElement;
      const option = document.getElementById(a.getAttribute('aria-activedescendant') ?? '');
      return { role: a.getAttribute('role'), option: option?.getAttribute('role'), selected: option?.getAttribute('aria-selected'),
        board: option?.dataset.board, chosen: document.querySelector('.boardselect__card.is-selected')?.dataset.board };
    });
    await until(async () => (await list()).role === 'listbox', 'the focus on the board list');
    const first = await list();
    assert.deepEqual({ ...first, board: undefined, chosen: undefined }, { role: 'listbox', option: 'option', selected: 'true', board: undefined, chosen: undefined });
    assert.equal(first.board, first.chosen);
    await page.keyboard.press('ArrowDown');
    const second = await list();
    assert.notEqual(second.board, first.board, 'ArrowDown names the next board');
    assert.equal(second.board, second.chosen);
    assert.equal(second.selected, 'true');
    assert.ok((await focusMark()).shown, 'the active option shows the focus');
    await page.keyboard.press('ArrowUp');
    assert.equal((await list()).board, first.board);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.boardselect', { state: 'detached' });
    await until(() => page.evaluate(() => document.title.startsWith('Untitled')), 'the new project');
    await until(async () => { const f = await focused(); return f.grid || f.code; }, 'the focus in the new project\'s editor', 5000)
      .catch(async () => assert.fail(`the focus is on ${JSON.stringify(await focused())}`));
  });

  await step('the walk caused no pointer event', async () => {
    assert.deepEqual(await page.evaluate(() => window.__pointerEvents), []);
  });
  await page.context().close();

  // ------------------------------------------------ the update offer at start
  await step('an update offer that arrives while a cell is edited leaves the keyboard there; Update Now asks about the unsaved edit first', async () => {
    const { context, page } = await newPage(browser, { width: 1280, height: 800 }, pageErrors);
    const { picks } = await routeInvokes(page);
    const { showShell } = pageHelpers(page, picks);
    watch(page, scratch);
    // The updater and the restart answered here and counted; the check at start answers when released.
    const count = {};
    let offer;
    const offered = new Promise((resolve) => { offer = resolve; });
    const STUBBED = ['plugin:updater|download', 'plugin:updater|install', 'plugin:process|restart', 'clear_session_marker', 'clear_instance_dirs', 'lsp_stop'];
    await page.route('**/invoke', async (route) => {
      const cmd = route.request().postDataJSON()?.cmd;
      if (cmd === 'plugin:updater|check') {
        await offered;
        return route.fulfill({ json: { ok: true, value: { rid: 7, version: '9.9.9', currentVersion: '0.1.0', body: null } } });
      }
      if (!STUBBED.includes(cmd)) return route.fallback();
      count[cmd] = (count[cmd] ?? 0) + 1;
      return route.fulfill({ json: { ok: true, value: null } });
    });
    // What the update started; the language server also stops and starts by itself (a project opened).
    const started = () => Object.fromEntries(Object.entries(count).filter(([cmd]) => cmd !== 'lsp_stop'));
    await showShell(address, 'motor.vk2');
    const inEditor = () => page.evaluate(() => !!document.activeElement?.matches('.ladder-cell-editor, .cell-edit input'));
    if (await page.evaluate(() => !!document.activeElement?.closest('.monaco-editor'))) await page.keyboard.press('Escape');
    await tabTo(page, '.tree__row[data-kind="ladder"][data-index="0"]');
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => !!document.activeElement?.closest('.ladder-grid')), 'the focus in the grid');
    // An empty row below the rungs; F2 places a contact and opens its editor.
    for (let i = 0; i < 16 && !/C0 · Empty cell/.test(await page.textContent('.ladder-editor__status')); i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('F2');
    await until(inEditor, 'the cell editor has the focus');
    await page.keyboard.type('M7');
    offer();
    await page.waitForSelector('.update-dialog');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.ok(await inEditor(), 'the offer left the focus in the cell editor');
    await page.keyboard.type('0');
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => !!document.activeElement?.closest('.ladder-grid')), 'the focus back in the grid');
    assert.match(await ladders(page), /"M70"/, 'Enter committed the edit, as typed on');
    assert.deepEqual(started(), {}, 'nothing downloaded');
    // Tab goes into the offer, onto Update Now.
    await page.keyboard.press('Tab');
    const now = () => page.evaluate(() => (document.activeElement?.closest('.update-dialog, [role="alertdialog"]')
      ? `${document.activeElement.closest('[role="alertdialog"]') ? 'question' : 'offer'}: ${document.activeElement.textContent.trim()}` : null));
    assert.equal(await now(), 'offer: Update Now');
    // Its ring shows against the dialog, though the button is filled with the ring's colour family.
    await page.evaluate(installFocusView);
    assert.deepEqual((await page.evaluate(() => window.__focusView())).faults.filter((f) => f.startsWith('no focus ring')), []);
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="alertdialog"]');
    assert.equal(await now(), 'question: Cancel', 'the unsaved-changes question opens on Cancel');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="alertdialog"]', { state: 'detached' });
    assert.ok(await page.locator('.update-dialog').isVisible(), 'the offer stays');
    assert.equal(await now(), 'offer: Update Now', 'the focus back on Update Now');
    assert.match(await ladders(page), /"M70"/, 'Cancel kept the edit');
    assert.deepEqual(started(), {}, 'Cancel downloaded nothing');
    // Discard goes on: downloaded, installed, restarted, each once.
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="alertdialog"]');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await now(), 'question: Discard');
    await page.keyboard.press('Enter');
    await until(() => count['plugin:process|restart'] === 1, 'the restart');
    assert.deepEqual([count['plugin:updater|download'], count['plugin:updater|install'], count['plugin:process|restart']], [1, 1, 1]);
    await context.close();
  });

  // -------------------------------------------- Open at start with no project
  await step('at start with no project, Ctrl+O takes the focus into the opened project', async () => {
    const { context, page } = await newPage(browser, { width: 1280, height: 800 }, pageErrors);
    const { picks } = await routeInvokes(page, (body) => (body.cmd === 'launch_file_path' ? { value: null } : undefined));
    const { showShell } = pageHelpers(page, picks);
    watch(page, scratch);
    await showShell(address, 'Untitled');
    await page.evaluate(() => document.activeElement?.blur());
    picks.open.push(project);
    await page.keyboard.press('Control+o');
    await page.waitForFunction(() => document.title.startsWith('motor.vk2'));
    await until(async () => page.evaluate(() => !!document.activeElement?.closest('.editorarea')), 'the focus in the editor', 5000)
      .catch(async () => assert.fail(`the focus is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`));
    await context.close();
  });

  // -------------------------------------------------------------- the layout
  const LAYOUT_DIALOGS = [
    ...MENU_DIALOGS.filter((d) => d.item !== 'Ladder Design Settings'),
    { item: 'Symbols', open: (page) => page.click('.activitybar__button[data-activity="symbols"]'), floating: true },
    { item: 'the box-function editor', open: async (page) => {
      await page.click('.tree__row[data-kind="ladder"]');
      await page.focus('.ladder-grid');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('\\');
    } },
  ];
  // The third size is 320 CSS pixels wide (a 1,280-pixel window at 400 % zoom): nothing may scroll sideways there.
  for (const viewport of [{ width: 1024, height: 600, deviceScaleFactor: 1 }, { width: 640, height: 400, deviceScaleFactor: 2 },
    { width: 320, height: 480, deviceScaleFactor: 1, reflow: true }]) {
    const size = `${viewport.width} × ${viewport.height} at ${viewport.deviceScaleFactor}×`;
    const context = await browser.newContext({ viewport: { width: viewport.width, height: viewport.height }, deviceScaleFactor: viewport.deviceScaleFactor });
    const page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    const { picks } = await routeInvokes(page);
    const { showShell, menu } = pageHelpers(page, picks);
    watch(page, scratch);
    await showShell(address, 'motor.vk2');

    // The bars' menus and buttons do not reflow; at 320 pixels only the dialogs are held to it.
    if (!viewport.reflow) await step(`${size}: the title and status bars fit the window`, async () => {
      const bars = await page.evaluate(() => ['.titlebar', '.statusbar'].map((s) => {
        const el = document.querySelector(s);
        return { bar: s, right: Math.round(el.getBoundingClientRect().right), scroll: el.scrollWidth, client: el.clientWidth };
      }));
      for (const b of bars) {
        assert.ok(b.right <= viewport.width && b.scroll <= b.client, `${b.bar}: ${JSON.stringify(b)}`);
      }
    });

    for (const d of LAYOUT_DIALOGS) {
      await step(`${size}: ${d.item} stays inside the window with its buttons shown and clickable`, async () => {
        await (d.open ? d.open(page) : menu(d.menu, d.item));
        const dialog = page.locator(d.floating ? '[role="dialog"]:not([aria-modal])' : '[aria-modal="true"]').last();
        try {
          await dialog.waitFor();
          // A dialog that loads its content is measured once it has loaded and kept its size for two frames.
          await until(async () => {
            const size = JSON.stringify(await dialog.boundingBox());
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            return size === JSON.stringify(await dialog.boundingBox()) && !/Loading/.test(await dialog.textContent());
          }, 'the dialog at its size');
          const box = await dialog.boundingBox();
          assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width + 0.5 && box.y + box.height <= viewport.height + 0.5,
            `the dialog ${JSON.stringify(box)} is inside the window`);
          const buttons = dialog.locator('.modal__footer button, [class$="__close"], [class*="__close "], [data-action="add"], .cell-edit__actions button');
          const count = await buttons.count();
          assert.ok(count > 0, 'the dialog has buttons');
          for (let i = 0; i < count; i++) {
            const b = buttons.nth(i);
            const r = await b.boundingBox();
            const name = (await b.textContent()).trim() || (await b.getAttribute('aria-label'));
            assert.ok(r && r.x >= 0 && r.y >= 0 && r.x + r.width <= viewport.width + 0.5 && r.y + r.height <= viewport.height + 0.5,
              `the button ${name} ${JSON.stringify(r)} is inside the window`);
            if (await b.isEnabled()) await b.click({ trial: true, timeout: 3000 });
          }
          // Every tab of a tab strip inside the dialog, and nothing in it scrolls sideways at 320 pixels.
          const cut = await dialog.evaluate((el, reflow) => {
            const box = el.getBoundingClientRect();
            const out = [...el.querySelectorAll('[role="tab"]')].map((tab) => [tab, tab.getBoundingClientRect()])
              .filter(([, r]) => r.left < box.left - 0.5 || r.right > box.right + 0.5).map(([tab]) => `tab ${tab.textContent.trim()}`);
            if (reflow) {
              // A data table may scroll sideways within its own scroller (it needs both directions); nothing else may.
              const tables = 'table, [role="table"], [role="grid"]';
              for (const node of [el, ...el.querySelectorAll('*')]) {
                const x = getComputedStyle(node).overflowX;
                if ((node !== el && x !== 'auto' && x !== 'scroll') || node.scrollWidth <= node.clientWidth + 1) continue;
                const right = node.getBoundingClientRect().left + node.clientWidth + 1;
                const wide = [...node.querySelectorAll('*')].filter((d) => d.getBoundingClientRect().right > right && d.getClientRects().length > 0);
                const causes = wide.filter((d) => !wide.some((o) => o !== d && d.contains(o)) && !d.closest(tables));
                if (causes.length === 0) continue;
                out.push(`${node.className || node.tagName} scrolls sideways (${node.scrollWidth} > ${node.clientWidth}): `
                  + causes.slice(0, 3).map((d) => `${d.tagName.toLowerCase()}.${[...d.classList].join('.')} "${d.textContent.trim().slice(0, 20)}"`).join(', '));
              }
            }
            // The box-function editor's categories: none of those shown lies under the description below.
            const column = el.querySelector('.command-palette__categories');
            if (column) {
              const c = column.getBoundingClientRect();
              for (const b of column.querySelectorAll('.command-palette__category')) {
                const r = b.getBoundingClientRect();
                const y = r.top + r.height / 2;
                if (y < c.top || y > c.bottom) continue;
                const hit = document.elementFromPoint(r.left + r.width / 2, y);
                if (!b.contains(hit)) out.push(`category ${b.textContent.trim()} under ${hit?.className}`);
              }
            }
            return out;
          }, !!viewport.reflow);
          assert.deepEqual(cut, [], 'every tab shown, nothing covered, nothing scrolling sideways');
        } finally {
          // Closed whatever happened, so that the next dialog opens on a free page.
          for (let i = 0; i < 3 && await dialog.count(); i++) {
            await page.keyboard.press('Escape');
            await dialog.waitFor({ state: 'detached', timeout: 3000 }).catch(() => {});
          }
        }
      });
    }
    await context.close();
  }

  // ----------------------------------------- the main window at 320 × 256
  await step('320 × 256 (400 % zoom): the main window reflows; its bars, controls and editor stay in the window, nothing scrolls sideways', async () => {
    const context = await browser.newContext({ viewport: { width: 320, height: 256 } });
    const page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    const { picks } = await routeInvokes(page);
    const { showShell } = pageHelpers(page, picks);
    watch(page, scratch);
    await showShell(address, 'motor.vk2');
    const out = await page.evaluate(() => {
      const width = innerWidth;
      const problems = [];
      const name = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 24)}"`;
      // Sideways, every part of the shell and every control outside the editor lies in the window; the page scrolls only up and down.
      const controls = '.titlebar, .titlebar button, .activitybar, .activitybar button, .sidebar, .sidebar button, .editorarea, '
        + '.bottompanel button, .statusbar, .statusbar button';
      for (const el of document.querySelectorAll(controls)) {
        const r = el.getBoundingClientRect();
        if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
        if (r.left < -0.5 || r.right > width + 0.5) problems.push(`${name(el)} at x ${Math.round(r.left)}–${Math.round(r.right)}`);
      }
      for (const el of [document.documentElement, document.body, document.getElementById('root')]) {
        if (el.scrollWidth > el.clientWidth + 1) problems.push(`${el.tagName.toLowerCase()} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);
      }
      // The window buttons are not covered, and the editor has room.
      for (const b of document.querySelectorAll('.titlebar__buttons .winbutton')) {
        const r = b.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!b.contains(hit)) problems.push(`${name(b)} covered by ${hit ? name(hit) : 'nothing'}`);
      }
      const editor = document.querySelector('.editorarea').getBoundingClientRect();
      if (editor.width < 100 || editor.height < 100) problems.push(`the editor is ${Math.round(editor.width)} × ${Math.round(editor.height)}`);
      return problems;
    });
    await page.screenshot({ path: path.join(scratch, 'main-320x256.png') });
    await context.close();
    assert.deepEqual(out, []);
  });

  // ------------------------- where the typing goes, at 320 × 256 and with large text
  await step('320 × 256 at display scale 2, also in Korean with text twice its size: the find field, the contact editor\'s field, '
    + 'the open port list and menu and the focus after the quit question lie wholly in the window', async () => {
    // Text twice its size as the window's text zoom makes it: no text under 24 pixels (most of the interface is 11 to 13).
    const profile = path.join(scratch, 'large-text-profile');
    fs.rmSync(profile, { recursive: true, force: true });
    fs.mkdirSync(path.join(profile, 'Default'), { recursive: true });
    fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify({ webkit: { webprefs: { minimum_font_size: 24 } } }));
    const viewport = { width: 320, height: 256 };
    const faults = [];
    for (const { lang, largeText } of [{ lang: 'en', largeText: false }, { lang: 'ko', largeText: true }]) {
      const context = largeText
        ? await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true, viewport, deviceScaleFactor: 2 })
        : await browser.newContext({ viewport, deviceScaleFactor: 2 });
      try {
        const page = await context.newPage();
        page.on('pageerror', (e) => pageErrors.push(String(e)));
        const { picks } = await routeInvokes(page, (body) => (body.cmd === 'list_serial_ports'
          ? { value: [{ name: '/dev/ttyNARROW0', description: 'test port' }, { name: '/dev/ttyNARROW1', description: 'test port' }] } : undefined));
        // The page in the language asked for, whatever the settings file says.
        await page.route('**/invoke', async (route) => {
          if (route.request().postDataJSON()?.cmd !== 'get_app_settings') return route.fallback();
          const answer = await (await route.fetch()).json();
          return route.fulfill({ json: { ...answer, value: { ...answer.value, language: lang } } });
        });
        const { showShell } = pageHelpers(page, picks);
        watch(page, scratch);
        await showShell(address, 'motor.vk2');
        await page.waitForFunction((l) => document.documentElement.lang === l, lang);
        await page.evaluate(installFocusView);
        const look = async (what) => {
          const view = await page.evaluate(() => window.__focusView());
          if (!view) faults.push(`${lang}: ${what}: no focus`);
          else for (const f of view.faults) faults.push(`${lang}: ${what}: ${view.name}: ${f}`);
        };
        const focusIn = (selector) => page.waitForFunction((s) => document.activeElement?.matches(s), selector);
        await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
        await page.waitForSelector('.ladder-grid g.ladder-cell');
        await page.click('.ladder-grid g.ladder-cell[data-row="1"][data-col="0"]');
        await focusIn('.ladder-grid');
        // Ctrl+F: the find field, with its caret.
        await page.keyboard.press('Control+f');
        await focusIn('.ladder-find input');
        await look('the find field');
        await page.keyboard.press('Escape');
        await focusIn('.ladder-grid');
        // F2 on a contact: the contact editor's field.
        await page.keyboard.press('F2');
        await focusIn('.cell-edit__input');
        await look('the contact editor\'s field');
        await page.keyboard.press('Escape');
        await focusIn('.ladder-grid');
        // The editor gives the keyboard back to the grid again in the frame after it closes: that frame first.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
        // The status bar's port list, opened by keys: the list and its focused port.
        await page.focus('.serial-picker__button');
        await page.keyboard.press('Enter');
        await focusIn('.serial-picker__option');
        await look('the port list\'s port');
        const list = await page.evaluate(() => {
          const r = document.querySelector('.serial-picker__menu').getBoundingClientRect();
          return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight ? null : [r.left, r.top, r.right, r.bottom].map(Math.round);
        });
        if (list) faults.push(`${lang}: the port list lies outside the window at ${JSON.stringify(list)}`);
        await page.keyboard.press('Escape');
        await focusIn('.serial-picker__button');
        await look('the port button after its list');
        // An edit, then File > Quit by keys: Escape on its question gives the focus back where it lies in view.
        await page.click('.ladder-grid g.ladder-cell[data-row="1"][data-col="0"]');
        await page.keyboard.press('F5');
        await page.waitForFunction(() => document.title.startsWith('●'));
        await page.focus('.serial-picker__button');
        await page.keyboard.press('F10');
        await page.waitForFunction(() => document.activeElement?.matches('.menubar__title[data-menu="file"]'));
        await page.keyboard.press('Enter');
        await page.keyboard.press('End');
        await focusIn('.menubar__dropdown .menu__item:last-child');
        await look('the File menu\'s last item');
        await page.keyboard.press('Enter');
        await page.waitForSelector('.modal-backdrop--confirm');
        await look('the quit question\'s button');
        await page.keyboard.press('Escape');
        await page.waitForSelector('.modal-backdrop--confirm', { state: 'detached' });
        await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body);
        await look('the focus after the quit question');
        await page.screenshot({ path: path.join(scratch, `narrow-${lang}.png`) });
      } finally {
        await context.close();
      }
    }
    assert.deepEqual(faults, []);
  });

  // ------------------------------------------------------- forced colours
  await step('in forced colours every control that Tab reaches shows where the focus is', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, forcedColors: 'active' });
    const page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    const { picks } = await routeInvokes(page);
    const { showShell } = pageHelpers(page, picks);
    watch(page, scratch);
    await showShell(address, 'motor.vk2');
    assert.ok(await page.evaluate(() => matchMedia('(forced-colors: active)').matches));
    if (await page.evaluate(() => !!document.activeElement?.closest('.monaco-editor'))) await page.keyboard.press('Escape');
    const unmarked = [];
    const seen = new Set();
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('Tab');
      const f = await page.evaluate(() => {
        const a = document.activeElement;
        if (!a || a === document.body) return null;
        const style = getComputedStyle(a);
        const text = (a.getAttribute('aria-label') || a.textContent || '').trim().slice(0, 30);
        return { id: `${a.tagName.toLowerCase()}.${[...a.classList].join('.')} ${text}`, text: /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName) || a.isContentEditable,
          mark: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 };
      });
      if (!f || seen.has(f.id)) break;
      seen.add(f.id);
      // A text field shows its caret; every other control needs an outline, which forced colours keep.
      if (!f.mark && !f.text) unmarked.push(f.id);
      if (f.id.startsWith('div.editorarea') || f.id.includes('monaco')) await page.keyboard.press('Escape');
    }
    assert.ok(seen.size > 10, `Tab reached ${seen.size} controls`);
    await page.focus('.splitter');
    assert.ok(await page.evaluate(() => { const s = getComputedStyle(document.activeElement); return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0; }),
      'the focused panel splitter has an outline');
    await context.close();
    assert.deepEqual(unmarked, [], 'controls without a focus mark in forced colours');
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
}
finish();
