// The Arduino variable a contact or coil uses through its code, from the
// latest scan of the code tabs (for monitoring and value writing).
import { parseVarReference, roleOf } from '../project/arduinoVars';
import type { CellKind } from '../project/types';
import { useArduinoGlobalsStore } from './arduinoVars';

/** The variable a contact or coil uses through its code, or null. */
export function cellVariable(cell: { kind?: string; type?: string; code?: string | null } | null | undefined): string | null {
  if (!cell?.code) return null;
  const type = (cell.type ?? cell.kind) as CellKind | undefined;
  if (!roleOf(type)) return null;
  const ref = parseVarReference(cell.code);
  if (!ref) return null;
  return useArduinoGlobalsStore.getState().globals.vars.some((v) => v.name === ref.base) ? cell.code : null;
}

