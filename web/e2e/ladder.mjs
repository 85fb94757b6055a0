// The ladder editor in Chromium against the real studio over the loopback
// transport: a start/stop rung with seal-in drawn from the keyboard and
// with the mouse, address completion, a timer from the box-function
// dialog and one of its operands by symbol, undo and redo, find and
// replace across ladders, copy and paste between two pages through the
// studio's clipboard, save and reopen, the compiler's judgement of the
// drawn program, and power flow from monitoring frames delivered on the
// page's event stream. Live monitoring
// opens its session on a socat pseudo-terminal chosen as the board's port;
// the frames themselves come from the test. Screenshots of both display
// modes stay in the scratch folder.
//
//   node web/e2e/ladder.mjs <velka-studio> <scratch folder> [avrsim]
//
// With avrsim the drawn program, built by build_sketch, runs in the
// simulator on a pseudo-terminal; its monitoring frames, read from the
// terminal by the test's own decoder, reach the page as the serial
// session's events would, and the simulator's input pins drive the drawing.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { benchLadderFile, loadChromium, pageHelpers, projectText, scratchHome, scriptArgs, Skip, startSession, steps, until } from './rig.mjs';

const [studio, scratchArg, avrsim] = scriptArgs('web/e2e/ladder.mjs <velka-studio> <scratch folder> [avrsim]');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const work = path.join(scratch, 'work');
fs.mkdirSync(work);
const projectPath = path.join(work, 'Plant.vk2');
fs.writeFileSync(projectPath, projectText({
  name: 'Plant',
  memory: ['m_count = 16', 't_count = 4', 'd_count = 8'],
  monitoring: ['enabled = true', 'period_ms = 50'],
  codeName: 'main',
  code: `bool pumpOn = false;
int level = 0;

void setup() {
}

void loop() {
    ladderLoop();
    second();
}
`,
  rest: `
[[ladders]]
name = "ladderLoop"
cells = []

[[ladders]]
name = "second"
cells = []

[[symbols]]
address = "P0"
name = "Start"
comment = "Start push button"

[[symbols]]
address = "P1"
name = "Stop"
comment = "Stop push button"

[[symbols]]
address = "M0"
name = "Motor"
comment = "Motor contactor"

[[symbols]]
address = "T0"
name = "Delay"

[[symbols]]
address = "T2"
name = "Flush"
`,
}));

// The board's port: a pseudo-terminal pair from socat, so that live
// monitoring opens a real session; nothing is read from the other end.
const boardPort = path.join(scratch, 'ttyBOARD');
let socat = null;
if (spawnSync('socat', ['-V']).status === 0) {
  socat = spawn('socat', [`pty,raw,echo=0,link=${boardPort}`, `pty,raw,echo=0,link=${path.join(scratch, 'ttyPEER')}`], { stdio: 'ignore' });
  const end = Date.now() + 10000;
  while (!fs.existsSync(boardPort) && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
  if (!fs.existsSync(boardPort)) throw new Error('socat made no pseudo-terminal');
}

const { step, finish, watch } = steps();
const { address, browser, close } = await startSession(chromium, studio, [projectPath], env);
const pageErrors = [];

// Monitoring frames for the page: the event stream is answered by the test,
// a batch per connection, and the bridge reconnects after 50 ms.
const pendingEvents = [];
function frame({ p = [], m = [], d = [], t = [], millis = 1000 } = {}) {
  const pad = (xs, n) => [...xs, ...Array(Math.max(0, n - xs.length)).fill(false)];
  return {
    event: 'ladder:monitoring',
    payload: {
      port: '/dev/pts/test',
      frame: {
        snapshot: { p: pad(p, 8), m: pad(m, 16), c: [], t: [...t, 0, 0, 0, 0].slice(0, 4), d: [...d, ...Array(8).fill(0)].slice(0, 8), r: [], board_millis: millis, c_done: [], t_done: [false, false, false, false], caps: 0 },
        seq: 1,
      },
    },
  };
}

// The monitoring frame as the firmware sends it, read independently of the studio.
function crc8(bytes) {
  let c = 0;
  for (const b of bytes) {
    c ^= b;
    for (let i = 0; i < 8; i += 1) c = c & 0x80 ? ((c << 1) ^ 0x07) & 0xff : (c << 1) & 0xff;
  }
  return c;
}

function decodePayload(b) {
  if (b.length < 12) return null;
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const [np, nm, nc, nt, nd, nr] = [0, 1, 2, 3, 4, 5].map((i) => dv.getUint16(i * 2, true));
  let o = 12;
  const bits = (n) => {
    const out = [];
    for (let i = 0; i < n; i += 1) out.push(((b[o + (i >> 3)] >> (i & 7)) & 1) === 1);
    o += Math.ceil(n / 8);
    return out;
  };
  const words = (n) => {
    const out = [];
    for (let i = 0; i < n; i += 1) out.push(dv.getInt16(o + i * 2, true));
    o += n * 2;
    return out;
  };
  const end = 12 + Math.ceil(np / 8) + Math.ceil(nm / 8) + 2 * (nc + nt + nd) + 4 * nr;
  if (end > b.length) return null;
  const p = bits(np);
  const m = bits(nm);
  const c = words(nc);
  const t = words(nt);
  const d = words(nd);
  const r = [];
  for (let i = 0; i < nr; i += 1) r.push(dv.getFloat32(o + i * 4, true));
  o += 4 * nr;
  let boardMillis = 0;
  let cDone = [];
  let tDone = [];
  let caps = 0;
  if (b.length >= o + 4) {
    boardMillis = dv.getUint32(o, true);
    o += 4;
    if (b.length >= o + Math.ceil(nc / 8) + Math.ceil(nt / 8)) {
      cDone = bits(nc);
      tDone = bits(nt);
      caps = b.length > o ? b[o] : 0;
    }
  }
  return { p, m, c, t, d, r, board_millis: boardMillis, c_done: cDone, t_done: tDone, caps };
}

/** Takes the frames off the front of a byte buffer; answers them and the bytes left. */
function scanFrames(buffer) {
  const frames = [];
  let i = 0;
  while (i < buffer.length) {
    if (buffer[i] !== 0xaa) { i += 1; continue; }
    if (buffer.length - i < 6) break;
    if (buffer[i + 1] !== 0x55) { i += 1; continue; }
    const len = buffer[i + 3] | (buffer[i + 4] << 8);
    if (len > 4096) { i += 1; continue; }
    if (buffer.length - i < len + 7) break;
    const payload = buffer.subarray(i + 6, i + 6 + len);
    const snapshot = buffer[i + 2] === 1 && crc8(payload) === buffer[i + 6 + len] ? decodePayload(payload) : null;
    if (!snapshot) { i += 1; continue; }
    frames.push({ seq: buffer[i + 5], snapshot });
    i += len + 7;
  }
  return { frames, rest: buffer.subarray(i) };
}

function findFile(dir, suffix) {
  for (const entry of fs.existsSync(dir) ? fs.readdirSync(dir, { withFileTypes: true }) : []) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(full, suffix);
      if (found) return found;
    } else if (entry.name.endsWith(suffix)) return full;
  }
  return null;
}

