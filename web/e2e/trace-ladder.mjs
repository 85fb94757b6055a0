// Run by hand: where the main thread's time goes per key in a large ladder.
// A Chromium performance trace of arrow-down keys, F5/F6 edits (after as many
// as the undo history keeps) and the
// travel keys (PageDown, PageUp, End, Home, Ctrl+End, Ctrl+Home, the last
// with Shift), and a JavaScript profile of the same keys, for each build
// given (commas between them). Prints per key: script (with its heaviest functions), style, layout,
// paint and compositing, the rest; and the elements drawn per row and per
// kind of cell.
//
// With a folder of the interface's unminified build (`npx vite build
// --minify false --outDir DIR`) after a build, given as `build=DIR`, the
// page loads that build's scripts and style sheets instead of the studio's own, so that
// the profile names our functions.
//
// Several ladder sizes (commas between them) are traced by turns, round
// after round, so that each size meets the same load; at the end each key's
// main-thread time per key is given per size (the median of the rounds) with
// its ratio of the largest ladder to the smallest: a key should cost what
// its change costs, not what the ladder's size costs.
//
//   node web/e2e/trace-ladder.mjs <velka-studio[=web dist],...> [scratch folder] [rungs[,rungs...]] [arrow keys] [edits] [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { benchLadderFile, loadChromium, scratchHome, scriptArgs, startSession } from './rig.mjs';

const [studioArg, scratchArg, rungsArg, arrowsArg, editsArg, roundsArg] = scriptArgs(
  'web/e2e/trace-ladder.mjs <velka-studio[=web dist],...> [scratch folder] [rungs[,rungs...]] [arrow keys] [edits] [rounds]');
const builds = studioArg.split(',').map((s) => { const [studio, dist] = s.split('='); return { studio, dist }; });
const sizes = (rungsArg ?? '5000').split(',').map(Number);
const arrows = Number(arrowsArg ?? 50);
const edits = Number(editsArg ?? 40);
const rounds = Number(roundsArg ?? 1);
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg ?? path.join(os.tmpdir(), 'velka-trace-ladder'), '[app]\nlanguage = "en"\n');

const files = new Map(sizes.map((rungs) => [rungs, benchLadderFile(scratch, rungs).file]));

const STYLE = new Set(['UpdateLayoutTree', 'RecalculateStyles', 'ScheduleStyleRecalculation', 'ParseAuthorStyleSheet', 'InvalidateLayout']);
const LAYOUT = new Set(['Layout', 'UpdateLayout', 'IntersectionObserverController::computeIntersections']);
const PAINT = new Set(['Paint', 'PrePaint', 'Layerize', 'UpdateLayer', 'UpdateLayerTree', 'CompositeLayers', 'Commit', 'PaintImage',
  'PaintSetup', 'Rasterize', 'RasterTask', 'Decode Image', 'ProxyMain::BeginMainFrame::commit', 'LocalFrameView::RunPrePaintLifecyclePhase',
  'LocalFrameView::RunPaintLifecyclePhase', 'LocalFrameView::RunCompositingInputsLifecyclePhase', 'AccessibilityEvent']);
const GC = new Set(['MinorGC', 'MajorGC', 'V8.GCScavenger', 'V8.GC_MC_BACKGROUND_MARKING', 'V8.GCFinalizeMC', 'V8.GCIncrementalMarking',
  'V8.GCCompactor', 'V8.GCFinalizeMCReduceMemory', 'V8.GC_MC_INCREMENTAL', 'V8.GC_MC_INCREMENTAL_FINALIZE', 'V8.GC_SCAVENGER',
  'BlinkGC.AtomicPhase', 'BlinkGC.IncrementalMarkingStep', 'BlinkGC.CompleteSweep', 'BlinkGC.LazySweepInIdle', 'BlinkGC.LazySweepOnAllocation',
  'CppGC.AtomicMark', 'CppGC.IncrementalMark', 'CppGC.IncrementalSweep', 'CppGC.AtomicSweep', 'CppGC.AtomicFinalize']);
