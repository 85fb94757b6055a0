// Run by hand: how long the studio takes from its process start to the
// first painted main window (the main page's first contentful paint, and
// its frontend_ready after the start-up steps), over the loopback
// transport in Chromium, and the size of the interface bundle.
//
//   node web/e2e/bench-startup.mjs <velka-studio> <built interface folder> [runs]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { CHROMIUM, CHROMIUM_ARGS, loadChromium, scratchHome, timeBrowserStart } from './rig.mjs';

const [studio, dist, runsArg] = process.argv.slice(2);
if (!studio || !dist) {
  console.error('usage: node web/e2e/bench-startup.mjs <velka-studio> <built interface folder> [runs]');
  process.exit(2);
}
const runs = Number(runsArg ?? 7);

let raw = 0;
let brotli = 0;
for (const file of fs.readdirSync(path.join(dist, 'assets')).filter((f) => f.startsWith('main.'))) {
  const bytes = fs.readFileSync(path.join(dist, 'assets', file));
  const packed = zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  raw += bytes.length;
  brotli += packed;
  console.log(`${file}: ${bytes.length} bytes, ${packed} bytes Brotli`);
}
console.log(`interface bundle: ${raw} bytes, ${brotli} bytes Brotli (as embedded)`);

const chromium = await loadChromium();
const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
const samples = [];
try {
  for (let i = 0; i < runs; i += 1) {
    const { env } = scratchHome(path.join(os.tmpdir(), `velka-bench-startup-${process.pid}`));
    samples.push(await timeBrowserStart(browser, studio, env));
  }
} finally {
  await browser.close();
}
const median = (key) => samples.map((s) => s[key]).sort((a, b) => a - b)[Math.floor(samples.length / 2)];
console.log(`runs: ${runs}`);
console.log(`process start to loopback address: median ${median('address').toFixed(0)} ms`);
console.log(`process start to first painted main page: median ${median('paint').toFixed(0)} ms`);
console.log(`process start to frontend_ready: median ${median('ready').toFixed(0)} ms`);
