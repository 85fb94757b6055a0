// The pin map of the open project: the pin editor over the project's board
// pins and option-module pins, saving straight into the project's overrides.
import { useEffect, useState } from 'react';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { t } from '../i18n/catalogue';
import { useProjectStore } from '../project/projectStore';
import { notify } from '../services/toastStore';
import { readPins, useBoardDataStore, useBoardListStore, type BoardPin } from './boardData';
import { PinEditor } from './PinEditor';
import { readViolations, saveModulePatches, type ModuleViolationReport } from './pinEditor';
import {
  applyPinPatches, countsOf, isEmptyModules, keepModuleOverrides, mergeModuleOverrides, type PinOverride, type PinPatch,
} from './rules';
import { usePinMapDialogStore } from './selectionStore';

interface Loaded {
  boardPins: BoardPin[];
  modulePins: BoardPin[];
  defaultModulePins: BoardPin[];
  moduleOverrides: PinOverride[];
  violations: ModuleViolationReport[];
}

const projectOverrides = () => (useProjectStore.getState().vk2.project.pin_overrides ?? []) as PinOverride[];

/** The module pins of the project: the defaults, the project's overrides
 * kept to their keys, and the pins and violations with those overrides.
 * None when the project has no modules or the native side refuses. */
async function moduleData(): Promise<Omit<Loaded, 'boardPins'>> {
  const none = { modulePins: [], defaultModulePins: [], moduleOverrides: [], violations: [] };
  const modules = useProjectStore.getState().vk2.project.modules;
  if (!modules || isEmptyModules(modules)) return none;
  try {
    const counts = countsOf(modules);
    const defaults = readPins(readViolations(await native.getModulePinsDiagnostic({ ...counts })).pins);
    const kept = keepModuleOverrides(projectOverrides(), new Set(defaults.map((p) => p.stable_key)));
    const report = readViolations(await native.getModulePinsDiagnostic({ ...counts, pin_overrides: kept }));
    return { modulePins: readPins(report.pins), defaultModulePins: defaults, moduleOverrides: kept, violations: report.violations };
  } catch {
    return none;
  }
}

export function PinMapDialog() {
  const active = usePinMapDialogStore((s) => s.active);
  const boardId = usePinMapDialogStore((s) => s.boardId);
  if (!active) return null;
  return <PinMapBody key={boardId} boardId={boardId} />;
}

function PinMapBody({ boardId }: { boardId: string }) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const boards = useBoardListStore((s) => s.boards);
  const displayName = boards.find((b) => b.id === boardId)?.display_name ?? boardId;

  useEffect(() => {
    let alive = true;
    void useBoardListStore.getState().loadBoards();
    (async () => {
      let boardPins: BoardPin[];
      try {
        boardPins = readPins(await native.getBoardPins(boardId, projectOverrides()));
      } catch (e) {
        if (!alive) return;
        notify('error', t('toast:pinMap.loadFailed', { message: errorText(e) }));
        usePinMapDialogStore.getState().close();
        return;
      }
      const modules = await moduleData();
      if (alive) setLoaded({ boardPins, ...modules });
    })();
    return () => { alive = false; };
  }, [boardId]);

  if (!loaded) return null;
  const close = () => usePinMapDialogStore.getState().close();
  const store = () => useProjectStore.getState();

  const saveBoard = (patches: PinPatch[], restored: ReadonlySet<string>, factory: BoardPin[]) => {
    store().setPinOverrides(applyPinPatches(projectOverrides(), patches, loaded.boardPins, { keys: restored, factory }));
  };
  const saveModules = (patches: PinPatch[], restored: ReadonlySet<string>) => {
    const next = saveModulePatches(loaded.moduleOverrides, patches, loaded.modulePins, loaded.defaultModulePins, restored);
    store().setPinOverrides(mergeModuleOverrides(projectOverrides(), loaded.modulePins, next));
  };
  const saved = ({ boardChanged }: { boardChanged: boolean; moduleChanged: boolean }) => {
    if (boardChanged) {
      useBoardDataStore.getState().invalidateBoard(boardId);
      void useBoardDataStore.getState().loadBoardPins(boardId);
    }
    notify('success', t('toast:pinMap.saved'));
    close();
  };

  return (
    <PinEditor
      boardId={boardId}
      displayName={displayName}
      boardPins={loaded.boardPins}
      modulePins={loaded.modulePins}
      defaultModulePins={loaded.defaultModulePins}
      violations={loaded.violations}
      onSaveBoard={saveBoard}
      onSaveModules={saveModules}
      onClose={close}
      onSaved={saved}
    />
  );
}
