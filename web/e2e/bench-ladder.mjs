// Run by hand: large ladders in the studio over the loopback transport in
// Chromium: how long the ladder tab takes to open, how smoothly it scrolls,
// and, per kind of key (arrow down, arrow right, F5/F6 edits, undo, Ctrl+End
// and Ctrl+Home over the whole ladder, Shift+Ctrl+End selecting all of it),
// whether the whole change a key makes to the page is painted in the first
// frame after it.
//
// A key counts as painted in the next frame when every mutation of the page
// that it causes happens before the first animation frame after it, and that
// frame's main-thread work (a task posted from the frame's animation-frame
// callback runs after its style, layout and paint) ends within 16.7 ms of
// the key. The shares are of the keys that changed the page; the keys that
// changed nothing are counted apart. A listener installed before the page's own scripts stamps each
// key; a mutation observer records the key's last change; the script waits
// until the page has been quiet for a while before the next key.
//
// Several builds, given as one argument with commas between them, take
// turns run by run on the same machine, so that their figures meet the same
// load; each build's figures are printed apart. A build given as
// `velka-studio=DIR` loads the scripts and style sheets of the interface
// build in DIR (`npx vite build --outDir DIR`) instead of its own, so that
// two states of the interface can be compared on one studio.
//
//   node web/e2e/bench-ladder.mjs <velka-studio[=web dist][,...]> [scratch folder] [rungs,rungs] [runs] [keys per kind]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { benchLadderFile, loadChromium, scratchHome, scriptArgs, startSession } from './rig.mjs';

const [studioArg, scratchArg, rungsArg, runsArg, keysArg] = scriptArgs(
  'web/e2e/bench-ladder.mjs <velka-studio[=web dist][,...]> [scratch folder] [rungs,rungs] [runs] [keys per kind]');
const studios = studioArg.split(',');
const sizes = (rungsArg ?? '1000,5000').split(',').map(Number);
const runs = Number(runsArg ?? 3);
const perKind = Number(keysArg ?? 120);
const FRAME = 1000 / 60;
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg ?? path.join(os.tmpdir(), 'velka-bench-ladder'), '[app]\nlanguage = "en"\n');

