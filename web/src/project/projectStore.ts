// The single owner of the open project. Every change goes through an
// action that builds new records for what it touches, so the dirty test
// is an identity test: vk2 !== savedVk2.
import { create } from 'zustand';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { t } from '../i18n/catalogue';
import { useLayoutStore } from '../services/layoutStore';
import { useConfirmStore, confirm } from '../services/confirmStore';
import { useContextMenuStore } from '../services/contextMenuStore';
import { notify } from '../services/toastStore';
import { useLadderEnabledStore } from './ladderEnabledStore';
import { useMonitoringChangeStore } from './monitoringChangeStore';
import {
  clearCell, clearCells, putCells, removeCell, replaceGrid, setCell, setCellResolved, setCells, setCellsResolved,
  type CellCoords, type CellPatch, type CellResolved,
} from './cells';
import { withBoardTarget } from './boardTarget';
import {
  arduinoGlobalsSource, asciiLower, replaceOldSymbolInFuncs, resolvePendingVars, type ArduinoGlobalsReport,
} from './arduinoVars';
import {
  addIncludeBlock, checkCodeName, checkLadderName, fileName, injectLoopCall, newProject as buildNewProject,
  normaliseOnOpen, nowIso, openNotices, ProjectRuleError, removeIncludeBlock, removeLoopCall, renameCalls, saveAsPath,
  syncMainToStem, type NewProjectOptions,
} from './rules';
import type {
  Code, CodeLanguage, Ladder, LadderCell, MemoryWrite, ModuleCounts, Project, Symbol as ProjectSymbol, Vk2,
} from './types';
import { isBlankText } from './whiteSpace';

const EMBED_NOTICE_CHARS = 5 * 1024 * 1024;

interface ProjectState {
  vk2: Vk2;
  savedVk2: Vk2;
  projectEpoch: number;
  /** True while the project shown is about to give way to one being opened
   * at start (the file named on the command line): work for the shown one,
   * such as a language-server run, waits. */
  launchPending: boolean;
  /** Settles the launch: the named file has been opened, or there was none. */
  launchSettled(): void;
  newProject(options?: NewProjectOptions): void;
  /** True when nothing is unsaved, or when the user agrees to discard the
   * unsaved changes; false when the user keeps them. */
  confirmDiscard(): Promise<boolean>;
  open(path?: string): Promise<boolean>;
  save(): Promise<boolean>;
  saveAs(): Promise<boolean>;
  setCodeContent(index: number, content: string): void;
  reconcileLadderIncludes(enabled: boolean): void;
  addCode(name: string, language: CodeLanguage): void;
  removeCode(index: number): void;
  renameCode(index: number, name: string): void;
  reorderCode(from: number, to: number): void;
  addLadder(name: string): void;
  removeLadder(index: number): void;
  renameLadder(index: number, name: string): void;
  reorderLadder(from: number, to: number): void;
  injectLadderLoopCall(name: string): void;
  removeLadderLoopCall(name: string): void;
  setMemoryConfig(memory: Project['memory']): void;
  setRetainConfig(retain: unknown): void;
  setMonitoringPort(port: string | null): void;
  setCommChannel(channel: 1 | 2 | 3, value: CommChannel | null): void;
  toggleDeployLibrary(name: string): void;
  setPinOverrides(list: PinOverride[]): void;
  addSymbol(address: string, name: string, comment?: string): void;
  removeSymbol(address: string): void;
  setSymbolComment(address: string, comment: string): void;
  renameSymbol(address: string, name: string): void;
  setSymbolAddress(oldAddress: string, newAddress: string): void;
  replaceSymbols(list: ProjectSymbol[]): void;
  /** Puts back the symbol list and the ladder list as they were together (the symbol table's undo and redo). */
  restoreSymbolTable(symbols: ProjectSymbol[], ladders: Ladder[]): void;
  addMemoryWrite(address: string, value?: string): void;
  removeMemoryWrite(index: number): void;
  setMemoryWriteAddress(index: number, address: string): void;
  setMemoryWriteValue(index: number, value: string): void;
  replaceMemoryWrites(list: MemoryWrite[]): void;
  setLadderCell(ladder: number, at: CellCoords, patch: CellPatch): void;
  setLadderCellResolved(ladder: number, at: CellCoords, value: CellResolved): void;
  removeLadderCell(ladder: number, at: CellCoords): void;
  clearLadderCell(ladder: number, at: CellCoords): void;
  setLadderCells(ladder: number, edits: { coords: CellCoords; patch: CellPatch }[]): void;
  setLadderCellsResolved(ladder: number, edits: { coords: CellCoords; resolved: CellResolved }[]): void;
  clearLadderCells(ladder: number, at: CellCoords[]): void;
  putLadderCells(ladder: number, cells: LadderCell[]): void;
  replaceLadderGrid(ladder: number, cells: LadderCell[]): void;
  restoreLaddersSnapshot(ladders: Ladder[]): void;
  resolvePendingArduinoVars(globals: ArduinoGlobalsReport): void;
  setBoardTarget(boardId: string, modules?: ModuleCounts, serialBuffers?: Record<string, number>): void;
  applyTimerTickChange(timer: TimerTicks, conversions: TimerConversion[]): TimerConversion[];
}

