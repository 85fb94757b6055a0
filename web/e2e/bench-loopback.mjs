// Run by hand: what the loopback transport adds to the studio's calls, as a
// page in Chromium sees them: the round trip of `ping`, opening ladders of
// 1,000 and 5,000 rungs (`open_project`) and building them (`build_sketch`
// through the Arduino tool stand-in), each the time from the call to its
// answer in the page.
//
//   node web/e2e/bench-loopback.mjs <velka-studio> [scratch folder]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ladderProjectText, loadChromium, scratchHome, scriptArgs, startSession } from './rig.mjs';

const [studio, scratchArg] = scriptArgs('web/e2e/bench-loopback.mjs <velka-studio> [scratch folder]');
const chromium = await loadChromium();
const { scratch, env } = scratchHome(scratchArg ?? path.join(os.tmpdir(), 'velka-bench-loopback'), '[app]\nlanguage = "en"\n');

// A ladder like bench-ladder.mjs's that builds: contacts, a wire and a coil,
// a timer in place of the coil every tenth rung.
function writeProject(rungs) {
  const cells = [];
  for (let r = 1; r <= rungs; r += 1) {
    cells.push(`{ row = ${r}, col = 0, type = "ContactA", code = "P${r % 8}" }`);
    cells.push(`{ row = ${r}, col = 1, type = "ContactB", code = "M${r % 16}" }`);
    for (let c = 2; c < 10; c += 1) cells.push(`{ row = ${r}, col = ${c}, type = "LineH" }`);
    cells.push(`{ row = ${r}, col = 10, type = "LineH" }`);
    if (r % 10 === 0) cells.push(`{ row = ${r}, col = 11, type = "Func", code = "TON T${(r / 10) % 16} 100" }`);
    else cells.push(`{ row = ${r}, col = 11, type = "OutCoil", code = "M${(r + 1) % 16}" }`);
  }
  const file = path.join(scratch, `Big${rungs}.vk2`);
  fs.writeFileSync(file, ladderProjectText(`Big${rungs}`, cells));
  return file;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const files = { 1000: writeProject(1000), 5000: writeProject(5000) };

const { address, browser, close } = await startSession(chromium, studio, [], env);
try {
  const page = await (await browser.newContext()).newPage();
  await page.goto(address);
  await page.waitForFunction(() => window.__velka !== undefined, null, { timeout: 60000 });
  // Times `n` calls one after another in the page; the answer's size with it.
  const time = (cmd, args, n) => page.evaluate(async ({ cmd, args, n }) => {
    const out = [];
    let bytes = 0;
    for (let i = 0; i < n; i += 1) {
      const start = performance.now();
      const value = await window.__velka.invoke(cmd, args);
      out.push(performance.now() - start);
      bytes = JSON.stringify(value ?? null).length;
    }
    return { out, bytes };
  }, { cmd, args, n });

  const ping = await time('ping', {}, 50);
  console.log(`ping: median ${median(ping.out).toFixed(1)} ms over ${ping.out.length} calls`);
  for (const rungs of [1000, 5000]) {
    const opened = await time('open_project', { path: files[rungs] }, 5);
    console.log(`open_project ${rungs} rungs: median ${median(opened.out).toFixed(1)} ms (answer ${opened.bytes} bytes)`);
    const project = await page.evaluate((file) => window.__velka.invoke('open_project', { path: file }), files[rungs]);
    const body = JSON.stringify({ cmd: 'save_project', window: 'main', args: { path: files[rungs], project } });
    console.log(`save_project ${rungs} rungs: request body ${body.length} bytes`);
    const built = await page.evaluate(async (project) => {
      const out = [];
      let text = '';
      for (let i = 0; i < 3; i += 1) {
        const start = performance.now();
        const value = await window.__velka.invoke('build_sketch', { project, boardId: project.board.target })
          .catch((e) => ({ failed: e }));
        out.push(performance.now() - start);
        text = JSON.stringify(value ?? null);
      }
      return { out, bytes: text.length, text };
    }, project);
    console.log(`build_sketch ${rungs} rungs: median ${median(built.out).toFixed(1)} ms of ${built.out.map((x) => x.toFixed(0)).join(', ')} (answer ${built.bytes} bytes)`);
    if (built.bytes < 1000) console.log(`  the answer: ${built.text}`);
  }
} finally {
  await close();
}
process.exit(0);
