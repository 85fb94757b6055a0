// Wires inserted into the rungs of the sample projects, with the editor's
// own insert-cell operation, never make the compiler's validation report a
// rung error it did not report before: the studio's validate_ladder judges
// every edited project over the loopback transport.
//
//   node node_modules/vite-node/vite-node.mjs e2e/ladderWires.ts -- <velka-studio> <scratch folder> <projects folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { scratchHome, startStudio, steps } from './rig.mjs';
import { insertCell } from '../src/ladder/operations';
import { gridExtent } from '../src/ladder/grid';
import type { Project } from '../src/project/types';

const [studio, scratchArg, projectsArg] = process.argv.slice(2).filter((a) => a !== '--');
if (!studio || !scratchArg || !projectsArg) {
  console.error('usage: vite-node e2e/ladderWires.ts -- <velka-studio> <scratch folder> <projects folder>');
  process.exit(2);
}
const { env } = scratchHome(scratchArg);
const running = startStudio(studio, [], env);
const address = new URL(await running.address);
const token = address.searchParams.get('token')!;

async function invoke<T>(cmd: string, args: unknown): Promise<T> {
  const response = await fetch(new URL('/invoke', address), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Velka-Token': token },
    body: JSON.stringify({ cmd, window: 'main', args }),
  });
  const answer = (await response.json()) as { ok: boolean; value: unknown };
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.value)}`);
  return answer.value as T;
}

interface Issue {
  severity?: string;
  code?: string;
  kind?: string;
  message?: string;
  [k: string]: unknown;
}

/** What makes an issue the same issue: its kind, code and message, without its position. */
const signature = (i: Issue) => JSON.stringify([i.severity ?? '', i.code ?? i.kind ?? '', i.message ?? '']);

function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const { step, finish } = steps();
const files = fs.readdirSync(projectsArg).filter((f) => f.endsWith('.vk2')).sort();
try {
  let checked = 0;
  for (const file of files) {
    await step(`wires inserted into ${file} add no rung error`, async () => {
      const project = await invoke<Project>('open_project', { path: path.join(projectsArg, file) });
      const validate = (p: Project) => invoke<Issue[]>('validate_ladder', {
        project: p, boardId: p.board.target, checkDuplicateCoils: true, ladderEnabled: true, language: 'en',
      });
      const baseline = new Set((await validate(project)).filter((i) => (i.severity ?? 'error') === 'error').map(signature));
      const random = rng(file.length * 7919);
      for (let ladderIndex = 0; ladderIndex < project.ladders.length; ladderIndex++) {
        const cells = project.ladders[ladderIndex].cells;
        const rows = [...new Set(cells.map((c) => c.row))];
        if (rows.length === 0) continue;
        const cols = Math.max(12, gridExtent(cells, 12).cols);
        for (let attempt = 0; attempt < 80; attempt++) {
          const at = { row: rows[Math.floor(random() * rows.length)], col: Math.floor(random() * (cols - 1)) };
          const next = insertCell(cells, at, cols);
          if (!next) continue;
          const ladders = project.ladders.slice();
          ladders[ladderIndex] = { ...ladders[ladderIndex], cells: next };
          const issues = await validate({ ...project, ladders });
          const added = issues.filter((i) => (i.severity ?? 'error') === 'error' && !baseline.has(signature(i)));
          assert.deepEqual(added, [], `insert cell at ${at.row}:${at.col} of ${project.ladders[ladderIndex].name}`);
          checked++;
        }
      }
    });
  }
  console.log(`# ${checked} edited projects validated`);
  await step('the check sees a broken rung: a gap cut into a valid rung is a new error', async () => {
    const project = await invoke<Project>('open_project', { path: path.join(projectsArg, 'motor_start_stop.vk2') });
    const validate = (p: Project) => invoke<Issue[]>('validate_ladder', {
      project: p, boardId: p.board.target, checkDuplicateCoils: true, ladderEnabled: true, language: 'en',
    });
    const baseline = new Set((await validate(project)).filter((i) => (i.severity ?? 'error') === 'error').map(signature));
    const cells = project.ladders[0].cells.filter((c) => !(c.row === 1 && c.col === 1));
    const issues = await validate({ ...project, ladders: [{ ...project.ladders[0], cells }] });
    const added = issues.filter((i) => (i.severity ?? 'error') === 'error' && !baseline.has(signature(i)));
    assert.ok(added.length > 0, JSON.stringify(issues));
    assert.ok(checked > 100, `only ${checked} insertions were checked`);
  });
} finally {
  running.stop();
}
finish();
