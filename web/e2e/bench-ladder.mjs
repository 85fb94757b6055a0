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
      for (const e of list.getEntries()) window.__events.push({ name: e.name, duration: e.duration, processing: e.processingEnd - e.processingStart });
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
  for (let i = 0; i < 60; i += 1) keys.push('ArrowDown');
  for (let i = 0; i < 10; i += 1) keys.push('ArrowRight');
  for (let i = 0; i < 20; i += 1) keys.push(i % 2 ? 'F6' : 'F5');
  for (let i = 0; i < 10; i += 1) keys.push('Control+z');
  for (const key of keys) {
    await page.keyboard.press(key);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  await page.waitForTimeout(200);
  const slow = await page.evaluate(() => window.__events.filter((e) => e.name === 'keydown'));
  console.log(`keystrokes: ${keys.length} (60 arrow down, 10 arrow right, 20 F5/F6 edits, 10 undos)`);
  console.log(`  over one frame (Event Timing duration > 16 ms, key to next paint): ${slow.length}`);
  if (slow.length) summary('  their durations', slow.map((e) => e.duration));
  if (slow.length) summary('  their handler time', slow.map((e) => e.processing));
} finally {
  await close();
}
process.exit(0);
