// Named interface commands. Menus, keys and context menus run commands by
// id through this one map; which keys run which command, and whether they
// do in a text field, is the binding table's alone (keybindings.ts).
import { useProjectStore } from '../project/projectStore';
import { useLayoutStore } from '../services/layoutStore';
import { notify } from '../services/toastStore';
import { errorText } from '../native/errors';
import { announce } from '../services/announce';
import { t } from '../i18n/catalogue';
import { fileName } from '../project/rules';
import { focusEditorWhenShown } from './focusReturn';
import { shortcutLabels } from './keybindings';
import { useKeybindingStore } from './keybindingStore';

export interface CommandDef {
  id: string;
  run(): void | Promise<unknown>;
}

// One file command at a time: another Open, Save or Save As while one is
// still at work (its file chooser or question up, its file being written;
// a held key repeats before the chooser takes the keyboard) is dropped, so
// that no second chooser or save runs beside the first.
let fileCommandRunning = false;

async function fileCommand(id: string, body: () => Promise<unknown>, sticky: boolean): Promise<void> {
  if (fileCommandRunning) return;
  fileCommandRunning = true;
  try {
    await body();
  } catch (e) {
    console.error(`${id} failed:`, e);
    notify('error', errorText(e), sticky ? 0 : undefined);
  } finally {
    fileCommandRunning = false;
  }
}

/** A save that wrote the file is told to a screen reader (the window's
 * title changes silently). */
function toldSaved(saved: boolean): void {
  const path = useProjectStore.getState().vk2.path;
  if (saved && path !== undefined) announce(t('panels:sidebar.saved', { name: fileName(path) }));
}

// How long after the window has the keyboard back an opened project is told.
const OPENED_TOLD_MS = 600;

/** An opened project is told to a screen reader once the window has had
 * the keyboard back from the file chooser for a while: a reader still
 * taking in the window's return can pass over the opened editor's focus
 * and say only the window's title; this says what was opened in any case. */
function toldOpened(): void {
  const path = useProjectStore.getState().vk2.path;
  if (path === undefined) return;
  const text = t('panels:sidebar.opened', { name: fileName(path) });
  const tell = () => setTimeout(() => announce(text), OPENED_TOLD_MS);
  if (document.hasFocus()) tell();
  else window.addEventListener('focus', tell, { once: true });
}

const BUILT_IN: CommandDef[] = [
  { id: 'file.open', run: () => fileCommand('file.open', async () => {
    if (!(await useProjectStore.getState().open())) return;
    focusEditorWhenShown();
    toldOpened();
  }, false) },
  { id: 'file.save', run: () => fileCommand('file.save', async () => toldSaved(await useProjectStore.getState().save()), true) },
  { id: 'file.saveAs', run: () => fileCommand('file.saveAs', async () => toldSaved(await useProjectStore.getState().saveAs()), true) },
  { id: 'view.toggleSidebar', run: () => useLayoutStore.getState().toggleSidebar() },
  { id: 'view.togglePanel', run: () => useLayoutStore.getState().togglePanel() },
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
 * two), or none. */
export function chordOf(id: string): string {
  return shortcutLabels(useKeybindingStore.getState().userOverrides)[id] ?? '';
}
