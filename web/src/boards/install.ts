// Wires the boards feature into the shell: New (through the board
// selection), Change Board, Pin Map, Create Uploader, and what is put away
// when another project opens.
import { t } from '../i18n/catalogue';
import { errorText } from '../native/errors';
import { onProjectSwitch, useProjectStore } from '../project/projectStore';
import { registerCommands } from '../shell/commandMap';
import { registerMenuAction } from '../shell/menus';
import { notify } from '../services/toastStore';
import { countsOf, type SerialBuffers } from './rules';
import { useBoardSelectionStore, usePinMapDialogStore } from './selectionStore';
import { runCreateUploader } from './uploader';

async function newProject(): Promise<void> {
  if (!(await useProjectStore.getState().confirmDiscard())) return;
  const result = await useBoardSelectionStore.getState().ask({ mode: 'new' });
  if (!result) return;
  useProjectStore.getState().newProject({
    boardId: result.boardId,
    modules: result.modules ? countsOf(result.modules) : undefined,
    serialBuffers: result.serialBuffers as Record<string, number> | undefined,
    pinOverrides: result.pinOverrides,
  });
}

async function changeBoard(): Promise<void> {
  const p = useProjectStore.getState().vk2.project;
  const result = await useBoardSelectionStore.getState().ask({
    mode: 'change',
    initialBoardId: p.board.target,
    initialModules: p.modules,
    boardMemory: p.modules_memory,
    initialSerialBuffers: p.serial_buffers as SerialBuffers | undefined,
  });
  if (!result) return;
  useProjectStore.getState().setBoardTarget(result.boardId, result.modules, result.serialBuffers as Record<string, number> | undefined);
}

export function openPinMap(): void {
  const boardId = useProjectStore.getState().vk2.project.board.target;
  if (!boardId) {
    notify('info', t('toast:pinMap.noProject'));
    return;
  }
  usePinMapDialogStore.getState().open(boardId);
}

async function reported(id: string, body: () => Promise<void>): Promise<void> {
  try {
    await body();
  } catch (e) {
    console.error(`${id} failed:`, e);
    notify('error', errorText(e));
  }
}

let installed: (() => void) | null = null;

export function installBoards(): () => void {
  if (installed) return installed;
  const offs = [
    registerCommands([
      { id: 'file.new', run: () => reported('file.new', newProject) },
      { id: 'file.changeBoard', run: () => reported('file.changeBoard', changeBoard) },
      { id: 'file.pinMap', run: openPinMap },
    ]),
    registerMenuAction('run.createUploader', () => void reported('run.createUploader', runCreateUploader)),
    onProjectSwitch(() => usePinMapDialogStore.getState().close()),
  ];
  installed = () => {
    for (const off of offs) off();
    installed = null;
  };
  return installed;
}
