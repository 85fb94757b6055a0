// What the generated headers are made of: when any of these sections is
// a new object, or the texts of the `.ino` tabs differ, the server's
// copies of the headers are stale. The symbols feed the symbols header,
// the modules and pin overrides the board's pin header.
import type { Project } from '../../project/types';

export const HEADER_SECTIONS = [
  'ladders', 'board', 'memory', 'comm', 'monitoring', 'timer', 'symbols', 'modules', 'pin_overrides',
] as const;

export interface Fingerprint {
  sections: readonly unknown[];
  inos: string;
}

export function fingerprint(project: Project): Fingerprint {
  // The texts are joined only when asked for: every edit compares the
  // sections alone.
  let inos: string | undefined;
  return {
    sections: HEADER_SECTIONS.map((s) => project[s]),
    get inos() {
      inos ??= JSON.stringify(project.code.filter((c) => c.language === 'ino').map((c) => c.content));
      return inos;
    },
  };
}

export function sameSections(a: Fingerprint | null, b: Fingerprint): boolean {
  return a !== null && a.sections.length === b.sections.length && a.sections.every((s, i) => s === b.sections[i]);
}

export function sameFingerprint(a: Fingerprint | null, b: Fingerprint): boolean {
  return sameSections(a, b) && a!.inos === b.inos;
}
