// The collisions between symbols and variables of the Arduino code, read
// from list_arduino_globals while the symbol table shows. A later answer
// wins; a failed scan keeps the last list.
import { useEffect, useRef, useState } from 'react';
import { listArduinoGlobals } from '../native/commands';
import type { Project } from '../project/types';
import type { SymbolConflict } from './rules';

const SCAN_DELAY_MS = 300;

export function readConflicts(answer: unknown): SymbolConflict[] {
  const list = (answer as { symbolConflicts?: unknown } | null)?.symbolConflicts;
  if (!Array.isArray(list)) return [];
  return list.filter((c): c is SymbolConflict => !!c && typeof c.symbol === 'string' && typeof c.cName === 'string'
    && (c.severity === 'error' || c.severity === 'warning'));
}

export function useSymbolConflicts(active: boolean, project: Project): SymbolConflict[] {
  const [conflicts, setConflicts] = useState<SymbolConflict[]>([]);
  const { code, symbols } = project;
  // The scan reads the code tabs and the symbols only; it sends the project as it is when the scan starts.
  const latest = useRef(project);
  latest.current = project;
  useEffect(() => {
    if (!active) return undefined;
    let live = true;
    const timer = setTimeout(() => {
      listArduinoGlobals(latest.current).then(
        (answer) => { if (live) setConflicts(readConflicts(answer)); },
        () => { /* the last list stays */ },
      );
    }, SCAN_DELAY_MS);
    return () => { live = false; clearTimeout(timer); };
  }, [active, code, symbols]);
  return conflicts;
}