async function preparePage(context) {
  const page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.route('**/events', (route) => {
    const body = `retry: 50\n\n${pendingEvents.splice(0).map((e) => `data: ${JSON.stringify(e)}\n\n`).join('')}`;
    return route.fulfill({ status: 200, headers: { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' }, body });
  });
  await page.goto(address);
  await page.waitForFunction(() => document.title.startsWith('Plant.vk2'), null, { timeout: 30000 });
  return page;
}

const cellSel = (r, c) => `.ladder-grid [data-row="${r}"][data-col="${c}"]`;

try {
  const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
  if (socat) await context.addInitScript((p) => { if (!localStorage.getItem('velka:serialPort')) localStorage.setItem('velka:serialPort', p); }, boardPort);
  const page = await preparePage(context);
  watch(page, scratch);
  const { invoke } = pageHelpers(page);
  const label = (r, c) => page.locator(`g.ladder-cell[data-row="${r}"][data-col="${c}"] [role="gridcell"]`).getAttribute('aria-label');
  const kindAt = (r, c) => page.locator(`g.ladder-cell[data-row="${r}"][data-col="${c}"]`).getAttribute('data-kind');
  const clickCell = (r, c, options) => page.click(cellSel(r, c), options);
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const saved = async () => {
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => !document.title.startsWith('●'));
    const answer = await invoke('open_project', { path: projectPath });
    assert.ok(answer.ok, JSON.stringify(answer.value));
    return answer.value;
  };
  const contactEdit = async (text) => {
    await page.waitForSelector('.cell-edit--pin input');
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.cell-edit--pin', { state: 'detached' });
  };

  await step('the ladder tab shows the grid: 8 rows, 12 columns, the hint in the status line', async () => {
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.waitForSelector('.ladder-grid');
    assert.equal(await page.locator('.ladder-grid .ladder-grid__row-label').count(), 8);
    assert.equal(await page.locator('.ladder-grid rect.ladder-empty-cell[data-row="1"]').count(), 12);
    assert.match(await page.textContent('.ladder-editor__status'), /^Click a cell or move with arrow keys/);
  });

  // The grid's cursor as a screen reader meets it: the grid's active
  // descendant is the cursor's cell, and that cell alone is selected.
  const cursorCell = () => page.evaluate(() => {
    const grid = document.querySelector('.ladder-grid');
    const id = grid.getAttribute('aria-activedescendant');
    const cell = id ? document.getElementById(id) : null;
    const place = (c) => c.closest('[data-row][data-col]').dataset;
    const selected = [...grid.querySelectorAll('[role="gridcell"][aria-selected="true"]')].map((c) => `${place(c).row}:${place(c).col}`);
    if (!cell || !grid.contains(cell) || cell.getAttribute('role') !== 'gridcell') return { at: null, selected };
    return { at: `${place(cell).row}:${place(cell).col}`, label: cell.getAttribute('aria-label'), selected, focused: document.activeElement === grid };
  });
  const cursorAt = async (at, selected = [at]) => {
    await until(async () => (await cursorCell()).at === at, `the active descendant on ${at}`)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await cursorCell())}`); });
    assert.deepEqual((await cursorCell()).selected.sort(), [...selected].sort());
  };
  const openByEnter = async (index) => {
    await page.focus(`.tree__row[data-kind="ladder"][data-index="${index}"]`);
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => document.activeElement?.classList.contains('ladder-grid')), 'the grid has the focus');
  };

  await step('a ladder opened from the tree with Enter starts on its first cell, so F2 acts at once; another ladder opened so starts on its first cell too, the selection going with the tab change', async () => {
    await openByEnter(0);
    await cursorAt('1:0');
    assert.equal((await cursorCell()).label, 'Empty cell at row 1, col 0');
    assert.match(await page.textContent('.ladder-editor__status'), /R1 C0 · Empty cell/);
    await page.keyboard.press('F2');
    await page.waitForSelector('.cell-edit--pin input');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cell-edit--pin', { state: 'detached' });
    assert.equal(await kindAt(1, 0), 'ContactA');
    await page.keyboard.press('Control+z');
    await page.waitForSelector('g.ladder-cell[data-row="1"][data-col="0"]', { state: 'detached' });
    for (const key of ['ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowRight']) await page.keyboard.press(key);
    await cursorAt('2:3');
    await openByEnter(1);
    await cursorAt('1:0');
    assert.match(await page.textContent('.ladder-editor__status'), /R1 C0 · Empty cell/);
    // Back to the first ladder by the tree's mouse: no cell is selected there.
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await until(async () => (await cursorCell()).at === null, 'the selection cleared by the tab change');
    assert.match(await page.textContent('.ladder-editor__status'), /^Click a cell or move with arrow keys/);
    // A press of the mouse picks its own cell.
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await clickCell(3, 4);
    await cursorAt('3:4');
  });

  await step('a start/stop rung with seal-in from the keyboard; p0 becomes P0, a symbol comes from completion', async () => {
    await clickCell(1, 0);
    await page.keyboard.press('F2');
    await contactEdit('p0');
    assert.equal(await label(1, 0), 'NO Contact cell at row 1, col 0: Start, P0');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('F3');
    await page.waitForSelector('.cell-edit--pin input');
    await page.keyboard.type('st');
    await page.waitForSelector('.pin-autocomplete__option');
    const offered = await page.locator('.pin-autocomplete__option .pin-autocomplete__index').allTextContents();
    assert.deepEqual(offered, ['Start', 'Stop']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    await page.waitForSelector('.cell-edit--pin', { state: 'detached' });
    assert.equal(await label(1, 1), 'NC Contact cell at row 1, col 1: Stop, P1');
    await page.keyboard.press('F9');
    await contactEdit('Motor');
    assert.equal(await label(1, 11), 'Output Coil cell at row 1, col 11: Motor, M0');
    for (let c = 2; c <= 10; c += 1) assert.equal(await kindAt(1, c), 'LineH');
    await clickCell(2, 0);
    await page.keyboard.press('F2');
    await contactEdit('m0');
    await clickCell(1, 0);
    await page.keyboard.press('F6');
    assert.equal(await label(1, 0), 'NO Contact cell at row 1, col 0: Start, P0 (linked to below)');
    assert.equal(await page.locator('.ladder-link-layer line').count(), 1);
  });

  await step('a second rung with the mouse: tools dragged onto the grid, edits by double-click', async () => {
    await page.dragAndDrop('.ladder-toolbar__button[data-kind="ContactA"]', cellSel(4, 0));
    assert.equal(await kindAt(4, 0), 'ContactA');
    await page.dblclick(`g.ladder-cell[data-row="4"][data-col="0"]`);
    await contactEdit('P2');
    await page.dragAndDrop('.ladder-toolbar__button[data-kind="LineH"]', cellSel(4, 1));
    await page.dragAndDrop('.ladder-toolbar__button[data-kind="OutCoil"]', cellSel(4, 2));
    await page.dblclick(`g.ladder-cell[data-row="4"][data-col="2"]`);
    await contactEdit('M1');
    await clickCell(4, 0);
    await page.click('.ladder-toolbar__button[data-kind="ContactB"]');
    assert.equal(await label(4, 0), 'NC Contact cell at row 4, col 0: P2');
    await page.click('.ladder-toolbar__button[data-kind="ContactA"]');
    // A drag across three rows and three columns selects nine positions.
    await page.hover(cellSel(1, 0));
    await page.mouse.down();
    const box = await page.locator(cellSel(3, 2)).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
    assert.equal(await page.locator('.ladder-marquee').count(), 1);
    await page.mouse.up();
    assert.equal(await page.locator('.ladder-cell--selected, .ladder-empty-cell--selected').count(), 9);
    await clickCell(5, 5);
  });

  await step('an on-delay timer from the box-function dialog', async () => {
    await clickCell(6, 0);
    await page.keyboard.press('F2');
    await contactEdit('M1');
    await page.keyboard.press('\\');
    await page.waitForSelector('.cell-edit--func');
    assert.equal(await page.locator('.command-palette__category[aria-pressed="true"]').textContent(), 'Timer');
    await page.click('.command-palette__item[data-keyword="TON"]');
    assert.equal(await page.inputValue('.cell-edit--func input'), 'TON T0 100');
    assert.match(await page.textContent('.plc-desc-panel h3'), /On Delay Timer/);
    await page.keyboard.press('Tab');
    await page.keyboard.type('1m10s');
    assert.match(await page.textContent('.plc-desc-panel__preview'), /1m10s = 70s = 7000 ticks/);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.cell-edit--func', { state: 'detached' });
    assert.equal(await label(6, 11), 'Box Function cell at row 6, col 11: TON T0 1m10s');
    assert.equal(await page.textContent(`g.ladder-cell[data-row="6"][data-col="11"] .ladder-cell__func-head`), 'TON');
  });

  // Each row as a screen reader builds it: the table's cell at each column. The browser places a
  // row's cells in order, each over its aria-colspan columns (a column index places nothing), and a
  // cell over several columns is the answer for each of them; a cell the page never shows is passed over.
  const readRows = () => page.evaluate(() => [...document.querySelectorAll('.ladder-grid svg.ladder-row')].map((row) => {
    const columns = [];
    for (const c of row.querySelectorAll('[role="gridcell"]')) {
      const { width, height } = c.getBoundingClientRect();
      const cell = { index: Number(c.getAttribute('aria-colindex')), label: c.getAttribute('aria-label'), shown: width > 0 && height > 0,
        empty: c.classList.contains('ladder-empty-cell') || c.classList.contains('ladder-empty-stretch') };
      for (let k = 0; k < Number(c.getAttribute('aria-colspan') ?? 1); k++) columns.push(cell);
    }
    return {
      // The drawn cells a reader meets: each by its own name, a run of plain wires as one.
      row: row.dataset.row, rowIndex: row.getAttribute('aria-rowindex'),
      drawn: row.querySelectorAll('g.ladder-cell [role="gridcell"], rect.ladder-wire-run').length, columns,
      // The wires of a run draw and stay out of readers' reach.
      silent: [...row.querySelectorAll('g.ladder-cell rect.ladder-cell__hit:not([role])')].every((c) => c.getAttribute('aria-hidden') === 'true'
        && c.closest('g.ladder-cell').dataset.kind === 'LineH'),
      // An empty position's hit area is out of reach, or a cell by its own name alone: the cursor
      // never lands on a cell whose name changes as it does (a screen reader would say the old one).
      positions: [...row.querySelectorAll('rect.ladder-empty-cell')].map((c) => (c.getAttribute('role')
        ? c.getAttribute('role') === 'gridcell' && c.getAttribute('aria-label') === `Empty cell at row ${c.dataset.row}, col ${c.dataset.col}`
        : c.getAttribute('aria-hidden') === 'true' && !c.hasAttribute('aria-label'))),
    };
  }));
  // What a reader hears of each row: every column held, each name once and in the column it gives
  // (a box by its anchor, a stretch by its first column), every empty position named once at most.
  const heardRows = async () => {
    const rows = await readRows();
    assert.ok(rows.length >= 8);
    for (const r of rows) {
      assert.equal(r.rowIndex, r.row);
      assert.equal(r.columns.length, 12, `row ${r.row} holds the 12 columns`);
      assert.ok(r.positions.every(Boolean), `row ${r.row}: an empty position is out of reach or a cell of its own name`);
      const heard = [];
      const named = new Set();
      for (const [k, c] of r.columns.entries()) {
        if (!c.shown) {
          assert.equal(c.label, null, `row ${r.row}, column ${k}: a cell never shown has no name`);
          continue;
        }
        heard.push(c);
        assert.equal(c.index, k + 1, `row ${r.row}: the cell at column ${k} is ${JSON.stringify(c)}`);
        const stretch = /cells at row (\d+), col (\d+) to (\d+)$/.exec(c.label);
        const one = /at row (\d+), col (\d+)\b/.exec(c.label);
        assert.ok(stretch || one, c.label);
        const [, row, from, to] = stretch ?? [...one, one[2]];
        assert.equal(row, r.row, c.label);
        assert.equal(Number(from), k, c.label);
        if (c.empty) for (let p = Number(from); p <= Number(to); p++) {
          assert.ok(!named.has(p), `row ${r.row}: position ${p} named once`);
          named.add(p);
        }
      }
      assert.equal(new Set(heard.map((c) => c.label)).size, heard.length, `row ${r.row}: no name twice: ${heard.map((c) => c.label)}`);
      assert.equal(heard.filter((c) => !c.empty).length, r.drawn, `row ${r.row}: every drawn cell is heard, a run of wires once`);
      assert.ok(r.silent, `row ${r.row}: only the wires of a run are out of reach`);
    }
    // The browser's own accessibility tree names the same cells, row by row in the same order.
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    await cdp.detach();
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const grid = nodes.find((n) => n.role?.value === 'grid' && n.name?.value === 'Ladder Grid');
    const names = (n) => (n.role?.value === 'gridcell' && n.name?.value ? [n.name.value] : (n.childIds ?? []).flatMap((id) => (byId.has(id) ? names(byId.get(id)) : [])));
    const axRows = (grid.childIds ?? []).map((id) => byId.get(id)).filter((n) => n?.role?.value === 'row').map(names);
    assert.deepEqual(axRows, rows.map((r) => r.columns.filter((c, k) => c.shown && r.columns.indexOf(c) === k).map((c) => c.label)));
    return rows;
  };
  await step('a screen reader reads each row by the cell at each column: every column held, each drawn cell once, each stretch of empty positions once as one cell, a position the cursor or the selection has been on as a cell of its own, no name twice and none kept after its columns change; the active descendant and the selection follow the cursor', async () => {
    const rows = await heardRows();
    assert.equal(rows.find((r) => r.row === '2').columns[0].label, 'NO Contact cell at row 2, col 0: Motor, M0');
    assert.ok(rows.some((r) => r.columns.some((c) => c.label?.startsWith('Empty cells at row '))), 'a stretch of empty positions is one cell');
    // Of the 96 positions, the drawn cells, the few the cursor and the selection have been on, and a cell for each stretch.
    const met = rows.reduce((n, r) => n + new Set(r.columns.filter((c) => c.shown)).size, 0);
    assert.ok(met < 48, `${met} cells for screen readers`);
    // The timer's box in row 6 is one cell at its anchor in the last column; the columns it covers left of it are held unnamed.
    const row6 = rows.find((r) => r.row === '6').columns;
    assert.equal(row6[11].label, 'Box Function cell at row 6, col 11: TON T0 1m10s');
    // (The box's first column is where its hit area starts: the unnamed columns left of it may also
    // be those of the run of wires that leads to it, held by the run's one cell.)
    const boxFirst = await page.evaluate(() => {
      // The contact in column 0 gives the grid's left edge and the width of a column.
      const hit = (col) => document.querySelector(`.ladder-grid g.ladder-cell[data-row="6"][data-col="${col}"] rect.ladder-cell__hit`);
      const contact = hit(0);
      return Math.round((hit(11).x.baseVal.value - contact.x.baseVal.value) / contact.width.baseVal.value);
    });
    assert.ok(boxFirst < 11 && row6.slice(boxFirst, 11).every((c) => !c.shown), JSON.stringify(row6));
    // A stretch's cell keeps its name for as long as it lives: a change of its columns is a new cell.
    await page.evaluate(() => { for (const c of document.querySelectorAll('.ladder-grid .ladder-empty-stretch')) c.firstName = c.getAttribute('aria-label'); });
    await clickCell(2, 0);
    await cursorAt('2:0');
    await page.keyboard.press('ArrowRight');
    await cursorAt('2:1');
    await page.keyboard.press('Shift+ArrowRight');
    await cursorAt('2:2', ['2:1', '2:2']);
    await page.keyboard.press('ArrowDown');
    await cursorAt('3:2');
    const relabelled = await page.evaluate(() => [...document.querySelectorAll('.ladder-grid .ladder-empty-stretch')]
      .filter((c) => c.firstName !== undefined && c.firstName !== c.getAttribute('aria-label')).map((c) => [c.firstName, c.getAttribute('aria-label')]));
    assert.deepEqual(relabelled, []);
    const row3 = (await heardRows()).find((r) => r.row === '3').columns;
    assert.equal(row3[2].label, 'Empty cell at row 3, col 2');
    assert.match(row3[3].label ?? '', /^(Empty cells at row 3, col 3 to \d+|.* at row 3, col 3\b.*)$/);
    // The positions the cursor and the selection left stay cells of their own, no longer selected.
    const position = (r, c) => page.evaluate(([r, c]) => {
      const el = document.querySelector(`.ladder-grid rect.ladder-empty-cell[data-row="${r}"][data-col="${c}"]`);
      return { role: el.getAttribute('role'), selected: el.getAttribute('aria-selected'), label: el.getAttribute('aria-label') };
    }, [r, c]);
    assert.deepEqual(await position(2, 2), { role: 'gridcell', selected: 'false', label: 'Empty cell at row 2, col 2' });
    assert.deepEqual(await position(2, 10), { role: null, selected: null, label: null });
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await cursorAt('1:2');
    await clickCell(6, boxFirst - 1);
    await page.keyboard.press('ArrowRight');
    await cursorAt('6:11');
    assert.equal((await cursorCell()).label, 'Box Function cell at row 6, col 11: TON T0 1m10s');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    await cursorAt('6:11');
    assert.equal((await cursorCell()).focused, true);
  });

  await step('completion: the timer\'s done bit, board pins with their English descriptions, a call stepped through by Tab', async () => {
    await page.dblclick('g.ladder-cell[data-row="6"][data-col="0"]');
    await page.waitForSelector('.cell-edit--pin input');
    const offered = () => page.locator('.pin-autocomplete__option .pin-autocomplete__index').allTextContents();
    await page.fill('.cell-edit--pin input', '');
    await page.keyboard.type('T');
    await page.waitForSelector('.pin-autocomplete__option');
    assert.deepEqual(await offered(), ['T0']);
    await page.fill('.cell-edit--pin input', '');
    await page.keyboard.type('P1');
    await page.waitForSelector('.pin-autocomplete__option');
    assert.deepEqual((await offered()).slice(0, 3), ['P1', 'P10', 'P11']);
    await page.fill('.cell-edit--pin input', 'P5');
    assert.equal(await page.textContent('.cell-edit--pin [data-meta="description"]'), 'Digital input 5 (24 V DC)');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cell-edit--pin', { state: 'detached' });
    assert.equal(await label(6, 0), 'NO Contact cell at row 6, col 0: M1');
    await page.dblclick('g.ladder-cell[data-row="6"][data-col="11"]');
    await page.waitForSelector('.cell-edit--func input');
    await page.fill('.cell-edit--func input', '');
    await page.keyboard.type('D0 = ma');
    await page.waitForSelector('.pin-autocomplete__option[title^="map("]');
    while (!(await page.locator('.pin-autocomplete__option.is-highlighted[title^="map("]').count())) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    const selected = () => page.$eval('.cell-edit--func input', (el) => el.value.slice(el.selectionStart, el.selectionEnd));
    assert.equal(await page.inputValue('.cell-edit--func input'), 'D0 = map(value, fromLow, fromHigh, toLow, toHigh)');
    assert.equal(await selected(), 'value');
    await page.keyboard.press('Tab');
    assert.equal(await selected(), 'fromLow');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cell-edit--func', { state: 'detached' });
    assert.equal(await label(6, 11), 'Box Function cell at row 6, col 11: TON T0 1m10s');
  });

  await step('Shift+Enter on the timer operand picks a timer symbol; its address replaces that operand', async () => {
    // At the operand's place: the texts take no pointer, the click lands on the cell's hit area under them.
    await page.locator('g.ladder-cell[data-row="6"][data-col="11"] text.ladder-cell__code', { hasText: /^T0$/ }).first().click({ force: true });
    await page.keyboard.press('Shift+Enter');
    await page.waitForSelector('.cell-edit--symbol .pin-autocomplete__option');
    assert.equal(await page.inputValue('.cell-edit--symbol input'), 'Delay');
    assert.deepEqual(await page.locator('.pin-autocomplete__option .pin-autocomplete__index').allTextContents(), ['Delay', 'Flush']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.cell-edit--symbol', { state: 'detached' });
    assert.equal(await label(6, 11), 'Box Function cell at row 6, col 11: TON T2 1m10s');
  });

  await step('an Arduino variable in a contact: a misuse is refused with its reason, a bit variable is taken', async () => {
    await clickCell(7, 0);
    await page.keyboard.press('F2');
    await page.waitForSelector('.cell-edit--pin input');
    await page.keyboard.type('lev');
    await page.waitForSelector('.pin-autocomplete__option');
    assert.deepEqual(await page.locator('.pin-autocomplete__option .pin-autocomplete__index').allTextContents(), ['level.']);
    await page.keyboard.press('Tab');
    assert.equal(await page.inputValue('.cell-edit--pin input'), 'level.');
    await page.fill('.cell-edit--pin input', 'level');
    assert.match(await page.textContent('.cell-edit__warning--error'), /cannot be used as a contact directly/);
    await page.keyboard.press('Enter');
    await page.locator('.toast--error').last().waitFor();
    assert.equal(await page.locator('.cell-edit--pin').count(), 1, 'the editor stays open');
    await page.fill('.cell-edit--pin input', 'pumpOn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.cell-edit--pin', { state: 'detached' });
    assert.equal(await label(7, 0), 'NO Contact cell at row 7, col 0: pumpOn');
    assert.equal(await page.locator('g.ladder-cell[data-row="7"][data-col="0"] .ladder-cell__code--cvar').count(), 1);
    await page.keyboard.press('F9');
    await contactEdit('M3');
    await page.click('.toast--error .toast__close', { timeout: 1000 }).catch(() => {});
  });

  let drawn;
  await step('save, reopen: the same ladder; the compiler accepts the drawn program', async () => {
    drawn = await saved();
    const cells = drawn.ladders[0].cells.filter((c) => c.type !== 'None');
    assert.ok(cells.some((c) => c.row === 1 && c.col === 1 && c.type === 'ContactB' && c.code === 'P1' && c.pending === 'Stop'));
    assert.ok(cells.some((c) => c.row === 1 && c.col === 0 && c.link_to_below === true));
    // The names of the cells other than plain wires (which a reader meets one by one only where the
    // cursor has been, and as runs elsewhere).
    const names = () => page.locator('.ladder-grid g.ladder-cell [role="gridcell"]').evaluateAll((all) => all
      .map((g) => g.getAttribute('aria-label')).filter((n) => !n.startsWith('Horizontal Line cell')));
    const before = await names();
    await page.reload();
    await page.waitForFunction(() => document.title.startsWith('Plant.vk2'));
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.waitForSelector('.ladder-grid g.ladder-cell');
    const after = await names();
    assert.deepEqual(after, before);
    const issues = await invoke('validate_ladder', { project: drawn, boardId: 'plc2560', checkDuplicateCoils: true, ladderEnabled: true, language: 'en' });
    assert.ok(issues.ok, JSON.stringify(issues.value));
    const errors = issues.value.filter((i) => (i.severity ?? i.level ?? 'error') === 'error');
    assert.deepEqual(errors, []);
    // The compiler judges the variable the editor refused the same way.
    const misuse = structuredClone(drawn);
    misuse.ladders[0].cells = misuse.ladders[0].cells.map((c) => (c.row === 7 && c.col === 0 ? { ...c, code: 'level' } : c));
    const refused = await invoke('validate_ladder', { project: misuse, boardId: 'plc2560', checkDuplicateCoils: true, ladderEnabled: true, language: 'en' });
    assert.ok(refused.ok && refused.value.some((i) => (i.severity ?? 'error') === 'error' && JSON.stringify(i).includes('level')), JSON.stringify(refused.value));
  });

  await step('build_sketch builds the drawn program', async () => {
    const answer = await invoke('build_sketch', { project: drawn, boardId: 'plc2560', checkDuplicateCoils: true, ladderEnabled: true });
    assert.ok(answer.ok, JSON.stringify(answer.value).slice(0, 400));
    assert.equal(answer.value.success, true, `${answer.value.error}\n${String(answer.value.log).slice(-800)}`);
  });

  await step('undo and redo across 51 edits allow 50 undos', async () => {
    // Each link on an empty position makes the grid one row longer, so the next row is there to click.
    for (let i = 0; i < 51; i += 1) {
      await clickCell(8 + Math.floor(i / 12), i % 12);
      await page.keyboard.press('F6');
    }
    const links = () => page.locator('.ladder-link-layer line').evaluateAll((all) => all.filter((l) => Number(l.dataset.link.split(':')[0]) >= 8).length);
    assert.equal(await links(), 51);
    for (let i = 0; i < 55; i += 1) await page.keyboard.press('Control+z');
    assert.equal(await links(), 1);
    for (let i = 0; i < 55; i += 1) await page.keyboard.press('Control+y');
    assert.equal(await links(), 51);
  });

  await step('Replace All across two ladders is one undo step and one toast', async () => {
    await page.click('.tree__row[data-kind="ladder"][data-index="1"]');
    await page.waitForSelector('.ladder-grid');
    await clickCell(1, 0);
    await page.keyboard.press('F2');
    await contactEdit('M0');
    await page.keyboard.press('F9');
    await contactEdit('M2');
    await clickCell(1, 0);
    await page.keyboard.press('Control+f');
    await page.waitForSelector('.ladder-find');
    assert.equal(await page.inputValue('.ladder-find input[aria-label="Find"]'), 'M0');
    assert.equal(await page.textContent('.ladder-find__count'), '1/3');
    // The first match is in the first ladder: the bar brings that tab forward and selects the match there,
    // the tab change clearing the selection before, not after.
    const followed = async (ladder, count) => {
      await until(async () => (await page.getAttribute('.tree__row[data-kind="ladder"].is-active', 'data-index')) === String(ladder)
        && /· M0$/.test(await page.textContent('.ladder-editor__status')), `the match in ladder ${ladder} selected`)
        .catch(async (e) => { throw new Error(`${e.message}: ${await page.textContent('.ladder-editor__status')}`); });
      assert.equal(await page.textContent('.ladder-find__count'), count);
      assert.match((await cursorCell()).label ?? '', /: (Motor, )?M0$/);
    };
    await followed(0, '1/3');
    for (const [ladder, count] of [[0, '2/3'], [1, '3/3'], [0, '1/3']]) {
      await page.click('.ladder-find button[aria-label="Next"]');
      await followed(ladder, count);
    }
    await page.fill('.ladder-find input[aria-label="Replace"]', 'M5');
    const toastsBefore = await page.locator('.toast').count();
    await page.click('.ladder-find button:has-text("Replace All")');
    await page.waitForFunction(() => [...document.querySelectorAll('.toast__message')].some((t) => t.textContent === '3 replaced'));
    assert.equal(await page.locator('.toast').count(), toastsBefore + 1);
    const project = await saved();
    const codes = project.ladders.flatMap((l) => l.cells.map((c) => c.code)).filter(Boolean);
    assert.ok(!codes.includes('M0') && codes.filter((c) => c === 'M5').length === 3, codes.join(','));
    await page.keyboard.press('Escape');
    await page.click('.ladder-grid', { position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    const back = await saved();
    assert.equal(back.ladders.flatMap((l) => l.cells.map((c) => c.code)).filter((c) => c === 'M0').length, 3);
  });

  await step('copy in one page and paste in a second through the studio clipboard', async () => {
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await clickCell(1, 0);
    await page.click(cellSel(2, 1), { modifiers: ['Shift'] });
    await page.keyboard.press('Control+c');
    // The copy reaches the clipboard through a command of its own: read until it has.
    let clip;
    await until(async () => {
      clip = await invoke('plugin:clipboard|read_text');
      return !clip.ok || !!clip.value;
    }, 'the copy on the clipboard', 5000).catch(() => {});
    assert.ok(clip.ok, `the clipboard answers: ${JSON.stringify(clip.value)}`);
    assert.match(clip.value, /^VELKA-LADDER-CLIP v1 \{"cells":\[\{"dRow":0,"dCol":0,"type":"ContactA","code":"P0","link_to_below":true\}/);
    const second = await preparePage(context);
    await second.click('.tree__row[data-kind="ladder"][data-index="1"]');
    await second.click(cellSel(3, 0));
    await second.keyboard.press('Control+v');
    await second.waitForSelector(`g.ladder-cell[data-row="3"][data-col="0"]`);
    assert.equal(await second.locator(`g.ladder-cell[data-row="3"][data-col="0"] [role="gridcell"]`).getAttribute('aria-label'), 'NO Contact cell at row 3, col 0: Start, P0 (linked to below)');
    assert.equal(await second.locator(`g.ladder-cell[data-row="4"][data-col="0"] [role="gridcell"]`).getAttribute('aria-label'), 'NO Contact cell at row 4, col 0: Motor, M0');
    await second.close();
  });

  await step('the context menu uploads and writes values: the value-write popup stands beside the cell, its close gives the grid the keys', async () => {
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.click(cellSel(1, 11), { button: 'right' });
    const items = await page.locator('.context-menu [role="menuitem"]').allTextContents();
    assert.ok(items.some((i) => i.startsWith('Upload')) && items.some((i) => i.startsWith('Write Value to Arduino')), items.join(' | '));
    await page.click('.context-menu [role="menuitem"]:has-text("Write Value to Arduino")');
    await page.waitForSelector('.memory-force-popup');
    assert.equal(await page.inputValue('.memory-force-popup input[aria-label="Memory address to write"]'), 'M0');
    const cell = await page.locator(cellSel(1, 11)).boundingBox();
    const popup = await page.locator('.memory-force-popup').boundingBox();
    assert.ok(Math.abs(popup.y - cell.y) < 1 && (popup.x >= cell.x + cell.width || popup.x + popup.width <= cell.x), JSON.stringify({ cell, popup }));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.memory-force-popup', { state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.classList.contains('ladder-grid'));
  });

  await step('power flow from monitoring frames: the contact and the coil follow P0 and M0, then go stale', async () => {
    if (!socat) throw new Skip('socat is not installed (scripts/setup)');
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.click(cellSel(8, 8), { button: 'right' });
    await page.click('.context-menu [role="menuitem"]:has-text("Monitoring ON")');
    // The switch of the serial feature: the session is open before frames count.
    await page.waitForSelector('.ladder-grid__rail--energized', { state: 'attached', timeout: 10000 });
    const energised = (r, c) => page.locator(`g.ladder-cell[data-row="${r}"][data-col="${c}"]`).evaluate((g) => g.classList.contains('ladder-cell--energized'));
    const waitEnergised = (r, c, on) => page.waitForFunction(([rr, cc, o]) => {
      const g = document.querySelector(`g.ladder-cell[data-row="${rr}"][data-col="${cc}"]`);
      return !!g && g.classList.contains('ladder-cell--energized') === o;
    }, [r, c, on], { timeout: 5000 });
    pendingEvents.push(frame({ p: [true], m: [true] }));
    await waitEnergised(1, 0, true);
    await waitEnergised(1, 11, true);
    assert.equal(await energised(1, 5), true);
    await page.screenshot({ path: path.join(scratch, 'ladder-live-addr-sym.png') });
    pendingEvents.push(frame({ p: [false], m: [false] }));
    await waitEnergised(1, 0, false);
    await waitEnergised(1, 11, false);
    assert.equal(await energised(1, 1), true, 'the stop contact (B contact, P1 off) conducts');
    // No more frames: after 500 ms the values stay on display.
    pendingEvents.push(frame({ p: [true], m: [true] }));
    await waitEnergised(1, 0, true);
    await page.waitForTimeout(800);
    assert.equal(await energised(1, 0), true);
  });

  await step('power flow end to end: the drawn program in the simulator drives the drawing', async () => {
    if (!avrsim || !fs.existsSync(avrsim)) throw new Skip('no simulator built');
    const elf = findFile(path.join(scratch, 'run'), '.elf');
    assert.ok(elf, 'build_sketch left its firmware in the run folder');
    const sim = spawn(avrsim, [elf], { stdio: ['pipe', 'pipe', 'pipe'] });
    const answers = [];
    let uart = null;
    let ready;
    const readyNow = new Promise((r) => { ready = r; });
    let out = '';
    sim.stdout.setEncoding('utf8');
    sim.stdout.on('data', (chunk) => {
      out += chunk;
      let nl;
      while ((nl = out.indexOf('\n')) >= 0) {
        const line = out.slice(0, nl).trim();
        out = out.slice(nl + 1);
        const m = /^uart0 (\S+)/.exec(line);
        if (m) uart = m[1];
        else if (line === 'ready') ready();
        else if (/^(ok|error)\b/.test(line)) answers.shift()?.(line);
      }
    });
    const command = (line) => new Promise((resolve) => { answers.push(resolve); sim.stdin.write(`${line}\n`); });
    let latest = null;
    let stream = null;
    try {
      await Promise.race([readyNow, new Promise((_, reject) => setTimeout(() => reject(new Error('the simulator did not start')), 20000))]);
      let buffer = Buffer.alloc(0);
      stream = fs.createReadStream(uart);
      stream.on('data', (chunk) => {
        const { frames, rest } = scanFrames(Buffer.concat([buffer, chunk]));
        buffer = Buffer.from(rest);
        for (const f of frames) {
          latest = f.snapshot;
          pendingEvents.push({ event: 'ladder:monitoring', payload: { port: uart, frame: f } });
          if (pendingEvents.length > 4) pendingEvents.splice(0, pendingEvents.length - 4);
        }
      });
      stream.on('error', () => {});
      const shows = (r, c, on) => page.waitForFunction(([rr, cc, o]) => {
        const g = document.querySelector(`g.ladder-cell[data-row="${rr}"][data-col="${cc}"]`);
        return !!g && g.classList.contains('ladder-cell--energized') === o;
      }, [r, c, on], { timeout: 30000 });
      await until(() => latest !== null, 'the first frame', 30000);
      await shows(1, 0, false);
      assert.equal(latest.p[0], false);
      // Start: P0 (PA0) on; the contact and the coil turn energised within 500 ms of board time.
      const before = latest.board_millis;
      assert.equal(await command('set-pin A0 1'), 'ok');
      await shows(1, 0, true);
      await shows(1, 11, true);
      const shownAt = latest.board_millis;
      assert.ok(shownAt - before <= 500, `energised ${shownAt - before} ms of board time after the input`);
      // Released, the contact opens and the coil holds itself.
      assert.equal(await command('set-pin A0 0'), 'ok');
      await shows(1, 0, false);
      assert.equal(await page.locator('g.ladder-cell[data-row="1"][data-col="11"]').evaluate((g) => g.classList.contains('ladder-cell--energized')), true);
      // Stop (P1, PA1): the B contact opens and the coil drops out.
      assert.equal(await command('set-pin A1 1'), 'ok');
      await shows(1, 1, false);
      await shows(1, 11, false);
      assert.equal(await command('set-pin A1 0'), 'ok');
      await shows(1, 1, true);
      await page.screenshot({ path: path.join(scratch, 'ladder-live-simulator.png') });
      // The board stops: no more frames; 500 ms later the last values are still drawn.
      await command('quit');
      await new Promise((r) => setTimeout(r, 900));
      assert.equal(await page.locator('g.ladder-cell[data-row="1"][data-col="1"]').evaluate((g) => g.classList.contains('ladder-cell--energized')), true);
    } finally {
      stream?.destroy();
      if (sim.exitCode === null) sim.kill('SIGKILL');
    }
  });

  await step('screenshots of every element kind, box functions and live values in both display modes', async () => {
    // Without the sidebar and the bottom panel the whole drawing is in view.
    const sidebar = async (open) => {
      if ((await page.getAttribute('.shell', 'data-sidebar-open')) !== String(open)) await page.keyboard.press('Control+b');
      if ((await page.getAttribute('.shell', 'data-panel-open')) !== String(open)) await page.keyboard.press('Control+j');
    };
    const monitoringOn = async () => {
      if (!(await page.locator('.ladder-grid__rail--energized').count())) {
        await page.click(cellSel(5, 5), { button: 'right' });
        await page.click('.context-menu [role="menuitem"]:has-text("Monitoring ON")');
        await page.waitForSelector('.ladder-grid__rail--energized', { state: 'attached', timeout: 10000 });
      }
      pendingEvents.push(frame({ p: [true, false, true], m: [true, true], d: [7, 3, 10], t: [0, 150, 0, 0] }));
      await page.waitForSelector('g.ladder-cell--energized', { state: 'attached', timeout: 10000 });
      await page.waitForSelector('.ladder-cell__func-part--value', { state: 'attached', timeout: 10000 });
      await frames();
    };
    const home = async () => {
      await clickCell(5, 5);
      await page.$eval('.ladder-editor__canvas', (el) => el.scrollTo(0, 0));
    };
    await page.click('.tree__row[data-kind="ladder"][data-index="1"]');
    await sidebar(false);
    const contacts = [['F11', 'M1'], ['F12', 'M2'], ['F10', null], ['F2', 'D0 > 5']];
    for (const [c, [key, code]] of contacts.entries()) {
      await clickCell(6, c);
      await page.keyboard.press(key);
      if (code) await contactEdit(code);
    }
    await page.keyboard.press('F7');
    await contactEdit('M3');
    await clickCell(7, 0);
    await page.keyboard.press('F3');
    await contactEdit('M2');
    await page.keyboard.press('F8');
    await contactEdit('M3');
    const boxes = [[8, 'ADD D0 D1 D2'], [9, 'TON T1 2s'], [10, 'MOV Nope D1'], [11, 'D0 = D1 + D2 * D3 - D4 / 2 + D5 * D6 - D7 + D1 * D2 - D3']];
    for (const [row, code] of boxes) {
      await clickCell(row, 0);
      await page.keyboard.press('F2');
      await contactEdit('M0');
      await page.keyboard.press('\\');
      await page.waitForSelector('.cell-edit--func');
      await page.fill('.cell-edit--func input', code);
      await page.keyboard.press('Enter');
      await page.waitForSelector('.cell-edit--func', { state: 'detached' });
    }
    await monitoringOn();
    await home();
    // A registered timer reads as a duration; an operand that names nothing is marked.
    assert.equal(await page.textContent('g.ladder-cell[data-row="9"][data-col="11"] .ladder-cell__func-part--value'), '1s500ms');
    assert.equal(await page.textContent('g.ladder-cell[data-row="10"][data-col="11"] .ladder-cell__func-part--error'), 'Nope');
    await page.hover('g.ladder-cell[data-row="11"][data-col="11"]');
    assert.equal(await page.textContent('.ladder-box-tip__text'), 'D0 = D1 + D2 * D3 - D4 / 2 + D5 * D6 - D7 + D1 * D2 - D3');
    const tip = await page.locator('.ladder-box-tip__frame').boundingBox();
    const grid = await page.locator('.ladder-grid').boundingBox();
    assert.ok(tip.x + tip.width <= grid.x + grid.width, 'the frame stays inside the drawing');
    await page.screenshot({ path: path.join(scratch, 'ladder-kinds-addr-sym.png') });
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => !document.title.startsWith('●'));
    await page.evaluate(() => localStorage.setItem('velka:symbol-display', 'sym'));
    await page.reload();
    await page.waitForFunction(() => document.title.startsWith('Plant.vk2'));
    await sidebar(true);
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.waitForSelector('.ladder-grid g.ladder-cell');
    assert.equal(await page.locator('g.ladder-cell[data-row="1"][data-col="0"] .ladder-cell__code--symbol').textContent(), 'Start');
    assert.equal(await page.locator('g.ladder-cell[data-row="1"][data-col="0"] .ladder-cell__code:not(.ladder-cell__code--symbol)').count(), 0);
    await page.click('.tree__row[data-kind="ladder"][data-index="1"]');
    await sidebar(false);
    await monitoringOn();
    await home();
    await page.screenshot({ path: path.join(scratch, 'ladder-kinds-sym.png') });
    await page.evaluate(() => localStorage.removeItem('velka:symbol-display'));
    await sidebar(true);
  });

  await step('in a long ladder scrolled by the arrow keys (and then the travel keys), each row drawn anew in the elements of one that left is read by its own names: no cell renamed, the active descendant named by the cursor\'s cell', async () => {
    const { file: big } = benchLadderFile(work, 120);
    await page.route('**/invoke', (route) => {
      const body = route.request().postDataJSON();
      if (body && body.cmd === 'plugin:dialog|open') return route.fulfill({ json: { ok: true, value: big } });
      return route.continue();
    });
    await page.keyboard.press('Control+o');
    await page.waitForFunction(() => document.title.startsWith('Big120.vk2'), null, { timeout: 30000 });
    await page.unroute('**/invoke');
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.waitForSelector('g.ladder-cell[data-row="1"][data-col="0"]');
    await clickCell(1, 1);
    const firstRows = await page.evaluate(() => [...document.querySelectorAll('.ladder-grid svg.ladder-row')].map((r) => r.dataset.row));
    // Every named cell's name as first read; a cell renamed later would keep that first name in a reader.
    const tag = () => page.evaluate(() => { for (const c of document.querySelectorAll('.ladder-grid [role="gridcell"]')) c.firstName ??= c.getAttribute('aria-label'); });
    const renamed = () => page.evaluate(() => [...document.querySelectorAll('.ladder-grid [role="gridcell"], .ladder-grid [aria-hidden="true"]')]
      .filter((c) => c.firstName !== undefined && c.firstName !== c.getAttribute('aria-label')).map((c) => [c.firstName, c.getAttribute('aria-label')]));
    await tag();
    for (const [key, n, at] of [['ArrowDown', 30, '31:1'], ['ArrowUp', 25, '6:1'], ['ArrowDown', 8, '14:1']]) {
      for (let i = 0; i < n; i++) {
        await page.keyboard.press(key);
        if (i % 5 === 4) await tag();
      }
      await cursorAt(at);
      assert.deepEqual(await renamed(), [], `no cell renamed after ${key}`);
      assert.equal((await cursorCell()).label, `NC Contact cell at row ${at.split(':')[0]}, col 1: M${Number(at.split(':')[0]) % 16}`);
      await heardRows();
    }
    const lastRows = await page.evaluate(() => [...document.querySelectorAll('.ladder-grid svg.ladder-row')].map((r) => r.dataset.row));
    assert.ok(lastRows.some((r) => !firstRows.includes(r)), `the view moved: ${firstRows} to ${lastRows}`);
    // The travel keys as the arrows: the cursor's cell scrolled into view and told by its own name.
    const cursorInView = () => page.evaluate(() => {
      const cell = document.getElementById(document.querySelector('.ladder-grid').getAttribute('aria-activedescendant')).getBoundingClientRect();
      const view = document.querySelector('.ladder-editor__canvas');
      const v = view.getBoundingClientRect();
      return cell.top >= v.top - 1 && cell.bottom <= v.top + view.clientHeight + 1 && cell.left >= v.left - 1 && cell.right <= v.left + view.clientWidth + 1;
    });
    const perView = await page.evaluate(() => Math.floor(document.querySelector('.ladder-editor__canvas').clientHeight / 60));
    for (const [key, at] of [['Control+End', '121:11'], ['Home', '121:0'], ['PageUp', `${121 - perView}:0`], ['Control+Home', '1:0'],
      ['PageDown', `${1 + perView}:0`], ['End', `${1 + perView}:11`]]) {
      await page.keyboard.press(key);
      await cursorAt(at);
      assert.ok(await cursorInView(), `the cursor's cell ${at} in view after ${key}`);
      assert.deepEqual(await renamed(), [], `no cell renamed after ${key}`);
      await heardRows();
    }
  });

  await step('an older file stores its rungs from row 0: the editor shows that row above row 1, and a problem there leads to its cell', async () => {
    // A sample as older files stored it, its rows counted from 0.
    const sample = path.join(work, 'motor_start_stop.vk2');
    const stored = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'projects', 'motor_start_stop.vk2'), 'utf8');
    assert.match(stored, /\{ row = 1, col = 0, /);
    fs.writeFileSync(sample, stored.replace(/\{ row = (\d+), /g, (_, r) => `{ row = ${Number(r) - 1}, `));
    await page.route('**/invoke', (route) => {
      const body = route.request().postDataJSON();
      if (body && body.cmd === 'plugin:dialog|open') return route.fulfill({ json: { ok: true, value: sample } });
      // The compiler's validation is real; the build itself is not needed here.
      if (body && body.cmd === 'build_sketch') return route.fulfill({ json: { ok: true, value: { success: false, log: '', error: 'not built here' } } });
      return route.continue();
    });
    await page.keyboard.press('Control+o');
    await page.waitForFunction(() => document.title.startsWith('motor_start_stop.vk2'), null, { timeout: 30000 });
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.waitForSelector('g.ladder-cell[data-row="0"][data-col="0"]');
    const rows = await page.locator('.ladder-grid .ladder-grid__row-label').allTextContents();
    assert.deepEqual(rows.slice(0, 3), ['0', '1', '2']);
    assert.equal(await label(0, 0), 'NO Contact cell at row 0, col 0: start_pb, P0 (linked to below)');
    await clickCell(1, 0);
    await page.keyboard.press('ArrowUp');
    assert.match(await page.textContent('.ladder-editor__status'), /R0 C0 · NO Contact · P0/);
    await page.screenshot({ path: path.join(scratch, 'ladder-row0.png') });
    // A problem in row 0 found by the compiler's validation: its row in the problems panel leads to the cell.
    await page.dblclick('g.ladder-cell[data-row="0"][data-col="2"]');
    await page.waitForSelector('.cell-edit--pin input');
    await page.fill('.cell-edit--pin input', 'Z9');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.cell-edit--pin', { state: 'detached' });
    await clickCell(5, 5);
    await page.keyboard.press('Control+r');
    const problem = page.locator('.problems__row[data-uri="ladder://0"]').first();
    await problem.waitFor({ timeout: 60000 });
    assert.match(await problem.textContent(), /Z9/);
    await problem.click();
    await page.waitForSelector('g.ladder-cell--selected[data-row="0"][data-col="2"]');
    await page.waitForFunction(() => document.activeElement?.classList.contains('ladder-grid'));
    await page.unroute('**/invoke');
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
  if (socat && socat.exitCode === null) socat.kill('SIGKILL');
}
finish();