// Installed before the page's scripts: the key stamps and the mutation observer.
function stampKeys() {
  const bench = { keys: [], current: null };
  window.__bench = bench;
  window.addEventListener('keydown', (e) => {
    if (['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) return;
    const key = { key: e.key, t0: performance.now(), raf: 0, end: 0, lastMutation: 0, mutations: 0 };
    bench.current = key;
    bench.keys.push(key);
    requestAnimationFrame(() => {
      key.raf = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { key.end = performance.now(); };
      channel.port2.postMessage(0);
    });
  }, true);
  const observer = new MutationObserver((records) => {
    const key = bench.current;
    if (!key) return;
    key.lastMutation = performance.now();
    key.mutations += records.length;
  });
  const observe = () => observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  observe();
}

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const summary = (name, xs) => console.log(`${name}: n=${xs.length} median=${percentile(xs, 50).toFixed(1)} ms p95=${percentile(xs, 95).toFixed(1)} ms max=${Math.max(...xs).toFixed(1)} ms`);

async function oneRun(browser, address, title, results, dist) {
  const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
  await context.addInitScript(stampKeys);
  const page = await context.newPage();
  if (dist) {
    await page.route(/\/assets\/[^/]+\.(js|css)$/, (r) => {
      const local = path.join(dist, 'assets', path.basename(new URL(r.request().url()).pathname));
      const contentType = local.endsWith('.css') ? 'text/css' : 'text/javascript';
      return fs.existsSync(local) ? r.fulfill({ contentType, body: fs.readFileSync(local) }) : r.continue();
    });
  }
  await page.goto(address);
  await page.waitForFunction((t) => document.title.startsWith(t), title, { timeout: 120000 });
  const opened = await page.evaluate(async () => {
    const start = performance.now();
    document.querySelector('.tree__row[data-kind="ladder"][data-index="0"]').click();
    while (!document.querySelector('.ladder-grid g.ladder-cell')) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - start;
  });
  results.open.push(opened);
  const gaps = await page.evaluate(async () => {
    const canvas = document.querySelector('.ladder-editor__canvas');
    const out = [];
    let last = performance.now();
    for (let i = 0; i < 120; i += 1) {
      canvas.scrollTop += 250;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      out.push(now - last);
      last = now;
    }
    canvas.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return out;
  });
  results.scroll.push(...gaps);

  const status = () => page.evaluate(() => {
    const m = /R(\d+) C(\d+)/.exec(document.querySelector('.ladder-editor__status')?.textContent ?? '');
    return m ? { row: Number(m[1]), col: Number(m[2]) } : null;
  });
  // One key; `kind` null for the keys that only place the cursor. Waits for
  // the key's first frame and then for 80 ms without a change of the page.
  const press = async (key, kind) => {
    const n = await page.evaluate(() => window.__bench.keys.length);
    await page.keyboard.press(key);
    const k = await page.evaluate(async (index) => {
      const bench = window.__bench;
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      const started = performance.now();
      while ((!bench.keys[index] || !bench.keys[index].end) && performance.now() - started < 5000) await wait(5);
      const key = bench.keys[index];
      if (!key) return null;
      while (performance.now() - Math.max(key.end, key.lastMutation) < 80 && performance.now() - started < 5000) await wait(10);
      return { ...key };
    }, n);
    if (kind && k) {
      const first = k.end - k.t0;
      const inFirst = k.lastMutation === 0 || k.lastMutation <= k.raf;
      results.keys.push({ kind, first, next: inFirst && first <= FRAME, late: !inFirst, changed: k.mutations > 0 });
    }
  };
  const clickCell = async (row, col) => {
    await page.locator(`.ladder-grid [data-row="${row}"][data-col="${col}"]`).first().click({ position: { x: 5, y: 5 } });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
  };

  await clickCell(1, 0);
  for (let i = 0; i < perKind; i += 1) await press('ArrowDown', 'arrow down');
  // Arrow right along rows from column 0, a click on the next row's first cell at each row's end.
  let row = (await status())?.row ?? 1;
  await clickCell(row, 0);
  for (let i = 0; i < perKind; i += 1) {
    const at = await status();
    if (at && at.col >= 11) {
      row += 1;
      await clickCell(row, 0);
    }
    await press('ArrowRight', 'arrow right');
  }
  // Edits in chunks that undo can take back (50 steps): F5 on the contact in
  // column 0 makes it a wire, F6 then links it; one row down after each pair.
  row += 2;
  await clickCell(row, 0);
  const chunk = 40;
  for (let done = 0; done < perKind; done += chunk) {
    const n = Math.min(chunk, perKind - done);
    for (let j = 0; j < n; j += 1) {
      await press(j % 2 ? 'F6' : 'F5', 'F5/F6 edit');
      if (j % 2) await press('ArrowDown', null);
    }
    for (let j = 0; j < n; j += 1) await press('Control+z', 'undo');
  }
  // Over the whole ladder from its first cell: Ctrl+End and Ctrl+Home by
  // turns, then Shift+Ctrl+End (a selection of every position) and Ctrl+Home.
  await press('Control+Home', null);
  for (let i = 0; i < perKind; i += 1) await press(i % 2 ? 'Control+Home' : 'Control+End', i % 2 ? 'Ctrl+Home' : 'Ctrl+End');
  for (let i = 0; i < perKind; i += 1) await press(i % 2 ? 'Control+Home' : 'Shift+Control+End', i % 2 ? 'Ctrl+Home after a selection' : 'Shift+Ctrl+End');
  await context.close();
}

const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
// Per build: each key kind's first-frame median per ladder size, for the ratio of the largest to the smallest.
const medians = studios.map(() => new Map());
for (const rungs of sizes) {
  const { file, cells } = benchLadderFile(scratch, rungs);
  const results = studios.map(() => ({ open: [], scroll: [], keys: [], loads: [] }));
  for (let run = 0; run < runs; run += 1) {
    for (const [i, build] of studios.entries()) {
      const [studio, dist] = build.split('=');
      results[i].loads.push(load());
      const { address, browser, close } = await startSession(chromium, studio, [file], env);
      try {
        await oneRun(browser, address, `Big${rungs}.vk2`, results[i], dist);
      } finally {
        await close();
      }
    }
  }
  for (const [i, studio] of studios.entries()) {
    const r = results[i];
    console.log(`\n== ${rungs} rungs (${cells} cells), ${runs} runs${studios.length > 1 ? ` of ${studio}` : ''}, load at the runs' start ${r.loads.join(', ')}, at the end ${load()}`);
    console.log(`open the ladder tab to its first painted frame: ${r.open.map((x) => x.toFixed(0)).join(', ')} ms`);
    summary('scroll by 250 px per frame, frame-to-frame time', r.scroll);
    const kinds = [...new Set(r.keys.map((k) => k.kind))];
    for (const kind of kinds) {
      // The shares count the keys that changed the page; a key that changed nothing (an undo of an
      // edit scrolled out of view) has nothing to paint, and is reported apart.
      const all = r.keys.filter((k) => k.kind === kind);
      const ks = all.filter((k) => k.changed);
      const idle = all.filter((k) => !k.changed);
      const next = ks.filter((k) => k.next).length;
      const late = ks.filter((k) => k.late).length;
      const firsts = ks.map((k) => k.first);
      if (!medians[i].has(kind)) medians[i].set(kind, new Map());
      medians[i].get(kind).set(rungs, percentile(firsts, 50));
      console.log(`  ${kind}: ${ks.length} keys that changed the page, `
        + `${next} painted in the next frame (${((100 * next) / ks.length).toFixed(1)} %), ${late} with a change after the first frame; `
        + `first frame median ${percentile(firsts, 50).toFixed(1)} ms, p95 ${percentile(firsts, 95).toFixed(1)} ms, max ${Math.max(...firsts).toFixed(1)} ms, `
        + `over 33 ms: ${firsts.filter((x) => x > 33).length}`
        + (idle.length ? `; apart: ${idle.length} keys that changed nothing (first frame median ${percentile(idle.map((k) => k.first), 50).toFixed(1)} ms)` : ''));
    }
  }
}
if (sizes.length > 1) {
  const small = Math.min(...sizes);
  const large = Math.max(...sizes);
  for (const [i, studio] of studios.entries()) {
    console.log(`\n== first frame median per key, ${large}/${small} rungs${studios.length > 1 ? ` of ${studio}` : ''}`);
    for (const [kind, bySize] of medians[i]) {
      if (!bySize.has(small) || !bySize.has(large)) continue;
      console.log(`  ${kind}: ${sizes.map((s) => `${(bySize.get(s) ?? NaN).toFixed(1)} ms at ${s}`).join(', ')}; `
        + `ratio ${(bySize.get(large) / bySize.get(small)).toFixed(2)}x`);
    }
  }
}
process.exit(0);