export interface TimerTicks {
  t_tick_ms: number;
  ta_tick_ms: number;
}

/** One cell text rewritten for new timer ticks. */
export interface TimerConversion {
  ladder: string;
  row: number;
  col: number;
  old_code: string;
  new_code: string;
}

const DEFAULT_TICKS: TimerTicks = { t_tick_ms: 10, ta_tick_ms: 100 };

export interface CommChannel {
  protocol: string;
  slave_id: number;
  baud: number;
  data_bits: number;
  stop_bits: number;
  parity: string;
}

export interface PinOverride {
  pin: string;
  name?: string;
  ldindex?: string;
  usepin?: boolean;
  description?: string;
}

const COIL_OR_CONTACT = new Set(['ContactA', 'ContactB', 'RisingEdge', 'FallingEdge', 'OutCoil', 'SetCoil', 'ResetCoil']);

/** A symbol's comment and a memory write's value are left out when blank. */
function symbolRecord(address: string, name: string, comment?: string): ProjectSymbol {
  return comment !== undefined && !isBlankText(comment) ? { address, name, comment } : { address, name };
}

function memoryWriteRecord(address: string, value?: string): MemoryWrite {
  return value !== undefined && !isBlankText(value) ? { address, value } : { address };
}

/** A list section that becomes empty is removed from the project. */
function withList<K extends 'symbols' | 'memory_writes' | 'libraries' | 'pin_overrides'>(
  project: Project, key: K, list: NonNullable<Project[K]>,
): Project {
  const next = { ...project };
  if ((list as unknown[]).length === 0) delete next[key];
  else next[key] = list;
  return next;
}

/** Cells waiting for a symbol name get the address it now resolves to, or empty text. */
function resolvePending(project: Project): Project {
  const byName = new Map((project.symbols ?? []).map((s) => [asciiLower(s.name), s.address]));
  let changed = false;
  const ladders = project.ladders.map((ladder) => {
    let touched = false;
    const cells = ladder.cells.map((cell) => {
      if (cell.pending === undefined) return cell;
      const code = byName.get(asciiLower(cell.pending)) ?? '';
      if (cell.code === code) return cell;
      touched = true;
      return { ...cell, code };
    });
    if (!touched) return ladder;
    changed = true;
    return { ...ladder, cells };
  });
  return changed ? { ...project, ladders } : project;
}

function sameOverrides(a: PinOverride[], b: PinOverride[]): boolean {
  if (a.length !== b.length) return false;
  const key = (o: PinOverride) => JSON.stringify([o.name ?? null, o.ldindex ?? null, o.usepin ?? null, o.description ?? null]);
  const map = new Map(a.map((o) => [o.pin, key(o)]));
  return b.every((o) => map.get(o.pin) === key(o));
}

function fail(key: string, values?: Record<string, string>): never {
  throw new ProjectRuleError(t(key, values));
}

const switchResets = new Set<() => void>();
const historyResets = new Set<() => void>();

/** The ladder undo history registers its reset here; a change of the
 * timer ticks rewrites cells in a way that undo must not cross. */
export function onLadderHistoryReset(reset: () => void): () => void {
  historyResets.add(reset);
  return () => { historyResets.delete(reset); };
}

/** A store whose state belongs to the open project (undo stacks, dialogs,
 * live monitoring) puts it away here when another project takes its
 * place. The answer removes the reset again. */
export function onProjectSwitch(reset: () => void): () => void {
  switchResets.add(reset);
  return () => { switchResets.delete(reset); };
}

