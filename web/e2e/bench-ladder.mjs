// Run by hand: a ladder of 1,000 rungs in the studio over the loopback
// transport in Chromium: how long it takes to open, how smoothly it
// scrolls, and how long each keystroke takes from the key to the next
// painted frame, read from the browser's performance timeline (Event
// Timing entries for the key events, animation-frame gaps while scrolling).
//
//   node web/e2e/bench-ladder.mjs <velka-studio> [scratch folder] [rungs]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadChromium, projectText, scratchHome, scriptArgs, startSession } from './rig.mjs';

const [studio, scratchArg, rungsArg] = scriptArgs('web/e2e/bench-ladder.mjs <velka-studio> [scratch folder] [rungs]');
const rungs = Number(rungsArg ?? 1000);
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg ?? path.join(os.tmpdir(), 'velka-bench-ladder'), '[app]\nlanguage = "en"\n');
const file = path.join(scratch, 'Big.vk2');
const cells = [];
for (let r = 1; r <= rungs; r += 1) {
  cells.push(`{ row = ${r}, col = 0, type = "ContactA", code = "P${r % 8}" }`);
  cells.push(`{ row = ${r}, col = 1, type = "ContactB", code = "M${r % 16}" }`);
  for (let c = 2; c < 10; c += 1) cells.push(`{ row = ${r}, col = ${c}, type = "LineH" }`);
  if (r % 10 === 0) cells.push(`{ row = ${r}, col = 10, type = "Func", code = "TON T${r % 4} 100" }`);
  else cells.push(`{ row = ${r}, col = 10, type = "LineH" }`);
  cells.push(`{ row = ${r}, col = 11, type = "OutCoil", code = "M${(r + 1) % 16}" }`);
}
fs.writeFileSync(file, projectText({
  name: 'Big',
  monitoring: ['enabled = false'],
  codeName: 'main',
  code: `void setup() {
}

void loop() {
    ladderLoop();
}
`,
  rest: `
[[ladders]]
name = "ladderLoop"
cells = [
${cells.join(',\n')}
]
`,
}));

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const summary = (name, xs) => console.log(`${name}: n=${xs.length} median=${percentile(xs, 50).toFixed(1)} ms p95=${percentile(xs, 95).toFixed(1)} ms max=${Math.max(...xs).toFixed(1)} ms`);

const { address, browser, close } = await startSession(chromium, studio, [file], env);
try {
  const page = await (await browser.newContext({ viewport: { width: 1500, height: 900 } })).newPage();
  await page.goto(address);
  await page.waitForFunction(() => document.title.startsWith('Big.vk2'), null, { timeout: 60000 });
  await page.evaluate(() => {
    window.__events = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__events.push({ name: e.name, startTime: e.startTime, duration: e.duration, processing: e.processingEnd - e.processingStart });
    }).observe({ type: 'event', durationThreshold: 16, buffered: true });
  });
  const opened = await page.evaluate(async () => {
    const start = performance.now();
    document.querySelector('.tree__row[data-kind="ladder"][data-index="0"]').click();
    while (!document.querySelector('.ladder-grid g.ladder-cell')) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - start;
  });
  console.log(`open the ladder tab (${rungs} rungs, ${cells.length} cells) to its first painted frame: ${opened.toFixed(1)} ms`);

  const gaps = await page.evaluate(async () => {
    const canvas = document.querySelector('.ladder-editor__canvas');
    const out = [];
    let last = performance.now();
    for (let i = 0; i < 240; i += 1) {
      canvas.scrollTop += 250;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      out.push(now - last);
      last = now;
    }
    canvas.scrollTop = 0;
    return out;
  });
  summary('scroll by 250 px per frame, frame-to-frame time', gaps);

  await page.click('.ladder-grid rect.ladder-empty-cell, .ladder-grid g.ladder-cell', { position: { x: 5, y: 5 } });
  await page.evaluate(() => { window.__events = []; });
  const keys = [];
  for (let i = 0; i < 60; i += 1) keys.push(['ArrowDown', 'arrow down']);
  for (let i = 0; i < 10; i += 1) keys.push(['ArrowRight', 'arrow right']);
  for (let i = 0; i < 20; i += 1) keys.push([i % 2 ? 'F6' : 'F5', 'F5/F6 edit']);
  for (let i = 0; i < 10; i += 1) keys.push(['Control+z', 'undo']);
  // Each key's group, and whether the grid scrolled for it; its Event Timing
  // entry is the one that starts after the key's mark.
  const pressed = [];
  for (const [key, group] of keys) {
    const before = await page.evaluate(() => [performance.now(), document.querySelector('.ladder-editor__canvas').scrollTop]);
    await page.keyboard.press(key);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    const scrolled = await page.evaluate((top) => document.querySelector('.ladder-editor__canvas').scrollTop !== top, before[1]);
    pressed.push({ at: before[0], group: group === 'arrow down' && scrolled ? 'arrow down, grid scrolls' : group });
  }
  await page.waitForTimeout(200);
  // Event Timing rounds durations to 8 ms and reports only those of 16 ms
  // and more: 16 is a key painted in the frame after it, longer a frame missed.
  const reported = await page.evaluate(() => window.__events.filter((e) => e.name === 'keydown'));
  // A key with a modifier gives two keydown entries: the key counts by the longer.
  const longest = new Map();
  for (const e of reported) {
    const owner = [...pressed].reverse().find((p) => p.at <= e.startTime);
    if (owner && (longest.get(owner)?.duration ?? -1) < e.duration) longest.set(owner, e);
  }
  const groups = new Map();
  for (const p of pressed) {
    if (!groups.has(p.group)) groups.set(p.group, { n: 0, next: 0, slow: [] });
    const g = groups.get(p.group);
    g.n += 1;
    const e = longest.get(p);
    if (e && e.duration > 16) g.slow.push(e);
    else if (e) g.next += 1;
  }
  const all = [...groups.values()].flatMap((g) => g.slow);
  console.log(`keystrokes: ${keys.length}; over one frame (Event Timing duration > 16 ms, key to next paint): ${all.length}`);
  for (const [name, g] of groups) {
    console.log(`  ${name}: ${g.n} keys, ${g.n - g.next - g.slow.length} under 16 ms, ${g.next} at 16 ms, ${g.slow.length} over`
      + (g.slow.length ? `; over: median ${percentile(g.slow.map((e) => e.duration), 50)} ms, handlers median ${percentile(g.slow.map((e) => e.processing), 50).toFixed(1)} ms` : ''));
  }
} finally {
  await close();
}
process.exit(0);
