// Printing in Chromium against the real studio over the loopback transport:
// File > Print on a ladder tab and Ctrl+P on a code tab. The page's print
// function is replaced by one that keeps what the print container held at
// that moment; the test puts it back, prints the page to PDF with the
// studio's print styles, and reads the PDF with poppler's own tools. The
// PDFs and their page images (pdftoppm) stay in the scratch folder.
//
//   node web/e2e/print.mjs <velka-studio> <scratch folder>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { loadChromium, projectText, scratchHome, scriptArgs, Skip, startSession, steps } from './rig.mjs';

const [studio, scratchArg] = scriptArgs('web/e2e/print.mjs <velka-studio> <scratch folder>');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "en"\n');
const work = path.join(scratch, 'work');
fs.mkdirSync(work);

// A ladder of 30 rows (cells in rows 1 to 29, the grid shows one more) with
// a branch linking row 24 down to row 25, a timer box and a named contact.
const cells = ['  { row = 2, col = 5, type = "Func", code = "TON T0 100" },'];
for (let row = 1; row <= 29; row += 1) {
  cells.push(`  { row = ${row}, col = 0, type = "ContactA", code = "P${row % 8}"${row === 24 ? ', link_to_below = true' : ''} },`);
  cells.push(`  { row = ${row}, col = 11, type = "OutCoil", code = "M${row}" },`);
}
const projectPath = path.join(work, 'Print.vk2');
fs.writeFileSync(projectPath, projectText({
  name: 'Print',
  memory: ['m_count = 64'],
  monitoring: ['enabled = true', 'period_ms = 50'],
  codeName: 'Print',
  code: `void setup() {
}

void loop() {
    long_ladder();
}
`,
  rest: `
[[code]]
name = "helpers"
language = "h"
content = """
// helpers <&> "quoted"
int twice(int x) { return 2 * x; }
"""

[[symbols]]
address = "P3"
name = "Start"

[[ladders]]
name = "long_ladder"
cells = [
${cells.join('\n')}
]
`,
}));