/** Another project takes the place of the open one: what belonged to the
 * old one is put away. A reset that fails is logged; the others still run. */
export function resetTransientStateOnProjectSwitch(): void {
  for (const reset of switchResets) {
    try {
      reset();
    } catch (e) {
      console.error('resetTransientStateOnProjectSwitch:', e);
    }
  }
  useContextMenuStore.getState().close();
  useConfirmStore.getState().resolveActive(false);
  useMonitoringChangeStore.getState().clear();
}

function firstInoIndex(code: Code[]): number {
  return code.findIndex((c) => c.language === 'ino');
}

/** Position of a moved entry: `to` is an insertion position 0..count. */
function moved<T>(list: T[], from: number, to: number): T[] {
  const out = list.slice();
  const [item] = out.splice(from, 1);
  out.splice(to > from ? to - 1 : to, 0, item);
  return out;
}

/** The active index after a move: the moved entry keeps the focus, the ones in between shift by one. */
function activeAfterMove(active: number, from: number, to: number): number {
  const dest = to > from ? to - 1 : to;
  if (active === from) return dest;
  if (from < active && active <= dest) return active - 1;
  if (dest <= active && active < from) return active + 1;
  return active;
}

async function collectEmbedded(project: Project): Promise<Project> {
  if (!project.libraries || project.libraries.length === 0) return project;
  try {
    const libraries = await native.libCollectEmbed(project.libraries.map((l) => l.name), project.libraries);
    const size = libraries.reduce(
      (sum, lib) => sum + lib.files.reduce((s, f) => s + (f.content?.length ?? 0) + (f.content_base64?.length ?? 0), 0), 0);
    if (size > EMBED_NOTICE_CHARS) {
      notify('info', t('toast:project.embedSizeNotice', { mb: (size / (1024 * 1024)).toFixed(1) }));
    }
    const next = { ...project };
    if (libraries.length > 0) next.libraries = libraries;
    else delete next.libraries;
    return next;
  } catch (e) {
    notify('error', t('toast:project.embedCollectFailed', { error: errorText(e) }));
    return project;
  }
}

const embeddedInstalledListeners = new Set<() => void>();

/** The library manager re-reads its list (and the language server restarts)
 * after a project's embedded libraries were installed. */
export function onEmbeddedLibrariesInstalled(listener: () => void): () => void {
  embeddedInstalledListeners.add(listener);
  return () => { embeddedInstalledListeners.delete(listener); };
}

async function installEmbedded(project: Project): Promise<void> {
  if (!project.libraries || project.libraries.length === 0) return;
  try {
    const answer = await native.libInstallEmbedded(project.libraries);
    if (answer.failed.length > 0) notify('error', t('toast:project.embedInstallSomeFailed', { names: answer.failed.join(', ') }));
    if (answer.installed.length > 0) {
      notify('info', t('toast:project.embedInstall', { names: answer.installed.join(', ') }));
      for (const listener of embeddedInstalledListeners) listener();
    }
  } catch (e) {
    notify('error', t('toast:project.embedInstallFailed', { error: errorText(e) }));
  }
}

