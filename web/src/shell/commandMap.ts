// Named interface commands with their default key chords. Menus, keys and
// context menus run commands by id through this one map.
import { useProjectStore } from '../project/projectStore';
import { useLayoutStore } from '../services/layoutStore';
import { notify } from '../services/toastStore';
import { errorText } from '../native/errors';
import { shortcutLabels } from './keybindings';
import { useKeybindingStore } from './keybindingStore';

export interface CommandDef {
  id: string;
  chord?: string;
  /** Usable while the focus is in a text field. */
  inInput?: boolean;
  run(): void | Promise<unknown>;
}

async function fileCommand(id: string, body: () => Promise<unknown>, sticky: boolean): Promise<void> {
  try {
    await body();
  } catch (e) {
    console.error(`${id} failed:`, e);
    notify('error', errorText(e), sticky ? 0 : undefined);
  }
}

const BUILT_IN: CommandDef[] = [
  { id: 'file.open', chord: 'Ctrl+O', inInput: true, run: () => fileCommand('file.open', () => useProjectStore.getState().open(), false) },
  { id: 'file.save', chord: 'Ctrl+S', inInput: true, run: () => fileCommand('file.save', () => useProjectStore.getState().save(), true) },
  { id: 'file.saveAs', chord: 'Ctrl+Shift+S', inInput: true, run: () => fileCommand('file.saveAs', () => useProjectStore.getState().saveAs(), true) },
  { id: 'view.toggleSidebar', chord: 'Ctrl+B', inInput: true, run: () => useLayoutStore.getState().toggleSidebar() },
  { id: 'view.togglePanel', chord: 'Ctrl+J', inInput: true, run: () => useLayoutStore.getState().togglePanel() },
];

/** The commands in the order they were registered; a later registration
 * of an id replaces the earlier one in place. */
const byId = new Map<string, CommandDef>(BUILT_IN.map((c) => [c.id, c]));

/** Adds the commands of a feature to the map (menus enable their items
 * for them, keys reach them). The answer takes them out again. */
export function registerCommands(defs: CommandDef[]): () => void {
  for (const d of defs) byId.set(d.id, d);
  return () => {
    for (const d of defs) if (byId.get(d.id) === d) byId.delete(d.id);
  };
}

export function commandById(id: string): CommandDef | undefined {
  return byId.get(id);
}

/** Runs a command by id; a command that fails is logged, never left as an
 * unhandled rejection. An unknown id does nothing. */
export function runCommand(id: string): Promise<void> {
  const command = byId.get(id);
  if (!command) return Promise.resolve();
  return Promise.resolve()
    .then(() => command.run())
    .then(() => undefined, (e: unknown) => { console.error(`${id} failed:`, e); });
}

/** The chord shown beside a command: its effective binding (the later of
 * two), else the chord it registered with. */
export function chordOf(id: string): string {
  return shortcutLabels(useKeybindingStore.getState().userOverrides)[id] ?? byId.get(id)?.chord ?? '';
}

/** The chord of a key event, written as the bindings write it: "Ctrl+Shift+S". */
export function chordOfEvent(e: KeyboardEvent): string {
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  const key = e.key.length === 1 ? e.key.toUpperCase() : e.key;
  if (!['Control', 'Shift', 'Alt', 'Meta'].includes(key)) parts.push(key);
  return parts.join('+');
}

export function commandForChord(chord: string): CommandDef | undefined {
  for (const c of byId.values()) if (c.chord === chord) return c;
  return undefined;
}