function tool(name, args) {
  const r = spawnSync(name, args, { encoding: 'utf8' });
  if (r.error) throw new Skip(`${name} is missing (poppler-utils; run scripts/setup)`);
  assert.equal(r.status, 0, `${name} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

/** The text of each page of a PDF, read by pdftotext. */
function pdfPages(file) {
  const pages = Number(/Pages:\s+(\d+)/.exec(tool('pdfinfo', [file]))[1]);
  return Array.from({ length: pages }, (_, i) => tool('pdftotext', ['-layout', '-f', String(i + 1), '-l', String(i + 1), file, '-']));
}

const integers = (text) => new Set((text.match(/(?<![\w.])\d+(?![\w.])/g) ?? []).map(Number));
const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => a + i);

const { step, finish } = steps();
const { address, browser, close } = await startSession(chromium, studio, [projectPath], env);
const pageErrors = [];
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  // A failed print is only written to the console.
  page.on('console', (m) => { if (m.type() === 'error' && m.text().includes('file.printCode')) pageErrors.push(m.text()); });
  await page.goto(address);
  await page.waitForSelector('.tree__row[data-kind="ladder"]', { timeout: 30000 });
  // The print dialog: what the container holds when print is called, and
  // whether the off-screen drawings still exist at that moment.
  await page.evaluate(() => {
    window.__prints = [];
    window.print = () => {
      window.__prints.push({
        html: document.getElementById('print-root')?.innerHTML ?? null,
        offscreen: document.querySelectorAll('.print-offscreen svg').length,
      });
    };
  });

  /** Puts printed HTML back into the container and prints the page to PDF. */
  async function toPdf(html, name) {
    const file = path.join(scratch, `${name}.pdf`);
    await page.evaluate((h) => { document.getElementById('print-root').innerHTML = h; }, html);
    await page.pdf({ path: file, preferCSSPageSize: true, printBackground: true });
    await page.evaluate(() => { document.getElementById('print-root').innerHTML = ''; });
    tool('pdftoppm', ['-r', '60', '-png', file, path.join(scratch, name)]);
    return file;
  }

  const waitPrints = (n) => page.waitForFunction((k) => window.__prints.length >= k, n, { timeout: 20000 });
  let ladderHtml = '';

  await step('File > Print on a ladder tab prints every ladder, then empties the container and drops the drawings', async () => {
    await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.waitForSelector('.editorarea .ladder-editor[data-ladder="long_ladder"]');
    await page.click('.menubar__title[data-menu="file"]');
    await page.click('.menu__item:has-text("Print")');
    await waitPrints(1);
    const [printed] = await page.evaluate(() => window.__prints);
    assert.equal(printed.offscreen, 1);
    ladderHtml = printed.html;
    const state = await page.evaluate(() => ({
      root: document.getElementById('print-root').innerHTML,
      // A child of the body, which the print styles need (a tooltip or a
      // dialog opened since may stand after it).
      rootInBody: document.getElementById('print-root').parentElement === document.body,
      offscreen: document.querySelectorAll('.print-offscreen').length,
    }));
    assert.deepEqual(state, { root: '', rootInBody: true, offscreen: 0 });
    // Two slices of one drawing, cut above the linked row 24 (rows of 60, margins of 16).
    const boxes = [...ladderHtml.matchAll(/<section class="print-ladder-section">.*?<\/section>/g)].map((m) => {
      const svg = /<svg[^>]*>/.exec(m[0])[0];
      return { name: /print-header__file">([^<]*)</.exec(m[0])[1], viewBox: /viewBox="([^"]*)"/.exec(svg)[1], sized: /\s(width|height)=/.test(svg) };
    });
    assert.deepEqual(boxes, [
      { name: 'long_ladder', viewBox: '0 0 1280 1396', sized: false },
      { name: 'long_ladder', viewBox: '0 1396 1280 436', sized: false },
    ]);
  });

  await step('the ladder PDF has rows 1 to 23 on its first page and rows 24 to 30 on its second', async () => {
    assert.ok(ladderHtml, 'nothing was printed');
    const pages = pdfPages(await toPdf(ladderHtml, 'ladder'));
    assert.equal(pages.length, 2, pages.join('\n\f'));
    const [first, second] = pages.map(integers);
    assert.deepEqual(range(1, 23).filter((r) => !first.has(r)), [], pages[0]);
    assert.deepEqual(range(24, 30).filter((r) => first.has(r)), [], pages[0]);
    assert.deepEqual(range(24, 30).filter((r) => !second.has(r)), [], pages[1]);
    assert.deepEqual(range(3, 23).filter((r) => second.has(r)), [], pages[1]);
    for (const [i, text] of pages.entries()) {
      assert.match(text, /long_ladder/);
      assert.match(text, new RegExp(`${i + 1} / 2`), `page number on page ${i + 1}`);
    }
    // Symbol names and boxes are drawn as in the editor.
    assert.match(pages[0], /Start/);
    assert.match(pages[0], /TON/);
    // The contact of the branch row and its coil are on the second page.
    assert.match(pages[1], /M24/);
    assert.doesNotMatch(pages[0], /M24/);
  });

  await step('Ctrl+P on a code tab prints every code tab with numbered lines, without the generated includes', async () => {
    await page.click('.tree__row[data-kind="code"][data-index="0"]');
    const shown = '.editor-area__monaco .code-editor[data-active="true"] .view-lines';
    await page.waitForSelector(shown);
    await page.click(shown);
    await page.keyboard.press('Control+p');
    await waitPrints(2);
    const printed = (await page.evaluate(() => window.__prints))[1];
    assert.equal(await page.evaluate(() => document.getElementById('print-root').innerHTML), '');
    const sections = [...printed.html.matchAll(/<section class="([^"]*)">.*?print-header__file">([^<]*)</g)].map((m) => [m[1], m[2]]);
    assert.deepEqual(sections, [['print-section', 'Print.ino'], ['print-section print-section--break', 'helpers.h']]);
    assert.doesNotMatch(printed.html, /velka_runtime\.h/);
    // The main tab starts with its own first line; empty lines stay numbered rows.
    assert.match(printed.html, /data-line="1"><span class="print-code"><span style="color:#008080">void<\/span>/);
    assert.match(printed.html, /data-line="3"><span class="print-code">\u200b<\/span>/);
    assert.match(printed.html, /&lt;&amp;&gt; "quoted"/);

    const pages = pdfPages(await toPdf(printed.html, 'code'));
    assert.equal(pages.length, 2, pages.join('\n\f'));
    assert.match(pages[0], /Print\.ino/);
    assert.match(pages[0], /^\s*1\s+void setup\(\) \{$/m);
    assert.match(pages[0], /^\s*5\s+long_ladder\(\);$/m);
    assert.doesNotMatch(pages[0], /helpers/);
    assert.match(pages[1], /helpers\.h/);
    assert.match(pages[1], /^\s*2\s+int twice\(int x\) \{ return 2 \* x; \}$/m);
  });

  await step('the page showed no errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
}
finish();
