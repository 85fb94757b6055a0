// The interface in Korean, Japanese and English at 1,280 x 720 in Chromium
// against the real studio: on each screen a Korean or Japanese user meets
// (explorer, settings, memory areas, communication, pin editor, EEPROM
// retain, contact and box-function editors, find and replace, symbol table,
// value write, a toast and the serial monitor) no text is cut off, no
// drop-down's value is covered by its arrow, Korean lines break between
// words only and Japanese lines follow strict line breaking. Chromium's own
// layout is the judge: scroll widths, line boxes of each character, and a
// drop-down's width for its value. The code editor's own context menu and
// find widget speak each language (a language switched in the page reaches
// them at the next start, and the settings say so). At 320 x 256 every
// control that Tab reaches comes into view, nothing lies over it and its
// focus ring shows. Screenshots of every screen stay in the scratch folder.
//
//   node web/e2e/languages.mjs <velka-studio> <scratch folder> <sample with modules.vk2>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadChromium, newPage, pageHelpers, routeInvokes, scratchHome, scriptArgs, startSession, steps } from './rig.mjs';
import { tabWalk } from './inView.mjs';

const [studio, scratchArg, sample] = scriptArgs('web/e2e/languages.mjs <velka-studio> <scratch folder> <sample with modules.vk2>');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "ko"\n');
const projectPath = path.join(scratch, 'Tank.vk2');
// With monitoring on the USB port, so that the value write opens.
fs.writeFileSync(projectPath, `${fs.readFileSync(sample, 'utf8')}\n[monitoring]\nenabled = true\nport = "serial"\nperiod_ms = 50\n`);

// Menu texts the test clicks, per language.
const MENU = {
  ko: { communication: '통신', writeValue: 'Arduino에 값 쓰기' },
  ja: { communication: '通信', writeValue: 'Arduino に値を書き込む' },
  en: { communication: 'Communication', writeValue: 'Write Value to Arduino' },
};

// The code editor's own texts, as its package's Korean and Japanese tables
// have them: context-menu entries, and the find widget's Match Case and
// Previous Match.
const EDITOR = {
  ko: { menu: ['정의로 이동', '모든 항목 변경', '잘라내기', '복사'], matchCase: '대/소문자 구분', previous: '이전 검색 결과' },
  ja: { menu: ['定義へ移動', 'すべての出現箇所を変更', '切り取り', 'コピー'], matchCase: '大文字と小文字を区別する', previous: '前の一致項目' },
  en: { menu: ['Go to Definition', 'Change All Occurrences', 'Cut', 'Copy'], matchCase: 'Match Case', previous: 'Previous Match' },
};