const SCRIPT = new Set(['FunctionCall', 'EvaluateScript', 'EventDispatch', 'TimerFire', 'FireAnimationFrame', 'RunMicrotasks',
  'v8.run', 'v8.callFunction', 'V8.Execute', 'v8.compile',
  'FireIdleCallback', 'XHRReadyStateChange', 'XHRLoad', 'ResizeObserver', 'ParseHTML', 'HandlePostMessage']);
const ACCESSIBILITY = /^(Accessibility|AXObjectCache|BlinkAXTree|RenderAccessibility)/;
const kindOf = (name) => (GC.has(name) ? 'gc' : STYLE.has(name) ? 'style' : LAYOUT.has(name) ? 'layout' : PAINT.has(name) ? 'paint/composite'
  : SCRIPT.has(name) ? 'script' : ACCESSIBILITY.test(name) ? 'accessibility' : 'other');

/** Self time per kind on the renderer's main thread (trace µs). */
function splitTrace(trace) {
  const events = JSON.parse(trace).traceEvents ?? JSON.parse(trace);
  const mains = events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  // The page's renderer: the main thread with the key events.
  const keyed = (m) => events.filter((e) => e.pid === m.pid && e.tid === m.tid && e.name === 'EventDispatch' && e.args?.data?.type === 'keydown').length;
  const main = mains.map((m) => ({ m, n: keyed(m) })).sort((a, b) => b.n - a.n)[0];
  const own = events.filter((e) => e.pid === main.m.pid && e.tid === main.m.tid && e.ph === 'X' && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const totals = {};
  const names = {};
  const stack = [];
  const close = (until) => {
    while (stack.length && stack[stack.length - 1].end <= until) stack.pop();
  };
  for (const e of own) {
    close(e.ts);
    const parent = stack[stack.length - 1];
    const kind = kindOf(e.name);
    // A task's own kind, else its parent's (a forced layout inside a script is layout).
    const k = kind === 'other' && parent ? parent.kind : kind;
    // Thread time where the trace has it: what the main thread ran, not the time it waited for a core.
    const cost = e.tdur ?? e.dur;
    if (parent) parent.self -= cost;
    const entry = { end: e.ts + e.dur, self: cost, kind: k, name: e.name, top: !parent };
    stack.push(entry);
    entry.flush = () => {
      totals[entry.kind] = (totals[entry.kind] ?? 0) + entry.self;
      if (entry.kind === 'other' || entry.kind === 'paint/composite') names[entry.name] = (names[entry.name] ?? 0) + entry.self;
    };
    e.entry = entry;
  }
  for (const e of own) e.entry.flush();
  return { totals, names, keys: main.n };
}

/** Self time per function from a CPU profile, in ms, heaviest first. */
function profileTop(profile, n) {
  const byId = new Map(profile.nodes.map((x) => [x.id, x]));
  const self = new Map();
  for (let i = 0; i < profile.samples.length; i += 1) {
    const node = byId.get(profile.samples[i]);
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const f = node.callFrame;
    const name = `${f.functionName || '(anonymous)'} ${f.url ? `${path.basename(f.url)}:${f.lineNumber + 1}` : ''}`.trim();
    self.set(name, (self.get(name) ?? 0) + dt);
  }
  return [...self.entries()].filter(([k]) => !k.startsWith('(idle)') && !k.startsWith('(program)')).sort((a, b) => b[1] - a[1]).slice(0, n);
}

async function oneBuild({ studio, dist }, rungs) {
  const { address, browser, close } = await startSession(chromium, studio, [files.get(rungs)], env);
  try {
    const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
    const page = await context.newPage();
    if (dist) {
      // Its scripts and style sheets.
      await page.route(/\/assets\/[^/]+\.(js|css)$/, (r) => {
        const local = path.join(dist, 'assets', path.basename(new URL(r.request().url()).pathname));
        const contentType = local.endsWith('.css') ? 'text/css' : 'text/javascript';
        return fs.existsSync(local) ? r.fulfill({ contentType, body: fs.readFileSync(local) }) : r.continue();
      });
    }
    // The end of the page's last long task (over 50 ms), from its start.
    await page.addInitScript(() => {
      window.__lastLongTask = 0;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__lastLongTask = Math.max(window.__lastLongTask, e.startTime + e.duration);
      }).observe({ type: 'longtask', buffered: true });
    });
    await page.goto(address);
    await page.waitForFunction((t) => document.title.startsWith(t), `Big${rungs}.vk2`, { timeout: 120000 });
    await page.evaluate(async () => {
      document.querySelector('.tree__row[data-kind="ladder"][data-index="0"]').click();
      while (!document.querySelector('.ladder-grid g.ladder-cell')) await new Promise((r) => requestAnimationFrame(r));
    });
    // The page's own start-up work (the code editor, the language server's first answers) ends
    // before the trace: it would fall among some builds' keys and not others'. On a busy machine a
    // large answer can come well after the first seconds, so the trace waits for 2 s without a long
    // task (at most a minute).
    await page.waitForTimeout(3000);
    await page.waitForFunction(() => performance.now() - window.__lastLongTask > 2000, null, { timeout: 60000, polling: 250 });
    const counts = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('.ladder-grid svg.ladder-row')];
      const perRow = rows.map((r) => r.querySelectorAll('*').length + 1);
      const kinds = {};
      for (const g of document.querySelectorAll('.ladder-grid g.ladder-cell')) {
        const k = g.dataset.kind;
        kinds[k] ??= [];
        kinds[k].push(g.querySelectorAll('*').length + 1);
      }
      const avg = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
      return { rows: rows.length, perRow: avg(perRow), kinds: Object.fromEntries(Object.entries(kinds).map(([k, xs]) => [k, avg(xs)])),
        all: document.getElementsByTagName('*').length };
    });
    const cdp = await context.newCDPSession(page);
    const cursorRow = () => page.evaluate(() => Number(/R(\d+)/.exec(document.querySelector('.ladder-editor__status')?.textContent ?? '')?.[1] ?? 1));
    const click = async (row, col) => {
      await page.locator(`.ladder-grid [data-row="${row}"][data-col="${col}"]`).first().click({ position: { x: 5, y: 5 } });
      await page.waitForTimeout(100);
    };
    // Each key, then a wait long enough for its frame and what follows it; no script of ours runs in the page meanwhile.
    const keys = async (list) => { for (const k of list) { await page.keyboard.press(k); await page.waitForTimeout(60); } };
    const arrowKeys = Array(arrows).fill('ArrowDown');
    const editKeys = [];
    for (let j = 0; j < edits; j += 1) editKeys.push(j % 2 ? 'F6' : 'F5', ...(j % 2 ? ['ArrowDown'] : []));
    // Before the edits are traced, as many as the undo history keeps (50), so that every traced edit meets it full.
    const historyFill = [];
    for (let j = 0; j < 50; j += 1) historyFill.push(j % 2 ? 'F6' : 'F5', ...(j % 2 ? ['ArrowDown'] : []));
    const out = {};
    // The travel keys beside them, each kind pressed as often as the arrow: PageDown from the top, PageUp back
    // from where those left the cursor, End and Home by turns, Ctrl+End and Ctrl+Home by turns (each a jump
    // over the whole ladder), and Shift+Ctrl+End from the first cell by turns with Ctrl+Home (a selection of
    // every position). The edits start with the undo history full.
    const turns = (a, b) => Array.from({ length: arrows }, (_, i) => (i % 2 ? b : a));
    const kinds = [
      ['arrow down', arrowKeys, 'top'], ['F5/F6 edit (and the arrow down after each pair)', editKeys, 'below', historyFill],
      ['PageDown', Array(arrows).fill('PageDown'), 'top'], ['PageUp', Array(arrows).fill('PageUp'), 'here'],
      ['End and Home by turns', turns('End', 'Home'), 'here'], ['Ctrl+End and Ctrl+Home by turns', turns('Control+End', 'Control+Home'), 'here'],
      ['Shift+Ctrl+End and Ctrl+Home by turns', turns('Shift+Control+End', 'Control+Home'), 'here'],
    ];
    for (const [name, list, from, before] of kinds) {
      if (from === 'top') {
        // The first row in view again, where the edits before scrolled away from it.
        await page.evaluate(() => { document.querySelector('.ladder-editor__canvas').scrollTop = 0; });
        await page.waitForTimeout(100);
      }
      if (from !== 'here') await click(from === 'below' ? (await cursorRow()) + 2 : 1, 0);
      if (before) await keys(before);
      await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'cc', 'accessibility'] });
      await keys(list);
      const trace = (await browser.stopTracing()).toString();
      const split = splitTrace(trace);
      // The profile goes on from where the cursor is, on rows not yet edited.
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
      await cdp.send('Profiler.start');
      await keys(list);
      const { profile } = await cdp.send('Profiler.stop');
      out[name] = { split, n: list.length, top: profileTop(profile, 25) };
    }
    await context.close();
    return { counts, out };
  } finally {
    await close();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
// Per build, per key kind, per size: the main-thread time per key of each round, in ms, in all and by kind.
const figures = builds.map(() => new Map());
for (let round = 1; round <= rounds; round += 1) {
  for (const rungs of sizes) {
    for (const [i, b] of builds.entries()) {
      console.log(`\n== round ${round}, ${rungs} rungs, ${b.studio}${b.dist ? ` with ${b.dist}` : ''}, load ${load()}`);
      let traced;
      try {
        traced = await oneBuild(b, rungs);
      } catch (e) {
        // A session lost (a trace that cannot be read on a loaded machine) costs its figures, not the others'.
        console.log(`  this session failed, its figures are left out: ${e.message.split('\n')[0]}`);
        continue;
      }
      const { counts, out } = traced;
      console.log(`elements: ${counts.all} on the page; ${counts.rows} rows drawn, ${counts.perRow.toFixed(1)} per row; per cell: `
        + Object.entries(counts.kinds).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', '));
      for (const [name, r] of Object.entries(out)) {
        const per = (x) => (x / 1000 / r.n).toFixed(2);
        const t = r.split.totals;
        const sum = Object.values(t).reduce((a, b) => a + b, 0);
        console.log(`  ${name}: ${r.n} keys (${r.split.keys} keydown events traced), main thread per key ${per(sum)} ms: `
          + Object.entries(t).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${per(v)}`).join(', '));
        console.log(`    other and paint by event: ${Object.entries(r.split.names).sort((a, b) => b[1] - a[1]).slice(0, 10).map(([k, v]) => `${k} ${per(v)}`).join(', ')}`);
        console.log(`    script self time per key, heaviest functions (profile): ${r.top.map(([k, v]) => `${k} ${(v / r.n).toFixed(3)}`).join('; ')}`);
        const byKind = figures[i].get(name) ?? new Map();
        figures[i].set(name, byKind);
        const bySize = byKind.get(rungs) ?? [];
        byKind.set(rungs, bySize);
        bySize.push({ all: sum / 1000 / r.n, ...Object.fromEntries(Object.entries(t).map(([k, v]) => [k, v / 1000 / r.n])) });
      }
    }
  }
}
if (sizes.length > 1 || rounds > 1) {
  const small = Math.min(...sizes);
  const large = Math.max(...sizes);
  for (const [i, b] of builds.entries()) {
    console.log(`\n== main thread per key, median of ${rounds} round(s)${builds.length > 1 ? `, ${b.studio}${b.dist ? ` with ${b.dist}` : ''}` : ''}; `
      + `ratio ${large}/${small} rungs (load at the end ${load()})`);
    for (const [name, byKind] of figures[i]) {
      if (!byKind.has(large) || !byKind.has(small)) continue;
      const at = (rungs, k) => median((byKind.get(rungs) ?? []).map((f) => f[k] ?? 0));
      const ratio = at(large, 'all') / at(small, 'all');
      const phases = ['script', 'gc', 'style', 'layout', 'paint/composite', 'accessibility', 'other']
        .map((k) => `${k} ${sizes.map((s) => at(s, k).toFixed(2)).join('/')}`).join(', ');
      console.log(`  ${name}: ${sizes.map((s) => `${at(s, 'all').toFixed(2)} ms at ${s}`).join(', ')}; ratio ${ratio.toFixed(2)}x`
        + ` (rounds at ${large}: ${byKind.get(large).map((f) => f.all.toFixed(2)).join(', ')}; at ${small}: ${byKind.get(small).map((f) => f.all.toFixed(2)).join(', ')})`);
      console.log(`    by kind (${sizes.join('/')} rungs): ${phases}`);
    }
  }
}
process.exit(0);