export const useProjectStore = create<ProjectState>((set, get) => {
  const initial: Vk2 = { project: buildNewProject({ ladderEnabled: useLadderEnabledStore.getState().enabled }) };

  /** Replaces the project by `next` unless it is the same object. */
  function commit(next: Project): void {
    const { vk2 } = get();
    if (next === vk2.project) return;
    set({ vk2: vk2.path === undefined ? { project: next } : { path: vk2.path, project: next } });
  }

  function project(): Project {
    return get().vk2.project;
  }

  function withCode(code: Code[]): Project {
    return { ...project(), code };
  }

  /** Applies a cell-list edit to one ladder; an unknown ladder index or an
   * edit that changes nothing leaves the store untouched. */
  function editCells(index: number, edit: (cells: LadderCell[]) => LadderCell[]): void {
    const p = project();
    if (!Number.isInteger(index) || index < 0 || index >= p.ladders.length) return;
    const cells = edit(p.ladders[index].cells);
    if (cells === p.ladders[index].cells) return;
    const ladders = p.ladders.slice();
    ladders[index] = { ...ladders[index], cells };
    commit({ ...p, ladders });
  }

  async function askDiscard(): Promise<boolean> {
    const s = get();
    if (s.vk2 === s.savedVk2) return true;
    return confirm({
      title: t('toast:project.discardTitle'),
      body: t('toast:project.discardBody'),
      confirmLabel: t('toast:project.discardConfirm'),
      cancelLabel: t('toast:project.discardCancel'),
      kind: 'warning',
      defaultFocus: 'cancel',
    });
  }

  async function writeTo(path: string, start: Vk2, prepared: Project): Promise<void> {
    const stamped = await collectEmbedded({ ...prepared, project: { ...prepared.project, modified: nowIso() } });
    await native.saveProject(path, stamped);
    const saved: Vk2 = { path, project: stamped };
    const now = get().vk2;
    if (now === start) set({ vk2: saved, savedVk2: saved });
    else set({ savedVk2: saved, vk2: { path, project: now.project } });
  }

  return {
    vk2: initial,
    savedVk2: initial,
    projectEpoch: 0,
    launchPending: true,

    launchSettled() {
      if (get().launchPending) set({ launchPending: false });
    },

    confirmDiscard: askDiscard,

    newProject(options = {}) {
      const vk2: Vk2 = { project: buildNewProject({ ladderEnabled: useLadderEnabledStore.getState().enabled, ...options }) };
      set({ vk2, savedVk2: vk2, projectEpoch: get().projectEpoch + 1 });
      resetTransientStateOnProjectSwitch();
    },

    async open(path) {
      if (!(await askDiscard())) return false;
      const answer = await native.openProject(path);
      if (answer === null) return false;
      const projectRead = normaliseOnOpen(answer.project, answer.path, useLadderEnabledStore.getState().enabled);
      const vk2: Vk2 = { path: answer.path, project: projectRead };
      set({ vk2, savedVk2: vk2, projectEpoch: get().projectEpoch + 1 });
      resetTransientStateOnProjectSwitch();
      // What the user must change, told until dismissed.
      for (const notice of openNotices(projectRead)) notify('info', notice, 0);
      await installEmbedded(projectRead);
      return true;
    },

    async save() {
      const start = get().vk2;
      if (start.path === undefined) return get().saveAs();
      await writeTo(start.path, start, start.project);
      return true;
    },

    async saveAs() {
      const start = get().vk2;
      const chosen = await native.pickers.saveProjectAs(start.path);
      if (chosen === null) return false;
      const path = saveAsPath(chosen);
      if (path !== chosen && (await native.projectFileExists(path))) {
        const ok = await confirm({
          title: t('toast:project.replaceTitle'),
          body: t('toast:project.replaceBody', { name: fileName(path) }),
          confirmLabel: t('toast:project.replaceConfirm'),
          cancelLabel: t('toast:project.replaceCancel'),
          kind: 'warning',
          defaultFocus: 'cancel',
        });
        if (!ok) return false;
      }
      const current = get().vk2;
      await writeTo(path, current, syncMainToStem(current.project, path));
      return true;
    },

    setCodeContent(index, content) {
      const code = project().code;
      if (index < 0 || index >= code.length || code[index].content === content) return;
      const next = code.slice();
      next[index] = { ...next[index], content };
      commit(withCode(next));
    },

    reconcileLadderIncludes(enabled) {
      const code = project().code;
      let changed = false;
      const next = code.map((c) => {
        if (c.language !== 'ino') return c;
        const content = enabled ? addIncludeBlock(c.content) : removeIncludeBlock(c.content);
        if (content === c.content) return c;
        changed = true;
        return { ...c, content };
      });
      if (changed) commit(withCode(next));
    },

    addCode(name, language) {
      const code = project().code;
      const problem = checkCodeName(code, name);
      if (problem) throw new ProjectRuleError(problem);
      const content = language === 'ino' ? '#include "ino_shared.h"\n\n' : '';
      commit(withCode([...code, { name, language, content }]));
    },

    removeCode(index) {
      const code = project().code;
      if (index < 0 || index >= code.length) fail('toast:project.codeIndexOutOfRange');
      if (index === 0) fail('toast:project.mainCannotDelete');
      if (code.length <= 1) fail('toast:project.lastCodeCannotDelete');
      commit(withCode(code.filter((_, i) => i !== index)));
    },

    renameCode(index, name) {
      const code = project().code;
      if (index < 0 || index >= code.length) fail('toast:project.codeIndexOutOfRange');
      if (index === 0) fail('toast:project.mainCannotRename');
      const old = code[index].name;
      if (old === name) return;
      const problem = checkCodeName(code, name, index);
      if (problem) throw new ProjectRuleError(problem);
      const next = code.slice();
      next[index] = { ...next[index], name };
      const ino = firstInoIndex(next);
      if (ino >= 0) {
        const content = renameCalls(next[ino].content, old, name);
        if (content !== next[ino].content) next[ino] = { ...next[ino], content };
      }
      commit(withCode(next));
    },

    reorderCode(from, to) {
      const code = project().code;
      if (from < 0 || from >= code.length || to < 0 || to > code.length) fail('toast:project.codeIndexOutOfRange');
      if (to === from || to === from + 1) return;
      if (from === 0 || to === 0) fail('toast:project.mainCannotMove');
      commit(withCode(moved(code, from, to)));
      const layout = useLayoutStore.getState();
      if (layout.activeTab.kind === 'code') {
        layout.setActiveTab({ kind: 'code', index: activeAfterMove(layout.activeTab.index, from, to) });
      }
    },

    addLadder(name) {
      const ladders = project().ladders;
      const problem = checkLadderName(ladders.map((l) => l.name), name);
      if (problem) throw new ProjectRuleError(problem);
      commit({ ...project(), ladders: [...ladders, { name, cells: [] }] });
    },

    removeLadder(index) {
      const ladders = project().ladders;
      if (index < 0 || index >= ladders.length) fail('toast:project.ladderIndexOutOfRange');
      commit({ ...project(), ladders: ladders.filter((_, i) => i !== index) });
    },

    renameLadder(index, name) {
      const p = project();
      if (index < 0 || index >= p.ladders.length) fail('toast:project.ladderIndexOutOfRange');
      const old = p.ladders[index].name;
      if (old === name) return;
      const problem = checkLadderName(p.ladders.map((l) => l.name), name, index);
      if (problem) throw new ProjectRuleError(problem);
      const ladders = p.ladders.slice();
      ladders[index] = { ...ladders[index], name };
      let code = p.code;
      const ino = firstInoIndex(code);
      if (ino >= 0) {
        const content = renameCalls(code[ino].content, old, name);
        if (content !== code[ino].content) {
          code = code.slice();
          code[ino] = { ...code[ino], content };
        }
      }
      commit({ ...p, ladders, code });
    },

    reorderLadder(from, to) {
      const ladders = project().ladders;
      if (from < 0 || from >= ladders.length || to < 0 || to > ladders.length) fail('toast:project.ladderIndexOutOfRange');
      if (to === from || to === from + 1) return;
      commit({ ...project(), ladders: moved(ladders, from, to) });
      const layout = useLayoutStore.getState();
      if (layout.activeTab.kind === 'ladder') {
        layout.setActiveTab({ kind: 'ladder', index: activeAfterMove(layout.activeTab.index, from, to) });
      }
    },

    injectLadderLoopCall(name) {
      const code = project().code;
      const ino = firstInoIndex(code);
      if (ino < 0) return;
      get().setCodeContent(ino, injectLoopCall(code[ino].content, name));
    },

    removeLadderLoopCall(name) {
      const code = project().code;
      const ino = firstInoIndex(code);
      if (ino < 0) return;
      get().setCodeContent(ino, removeLoopCall(code[ino].content, name));
    },

    setMemoryConfig(memory) {
      commit({ ...project(), memory });
    },

    setRetainConfig(retain) {
      commit({ ...project(), retain });
    },

    setMonitoringPort(port) {
      const p = project();
      const now = p.monitoring ?? { enabled: false };
      if (port === null) {
        if (!now.enabled) return;
        commit({ ...p, monitoring: { ...now, enabled: false } });
      } else {
        if (now.enabled && (now.port ?? 'serial') === port) return;
        commit({ ...p, monitoring: { ...now, enabled: true, port } });
      }
      useMonitoringChangeStore.getState().markChanged();
    },

    setCommChannel(channel, value) {
      const p = project();
      const key = `serial${channel}`;
      const comm = { ...(p.comm ?? {}) } as Record<string, CommChannel | undefined>;
      const old = comm[key];
      const same = (a?: CommChannel, b?: CommChannel | null) => (!a && !b) || (!!a && !!b
        && a.protocol === b.protocol && a.slave_id === b.slave_id && a.baud === b.baud
        && a.data_bits === b.data_bits && a.stop_bits === b.stop_bits && a.parity === b.parity);
      if (same(old, value)) return;
      if (value) comm[key] = value;
      else delete comm[key];
      commit({ ...p, comm });
    },

    toggleDeployLibrary(name) {
      const p = project();
      const list = p.libraries ?? [];
      const lower = name.toLowerCase();
      const next = list.some((l) => l.name.toLowerCase() === lower)
        ? list.filter((l) => l.name.toLowerCase() !== lower)
        : [...list, { name, files: [] }];
      commit(withList(p, 'libraries', next));
    },

    setPinOverrides(list) {
      const p = project();
      if (sameOverrides((p.pin_overrides ?? []) as PinOverride[], list)) return;
      commit(withList(p, 'pin_overrides', list));
    },

    addSymbol(address, name, comment) {
      const p = project();
      commit(resolvePending(withList(p, 'symbols', [...(p.symbols ?? []), symbolRecord(address, name, comment)])));
    },

    removeSymbol(address) {
      const p = project();
      const list = p.symbols ?? [];
      if (!list.some((s) => s.address === address)) return;
      commit(resolvePending(withList(p, 'symbols', list.filter((s) => s.address !== address))));
    },

    setSymbolComment(address, comment) {
      const p = project();
      const list = p.symbols ?? [];
      const i = list.findIndex((s) => s.address === address);
      if (i < 0 || (list[i].comment ?? '') === (isBlankText(comment) ? '' : comment)) return;
      const next = list.slice();
      next[i] = symbolRecord(list[i].address, list[i].name, comment);
      commit(withList(p, 'symbols', next));
    },

    renameSymbol(address, name) {
      const p = project();
      const list = p.symbols ?? [];
      const i = list.findIndex((s) => s.address === address);
      if (i < 0 || list[i].name === name) return;
      const old = asciiLower(list[i].name);
      const next = list.slice();
      next[i] = symbolRecord(list[i].address, name, list[i].comment);
      const ladders = p.ladders.map((ladder) => {
        if (!ladder.cells.some((c) => c.pending !== undefined && asciiLower(c.pending) === old)) return ladder;
        return {
          ...ladder,
          cells: ladder.cells.map((c) => (c.pending !== undefined && asciiLower(c.pending) === old ? { ...c, pending: name } : c)),
        };
      });
      const report = arduinoGlobalsSource().report();
      const renamed = report ? replaceOldSymbolInFuncs(ladders, list[i].name, list[i].address, report) : ladders;
      commit(resolvePending({ ...withList(p, 'symbols', next), ladders: renamed }));
    },

    setSymbolAddress(oldAddress, newAddress) {
      const p = project();
      const list = p.symbols ?? [];
      const i = list.findIndex((s) => s.address === oldAddress);
      if (i < 0 || oldAddress === newAddress) return;
      const next = list.slice();
      next[i] = { ...list[i], address: newAddress };
      const ladders = p.ladders.map((ladder) => {
        if (!ladder.cells.some((c) => COIL_OR_CONTACT.has(c.type) && c.code === oldAddress)) return ladder;
        return {
          ...ladder,
          cells: ladder.cells.map((c) => (COIL_OR_CONTACT.has(c.type) && c.code === oldAddress ? { ...c, code: newAddress } : c)),
        };
      });
      commit(resolvePending({ ...withList(p, 'symbols', next), ladders }));
    },

    replaceSymbols(list) {
      commit(resolvePending(withList(project(), 'symbols', list.map((s) => symbolRecord(s.address, s.name, s.comment)))));
    },

    restoreSymbolTable(symbols, ladders) {
      const p = project();
      if ((p.symbols ?? []) === symbols && p.ladders === ladders) return;
      commit({ ...withList(p, 'symbols', symbols), ladders });
    },

    addMemoryWrite(address, value) {
      const p = project();
      commit(withList(p, 'memory_writes', [...(p.memory_writes ?? []), memoryWriteRecord(address, value)]));
    },

    removeMemoryWrite(index) {
      const p = project();
      const list = p.memory_writes ?? [];
      if (index < 0 || index >= list.length) return;
      commit(withList(p, 'memory_writes', list.filter((_, i) => i !== index)));
    },

    setMemoryWriteAddress(index, address) {
      const p = project();
      const list = p.memory_writes ?? [];
      if (index < 0 || index >= list.length || list[index].address === address) return;
      const next = list.slice();
      next[index] = memoryWriteRecord(address, list[index].value);
      commit(withList(p, 'memory_writes', next));
    },

    setMemoryWriteValue(index, value) {
      const p = project();
      const list = p.memory_writes ?? [];
      if (index < 0 || index >= list.length) return;
      const record = memoryWriteRecord(list[index].address, value);
      if (record.value === list[index].value) return;
      const next = list.slice();
      next[index] = record;
      commit(withList(p, 'memory_writes', next));
    },

    replaceMemoryWrites(list) {
      commit(withList(project(), 'memory_writes', list.map((w) => memoryWriteRecord(w.address, w.value))));
    },

    setLadderCell(ladder, at, patch) {
      editCells(ladder, (cells) => setCell(cells, at, patch));
    },

    setLadderCellResolved(ladder, at, value) {
      editCells(ladder, (cells) => setCellResolved(cells, at, value));
    },

    removeLadderCell(ladder, at) {
      editCells(ladder, (cells) => removeCell(cells, at));
    },

    clearLadderCell(ladder, at) {
      editCells(ladder, (cells) => clearCell(cells, at));
    },

    setLadderCells(ladder, edits) {
      editCells(ladder, (cells) => setCells(cells, edits));
    },

    setLadderCellsResolved(ladder, edits) {
      editCells(ladder, (cells) => setCellsResolved(cells, edits));
    },

    clearLadderCells(ladder, at) {
      editCells(ladder, (cells) => clearCells(cells, at));
    },

    putLadderCells(ladder, cells) {
      editCells(ladder, (list) => putCells(list, cells));
    },

    replaceLadderGrid(ladder, cells) {
      editCells(ladder, () => replaceGrid(cells));
    },

    restoreLaddersSnapshot(ladders) {
      const p = project();
      const globals = arduinoGlobalsSource();
      const report = globals.isFresh(p, get().projectEpoch) ? globals.report() : null;
      const restored = report ? resolvePendingVars(ladders, report, p.symbols) : ladders;
      if (restored === p.ladders) return;
      commit({ ...p, ladders: restored });
    },

    resolvePendingArduinoVars(globals) {
      const p = project();
      const ladders = resolvePendingVars(p.ladders, globals, p.symbols);
      if (ladders !== p.ladders) commit({ ...p, ladders });
    },

    setBoardTarget(boardId, modules, serialBuffers) {
      commit(withBoardTarget(project(), boardId, modules, serialBuffers));
    },

    applyTimerTickChange(timer, conversions) {
      const p = project();
      const cellOf = (c: TimerConversion) =>
        p.ladders.find((l) => l.name === c.ladder)?.cells.find((x) => x.row === c.row && x.col === c.col);
      const blocked = conversions.filter((c) => {
        const cell = cellOf(c);
        return cell === undefined || (cell.code ?? '') !== c.old_code;
      });
      if (blocked.length > 0) return blocked;
      const current = p.timer ?? DEFAULT_TICKS;
      const sameTicks = current.t_tick_ms === timer.t_tick_ms && current.ta_tick_ms === timer.ta_tick_ms;
      if (conversions.length === 0 && sameTicks) return [];
      for (const reset of historyResets) reset();
      const ladders = conversions.length === 0 ? p.ladders : p.ladders.map((ladder) => {
        const mine = conversions.filter((c) => c.ladder === ladder.name);
        if (mine.length === 0) return ladder;
        return {
          ...ladder,
          cells: ladder.cells.map((cell) => {
            const c = mine.find((m) => m.row === cell.row && m.col === cell.col);
            return c ? { ...cell, code: c.new_code } : cell;
          }),
        };
      });
      const next: Project = { ...p, ladders };
      if (timer.t_tick_ms === DEFAULT_TICKS.t_tick_ms && timer.ta_tick_ms === DEFAULT_TICKS.ta_tick_ms) delete next.timer;
      else next.timer = { t_tick_ms: timer.t_tick_ms, ta_tick_ms: timer.ta_tick_ms };
      commit(next);
      return [];
    },
  };
});

export function isDirty(state: { vk2: Vk2; savedVk2: Vk2 }): boolean {
  return state.vk2 !== state.savedVk2;
}