// Measures of the page, installed before its scripts run.
function installMeasures() {
  const HANGUL = /[\uac00-\ud7a3]/;
  // Characters a Japanese line may not start with under strict line breaking.
  const JA_NO_START = /[ーぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ、。，．）」』】〕・：；？！]/;
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const label = (el) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.split(' ')[0]}` : ''}`
    + ` "${(typeof el.value === 'string' && el.tagName !== 'LI' ? el.value : el.textContent).trim().replace(/\s+/g, ' ').slice(0, 60)}"`;

  /** The lines of the text under `el`: each line's text, in order. */
  function lines(el) {
    const out = [];
    let last = null;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement || !shown(node.parentElement)) continue;
      if (node.parentElement.closest('select, option, script, style')) continue;
      const text = node.data;
      for (let i = 0; i < text.length; i += 1) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = [...range.getClientRects()].find((r) => r.width > 0);
        if (!rect) {
          if (out.length) out[out.length - 1] += text[i];
          continue;
        }
        if (!last || rect.top >= last.top + last.height / 2) out.push('');
        else if (rect.left < last.left - 1 && rect.top > last.top) out.push('');
        out[out.length - 1] += text[i];
        last = rect;
      }
    }
    return out;
  }

  /** The line breaks under `el` that split a word: for Korean between two
   * syllables, for Japanese before a character no line starts with or
   * leaving one character and a full stop on a paragraph's last line;
   * with `spacesOnly` any break that is not at a space. */
  function badBreaks(el, lang, spacesOnly = false) {
    const bad = [];
    const blocks = [el, ...el.querySelectorAll('*')].filter((b) => shown(b)
      && ![...b.children].some((c) => getComputedStyle(c).display !== 'inline' && c.tagName !== 'BR'));
    for (const block of blocks) {
      const ls = lines(block).filter((l) => l.trim() !== '');
      for (let i = 1; i < ls.length; i += 1) {
        const before = ls[i - 1];
        const after = ls[i];
        const a = before[before.length - 1];
        const b = after[0];
        const at = `${before.slice(-6)}|${after.slice(0, 6)}`;
        if (spacesOnly && !/\s/.test(a) && !/\s/.test(b)) bad.push(`${label(block)} breaks at ${at}`);
        else if (lang === 'ko' && HANGUL.test(a) && HANGUL.test(b)) bad.push(`${label(block)} breaks a word at ${at}`);
        else if (lang === 'ja' && JA_NO_START.test(b)) bad.push(`${label(block)} starts a line with ${b} at ${at}`);
      }
      const tail = ls.length > 1 ? ls[ls.length - 1].trim() : '';
      if (lang === 'ja' && tail.length > 0 && tail.length <= 2 && /[。．]$/.test(tail)) bad.push(`${label(block)} ends on a line of its own: ${tail}`);
    }
    return bad;
  }

  /** Elements under `root` whose text is cut: an input, a drop-down or a
   * box that hides what does not fit is narrower than its content, or a
   * drop-down is narrower than Chromium makes it for its shown value. */
  function clipped(root) {
    const out = [];
    for (const el of [root, ...root.querySelectorAll('*')]) {
      if (!shown(el)) continue;
      const style = getComputedStyle(el);
      if (el.tagName === 'SELECT') {
        const probe = el.cloneNode(false);
        const option = document.createElement('option');
        option.textContent = el.selectedOptions[0]?.textContent ?? '';
        probe.append(option);
        probe.removeAttribute('id');
        probe.style.cssText = 'position:absolute;visibility:hidden;left:0;top:0;width:auto;min-width:0;max-width:none';
        el.parentElement.append(probe);
        const need = probe.getBoundingClientRect().width;
        probe.remove();
        if (el.getBoundingClientRect().width + 0.5 < need) out.push(`${label(el)} covered by its arrow (${el.getBoundingClientRect().width.toFixed(0)} of ${need.toFixed(0)} px)`);
        continue;
      }
      const textInput = el.tagName === 'INPUT' && ['text', 'number', 'search', ''].includes(el.getAttribute('type') ?? '');
      const hides = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
      if ((textInput || hides) && el.scrollWidth > el.clientWidth + 1) out.push(`${label(el)} cut (${el.clientWidth} of ${el.scrollWidth} px)`);
    }
    const box = root.getBoundingClientRect();
    if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) out.push(`${label(root)} larger than the window`);
    return out;
  }

  /** Whether `inner` lies wholly inside `outer` and inside the window. */
  function inside(inner, outer) {
    const a = inner.getBoundingClientRect();
    const b = outer.getBoundingClientRect();
    return a.width > 0 && a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5
      && a.right <= innerWidth && a.bottom <= innerHeight;
  }

  const luminance = (css) => {
    const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  /** The contrast of an element's text against its own background. */
  function contrast(el) {
    const style = getComputedStyle(el);
    const [l1, l2] = [luminance(style.color), luminance(style.backgroundColor)].sort((x, y) => y - x);
    return (l1 + 0.05) / (l2 + 0.05);
  }

  /** The drop-downs under `root` whose value runs into their arrow, judged
   * on two screenshots of the page: `shownPng` as it is, `hiddenPng` with the
   * drop-downs' text not painted (their arrows still are). The value's
   * pixels are where the two differ; the arrow's are what differs from the
   * drop-down's fill in `hidden`. */
  async function coveredSelects(root, shownPng, hiddenPng) {
    const pixels = (png) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => {
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        resolve({ data: g.getImageData(0, 0, c.width, c.height).data, width: img.width });
      };
      img.src = `data:image/png;base64,${png}`;
    });
    const [a, b] = await Promise.all([pixels(shownPng), pixels(hiddenPng)]);
    const at = (p, x, y) => (y * p.width + x) * 4;
    const diff = (p, i, q, j) => Math.abs(p.data[i] - q.data[j]) + Math.abs(p.data[i + 1] - q.data[j + 1]) + Math.abs(p.data[i + 2] - q.data[j + 2]);
    const out = [];
    for (const sel of root.querySelectorAll('select')) {
      if (!shown(sel)) continue;
      const r = sel.getBoundingClientRect();
      const [x0, x1, y0, y1] = [Math.ceil(r.left) + 2, Math.floor(r.right) - 3, Math.ceil(r.top) + 2, Math.floor(r.bottom) - 3];
      const fill = at(b, x0, Math.round((y0 + y1) / 2));
      let textRight = -1;
      let arrowLeft = Infinity;
      for (let x = x0; x <= x1; x += 1) {
        for (let y = y0; y <= y1; y += 1) {
          const i = at(a, x, y);
          if (diff(a, i, b, i) > 60) textRight = Math.max(textRight, x);
          if (x > (x0 + x1) / 2 && diff(b, i, b, fill) > 60) arrowLeft = Math.min(arrowLeft, x);
        }
      }
      if (textRight >= arrowLeft - 1) out.push(`${label(sel)} runs into its arrow (text to ${textRight - x0}, arrow from ${arrowLeft - x0} px)`);
    }
    return out;
  }

  window.__measure = { lines, badBreaks, clipped, coveredSelects, inside, luminance, contrast, label };
}

