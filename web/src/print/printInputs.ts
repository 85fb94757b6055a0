// What the print command hands to the printing modules, built from the
// project: the code files, the ladders and the drawing's timer periods.
import type { Project } from '../project/types';
import { removeIncludeBlock } from '../project/rules';
import { monitorTarget, operandSpec } from '../ladder/boxfn';
import { tickOf, timerTicks } from '../ladder/presets';
import type { CodeFile } from './codeHtml';
import type { LadderPrintInput } from './LadderDrawing';

/** Every code tab as a file named by its name and language; while the ladder
 * is in use, the generated include block of an ino tab is left out. */
export function codeFiles(project: Pick<Project, 'code'>, ladderEnabled: boolean): CodeFile[] {
  return project.code.map((c) => ({
    fileName: `${c.name}.${c.language}`,
    code: ladderEnabled && c.language === 'ino' ? removeIncludeBlock(c.content) : c.content,
    languageId: 'cpp',
  }));
}

export function ladderInputs(project: Pick<Project, 'ladders'>): LadderPrintInput[] {
  return project.ladders.map((l) => ({ name: l.name, cells: l.cells }));
}

/** The tick in ms of every timer address a timer box of the project writes. */
export function timerPeriods(project: Pick<Project, 'ladders' | 'timer'>): Map<string, number> {
  const ticks = timerTicks(project);
  const out = new Map<string, number>();
  for (const l of project.ladders) {
    for (const c of l.cells) {
      if (c.type !== 'Func' || !c.code) continue;
      const keyword = c.code.trim().split(/\s+/)[0];
      const target = operandSpec(keyword)?.family === 'timer' ? monitorTarget(c.code) : null;
      if (target) out.set(target.address, tickOf(keyword, ticks));
    }
  }
  return out;
}