const { step: runStep, finish, watch } = steps();
const { address, browser, close } = await startSession(chromium, studio, [projectPath], env);
const pageErrors = [];
try {
  const { context, page } = await newPage(browser, { width: 1280, height: 720 }, pageErrors);
  await context.addInitScript(installMeasures);
  const { picks } = await routeInvokes(page);
  const { menu, showShell } = pageHelpers(page, picks);
  page.setDefaultTimeout(10000);
  watch(page, scratch);
  await showShell(address, 'Tank.vk2');

  // Whatever a step leaves open (it failed half-way) is closed before the next.
  const open = '.modal-backdrop, .symbol-modal, .memory-force-popup, .ladder-find, .toast';
  const tidy = async () => {
    if (await page.locator('.ladder-find').count()) await page.click('.ladder-find button:has-text("✕")');
    for (let i = 0; i < 6 && (await page.locator(open).count()); i += 1) {
      const before = await page.locator(open).count();
      await page.keyboard.press('Escape');
      await page.waitForFunction(([s, n]) => document.querySelectorAll(s).length < n, [open, before], { timeout: 2000 }).catch(() => {});
    }
  };
  const step = (name, body) => runStep(name, async () => {
    await tidy();
    await body();
  });

  const shot = (lang, name) => page.screenshot({ path: path.join(scratch, `${lang}-${name}.png`) });
  const closed = (selector) => page.waitForSelector(selector, { state: 'detached' });
  /** What is wrong with the screen `selector` in `lang`: cut texts, bad
   * line breaks, values under a drop-down's arrow; the elements of
   * `spacesOnly` break at spaces only, those of `oneLine` not at all. */
  const faults = async (selector, lang, { spacesOnly = [], oneLine = [] } = {}) => {
    const shownPng = (await page.screenshot()).toString('base64');
    await page.addStyleTag({ content: 'select { -webkit-text-fill-color: transparent !important; }' }).then((h) => h.evaluate((e) => { e.id = 'hide-select-text'; }));
    const hiddenPng = (await page.screenshot()).toString('base64');
    await page.evaluate(() => document.getElementById('hide-select-text').remove());
    return page.$eval(selector, async (root, [l, spaces, single, a, b]) => {
      const m = window.__measure;
      const out = [...m.clipped(root), ...m.badBreaks(root, l), ...(await m.coveredSelects(root, a, b))];
      for (const s of spaces) for (const el of root.querySelectorAll(s)) out.push(...m.badBreaks(el, l, true));
      for (const s of single) {
        for (const el of root.querySelectorAll(s)) {
          const ls = m.lines(el).filter((t) => t.trim());
          if (ls.length > 1) out.push(`${m.label(el)} takes ${ls.length} lines: ${ls.join('|')}`);
        }
      }
      return [...new Set(out)];
    }, [lang, spacesOnly, oneLine, shownPng, hiddenPng]);
  };
  const noFaults = async (selector, lang, options) => assert.deepEqual(await faults(selector, lang, options), []);
  const cell = (r, c) => page.click(`.ladder-grid [data-row="${r}"][data-col="${c}"]`);

  await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
  await page.waitForSelector('.ladder-grid');

  for (const lang of ['ko', 'ja', 'en']) {
    const words = MENU[lang];

    await step(`${lang}: the settings dialog's General and Ladder Settings tabs`, async () => {
      await page.click('.activitybar__button[data-activity="settings"]');
      await page.click('.settings-modal [role="tab"][data-tab="general"]');
      if ((await page.getAttribute('html', 'lang')) !== lang) {
        await page.click(`.settings-modal input[name="language"][value="${lang}"]`);
        await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      }
      await noFaults('.settings-modal', lang);
      await shot(lang, 'settings-general');
      await page.click('.settings-modal [role="tab"][data-tab="ladderDisplay"]');
      await noFaults('.settings-modal', lang);
      await shot(lang, 'settings-ladder');
      await page.keyboard.press('Escape');
      await closed('.settings-modal');
    });

    await step(`${lang}: the code editor's own context menu and find widget`, async () => {
      if (lang !== 'ko') {
        // The editor keeps the language it loaded in, and the settings say
        // so; at the next start it follows.
        await page.click('.activitybar__button[data-activity="settings"]');
        await page.click('.settings-modal [role="tab"][data-tab="general"]');
        await page.waitForSelector('.settings-modal [data-hint="editorRestart"]');
        await page.keyboard.press('Escape');
        await closed('.settings-modal');
        await showShell(address, 'Tank.vk2');
      }
      try {
        await page.click('.tree__row[data-kind="code"][data-index="0"]');
        const editor = '.editor-area__monaco .code-editor[data-active="true"]';
        await page.waitForSelector(`${editor} .view-line`, { timeout: 60000 });
        await page.click(`${editor} .view-line >> nth=1`, { button: 'right' });
        const entries = page.locator('.monaco-menu .action-label');
        await entries.first().waitFor();
        const labels = (await entries.allTextContents()).map((l) => l.trim());
        for (const entry of EDITOR[lang].menu) assert.ok(labels.includes(entry), `"${entry}" in ${JSON.stringify(labels)}`);
        await shot(lang, 'code-context-menu');
        await page.keyboard.press('Escape');
        await page.click(`${editor} .view-line >> nth=1`);
        await page.keyboard.press('Control+f');
        const find = page.locator(`${editor} .find-widget.visible`);
        await find.waitFor();
        // Its slide into view takes 200 ms.
        await page.waitForTimeout(300);
        const named = await find.locator('[aria-label]').evaluateAll((all) => all.map((e) => e.getAttribute('aria-label')));
        for (const text of [EDITOR[lang].matchCase, EDITOR[lang].previous]) {
          assert.ok(named.some((n) => n.startsWith(text)), `"${text}" in ${JSON.stringify(named)}`);
        }
        await shot(lang, 'code-find');
        await page.keyboard.press('Escape');
      } finally {
        await page.click('.tree__row[data-kind="ladder"][data-index="0"]');
        await page.waitForSelector('.ladder-grid');
      }
    });

    await step(`${lang}: the explorer shows the whole board name and the change-board link`, async () => {
      const row = '.projectinfo dd:has(.projectinfo__board)';
      await noFaults('.projectinfo', lang);
      assert.ok(await page.$eval(row, (dd) => window.__measure.inside(dd.querySelector('.linkbutton'), dd.closest('.sidebar'))),
        'the change-board link is inside the sidebar');
      assert.ok(await page.$eval(row, (dd) => window.__measure.inside(dd.querySelector('.projectinfo__board'), dd)));
      await shot(lang, 'explorer');
    });

    await step(`${lang}: memory areas`, async () => {
      await page.keyboard.press('Control+Shift+M');
      await page.waitForSelector('.memory-dialog [data-field="sram"]');
      await noFaults('.memory-dialog', lang);
      await shot(lang, 'memory-areas');
      await page.click('.memory-dialog [data-action="cancel"]');
      await closed('.memory-dialog');
    });

    await step(`${lang}: the communication dialog shows every value and header whole`, async () => {
      await menu('run', words.communication);
      await page.waitForSelector('.comm-dialog tbody tr');
      await noFaults('.modal.comm-dialog', lang, { oneLine: ['th', 'tbody td:first-child'] });
      await shot(lang, 'communication');
      await page.click('.comm-dialog [data-action="close"]');
      await closed('.comm-dialog');
    });

    await step(`${lang}: the pin editor shows every row whole and keeps its column headers in view`, async () => {
      await page.keyboard.press('Control+Shift+P');
      await page.waitForSelector('.pineditor tbody tr.is-module');
      await noFaults('.modal.pineditor', lang, { spacesOnly: ['th'] });
      await shot(lang, 'pin-editor');
      const headerStays = await page.$eval('.pineditor__scroll', async (scroll) => {
        scroll.scrollTop = scroll.scrollHeight;
        await new Promise((r) => requestAnimationFrame(r));
        return scroll.scrollTop > 0 && window.__measure.inside(scroll.querySelector('thead th'), scroll);
      });
      assert.ok(headerStays, 'the column headers stay in view');
      await noFaults('.modal.pineditor', lang, { spacesOnly: ['th'] });
      await shot(lang, 'pin-editor-end');
      await page.keyboard.press('Escape');
      await closed('.pineditor');
    });

    await step(`${lang}: EEPROM retain`, async () => {
      await page.keyboard.press('Control+Shift+E');
      await page.waitForSelector('.retain-dialog__table input[type="checkbox"]');
      await noFaults('.modal.retain-dialog', lang);
      // Each check box sits on its text: centred on the text's line within a pixel.
      const offsets = await page.$$eval('.retain-dialog label:has(input[type="checkbox"])', (labels) => labels.map((l) => {
        const box = l.querySelector('input[type="checkbox"]').getBoundingClientRect();
        const text = [...l.childNodes].find((n) => n.nodeType === 3 && n.data.trim());
        if (!text) return 0;
        const range = document.createRange();
        range.selectNodeContents(text);
        const line = range.getClientRects()[0];
        return Math.round(Math.abs((box.top + box.bottom) / 2 - (line.top + line.bottom) / 2));
      }));
      assert.ok(offsets.every((o) => o <= 1), `check boxes off their text by ${offsets} px`);
      await shot(lang, 'eeprom-retain');
      await page.click('.retain-dialog [data-action="cancel"]');
      await closed('.retain-dialog');
    });

    await step(`${lang}: the contact and box-function editors keep their content off the dialog's edge`, async () => {
      for (const [open, dialog] of [[() => page.dblclick('g.ladder-cell[data-row="1"][data-col="0"]'), '.cell-edit--pin'],
        [async () => { await cell(3, 0); await page.keyboard.press('\\'); }, '.cell-edit--func']]) {
        await open();
        await page.waitForSelector(`${dialog} .cell-edit__actions`);
        await noFaults(`.modal${dialog}`, lang);
        const gaps = await page.$eval(`.modal${dialog}`, (m) => {
          const box = m.getBoundingClientRect();
          const title = m.querySelector('.cell-edit__title').getBoundingClientRect();
          const last = m.querySelector('.cell-edit__actions button:last-child').getBoundingClientRect();
          return [title.left - box.left, title.top - box.top, box.right - last.right, box.bottom - last.bottom];
        });
        assert.ok(gaps.every((g) => g >= 8), `${dialog} content ${gaps} px from the edge`);
        await shot(lang, dialog.slice(1));
        await page.keyboard.press('Escape');
        await closed(dialog);
      }
    });

    await step(`${lang}: find and replace: buttons read as enabled, drop-downs and choices follow the dark theme`, async () => {
      await cell(1, 0);
      await page.keyboard.press('Control+f');
      await page.waitForSelector('.ladder-find');
      await noFaults('.ladder-find', lang);
      const look = await page.$eval('.ladder-find', (bar) => ({
        buttons: [...bar.querySelectorAll('button:enabled')].map((b) => window.__measure.contrast(b)),
        opacities: [...bar.querySelectorAll('button:enabled')].map((b) => getComputedStyle(b).opacity),
        schemes: [...bar.querySelectorAll('input')].map((i) => getComputedStyle(i).colorScheme),
      }));
      assert.ok(look.buttons.every((c) => c >= 4.5), `button contrast ${look.buttons.map((c) => c.toFixed(1))}`);
      assert.ok(look.opacities.every((o) => o === '1'));
      assert.ok(look.schemes.every((s) => s === 'dark'), `the choices are drawn ${look.schemes}`);
      await shot(lang, 'find-replace');
      await page.click('.ladder-find button:has-text("✕")');
      await closed('.ladder-find');
    });

    await step(`${lang}: the symbol table's area tabs stay on one line`, async () => {
      await cell(1, 0);
      await page.keyboard.press('Control+Enter');
      await page.waitForSelector('.symbol-modal__tab');
      await noFaults('.symbol-modal', lang, { oneLine: ['.symbol-modal__tab'] });
      const tops = await page.$$eval('.symbol-modal__tab', (tabs) => [...new Set(tabs.map((t) => Math.round(t.getBoundingClientRect().top)))]);
      assert.equal(tops.length, 1, 'the tabs are one row');
      await shot(lang, 'symbol-table');
      await page.click('.symbol-modal__close');
      await closed('.symbol-modal');
    });

    await step(`${lang}: value write, its fields dark in the dark theme and its buttons readable`, async () => {
      await cell(1, 0);
      await menu('run', words.writeValue);
      await page.waitForSelector('.memory-force-popup');
      await noFaults('.memory-force-popup', lang);
      const look = await page.$eval('.memory-force-popup', (popup) => ({
        light: [...popup.querySelectorAll('select, input')]
          .filter((s) => window.__measure.luminance(getComputedStyle(s).backgroundColor) > 0.5).map((s) => window.__measure.label(s)),
        buttons: [...popup.querySelectorAll('button:enabled')].map((b) => window.__measure.contrast(b)),
      }));
      assert.deepEqual(look.light, []);
      assert.ok(look.buttons.every((c) => c >= 4.5), `button contrast ${look.buttons.map((c) => c.toFixed(1))}`);
      await shot(lang, 'value-write');
      await page.click('.memory-force-popup__close');
      await closed('.memory-force-popup');
    });

    await step(`${lang}: a toast and the serial monitor's idle state`, async () => {
      await cell(1, 0);
      await page.keyboard.press('Control+1');
      await page.waitForSelector('.toast');
      await noFaults('.toasts', lang);
      if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
      await page.click('.bottompanel__tab[data-tab="monitor"]');
      await page.waitForSelector('.monitor__state');
      await noFaults('.bottompanel', lang);
      await shot(lang, 'toast-monitor');
      while (await page.locator('.toast__close').count()) await page.click('.toast__close >> nth=0');
    });

    await step(`${lang}: at 320 x 256 every control Tab reaches comes into view, uncovered, with its focus ring`, async () => {
      await page.setViewportSize({ width: 320, height: 256 });
      try {
        if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
        const screens = [
          ['code', () => page.click('.tree__row[data-kind="code"][data-index="0"]')],
          ['ladder', () => page.click('.tree__row[data-kind="ladder"][data-index="0"]')],
          ['build', () => page.click('.bottompanel__tab[data-tab="build"]')],
          ['problems', () => page.click('.bottompanel__tab[data-tab="problems"]')],
          ['mnemonic', () => page.click('.bottompanel__tab[data-tab="mnemonic"]')],
          ['monitor', () => page.click('.bottompanel__tab[data-tab="monitor"]')],
          ['boards', () => page.click('.activitybar__button[data-activity="boards"]')],
          ['library', () => page.click('.activitybar__button[data-activity="library"]')],
        ];
        const faults = [];
        for (const [name, show] of screens) {
          await show();
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const walk = await tabWalk(page);
          assert.ok(walk.stops >= 10, `${name}: Tab met ${walk.stops} controls`);
          faults.push(...walk.faults.map((f) => `${name}: ${f}`));
          await page.evaluate(() => document.activeElement?.blur());
          await shot(lang, `narrow-${name}`);
        }
        assert.deepEqual(faults, []);
      } finally {
        await page.click('.activitybar__button[data-activity="explorer"]').catch(() => {});
        await page.setViewportSize({ width: 1280, height: 720 });
      }
    });
  }

  await step('ja: ladder cells, the box-function input and the code editor draw their digits in a font with a dotted zero', async () => {
    // Chromium's own answer: the fonts it drew a node's glyphs with.
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const drawnWith = async (selector) => {
      const { root } = await cdp.send('DOM.getDocument', { depth: -1, pierce: true });
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      return fonts.map((f) => f.familyName);
    };
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    await page.click('.activitybar__button[data-activity="settings"]');
    await page.click('.settings-modal [role="tab"][data-tab="general"]');
    await page.click('.settings-modal input[name="language"][value="ja"]');
    await page.waitForFunction(() => document.documentElement.lang === 'ja');
    await page.keyboard.press('Escape');
    assert.deepEqual(await drawnWith('.ladder-grid g.ladder-cell[data-row="1"][data-col="0"] .ladder-cell__code'), ['DejaVu Sans Mono']);
    await cell(4, 0);
    await page.keyboard.press('\\');
    await page.fill('.cell-edit--func input', 'MOV D0 D10');
    assert.deepEqual(await drawnWith('.cell-edit--func input'), ['DejaVu Sans Mono']);
    await page.keyboard.press('Escape');
    await closed('.cell-edit--func');
    await page.click('.tree__row[data-kind="code"][data-index="0"]');
    await page.waitForSelector('.editor-area__monaco .code-editor[data-active="true"] .view-line');
    const code = '.editor-area__monaco .code-editor[data-active="true"] .view-line span span';
    assert.ok((await drawnWith(code)).every((f) => f === 'DejaVu Sans Mono'), String(await drawnWith(code)));
    await shot('ja', 'code-editor');
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
}
finish();
